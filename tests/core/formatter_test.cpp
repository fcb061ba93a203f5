/*
 * Checks the text the formatter makes of byte counts, rates, durations and days. The table tests
 * write a case's display settings into the shared settings object through Apply and then ask the
 * shared formatter, so a result depends on the settings applied last. The fixture pins the default
 * locale to US English and the language to English before a test, because separators, date order
 * and words such as "Today" depend on them. Afterwards it resets the clock, settings and
 * formatter, so that nothing set in one test colours the next.
 */
#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>

using namespace quellix;

namespace {

// Display settings of one case; the defaults are the examples' assumptions.
struct Display {
    // 0 picks the unit by size; 1 is GB, 2 MB, 3 KB, 4 the bare byte count and 5 TB. A value
    // outside these, such as 9, gives an empty text.
    uint8_t volumeUnit = 0;
    // 0 divides by 1024 per step, 1 by 1000.
    uint8_t volumeMult = 0;
    // 0 leaves the decimals to the size of the value: 1.5 KB, but 15 MB.
    int32_t decimals = 0;
    bool thousands = true;
    // 0 shows bytes, 1 bits, which multiplies the rate by 8.
    uint8_t displayUnit = 0;
    // 0 scales the rate to its size; 1, 2 and 3 hold it at kilo, mega and giga.
    uint8_t displayFormat = 0;
};

class FormatterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A QLocale constructed without arguments takes this default, here and in the expected
        // texts below.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Lang().SetLanguage("English");
    }
    void TearDown() override
    {
        // The clock fixed in Days must not outlive that test.
        ResetClock();
        FreeSettings();
        FreeFormatter();
        QLocale::setDefault(QLocale::system());
    }
    static void Apply(const Display& d)
    {
        // Sets all six fields each time, so a case that names only one of them does not inherit
        // the others from the case before it.
        Settings().VolumeUnit = d.volumeUnit;
        Settings().Hidden.VolumeMult = d.volumeMult;
        Settings().Hidden.NumberOfDecimals = d.decimals;
        Settings().Hidden.ThousandSeparator = d.thousands;
        Settings().DisplayUnit = d.displayUnit;
        Settings().DisplayFormat = d.displayFormat;
    }
};

}  // namespace

TEST_F(FormatterTest, Volumes)
{
    // Traced: 1536 / 1024 = 1.5, below ten, so one decimal; 15728640 / 1024² = 15, so none.
    // 1048575 is one byte short of 1024² and stays in KB, where base 1000 makes it 1048.575,
    // rounded to 1,049.
    struct Case {
        Display d;
        uint64_t bytes;
        const char* prefix;
        // A count below this gives an empty text, prefix included: 5 with a minimum of 10 shows
        // nothing.
        uint64_t min;
        const char* expected;
    } cases[] = {
        {{}, 500, "", 0, "500"},
        {{}, 1023, "", 0, "1,023"},
        {{.thousands = false}, 1023, "", 0, "1023"},
        {{}, 1536, "", 0, "1.5 KB"},
        {{}, 10239, "", 0, "10.0 KB"},  // 9.999 rounds up but keeps one decimal
        {{}, 15728640, "", 0, "15 MB"},
        {{}, 3ull << 30, "", 0, "3.0 GB"},
        {{}, 5ull << 40, "", 0, "5.0 TB"},
        {{.volumeMult = 1}, 1048575, "", 0, "1,049 KB"},  // MB from 1024^2 even with base 1000
        {{.volumeUnit = 2}, 1536, "", 0, "0.00 MB"},
        {{.volumeUnit = 2}, 15728640, "", 0, "15.00 MB"},
        {{.volumeUnit = 3}, 1073741824, "", 0, "1,048,576.00 KB"},
        {{.volumeUnit = 3, .thousands = false}, 1073741824, "", 0, "1048576.00 KB"},
        {{.volumeUnit = 1}, 1610612736, "", 0, "1.50 GB"},
        {{.volumeUnit = 5, .volumeMult = 1}, 2500000000000, "", 0, "2.50 TB"},
        {{.volumeUnit = 4}, 1234567890, "", 0, "1,234,567,890"},
        {{.volumeUnit = 9}, 1234, "", 0, ""},
        {{.decimals = 3}, 1536, "", 0, "1.500 KB"},
        {{.volumeUnit = 2, .decimals = 3}, 1536, "", 0, "0.00 MB"},  // fixed units keep two
        {{}, 1536, "Total:", 0, "Total: 1.5 KB"},
        {{}, 5, "Total:", 10, ""},
    };
    for (const auto& c : cases) {
        Apply(c.d);
        // The unit is cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(Formatter().FormatVolume(c.bytes, QString::fromUtf8(c.prefix), c.min), QString::fromUtf8(c.expected))
            << c.bytes << " unit " << int(c.d.volumeUnit);
    }
}

