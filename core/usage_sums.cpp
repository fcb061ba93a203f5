// The closed days' sums: the hooks that drop them, the worker that fills them and
// the walk that answers a range from them. Their statements (the triggers, the
// grouped hour read) are core/db_usage_sums.cpp's; the SQL of the queries
// themselves and when a query runs are core/db_queries.cpp's.
#include "core/usage_sums.h"

#include "core/db_usage_sums.h"
#include "general/job_runner.h"
#include "general/log.h"
#include "general/sqlite_db.h"
#include "general/threading.h"

#include <sqlite3.h>
#include <algorithm>
#include <cmath>

namespace quellix {

thread_local int TUsageSumsNoWait::s_depth = 0;

namespace {

// Days read per statement on the worker when the table holds a value only SQL's
// own sums take (the whole-table read is in chunks of its own): each holds the
// file's shared lock only for that long, so a save of this or another copy waits
// for one of them at most.
constexpr int32_t kChunkDays = 90;

// The page cache of the worker's connection, in kB. The worker reads each page of
// the history once: SQLite's default 2 MB would only hold pages that are not read
// again, 2 MB more while a report counts.
constexpr int kReadCacheKb = 256;

// A connection that only reads, for the worker.
class TReadConnection final : public TSQLiteDB {
public:
    explicit TReadConnection(const QString& fileName)
    {
        OpenReadOnly(fileName);
        Exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kReadCacheKb));
        RegisterUsageHourSums(*this);
    }

protected:
    void InitDatabase() override {}
};

bool IsMemoryFile(const QString& fileName)
{
    return fileName.isEmpty() || fileName == QLatin1String(":memory:");
}

int32_t DayNumber(TDateTime value)
{
    return int32_t(std::floor(value));
}

uint8_t FilterMask(THourStatus status)
{
    switch (status) {
    case hsOnPeakHour: return 1;
    case hsOffPeakHour: return 2;
    case hsIgnoreHour: return 3;
    }
    return 3;
}

}  // namespace

// Reads the closed days of one filter on its own read-only connection, in chunks,
// into the same bins the kept sums hold: a job the sums wait for (TAwaitedJob). Its
// result is taken only once the job has ended, and only when no drop came in between
// (the generation), so whatever changed meanwhile is never kept. It has no done step:
// the query that started it takes the days when it is asked again.
class TUsageSums::TBuilder {
public:
    TBuilder(const QString& fileName, const TUsageFilter& filter, int32_t from, int32_t to, const TStatusMap& status,
             uint64_t generation)
        : Filter(filter), From(from), To(to), Generation(generation), m_fileName(fileName), m_status(status)
    {
    }

    const TUsageFilter Filter;
    const int32_t From;
    const int32_t To;
    const uint64_t Generation;
    // Once ended: the days, or why they could not be read.
    std::vector<TDay> Days;
    QString Error;

    void Execute(const TCancelToken& token)
    {
        try {
            TReadConnection db(m_fileName);
            db.SetBusyTimeout(10000);
            if (!db.StopWith(token))
                return;
            auto fold = [&](const THourRow& row) { Fold(m_status, row, Days); };
            if (!ScanUsageHours(db, From, To, Filter, token.Check(), fold)) {
                for (int32_t lo = From; lo <= To && !token.Cancelled(); lo += kChunkDays) {
                    const int32_t hi = std::min(To, lo + kChunkDays - 1);
                    ReadUsageHours(db, lo, hi, Filter, fold);
                }
            }
        } catch (const std::exception& e) {
            Error = QString::fromUtf8(e.what());
            if (Error.isEmpty())
                Error = QStringLiteral("unknown error");
        }
        // The connection's pages and statements were freed on this thread; what
        // they took stays with the thread's heap unless given back here.
        ReleaseThreadHeap();
    }

private:
    const QString m_fileName;
    const TStatusMap m_status;
};

TUsageSums::TUsageSums(TSQLiteDB& db) : m_db(db) {}

TUsageSums::~TUsageSums()
{
    StopBuilder();
}

void TUsageSums::StopBuilder() noexcept
{
    if (!m_builder)
        return;
    m_job->Stop();
    m_job.reset();
    m_builder.reset();
}

bool TUsageSums::Install()
{
    Drop();
    m_installed = false;
    sqlite3* handle = m_db.Handle();
    m_db.Check(sqlite3_create_function_v2(handle, "quellix_usage_changed", 1, SQLITE_UTF8, this, &Changed, nullptr,
                                          nullptr, nullptr));
    sqlite3_rollback_hook(handle, &RolledBack, this);
    RegisterUsageHourSums(m_db);
    m_hourSumsHandle = handle;
    return CreateTriggers();
}

