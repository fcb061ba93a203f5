// The tree's option sets, colour set and scroll-bar settings: defaults, setter side
// effects and the colours resolved through the palette.
#include "smarttree/contrast.h"
#include "smarttree/core.h"
#include "smarttree/core_options.h"

#include <QCoreApplication>
#include <QPalette>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Builds a fresh tree for each case, changes it through its option, colour and scroll-bar objects,
// and reads the result back from the same object or from the tree and its Qt widgets. The option
// setters reach beyond their own set: they can alter tree states, other flags and the selection,
// so several checks look at the tree rather than at the set. Colours are stored as symbolic slots
// and become a QColor when they are resolved against a palette. Most expectations depend on the
// calls before them, because a setter reacts to the difference between the old and the new value.
TEST(TreeOptions, DefaultsAreTheDocumentedBits)
{
    TBaseVirtualTree tree;
    const TCustomVirtualTreeOptions& o = tree.TreeOptions();
    // The sets are compared as raw integers, so moving a flag to another bit fails here just as
    // changing a default does.
    EXPECT_EQ(o.PaintOptions().toInt(), 0x1AB1u);
    EXPECT_EQ(o.AnimationOptions().toInt(), 0u);
    EXPECT_EQ(o.AutoOptions().toInt(), 0x359u);
    EXPECT_EQ(o.SelectionOptions().toInt(), 0x244u);
    EXPECT_EQ(o.MiscOptions().toInt(), 0xAu);
    EXPECT_TRUE(tree.TreeStates().Contains(tsUseThemes));
}

// The side effect belongs to the moment toFixedIndent enters the set, not to its being there. Once
// it is in, toShowRoot can be taken out again and stays out.
TEST(TreeOptions, FixedIndentSwitchesShowRootOnOnlyWhenItIsSwitchedOn)
{
    TBaseVirtualTree tree;
    TCustomVirtualTreeOptions& o = tree.TreeOptions();
    // Cleared first, so that finding the flag set after the next call can be put down to the
    // setter alone.
    o.SetPaintOptions(o.PaintOptions() & ~TVTPaintOptions(toShowRoot));
    o.SetPaintOptions(o.PaintOptions() | toFixedIndent);
    EXPECT_TRUE(o.PaintOptions().testFlag(toShowRoot));
    // toFixedIndent is in both the old and the new set here, so nothing is switched on and the
    // removal holds.
    o.SetPaintOptions(o.PaintOptions() & ~TVTPaintOptions(toShowRoot));
    EXPECT_FALSE(o.PaintOptions().testFlag(toShowRoot));
    EXPECT_TRUE(o.PaintOptions().testFlag(toFixedIndent));
}

// The paint flag and the tree state must move together in both directions. The state is changed
// inside the setter, so it can be read straight after the call.
TEST(TreeOptions, ThemeAwarenessEntersAndLeavesTheThemeState)
{
    TBaseVirtualTree tree;
    TCustomVirtualTreeOptions& o = tree.TreeOptions();
    o.SetPaintOptions(o.PaintOptions() & ~TVTPaintOptions(toThemeAware));
    EXPECT_FALSE(tree.TreeStates().Contains(tsUseThemes));
    o.SetPaintOptions(o.PaintOptions() | toThemeAware);
    EXPECT_TRUE(tree.TreeStates().Contains(tsUseThemes));
}

TEST(TreeOptions, SwitchingMultiSelectClearsTheSelection)
{
    TBaseVirtualTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    tree.AddToSelection(node);
    // Adding toMultiSelect is a change of mode, and the setter empties the selection as part of
    // it. The tree's count and the node's own vsSelected flag are both checked because they have
    // to agree.
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    EXPECT_EQ(tree.SelectedCount(), 0u);
    EXPECT_FALSE(node->Has(vsSelected));
}

