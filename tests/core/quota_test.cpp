// The quota against a real usage file in an English locale, the clock at
// Wednesday 15 May 2024, 14:20 in Berlin: limits in both kilo bases and at the
// 64-bit edge, percentages and their rounding, the warning state, the usage by
// kind and direction, and the period and summary texts.
#include "core/quota.h"

#include "core/db.h"
#include "core/settings.h"
#include "general/lang.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include <gtest/gtest.h>
#include <limits>

using namespace quellix;
using namespace quellix::test;

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Clock, language, period starts and threshold are all fixed before each test, because the
// expected dates, texts and warnings below follow from them.
class QuotaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        SetLocalClock(2024, 5, 15, 14, 20);
        // With 1 the week begins on Monday, so the current one runs from 13 to 19 May.
        Settings().WeekStartsOn = 1;
        Settings().MonthStartsOn = 1;
        Settings().SlidingWindowHours = 24;
        Settings().QuotaNotifyThreshold = 75;
        // The environment owns the database; this pointer is only a view of it.
        db_ = &env_.NewDatabase();
        eth0_ = AddAdapter(*db_, QStringLiteral("eth0"));
        alice_ = AddUser(*db_, QStringLiteral("alice"));
    }

    // 15 May 2024 is a Wednesday: hours from 9 on are peak, earlier ones off-peak.
    void Use(int day, int hour, uint64_t in, uint64_t out)
    {
        AddUsage(*db_, eth0_, alice_, EncodeDate(2024, 5, day), hour, int64_t(in), int64_t(out));
    }

    // Builds a separate quota and leaves the shared one alone. The off-peak amount matters only
    // for the peak and off-peak kind.
    static TQuota Make(TQuotaPeriod period, TQuotaKind kind, TQuotaDirection direction, TQuotaUnit unit,
                       uint32_t amount, uint32_t offPeakAmount = 0)
    {
        TQuota q;
        q.Period = period;
        q.Kind = kind;
        q.Direction = direction;
        q.AmountUnit = unit;
        q.Amount = amount;
        q.OffPeakAmount = offPeakAmount;
        return q;
    }

    TUsageEnv env_;
    TQuellixDB* db_ = nullptr;
    int64_t eth0_ = 0;
    int64_t alice_ = 0;
};

TEST_F(QuotaTest, LimitsInBothKiloBasesAndAtTheEdge)
{
    // The multiplier 0 means a kilo of 1024 and 1 means 1000: 50 GB is 50 x 1024^3 = 53687091200
    // or 50 x 1000^3. In the largest TB row the off-peak amount 16777216 is 2^24, and 2^24 x 2^40
    // = 2^64 is just one more than fits, so it is held at the maximum too. Unknown units and kilo
    // bases give zero.
    struct Case {
        const char* what;
        TQuotaUnit unit;
        uint32_t amount, offPeak;
        uint8_t volumeMult;
        uint64_t limit, offPeakLimit;
    } cases[] = {
        {"50 GB binary", quGB, 50, 0, 0, 53687091200ull, 0},
        {"50 GB decimal", quGB, 50, 0, 1, 50000000000ull, 0},
        {"MB, both amounts", quMB, 3, 2, 0, 3145728, 2097152},
        {"TB", quTB, 2, 1, 1, 2000000000000ull, 1000000000000ull},
        // 4294967295 x 1024^4 is about 4.7e21: held at the limit instead of wrapping.
        {"largest TB amount", quTB, 0xFFFFFFFFu, 16777216, 0, kMax, kMax},
        {"largest GB amount fits", quGB, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFull * kGiB, 0},
        {"unknown unit", static_cast<TQuotaUnit>(3), 50, 50, 0, 0, 0},
        {"unknown kilo base", quGB, 50, 50, 2, 0, 0},
    };
    for (const Case& c : cases) {
        Settings().Hidden.VolumeMult = c.volumeMult;
        // Starting from 1 shows that a zero limit was really written.
        uint64_t limit = 1, offPeak = 1;
        Make(qpDay, qkPeakOffPeak, qdAll, c.unit, c.amount, c.offPeak).GetLimits(limit, offPeak);
        EXPECT_EQ(limit, c.limit) << c.what;
        EXPECT_EQ(offPeak, c.offPeakLimit) << c.what;
    }
}