bool TUsageSums::CreateTriggers()
{
    m_pendingReason.clear();
    // A connection that has not read the file's schema yet reads it here, and another
    // connection that holds the file (busy, locked) keeps it from doing so past the
    // busy time-out: the triggers are made at the next read. Only a file that lacks a
    // table (a newer program's) keeps nothing for the run.
    try {
        RemoveTriggers();
        CreateUsageSumsTriggers(m_db);
    } catch (const ESQLiteException& e) {
        if (e.IsBusy()) {
            m_pendingReason = e.Message();
            return false;
        }
        qCWarning(lcDb).noquote() << "usage sums are not kept:" << e.Message();
        RemoveTriggers();
        return true;
    }
    m_installed = true;
    return true;
}

void TUsageSums::Uninstall()
{
    StopBuilder();
    Drop();
    m_installed = false;
    m_pendingReason.clear();
    if (m_db.Handle())
        RemoveTriggers();
}

void TUsageSums::Drop()
{
    // A worker still reading is left alone here (this may run inside a statement's
    // trigger); its sums are refused for their generation.
    ++m_generation;
    m_entries.clear();
    m_statusLoaded = false;
    m_maxCovered = std::numeric_limits<int32_t>::min();
}

void TUsageSums::ForEachDay(TDateTime from, TDateTime to, const TUsageFilter& filter, const TDayFn& f)
{
    const int32_t lo = DayNumber(from);
    const int32_t hi = DayNumber(to);
    if (hi < lo)
        return;
    Refresh();
    const uint8_t mask = FilterMask(filter.Status);
    auto pass = [&](const TDay& day) {
        if ((day.Present & mask) == 0)
            return;
        int64_t dataIn = 0;
        int64_t dataOut = 0;
        for (int bin = 0; bin < 2; ++bin) {
            if (mask & (1u << bin)) {
                dataIn = SaturatingAdd(dataIn, day.In[bin]);
                dataOut = SaturatingAdd(dataOut, day.Out[bin]);
            }
        }
        f(day.Day, dataIn, dataOut);
    };
    const int32_t cutoff = DayNumber(Date()) - 1;
    const int32_t closedTo = m_installed ? std::min(hi, cutoff) : lo - 1;
    if (lo <= closedTo) {
        const TEntry& entry = Cover(filter, lo, cutoff);
        auto it = std::lower_bound(entry.Days.begin(), entry.Days.end(), lo,
                                   [](const TDay& d, int32_t day) { return d.Day < day; });
        for (; it != entry.Days.end() && it->Day <= closedTo; ++it)
            pass(*it);
    }
    std::vector<TDay> live;
    Collect(std::max(lo, closedTo + 1), hi, filter, live);
    for (const TDay& day : live)
        pass(day);
}

void TUsageSums::ReadHours(int32_t from, int32_t to, const TUsageFilter& filter, const THourFn& f)
{
    Refresh();
    // A connection opened again (a waiting file, a restore) before Install ran.
    if (m_db.Handle() != m_hourSumsHandle) {
        RegisterUsageHourSums(m_db);
        m_hourSumsHandle = m_db.Handle();
    }
    ReadUsageHours(m_db, from, to, filter, f);
}

bool TUsageSums::Passes(const THourRow& row, THourStatus status) const
{
    const int bin = Bin(m_status, row);
    return bin >= 0 && (FilterMask(status) & (1u << bin)) != 0;
}

int TUsageSums::Bin(const TStatusMap& status, const THourRow& row)
{
    if (row.WeekDay < 0 || row.WeekDay > 6 || row.Hour < 0 || row.Hour > 23)
        return -1;
    return status[size_t(row.WeekDay * 24 + row.Hour)];
}

void TUsageSums::Fold(const TStatusMap& status, const THourRow& row, std::vector<TDay>& days)
{
    const int bin = Bin(status, row);
    if (bin < 0 || row.Day == 0)
        return;
    if (days.empty() || days.back().Day != row.Day)
        days.push_back(TDay{row.Day});
    TDay& day = days.back();
    day.Present |= uint8_t(1u << bin);
    day.In[bin] = SaturatingAdd(day.In[bin], row.DataIn);
    day.Out[bin] = SaturatingAdd(day.Out[bin], row.DataOut);
}

void TUsageSums::Refresh()
{
    // Triggers a busy file kept from being made, on the connection they were meant for.
    if (Pending() && m_db.Handle() == m_hourSumsHandle) {
        Drop();
        CreateTriggers();
    }
    const int64_t version = ReadDataVersion(m_db);
    if (version != m_dataVersion) {
        Drop();
        m_dataVersion = version;
    }
    // Without the triggers a change of the peak hours would go unseen.
    if (m_statusLoaded && m_installed)
        return;
    m_status.fill(-1);
    ReadHourStatusRows(m_db, [this](int weekDay, int hour, const QString& status) {
        if (weekDay < 0 || weekDay > 6 || hour < 0 || hour > 23)
            return;
        m_status[size_t(weekDay * 24 + hour)] = status == QLatin1String("P")   ? 0
                                                : status == QLatin1String("N") ? 1
                                                                               : -1;
    });
    m_statusLoaded = true;
}

void TUsageSums::Collect(int32_t from, int32_t to, const TUsageFilter& filter, std::vector<TDay>& days)
{
    if (to < from)
        return;
    ReadHours(from, to, filter, [&](const THourRow& row) { Fold(m_status, row, days); });
}