TEST(TreeOptions, AssignCopiesEverySet)
{
    TBaseVirtualTree a, b;
    // Each setter replaces the whole set, so the other misc flags are gone from a. The paint set
    // keeps its default in both trees.
    a.TreeOptions().SetMiscOptions(toCheckSupport | toReadOnly);
    a.TreeOptions().SetAnimationOptions(toAnimatedToggle);
    a.TreeOptions().SetAutoOptions(toAutoSpanColumns);
    // toReadOnly is among the copied flags, yet it does not stop the other sets from arriving:
    // copying options is not treated as a change to the nodes.
    b.TreeOptions().Assign(a.TreeOptions());
    EXPECT_EQ(b.TreeOptions().MiscOptions(), a.TreeOptions().MiscOptions());
    EXPECT_EQ(b.TreeOptions().AnimationOptions(), a.TreeOptions().AnimationOptions());
    EXPECT_EQ(b.TreeOptions().AutoOptions(), a.TreeOptions().AutoOptions());
    EXPECT_EQ(b.TreeOptions().PaintOptions(), a.TreeOptions().PaintOptions());
}

TEST(TreeColors, DefaultsAreSystemColoursAndNoRowColours)
{
    TBaseVirtualTree tree;
    const TVTColors& c = tree.Colors();
    // Pairs each slot with the symbolic colour it starts with. These are names of system colours
    // and not RGB values, so the table holds under whatever palette the test runs with.
    const struct {
        int Index;
        TColor Expected;
    } table[] = {
        {ciDisabledColor, clGrayText},        {ciDropMarkColor, clHighlight},
        {ciDropTargetColor, clHighlight},     {ciFocusedSelectionColor, clHighlight},
        {ciGridLineColor, clGrayText},        {ciTreeLineColor, clGrayText},
        {ciUnfocusedSelectionColor, clBtnFace}, {ciBorderColor, clBtnFace},
        {ciHotColor, clWindowText},           {ciFocusedSelectionBorderColor, clHighlight},
        {ciUnfocusedSelectionBorderColor, clBtnFace}, {ciDropTargetBorderColor, clHighlight},
        {ciSelectionRectangleBlendColor, clHighlight}, {ciSelectionRectangleBorderColor, clHighlight},
        {ciHeaderHotColor, clGrayText},       {ciSelectionTextColor, clHighlightText},
        {ciUnfocusedColor, clBtnFace},        {ciOddRowColor, clNone},
        {ciEvenRowColor, clNone},
    };
    // All rows share one check, so the slot number is added to the message to tell which one
    // failed.
    for (const auto& row : table)
        EXPECT_EQ(c.GetColor(row.Index), row.Expected) << "slot " << row.Index;
    // Compared with the number itself, which pins the value behind clNone as well as the name used
    // in the table.
    EXPECT_EQ(c.OddRowColor(), 0x1FFFFFFFu);
}

// Three kinds of slot are followed to a QColor: one that names a system colour, one that holds no
// colour, and one that holds a fixed RGB value. Just the first kind depends on the palette.
TEST(TreeColors, SlotsResolveThroughThePalette)
{
    TBaseVirtualTree tree;
    QPalette palette = tree.palette();
    palette.setColor(QPalette::Highlight, QColor(10, 20, 30));
    // Grey text comes from the Text role of the Disabled group. This near-black stands far above
    // 4.5:1 against the light Base set below, so it is returned untouched although its channels
    // differ; a faint colour here would be adjusted and the exact comparison would fail.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(1, 2, 3));
    palette.setColor(QPalette::Base, QColor(240, 240, 240));
    tree.setPalette(palette);
    EXPECT_EQ(tree.Colors().Resolved(ciFocusedSelectionColor), QColor(10, 20, 30));
    EXPECT_EQ(tree.Colors().Resolved(ciGridLineColor), QColor(1, 2, 3));
    EXPECT_EQ(tree.Colors().TreeBackgroundColor(), QColor(240, 240, 240));
    // A slot holding clNone resolves to an invalid QColor, which callers must test for before
    // painting with it.
    EXPECT_FALSE(tree.Colors().Resolved(ciOddRowColor).isValid());
    tree.Colors().SetColor(ciOddRowColor, RGBColor(0x11, 0x22, 0x33));
    EXPECT_EQ(tree.Colors().Resolved(ciOddRowColor), QColor(0x11, 0x22, 0x33));
    TBaseVirtualTree other;
    // The slot values are copied, so the fixed colour arrives in a tree that has a palette of its
    // own.
    other.Colors().Assign(tree.Colors());
    EXPECT_EQ(other.Colors().OddRowColor(), RGBColor(0x11, 0x22, 0x33));
}

