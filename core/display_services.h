// What the engine needs from the display, declared here so the core links no
// widget code: icon size, dpi, system colours, message boxes, the file dialog and
// global hotkeys. The GUI layer installs its implementation at start-up; until
// then (and in headless runs) this base class answers: 16x16 icons, 96 dpi, the
// classic light system colours, message boxes logged and answered "cancel", no hotkeys.
#pragma once

#include "core/color_value.h"

#include <QSize>
#include <QString>
#include <memory>

class QObject;

namespace quellix {

class THotKeyGrabber;

enum TMessageKind {
    mkError,      // OK, error icon
    mkInfo,       // OK, information icon
    mkOkCancel,   // OK and Cancel, question icon
    mkYesNo,      // Yes and No, question icon
    mkNoYes,      // Yes and No, question icon, No the default (Enter and Escape answer No)
};

class TDisplayServices {
public:
    TDisplayServices() = default;
    virtual ~TDisplayServices();
    TDisplayServices(const TDisplayServices&) = delete;
    TDisplayServices& operator=(const TDisplayServices&) = delete;

    virtual QSize SmallIconSize();
    virtual int ScreenDpi();
    // RGB (0x00BBGGRR) of a system colour by its index: SysColorIndex(clWindow) and
    // the like (core/color_value.h names them).
    virtual TColor SysColor(int index);

    // Modal message box with the caption "Quellix"; true when OK or Yes was chosen.
    virtual bool MessageBox(TMessageKind kind, const QString& text);
    // The same box belonging to owner (a window of the program, or a widget in one):
    // right after a file dialog closed no window is active, and a box without an owner
    // would stand in the middle of the screen with a taskbar entry of its own. By
    // default, and without an owner, MessageBox's.
    virtual bool OwnedMessageBox(QObject* owner, TMessageKind kind, const QString& text);
    // The open or save dialog (see ExecuteFileDialog); true when the user accepted.
    virtual bool FileDialog(QString& fileName, const QString& filter, const QString& defaultExt,
                            const QString& title, const QString& initialDir, bool save);

    virtual bool HotKeysSupported();
    // Never null: without hotkey support the grabber registers nothing.
    virtual std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber();
};

// The installed services (the headless base until the GUI installs its own).
TDisplayServices& DisplayServices();
// Replaces the services; null goes back to the headless base.
void SetDisplayServices(std::unique_ptr<TDisplayServices> services);

}  // namespace quellix
