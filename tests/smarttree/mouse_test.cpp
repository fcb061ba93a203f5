// Mouse input of the tree: the order of events for plain, Shift, Ctrl and
// Ctrl+Shift clicks, the hit test, check-box clicks, double clicks, hot tracking,
// the rubber band (rendered light and dark) and the popup menu of a right click.
#include "input_tree.h"

#include "smarttree/header.h"
#include "smarttree/painting.h"
#include "smarttree/string_tree.h"
#include "support/qt_print.h"
#include "support/wait_until.h"
#include "support/window_shots.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Each test gets five root nodes called A to E in a window that is shown and focused. `name` turns
// a node into its letter, so events and selections can be compared as strings. `log` stays empty
// until a test hands it to LogInputEvents.
class TreeMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.resize(300, 220);
        tree.SetRootNodeCount(5);
        const char* names[] = {"A", "B", "C", "D", "E"};
        int i = 0;
        // The loop reads one entry of `names` per root node without a bound of its own, so the
        // root count set above must not exceed the five letters.
        for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            name.Add(n, QString::fromLatin1(names[i++]));
        tree.show();
        tree.activateWindow();
        tree.setFocus();
        // Showing and activating a window queues events. They are handled here so that the first
        // click of a test meets a laid-out tree.
        QCoreApplication::processEvents();
    }
    // Counts root nodes from zero by walking siblings, so `i` must be below the root count. This
    // is not the same as the line on screen: once A is expanded, Row(1) is still B, but Click(1)
    // lands on A's first child.
    PVirtualNode Row(int i)
    {
        PVirtualNode n = tree.GetFirst();
        while (i-- > 0)
            n = tree.GetNextSibling(n);
        return n;
    }
    // Sends a press and a release to the viewport at the point RowPoint gives for the visible line
    // `row`. Lines past the last node are empty space.
    void Click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(tree.viewport(), button, modifiers, RowPoint(tree, row));
    }
    // Walks the whole tree, children included, so the names come out in tree order whatever the
    // order of clicking was.
    QStringList Selection()
    {
        QStringList result;
        for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNext(n))
            if (tree.Selected(n))
                result << name(n);
        return result;
    }
    // Adds the flag to the options already set. The tree starts in single-select mode, so a test
    // calls this before the clicks that build a larger selection.
    void MultiSelect()
    {
        tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    }
    TTextTree tree;
    TNodeNames name;
    QStringList log;
};