// The grey-text colour reads at 4.5:1 or more against the list's background: a
// faint disabled text is darkened (on a light Base) or lightened (on a dark one) just
// enough and stays a grey; one that reads already is kept as it is.
TEST(TreeColors, GreyTextIsAReadableGrey)
{
    struct TCase {
        const char* Name;
        QColor Disabled;
        QColor Base;
        // True when Disabled already reaches 4.5:1 on Base and has to come back unchanged.
        bool Kept;
    };
    // By the WCAG formula the pairs start at about 1.9, 2.0, 6.2, 5.2 and 1.0 to 1. The last one
    // also fixes the direction: against #808080 pure white gives just 3.9:1 while black gives
    // 5.3:1, so the grey has to be darkened.
    const TCase cases[] = {
        {"Qt's light default, #BEBEBE on white", QColor(0xbe, 0xbe, 0xbe), QColor(Qt::white), false},
        {"a faint grey on black", QColor(0x40, 0x40, 0x40), QColor(Qt::black), false},
        {"the dark look's grey on its list", QColor(160, 160, 160), QColor(32, 32, 32), true},
        {"a readable grey on white", QColor(0x6d, 0x6d, 0x6d), QColor(Qt::white), true},
        {"the same colour as the background", QColor(0x80, 0x80, 0x80), QColor(0x80, 0x80, 0x80), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QPalette palette;
        palette.setColor(QPalette::Disabled, QPalette::Text, c.Disabled);
        palette.setColor(QPalette::Base, c.Base);
        // The resolver needs a palette and no tree, so every case can use its own pair of colours
        // without building a widget.
        const QColor grey = ResolveTreeColor(clGrayText, palette);
        EXPECT_GE(ContrastRatio(grey, c.Base), 4.5);
        // Equal red, green and blue is what makes the result a grey, so an adjustment that tinted
        // it would fail here.
        EXPECT_EQ(grey.red(), grey.green());
        EXPECT_EQ(grey.green(), grey.blue());
        if (c.Kept)
            EXPECT_EQ(grey, c.Disabled);
        else  // just enough: not black or white where a grey reads
            EXPECT_LT(ContrastRatio(grey, c.Base), 7.0);
    }
}

TEST(TreeScrollBars, DefaultsAndTheirEffect)
{
    TBaseVirtualTree tree;
    TScrollBarOptions& s = tree.ScrollBarOptions();
    EXPECT_FALSE(s.AlwaysVisible());
    EXPECT_EQ(s.HorizontalIncrement(), 20);
    EXPECT_EQ(s.VerticalIncrement(), 20);
    EXPECT_EQ(s.ScrollBars(), ssBoth);
    EXPECT_EQ(s.ScrollBarStyle(), sbmRegular);
    // Increments are clamped and not refused: 0 becomes 1, so a scroll step still moves, and 50000
    // becomes 10000.
    s.SetHorizontalIncrement(0);
    EXPECT_EQ(s.HorizontalIncrement(), 1);
    s.SetVerticalIncrement(50000);
    EXPECT_EQ(s.VerticalIncrement(), 10000);

    // Lets show() run its layout and mark the widgets visible without putting a window on the
    // screen. A child's isVisible() is false until its parents are shown, so the checks below need
    // this.
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.show();
    // A hundred rows are far taller than the small default widget, which makes the vertical bar
    // necessary.
    tree.SetRootNodeCount(100);
    QCoreApplication::processEvents();
    EXPECT_TRUE(tree.verticalScrollBar()->isVisible());
    // No events are processed after this call, so the bar has to disappear within the setter
    // itself.
    s.SetScrollBars(ssNone);
    EXPECT_FALSE(tree.verticalScrollBar()->isVisible());
    s.SetScrollBars(ssBoth);
    EXPECT_TRUE(tree.verticalScrollBar()->isVisible());
    // One row fits, so there is nothing to scroll. The bar stays visible because of AlwaysVisible
    // alone, and it is disabled to show that it has no range.
    tree.SetRootNodeCount(1);
    s.SetAlwaysVisible(true);
    EXPECT_TRUE(tree.verticalScrollBar()->isVisible());
    EXPECT_FALSE(tree.verticalScrollBar()->isEnabled());
}

}  // namespace
}  // namespace quellix
