/*
 * Checks how Format fills percent placeholders from a QVariantList, even when pattern and
 * arguments disagree, and which list separator a locale gets.
 */
#include "general/str_format.h"

#include <gtest/gtest.h>

using namespace quellix;

TEST(Format, Placeholders)
{
    // An index before the colon counts from zero, so "%1:s %0:s" with a, b gives "b a"; precision
    // pads integers with zeros, 7 to 07.
    struct Case { const char* pattern; QVariantList args; const char* expected; } cases[] = {
        {"Install driver error: %d", {5}, "Install driver error: 5"},
        {"%s is required", {"Name"}, "Name is required"},
        {"%.1f %%", {12.34}, "12.3 %"},
        {"%2.2d:%2.2d", {7, 5}, "07:05"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
        {"%x", {255}, "FF"},
        {"%d", {-42}, "-42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(QString::fromUtf8(c.pattern), c.args), QString::fromUtf8(c.expected)) << c.pattern;
}

TEST(Format, MismatchedTranslationStillFormats)
{
    // Fewer arguments than placeholders, a string where a number is asked, a dangling percent.
    EXPECT_EQ(Format("%s and %s", {"one"}), "one and ");
    EXPECT_EQ(Format("%d files", {"many"}), "0 files");
    EXPECT_EQ(Format("100%", {}), "100%");
    EXPECT_EQ(Format("%q stays", {1}), "%q stays");
}

TEST(ListSeparator, FollowsTheDecimalSeparator)
{
    struct Case {
        const char* locale;
        char separator;
    };
    // German and French write decimals with a comma, so their lists need a semicolon.
    for (const Case& c : {Case{"en_US", ','}, Case{"de_DE", ';'}, Case{"fr_FR", ';'}, Case{"ja_JP", ','}})
        EXPECT_EQ(ListSeparator(QLocale(QString::fromLatin1(c.locale))), QLatin1Char(c.separator)) << c.locale;

    // A default-constructed QLocale copies the current default, which is process-wide and must be
    // put back for later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(ListSeparator(), QLatin1Char(';'));
    QLocale::setDefault(saved);
}
