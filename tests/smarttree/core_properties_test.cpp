// The tree's own properties: density, the default node height, animation,
// incremental search, automatic scaling with the font, copying settings, and the
// root-row index.
#include "smarttree/core.h"
#include "smarttree/header.h"
#include "smarttree/rendering.h"
#include "support/qt_print.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Sets one property of a tree at a time and checks what else moves with it: node heights, the
// header, the scroll range, option flags and states. Properties act at different points: density
// rewrites existing rows, while the default height affects rows created later. Expected sizes go
// through ScaledPixels, since the tree scales its defaults, whereas a height passed to a setter is
// taken as it stands. Where heights change, CheckInvariants confirms that the stored totals still
// fit the nodes.
TEST(TreeProperties, DensitySetsEveryRowAndTheHeader)
{
    TBaseVirtualTree tree;
    tree.SetRootNodeCount(4);
    PVirtualNode parent = tree.GetFirst();
    tree.SetChildCount(parent, 2);  // collapsed children change too
    tree.SetDensity(vdStandard);    // a new tree is vdStandard already: nothing happens
    // A new tree has rows of 25 although vdStandard means 24 in the table below. The difference
    // shows that the call above returned early.
    EXPECT_EQ(parent->NodeHeight, tree.ScaledPixels(25));
    // Header is the height expected with that GroupView setting: with it on, the compact header is
    // 36, twice its row of 18.
    const struct {
        TVTDensity Density;
        bool GroupView;
        int Row;
        int Header;
    } table[] = {{vdExpanded, false, 30, 30}, {vdStandard, false, 24, 24}, {vdCompact, true, 18, 36}};
    // The order matters. vdExpanded has to come before vdStandard, because setting the density a
    // tree already has does nothing and the rows would stay at 25 instead of becoming 24.
    for (const auto& row : table) {
        TVTHeaderOptions options = tree.Header().Options();
        // The flag is flipped only when it differs from the wanted value, and before the density
        // is set, because the header height depends on both.
        if (row.GroupView != options.testFlag(hoGroupView))
            tree.Header().SetOptions(options ^ hoGroupView);
        tree.SetDensity(row.Density);
        for (PVirtualNode run = tree.GetFirstNoInit(); run; run = tree.GetNextNoInit(run))
            EXPECT_EQ(run->NodeHeight, tree.ScaledPixels(row.Row));
        EXPECT_EQ(tree.DefaultNodeHeight(), tree.ScaledPixels(row.Row));
        EXPECT_EQ(tree.Header().Height(), tree.ScaledPixels(row.Header));
        // The two collapsed children add nothing to the range. The scaled row is multiplied by 4,
        // not the sum scaled, because each row is rounded by itself: unscaled, vdExpanded gives 4
        // * 30 = 120.
        EXPECT_EQ(tree.RangeY(), 4 * tree.ScaledPixels(row.Row));
        EXPECT_TRUE(tree.CheckInvariants());
    }
}

TEST(TreeProperties, DefaultNodeHeightKeepsExistingRows)
{
    TBaseVirtualTree tree;
    tree.SetRootNodeCount(2);
    // The 40 is used without scaling, as the new row's height below shows.
    tree.SetDefaultNodeHeight(40);
    EXPECT_EQ(tree.GetFirst()->NodeHeight, tree.ScaledPixels(25));
    EXPECT_EQ(tree.AddChild(nullptr)->NodeHeight, 40);
    // Two old rows and one new one: 25 + 25 + 40 = 90 where nothing is scaled.
    EXPECT_EQ(tree.RangeY(), 2 * tree.ScaledPixels(25) + 40);
    // Zero does not make empty rows; it brings back the scaled built-in height.
    tree.SetDefaultNodeHeight(0);
    EXPECT_EQ(tree.DefaultNodeHeight(), tree.ScaledPixels(25));
    EXPECT_TRUE(tree.CheckInvariants());
}

TEST(TreeProperties, AnimationDurationSwitchesAnimatedToggling)
{
    TBaseVirtualTree tree;
    EXPECT_EQ(tree.AnimationDuration(), 200u);
    // A duration of 0 takes the flag out and a positive one puts it in. The default of 200 does
    // not imply the flag, which is absent from a new tree's options.
    tree.SetAnimationDuration(0);
    EXPECT_FALSE(tree.TreeOptions().AnimationOptions().testFlag(toAnimatedToggle));
    tree.SetAnimationDuration(150);
    EXPECT_TRUE(tree.TreeOptions().AnimationOptions().testFlag(toAnimatedToggle));
}

TEST(TreeProperties, IncrementalSearchOffEndsASearch)
{
    TBaseVirtualTree tree;
    EXPECT_EQ(tree.IncrementalSearch(), isNone);
    tree.SetIncrementalSearch(isAll);
    // Enters the searching state by hand in place of typed keys, so that there is a search for the
    // setter to end.
    tree.DoStateChange({tsIncrementalSearching});
    tree.SetIncrementalSearch(isNone);
    EXPECT_FALSE(tree.TreeStates().Contains(tsIncrementalSearching));
}

