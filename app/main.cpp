// Quellix start-up: module set-up, the driver-registration switches (which end the
// run at once), the hidden main form, the message loop, and the modules' end in
// reverse order. All of the program's own start-up work is the main form's; this
// file only orders the pieces and turns quit signals into an ordinary quit.
#include "core/adapters.h"
#include "core/auto_reports.h"
#include "core/auto_start.h"
#include "core/background_mode.h"
#include "core/db.h"
#include "core/dialogs.h"
#include "core/engine_services.h"
#include "core/display_services.h"
#include "core/formatter.h"
#include "core/monitoring.h"
#include "core/multi_sync.h"
#include "core/net_selection.h"
#include "core/notify.h"
#include "core/os_util.h"
#include "core/peer_sync.h"
#include "core/process_track.h"
#include "core/quit_signals.h"
#include "core/quota.h"
#include "core/router_queries.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "core/speed_test_auto.h"
#include "core/upnp.h"
#include "core/uptime.h"
#include "general/email.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/svg_renderer.h"
#include "gui/database_status.h"
#include "gui/graph_registry.h"
#include "gui/gui_services.h"
#include "gui/main_view.h"
#include "gui/process_lookup.h"
#include "gui/qt_translation.h"
#include "gui/start_up.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>
#include <malloc.h>
#include <memory>

using namespace quellix;