TEST_F(TreeMouse, PlainClickOnAnotherRowInASingleSelectTree)
{
    // This click comes before the logging is attached, so the log starts from a known state with A
    // focused and selected, and holds the events of the second click alone.
    Click(0);
    ASSERT_EQ(tree.FocusedNode(), Row(0));
    LogInputEvents(tree, name, log);
    Click(1);
    // The old selection goes first and is reported as a change to nil, then B is added and
    // reported as a change of its own. The focus question is asked twice, once before each half,
    // and the focus report follows the selection change but precedes the node click.
    const QStringList expected = {
        "OnMouseDown",
        "OnFocusChanging A->B",
        "OnRemoveFromSelection A",
        "OnChange nil",
        "OnFocusChanging A->B",
        "OnAddToSelection B",
        "OnChange B",
        "OnFocusChanged B",
        "OnNodeClick B",
        "OnMouseUp",
        "OnClick",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(Selection(), QStringList{"B"});
}

TEST_F(TreeMouse, ShiftCtrlAndCtrlShiftClicksInAMultiSelectTree)
{
    MultiSelect();
    // Makes B the focused row, the selection and the range anchor before logging starts. The three
    // steps below build on one another, each starting from the selection and anchor the previous
    // one left.
    Click(1);
    LogInputEvents(tree, name, log);

    // Shift: exactly the visible rows from the anchor to the clicked row.
    Click(3, Qt::ShiftModifier);
    // B is taken out and added again although it ends up selected, because the old selection is
    // dropped before the range B to D is built. The whole range gives one OnChange with nil rather
    // than one per row.
    EXPECT_EQ(log, (QStringList{
                       "OnMouseDown",
                       "OnFocusChanging B->D",
                       "OnFocusChanging B->D",
                       "OnRemoveFromSelection B",
                       "OnAddToSelection B",
                       "OnAddToSelection C",
                       "OnAddToSelection D",
                       "OnChange nil",
                       "OnFocusChanged D",
                       "OnNodeClick D",
                       "OnMouseUp",
                       "OnClick",
                   }));
    EXPECT_EQ(Selection(), (QStringList{"B", "C", "D"}));
    EXPECT_EQ(tree.RangeAnchor(), Row(1));

    // Ctrl: one row toggles and becomes the anchor.
    log.clear();
    Click(2, Qt::ControlModifier);
    // C was selected by the range, so the toggle takes it out. It still receives the focus, and
    // OnChange names it because a single row changed.
    EXPECT_EQ(log, (QStringList{
                       "OnMouseDown",
                       "OnFocusChanging D->C",
                       "OnFocusChanging D->C",
                       "OnRemoveFromSelection C",
                       "OnChange C",
                       "OnFocusChanged C",
                       "OnNodeClick C",
                       "OnMouseUp",
                       "OnClick",
                   }));
    EXPECT_EQ(Selection(), (QStringList{"B", "D"}));
    EXPECT_EQ(tree.RangeAnchor(), Row(2));

    // Ctrl+Shift: the range from the anchor is added to what is selected.
    log.clear();
    Click(0, Qt::ControlModifier | Qt::ShiftModifier);
    // The anchor is C and the click is on A, so the range is A to C. B is already selected and
    // gives no event; A and C are added. D lies outside the range and stays selected because Ctrl
    // keeps the rest.
    EXPECT_EQ(log, (QStringList{
                       "OnMouseDown",
                       "OnFocusChanging C->A",
                       "OnFocusChanging C->A",
                       "OnAddToSelection A",
                       "OnAddToSelection C",
                       "OnChange nil",
                       "OnFocusChanged A",
                       "OnNodeClick A",
                       "OnMouseUp",
                       "OnClick",
                   }));
    EXPECT_EQ(Selection(), (QStringList{"A", "B", "C", "D"}));
}

TEST_F(TreeMouse, ARefusedFocusChangeKeepsFocusAndSelection)
{
    Click(0);
    // Installed after the first click, since A must be allowed to take the focus before a change
    // can be refused.
    tree.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex,
                              bool& allowed) { allowed = false; };
    Click(2);
    EXPECT_EQ(tree.FocusedNode(), Row(0));
    EXPECT_EQ(Selection(), QStringList{"A"});
}

// Setting the focused column asks first, scrolls the focused cell into view and
// then reports, once each; a refusal or an unchanged value changes nothing.
TEST(TreeFocusedColumn, TheSetterAsksScrollsAndReports)
{
    TTextTree tree;
    tree.resize(200, 150);
    // Four columns of 120 make 480 pixels in a tree 200 wide, and 30 rows do not fit in its height
    // of 150. The far cell can therefore be out of view in both directions.
    for (int i = 0; i < 4; ++i)
        tree.Header().Columns().Add()->SetWidth(120);
    tree.Header().SetOptions(tree.Header().Options() | hoVisible);
    tree.SetRootNodeCount(30);
    tree.show();
    QCoreApplication::processEvents();
    PVirtualNode last = tree.GetLast();
    // Focusing the last node may scroll to it, so both offsets are put back to zero afterwards.
    // The focused cell is then out of view, and the setter under test has something to scroll to.
    tree.SetFocusedNodeAndColumn(last, 0);
    tree.SetOffsetX(0);
    tree.SetOffsetY(0);
    ASSERT_EQ(tree.OffsetY(), 0);

    QStringList log;
    // Captured by reference, so the test can switch from allowing to refusing without a new
    // handler.
    bool allow = true;
    tree.OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode oldNode, PVirtualNode newNode, TColumnIndex oldColumn,
                               TColumnIndex newColumn, bool& allowed) {
        // The comparisons are printed as 1 or 0. Old and new node are both the last one here,
        // because just the column moves: column 0 to 3 gives "changing 1 1 0->3".
        log << QStringLiteral("changing %1 %2 %3->%4")
                   .arg(oldNode == last)
                   .arg(newNode == last)
                   .arg(oldColumn)
                   .arg(newColumn);
        allowed = allow;
    };
    // Reads the offsets at the moment of the report. Negative offsets mean a scrolled view, so
    // "offsets 1 1" shows that the scrolling in both directions was done before the handler ran.
    tree.OnFocusChanged = [&](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column) {
        log << QStringLiteral("changed %1 %2 offsets %3 %4")
                   .arg(node == last)
                   .arg(column)
                   .arg(sender->OffsetX() < 0)
                   .arg(sender->OffsetY() < 0);
    };
    tree.SetFocusedColumn(3);
    EXPECT_EQ(log, (QStringList{"changing 1 1 0->3", "changed 1 3 offsets 1 1"}));
    EXPECT_EQ(tree.FocusedColumn(), 3);

    log.clear();
    tree.SetFocusedColumn(3);
    EXPECT_TRUE(log.isEmpty());

    // With a refusal the question is logged but no "changed" line follows, and column 3 stays
    // focused.
    allow = false;
    tree.SetFocusedColumn(1);
    EXPECT_EQ(log, QStringList{"changing 1 1 3->1"});
    EXPECT_EQ(tree.FocusedColumn(), 3);
}

