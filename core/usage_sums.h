// Per-day sums of the usage rows for the days before today, kept between the usage
// queries on one connection, and the grouped hour reads they are made of. It
// notices every change that would make a sum wrong and drops them; it does not
// decide what a query asks for, and it never writes a row.
#pragma once

#include "core/common.h"
#include "core/usage_filter.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

struct sqlite3_context;
struct sqlite3_value;

namespace quellix {

class TAwaitedJob;
class TSQLiteDB;

// Raised by a usage query asked inside a TUsageSumsNoWait scope when it needs a long
// stretch of closed days that are not kept yet: a worker reads them meanwhile, and
// the same query asked again later (UsageSumsBuilding tells while) is answered from
// them.
class EUsageSumsPending : public std::runtime_error {
public:
    EUsageSumsPending() : std::runtime_error("the usage history is still being summed") {}
};

// While one lives on a thread, the usage queries of that thread never read a long
// stretch of closed days themselves (years of history take seconds): a window that
// must stay responsive asks through it and catches EUsageSumsPending. Outside, a
// query reads what it needs before it returns, as always.
class TUsageSumsNoWait {
public:
    TUsageSumsNoWait() { ++s_depth; }
    ~TUsageSumsNoWait() { --s_depth; }
    TUsageSumsNoWait(const TUsageSumsNoWait&) = delete;
    TUsageSumsNoWait& operator=(const TUsageSumsNoWait&) = delete;
    static bool Active() { return s_depth > 0; }

private:
    static thread_local int s_depth;
};

// Per-day sums of the usage rows of one user and adapter filter, split into peak
// and off-peak hours, for the days before today: the General page asks for the
// same year and the same history every two seconds, and the period pages walk it
// again on every change. Only the minute save writes while the program runs, and
// it writes the current hour of today, which is always read from the file. Any
// other change of a kept day (a reset, a restore, an import, an excluded
// application's hours, a peer's rows), of the peak hours or of a name drops every
// sum: temporary triggers of this connection report each changed USAGE row's day,
// a rollback drops them too (a sum may have been taken inside the transaction),
// and a commit of another connection shows in PRAGMA data_version.
//
// Every call but the constructor needs the connection's lock held by the caller.
class TUsageSums {
public:
    // One hour of one day, every row of the filter summed.
    struct THourRow {
        int32_t Day = 0;
        int Hour = 0;
        int WeekDay = -1;  // -1: not a date
        int64_t DataIn = 0;
        int64_t DataOut = 0;
    };
    using TDayFn = std::function<void(int32_t day, int64_t dataIn, int64_t dataOut)>;
    using THourFn = std::function<void(const THourRow& row)>;

    // db must outlive this object.
    explicit TUsageSums(TSQLiteDB& db);
    ~TUsageSums();
    TUsageSums(const TUsageSums&) = delete;
    TUsageSums& operator=(const TUsageSums&) = delete;

    // Registers the report function and the rollback hook and (re)creates the
    // triggers on the connection now open. Until it has run nothing is kept; a
    // file without the tables keeps nothing either (logged). False when another
    // connection held the file past the busy time-out: the triggers are made at the
    // next read (Pending, PendingReason), nothing kept until then.
    bool Install();
    // Before the schema may change (an upgrade may rebuild a table).
    void Uninstall();

    // True while the triggers wait for a file another connection held at Install;
    // then why (SQLite's text).
    bool Pending() const { return !m_pendingReason.isEmpty(); }
    const QString& PendingReason() const { return m_pendingReason; }
    // How many filters' sums are kept now.
    int Kept() const { return int(m_entries.size()); }
    void Drop();
    // True while a worker reads closed days for a query that was told to ask again.
    bool Building() const { return m_builder != nullptr; }
    // Under TUsageSumsNoWait the closed days are read on the worker only when more
    // than `days` of them are missing and the file holds more than `rows` usage rows
    // (a small file is read in place at once). Tests lower them.
    void SetInPlaceLimits(int32_t days, int64_t rows)
    {
        m_inPlaceDays = days;
        m_inPlaceRows = rows;
    }

