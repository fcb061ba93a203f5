// The engine's schedule around the recorder's tick: the notification tick and the
// graph-data file after each reading, the quota check and the automatic reports
// after each minute's save, the scheduled speed test after a recorded tick, the
// automatic update check once a minute; the start-up's loads and first reading; the
// settings applied when they change; see engine.h.
#include "core/engine.h"

#include "core/auto_reports.h"
#include "core/notify.h"
#include "core/os_util.h"
#include "core/settings.h"
#include "core/settings_signal.h"
#include "core/speed_test_auto.h"
#include "general/date_time.h"
#include "general/job_runner.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/online_update.h"
#include "general/str_format.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quellix {

TEngineServices::~TEngineServices() = default;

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

TEngine::TEngine(std::unique_ptr<TEngineServices> services)
    : m_services(std::move(services)),
      m_recorder(std::make_unique<TRecorder>(*m_services)),
      m_context(std::make_unique<QObject>())
{
    m_recorder->SetDatabaseWaiting(m_services->DatabaseWaiting());
    m_recorder->OnError = ReportTo(OnError);
    m_recorder->OnDatabaseReady = [this] {
        Step("loading the settings again", [this] { Load(); });
        Step("applying the settings", [this] { ApplySettings(); });
        if (OnDatabaseReady)
            OnDatabaseReady();
    };
    m_recorder->OnRead = [this] { AfterReading(); };
    m_recorder->OnSaved = [this] { AfterSave(); };
    m_recorder->OnRecorded = [this] { AfterRecorded(); };
    m_recorder->OnStateChanged = [this] {
        if (OnStateChanged)
            OnStateChanged();
    };
    m_recorder->OnTickEnd = [this] { AfterTick(); };

    // The addresses, switch and last day come with the settings; a check's result
    // arrives from the event loop.
    m_onlineUpdate = std::make_unique<TOnlineUpdate>(Settings().UpdateVersionUrl, Settings().UpdateDownloadUrl);
    m_onlineUpdate->OnCheckDone = [this] {
        Step("storing the day of the update check", [this] {
            Settings().UpdateLastAutoCheck = m_onlineUpdate->LastCheck;
            m_services->SaveSettings();
        });
    };
    // A speed test's result, or a scheduled report's last run, that could not be
    // stored is shown.
    SetSpeedTestErrorHandler(ReportTo(OnError));
    AutoReports().OnError = ReportTo(OnError);

    // The settings window's OK and Apply; the click-through switch concerns the graph
    // windows only.
    QObject::connect(&Settings().Changes(), &TSettingsSignal::EngineChanged, m_context.get(), [this](TSettingsScope scope) {
        if (scope == TSettingsScope::Everything)
            Step("applying the settings", [this] { ApplySettings(); });
    });
    // A copy that takes over from one that ended reads at once: every second until
    // its first reading is one the next copy may have to book as a gap, or lose.
    // Before recording has started there is nothing to read yet.
    // The election runs on a thread of its own; its word reaches the engine through a
    // post whose owner goes with the engine, so a late one is dropped.
    m_services->SetElectedHandler([this, post = TResultPost({}, m_context.get())] {
        post.Post([this] {
            if (m_recorder->Started())
                Tick();
        });
    });
}

TEngine::~TEngine()
{
    m_services->SetElectedHandler({});
    m_context.reset();
    // No check, speed test or report reports into an engine that is going.
    m_onlineUpdate.reset();
    SetSpeedTestErrorHandler({});
    if (TAutoReports* reports = AutoReportsIfCreated())
        reports->OnError = nullptr;
}

template <class Body>
bool TEngine::Step(const char* name, Body&& body, TRecurringError* recurring)
{
    return Guard(lcApp, name, std::forward<Body>(body), ReportTo(OnError), recurring);
}

void TEngine::Load()
{
    m_services->LoadNetSelection();
    m_services->LoadAdapters();
    m_services->LoadSettings();
}

bool TEngine::FirstRun()
{
    if (m_services->HasLocalAdapter())
        return false;
    // A first reading adds the adapters found; nothing is counted from it.
    m_services->Refresh();
    m_services->SaveToDB();
    m_services->SaveSettings();
    return true;
}