TEST_F(TreeMouse, ClickBelowTheRowsClearsTheSelectionUnlessOneMustStay)
{
    Click(1);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(tree, 7));
    EXPECT_TRUE(Selection().isEmpty());

    // The first half left nothing selected, so B is clicked again. With this option the same click
    // on empty space must leave B in place.
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toAlwaysSelectNode);
    Click(1);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(tree, 7));
    EXPECT_EQ(Selection(), QStringList{"B"});
}

TEST_F(TreeMouse, HitTestZonesOfARow)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport);
    tree.SetCheckType(Row(1), ctCheckBox);
    // The children give the row its expand button, which the first case of the table hits. The row
    // stays collapsed, so the tree still shows five lines.
    tree.SetChildCount(Row(1), 2);
    tree.Texts.insert(Row(1), QStringLiteral("Bee"));
    const int indent = tree.Indent();
    const int margin = tree.Margin();
    // Left edge of whatever follows the check box. With a margin of 4 and an indent of 18, say, it
    // would be 4 + 18 + 16 + 2 = 40.
    const int checkEnd = margin + indent + 16 + 2;
    // Measured before there are any images and used for both tables: images push the text to the
    // right but do not change its width.
    const int textWidth = tree.GetDisplayRect(Row(1), NoColumn, true, true).width();
    struct Case {
        int X;
        THitPosition Expected;
    };
    // Checks that every point hits row B and carries the expected zone besides the general
    // hiOnItem. The column is NoColumn because the tree has no header columns. Failures print the
    // x value to tell the cases apart.
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            THitInfo hit;
            const QPoint p = RowPoint(tree, 1, c.X);
            tree.GetHitTestInfoAt(p.x(), p.y(), true, hit);
            EXPECT_EQ(hit.HitNode, Row(1)) << c.X;
            EXPECT_TRUE(hit.HitPositions.Contains(hiOnItem)) << c.X;
            EXPECT_TRUE(hit.HitPositions.Contains(c.Expected)) << c.X << " bits " << hit.HitPositions.Bits();
            EXPECT_EQ(hit.HitColumn, NoColumn);
        }
    };
    // The points lie some pixels inside their zones, not on the borders between them.
    check({
        {indent / 2, hiOnItemButton},
        {margin + indent + 4, hiOnItemCheckbox},
        {checkEnd + 2, hiOnItemLabel},
        {checkEnd + textWidth + 10, hiOnItemRight},
    });

    // A state image and a normal image come between the box and the text.
    TVTImageList states(QSize(12, 12));
    TVTImageList images(QSize(16, 16));
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    states.Add(QIcon(pixmap));
    images.Add(QIcon(pixmap));
    tree.SetStateImages(&states);
    tree.SetImages(&images);
    // Ignores the image kind, so index 0 is given for the state image and the normal image alike.
    // Other rows keep the index they came with and show neither.
    tree.OnGetImageIndex = [&](TBaseVirtualTree*, PVirtualNode node, TVTImageKind, TColumnIndex, bool&, int& index) {
        if (node == Row(1))
            index = 0;
    };
    // The zones move on by the image width plus 2 each: 12 + 2 for the state image, then 16 + 2
    // for the normal one. The text starts at `imageEnd`, no longer at `checkEnd`.
    const int stateEnd = checkEnd + 12 + 2;
    const int imageEnd = stateEnd + 16 + 2;
    check({
        {checkEnd + 4, hiOnStateIcon},
        {stateEnd + 4, hiOnNormalIcon},
        {imageEnd + 4, hiOnItemLabel},
        {imageEnd + textWidth + 10, hiOnItemRight},
    });

    THitInfo below;
    const QPoint p = RowPoint(tree, 6);
    tree.GetHitTestInfoAt(p.x(), p.y(), true, below);
    EXPECT_EQ(below.HitNode, nullptr);
    EXPECT_TRUE(below.HitPositions.Contains(hiNowhere));
    THitInfo left;
    // A negative x lies left of the content, which is reported as a zone of its own.
    tree.GetHitTestInfoAt(-3, p.y(), true, left);
    EXPECT_TRUE(left.HitPositions.Contains(hiToLeft));
    // Both lists are locals and are destroyed before the fixture's tree, so the tree has to let go
    // of them first.
    tree.SetImages(nullptr);
    tree.SetStateImages(nullptr);
}

