// The automatic report's record: its formats, outputs and periods with their names
// and MIME types, the period arithmetic (which days a run reports, when it is due)
// and the back-off after failed runs. See auto_reports.h.
#include "core/auto_reports.h"

#include "core/common.h"

#include <QUuid>
#include <algorithm>
#include <array>

namespace quellix {

namespace {

struct TFormatInfo {
    const char* Name;
    const char* Mime;
    const char* Extension;
};
// Indexed by the format's number, so the entries must stay in the order of the rf constants. A new
// format needs an entry here and a case in MakeWriter; raising the count alone would leave null
// pointers in the last entry.
constexpr std::array<TFormatInfo, kAutoReportFormatCount> kFormats{{
    {"HTML", "text/html", ".htm"},
    {"CSV", "text/csv", ".csv"},
    {"TXT", "text/plain", ".txt"},
    {"XML", "application/xml", ".xml"},
    {"JSON", "application/json", ".json"},
}};
constexpr std::array<const char*, kReportOutputCount> kOutputNames{{"Email", "File", "HTTP POST"}};
constexpr std::array<const char*, kReportPeriodCount> kPeriodNames{{"Daily", "Weekly", "Monthly"}};

// The longest wait between two attempts of a failing report, in minutes.
constexpr int kMaxBackoffMinutes = 60;

// A period number without a case counts as daily, although ReportPeriodName gives an empty name
// for one out of range.
TPeriodKind PeriodKind(uint8_t period)
{
    switch (period) {
    case rpWeekly: return pkWeek;
    case rpMonthly: return pkMonth;
    default: return pkDay;
    }
}

}  // namespace

QString AutoReportMimeType(uint8_t format)
{
    return format < kFormats.size() ? QString::fromLatin1(kFormats[format].Mime) : QString();
}

QString AutoReportExtension(uint8_t format)
{
    return format < kFormats.size() ? QString::fromLatin1(kFormats[format].Extension) : QString();
}

QString ReportOutputName(uint8_t output)
{
    return output < kOutputNames.size() ? QString::fromLatin1(kOutputNames[output]) : QString();
}

QString ReportPeriodName(uint8_t period)
{
    return period < kPeriodNames.size() ? QString::fromLatin1(kPeriodNames[period]) : QString();
}

QString AutoReportFormatName(uint8_t format)
{
    return format < kFormats.size() ? QString::fromLatin1(kFormats[format].Name) : QString();
}

// Finds the period that contains date. Both results are whole days and lastDay belongs to the
// period, which GetDueDate relies on.
void ReportPeriodOf(uint8_t period, TDateTime date, const TReportPeriodRules& rules, TDateTime& firstDay,
                    TDateTime& lastDay)
{
    CalcPeriod(PeriodKind(period), firstDay, lastDay, DateOf(date), rules.WeekStartsOn, rules.MonthStartsOn);
    firstDay = DateOf(firstDay);
    lastDay = DateOf(lastDay);
}

int AutoReportBackoffMinutes(int failures)
{
    if (failures <= 0)
        return 0;
    // 2^6 already passes the cap; larger shifts would overflow.
    if (failures > 7)
        return kMaxBackoffMinutes;
    // The wait doubles with each failure: 1 gives 1 minute, 2 gives 2, 4 gives 8, 6 gives 32, and
    // 7 gives 64, cut to 60. The check for zero above also keeps the shift count from going
    // negative.
    return std::min(kMaxBackoffMinutes, 1 << (failures - 1));
}

// --- TAutoReport ---------------------------------------------------------------------

QString TAutoReport::NameText() const
{
    return Name.toString(QUuid::WithBraces).toUpper();
}

// StartIfDue compares this day with LastRun to tell whether the current period has already been
// reported.
TDateTime TAutoReport::PeriodStart(TDateTime date, const TReportPeriodRules& rules) const
{
    TDateTime first = 0;
    TDateTime last = 0;
    ReportPeriodOf(Period, date, rules, first, last);
    return first;
}

void TAutoReport::GetReportRange(TDateTime periodStart, const TReportPeriodRules& rules, TDateTime& firstDay,
                                 TDateTime& lastDay) const
{
    // The day before a period's start lies in the previous period, so that whole period is
    // reported. For months that begin on the 1st, a start of 1 March steps back into February and
    // gives all of February.
    ReportPeriodOf(Period, DateOf(periodStart) - 1, rules, firstDay, lastDay);
}

TDateTime TAutoReport::GetDueDate(TDateTime today, const TReportPeriodRules& rules) const
{
    TDateTime first = 0;
    TDateTime last = 0;
    ReportPeriodOf(Period, today, rules, first, last);
    // The last day is inclusive, so one more day is the start of the next period: a week from the
    // 4th to the 10th is due on the 11th.
    return DateOf(last) + 1;
}

}  // namespace quellix
