// The program's list of automatic reports and its schedule: the list loaded from and
// saved to the AUTOREPORT rows, the minute's check that starts each due report as a
// TAutoReportThread on the list's job runner, the result applied by the report's
// name (with the back-off after a failure), and the program's one list. See
// auto_reports.h.
#include "core/auto_reports.h"

#include "core/common.h"
#include "core/db.h"
#include "core/db_auto_reports.h"
#include "general/log.h"
#include "reporting/csv.h"

#include <QObject>
#include <algorithm>
#include <exception>

namespace quellix {

namespace {

constexpr double kHalfSecond = 0.5 / 86400.0;  // in days

}  // namespace

TAutoReports::TAutoReports(std::function<TQuellixDB&()> database)
    : EnvFactory(AutoReportEnvFromSettings), m_database(std::move(database)), m_context(std::make_unique<QObject>()),
      m_jobs(TAutoReportThread::kStackSize)
{
}

TAutoReports::~TAutoReports()
{
    Shutdown();
}

TAutoReport* TAutoReports::At(int index) const
{
    return index >= 0 && index < Count() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

TAutoReport* TAutoReports::Find(const QUuid& name) const
{
    const int index = IndexOf(name);
    return index >= 0 ? At(index) : nullptr;
}

int TAutoReports::IndexOf(const QUuid& name) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Name == name)
            return static_cast<int>(i);
    return -1;
}

void TAutoReports::Load()
{
    std::vector<std::unique_ptr<TAutoReport>> items = LoadAutoReportRows(m_database());
    // Workers of reports from before keep running on their copies; their results
    // find the report by name, or drop.
    for (auto& item : items) {
        const auto run = m_workers.find(item->Name);
        item->Running = run != m_workers.end();
    }
    m_items = std::move(items);
    Q_ASSERT(CheckInvariants());
}

void TAutoReports::SaveAll()
{
    SaveAutoReportRows(m_database(), m_items);
}

void TAutoReports::Add(std::unique_ptr<TAutoReport> report)
{
    if (!report)
        return;
    report->Running = m_workers.count(report->Name) > 0;
    m_items.push_back(std::move(report));
    Q_ASSERT(CheckInvariants());
}

bool TAutoReports::Delete(const QUuid& name)
{
    if (DeleteAutoReportRow(m_database(), name) == 0)
        return false;
    const int index = IndexOf(name);
    // A worker of this report runs on its own copy; its result finds no report.
    if (index >= 0)
        m_items.erase(m_items.begin() + index);
    Q_ASSERT(CheckInvariants());
    return true;
}

void TAutoReports::CheckSchedule(TDateTime now)
{
    if (now == 0)
        now = Now();
    // StartIfDue never changes the list, so indexes stay valid.
    for (const auto& report : m_items)
        StartIfDue(*report, now);
}

bool TAutoReports::StartIfDue(TAutoReport& report, TDateTime now)
{
    if (report.Running || m_workers.count(report.Name))
        return false;
    // Half a second of slack: the retry time is a sum of day fractions, the clock's
    // reading another rounding of the same instant.
    if (report.Failures > 0 && now + kHalfSecond < report.RetryAfter)
        return false;
    TAutoReportEnv env = EnvFactory ? EnvFactory() : AutoReportEnvFromSettings();
    // The period is fixed here, when the run is scheduled: a run that starts at
    // 23:59:59 reports the period before that day even when it ends after midnight.
    const TDateTime start = report.PeriodStart(now, env.Rules);
    if (DateOf(start) == DateOf(report.LastRun))
        return false;
    report.Running = true;
    report.LastError.clear();
    const uint64_t serial = ++m_serial;
    const QUuid name = report.Name;
    TRun& run = m_workers[name];
    run.Serial = serial;
    m_jobs.Start(std::make_shared<TAutoReportThread>(report, std::move(env), start,
                                                     [this, name, serial, start](bool ok, const QString& error,
                                                                                 const QString&) {
                                                         Finished(name, serial, start, ok, error);
                                                     }),
                 m_context.get(), run.Cancel);
    Q_ASSERT(CheckInvariants());
    return true;
}

void TAutoReports::Finished(const QUuid& name, uint64_t serial, TDateTime periodStart, bool ok,
                            const QString& error)
{
    const auto run = m_workers.find(name);
    // A result of a run that was stopped (Shutdown) or replaced is stale.
    if (run == m_workers.end() || run->second.Serial != serial)
        return;
    m_workers.erase(run);

    TAutoReport* report = Find(name);
    if (!report) {
        Q_ASSERT(CheckInvariants());
        return;
    }
    report->Running = false;
    if (ok) {
        report->LastRun = DateOf(periodStart);
        report->Failures = 0;
        report->RetryAfter = 0;
        report->LastError.clear();
        try {
            SaveAll();
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what());
            if (OnError)
                OnError(text);
            else
                qCWarning(lcReport) << "the automatic report's last run could not be stored:" << text;
        }
    } else {
        report->LastError = error;
        report->Failures = std::min(report->Failures + 1, 1000);
        report->RetryAfter = Now() + AutoReportBackoffMinutes(report->Failures) / (24.0 * 60.0);
        qCWarning(lcReport).noquote() << QStringLiteral("an automatic report failed (attempt %1): %2")
                                                 .arg(report->Failures)
                                                 .arg(error);
    }
    Q_ASSERT(CheckInvariants());
    if (OnRunFinished)
        OnRunFinished(name, ok);
}

void TAutoReports::Shutdown()
{
    // Every run is told first, so their transfers end side by side, then joined.
    m_jobs.CancelAll();
    m_workers.clear();
    for (auto& report : m_items)
        report->Running = false;
}

bool TAutoReports::CheckInvariants() const
{
    // Every running report has its worker, and names are unique.
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Running && !m_workers.count(m_items[i]->Name))
            return false;
        for (size_t j = i + 1; j < m_items.size(); ++j)
            if (m_items[i]->Name == m_items[j]->Name)
                return false;
    }
    return true;
}

namespace {
std::unique_ptr<TAutoReports> g_autoReports;
bool g_autoReportsLoaded = false;
QString g_lastScheduleError;
}  // namespace

TAutoReports& AutoReports()
{
    if (!g_autoReports) {
        g_autoReports = std::make_unique<TAutoReports>([]() -> TQuellixDB& { return Database(); });
        // The list is made while the main form is, so every CSV file the program
        // writes from then on (lists, exports, reports) is UTF-8 with its mark.
        SetCSVEncoding(TTextEncoding::teUtf8);
    }
    return *g_autoReports;
}

TAutoReports* AutoReportsIfCreated()
{
    return g_autoReports.get();
}

TAutoReports& LoadedAutoReports()
{
    TAutoReports& reports = AutoReports();
    if (!g_autoReportsLoaded) {
        reports.Load();
        g_autoReportsLoaded = true;
    }
    return reports;
}

void RunAutoReportSchedule()
{
    try {
        LoadedAutoReports().CheckSchedule();
        g_lastScheduleError.clear();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (text != g_lastScheduleError)
            qCWarning(lcReport).noquote() << "the automatic reports could not be read:" << text;
        g_lastScheduleError = text;
    }
}

void FreeAutoReports()
{
    if (g_autoReports)
        g_autoReports->Shutdown();
    g_autoReports.reset();
    g_autoReportsLoaded = false;
}

}  // namespace quellix
