// The entry's switches, the headless platform choice and the collector's alerts; see
// start_up.h.
#include "gui/start_up.h"

#include "core/dialogs.h"
#include "core/install.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "general/job_runner.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>

namespace quellix {

namespace {

// The untranslated English text is the lookup key, so it is translated first and the number filled
// in afterwards: error 13 gives "Install driver error: 13". A text passed here needs exactly one
// %d.
void ReportInstallError(const char* text, int error)
{
    const QString message = Format(Lang().Translate(QString::fromLatin1(text)), {error});
    // Headless, the message itself goes to the terminal: one line, not two.
    if (!IsHeadlessPlatform())
        qCWarning(lcApp).noquote() << message;
    ShowErrorMessage(message);
}

}  // namespace

// Returns true only when neither switch is present. A handled switch gives false whether its step
// succeeded or failed, so the result can't tell the two apart. With both switches given, only the
// install runs.
bool CheckInstallSwitches(const QStringList& args, const TInstallTarget& target)
{
    if (FindCmdLineSwitch(args, QStringLiteral("install"))) {
        QString note;
        // Zero means success; the note is shown only then, and an empty one shows nothing.
        if (const int error = InstallFlowHelper(target, note))
            ReportInstallError("Install driver error: %d", error);
        else if (!note.isEmpty())
            ShowInfoMessage(note);
        return false;
    }
    if (FindCmdLineSwitch(args, QStringLiteral("uninstall"))) {
        if (const int error = UninstallFlowHelper(target))
            ReportInstallError("Uninstall driver error: %d", error);
        return false;
    }
    return true;
}

// Scans from index 1, as entry 0 is the program itself. The first match wins, so "--help
// --version" prints the help; with neither present the result is empty.
QString CommandLineInformation(const QStringList& args, const QString& version)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--version"))
            return QStringLiteral("Quellix %1\n").arg(version);
        if (args.at(i) != QLatin1String("--help"))
            continue;
        TLanguage& lang = Lang();
        const QString program = QFileInfo(args.value(0, QStringLiteral("quellix"))).fileName();
        QString text = Format(lang.Translate(QStringLiteral("Usage: %s [OPTION]")), {program}) + QLatin1Char('\n');
        text += lang.Translate(QStringLiteral("Counts the network traffic of this computer and records it hour by hour."))
                + QLatin1String("\n\n");
        const struct {
            const char* Switch;
            const char* Text;
        } options[] = {
            {"-auto", "started by the autostart entry: the start yields to the rest of the log-in"},
            {"-nowidget", "keep the taskbar mini window off"},
            {"-install", "grant the per-application helper its capabilities (as root)"},
            {"-uninstall", "take those capabilities away again (as root)"},
            {"--help", "show this help and end"},
            {"--version", "show the version and end"},
        };
        // The width of -10 pads the switch on the right to ten columns: "-auto" gets five spaces,
        // while "-uninstall" fills the column exactly. A longer switch would push its text out of
        // line.
        for (const auto& o : options)
            text += QStringLiteral("  %1  %2\n")
                        .arg(QString::fromLatin1(o.Switch), -10)
                        .arg(lang.Translate(QString::fromLatin1(o.Text)));
        return text;
    }
    return {};
}

// Only looks and runs nothing. It tests the same two names as CheckInstallSwitches, so a switch
// added there belongs here too.
bool HasInstallSwitch(const QStringList& args)
{
    return FindCmdLineSwitch(args, QStringLiteral("install")) || FindCmdLineSwitch(args, QStringLiteral("uninstall"));
}

bool CheckInstallSwitches(const QStringList& args)
{
    return CheckInstallSwitches(args, DefaultInstallTarget());
}

// A variable set to an empty string counts as missing. DISPLAY=":0" alone is enough to give false,
// and so is a platform already chosen through QT_QPA_PLATFORM.
bool NeedsOffscreenPlatform(const QProcessEnvironment& env)
{
    return env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty() && env.value(QStringLiteral("DISPLAY")).isEmpty()
           && env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

// Must run before the QGuiApplication is constructed, because Qt reads the variable then. A second
// call returns false, since the first one has filled the variable.
bool SelectHeadlessPlatform()
{
    if (!NeedsOffscreenPlatform(QProcessEnvironment::systemEnvironment()))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

void AvoidSharedMemoryRoundTrips()
{
    // Tests for presence, not content, so a value from the user's environment stays, even an empty
    // one.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

// The name is empty until the QGuiApplication exists, so an earlier call gives false.
bool IsHeadlessPlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

namespace {

QtMessageHandler g_previousHandler = nullptr;

// The prefix is eight characters including the dot: "quellix.app" passes, "qt.qpa.xcb" does not. A
// message without a category counts as foreign.
void OwnMessagesOnly(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Qt's criticals at start-up are noise here too ("error creating runtime
    // directory"); a fatal one ends the run and is the only word on why.
    const bool own = context.category && qstrncmp(context.category, "quellix.", 8) == 0;
    if (!own && type != QtFatalMsg)
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

}  // namespace

void KeepOwnMessagesOnly()
{
    // On a second call the returned handler is OwnMessagesOnly itself, and the one saved by the
    // first call stays in use.
    const QtMessageHandler previous = qInstallMessageHandler(OwnMessagesOnly);
    // Installed twice, it must not call itself.
    if (previous != OwnMessagesOnly)
        g_previousHandler = previous;
}

// Ignores the kind and returns false without waiting for an answer. The text goes in as an
// argument, so percent signs in it print as they are.
bool TTerminalServices::MessageBox(TMessageKind, const QString& text)
{
    std::fprintf(m_stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(m_stream);
    return false;
}

void InstallCollectorAlerts()
{
    // The collector's thread tells; the box is the main thread's, and the thread never
    // waits for it.
    TCollectorAlerts alerts;
    alerts.NoPrivileges = [] {
        const QString command = QCoreApplication::applicationFilePath() + QStringLiteral(" -install");
        // The command is captured by value because the posted job can run after this callback has
        // returned.
        TResultPost().Post([command] {
            ShowErrorMessage(Format(Lang().Translate(QStringLiteral(
                                        "Per-application traffic cannot be counted: the collector lacks the "
                                        "privileges it needs. Run %s as root to grant them.")),
                                    {command}));
        });
    };
    alerts.Stopped = [] {
        TResultPost().Post([] {
            ShowErrorMessage(
                Lang().Translate(QStringLiteral("Per-application counting stopped: its helper program ended.")));
        });
    };
    SetCollectorAlerts(std::move(alerts));
}

}  // namespace quellix