    // Calls f(day, dataIn, dataOut) for every day From to To with rows under the
    // filter, oldest first: closed days from the kept sums, today and later read
    // from the file.
    void ForEachDay(TDateTime from, TDateTime to, const TUsageFilter& filter, const TDayFn& f);
    // Reads the grouped hours of the days From to To (day numbers) under the
    // filter's user and adapter (its status is not applied: see Passes), oldest
    // first, passing each to f.
    void ReadHours(int32_t from, int32_t to, const TUsageFilter& filter, const THourFn& f);
    // Whether the hour counts under the status (the view's join on HOUR: an hour
    // without a status row never counts). Valid after a ReadHours.
    bool Passes(const THourRow& row, THourStatus status) const;

private:
    // Bins of a day: 0 peak hours, 1 off-peak hours; ignored hours are not kept.
    struct TDay {
        int32_t Day = 0;
        uint8_t Present = 0;  // bit per bin: a row was found
        int64_t In[2] = {0, 0};
        int64_t Out[2] = {0, 0};
    };
    // The days From to To (day numbers) of one filter, as far as they hold rows.
    struct TEntry {
        int32_t From = 0;
        int32_t To = -1;
        std::vector<TDay> Days;
        bool Empty() const { return To < From; }
    };
    // More filters than a window's adapter and user choices need; beyond, start over.
    static constexpr size_t kMaxFilters = 4;
    // What is read in place even when the caller may not wait: a quarter's days, or
    // a whole file of up to 100 000 rows, read in tens of milliseconds.
    int32_t m_inPlaceDays = 92;
    int64_t m_inPlaceRows = 100000;

    class TBuilder;
    using TStatusMap = std::array<int8_t, 7 * 24>;

    static int Bin(const TStatusMap& status, const THourRow& row);
    static void Fold(const TStatusMap& status, const THourRow& row, std::vector<TDay>& days);
    // The first day with any usage row; false when there is none.
    bool FirstDay(int32_t& day);
    // How many usage rows the file holds at most (from the row ids: no count).
    int64_t RowsAtMost();
    // Adopts the worker's sums for the filter when they are complete and still
    // true, else starts (or keeps) the worker and raises EUsageSumsPending.
    void BuildInBackground(const TUsageFilter& filter, int32_t from, int32_t cutoff);
    void StopBuilder() noexcept;
    // Another connection's commit, and the peak hours once after every drop.
    void Refresh();
    // Appends the days From to To (day numbers) to days, folded into their bins.
    void Collect(int32_t from, int32_t to, const TUsageFilter& filter, std::vector<TDay>& days);
    // The filter's sums, reaching from at least From to the cutoff.
    const TEntry& Cover(const TUsageFilter& filter, int32_t from, int32_t cutoff);
    void RemoveTriggers();
    // The triggers on the connection the report function is registered with; false
    // when the file was busy (Pending).
    bool CreateTriggers();

    // quellix_usage_changed(day): a row of that day changed; NULL: something every
    // sum depends on changed.
    static void Changed(sqlite3_context* context, int, sqlite3_value** values);
    static void RolledBack(void* self);

    TSQLiteDB& m_db;
    bool m_installed = false;
    QString m_pendingReason;  // why the triggers wait for the next read, empty when they do not
    // The connection the grouped hour read's aggregate was registered on last.
    const void* m_hourSumsHandle = nullptr;
    // Keyed by user and adapter: the status only picks bins of the same days.
    std::map<std::pair<QString, QString>, TEntry> m_entries;
    int32_t m_maxCovered = std::numeric_limits<int32_t>::min();
    int64_t m_dataVersion = -1;
    bool m_statusLoaded = false;
    TStatusMap m_status{};
    // Counts the drops: a worker's sums taken before the last drop are not true.
    uint64_t m_generation = 0;
    // The job that reads closed days, one at a time: what it reads, and its run.
    std::shared_ptr<TBuilder> m_builder;
    std::unique_ptr<TAwaitedJob> m_job;
};

}  // namespace quellix
