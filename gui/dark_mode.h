// The program's look, light or dark: the Fusion style everywhere (one look in both
// modes) with the standard palette or the dark one, applied to the application so
// open windows follow at once. It also follows the desktop's preference while the
// user has not chosen otherwise (the portal's SettingChanged signal). It patches no
// other code; Fusion takes every colour from the palette and draws every control,
// but for the frames of check boxes and radio buttons on a dark palette, which it
// would leave at about 1.1:1 against the window. The few painters of our own (tree
// glyphs, graphs, the tray popup) pick their colours from the palette or the
// settings themselves.
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QPalette>
#include <QStyle>
#include <functional>

namespace quellix {

// The dark palette: the program's 32-entry table of dark system colours mapped
// to Qt's roles.
QPalette DarkModePalette();
// The palette of the light look (Fusion's own).
QPalette LightModePalette();

// The program's style: Fusion, whose check box and radio button frames on a dark
// palette are drawn in IndicatorFrameColor instead of its own near-invisible one.
QStyle* CreateProgramStyle();
bool IsProgramStyle(const QStyle* style);
// A frame colour that stands out by at least 3:1 from both the window and the base
// colour of the palette.
QColor IndicatorFrameColor(const QPalette& palette);

// Always true here: Fusion with a palette needs nothing of the desktop.
bool IsDarkModeSupported();

// The DarkMode setting after the desktop's preference changed from `oldDark` to
// `newDark`: a user who had the desktop's choice follows it; one who chose the
// other look keeps it.
bool DarkSettingAfterDesktopChange(bool settingDark, bool oldDark, bool newDark);

class TDarkMode : public QObject {
    Q_OBJECT
public:
    explicit TDarkMode(QObject* parent = nullptr);
    ~TDarkMode() override;

    // Switches the application (style and palette); a repeat of the current look
    // changes nothing.
    void Apply(bool dark);
    bool Applied() const { return m_applied; }
    bool Dark() const { return m_dark; }

    // Listens to the portal's settings changes on the session bus (no-op without a
    // bus), starting from the desktop's preference `desktopDark`; OnDesktopChanged
    // then gets the previous and the new preference.
    void WatchDesktop(bool desktopDark);
    std::function<void(bool oldDark, bool newDark)> OnDesktopChanged;

    // What the portal reports, handled as if it came from the bus.
    void DesktopSchemeChanged(uint scheme);

private slots:
    void PortalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    bool m_applied = false;
    bool m_dark = false;
    bool m_watching = false;
    bool m_desktopDark = false;
};

}  // namespace quellix