TEST(TreeProperties, FontChangeRaisesTheDefaultHeightButNeverLowersIt)
{
    TBaseVirtualTree tree;
    QFont big(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the font independent of the screen's resolution.
    big.setPixelSize(40);
    tree.setFont(big);
    // T and g together span a capital's top and a descender. If the named font is missing Qt
    // substitutes one, and the tree and this measurement then use the same substitute.
    const int tg = QFontMetrics(big).boundingRect(QStringLiteral("Tg")).height();
    EXPECT_GE(tree.DefaultNodeHeight(), tg);
    const int raised = tree.DefaultNodeHeight();
    QFont small = big;
    small.setPixelSize(8);
    tree.setFont(small);
    // The smaller font would fit a lower row, but the raised height is kept.
    EXPECT_EQ(tree.DefaultNodeHeight(), raised);
}

TEST(TreeProperties, AssignCopiesSettingsAndRecreatesNodes)
{
    TBaseVirtualTree source;
    source.SetIndent(30);
    source.SetMargin(7);
    source.SetNodeDataSize(16);
    source.SetRootNodeCount(6);
    // Initialises the first node, so the source does have an initialised node that the copy must
    // not have.
    source.GetFirst();
    source.SetEmptyListMessage(QStringLiteral("Nothing here"));
    source.Header().Columns().Add()->SetText(QStringLiteral("Name"));
    source.TreeOptions().SetMiscOptions(toCheckSupport);
    TBaseVirtualTree copy;
    copy.Assign(source);
    EXPECT_EQ(copy.Indent(), 30);
    EXPECT_EQ(copy.Margin(), 7);
    EXPECT_EQ(copy.NodeDataSize(), 16);
    EXPECT_EQ(copy.RootNodeCount(), 6u);
    EXPECT_EQ(copy.GetFirstInitialized(), nullptr);  // nodes are not copied
    EXPECT_EQ(copy.EmptyListMessage(), QStringLiteral("Nothing here"));
    // Asserted, because the next check indexes the first column.
    ASSERT_EQ(copy.Header().Columns().Count(), 1);
    EXPECT_EQ(copy.Header().Columns()[0]->Text(), QStringLiteral("Name"));
    EXPECT_EQ(copy.TreeOptions().MiscOptions(), TVTMiscOptions(toCheckSupport));
    // A read-only tree takes nothing.
    TBaseVirtualTree locked;
    // Set before Assign, which looks at the target's own options: the indent below is still the
    // default 18 and not the source's 30.
    locked.TreeOptions().SetMiscOptions(toReadOnly);
    locked.Assign(source);
    EXPECT_EQ(locked.Indent(), source.ScaledPixels(18));
}

// The index is the number of visible top-level nodes before the given one. Zero is also the answer
// for a hidden node, a child and null, so a caller cannot tell these from the first row by the
// result.
TEST(TreeProperties, RootRowIndexCountsVisibleTopLevelRows)
{
    TBaseVirtualTree tree;
    tree.SetRootNodeCount(4);
    PVirtualNode a = tree.GetFirst();
    PVirtualNode b = tree.GetNextSibling(a);
    PVirtualNode c = tree.GetNextSibling(b);
    PVirtualNode d = tree.GetNextSibling(c);
    tree.SetVisible(b, false);
    PVirtualNode child = tree.AddChild(a);
    EXPECT_EQ(tree.GetRootRowIndex(a), 0u);
    EXPECT_EQ(tree.GetRootRowIndex(b), 0u);  // hidden
    // Just a stands before c, because b is hidden and the child of a is not a top-level row.
    // Showing b again moves d from 2 to 3.
    EXPECT_EQ(tree.GetRootRowIndex(c), 1u);
    EXPECT_EQ(tree.GetRootRowIndex(d), 2u);
    EXPECT_EQ(tree.GetRootRowIndex(child), 0u);
    EXPECT_EQ(tree.GetRootRowIndex(nullptr), 0u);
    tree.SetVisible(b, true);
    EXPECT_EQ(tree.GetRootRowIndex(d), 3u);
}

TEST(TreeProperties, CheckImageKindAndButtonStyle)
{
    TBaseVirtualTree tree;
    // The default kind has no images of its own to measure, so the width is 0 until another kind
    // is chosen.
    EXPECT_EQ(tree.CheckImagesWidth(), 0);
    tree.SetCheckImageKind(ckDark);
    EXPECT_EQ(tree.CheckImagesWidth(), 16);
    tree.SetButtonStyle(bsTriangle);
    EXPECT_EQ(tree.Renderer().ButtonStyle(), bsTriangle);
}

}  // namespace
}  // namespace quellix
