// The quota's measure of the current period. Allowances are counted in bytes in
// 64 bits and held at the limit rather than wrapped: 4294967295 TB is more than 64
// bits hold, and a wrapped allowance would turn a huge quota into a tiny one.
#include "core/quota.h"

#include "core/db.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/singleton.h"
#include "general/str_format.h"

#include <QDate>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace quellix {

namespace {

// Measures the traffic of the current period against the allowance set by the user. GetPeriod
// turns the period into day bounds, GetUsage sums the matching traffic from the database,
// GetLimits turns the amounts into bytes, and GetPercents combines the two for the status and the
// highest percentage. Results are not kept, so each measurement queries the database again. The
// remaining methods build the texts that describe the quota.
TSingleton<TQuota> g_quota;

// The builtin returns true when the product does not fit; the wrapped value it stored is then
// discarded.
uint64_t SaturatingMul(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// A byte count of the database as unsigned; a negative sum (a damaged row) is none.
uint64_t Unsigned(int64_t bytes)
{
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

// Negative sums count as 0, and so does a direction outside the enumeration.
uint64_t ByDirection(const TUsageTotals& totals, TQuotaDirection direction)
{
    switch (direction) {
    case qdAll: return Unsigned(totals.Total());
    case qdDownloads: return Unsigned(totals.DataIn);
    case qdUploads: return Unsigned(totals.DataOut);
    }
    return 0;
}

}  // namespace

int64_t QuotaPercent(uint64_t used, uint64_t limit)
{
    if (limit == 0)
        return 100;
    // The default rounding mode takes halves to the even neighbour.
    const double percent = std::nearbyint(static_cast<double>(used) / static_cast<double>(limit) * 100.0);
    // 2^63 is the first double above the int64 range.
    if (percent >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    // In range thanks to the check above; converting a double that does not fit is undefined
    // behaviour.
    return static_cast<int64_t>(percent);
}

// dayHi is the last day of the period, hence the + 1 for its end. For days 100 to 129 and now at
// 110.5, the end is 130, the fraction 10.5 / 30 = 0.35, and the 19.5 days left round up to 20, so
// the day under way counts. A sliding window of hours has no fixed end and keeps the default
// values.
TQuotaElapsed QuotaElapsed(TQuotaPeriod period, TDateTime dayLo, TDateTime dayHi, TDateTime now)
{
    TQuotaElapsed elapsed;
    if (period == qpLastHours)
        return elapsed;
    const double start = DateOf(dayLo);
    const double end = DateOf(dayHi) + 1;
    if (!(end > start))
        return elapsed;
    // The clamp covers a now outside the period: 0 before it starts, 1 after it ends.
    elapsed.TimeFraction = std::clamp((now - start) / (end - start), 0.0, 1.0);
    // A millisecond's worth of slack, so 00:00 of a day does not count that day
    // twice through the rounding of the day fraction.
    const double left = end - std::max(now, start);
    elapsed.DaysLeft = left > 0 ? static_cast<int>(std::ceil(left - 1e-8)) : 0;
    return elapsed;
}

TQuotaElapsed TQuota::GetElapsed(TDateTime now) const
{
    TDateTime dayLo = 0;
    TDateTime dayHi = 0;
    GetPeriod(dayLo, dayHi);
    return QuotaElapsed(Period, dayLo, dayHi, now);
}

// If the kilo base is 1024, 5 GB gives 5 * 1073741824 = 5368709120 bytes. An unknown unit leaves
// the multiplier at 0, so both limits become 0 and QuotaPercent reports 100.
void TQuota::GetLimits(uint64_t& limit, uint64_t& offPeakLimit) const
{
    const uint64_t base = Formatter().GetKiloBase();
    uint64_t multiplier = 0;
    switch (AmountUnit) {
    case quMB: multiplier = base * base; break;
    case quGB: multiplier = base * base * base; break;
    case quTB: multiplier = base * base * base * base; break;
    }
    limit = SaturatingMul(Amount, multiplier);
    offPeakLimit = SaturatingMul(OffPeakAmount, multiplier);
}

// The hours window borrows today's bounds only to have some: GetUsage and QuotaElapsed both treat
// that period separately and do not use them.
void TQuota::GetPeriod(TDateTime& dayLo, TDateTime& dayHi) const
{
    switch (Period) {
    case qpDay:
    case qpLastHours: Settings().GetPeriod(pkDay, dayLo, dayHi, 0); break;
    case qpWeek: Settings().GetPeriod(pkWeek, dayLo, dayHi, 0); break;
    case qpMonth: Settings().GetPeriod(pkMonth, dayLo, dayHi, 0); break;
    }
}

void TQuota::GetUsage(uint64_t& used, uint64_t& usedOffPeak) const
{
    TDateTime dayLo = 0;
    TDateTime dayHi = 0;
    GetPeriod(dayLo, dayHi);
    used = 0;
    usedOffPeak = 0;
    TQuellixDB& db = Database();
    // Peak and off-peak come from one state of the database.
    TSQLiteLock lock(db);
    // Sums one class of hours over the period, in the configured direction. It runs inside the
    // lock above, once for a flat rate and twice for peak and off-peak.
    auto total = [&](THourStatus filter) {
        TUsageTotals totals;
        if (Period == qpLastHours)
            db.GetUsageLastHours(totals, {filter, {}, {}}, Settings().SlidingWindowHours);
        else
            db.GetUsage(totals, dayLo, dayHi, {filter, {}, {}});
        return ByDirection(totals, Direction);
    };
    switch (Kind) {
    case qkFlatRate: used = total(hsIgnoreHour); break;
    case qkPeakOffPeak:
        used = total(hsOnPeakHour);
        usedOffPeak = total(hsOffPeakHour);
        break;
    }
}

// Under a flat rate offPeakPercent says nothing about usage: it is 100 when OffPeakAmount is 0 and
// 0 otherwise. Callers must look at Kind before using it.
void TQuota::GetPercents(int64_t& percent, int64_t& offPeakPercent) const
{
    uint64_t used = 0;
    uint64_t usedOffPeak = 0;
    uint64_t limit = 0;
    uint64_t offPeakLimit = 0;
    GetUsage(used, usedOffPeak);
    GetLimits(limit, offPeakLimit);
    percent = QuotaPercent(used, limit);
    offPeakPercent = QuotaPercent(usedOffPeak, offPeakLimit);
}

// The answer is whether the notification threshold is reached, and equality counts: 80 percent at
// a threshold of 80 is true. With peak and off-peak hours either one is enough. text is filled in
// both cases.
bool TQuota::GetStatus(QString& text) const
{
    int64_t percent = 0;
    int64_t offPeakPercent = 0;
    GetPercents(percent, offPeakPercent);
    const int64_t threshold = Settings().QuotaNotifyThreshold;
    if (Kind == qkFlatRate) {
        text = Format(QStringLiteral("%d%%"), {qlonglong(percent)});
        return percent >= threshold;
    }
    text = Format(QStringLiteral("%d%% %s / %d%% %s"),
                  {qlonglong(percent), Tr("peak"), qlonglong(offPeakPercent), Tr("off-peak")});
    return percent >= threshold || offPeakPercent >= threshold;
}

// Takes the fuller of the two allowances, but leaves the off-peak value out under a flat rate,
// where a zero OffPeakAmount would force 100.
int64_t TQuota::GetUsedPercent() const
{
    int64_t percent = 0;
    int64_t offPeakPercent = 0;
    GetPercents(percent, offPeakPercent);
    return Kind == qkFlatRate ? percent : std::max(percent, offPeakPercent);
}

QString TQuota::GetPeriodText() const
{
    TDateTime dayLo = 0;
    TDateTime dayHi = 0;
    GetPeriod(dayLo, dayHi);
    switch (Period) {
    case qpDay: return Formatter().FormatDay(dayLo, true);
    case qpWeek:
    case qpMonth: {
        const QLocale locale;
        const QString format = QStringLiteral("MMM dd");
        // Month names follow the locale, but the order of month and day is fixed by the format.
        // dayHi belongs to the period, so it is shown as its last day.
        return locale.toString(ToQDate(dayLo), format) + QStringLiteral(" - ")
            + locale.toString(ToQDate(dayHi), format);
    }
    case qpLastHours: return GetLastHoursText();
    }
    return {};
}

QString TQuota::GetLastHoursText() const
{
    return Format(Tr("Last %d hours"), {Settings().SlidingWindowHours});
}

// Untranslated, a flat quota reads "Type: Per Month, Hours: Flat rate, Traffic: All traffic, 50
// GB". The first part ends in a comma because the amount follows it.
QString TQuota::GetSummaryText() const
{
    QString text = Format(QStringLiteral("%s: %s, %s: %s, %s: %s, "),
                          {Tr("Type"), GetPeriodName(), Tr("Hours"), GetKindText(), Tr("Traffic"),
                           GetDirectionText()});
    switch (Kind) {
    case qkFlatRate: text += Format(QStringLiteral("%u %s"), {Amount, GetUnitText()}); break;
    case qkPeakOffPeak:
        text += Format(QStringLiteral("%u/%u %s"), {Amount, OffPeakAmount, GetUnitText()});
        break;
    }
    return text;
}

// The hours window shares its wording with GetPeriodText, so both show the same text.
QString TQuota::GetPeriodName() const
{
    switch (Period) {
    case qpDay: return Tr("Per Day");
    case qpWeek: return Tr("Per Week");
    case qpMonth: return Tr("Per Month");
    case qpLastHours: return GetLastHoursText();
    }
    return {};
}

QString TQuota::GetKindText() const
{
    switch (Kind) {
    case qkFlatRate: return Tr("Flat rate");
    case qkPeakOffPeak: return Tr("On/Off-peak");
    }
    return {};
}

QString TQuota::GetDirectionText() const
{
    switch (Direction) {
    case qdAll: return Tr("All traffic");
    case qdDownloads: return Tr("Downloads only");
    case qdUploads: return Tr("Uploads only");
    }
    return {};
}

QString TQuota::GetUnitText() const
{
    switch (AmountUnit) {
    case quMB: return Tr("MB");
    case quGB: return Tr("GB");
    case quTB: return Tr("TB");
    }
    return {};
}

TQuota& Quota()
{
    return g_quota.Get();
}

// The same object as Quota(), seen as its fields only, so a change made here shows in the next
// measurement.
TQuotaFields& QuotaFields()
{
    return Quota();
}

// References obtained earlier from Quota or QuotaFields must not be used after this.
void FreeQuota()
{
    g_quota.Free();
}

}  // namespace quellix
