// The light and dark looks; see dark_mode.h.
#include "gui/dark_mode.h"

#include "general/log.h"
#include "gui/controls/qt_colors.h"
#include "gui/menu_placement.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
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

// Fusion, without glyphs on dialog buttons, and with the frames of check boxes and
// radio buttons drawn to stand out from a dark window: Fusion takes them from the
// window colour made darker, which on a dark palette leaves them barely visible
// (about 1.1:1). Light palettes are drawn by Fusion unchanged.
class TProgramStyle : public QProxyStyle {
public:
    TProgramStyle() : QProxyStyle(FusionStyle()) {}

    // Buttons show no glyphs: a desktop theme may ask for icons on the standard
    // buttons of dialogs and message boxes (a green and a red circle on "Yes" and
    // "No"), which the program's own buttons never have.
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // A menu the program places within the whole screen (gui/menu_placement.h) lays
    // its columns out against the whole screen's height, not its work area's.
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override
    {
        int frame = 0;
        if (metric == PM_MenuDesktopFrameWidth && WholeScreenMenuFrame(widget, frame))
            return frame;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if ((element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) || !option || !painter)
            return;
        const QPalette& palette = option->palette;
        if (RelativeLuminance(palette.color(QPalette::Window)) >= 0.18)
            return;
        // Keyboard focus keeps Fusion's highlighted frame.
        if (option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange))
            return;
        const QColor frame = IndicatorFrameColor(palette);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(frame, 1));
        const QRect rect = option->rect;
        if (element == PE_IndicatorCheckBox) {
            painter->translate(0.5, 0.5);
            painter->drawRect(rect.adjusted(0, 0, -1, -1));
        } else {
            // Fusion's circle, drawn again in the frame colour.
            const QPointF centre = rect.center() + QPoint(1, 1);
            const qreal radius = (rect.width() + (rect.width() + 1) % 2) / 2.0 - 1;
            painter->drawEllipse(centre, radius, radius);
        }
        painter->restore();
    }
};

}  // namespace

QColor IndicatorFrameColor(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    // Against whichever of the two it stands out from less; with room to spare, as a
    // one-pixel line drawn antialiased (the radio button's circle) loses some of it.
    constexpr double kRatio = 4.5;
    const QColor from = palette.color(QPalette::Mid);
    QColor frame = WithContrast(from, window, kRatio);
    if (ContrastRatio(frame, base) < kRatio)
        frame = WithContrast(frame, base, kRatio);
    return frame;
}

QStyle* CreateProgramStyle()
{
    return new TProgramStyle;
}

bool IsProgramStyle(const QStyle* style)
{
    return dynamic_cast<const TProgramStyle*>(style) != nullptr;
}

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
    if (!IsProgramStyle(QApplication::style()))
        QApplication::setStyle(CreateProgramStyle());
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