TEST_F(FormatterTest, Rates)
{
    // Bits count in thousands whatever the volume base is: 125000 × 8 = 1,000,000, which is
    // exactly 1,000 Kbit. Bytes use 1024 here: 125000 / 1024 = 122.07, so 122 KB. The smallest
    // rate unit is the kilo one, so 512 bytes read 0.5 KB, where a volume would show the bare
    // number.
    struct Case {
        Display d;
        uint64_t bytesPerSecond;
        const char* prefix;
        // The minimum itself is still shown: 0 with a minimum of 0 gives "▼ 0.0 KB".
        uint64_t min;
        const char* expected;
    } cases[] = {
        {{.displayUnit = 1, .displayFormat = 0}, 125000, "", 0, "1.0 Mbit"},
        {{.displayUnit = 0, .displayFormat = 0}, 125000, "", 0, "122 KB"},
        {{.displayUnit = 0, .displayFormat = 2}, 125000, "", 0, "0.1 MB"},
        {{.displayUnit = 0, .displayFormat = 0}, 5, "▼", 10, ""},
        {{.displayUnit = 0, .displayFormat = 0}, 0, "▼", 0, "▼ 0.0 KB"},
        {{.displayUnit = 0, .displayFormat = 0}, 512, "", 0, "0.5 KB"},
        {{.displayUnit = 0, .displayFormat = 0}, 3 << 20, "", 0, "3.0 MB"},
        {{.displayUnit = 0, .displayFormat = 0}, 20ull << 30, "", 0, "20 GB"},
        {{.displayUnit = 0, .displayFormat = 0}, 2ull << 40, "", 0, "2.0 TB"},
        {{.displayUnit = 0, .displayFormat = 1}, 3 << 20, "", 0, "3,072 KB"},
        {{.displayUnit = 0, .displayFormat = 3}, 3ull << 30, "", 0, "3.0 GB"},
        {{.displayUnit = 1, .displayFormat = 0}, 100, "", 0, "0.8 Kbit"},
        {{.displayUnit = 1, .displayFormat = 0}, 250000000, "", 0, "2.0 Gbit"},
        {{.displayUnit = 1, .displayFormat = 1}, 125000, "", 0, "1,000 Kbit"},
        {{.displayUnit = 1, .displayFormat = 3}, 125000, "", 0, "0.0 Gbit"},
        {{.decimals = 3, .displayUnit = 1, .displayFormat = 0}, 125000, "", 0, "1.000 Mbit"},
        {{.displayUnit = 1, .displayFormat = 5}, 125000, "", 0, ""},
    };
    for (const auto& c : cases) {
        Apply(c.d);
        EXPECT_EQ(Formatter().FormatRate(c.bytesPerSecond, QString::fromUtf8(c.prefix), c.min),
                  QString::fromUtf8(c.expected))
            << c.bytesPerSecond << " unit " << int(c.d.displayUnit) << " format " << int(c.d.displayFormat);
    }
}

TEST_F(FormatterTest, LocaleSeparators)
{
    // German swaps the two marks, a comma before the decimals and a point between groups, so a
    // separator fixed in the code would show up here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Apply({});
    EXPECT_EQ(Formatter().FormatVolume(1536), "1,5 KB");
    EXPECT_EQ(Formatter().FormatVolume(1023), "1.023");
    // 1073741824 / 1024 = 1,048,576 with two fixed decimals puts both marks into one number.
    Apply({.volumeUnit = 3});
    EXPECT_EQ(Formatter().FormatVolume(1073741824), "1.048.576,00 KB");
}