TEST_F(TreeMouse, ACheckBoxClickAppliesOnReleaseOverTheSameRowOnly)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport);
    tree.SetCheckType(Row(0), ctCheckBox);
    tree.SetCheckType(Row(1), ctCheckBox);
    int checked = 0;
    tree.OnChecked = [&](TBaseVirtualTree*, PVirtualNode) { ++checked; };
    // Six pixels into the zone that starts at margin plus indent, which is where the hit test
    // above finds the check box.
    const QPoint box = RowPoint(tree, 0, tree.Margin() + tree.Indent() + 6);
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, box);
    // The press just changes the look to pressed and marks a check as pending. The new state and
    // the OnChecked event come with the release.
    EXPECT_EQ(tree.GetCheckState(Row(0)), csUncheckedPressed);
    EXPECT_TRUE(tree.TreeStates().Contains(tsMouseCheckPending));
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_EQ(tree.GetCheckState(Row(0)), csCheckedNormal);
    EXPECT_EQ(checked, 1);
    // Released over another row: the box looks normal again and keeps its state.
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_EQ(tree.GetCheckState(Row(0)), csCheckedPressed);
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(tree, 1));
    EXPECT_EQ(tree.GetCheckState(Row(0)), csCheckedNormal);
    EXPECT_EQ(checked, 1);
    // The box click neither focuses nor selects.
    EXPECT_EQ(tree.FocusedNode(), nullptr);
    // Read-only trees refuse the change.
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    // Without the read-only option this click would uncheck the box, so the unchanged checked
    // state proves the refusal.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_EQ(tree.GetCheckState(Row(0)), csCheckedNormal);
}

TEST_F(TreeMouse, DoubleClickTogglesAndReportsOnlyRowHits)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport);
    tree.SetChildCount(Row(1), 2);
    tree.SetCheckType(Row(1), ctCheckBox);
    int dblClicks = 0;
    tree.OnNodeDblClick = [&](TBaseVirtualTree*, const THitInfo&) { ++dblClicks; };
    // The x of 200 is well to the right of the short text and off both button and box, so it
    // counts as a hit on the row. The two children give the row something to expand.
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(tree, 1, 200));
    EXPECT_TRUE(tree.Expanded(Row(1)));
    EXPECT_EQ(dblClicks, 1);
    // On the check box: the box toggles, no row double click.
    const QPoint box = RowPoint(tree, 1, tree.Margin() + tree.Indent() + 6);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_EQ(dblClicks, 1);
    // Still expanded: a double click on the box must not collapse the row as one beside the box
    // would.
    EXPECT_TRUE(tree.Expanded(Row(1)));
}

TEST_F(TreeMouse, HotTrackingFollowsTheRowUnderTheMouse)
{
    QStringList hot;
    tree.OnHotChange = [&](TBaseVirtualTree*, PVirtualNode oldNode, PVirtualNode newNode) {
        hot << name(oldNode) + "->" + name(newNode);
    };
    MoveMouse(tree, RowPoint(tree, 0));
    MoveMouse(tree, RowPoint(tree, 0, 40));
    MoveMouse(tree, RowPoint(tree, 2));
    MoveMouse(tree, RowPoint(tree, 8));
    EXPECT_EQ(hot, (QStringList{"nil->A", "A->C", "C->nil"}));
    MoveMouse(tree, RowPoint(tree, 1));
    // Leaving is sent as an event of its own, since no mouse position inside the viewport could
    // stand for it. The hot row must be dropped then as well.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tree.viewport(), &leave);
    EXPECT_EQ(hot.back(), "B->nil");
    EXPECT_EQ(tree.HotNode(), nullptr);
}

