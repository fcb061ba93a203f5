/*
 * Turns the database's per-day and per-hour sums into named, labelled rows for the report's lists,
 * and into the figures of its General panes. Queries run under the caller's filter; their results
 * pass through DayRow or HourRow, or are folded into accounting periods whose limits come from the
 * settings. Nothing is kept between calls, so a refresh queries again. A row's PeriodFrom and
 * PeriodTo steer the later drill-down: OpensIntoHours compares them to choose between hours and
 * days.
 */
#include "gui/usage_periods.h"

#include "core/db.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/str_format.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

// Month names follow Qt's default locale, while the order of day, month and year is fixed by the
// pattern passed in.
QString DateText(TDateTime day, const QString& format)
{
    return QLocale().toString(ToQDate(day), format);
}

}  // namespace

TUsageRow DayRow(const TDayUsage& day)
{
    TUsageRow row;
    row.Name = Formatter().FormatDay(day.Day, true);
    row.ChartLabel = DateText(day.Day, QStringLiteral("dd MMM"));
    // All four limits are the same day, which makes OpensIntoHours true for this row.
    row.Usage.DayLo = row.Usage.DayHi = row.Usage.PeriodFrom = row.Usage.PeriodTo = day.Day;
    row.Usage.DataIn = day.DataIn;
    row.Usage.DataOut = day.DataOut;
    return row;
}

namespace {

bool HasBytes(int64_t dataIn, int64_t dataOut)
{
    return SaturatingAdd(dataIn, dataOut) != 0;
}

std::vector<TUsageRow> DayRowsOf(const std::vector<TDayUsage>& days)
{
    std::vector<TUsageRow> rows;
    rows.reserve(days.size());
    for (const TDayUsage& day : days) {
        if (HasBytes(day.DataIn, day.DataOut))
            rows.push_back(DayRow(day));
    }
    return rows;
}

// A month row gets the short "MMM yyyy" only when it spans a whole calendar month. With 1 Feb 2026
// as start, a month later less one day is 28 Feb, so an end on that day gives the short form; 15
// Jan to 14 Feb is written out as a range, as weeks are.
QString PeriodName(TPeriodKind kind, TDateTime from, TDateTime to)
{
    const QString longDate = QStringLiteral("MMM dd, yyyy");
    switch (kind) {
    case pkYear: return QString::number(ToQDate(from).year());
    case pkMonth: {
        const QDate lo = ToQDate(from);
        const QDate hi = ToQDate(to);
        if (lo.day() == 1 && hi == lo.addMonths(1).addDays(-1))
            return DateText(from, QStringLiteral("MMM yyyy"));
        break;
    }
    default: break;
    }
    return DateText(from, longDate) + QStringLiteral(" - ") + DateText(to, longDate);
}

// Looks at the start alone, so a month running from 15 Jan to 14 Feb is labelled as January even
// though PeriodName writes its full range.
QString PeriodLabel(TPeriodKind kind, TDateTime from)
{
    switch (kind) {
    case pkYear: return QString::number(ToQDate(from).year());
    case pkMonth: return DateText(from, QStringLiteral("MMM yyyy"));
    default: return DateText(from, QStringLiteral("dd MMM"));
    }
}

}  // namespace

bool OpensIntoHours(const TUsageTotals& usage)
{
    // Times of day are cut off first, so two moments of one day still count as a single day.
    return std::floor(usage.PeriodFrom) == std::floor(usage.PeriodTo);
}

QString PaneCaption(int kind, const TSettings& settings)
{
    switch (kind) {
    case gpToday: return Lang().Translate(QStringLiteral("Today"));
    case gpThisWeek: return Lang().Translate(QStringLiteral("This Week"));
    case gpThisMonth: return Lang().Translate(QStringLiteral("This Month"));
    case gpThisYear: return Lang().Translate(QStringLiteral("This Year"));
    case gpLastHours: return Format(Lang().Translate(QStringLiteral("Last %d hours")), {settings.SlidingWindowHours});
    case gpSince: return Lang().Translate(QStringLiteral("Since"));
    case gpSession: return Lang().Translate(QStringLiteral("Current session"));
    default: return {};
    }
}

TPaneUsage PaneUsage(TQuellixDB& db, const TSettings& settings, int kind, const TUsageFilter& filter)
{
    TPaneUsage pane;
    TUsageTotals totals;
    QString caption;
    switch (kind) {
    case gpToday: db.GetUsageToday(totals, caption, filter); break;
    case gpThisWeek:
        db.GetUsageThisWeek(totals, caption, filter, settings.WeekStartsOn);
        break;
    case gpThisMonth:
        db.GetUsageThisMonth(totals, caption, filter, settings.MonthStartsOn);
        break;
    case gpThisYear: db.GetUsageThisYear(totals, caption, filter); break;
    case gpLastHours:
        db.GetUsageLastHours(totals, filter, settings.SlidingWindowHours);
        break;
    case gpSince: db.GetUsageAllTime(totals, caption, filter); break;
    // The session kind ends here too, with zeros; the window's FillPane takes that pane from the
    // running totals instead.
    default: return pane;
    }
    pane.SubCaption = caption;
    pane.DataIn = totals.DataIn;
    pane.DataOut = totals.DataOut;
    return pane;
}