TEST_F(FormatterTest, NumberFormatAndSeparators)
{
    // The pattern depends on the value before rounding: 9.99 still gets one decimal and so prints
    // as 10.0, while 10.0 itself gets none. NaN compares as less than nothing and ends up with the
    // large values. Turning the thousands separator off changes n to f.
    struct Case {
        Display d;
        double value;
        const char* pattern;
    } cases[] = {
        {{}, 5.0, "%.1n %s"},
        {{}, 9.99, "%.1n %s"},
        {{}, 10.0, "%.0n %s"},
        {{}, std::nan(""), "%.0n %s"},
        {{.thousands = false}, 9.99, "%.1f %s"},
        {{.decimals = 3}, 100.0, "%.3n %s"},
    };
    for (const auto& c : cases) {
        Apply(c.d);
        EXPECT_EQ(Formatter().GetNumberFormat(c.value), QString::fromLatin1(c.pattern)) << c.value;
    }

    // Groups are counted from the right, so 123456 must not start with a separator and 1234 gets
    // one after its first digit. Empty input stays empty.
    struct Digits {
        bool thousands;
        const char* digits;
        const char* expected;
    } digits[] = {
        {true, "1234567", "1,234,567"}, {true, "1234", "1,234"},   {true, "123", "123"},
        {true, "12", "12"},             {true, "", ""},            {true, "1234567890", "1,234,567,890"},
        {true, "123456", "123,456"},    {false, "1234567", "1234567"},
    };
    for (const auto& c : digits) {
        Apply({.thousands = c.thousands});
        EXPECT_EQ(Formatter().InsertThousandSeparators(c.digits), QString::fromLatin1(c.expected)) << c.digits;
    }

    // A setting of 2 gives 0, not a fallback to 1024 or 1000, so a caller has to rule it out
    // before dividing.
    struct Base {
        uint8_t mult;
        uint64_t base;
    } bases[] = {{0, 1024}, {1, 1000}, {2, 0}};
    for (const auto& c : bases) {
        Apply({.volumeMult = c.mult});
        EXPECT_EQ(Formatter().GetKiloBase(), c.base);
    }
}

TEST_F(FormatterTest, Durations)
{
    // The two largest units are shown and the rest is cut, not rounded: 90061 s is 25 × 3600 + 61,
    // so 25h 1m without the last second. Hours run past 24 instead of turning into days.
    struct Case {
        int32_t seconds;
        const char* expected;
    } cases[] = {
        {0, "0s"},        {59, "59s"},         {60, "1m 0s"},   {3599, "59m 59s"},
        {3600, "1h 0m"},  {90061, "25h 1m"},   {-5, "-5s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Formatter().FormatDuration(c.seconds), QString::fromLatin1(c.expected)) << c.seconds;
}

TEST_F(FormatterTest, Days)
{
    // Days are compared by calendar date, not by distance: 14:30 lies after the fixed 10:00 and is
    // still today, and 23:59 the evening before is only ten hours back but already yesterday.
    SetClockFixed(QDateTime(QDate(2024, 5, 15), QTime(10, 0), Qt::LocalTime));
    const TDateTime today = EncodeDateTime(2024, 5, 15, 14, 30, 0);
    const TDateTime yesterdayLate = EncodeDateTime(2024, 5, 14, 23, 59, 0);
    const TDateTime earlier = EncodeDate(2024, 5, 13);
    const QString shortToday = QLocale().toString(QDate(2024, 5, 15), QLocale::ShortFormat);

    EXPECT_EQ(Formatter().FormatDay(today, true), "Today");
    EXPECT_EQ(Formatter().FormatDay(today, false), shortToday);
    // Ties the locale's short format to a literal, which the literal dates below rely on.
    EXPECT_EQ(shortToday, "5/15/24");
    EXPECT_EQ(Formatter().FormatDay(yesterdayLate, true), "Yesterday");
    EXPECT_EQ(Formatter().FormatDay(earlier, true), "5/13/24");
    // The time is built with QLocale because its exact text comes from Qt's locale data.
    EXPECT_EQ(Formatter().FormatDayTime(today, true),
              "Today " + QLocale().toString(QTime(14, 30), QLocale::ShortFormat));
    // EncodeDate carries no time of day, so the value reads as midnight.
    EXPECT_EQ(Formatter().FormatDayTime(earlier, false),
              "5/13/24 " + QLocale().toString(QTime(0, 0), QLocale::ShortFormat));
}
