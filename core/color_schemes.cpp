// The built-in colour schemes; see color_schemes.h.
#include "core/color_schemes.h"

#include "core/desktop_facts.h"

namespace quellix {

const QMap<QString, TColorScheme>& ColorSchemes()
{
    // The initialiser runs once, at the first call, and C++ guards it against two threads arriving
    // together. Later calls return the same map.
    static const QMap<QString, TColorScheme> schemes = [] {
        QMap<QString, TColorScheme> m;
        //                                  Recv      Send      Back      Text
        m.insert(QStringLiteral("Citrus"), {0x00A5FF, 0x32CD9A, 0x808080, 0xFFFFFF});
        // Each value is 0x00BBGGRR, so Springtime's 0x39CEA6 is red A6, green CE, blue 39.
        m.insert(QStringLiteral("Springtime"), {0x39CEA6, 0xE5B01A, 0xF8FFFE, 0x888C8B});
        m.insert(QStringLiteral("Retro"), {0x907801, 0x225DE9, 0xD7E5E7, 0x414040});
        m.insert(QStringLiteral("Frost"), {0xDEAB00, 0x6A1081, 0xFFFFFF, 0xAAAAAA});
        m.insert(QStringLiteral("Cranberry"), {0x336666, 0x4100C2, 0xFFFFFF, 0x77BBBB});
        m.insert(QStringLiteral("Ocean"), {0xC4BE19, 0x7BD4CB, 0x6C403F, 0xAABBCC});
        m.insert(QStringLiteral("Sunset"), {0x006FFF, 0x00F6FF, 0x000000, 0xAAAAAA});
        return m;
    }();
    return schemes;
}

QString DefaultColorScheme()
{
    // The theme is asked at each call. Both names must stay keys of ColorSchemes(), or a lookup of
    // the default finds nothing.
    return DesktopIsDark() ? QStringLiteral("Sunset") : QStringLiteral("Citrus");
}

}  // namespace quellix