std::vector<TUsageRow> PerDayRows(TQuellixDB& db, const TUsageFilter& filter)
{
    // Up to today, as the all-time totals count.
    return DayRowsOf(db.GetUsagePerDay(0, Date(), filter));
}

std::vector<TUsageRow> PerPeriodRows(
    TQuellixDB& db, const TSettings& settings, TPeriodKind kind, const TUsageFilter& filter)
{
    std::vector<TUsageRow> rows;
    TUsageTotals all;
    db.GetUsage(all, 0, Date(), filter);
    // A first day of 0 stands for no usage at all. Past this point the loop adds at least one row,
    // which the front() and back() calls below rely on.
    if (all.DayLo == 0)
        return rows;
    // The periods first, then their days in one pass over the whole walk.
    TDateTime from = 0;
    TDateTime to = 0;
    settings.GetPeriod(kind, from, to, all.DayLo);
    while (from <= all.DayHi) {
        TUsageRow row;
        row.Usage.PeriodFrom = from;
        row.Usage.PeriodTo = to;
        rows.push_back(row);
        const TDateTime previous = from;
        // The day after this period's end picks the next period: a week ending on day 108 asks for
        // the one holding day 109.
        settings.GetPeriod(kind, from, to, std::floor(to) + 1);
        if (from <= previous)  // a period that does not move on would never end
            break;
    }
    const std::vector<TDayUsage> days = db.GetUsagePerDay(
        rows.front().Usage.PeriodFrom, rows.back().Usage.PeriodTo, filter);
    auto day = days.begin();
    for (TUsageRow& row : rows) {
        TUsageTotals& usage = row.Usage;
        // The day iterator is shared by all rows and never goes back, so each day is added to one
        // period at most. This needs both days and periods in ascending order; a day past PeriodTo
        // is left for the next row.
        for (; day != days.end() && day->Day <= usage.PeriodTo; ++day) {
            if (day->Day < usage.PeriodFrom)
                continue;
            if (usage.DayLo == 0)
                usage.DayLo = day->Day;
            usage.DayHi = day->Day;
            usage.Add(day->DataIn, day->DataOut);
        }
        row.Name = PeriodName(kind, usage.PeriodFrom, usage.PeriodTo);
        row.ChartLabel = PeriodLabel(kind, usage.PeriodFrom);
    }
    // Periods without usage could only be dropped now, since their totals were unknown while the
    // list was built.
    std::erase_if(rows, [](const TUsageRow& row) { return row.Usage.Total() == 0; });
    return rows;
}

std::vector<TUsageRow> CustomRows(TQuellixDB& db, TDateTime from, TDateTime to, const TUsageFilter& filter)
{
    if (std::floor(from) > std::floor(to))
        return {};
    return DayRowsOf(db.GetUsagePerDay(from, to, filter));
}

std::vector<TUsageRow> DayRows(TQuellixDB& db, TDateTime from, TDateTime to, const TUsageFilter& filter)
{
    std::vector<TUsageRow> rows = DayRowsOf(db.GetUsagePerDay(from, to, filter));
    std::reverse(rows.begin(), rows.end());
    return rows;
}

std::vector<TUsageRow> HourRows(TQuellixDB& db, TDateTime day, TDateTime dayTo, const TUsageFilter& filter)
{
    std::vector<TUsageRow> rows;
    for (const THourUsage& hour : db.GetUsagePerHour(day, filter)) {
        if (!HasBytes(hour.DataIn, hour.DataOut))
            continue;
        rows.push_back(HourRow(day, dayTo, hour));
    }
    return rows;
}

TUsageRow HourRow(TDateTime day, TDateTime dayTo, const THourUsage& hour)
{
    TUsageRow row;
    // The hour is added as a fraction of a day, after any time in day is cut off: hour 23 gives
    // 23:00 to 23:59. DayHi has a time part even for hour 0 (00:59), whereas DayLo is then a plain
    // midnight.
    row.Usage.DayLo = std::floor(day) + EncodeTime(hour.Hour, 0, 0);
    row.Usage.DayHi = std::floor(dayTo) + EncodeTime(hour.Hour, 59, 0);
    row.Usage.PeriodFrom = day;
    row.Usage.PeriodTo = dayTo;
    row.Usage.DataIn = hour.DataIn;
    row.Usage.DataOut = hour.DataOut;
    // The name is made from the usage, so the fields above must be set first.
    row.Name = row.Usage.ToString();
    row.ChartLabel = row.Name;
    return row;
}

}  // namespace quellix