TEST_F(TreeMouse, RubberBandSelectsTheRowsItCrossesAndCtrlToggles)
{
    MultiSelect();
    // Selects E first, so the band started without Ctrl has an old selection to clear: E is
    // missing from the result below.
    Click(4);
    // A press in a row then a drag down over three rows.
    const QPoint from = RowPoint(tree, 0, 120);
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    // A press alone leaves the band pending. It turns into a drawn band once the mouse has moved,
    // as the check after the two moves shows.
    EXPECT_TRUE(tree.TreeStates().Contains(tsDrawSelPending));
    MoveMouse(tree, RowPoint(tree, 1, 180), Qt::LeftButton);
    MoveMouse(tree, RowPoint(tree, 2, 200), Qt::LeftButton);
    EXPECT_TRUE(tree.TreeStates().Contains(tsDrawSelecting));
    EXPECT_EQ(Selection(), (QStringList{"A", "B", "C"}));
    // Back up: the row the band left is unselected again.
    MoveMouse(tree, RowPoint(tree, 1, 200), Qt::LeftButton);
    EXPECT_EQ(Selection(), (QStringList{"A", "B"}));
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(tree, 1, 200));
    EXPECT_FALSE(tree.TreeStates().Intersects({tsDrawSelPending, tsDrawSelecting}));
    EXPECT_TRUE(tree.SelectionRect().isEmpty());

    // With Ctrl held at the start, crossed rows toggle.
    const QPoint below = RowPoint(tree, 6, 120);
    // A and B are selected at this point. The band rises from the empty space below the rows and
    // crosses E, D, C and B: B is switched off, the other three on, and A is not touched. That
    // leaves A, C, D and E.
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::ControlModifier, below);
    MoveMouse(tree, RowPoint(tree, 1, 100), Qt::LeftButton);
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(tree, 1, 100));
    EXPECT_EQ(Selection(), (QStringList{"A", "C", "D", "E"}));

    // Escape ends a band without touching the selection any further.
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QTest::keyClick(&tree, Qt::Key_Escape);
    EXPECT_FALSE(tree.TreeStates().Intersects({tsDrawSelPending, tsDrawSelecting}));
    // The button is still down after Escape, so the release is sent to complete the press.
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, below);
}

TEST_F(TreeMouse, TheRubberBandScrollsAtTheEdgeWithAutoScroll)
{
    MultiSelect();
    // Makes the content taller than the view. Just the first five rows have names, so this test
    // checks with SelectedCount and Selected instead of Selection.
    tree.SetRootNodeCount(30);
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoScroll);
    tree.SetAutoScrollDelay(10);
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(tree, 1, 120));
    // The band has to be in the drawing state before the mouse reaches the edge.
    MoveMouse(tree, RowPoint(tree, 2, 150), Qt::LeftButton);
    ASSERT_TRUE(tree.TreeStates().Contains(tsDrawSelecting));
    // Down at the bottom edge: the view scrolls and the band takes the rows in.
    const QPoint edge(150, tree.viewport()->height() - 3);
    MoveMouse(tree, edge, Qt::LeftButton);
    EXPECT_EQ(tree.AutoScrollDirections(), 8);
    // Scrolling goes on by itself while the mouse rests, so events must be processed until it has
    // happened. OffsetY falls below zero as the view moves down; three rows of 18 pixels, for
    // example, would be -54.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.OffsetY() <= -3 * tree.DefaultNodeHeight(); }, test::kStartBoundMs))
        << "the view did not scroll three rows down";
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, edge);
    EXPECT_FALSE(tree.TreeStates().Intersects({tsScrollPending, tsScrolling}));
    const int offset = tree.OffsetY();
    // Index of the last row that fits completely into the view. A client height of 220, rows of 18
    // and an offset of -54 give 274 / 18 - 1 = 14. Rows 1 to 14 would be 14 selected rows; the
    // check below allows one fewer.
    const int lastRowShown = (tree.ClientHeight() - offset) / tree.DefaultNodeHeight() - 1;
    EXPECT_GE(int(tree.SelectedCount()), lastRowShown - 1);
    // Row 1 has scrolled out of view by now. It must stay selected, because the start of the band
    // belongs to the content and not to a place on the screen.
    EXPECT_TRUE(tree.Selected(Row(1)));
    // Without the option nothing scrolls by itself.
    tree.SetOffsetY(0);
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() & ~TVTAutoOptions(toAutoScroll));
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(tree, 1, 120));
    MoveMouse(tree, edge, Qt::LeftButton);
    EXPECT_EQ(tree.AutoScrollDirections(), 0);
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, edge);
    EXPECT_EQ(tree.OffsetY(), 0);
}

