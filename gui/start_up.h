// What the program's entry does before the main form exists: the driver-registration
// switches, which end the run at once, and the choice of Qt's offscreen platform when
// there is no display at all (so a headless machine still records). The main form's
// own start-up is in main_view; module set-up and the message loop are in app/main.cpp.
#pragma once

#include "core/display_services.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <cstdio>

namespace quellix {

struct TInstallTarget;

// Handles "install" (first) or "uninstall" given on the command line (args[0] being
// the program) and answers false when either was given: the run ends then without
// any window. True for a normal run. "install" grants the per-application helper its
// capabilities (and says what the user must know), "uninstall" takes them away; a
// failure shows "Install driver error: %d" or "Uninstall driver error: %d".
bool CheckInstallSwitches(const QStringList& args);
// Whether the command line (args[0] being the program) asks for "install" or
// "uninstall": a run that only reports its own result.
bool HasInstallSwitch(const QStringList& args);
// The same for a given helper and group (tests).
bool CheckInstallSwitches(const QStringList& args, const TInstallTarget& target);

// What "--help" or "--version" (the first of them given; args[0] being the program)
// prints before the run ends: the usage in the user's language, or "Quellix" and
// version. Empty when neither was given. Asked before anything else, so neither
// touches the data folder, the display or the recording; like every command-line
// program, and unlike the other unknown parameters, which start a normal run.
QString CommandLineInformation(const QStringList& args, const QString& version);

// True when Qt must run on its offscreen platform: no platform was asked for
// (QT_QPA_PLATFORM) and neither an X11 nor a Wayland display is set.
bool NeedsOffscreenPlatform(const QProcessEnvironment& env);
// Sets QT_QPA_PLATFORM=offscreen when NeedsOffscreenPlatform; call before the
// application object exists. Answers whether it did.
bool SelectHeadlessPlatform();

// Window pictures go to the X server through the connection, not through shared
// memory: with shared memory Qt asks the server for a round trip before every
// repaint (so that it does not paint into memory the server still reads), which wakes
// the program twice more for every second a window counts. The pictures are small
// and the server local: a graph window drawing traffic costs about as much either
// way, the usage report and the counting connection monitor wake less without
// (bench/wakeups.py --mitshm both). QT_XCB_NO_MITSHM set by the user is kept as
// given. Call before the application object exists.
void AvoidSharedMemoryRoundTrips();

// True when the running application has no real screen (offscreen or minimal
// platform): no window can be seen or answered there.
bool IsHeadlessPlatform();

// For the registration switches, installed before the application object exists:
// the run prints only its own lines (the quellix.* categories). Qt's start-up
// messages ("XDG_RUNTIME_DIR not set", "error creating runtime directory", platform
// plugin notes) are dropped; a fatal message of any category still passes, so a run
// that Qt ends says why. Messages that pass go to the handler installed before.
void KeepOwnMessagesOnly();

// What the per-application collector tells the user (core/process_track.h): an
// error box, from the main thread, when its helper lacks the privileges it needs
// (naming the "install" switch that grants them) or has ended; the program's
// start-up installs them.
void InstallCollectorAlerts();

// Message boxes where no screen is: each text as one plain line on the terminal
// (standard error, or the given stream), answered "cancel". Installed for the
// registration switches, whose result must reach a user without a display.
class TTerminalServices : public TDisplayServices {
public:
    explicit TTerminalServices(FILE* stream = stderr) : m_stream(stream) {}
    bool MessageBox(TMessageKind kind, const QString& text) override;

private:
    FILE* m_stream;
};

}  // namespace quellix