namespace {

// glibc's own starting value: blocks from 128 KiB up are mapped apart and given back
// to the system when freed.
constexpr int kMmapThreshold = 128 * 1024;
// The heaps the threads allocate from, the main one included: one. glibc gives every
// new thread a heap of its own up to eight per processor, and a heap stays when its
// thread ends, with the pages its top and its bookkeeping used (malloc_trim does not
// shrink a thread heap's top). A window's painting has Qt's image threads fill large
// areas, up to one thread per processor: on eight processors one usage report left
// eight heaps more; with four, each report opened again had its threads fill another
// of the three threads' heaps up to its top (some 700 kB each), so that ten openings
// kept two megabytes where one kept a few hundred kilobytes. The program's own threads
// are few and mostly asleep; with the one heap, the trim after a closed window gives
// back what any thread left free.
constexpr int kArenaMax = 1;

// The heap's settings, unless the user set glibc's own for this run.
void SetUpHeap()
{
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") && !tunables.contains("arena_max"))
        ::mallopt(M_ARENA_MAX, kArenaMax);
}

void InitModules()
{
    Lang();
    InitSettingsModule();
    // Adapter items open their graph windows through the shell's maker.
    InstallGraphWindows();
    // The per-application collector's troubles reach the user as error boxes.
    InstallCollectorAlerts();
}

// Singletons go in the reverse order of their use: the registry before the election
// that allowed it to record, the database last among the users of it.
void FinalizeModules()
{
    // A password on its way to the keyring gets a moment; then no worker waits for the
    // keyring any more (a stopped Secret Service answers nothing for its whole time-out).
    ShutdownKeyring(kKeyringQuitWaitMs);
    // Its worker may still store a result: before the database goes.
    FreeAutoSpeedTest();
    // Their workers read the database and the mail sender.
    FreeAutoReports();
    // The workers that write into the database go first.
    FreePeerSync();
    // Router queries of a dialog closed just before: at most a request's time-out.
    FreeRouterQueries();
    FreeUptime();
    FreeAdapterList();
    SetGraphWindowMaker({});
    FreeProcessLookup();
    // After the router sources that read its table.
    FreeUPnPDiscovery();
    FreeNetConfigMonitor();
    FreeNetSelection();
    FreeProcessTrack();
    SetCollectorAlerts({});
    FreeUserRanges();
    FreeMultiSync();
    FreeQuota();
    // Before the formatter and the settings its text reads.
    FreeNotifyHandler();
    FreeFormatter();
    FinalizeSettingsModule();
    FreeEmailSender();
    FreeDatabase();
    FreeAutoStart();
    FreeOSUtil();
    RemoveQtTranslation();
    FreeLang();
    FreeSVGRenderer();
    SetDisplayServices(nullptr);
}

int RunMainForm(const QStringList& args)
{
    TQuitSignals quitSignals;
    quitSignals.OnQuitRequest = [](int signal) {
        qCInfo(lcApp) << "asked to end by signal" << signal;
        QCoreApplication::quit();
    };

    std::unique_ptr<TfmMainView> view;
    {
        // Started from the autostart entry: the creation yields to the rest of the log-in.
        std::unique_ptr<TBackgroundMode> background;
        if (FindCmdLineSwitch(args, QStringLiteral("auto")))
            background = std::make_unique<TBackgroundMode>();
        view = std::make_unique<TfmMainView>(std::make_unique<TMainViewServices>(), CreateProgramEngineServices());
    }

    TQuellixDB& db = Database();
    // A save waiting for another program's lock gives up when a quit signal comes,
    // so the quit's own short save follows at once. Only a job's stop refuses it,
    // which the program's connection never follows.
    const bool quitEndsWaits = db.SetBusyAbort(&TQuitSignals::Requested());
    Q_ASSERT(quitEndsWaits);
    if (db.IsFallback()) {
        qCCritical(lcApp).noquote() << DatabaseStatusText(db);
        QTimer::singleShot(0, view.get(), [text = DatabaseStatusText(db)] { ShowErrorMessage(text); });
    } else {
        if (db.IsWaiting())
            qCWarning(lcApp).noquote() << DatabaseStatusText(db);
        // Told once: the next start finds the new file and nothing set aside.
        if (!db.SetAsideFileName().isEmpty() || !db.UnfinishedCopyFileName().isEmpty())
            QTimer::singleShot(0, view.get(), [text = DatabaseStatusText(db)] { ShowErrorMessage(text); });
        // Whether this copy records is the election's answer, logged by the main form.
        qCInfo(lcApp).noquote() << "Quellix" << QStringLiteral(QUELLIX_VERSION) << "uses the usage database"
                                << db.FileName();
    }

    // The check of the file runs on while the program starts; a damaged file found
    // then is told as one found at the start.
    db.OnCheckFailed = [view = view.get()] {
        QMetaObject::invokeMethod(
            view, [] { ShowErrorMessage(DatabaseStatusText(Database())); }, Qt::QueuedConnection);
    };

    const int result = QApplication::exec();
    db.OnCheckFailed = {};
    // The destruction books what the quit left.
    view.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    // A fixed threshold: glibc otherwise raises it (and the heap's trim threshold with
    // it, up to 64 MB) after every large block freed, so that after one usage report
    // the blocks of later work stay in the heap for the rest of the run. Fewer heaps:
    // the ones threads leave behind keep their pages.
    SetUpHeap();
    // A registration run prints its own result and nothing of Qt's start-up; the
    // filter must be in place before the application object exists.
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i)
        rawArgs << QString::fromLocal8Bit(argv[i]);
    // "--help" and "--version" answer and end before anything else: no display, no
    // data folder, no recording.
    const QString information = CommandLineInformation(rawArgs, QStringLiteral(QUELLIX_VERSION));
    if (!information.isEmpty()) {
        std::fputs(information.toLocal8Bit().constData(), stdout);
        FreeLang();
        return 0;
    }
    const bool installRun = HasInstallSwitch(rawArgs);
    if (installRun)
        KeepOwnMessagesOnly();
    // Without any display the program still records, on Qt's offscreen platform.
    const bool offscreenChosen = SelectHeadlessPlatform();
    AvoidSharedMemoryRoundTrips();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quellix"));
    QApplication::setApplicationVersion(QStringLiteral(QUELLIX_VERSION));
    // The installed desktop entry's name, so the desktop matches windows and
    // notifications to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUELLIX_APP_ID));
    // The main form is never shown; closing any other window never ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QLoggingCategory::setFilterRules(QStringLiteral("quellix.*.debug=false"));
    if (offscreenChosen && !installRun)
        qCInfo(lcApp) << "no display found: running without windows on the offscreen platform";

    // Message boxes need a screen someone looks at; headless they go to the log,
    // or, for a registration run, plainly to the terminal that started it.
    if (!IsHeadlessPlatform())
        InstallGuiServices();
    else if (installRun)
        SetDisplayServices(std::make_unique<TTerminalServices>());
    InitModules();

    int result = 0;
    if (CheckInstallSwitches(QCoreApplication::arguments()))
        result = RunMainForm(QCoreApplication::arguments());

    FinalizeModules();
    return result;
}
