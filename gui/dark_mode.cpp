// The light and dark looks; see dark_mode.h.
#include "gui/dark_mode.h"

#include "general/log.h"

#include <QApplication>
#include <QDBusConnection>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

namespace quellix {

namespace {

const QString kFusion = QStringLiteral("Fusion");

QStyle* FusionStyle()
{
    return QStyleFactory::create(kFusion);
}

}  // namespace

QPalette DarkModePalette()
{
    // The table's entries by name (red, green, blue).
    const QColor buttonFace(53, 53, 53);      // 15
    const QColor window(42, 42, 42);          // 5
    const QColor text(255, 255, 255);         // 8, 18
    const QColor highlight(42, 130, 218);     // 13
    const QColor buttonShadow(35, 35, 35);    // 16
    const QColor buttonHighlight(66, 66, 66); // 20
    const QColor darkShadow(20, 20, 20);      // 21
    const QColor greyText(160, 160, 160);     // 17
    QPalette p;
    p.setColor(QPalette::Window, buttonFace);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, window);
    p.setColor(QPalette::AlternateBase, buttonFace);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, buttonFace);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, text);
    p.setColor(QPalette::Light, buttonHighlight);
    p.setColor(QPalette::Midlight, QColor(60, 60, 60));
    p.setColor(QPalette::Mid, QColor(45, 45, 45));
    p.setColor(QPalette::Dark, buttonShadow);
    p.setColor(QPalette::Shadow, darkShadow);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, QColor(86, 156, 230));
    p.setColor(QPalette::LinkVisited, QColor(150, 120, 220));
    // Tooltips keep the table's light info colours (24 background, 23 text).
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 255));
    p.setColor(QPalette::ToolTipText, QColor(53, 53, 53));
    p.setColor(QPalette::PlaceholderText, greyText);
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        p.setColor(QPalette::Disabled, role, greyText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    p.setColor(QPalette::Disabled, QPalette::Base, buttonFace);
    return p;
}

QPalette LightModePalette()
{
    std::unique_ptr<QStyle> fusion(FusionStyle());
    return fusion ? fusion->standardPalette() : QPalette();
}

bool IsDarkModeSupported()
{
    return true;
}

bool DarkSettingAfterDesktopChange(bool settingDark, bool oldDark, bool newDark)
{
    return settingDark == oldDark ? newDark : settingDark;
}

TDarkMode::TDarkMode(QObject* parent) : QObject(parent) {}

TDarkMode::~TDarkMode()
{
    if (m_watching)
        QDBusConnection::sessionBus().disconnect(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"), this,
            SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
}

void TDarkMode::Apply(bool dark)
{
    if (m_applied && dark == m_dark)
        return;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // Setting the style first: it resets the palette to its own, which the dark one
    // then replaces. Open windows get both through the application's change events.
    if (QApplication::style()->name().compare(kFusion, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(FusionStyle());
    QApplication::setPalette(dark ? DarkModePalette() : LightModePalette());
    m_applied = true;
    m_dark = dark;
    qCInfo(lcGui) << "the" << (dark ? "dark" : "light") << "look is applied";
}

void TDarkMode::WatchDesktop(bool desktopDark)
{
    m_desktopDark = desktopDark;
    if (m_watching)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_watching = bus.connect(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"), this,
        SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
}

void TDarkMode::PortalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
        return;
    QVariant v = value.variant();
    for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (ok)
        DesktopSchemeChanged(scheme);
}

void TDarkMode::DesktopSchemeChanged(uint scheme)
{
    // 1 prefers dark; 0 (no preference) and 2 are light.
    const bool dark = scheme == 1;
    const bool old = m_desktopDark;
    m_desktopDark = dark;
    if (old != dark && OnDesktopChanged)
        OnDesktopChanged(old, dark);
}

}  // namespace quellix
