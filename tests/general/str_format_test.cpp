#include "general/str_format.h"

#include <gtest/gtest.h>

using namespace quellix;

TEST(Format, Placeholders)
{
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
