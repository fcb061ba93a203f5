// Operations of the usage records and the period calculator. Byte sums saturate:
// a total near the 64-bit limit (a corrupt row, a counter gone wild) must not wrap
// into a small or negative number that a quota or a chart would then believe.
#include "core/common.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace quellix {

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Two numbers overflow only when they share a sign, so the sign of b alone tells which limit
    // was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t TUsageTotals::Total() const
{
    // The sum can reach the limit although neither direction has.
    return SaturatingAdd(DataIn, DataOut);
}

void TUsageTotals::Add(int64_t dataIn, int64_t dataOut)
{
    DataIn = SaturatingAdd(DataIn, dataIn);
    DataOut = SaturatingAdd(DataOut, dataOut);
}

void TUsageTotals::AddFrom(const TUsageTotals& other)
{
    // Only the bytes are added; the day fields keep this record's values, so a caller merging
    // ranges must widen them itself.
    Add(other.DataIn, other.DataOut);
}

QString TUsageTotals::ToString() const
{
    const QLocale locale;
    return locale.toString(ToQTime(DayLo), QLocale::ShortFormat) + QStringLiteral(" - ")
        + locale.toString(ToQTime(DayHi), QLocale::ShortFormat);
}

// --- periods -----------------------------------------------------------------

namespace {

QDate MonthStart(const QDate& inMonth, int monthStartsOn)
{
    // A start day the month lacks becomes its last day: 31 gives 28 or 29 in February.
    return QDate(inMonth.year(), inMonth.month(), std::min(inMonth.daysInMonth(), monthStartsOn));
}

}  // namespace

QString CalcPeriod(TPeriodKind kind, TDateTime& dayLo, TDateTime& dayHi, TDateTime date, int weekStartsOn,
                   int monthStartsOn)
{
    // date is passed by value, so a caller may hand in the same variable as dayLo or dayHi.
    dayLo = 0;
    dayHi = 0;
    if (std::fabs(date) < 1e-12)
        date = Date();
    weekStartsOn = std::clamp(weekStartsOn, 1, 7);
    monthStartsOn = std::clamp(monthStartsOn, 1, 31);
    const QLocale locale;
    switch (kind) {
    case pkDay:
        // A time of day in date is kept in both ends.
        dayLo = dayHi = date;
        return locale.toString(ToQDate(date), QLocale::ShortFormat);
    case pkYesterday:
        // Counted from the current day, whatever date was passed.
        dayLo = dayHi = Date() - 1;
        return locale.toString(ToQDate(dayLo), QLocale::ShortFormat);
    case pkWeek: {
        auto monday = [](TDateTime d) { return DateOf(d) - (DayOfTheWeek(d) - 1); };
        // With weeks starting on Wednesday (3), a Monday (1) still belongs to the week begun the
        // Wednesday before: Monday of the previous week plus 2.
        if (DayOfTheWeek(date) >= weekStartsOn)
            dayLo = monday(date) + (weekStartsOn - 1);
        else
            dayLo = monday(date - 7) + (weekStartsOn - 1);
        dayHi = dayLo + 6;
        const QString fmt = QStringLiteral("MMMM, dd yyyy");
        return locale.toString(ToQDate(dayLo), fmt) + QStringLiteral(" - ") + locale.toString(ToQDate(dayHi), fmt);
    }
    case pkMonth: {
        const QDate d = ToQDate(date);
        const QDate start = MonthStart(d, monthStartsOn);
        QDate lo;
        QDate next;
        // With start day 31, 15 March comes before 31 March, so the period runs from the last day
        // of February to 30 March.
        if (d.day() < start.day()) {
            lo = MonthStart(d.addMonths(-1), monthStartsOn);  // addMonths keeps to the month's last day
            next = start;
        } else {
            lo = start;
            next = MonthStart(d.addMonths(1), monthStartsOn);
        }
        dayLo = FromQDate(lo);
        dayHi = FromQDate(next) - 1;
        // The label names the month the period begins in, even when date lies in the next one.
        return locale.toString(lo, QStringLiteral("MMMM yyyy"));
    }
    case pkYear: {
        const int year = ToQDate(date).year();
        dayLo = EncodeDate(year, 1, 1);
        // Unlike the week's and the month's, this end carries the day's last millisecond, so code
        // comparing dayHi must allow for both forms.
        dayHi = EncodeDate(year, 12, 31) + EncodeTime(23, 59, 59, 999);
        return locale.toString(ToQDate(dayLo), QStringLiteral("yyyy"));
    }
    }
    // Reached only by a value outside the enum; both days are still 0 then.
    return {};
}

}  // namespace quellix
