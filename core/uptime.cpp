// The connection monitor's rounds and the rows of the two exports. The statements
// of its tables UPTIME and DOWNTIME, and the windows' reads of them, are
// core/db_uptime.cpp's.
#include "core/uptime.h"

#include "core/db.h"
#include "core/db_uptime.h"
#include "core/multi_sync.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/singleton.h"
#include "general/log.h"
#include "general/sqlite_db.h"
#include "reporting/base.h"

#include <cmath>

namespace quellix {

// --- targets and configuration ------------------------------------------------------------

QList<TIPAddr> DefaultUptimeTargets()
{
    // Cloudflare, Google and Quad9: resolvers that answer ICMP echo in both families.
    static const char* const kTargets[] = {
        "1.1.1.1", "8.8.8.8", "9.9.9.9", "2606:4700:4700::1111", "2001:4860:4860::8888", "2620:fe::fe",
    };
    QList<TIPAddr> targets;
    for (const char* text : kTargets) {
        TIPAddr addr;
        if (IPAddrFromStr(QString::fromLatin1(text), addr))
            targets << addr;
    }
    return targets;
}

TUptimeConfig TUptimeConfig::Program()
{
    TUptimeConfig config;
    config.Targets = DefaultUptimeTargets();
    return config;
}

// --- the state machine ---------------------------------------------------------------------

std::optional<TUptimeTracker::TOutage> TUptimeTracker::OutageEndingAt(uint64_t tick) const
{
    if (m_state != usDown)
        return std::nullopt;
    const uint64_t spanMs = tick > m_stateTick ? tick - m_stateTick : 0;
    TOutage outage;
    outage.Began = m_stateTime;
    outage.Seconds = static_cast<int32_t>(std::min<uint64_t>(spanMs / 1000, INT32_MAX));
    return outage;
}

void TUptimeTracker::EndRound(bool answered, TDateTime now, uint64_t tick)
{
    const uint8_t next = answered ? usUp : usDown;
    if (m_state != next) {
        m_state = next;
        // The silence began after the last answer, at a moment no ping saw: the
        // outage is counted from that answer, never from the first round that noticed.
        const bool fromAnswer = !answered && m_answered;
        m_stateTime = fromAnswer ? m_lastAnswerTime : now;
        m_stateTick = fromAnswer ? m_lastAnswerTick : tick;
    }
    if (answered) {
        m_answered = true;
        m_lastAnswerTime = now;
        m_lastAnswerTick = tick;
    }
}

// --- the monitor ---------------------------------------------------------------------------------

namespace {

TSQLiteDBEx& DatabaseOf(const TUptimeConfig& config)
{
    return config.Db ? *config.Db : static_cast<TSQLiteDBEx&>(Database());
}

}  // namespace

TUptimeMonitor::TUptimeMonitor(TUptimeConfig config, TUptimeListeners* listeners, TUptimeListeners* status)
    : m_config(std::move(config)), m_db(DatabaseOf(m_config)), m_listeners(listeners), m_status(status),
      m_ping(TPing::CreatePlatform())
{
    Start();
}

TUptimeMonitor::~TUptimeMonitor()
{
    // Set on the main thread, where the queued notifications ask it before they touch
    // the monitor.
    m_news.Token().Cancel();
    StopAndWait();
}

void TUptimeMonitor::Run()
{
    while (!Terminated()) {
        const bool primary = m_config.IsPrimary ? m_config.IsPrimary() : MultiSync().IsPrimary();
        if (!primary) {
            Wake().WaitFor(m_config.NotPrimaryWaitMs);
            continue;
        }
        const uint64_t start = GetTickCount64();
        Round();
        const uint64_t took = GetTickCount64() - start;
        if (took < static_cast<uint64_t>(m_config.RoundMs))
            Wake().WaitFor(static_cast<int>(static_cast<uint64_t>(m_config.RoundMs) - took));
    }
}

void TUptimeMonitor::Round()
{
    int successes = 0;
    int32_t best = kNoPing;
    // The first and last answers of the round bound an outage it ends or that
    // follows it more closely than the round's end would.
    uint64_t firstAnswerTick = 0;
    uint64_t lastAnswerTick = 0;
    TDateTime lastAnswerTime = kNoDate;
    for (const TIPAddr& target : m_config.Targets) {
        if (Terminated())
            break;
        uint32_t roundTrip = 0;
        int32_t ttl = 0;
        if (m_ping->Ping(target, m_config.PingTimeoutMs, roundTrip, ttl)) {
            lastAnswerTick = GetTickCount64();
            lastAnswerTime = Now();
            if (successes == 0)
                firstAnswerTick = lastAnswerTick;
            ++successes;
            best = std::min<int32_t>(best, static_cast<int32_t>(std::min<uint32_t>(roundTrip, kNoPing - 1)));
        }
    }
    // A round cut short by the stop still tells what it found: an answer is an
    // answer, written like any other. Without one it says nothing (the targets not
    // asked might have answered), so the state is left as it was.
    const bool answered = successes > 0;
    if (Terminated() && !answered)
        return;
    const uint64_t endTick = GetTickCount64();
    const TDateTime endTime = Now();
    bool outageStored = true;
    if (answered) {
        // A failed write is logged once until a write works again, and tried again
        // next round; the thread goes on.
        Guard(lcNet, "storing an uptime round", [&] { WriteRound(best, endTime); }, {}, &m_roundError);
        if (const auto outage = m_tracker.OutageEndingAt(firstAnswerTick))
            outageStored = Guard(lcNet, "storing an outage", [&] { WriteOutage(*outage); }, {}, &m_outageError);
        m_failed.store(m_roundError.Failing() || m_outageError.Failing(), std::memory_order_release);
    }
    // An outage that could not be stored keeps the state down, so the next answered
    // round stores it with its longer span.
    if (outageStored)
        m_tracker.EndRound(answered, answered ? lastAnswerTime : endTime, answered ? lastAnswerTick : endTick);
    m_stateTime.store(m_tracker.StateTime(), std::memory_order_release);
    m_state.store(m_tracker.State(), std::memory_order_release);
    m_lastPing.store(best, std::memory_order_release);
    m_rounds.fetch_add(1, std::memory_order_acq_rel);
    // After the fields are set: a window told of the round paints what it found.
    QueueNotify(m_status, "an uptime status listener");
}

void TUptimeMonitor::WriteRound(int32_t best, TDateTime now)
{
    InsertUptimeRound(m_db, best, now);
    QueueNotify(m_listeners, "an uptime listener");
}

void TUptimeMonitor::WriteOutage(const TUptimeTracker::TOutage& outage)
{
    InsertUptimeOutage(m_db, outage.Began, outage.Seconds);
    QueueNotify(m_listeners, "an uptime listener");
}

void TUptimeMonitor::QueueNotify(TUptimeListeners* listeners, const char* step)
{
    if (!listeners)
        return;
    m_news.Post([this, listeners, step] { listeners->CallGuarded(lcNet, step, this); });
}

// --- the switch ----------------------------------------------------------------------------------

TUptime::TUptime(TUptimeConfig config) : m_config(std::move(config)) {}

TUptime::~TUptime()
{
    // At the quit: nobody is told.
    m_monitor.reset();
}

void TUptime::SetEnabled(bool value)
{
    if (value == Enabled())
        return;
    if (value)
        m_monitor = std::make_unique<TUptimeMonitor>(m_config, &m_listeners, &m_status);
    else
        m_monitor.reset();
    m_status.CallGuarded(lcNet, "an uptime status listener", m_monitor.get());
}

namespace {
TSingleton<TUptime> g_uptime;
}  // namespace

TUptime& Uptime()
{
    return g_uptime.Get();
}

TUptime* UptimeIfCreated()
{
    return g_uptime.Find();
}

void FreeUptime()
{
    g_uptime.Free();
}

// --- exports -------------------------------------------------------------------------------------

int64_t AveragePing(int64_t total, int64_t count)
{
    if (count <= 0)
        return 0;
    // nearbyint halves to even in the default rounding mode: 12.5 gives 12, 13.5 gives 14.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(total) / static_cast<double>(count)));
}

namespace {

QString WithUnit(const char* caption, const char* unit)
{
    return Lang().Translate(QString::fromLatin1(caption)) + QStringLiteral(", ") +
           Lang().Translate(QString::fromLatin1(unit));
}

}  // namespace

void TUptimeDataExport::WriteTable(TReportWriter& writer)
{
    if (writer.UsesLocaleFormat())
        writer.WriteHeader({Lang().Translate(QStringLiteral("Date")), Lang().Translate(QStringLiteral("Time")),
                            WithUnit("Best ping", "ms"), WithUnit("Average ping", "ms")});
    else
        writer.WriteHeader({QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("ping-best"),
                            QStringLiteral("ping-average")});
    while (m_db.Step()) {
        writer.BeginRow();
        writer.WriteDate(m_db.GetDateByName(QStringLiteral("DAY")));
        writer.WriteTime(EncodeTime(std::clamp(m_db.GetIntByName(QStringLiteral("HOUR")), 0, 23), 0, 0));
        writer.WriteInteger(m_db.GetIntByName(QStringLiteral("BEST_PING")));
        writer.WriteInt64(AveragePing(m_db.GetInt64ByName(QStringLiteral("PING_TOTAL")),
                                      m_db.GetInt64ByName(QStringLiteral("PING_COUNT"))));
        writer.EndRow();
    }
}

void TDowntimeDataExport::WriteTable(TReportWriter& writer)
{
    if (writer.UsesLocaleFormat())
        writer.WriteHeader({Lang().Translate(QStringLiteral("Date")), Lang().Translate(QStringLiteral("Time")),
                            WithUnit("Duration", "s")});
    else
        writer.WriteHeader({QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("duration")});
    while (m_db.Step()) {
        writer.BeginRow();
        writer.WriteDate(m_db.GetDateByName(QStringLiteral("DAY")));
        writer.WriteTime(m_db.GetTimeByName(QStringLiteral("STARTED")));
        writer.WriteInteger(m_db.GetIntByName(QStringLiteral("DURATION")));
        writer.EndRow();
    }
}

void ExportUptimeData(TSQLiteDBEx& db, TUptimeExportKind kind, TReportWriter& writer, const QString& caption)
{
    writer.BeginTable(QStringLiteral("export"), caption);
    ReadUptimeExportRows(db, kind, [&] {
        if (kind == TUptimeExportKind::Pings)
            TUptimeDataExport(db).WriteTable(writer);
        else
            TDowntimeDataExport(db).WriteTable(writer);
    });
    writer.EndTable();
}

int UptimeRating(int32_t meanPing, int32_t downtime)
{
    int ping = 1;
    if (meanPing >= 0 && meanPing <= 19)
        ping = 5;
    else if (meanPing >= 20 && meanPing <= 49)
        ping = 4;
    else if (meanPing >= 50 && meanPing <= 99)
        ping = 3;
    else if (meanPing >= 100 && meanPing <= 150)
        ping = 2;
    int down = 1;
    if (downtime >= 0 && downtime <= 29)
        down = 5;
    else if (downtime >= 30 && downtime <= 119)
        down = 4;
    else if (downtime >= 120 && downtime <= 299)
        down = 3;
    else if (downtime >= 300 && downtime <= 599)
        down = 2;
    return std::min(ping, down);
}

}  // namespace quellix