TEST_F(QuotaTest, PercentRoundsHalvesToEvenAndSaturates)
{
    // This limit divides evenly in the rows below, so the halves are exact: 37.5 goes up to the
    // even 38, while 12.5 and 0.5 go down to 12 and 0.
    const uint64_t limit = 50 * kGiB;
    // A zero limit counts as fully used even with no usage, which also avoids a division by zero.
    // The last row needs care inside: used times 100 is about three times what 64 bits hold, yet
    // the answer must be 300. The row before it exceeds the signed result and is held at its
    // maximum.
    struct Case {
        uint64_t used, limit;
        int64_t percent;
    } cases[] = {
        {40 * kGiB, limit, 80},
        {limit * 375 / 1000, limit, 38},  // 37.5
        {limit * 5 / 1000, limit, 0},     // 0.5
        {limit * 125 / 1000, limit, 12},  // 12.5
        {limit * 3 / 2, limit, 150},      // not capped
        {0, limit, 0},
        {0, 0, 100},                      // no allowance
        {12345, 0, 100},
        {kMax, 1, std::numeric_limits<int64_t>::max()},
        {kMax / 100 * 3, kMax / 100, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuotaPercent(c.used, c.limit), c.percent) << c.used << " of " << c.limit;
}

TEST_F(QuotaTest, StatusTextAndWarning)
{
    // Together the three hours give 60 GB, of which 40 are peak and 20 off-peak; by direction it
    // is 45 down and 15 up.
    Use(15, 10, 30 * kGiB, 10 * kGiB);  // 40 GB in a peak hour
    Use(15, 3, 15 * kGiB, 4 * kGiB);    // 19 GB off-peak
    Use(15, 2, 0, 1 * kGiB);            // 1 GB off-peak
    // A warning needs only one half at or above the threshold, and reaching it exactly is enough:
    // 100% warns at 100. The amounts count in binary gigabytes like the usage; with decimal ones
    // the first row would come to 107%.
    struct Case {
        const char* what;
        TQuota quota;
        int threshold;
        const char* text;
        bool warn;
    } cases[] = {
        {"60 of 60 GB", Make(qpDay, qkFlatRate, qdAll, quGB, 60), 75, "100%", true},
        {"peak 40 of 80, off-peak 20 of 20", Make(qpDay, qkPeakOffPeak, qdAll, quGB, 80, 20), 90,
         "50% peak / 100% off-peak", true},
        {"peak 40 of 40, off-peak 20 of 80", Make(qpDay, qkPeakOffPeak, qdAll, quGB, 40, 80), 100,
         "100% peak / 25% off-peak", true},
        {"peak 40 of 80, off-peak 20 of 80", Make(qpDay, qkPeakOffPeak, qdAll, quGB, 80, 80), 90,
         "50% peak / 25% off-peak", false},
        {"zero allowance warns at every threshold up to 100", Make(qpDay, qkFlatRate, qdAll, quGB, 0), 100, "100%",
         true},
        {"week, uploads: 15 of 30 GB", Make(qpWeek, qkFlatRate, qdUploads, quGB, 30), 50, "50%", true},
    };
    for (const Case& c : cases) {
        Settings().QuotaNotifyThreshold = c.threshold;
        // The return value is the warning and the text comes back through the argument, so both
        // are checked from the same call.
        QString text;
        EXPECT_EQ(c.quota.GetStatus(text), c.warn) << c.what;
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.what;
    }
}

// The examples: 40 GB of 50 GB is 80%, a warning at 75 but not at 85; peak 10 of
// 20 GB and off-peak 19 of 20 GB at threshold 90 give 50% peak / 95% off-peak.
TEST_F(QuotaTest, ExamplesFromTheQuotaWindow)
{
    Use(15, 10, 40 * kGiB, 0);
    const TQuota flat = Make(qpMonth, qkFlatRate, qdAll, quGB, 50);
    QString text;
    Settings().QuotaNotifyThreshold = 75;
    EXPECT_TRUE(flat.GetStatus(text));
    EXPECT_EQ(text, QStringLiteral("80%"));
    // The threshold is read at each call and not stored in the quota, so the same object now
    // answers differently while its text stays the same.
    Settings().QuotaNotifyThreshold = 85;
    EXPECT_FALSE(flat.GetStatus(text));
    EXPECT_EQ(text, QStringLiteral("80%"));
}

TEST_F(QuotaTest, PeakAndOffPeakExample)
{
    Use(15, 11, 10 * kGiB, 0);
    Use(15, 4, 19 * kGiB, 0);
    Settings().QuotaNotifyThreshold = 90;
    QString text;
    // The peak half is far below 90, so the warning comes from the off-peak half alone.
    EXPECT_TRUE(Make(qpDay, qkPeakOffPeak, qdAll, quGB, 20, 20).GetStatus(text));
    EXPECT_EQ(text, QStringLiteral("50% peak / 95% off-peak"));
}

// Each counted hour gets its own power of ten in each direction, so the digits of a sum show which
// hours went in: 101 downloads are the hours 8 and 13 of today, and 1010 uploads are the same two.
TEST_F(QuotaTest, UsageByPeriodKindAndDirection)
{
    // Peak and off-peak today, the 13:00 hour 80 minutes ago and yesterday's 14:00
    // and 15:00 around the 24-hour edge; Monday 13 May starts the week.
    Use(15, 8, 1, 10);          // off-peak
    Use(15, 13, 100, 1000);     // peak
    // The window reaches back to 14:20 yesterday. The 15:00 hour lies inside it, but the 14:00
    // hour began before it and is left out whole, so downloads are 1 + 100 + 10000 = 10101.
    Use(14, 15, 10000, 100000); // peak, inside the last 24 hours
    Use(14, 14, 1000000, 10000000);  // 24 h 20 min ago
    Use(13, 20, 100000000, 1000000000);
    Use(12, 20, 7, 7);          // Sunday: last week
    Use(1, 20, 5, 5);           // Wednesday 1 May, an hour marked ignored
    // The 3 stands for Wednesday. Without this mark the month would also count the 5 bytes of 1
    // May; with it, the month is the week's 101010101 plus the 7 bytes of Sunday the 12th.
    SetHourStatus(*db_, 3, 20, 'I');
    // A flat rate puts everything into the first figure and leaves the off-peak one at zero; the
    // other kind splits the same total, 1111 into 1100 and 11.
    struct Case {
        const char* what;
        TQuotaPeriod period;
        TQuotaKind kind;
        TQuotaDirection direction;
        uint64_t used, usedOffPeak;
    } cases[] = {
        {"day, flat, all", qpDay, qkFlatRate, qdAll, 1111, 0},
        {"day, flat, downloads", qpDay, qkFlatRate, qdDownloads, 101, 0},
        {"day, flat, uploads", qpDay, qkFlatRate, qdUploads, 1010, 0},
        {"day, peak and off-peak", qpDay, qkPeakOffPeak, qdAll, 1100, 11},
        {"day, peak and off-peak, downloads", qpDay, qkPeakOffPeak, qdDownloads, 100, 1},
        {"week", qpWeek, qkFlatRate, qdDownloads, 101010101, 0},
        {"month", qpMonth, qkFlatRate, qdDownloads, 101010108, 0},
        {"last 24 hours", qpLastHours, qkFlatRate, qdDownloads, 10101, 0},
        {"last 24 hours, uploads, peak and off-peak", qpLastHours, qkPeakOffPeak, qdUploads, 101000, 10},
        {"unknown kind counts nothing", qpDay, static_cast<TQuotaKind>(4), qdAll, 0, 0},
        {"unknown direction counts nothing", qpDay, qkPeakOffPeak, static_cast<TQuotaDirection>(9), 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from 99 shows that both figures are written, as zero, even for an unknown kind
        // or direction.
        uint64_t used = 99, usedOffPeak = 99;
        Make(c.period, c.kind, c.direction, quGB, 1).GetUsage(used, usedOffPeak);
        EXPECT_EQ(used, c.used) << c.what;
        EXPECT_EQ(usedOffPeak, c.usedOffPeak) << c.what;
    }
}

TEST_F(QuotaTest, PeriodsAndTheirTexts)
{
    // Both bounds are days that belong to the period, so a daily period has the same date twice.
    struct Case {
        TQuotaPeriod period;
        TDateTime lo, hi;
        const char* text;
        const char* name;
    } cases[] = {
        {qpDay, EncodeDate(2024, 5, 15), EncodeDate(2024, 5, 15), "Today", "Per Day"},
        {qpWeek, EncodeDate(2024, 5, 13), EncodeDate(2024, 5, 19), "May 13 - May 19", "Per Week"},
        {qpMonth, EncodeDate(2024, 5, 1), EncodeDate(2024, 5, 31), "May 01 - May 31", "Per Month"},
        // The last hours still report today's days.
        {qpLastHours, EncodeDate(2024, 5, 15), EncodeDate(2024, 5, 15), "Last 24 hours", "Last 24 hours"},
    };
    for (const Case& c : cases) {
        const TQuota q = Make(c.period, qkFlatRate, qdAll, quGB, 1);
        TDateTime lo = -1, hi = -1;
        q.GetPeriod(lo, hi);
        EXPECT_EQ(lo, c.lo) << c.text;
        EXPECT_EQ(hi, c.hi) << c.text;
        EXPECT_EQ(q.GetPeriodText(), QString::fromUtf8(c.text));
        EXPECT_EQ(q.GetPeriodName(), QString::fromUtf8(c.name));
    }
    // The 15th comes before the 20th, so the current month began on 20 April and ends on the day
    // before the next start.
    Settings().MonthStartsOn = 20;
    EXPECT_EQ(Make(qpMonth, qkFlatRate, qdAll, quGB, 1).GetPeriodText(), QStringLiteral("Apr 20 - May 19"));

    // An unknown period gives empty texts and doesn't write the bounds, so a caller must set them
    // beforehand.
    const TQuota unknown = Make(static_cast<TQuotaPeriod>(8), qkFlatRate, qdAll, quGB, 1);
    TDateTime lo = -1, hi = -1;
    unknown.GetPeriod(lo, hi);
    EXPECT_EQ(lo, -1);  // left untouched
    EXPECT_EQ(hi, -1);
    EXPECT_EQ(unknown.GetPeriodText(), QString());
    EXPECT_EQ(unknown.GetPeriodName(), QString());
}

TEST_F(QuotaTest, SummaryTexts)
{
    // The window length appears in the period's name, so the third row reads 12 hours and not the
    // fixture's 24.
    Settings().SlidingWindowHours = 12;
    // A flat rate shows one amount, the peak and off-peak kind two with a slash between them.
    // Unknown values leave their part blank but keep the labels and commas, and with an unknown
    // unit the amount disappears as well.
    struct Case {
        TQuota quota;
        const char* text;
    } cases[] = {
        {Make(qpMonth, qkFlatRate, qdAll, quGB, 50), "Type: Per Month, Hours: Flat rate, Traffic: All traffic, 50 GB"},
        {Make(qpDay, qkPeakOffPeak, qdDownloads, quMB, 20, 10),
         "Type: Per Day, Hours: On/Off-peak, Traffic: Downloads only, 20/10 MB"},
        {Make(qpLastHours, qkFlatRate, qdUploads, quTB, 4294967295u),
         "Type: Last 12 hours, Hours: Flat rate, Traffic: Uploads only, 4294967295 TB"},
        {Make(qpWeek, static_cast<TQuotaKind>(2), static_cast<TQuotaDirection>(3), static_cast<TQuotaUnit>(5), 7),
         "Type: Per Week, Hours: , Traffic: , "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.quota.GetSummaryText(), QString::fromUtf8(c.text));
}

// The shared quota is created on first use. Freeing it makes the reference above invalid, so the
// test asks for it again and gets a new one with default values. The last call frees that new one.
TEST(QuotaSingleton, StartsEmptyAndIsFreed)
{
    TQuota& q = Quota();
    EXPECT_EQ(q.Period, qpDay);
    EXPECT_EQ(q.Kind, qkFlatRate);
    EXPECT_EQ(q.Direction, qdAll);
    EXPECT_EQ(q.AmountUnit, quMB);
    EXPECT_EQ(q.Amount, 0u);
    EXPECT_EQ(q.OffPeakAmount, 0u);
    q.Amount = 5;
    EXPECT_EQ(Quota().Amount, 5u);
    FreeQuota();
    EXPECT_EQ(Quota().Amount, 0u);
    FreeQuota();
}

// The elapsed part is time over the period's length: a daily quota runs from 0
// to 1 through its day, a weekly one through its seven days; a last-hours
// window always lies in the past. Days left count today.
TEST(QuotaElapsedTime, FirstMiddleAndLastDayOfEveryPeriodKind)
{
    const TDateTime mon = EncodeDate(2024, 5, 13);
    const TDateTime sun = EncodeDate(2024, 5, 19);
    const TDateTime may1 = EncodeDate(2024, 5, 1);
    const TDateTime may31 = EncodeDate(2024, 5, 31);
    const TDateTime wed = EncodeDate(2024, 5, 15);
    const auto at = [](int day, int hour, int minute = 0) { return EncodeDateTime(2024, 5, day, hour, minute, 0); };
    // The last day counts in full, so the length is hi - lo + 1 days. Thursday noon is 3.5 of 7
    // days, which is 0.5, and the days left are 19 - 16 + 1 = 4. Before the period the fraction
    // stays at 0 and the days left at the full 7; after it they are 1 and 0. Bounds in the wrong
    // order give no usable length and count as over.
    struct Case {
        const char* what;
        TQuotaPeriod period;
        TDateTime lo, hi, now;
        double fraction;
        int daysLeft;
    } cases[] = {
        {"day, its first minute", qpDay, wed, wed, at(15, 0), 0.0, 1},
        {"day, noon", qpDay, wed, wed, at(15, 12), 0.5, 1},
        {"day, 18:00", qpDay, wed, wed, at(15, 18), 0.75, 1},
        {"week, Monday 00:00", qpWeek, mon, sun, at(13, 0), 0.0, 7},
        {"week, Monday noon", qpWeek, mon, sun, at(13, 12), 0.5 / 7, 7},
        {"week, Thursday noon: half", qpWeek, mon, sun, at(16, 12), 0.5, 4},
        {"week, Sunday 18:00", qpWeek, mon, sun, at(19, 18), 6.75 / 7, 1},
        {"month, 1st 06:00", qpMonth, may1, may31, at(1, 6), 0.25 / 31, 31},
        {"month, 16th noon: half", qpMonth, may1, may31, at(16, 12), 0.5, 16},
        {"month, 31st 12:00", qpMonth, may1, may31, at(31, 12), 30.5 / 31, 1},
        {"last hours, morning", qpLastHours, wed, wed, at(15, 1), 1.0, 0},
        {"last hours, evening", qpLastHours, wed, wed, at(15, 23), 1.0, 0},
        {"before the period", qpWeek, mon, sun, at(12, 12), 0.0, 7},
        {"after the period", qpWeek, mon, sun, EncodeDateTime(2024, 5, 20, 0, 1, 0), 1.0, 0},
        {"no days", qpWeek, sun, mon, at(15, 0), 1.0, 0},
    };
    for (const Case& c : cases) {
        const TQuotaElapsed e = QuotaElapsed(c.period, c.lo, c.hi, c.now);
        // Fractions such as 6.75 / 7 have no exact binary form, so they are compared with a small
        // tolerance.
        EXPECT_NEAR(e.TimeFraction, c.fraction, 1e-9) << c.what;
        EXPECT_EQ(e.DaysLeft, c.daysLeft) << c.what;
    }
}

TEST_F(QuotaTest, ElapsedOfTheCurrentPeriod)
{
    // Wednesday 15 May 2024, 14:20; the week starts on Monday, the month on the 1st.
    const TDateTime now = Now();
    // 14:20 is 860 of 1440 minutes, about 0.597 of the day. Monday and Tuesday are over, so the
    // week stands at 2 plus that part, and the month at 14 plus it. Days left include today: 19 -
    // 15 + 1 = 5 and 31 - 15 + 1 = 17.
    const double day = (14 * 60 + 20) / 1440.0;
    EXPECT_NEAR(Make(qpDay, qkFlatRate, qdAll, quGB, 1).GetElapsed(now).TimeFraction, day, 1e-9);
    EXPECT_NEAR(Make(qpWeek, qkFlatRate, qdAll, quGB, 1).GetElapsed(now).TimeFraction, (2 + day) / 7, 1e-9);
    EXPECT_EQ(Make(qpWeek, qkFlatRate, qdAll, quGB, 1).GetElapsed(now).DaysLeft, 5);
    EXPECT_NEAR(Make(qpMonth, qkFlatRate, qdAll, quGB, 1).GetElapsed(now).TimeFraction, (14 + day) / 31, 1e-9);
    EXPECT_EQ(Make(qpMonth, qkFlatRate, qdAll, quGB, 1).GetElapsed(now).DaysLeft, 17);
    EXPECT_EQ(Make(qpLastHours, qkFlatRate, qdAll, quGB, 1).GetElapsed(now).TimeFraction, 1.0);
}

}  // namespace
