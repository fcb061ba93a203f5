/*
 * Implements the parts of the system layer that are the same on every platform: the dark-colour
 * test, data paths, the restart parameter list and access to the process-wide TOSUtil. Data paths
 * build on the virtual GetCommonDataFolder, which the platform class supplies. Hotkey calls go
 * straight to the display services.
 */
#include "core/os_util.h"

#include "core/colors.h"
#include "core/display_services.h"
#include "general/singleton.h"

#include <exception>

namespace quellix {

// The text that what() returns is UTF-8, because toStdString encodes it so.
EOSError::EOSError(const QString& message, int code)
    : std::runtime_error(message.toStdString()), m_code(code)
{
}

TOSUtil::~TOSUtil() = default;

bool TOSUtil::IsDarkWindowColor()
{
    const TRGBBytes c = ColorToRGBBytes(ColorToRGB(clWindow));
    // Green weighs most and blue least: pure green gives 0.7152 and counts as light, pure blue
    // 0.0722 and counts as dark.
    return (0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B) / 255.0 < 0.5;
}

QString TOSUtil::GetDataFolder(const QString& sub1, const QString& sub2)
{
    QString result = GetCommonDataFolder();
    if (result.isEmpty())  // no home folder at all: never fall back to the root
        return result;
    if (!sub1.isEmpty())
        result += QLatin1Char('/') + sub1;
    if (!sub2.isEmpty())
        result += QLatin1Char('/') + sub2;
    return result;
}

namespace {
TSingleton<TOSUtil> g_osUtil{CreatePlatformOSUtil};
}

TOSUtil& GetOSUtil()
{
    return g_osUtil.Get();
}

void SetOSUtil(std::unique_ptr<TOSUtil> util)
{
    g_osUtil.Set(std::move(util));
}

void FreeOSUtil()
{
    g_osUtil.Free();
}

namespace {

// The switch is plain ASCII; a Unicode case fold could drop a parameter that
// merely looks alike, so only ASCII letters compare without case.
bool IsRestartSwitch(const QString& arg)
{
    static const QLatin1String kRestart("/restart");
    // Equal lengths keep at(i) within both strings in the loop below.
    if (arg.size() != kRestart.size())
        return false;
    for (qsizetype i = 0; i < arg.size(); ++i) {
        char16_t c = arg.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        if (c != char16_t(kRestart.at(i).unicode()))
            return false;
    }
    return true;
}

}  // namespace

QStringList RestartArguments(const QStringList& current)
{
    // Dropping earlier switches keeps repeated restarts from piling them up: "/Restart", "-x"
    // becomes "/restart", "-x".
    QStringList args{QStringLiteral("/restart")};
    for (const QString& arg : current)
        if (!IsRestartSwitch(arg))
            args << arg;
    return args;
}

// --- hotkeys -------------------------------------------------------------------

std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber()
{
    return DisplayServices().CreateHotKeyGrabber();
}

bool HotKeysSupported()
{
    return DisplayServices().HotKeysSupported();
}

}  // namespace quellix