void TEngine::WelcomeAnswered(int mode, bool waited)
{
    if (waited)
        m_services->ForgetCounterBases();
    TSettings& s = Settings();
    if (mode == 0 || mode == 1)
        s.TrackMode = static_cast<uint8_t>(mode);
    if (s.TrackMode == 1)
        s.TrayHover = 6;  // the hover popup lists applications
    m_services->SaveSettings();
    if (s.TrackMode == 1) {
        m_services->ActivateApplicationsOnly();
        m_services->SaveToDB();
    }
    if (m_services->ImportLegacyData())
        m_services->LoadSettings();
}

void TEngine::Tick()
{
    m_recorder->Tick();
}

void TEngine::ApplySettings()
{
    const TSettings& s = Settings();
    m_services->ResetHourStatusCache();
    Step("applying the custom address ranges", [&] { m_services->ApplyCustomRanges(s.Hidden.CustomRanges); });
    m_recorder->ApplySettings();
    NotifyHandler().RestartWindow();
    m_onlineUpdate->VersionUrl = s.UpdateVersionUrl;
    m_onlineUpdate->DownloadUrl = s.UpdateDownloadUrl;
    m_onlineUpdate->AutoCheckEnabled = s.EnableUpdateAutoCheck;
    m_onlineUpdate->LastCheck = s.UpdateLastAutoCheck;
    Step("the automatic update check", [this] { m_onlineUpdate->AutoCheck(); });
}

void TEngine::AfterReading()
{
    const TRateHistory& in = m_services->HistoryIn();
    const TRateHistory& out = m_services->HistoryOut();
    NotifyHandler().Tick(in.Count > 0 ? in.Values[0] : 0, out.Count > 0 ? out.Values[0] : 0);
    const int32_t period = Settings().Hidden.GraphDataPeriod;
    if (period >= 1 && m_recorder->TickCount() % static_cast<uint32_t>(period) == 0)
        WriteGraphData();
}

void TEngine::AfterSave()
{
    CheckQuota();
    RunAutoReportSchedule();
}

void TEngine::AfterRecorded()
{
    if (OnRecorded)
        OnRecorded();
    // The election as it stands now: the recorder copies it for the tray icon only at
    // the tick's end, so a copy elected after its creation would still read as not
    // recording on its first tick and test a period late.
    const bool primary = m_services->IsPrimary();
    // A copy that records from a later tick on (the election ended after the first
    // tick, or another copy recorded until now) runs the test that was due on the
    // first tick at its first recorded one; the period keeps to the tick count.
    const uint32_t tick = m_recordedOnce ? m_recorder->TickCount() : 1;
    m_recordedOnce = true;
    RunScheduledSpeedTest(tick, primary);
}

void TEngine::AfterTick()
{
    if (OnTickEnd)
        OnTickEnd();
    // Once a minute, recording or not: a program that runs for weeks without its
    // settings being applied still checks weekly.
    if (++m_updateCheckTicks >= 60) {
        m_updateCheckTicks = 0;
        Step("the automatic update check", [this] { m_onlineUpdate->AutoCheck(); });
    }
}

void TEngine::WriteGraphData()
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

void TEngine::CheckQuota()
{
    const TSettings& s = Settings();
    if (!s.QuotaNotifyEnabled || !(Now() > s.QuotaNextNotify))
        return;
    QString status;
    if (!m_services->GetQuotaStatus(status))
        return;
    // The reminder stores the next one when it closes; while it is open no second
    // one appears.
    const QString text = Format(
        Lang().Translate(QStringLiteral("Your quota has reached %s. Choose 'Quota' from the pop-up menu for details.")),
        {status});
    if (OnQuotaReminder && OnQuotaReminder(text))
        qCInfo(lcApp).noquote() << text;
}

bool TEngine::ShutdownSystem(uint8_t mode, QString& error)
{
    m_recorder->SaveCounted("saving the usage before the shutdown");
    return m_services->Shutdown(mode, error);
}

void TEngine::StopAtQuit()
{
    m_onlineUpdate->CancelAll();
    NotifyHandler().CancelEmail();
    FreeAutoSpeedTest();
    FreeAutoReports();
}

void TEngine::ShutdownWorkers()
{
    if (TAutoSpeedTest* test = AutoSpeedTestIfCreated())
        test->Shutdown();
    if (TAutoReports* reports = AutoReportsIfCreated())
        reports->Shutdown();
}

}  // namespace quellix
