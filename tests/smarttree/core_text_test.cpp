// Text shortening and wrapping with a fixed-width metric, measuring with a font,
// rectangle normalising and the address sort of node references.
#include "smarttree/core_text.h"

#include "support/case_name.h"
#include "support/qt_print.h"

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <algorithm>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Every code point is 10 pixels wide.
int Fixed(const QString& text)
{
    // toUcs4 turns a surrogate pair into one element, so an emoji measures 10 here; the QString's
    // own size would make it 20.
    return 10 * int(text.toUcs4().size());
}

struct TShortenCase {
    const char* Text;
    int Width;
    // 0 lets ShortenString measure "..." itself, which is 30 with Fixed. Any other value in the
    // table is taken as given, even where it differs from the real width.
    int EllipsisWidth;
    const char* Expected;
};

class Shorten : public ::testing::TestWithParam<TShortenCase> {};

TEST_P(Shorten, FitsTheWidth)
{
    const TShortenCase& c = GetParam();
    EXPECT_EQ(ShortenString(Fixed, QString::fromUtf8(c.Text), c.Width, c.EllipsisWidth), QString::fromUtf8(c.Expected));
}

// The room for text is the width less the ellipsis: 59 - 30 = 29 holds two characters, 60 - 30 =
// 30 holds three. At 100 the text would fit whole (60) and still loses its last character, so a
// caller has to check for a fit first. The last row keeps two code points, 20 + 30 = 50, without
// cutting the emoji's surrogate pair.
INSTANTIATE_TEST_SUITE_P(Table, Shorten,
                         ::testing::Values(TShortenCase{"", 100, 0, ""},                 // nothing to shorten
                                           TShortenCase{"abcdef", 0, 0, ""},             // no room
                                           TShortenCase{"abcdef", 25, 0, ""},            // narrower than "..."
                                           TShortenCase{"abcdef", 30, 30, ""},           // just the ellipsis width
                                           TShortenCase{"abcdef", 35, 0, "..."},         // room for "..." only
                                           TShortenCase{"abcdef", 50, 0, "ab..."},
                                           TShortenCase{"abcdef", 59, 0, "ab..."},
                                           TShortenCase{"abcdef", 60, 0, "abc..."},
                                           TShortenCase{"abcdef", 100, 0, "abcde..."},   // never the whole text
                                           TShortenCase{"abcdef", 50, 10, "abcd..."},    // a given ellipsis width
                                           TShortenCase{"\xC3\xA4\xF0\x9F\x98\x80xyz", 50, 0, "\xC3\xA4\xF0\x9F\x98\x80..."}));

struct TWrapCase {
    const char* Name;
    const char* Text;
    int Width;
    bool RightToLeft;
    const char* Expected;
};

class Wrap : public ::testing::TestWithParam<TWrapCase> {};

TEST_P(Wrap, Lines)
{
    const TWrapCase& c = GetParam();
    // Lines are joined with CR LF, with no break after the last one.
    EXPECT_EQ(WrapToWidth(Fixed, QString::fromUtf8(c.Text), QRect(0, 0, c.Width, 100), c.RightToLeft),
              QString::fromUtf8(c.Expected))
        << c.Name;
}

// In the greedy row "a bb" takes 40 and " ccc" would make it 80, so a new line starts; "ccc dd" is
// exactly 60 and still fits. Splitting "abcdefgh" at 30 leaves the short piece last from left to
// right ("gh"), but first from right to left ("ab"). A width of 5 still takes one character per
// line, otherwise the wrapping could not advance.
INSTANTIATE_TEST_SUITE_P(
    Table, Wrap,
    ::testing::Values(TWrapCase{"fits", "alpha beta", 100, false, "alpha beta"},
                      TWrapCase{"two lines", "alpha beta", 50, false, "alpha\r\nbeta"},
                      TWrapCase{"trimmed", "  alpha beta  ", 50, false, "alpha\r\nbeta"},
                      TWrapCase{"greedy", "a bb ccc dd e", 60, false, "a bb\r\nccc dd\r\ne"},
                      TWrapCase{"long word split", "abcdefgh", 30, false, "abc\r\ndef\r\ngh"},
                      TWrapCase{"long word after a word", "ab abcdefg", 40, false, "ab\r\nabcd\r\nefg"},
                      TWrapCase{"one character when none fits", "abc", 5, false, "a\r\nb\r\nc"},
                      TWrapCase{"right to left fills from the end", "a bb ccc dd", 60, true, "a bb\r\nccc dd"},
                      TWrapCase{"right to left keeps the word's end", "abcdefgh", 30, true, "ab\r\ncde\r\nfgh"}),
    test::TCaseName());

TEST(TextHelpers, MeasureTextStartsFromTheTopLeft)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    QRect r(5, 7, 300, 300);
    // The rectangle is both input and result: its 300 x 300 size is replaced by the measured one,
    // while the corner stays.
    MeasureText(metrics, QStringLiteral("Quellix"), r, Qt::AlignLeft | Qt::TextSingleLine);
    EXPECT_EQ(r.topLeft(), QPoint(5, 7));
    EXPECT_GE(r.width(), metrics.horizontalAdvance(QStringLiteral("Quellix")) - 1);
    EXPECT_EQ(r.height(), metrics.height());
    // Shortening with the real metric fits.
    const QString shortened = ShortenString(metrics, QStringLiteral("Download rate of every adapter"), 80);
    // An empty result would also pass the width check below, so the dots are checked first.
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("...")));
    EXPECT_LE(metrics.horizontalAdvance(shortened), 80);
}

TEST(TextHelpers, NormalizeRectOrdersTheEdges)
{
    // Each axis is swapped on its own: 10 and 0 trade places, then 20 and 5. In the third case
    // only the vertical pair is reversed.
    EXPECT_EQ(NormalizeRect({10, 20, 0, 5}), (TRectEdges{0, 5, 10, 20}));
    EXPECT_EQ(NormalizeRect({0, 5, 10, 20}), (TRectEdges{0, 5, 10, 20}));
    EXPECT_EQ(NormalizeRect({3, 1, 3, 0}), (TRectEdges{3, 0, 3, 1}));
}

TEST(TextHelpers, SortNodeReferencesByAddress)
{
    // Sized once and not resized afterwards, because the references point into its storage.
    std::vector<TVirtualNode> nodes(50);
    std::vector<PVirtualNode> refs;
    // 17 and 50 share no factor, so the indexes 0, 17, 34, 1 and so on reach each node exactly
    // once, out of address order.
    for (size_t i = 0; i < nodes.size(); ++i)
        refs.push_back(&nodes[(i * 17) % nodes.size()]);
    refs.push_back(&nodes[3]);  // duplicates stay
    // Both bounds are inclusive, hence size - 1.
    SortNodeReferences(refs, 0, int(refs.size()) - 1);
    EXPECT_TRUE(std::is_sorted(refs.begin(), refs.end(), std::less<PVirtualNode>()));
    EXPECT_EQ(refs.size(), 51u);
    std::vector<PVirtualNode> one{&nodes[0]};
    SortNodeReferences(one, 0, 0);
    EXPECT_EQ(one[0], &nodes[0]);
}

}  // namespace
}  // namespace quellix
