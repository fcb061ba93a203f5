// The display services with real windows: Qt message boxes and file dialog, the
// style's icon size, the screen's dpi, the palette as system colours, and X11
// hotkeys where the session is X11. InstallGuiServices hands them to the core.
#pragma once

#include "core/display_services.h"

#include <QIcon>
#include <QStringList>

namespace quellix {

class TGuiServices : public TDisplayServices {
public:
    QSize SmallIconSize() override;
    int ScreenDpi() override;
    TColor SysColor(int index) override;
    bool MessageBox(TMessageKind kind, const QString& text) override;
    // The box's parent is owner's window: Qt centres it there and the window manager
    // and the panels keep it with that window.
    bool OwnedMessageBox(QObject* owner, TMessageKind kind, const QString& text) override;
    bool FileDialog(QString& fileName, const QString& filter, const QString& defaultExt, const QString& title,
                    const QString& initialDir, bool save) override;
    bool HotKeysSupported() override;
    std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber() override;

    // "Text|*.txt|All|*.*" as Qt name filters: "Text (*.txt)", "All (*)".
    static QStringList NameFilters(const QString& filter);
    // The extension a save dialog adds to a name typed without one while this name
    // filter is chosen: its first pattern's ("CSV (*.csv)" gives "csv"); empty when
    // that pattern names no single extension ("All (*)", "Logs (log*.txt)").
    static QString NameFilterSuffix(const QString& nameFilter);
};

// The program's icon (the logo) at the sizes title bars, panels and task switchers ask
// for, each drawn when first asked for.
QIcon ProgramIcon();

// Called by the application at start-up, after the QApplication exists. Every window
// gets the program's icon from here on, instead of Qt's generic one.
void InstallGuiServices();

}  // namespace quellix
