// The main form's creation, start step, main loop, pause and resume, graph-data file,
// quota reminder, tray icon image and destruction; see main_view.h.
//
// Invariants of the loop:
//  1. No tick runs inside another (m_inTick); a step that spins an event loop cannot
//     start the next tick under itself.
//  2. Nothing escapes a tick, a queued call or the destructor: every step runs under
//     the guard (general/guard.h), errors are logged and shown from a queued call, one
//     box at a time, never from inside the tick; a step that fails alike every tick or
//     minute is shown once until it has worked again.
//  3. Only the recording instance books usage; whatever it counted is booked before
//     the items are reset (pause) and before the program ends (quit, SIGTERM,
//     session end, destruction).
#include "gui/main_view.h"

#include "core/settings.h"
#include "core/os_util.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/controls/svg_renderer.h"
#include "gui/controls/tray_icon.h"
#include "gui/tray_graph.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QSessionManager>
#include <algorithm>

namespace quellix {

QPointer<TfmMainView> fmMainView;
bool TfmMainView::TrayClickSupported = false;

TMainViewServices::~TMainViewServices() = default;

namespace {

// Ticks per booking of the counted bytes into the hourly usage rows.
constexpr uint32_t kSaveTicks = 60;

}  // namespace

// --- steps ---------------------------------------------------------------------------

template <class Body>
bool TfmMainView::Step(const char* name, Body&& body, TRecurringError* recurring)
{
    return Guard(
        lcApp, name, std::forward<Body>(body), [this](const QString& error) { ReportError(error); }, recurring);
}

// --- pure helpers -----------------------------------------------------------------

QString GraphDataLine(const QDateTime& now, uint64_t bytesIn, uint64_t bytesOut, const QLocale& locale)
{
    const QChar sep = ListSeparator(locale);
    return locale.toString(now.date(), QLocale::ShortFormat) + sep
           + locale.toString(now.time(), LongTimeFormatWithoutZone(locale)) + sep + QString::number(bytesIn) + sep + QString::number(bytesOut) + QLatin1String("\r\n");
}

uint64_t SumNewest(const TRateHistory& history, int period)
{
    const int n = std::clamp(std::min(period, static_cast<int>(history.Count)), 0, TRateHistory::kSize);
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += history.Values[i];
    return sum;
}

// --- creation and destruction ------------------------------------------------------

TfmMainView::TfmMainView(std::unique_ptr<TMainViewServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    fmMainView = this;

    // 1. The tray icon, hidden until the start step, with the tray menu. The click
    //    and hover handlers join with the tray popups.
    m_trayIcon = new TTrayIcon(this);
    m_acExit = m_pmMain.addAction(Lang().Translate(QStringLiteral("Exit")));
    connect(m_acExit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    m_trayIcon->SetPopupMenu(&m_pmMain);
    TrayClickSupported = m_trayIcon->SupportsClick();
    m_trayIcon->OnAvailabilityChanged = [](bool available) {
        if (available)
            qCInfo(lcGui) << "a notification area appeared: the tray icon is shown";
        else
            qCWarning(lcGui) << "no notification area on this desktop: Quellix goes on recording without its "
                                "tray icon and shows it once a notification area appears";
    };

    // 3. The first call starts the recording-instance election. Without it (no data
    //    folder) this copy records nothing; every tick asks again and reports why.
    Step("electing the recording instance", [this] { m_lastPrimary = m_services->IsPrimary(); }, &m_electionError);
    if (m_lastPrimary)
        LogRecordingChange(true);

    // 5. Whatever the program is asked to end by (the menu, SIGTERM, the session's
    //    end), what was counted is booked first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TfmMainView::SaveOnExit);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SaveOnExit(); });

    // 6. The drawn tray icon.
    m_trayGraph = std::make_unique<TTrayGraph>();

    m_tmRead.setInterval(1000);
    connect(&m_tmRead, &QTimer::timeout, this, &TfmMainView::tmReadTimer);

    // 10. Known networks, adapters, then settings (which also select the language). A
    //     failure leaves the defaults in force and is shown; the program runs on.
    m_databaseWaiting = m_services->DatabaseWaiting();
    Step("loading the settings", [this] {
        m_services->LoadNetSelection();
        m_services->LoadAdapters();
        m_services->LoadSettings();
    });
    // The dark mode, automatic reports and the language menu join here with their
    // modules; Linux has no previous version's taskbar band to hide.

    // 15. The program must not stay without its loop because one step failed.
    if (!Step("the first-run check", [this] { FirstRunCheck(); }) && !m_started)
        StartStep();
}

TfmMainView::~TfmMainView()
{
    m_tmRead.stop();
    // The last partial minute.
    SaveOnExit();
    Guard(lcApp, "clearing the adapters", [this] { m_services->ClearAdapters(); });
    if (fmMainView == this)
        fmMainView = nullptr;
}

void TfmMainView::FirstRunCheck()
{
    if (m_services->HasLocalAdapter()) {
        StartStep();
        return;
    }
    // A first reading adds the adapters found; nothing is counted from it.
    m_services->Refresh();
    m_services->SaveToDB();
    m_services->SaveSettings();
    // The welcome window (language and tracking mode) joins here; what follows is
    // what its closing runs.
    if (m_services->ImportLegacyData())
        m_services->LoadSettings();
    StartStep();
}

void TfmMainView::StartStep()
{
    m_trayIcon->SetVisible(true);
    Step("applying the settings", [this] { ApplySettings(); });
    // Pinned graph windows open here once graph windows exist.
    Step("the first reading", [this] {
        RefreshTrayIcon();
        m_services->Refresh();
    });
    // The notification rule's callbacks are hooked here once it exists.
    m_tmRead.start();
    m_started = true;
}

// --- settings and the tray icon ------------------------------------------------------

void TfmMainView::ApplySettings()
{
    const TSettings& s = Settings();
    // Global hotkeys, the graph menu and the taskbar mini window's options join here
    // with the windows they open.
    m_services->ResetHourStatusCache();
    m_trayIcon->SetOwnTooltip(s.TrayHover != 0);
    Step("applying the custom address ranges", [&] { m_services->ApplyCustomRanges(s.Hidden.CustomRanges); });
    bool allowed = false;
    Step("checking whether this copy records", [&] { allowed = IsMonitoringAllowed(); });
    SwitchWorkers(allowed);
    // Settings applied while the gate is closed but no pause has begun (at start-up,
    // before this copy won the election) would otherwise leave the workers off for
    // good: no resume step follows without a pause.
    m_workersPending = !allowed && !m_paused;
    // The notification window and the update check are switched here once they exist.
    RefreshTrayIcon();
}

void TfmMainView::RefreshTrayIcon()
{
    static const char* const kLogos[] = {"MAIN_ICON", "MAIN_ICON_MONO_DARK", "MAIN_ICON_MONO_LIGHT"};
    const uint8_t kind = Settings().GraphIconKind;
    if (!IsLogoIconKind(kind))
        return;  // drawn every open-gate tick
    const QSize size = m_trayIcon->GetIconSize();
    const bool grey = kind == gkColorLogo && (m_paused || m_lastDeviceError || !m_lastPrimary);
    QImage image = SVGRenderer().Render(QString::fromLatin1(kLogos[kind]), size, grey, taLeftJustify, tlTop);
    if (m_lastDeviceError && !image.isNull()) {
        QPainter painter(&image);
        const int w = size.width();
        const int h = size.height();
        SVGRenderer().Draw(painter, QStringLiteral("CLOSE"), QRect(w / 2, h / 2, w / 2, h / 2), 1.0, false,
                           taLeftJustify, tlTop);
    }
    m_trayIcon->SetIcon(image);
}

void TfmMainView::TrayGraphUpdate()
{
    if (!IsDrawnIconKind(Settings().GraphIconKind))
        return;
    m_trayGraph->SetSize(m_trayIcon->GetIconSize());
    m_trayGraph->Draw(m_services->HistoryIn(), m_services->HistoryOut());
    m_trayIcon->SetIcon(m_trayGraph->Image());
}

// --- the loop ---------------------------------------------------------------------

bool TfmMainView::IsMonitoringAllowed()
{
    // The election first: a copy that does not record never touches the network list.
    if (!m_services->IsPrimary())
        return false;
    return Settings().NetSelection != 1 || m_services->IsCurrentNetworkSelected();
}

void TfmMainView::tmReadTimer()
{
    if (m_inTick) {
        qCDebug(lcApp) << "tick skipped: the previous one is still running";
        return;
    }
    m_inTick = true;
    Step("the tick", [this] { TickBody(); }, &m_tickError);
    m_inTick = false;
}

void TfmMainView::TickBody()
{
    ++m_tickCount;
    // A session end that was cancelled: the program runs on and its quit saves again.
    m_exitSaved = false;
    if (m_databaseWaiting && !m_services->DatabaseWaiting())
        LoadAgainAfterTheWait();
    // A failed step ends the tick; the next tick tries again.
    bool allowed = false;
    if (!Step("checking whether this copy records", [&] { allowed = IsMonitoringAllowed(); }, &m_electionError))
        return;
    if (allowed) {
        ResumeStep();
        if (m_workersPending) {
            m_workersPending = false;
            SwitchWorkers(true);
        }
        if (!Step("reading the counters", [this] { m_services->Refresh(); }, &m_refreshError))
            return;
        m_countedSinceSave = true;
        // The notification rule gets the newest samples here once it exists.
        const int32_t period = Settings().Hidden.GraphDataPeriod;
        if (period >= 1 && m_tickCount % static_cast<uint32_t>(period) == 0)
            WriteGraphData();
        if (m_tickCount % kSaveTicks == 0) {
            if (!Step("saving the usage", [this] { m_services->SaveToDB(); }, &m_saveError))
                return;
            m_countedSinceSave = false;
            if (!Step("checking the quota", [this] { CheckQuota(); }, &m_quotaError))
                return;
            // Due automatic reports start here once they exist.
        }
        TrayGraphUpdate();
        // The automatic speed test starts here once it exists.
    } else {
        PauseStep();
    }
    const bool deviceError = m_services->DeviceError();
    const bool primary = m_services->IsPrimary();
    if (primary != m_lastPrimary)
        LogRecordingChange(primary);
    if (deviceError != m_lastDeviceError || primary != m_lastPrimary) {
        m_lastDeviceError = deviceError;
        m_lastPrimary = primary;
        RefreshTrayIcon();
    }
    // Open graph windows, the taskbar mini window and the tray popup get their
    // per-tick update here once they exist.
}

void TfmMainView::LoadAgainAfterTheWait()
{
    m_databaseWaiting = false;
    qCInfo(lcApp) << "the usage database is in use now: adapters and settings are loaded from it";
    Step("loading the settings again", [this] {
        m_services->LoadNetSelection();
        m_services->LoadAdapters();
        m_services->LoadSettings();
    });
    ApplySettings();
}

void TfmMainView::PauseStep()
{
    if (m_paused)
        return;
    // What was counted before the gate closed is booked, not dropped with the reset.
    if (m_countedSinceSave) {
        const auto save = [this] {
            if (!m_services->IsPrimary())
                return;
            m_services->SaveToDB();
            m_countedSinceSave = false;
        };
        Step("saving the usage before the pause", save, &m_saveError);
    }
    SwitchWorkers(false);
    m_workersPending = false;  // the resume step switches them
    m_services->ResetActiveItems();
    m_countedSinceSave = false;
    m_paused = true;
    RefreshTrayIcon();
}

void TfmMainView::ResumeStep()
{
    if (!m_paused)
        return;
    m_paused = false;
    RefreshTrayIcon();
    SwitchWorkers(true);
}

void TfmMainView::SwitchWorkers(bool allowed)
{
    const TSettings& s = Settings();
    Step("switching the connection monitor", [&] { m_services->SetUptimeEnabled(s.EnableUptime && allowed); });
    Step("switching the usage exchange", [&] { m_services->SetPeerSyncEnabled(s.EnablePeerSync && allowed); });
}

void TfmMainView::LogRecordingChange(bool primary)
{
    if (primary)
        qCInfo(lcApp) << "this copy records usage";
    else
        qCInfo(lcApp) << "this copy does not record usage now: another copy records, or the usage database is busy";
}

void TfmMainView::SaveOnExit()
{
    if (m_exitSaved)
        return;
    m_exitSaved = true;
    const auto save = [this] {
        if (!m_services->IsPrimary())
            return;
        // The last second: the bytes since the last tick are counted too, so what is
        // booked ends at the quit and not up to a second before it.
        if (m_started && !m_paused) {
            Guard(lcApp, "the last reading before the quit", [this] {
                if (!IsMonitoringAllowed())
                    return;
                m_services->Refresh();
                m_countedSinceSave = true;
            });
        }
        if (!m_countedSinceSave)
            return;
        m_services->LimitDatabaseWait(kExitWaitMs);
        m_services->SaveToDB();
        m_countedSinceSave = false;
    };
    // No box: the program is on its way out. The log says what is lost.
    const auto sayWhatIsLost = [this](const QString& error) {
        TUsageTotals lost;
        Guard(lcApp, "counting the usage not saved", [&] { m_services->GetUnsavedTotals(lost); });
        qCCritical(lcApp).noquote() << Format(QStringLiteral("the last usage could not be saved and is lost: %s "
                                                            "received and %s sent since the last save (%s)"),
                                             {QString::number(lost.DataIn) + QStringLiteral(" bytes"),
                                              QString::number(lost.DataOut) + QStringLiteral(" bytes"), error});
    };
    Guard(lcApp, "saving the last usage", save, sayWhatIsLost);
}

// --- graph-data file and quota ------------------------------------------------------

void TfmMainView::WriteGraphData()
{
    const THidden& hidden = Settings().Hidden;
    if (hidden.GraphDataFile.isEmpty() || hidden.GraphDataPeriod < 1)
        return;
    // Reported once until a write succeeds; recording goes on either way.
    Step("writing the graph data file", [&] {
        const QString fileName = GetOSUtil().ExpandEnvironment(hidden.GraphDataFile);
        const uint64_t bytesIn = SumNewest(m_services->HistoryIn(), hidden.GraphDataPeriod);
        const uint64_t bytesOut = SumNewest(m_services->HistoryOut(), hidden.GraphDataPeriod);
        const QByteArray line = GraphDataLine(NowDateTime(), bytesIn, bytesOut, QLocale()).toLocal8Bit();
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw std::runtime_error(
                Format(Lang().Translate(QStringLiteral("Cannot open the graph data file %s: %s")),
                       {fileName, file.errorString()})
                    .toStdString());
        if (file.write(line) != line.size() || !file.flush())
            throw std::runtime_error(
                Format(Lang().Translate(QStringLiteral("Cannot write the graph data file %s: %s")),
                       {fileName, file.errorString()})
                    .toStdString());
    }, &m_graphDataError);
}

void TfmMainView::CheckQuota()
{
    const TSettings& s = Settings();
    if (!s.QuotaNotifyEnabled || !(Now() > s.QuotaNextNotify))
        return;
    QString status;
    if (!m_services->GetQuotaStatus(status)) {
        m_quotaWarned = false;
        return;
    }
    // The postponable timed message window joins here; until then the reminder goes to
    // the log, once each time the level is reached.
    if (m_quotaWarned)
        return;
    m_quotaWarned = true;
    qCWarning(lcApp).noquote() << Format(
        Lang().Translate(QStringLiteral("Your quota has reached %s. Choose 'Quota' from the pop-up menu for details.")),
        {status});
}

// --- errors ---------------------------------------------------------------------------

void TfmMainView::ReportError(const QString& text)
{
    if (m_errorQueued)
        return;
    m_errorQueued = true;
    // Shown from the event loop, not from the step that failed: the box's own loop may
    // run ticks, but never inside the one that raised.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            Guard(lcApp, "showing an error", [&] { m_services->ShowError(text); });
            m_errorQueued = false;
        },
        Qt::QueuedConnection);
}

}  // namespace quellix