bool TUsageSums::FirstDay(int32_t& day)
{
    return ReadFirstUsageDay(m_db, day);
}

int64_t TUsageSums::RowsAtMost()
{
    return ReadUsageRowsAtMost(m_db);
}

void TUsageSums::BuildInBackground(const TUsageFilter& filter, int32_t from, int32_t cutoff)
{
    // One worker at a time: one for another filter, an earlier start or before a
    // drop has nothing this query can use.
    if (m_builder
        && (m_builder->Generation != m_generation || m_builder->Filter.User != filter.User
            || m_builder->Filter.Adapter != filter.Adapter || m_builder->From > from))
        StopBuilder();
    if (!m_builder) {
        auto builder = std::make_shared<TBuilder>(m_db.FileName(), filter, from, cutoff, m_status, m_generation);
        m_job = std::make_unique<TAwaitedJob>([builder](const TCancelToken& token) { builder->Execute(token); });
        m_builder = std::move(builder);
        // A change of any day it reads must drop it (Changed ignores later days).
        m_maxCovered = std::max(m_maxCovered, cutoff);
        throw EUsageSumsPending();
    }
    // Once the job has ended, its days are complete and ours.
    if (!m_job->Ended())
        throw EUsageSumsPending();
    m_job.reset();
    const std::shared_ptr<TBuilder> built = std::move(m_builder);
    if (!built->Error.isEmpty()) {
        // The query reads them itself then, as without the worker.
        qCWarning(lcDb).noquote() << "the usage history could not be summed on a worker:" << built->Error;
        return;
    }
    auto key = std::make_pair(filter.User, filter.Adapter);
    if (m_entries.size() >= kMaxFilters && m_entries.find(key) == m_entries.end())
        m_entries.clear();
    TEntry& entry = m_entries[key];
    entry.From = built->From;
    entry.To = built->To;
    entry.Days = std::move(built->Days);
    m_maxCovered = std::max(m_maxCovered, entry.To);
}

const TUsageSums::TEntry& TUsageSums::Cover(const TUsageFilter& filter, int32_t from, int32_t cutoff)
{
    auto key = std::make_pair(filter.User, filter.Adapter);
    auto found = m_entries.find(key);
    if (TUsageSumsNoWait::Active() && !IsMemoryFile(m_db.FileName())) {
        auto missing = [&](int32_t lo) {
            if (found == m_entries.end() || found->second.Empty())
                return int64_t(cutoff) - lo + 1;
            return std::max<int64_t>(0, int64_t(found->second.From) - lo)
                   + std::max<int64_t>(0, int64_t(cutoff) - found->second.To);
        };
        if (missing(from) > m_inPlaceDays && RowsAtMost() > m_inPlaceRows) {
            // Days before the first row cost nothing to read.
            int32_t first = 0;
            const bool any = FirstDay(first);
            const int32_t lo = any ? std::max(from, first) : cutoff + 1;
            if (missing(lo) > m_inPlaceDays) {
                // The worker reads the whole table whatever range it is asked for,
                // so it sums every closed day: the longer ranges the other panes
                // and pages ask for next are kept then as well.
                BuildInBackground(filter, any ? first : lo, cutoff);
                found = m_entries.find(key);
            }
        }
    }
    if (found == m_entries.end()) {
        if (m_entries.size() >= kMaxFilters)
            m_entries.clear();
        found = m_entries.emplace(std::move(key), TEntry{}).first;
    }
    TEntry& entry = found->second;
    if (entry.Empty()) {
        Collect(from, cutoff, filter, entry.Days);
        entry.From = from;
        entry.To = cutoff;
    } else {
        if (from < entry.From) {
            std::vector<TDay> earlier;
            Collect(from, entry.From - 1, filter, earlier);
            entry.Days.insert(entry.Days.begin(), earlier.begin(), earlier.end());
            entry.From = from;
        }
        if (cutoff > entry.To) {
            Collect(entry.To + 1, cutoff, filter, entry.Days);
            entry.To = cutoff;
        }
    }
    m_maxCovered = std::max(m_maxCovered, entry.To);
    return entry;
}

void TUsageSums::RemoveTriggers()
{
    DropUsageSumsTriggers(m_db);
}

void TUsageSums::Changed(sqlite3_context* context, int, sqlite3_value** values)
{
    auto* self = static_cast<TUsageSums*>(sqlite3_user_data(context));
    sqlite3_result_null(context);
    if (self->m_entries.empty() && !self->m_builder)
        return;
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const int32_t day = DayNumber(ParseSQLiteDateTime(QString::fromUtf8(text, sqlite3_value_bytes(value))));
        if (day != 0 && day > self->m_maxCovered)
            return;  // today's minute save
    }
    self->Drop();
}

void TUsageSums::RolledBack(void* self)
{
    static_cast<TUsageSums*>(self)->Drop();
}

}  // namespace quellix