// The parameter chooses the palette: false for light, true for dark.
class TreeRubberBandRender : public ::testing::TestWithParam<bool> {};

TEST_P(TreeRubberBandRender, TheBandIsBlendedOverTheRows)
{
    const bool dark = GetParam();
    TTextTree tree;
    tree.setPalette(dark ? test::DarkPalette() : test::LightPalette());
    tree.resize(320, 200);
    // Selection by the text only, so the band shows over rows it does not select.
    tree.TreeOptions().SetSelectionOptions(
        (tree.TreeOptions().SelectionOptions() | toMultiSelect) &
        ~TVTSelectionOptions(toFullRowSelect | toSimpleDrawSelection));
    tree.SetRootNodeCount(6);
    tree.show();
    QCoreApplication::processEvents();
    // The drag runs from (100, 20) to (220, 110), and the pixels tested below follow from that:
    // (160, 70) is inside, (100, 60) on the left border and (240, 130) outside.
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
    MoveMouse(tree, QPoint(150, 60), Qt::LeftButton);
    MoveMouse(tree, QPoint(220, 110), Qt::LeftButton);
    ASSERT_TRUE(tree.TreeStates().Contains(tsDrawSelecting));
    // Grabbed while the button is still down, since the band is gone after the release. The second
    // picture, taken then, serves as the background to compare with.
    const QImage banded = tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    test::SaveImage(banded, dark ? QStringLiteral("rubber_band_dark") : QStringLiteral("rubber_band_light"));
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(220, 110));
    // If the band had selected a row, the two pictures would differ by more than the band and the
    // colour checks would mean nothing.
    EXPECT_EQ(tree.SelectedCount(), 0u) << "the band crossed no text";
    const QImage plain = tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    const QColor highlight = tree.palette().color(QPalette::Highlight);
    // Inside: half way between what lies under the band and the highlight (blend factor 128).
    const QColor under = QColor(plain.pixel(160, 70));
    const QColor inside = QColor(banded.pixel(160, 70));
    // A channel of 255 under the band and 55 in the highlight should give about 155. The tolerance
    // of 3 leaves room for rounding in the blend.
    EXPECT_NEAR(inside.red(), (under.red() + highlight.red()) / 2, 3);
    EXPECT_NEAR(inside.green(), (under.green() + highlight.green()) / 2, 3);
    EXPECT_NEAR(inside.blue(), (under.blue() + highlight.blue()) / 2, 3);
    // The frame in the border colour (the highlight).
    EXPECT_EQ(QColor(banded.pixel(100, 60)), highlight);
    // Nothing changes beyond the band's corner.
    EXPECT_EQ(QColor(banded.pixel(240, 130)), QColor(plain.pixel(240, 130)));
}

