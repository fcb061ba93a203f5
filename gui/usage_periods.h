// The rows of the usage report's period pages and the figures of its General
// panes, as plain data: which periods a page lists, what each row is called and
// how much it holds, and the days and hours a row opens into. The window and
// its frames only show them.
#pragma once

#include "core/common.h"
#include "core/usage_filter.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace quellix {

class TQuellixDB;
class TSettings;

// One list row: its caption, the chart's label for it and its usage. PeriodFrom
// and PeriodTo are the range the row opens into.
struct TUsageRow {
    QString Name;
    QString ChartLabel;
    TUsageTotals Usage;
};

// The General page's pane kinds (Settings().GeneralLeftPane, GeneralRightPane).
enum TGeneralPaneKind : uint8_t {
    gpToday = 0,
    gpThisWeek = 1,
    gpThisMonth = 2,
    gpThisYear = 3,
    gpLastHours = 4,
    gpSince = 5,
    gpSession = 6,
};
constexpr int kGeneralPaneKinds = 7;

// One pane's figures: its sub-caption (the period's caption; empty for the last
// hours and the session) and its bytes.
struct TPaneUsage {
    QString SubCaption;
    int64_t DataIn = 0;
    int64_t DataOut = 0;
};

// The pane caption of a kind, translated ("Last %d hours" with the settings'
// hours); empty for an unknown kind.
QString PaneCaption(int kind, const TSettings& settings);
// The figures of a database pane kind (0 to 5) under the filter; the session
// kind and unknown kinds give zeros (the session's totals are the adapter
// registry's).
TPaneUsage PaneUsage(TQuellixDB& db, const TSettings& settings, int kind, const TUsageFilter& filter);

// The period pages' rows, oldest first; rows without bytes are left out. Per
// Day: every day from the first to the last with usage. Week, month and year:
// every accounting period from the one holding the first day with usage to the
// one holding the last. Custom: the days From to To (none when From is after
// To). Each page is one grouped pass over the days, however long the history.
std::vector<TUsageRow> PerDayRows(TQuellixDB& db, const TUsageFilter& filter);
std::vector<TUsageRow> PerPeriodRows(
    TQuellixDB& db, const TSettings& settings, TPeriodKind kind, const TUsageFilter& filter);
std::vector<TUsageRow> CustomRows(TQuellixDB& db, TDateTime from, TDateTime to, const TUsageFilter& filter);

// A row's children, newest first, without rows that hold no bytes: the days of
// From to To, or the hours of one day (one row per hour, every adapter and user
// of the filter summed). An hour row's DayLo and DayHi are its first and last
// minute (hh:00 of Day, hh:59 of DayTo); PeriodFrom and PeriodTo are Day and
// DayTo.
std::vector<TUsageRow> DayRows(TQuellixDB& db, TDateTime from, TDateTime to, const TUsageFilter& filter);
std::vector<TUsageRow> HourRows(TQuellixDB& db, TDateTime day, TDateTime dayTo, const TUsageFilter& filter);

// One day's row (named by Formatter's relative day) and one hour's row, as the
// drill-down above makes them.
struct TDayUsage;
struct THourUsage;
TUsageRow DayRow(const TDayUsage& day);
TUsageRow HourRow(TDateTime day, TDateTime dayTo, const THourUsage& hour);

// Whether the drill-down of a row gives hours (a one-day row) or days.
bool OpensIntoHours(const TUsageTotals& usage);

}  // namespace quellix
