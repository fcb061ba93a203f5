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
#include <utility>
#include <vector>

struct sqlite3_context;
struct sqlite3_value;

namespace quellix {

class TSQLiteDB;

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
    explicit TUsageSums(TSQLiteDB& db) : m_db(db) {}
    TUsageSums(const TUsageSums&) = delete;
    TUsageSums& operator=(const TUsageSums&) = delete;

    // Registers the report function and the rollback hook and (re)creates the
    // triggers on the connection now open. Until it has run nothing is kept; a
    // file without the tables keeps nothing either (logged).
    void Install();
    // Before the schema may change (an upgrade may rebuild a table).
    void Uninstall();

    // How many filters' sums are kept now.
    int Kept() const { return int(m_entries.size()); }
    void Drop();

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

    int Bin(const THourRow& row) const;
    // Another connection's commit, and the peak hours once after every drop.
    void Refresh();
    // Appends the days From to To (day numbers) to days, folded into their bins.
    void Collect(int32_t from, int32_t to, const TUsageFilter& filter, std::vector<TDay>& days);
    // The filter's sums, reaching from at least From to the cutoff.
    const TEntry& Cover(const TUsageFilter& filter, int32_t from, int32_t cutoff);
    void RemoveTriggers();

    // quellix_usage_changed(day): a row of that day changed; NULL: something every
    // sum depends on changed.
    static void Changed(sqlite3_context* context, int, sqlite3_value** values);
    static void RolledBack(void* self);

    TSQLiteDB& m_db;
    bool m_installed = false;
    // Keyed by user and adapter: the status only picks bins of the same days.
    std::map<std::pair<QString, QString>, TEntry> m_entries;
    int32_t m_maxCovered = std::numeric_limits<int32_t>::min();
    int64_t m_dataVersion = -1;
    bool m_statusLoaded = false;
    std::array<int8_t, 7 * 24> m_status{};
};

}  // namespace quellix