// How a list of the program looks with a band in it: rows with texts in columns,
// the band partly over rows it selected.
TEST_P(TreeRubberBandRender, AStringTreeWithColumnsUnderTheBand)
{
    const bool dark = GetParam();
    TSmartStringTree tree;
    // Lets the widget be laid out, take events and be grabbed without a window appearing on the
    // screen.
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.setPalette(dark ? test::DarkPalette() : test::LightPalette());
    QFont f(QStringLiteral("DejaVu Sans"));
    // A size in pixels does not depend on the resolution of the screen, which keeps the layout of
    // the saved picture steadier.
    f.setPixelSize(12);
    tree.setFont(f);
    tree.Header().SetFont(f);
    tree.resize(360, 210);
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible);
    const char* captions[] = {"Application", "Received", "Sent"};
    const int widths[] = {170, 90, 90};
    for (int i = 0; i < 3; ++i) {
        TVirtualTreeColumn* c = header.Columns().Add();
        c->SetText(QString::fromLatin1(captions[i]));
        c->SetWidth(widths[i]);
        if (i > 0)
            c->SetAlignment(taRightJustify);
    }
    const char* apps[] = {"firefox", "thunderbird", "syncthing", "ssh", "apt", "dropbox", "steam"};
    // Computes the texts from the node's index, with nothing stored per node. The row with index 1
    // reads "thunderbird", "74 MB" (2 * 37) and "10 MB" (2 * 5). The modulo keeps the index inside
    // the array of seven names.
    tree.OnGetText = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType, QString& text) {
        if (column == 0)
            text = QString::fromLatin1(apps[node->Index % 7]);
        else
            text = QStringLiteral("%1 MB").arg((node->Index + 1) * (column == 1 ? 37 : 5));
    };
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    tree.SetRootNodeCount(7);
    tree.show();
    QCoreApplication::processEvents();
    const int h = tree.DefaultNodeHeight();
    // The header takes the top of the viewport, so row r starts at `top + r * h` in the mouse
    // coordinates used here.
    const int top = header.Height();
    // The band starts 6 pixels into row 1 and ends 12 pixels into row 3, which makes three
    // selected rows: 1, 2 and 3.
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(120, top + h + 6));
    MoveMouse(tree, QPoint(200, top + 2 * h), Qt::LeftButton);
    MoveMouse(tree, QPoint(300, top + 3 * h + 12), Qt::LeftButton);
    ASSERT_TRUE(tree.TreeStates().Contains(tsDrawSelecting));
    EXPECT_EQ(tree.SelectedCount(), 3u);
    // Grabs the tree itself, not just the viewport as the test above does, and again before the
    // release while the band is visible.
    const QImage image = tree.grab().toImage().convertToFormat(QImage::Format_RGB32);
    test::SaveImage(image, dark ? QStringLiteral("string_tree_band_dark") : QStringLiteral("string_tree_band_light"));
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, top + 3 * h + 12));
    // The release removes the band but keeps the rows it selected.
    EXPECT_EQ(tree.SelectedCount(), 3u);
}

// Runs both rendering tests once per palette. The file names depend on the parameter, so the two
// runs save separate pictures.
INSTANTIATE_TEST_SUITE_P(LightAndDark, TreeRubberBandRender, ::testing::Values(false, true));

TEST_F(TreeMouse, RightClickSelectsAndShowsTheTreesOwnMenuOnce)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Copy"));
    QStringList asked;
    // Logs every node the tree asks for. For a child it returns without setting `popup`, which
    // makes the tree go on to the parent; a root node, or no node at all, gets the menu.
    tree.OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, QPoint, bool& askParent,
                              QMenu*& popup) {
        asked << name(node);
        if (node && node->Parent != tree.RootNode())
            return;  // children ask their parents
        popup = &menu;
        Q_UNUSED(askParent);
    };
    int contextPopups = 0;
    tree.OnContextPopup = [&](TBaseVirtualTree*, QPoint, bool&) { ++contextPopups; };
    Click(2, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(tree.FocusedNode(), Row(2));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(tree.TreeStates().Contains(tsPopupMenuShown));
    // The context-menu message that follows the release opens no second menu.
    QContextMenuEvent context(QContextMenuEvent::Mouse, RowPoint(tree, 2), tree.mapToGlobal(RowPoint(tree, 2)));
    QCoreApplication::sendEvent(&tree, &context);
    EXPECT_EQ(contextPopups, 0);
    menu.hide();

    // A child without its own menu asks its parent.
    tree.SetChildCount(Row(0), 1);
    tree.SetExpanded(Row(0), true);
    PVirtualNode child = tree.GetFirstChild(Row(0));
    name.Add(child, "A1");
    asked.clear();
    Click(1, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(asked, (QStringList{"A1", "A"}));
    menu.hide();

    // Multi-select trees of the program switch right-click selection off: the
    // selection stays for the menu.
    tree.TreeOptions().SetSelectionOptions((tree.TreeOptions().SelectionOptions() | toMultiSelect) &
                                           ~TVTSelectionOptions(toRightClickSelect));
    // The lines are now A, A1, B, C, D, E, so these two clicks select C and D. The right click on
    // A must leave that count at 2; selecting by right click would have replaced it with A alone.
    Click(3);
    Click(4, Qt::ShiftModifier);
    Click(0, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(tree.SelectedCount(), 2u);
    menu.hide();
}

}  // namespace
}  // namespace quellix
