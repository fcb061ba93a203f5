// Natural order: the list control's logical compare and the numeric-aware
// compare with its blank and decimal rules, and the sorting built on it.
#include "core/natural_order.h"
#include "support/qt_print.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

struct Case {
    const char* a;
    const char* b;
    int expected;
};

}  // namespace

TEST(NaturalOrder, CompareNaturalAndLogical)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const Case cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"", "0", -1},
        {"file9", "file10", -1},
        {"item 2", "item 10", -1},
        {"192.168.1.9", "192.168.1.10", -1},
        {"192.168.1.100", "192.168.2.1", -1},
        {"a1", "a01", -1},
        {"a0", "a00", -1},
        {"a01b", "a1c", -1},            // leading zeros only break a tie
        {"ABC", "abc", 0},              // without regard to case
        {"abc", "ABD", -1},
        {"abc", "abcd", -1},
        {"1", "a", -1},                 // digits before other characters
        {"x2y", "x10a", -1},
        {"v1.2.10", "v1.2.9", 1},
        {"n99999999999999999999999", "n100000000000000000000000", -1},  // longer than 64 bits
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(Sign(CompareNatural(a, b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(CompareNatural(b, a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(NaturalOrder, NaturalStrCompareWholeNumbers)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const Case cases[] = {
        {"item 2", "item 10", -1},
        {"a1", "a01", -1},
        {"abc", "abcd", -1},
        {"192.168.1.9", "192.168.1.10", -1},
        {"file10", "file9", 1},
        {"1", " 1", -1},                // fewer blanks first
        {"x 10", "x 9", 1},
        {"a", "a", 0},
        {"", "", 0},
        {"", "x", -1},                  // the length rule orders the empty text
        {"x", "", 1},
        {"1,234", "999", -1},           // whole numbers: the comma ends the number
        {"007", "7", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NaturalStrCompare(QString::fromUtf8(c.a), QString::fromUtf8(c.b), false), c.expected)
            << c.a << " vs " << c.b;
}

TEST(NaturalOrder, NaturalStrCompareDecimalsFollowTheLocale)
{
    {
        LocaleScope locale(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(NaturalStrCompare("1.000,5", "999,9", true), 1);
        EXPECT_EQ(NaturalStrCompare("1,5", "1,25", true), 1);
        EXPECT_EQ(NaturalStrCompare("2.5", "10", true), -1);  // "." here needs three digits after it
        EXPECT_EQ(NaturalStrCompare("1.000,5", "999,9", false), -1);
    }
    {
        LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(NaturalStrCompare("1,234.5", "1,234.25", true), 1);
        EXPECT_EQ(NaturalStrCompare("1,234.5", "1234.5", true), 1);  // equal values: the longer one last
        EXPECT_EQ(NaturalStrCompare("1.5.3", "1.6", true), -1);      // a second separator ends the number
    }
}

TEST(NaturalOrder, SortStrings)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    QStringList routers{"192.168.1.10", "192.168.1.9", "10.0.0.1", "192.168.1.100", "192.168.1.9"};
    SortStringsNatural(routers, 0);
    EXPECT_EQ(routers, QStringList({"10.0.0.1", "192.168.1.9", "192.168.1.9", "192.168.1.10", "192.168.1.100"}));

    QStringList sizes{"1,000.5 MB", "999.9 MB", "1,000.25 MB"};
    SortStringsNatural(sizes, 1);
    EXPECT_EQ(sizes, QStringList({"999.9 MB", "1,000.25 MB", "1,000.5 MB"}));

    QStringList untouched{"b10", "b9"};
    SortStringsNatural(untouched, 2);
    EXPECT_EQ(untouched, QStringList({"b10", "b9"}));
}
