// Keyboard, wheel and scroll bars of the tree: navigation as a table of key,
// modifiers and starting state against focus, selection and anchor; the event
// order of a key move; Space on check boxes; the context-menu key; the wheel and
// the scroll bars, also with content shorter than the window.
#include "input_tree.h"

#include "smarttree/header.h"
#include "support/qt_print.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Rows: A, B (children B1, B2), C, D, E.
class TreeKeys : public ::testing::Test {
protected:
    // Names the five top-level rows first and gives B its children afterwards. The name array has
    // one entry per row, so the root node count must not exceed its length.
    void SetUp() override
    {
        tree.resize(300, 80);
        tree.SetRootNodeCount(5);
        const char* names[] = {"A", "B", "C", "D", "E"};
        int i = 0;
        for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) {
            nodes.insert(QString::fromLatin1(names[i]), n);
            name.Add(n, QString::fromLatin1(names[i++]));
        }
        tree.SetChildCount(nodes["B"], 2);
        nodes.insert("B1", tree.GetFirstChild(nodes["B"]));
        nodes.insert("B2", tree.GetLastChild(nodes["B"]));
        name.Add(nodes["B1"], "B1");
        name.Add(nodes["B2"], "B2");
        tree.show();
        tree.activateWindow();
        tree.setFocus();
        // Lets the show, activation and focus events run before a test sends its first key.
        QCoreApplication::processEvents();
    }
    // Walks the nodes in tree order, so the result does not depend on the order of selecting.
    // Expected lists must be written from top to bottom: C extended upwards to B gives "B", "C".
    QStringList Selection()
    {
        QStringList result;
        for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNext(n))
            if (tree.Selected(n))
                result << name(n);
        return result;
    }
    // Focus (nil for none) and selection; the anchor follows the focus here.
    void Start(const QString& focus, const QStringList& selection, bool bExpanded)
    {
        // Sets B's expansion, then drops the old selection and focus, so that nothing of an
        // earlier case remains. The scroll offset is not reset.
        tree.SetExpanded(nodes["B"], bExpanded);
        tree.ClearSelection();
        tree.SetFocusedNode(nullptr);
        // The same word that TNodeNames gives for a null node, so a table row can use "nil" both
        // as a start and as a result.
        if (focus != "nil")
            tree.SetFocusedNode(nodes[focus]);
        // Names must be ones entered in SetUp. The hash's operator[] would add a null node for an
        // unknown name.
        for (const QString& s : selection)
            tree.AddToSelection(nodes[s]);
    }
    TTextTree tree;
    TNodeNames name;
    QHash<QString, PVirtualNode> nodes;
    QStringList log;
};

// A plain move takes the selection and the anchor along with the focus. With Shift in a
// multi-select tree the anchor stays: from B, Shift+End puts the focus on E, selects B to E and
// leaves the anchor on B. In a single-select tree Shift changes nothing, so the anchor moves too.
TEST_F(TreeKeys, NavigationTable)
{
    // One key press: the starting state, the key with its modifiers, then the expected focus,
    // selection and anchor. BExpanded is B's state before the key, not after it.
    struct Case {
        const char* What;
        bool Multi;
        bool BExpanded;
        const char* Focus;
        QStringList Selected;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char* NewFocus;
        QStringList NewSelected;
        const char* NewAnchor;
    } cases[] = {
        {"down moves focus and selection", false, false, "A", {"A"}, Qt::Key_Down, Qt::NoModifier, "B", {"B"}, "B"},
        {"down skips collapsed children", false, false, "B", {"B"}, Qt::Key_Down, Qt::NoModifier, "C", {"C"}, "C"},
        {"down enters expanded children", false, true, "B", {"B"}, Qt::Key_Down, Qt::NoModifier, "B1", {"B1"}, "B1"},
        {"up at the top stays", false, false, "A", {"A"}, Qt::Key_Up, Qt::NoModifier, "A", {"A"}, "A"},
        {"down at the bottom stays", false, false, "E", {"E"}, Qt::Key_Down, Qt::NoModifier, "E", {"E"}, "E"},
        {"down without focus: first row", false, false, "nil", {}, Qt::Key_Down, Qt::NoModifier, "A", {"A"}, "A"},
        {"up without focus: last row", false, false, "nil", {}, Qt::Key_Up, Qt::NoModifier, "E", {"E"}, "E"},
        {"page down without focus: last row", false, false, "nil", {}, Qt::Key_PageDown, Qt::NoModifier, "E", {"E"},
         "E"},
        {"page up without focus: first row", false, false, "nil", {}, Qt::Key_PageUp, Qt::NoModifier, "A", {"A"}, "A"},
        {"home", false, false, "D", {"D"}, Qt::Key_Home, Qt::NoModifier, "A", {"A"}, "A"},
        {"end", false, false, "A", {"A"}, Qt::Key_End, Qt::NoModifier, "E", {"E"}, "E"},
        {"right expands a collapsed node", false, false, "B", {"B"}, Qt::Key_Right, Qt::NoModifier, "B", {"B"}, "B"},
        {"right on an expanded node: first child", false, true, "B", {"B"}, Qt::Key_Right, Qt::NoModifier, "B1", {"B1"},
         "B1"},
        {"left on a child: its parent", false, true, "B2", {"B2"}, Qt::Key_Left, Qt::NoModifier, "B", {"B"}, "B"},
        {"left on a collapsed top row does nothing", false, false, "A", {"A"}, Qt::Key_Left, Qt::NoModifier, "A",
         {"A"}, "A"},
        {"backspace: the parent", false, true, "B1", {"B1"}, Qt::Key_Backspace, Qt::NoModifier, "B", {"B"}, "B"},
        {"shift+down in a single-select tree moves the one selection", false, false, "A", {"A"}, Qt::Key_Down,
         Qt::ShiftModifier, "B", {"B"}, "B"},
        {"shift+down extends from the anchor", true, false, "B", {"B"}, Qt::Key_Down, Qt::ShiftModifier, "C",
         {"B", "C"}, "B"},
        {"shift+up extends upwards", true, false, "C", {"C"}, Qt::Key_Up, Qt::ShiftModifier, "B", {"B", "C"}, "C"},
        {"shift+end selects to the last row", true, false, "B", {"B"}, Qt::Key_End, Qt::ShiftModifier, "E",
         {"B", "C", "D", "E"}, "B"},
        {"shift+home selects to the first row", true, false, "C", {"C"}, Qt::Key_Home, Qt::ShiftModifier, "A",
         {"A", "B", "C"}, "C"},
        {"ctrl+down scrolls only", true, false, "B", {"B"}, Qt::Key_Down, Qt::ControlModifier, "B", {"B"}, "B"},
        {"ctrl+a selects every visible row", true, true, "A", {"A"}, Qt::Key_A, Qt::ControlModifier, "A",
         {"A", "B", "B1", "B2", "C", "D", "E"}, "A"},
        {"ctrl+a needs multi-select", false, false, "A", {"A"}, Qt::Key_A, Qt::ControlModifier, "A", {"A"}, "A"},
    };
    for (const Case& c : cases) {
        TVTSelectionOptions options = tree.TreeOptions().SelectionOptions();
        // All cases share one tree, so the option is set or cleared for every case and not left
        // from the one before. The flag is wrapped in its set type so that ~ yields a mask of that
        // type.
        tree.TreeOptions().SetSelectionOptions(c.Multi ? options | toMultiSelect : options & ~TVTSelectionOptions(toMultiSelect));
        Start(QString::fromLatin1(c.Focus), c.Selected, c.BExpanded);
        // Earlier cases may have scrolled the tree, so the offset is compared with its value just
        // before the key and not with 0.
        const int offsetY = tree.OffsetY();
        QTest::keyClick(&tree, c.Key, c.Modifiers);
        EXPECT_EQ(name(tree.FocusedNode()), QString::fromLatin1(c.NewFocus)) << c.What;
        EXPECT_EQ(Selection(), c.NewSelected) << c.What;
        EXPECT_EQ(name(tree.RangeAnchor()), QString::fromLatin1(c.NewAnchor)) << c.What;
        // Picks the one Ctrl+Down row of the table. Scrolling down makes the offset smaller by one
        // row height while focus and selection stay, which needs rows hidden below the 80 pixel
        // window.
        if (c.Modifiers == Qt::ControlModifier && c.Key == Qt::Key_Down) {
            EXPECT_EQ(tree.OffsetY(), offsetY - tree.DefaultNodeHeight()) << c.What;
        }
    }
}

// The range is the rows between the anchor and the focus. With the anchor on A, two steps down
// give A to C; one step up puts the focus on B, so C drops out.
TEST_F(TreeKeys, ShiftDownThenUpShrinksTheRangeAgain)
{
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    Start("A", {"A"}, false);
    QTest::keyClick(&tree, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&tree, Qt::Key_Down, Qt::ShiftModifier);
    // The outer parentheses keep the preprocessor from taking the commas in the braces as separate
    // macro arguments.
    EXPECT_EQ(Selection(), (QStringList{"A", "B", "C"}));
    QTest::keyClick(&tree, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selection(), (QStringList{"A", "B"}));
    EXPECT_EQ(tree.FocusedNode(), nodes["B"]);
    // A plain key collapses the range to the focused row.
    QTest::keyClick(&tree, Qt::Key_Down);
    EXPECT_EQ(Selection(), QStringList{"C"});
}

TEST_F(TreeKeys, EventOrderOfAKeyMove)
{
    Start("B", {"B"}, false);
    // Hooked after Start, so that the events of setting up focus and selection are not in the log.
    LogInputEvents(tree, name, log);
    QTest::keyClick(&tree, Qt::Key_Down);
    // The focus moves before the selection follows. The old row is removed first and reported by
    // an OnChange without a node, then the new row is added and reported by an OnChange with it.
    EXPECT_EQ(log, (QStringList{
                       "OnKeyDown",
                       "OnKeyAction",
                       "OnFocusChanging B->C",
                       "OnFocusChanged C",
                       "OnRemoveFromSelection B",
                       "OnChange nil",
                       "OnAddToSelection C",
                       "OnChange C",
                   }));
    // A key action handler that clears DoDefault stops the key.
    tree.OnKeyAction = [](TBaseVirtualTree*, int&, Qt::KeyboardModifiers&, bool& doDefault) { doDefault = false; };
    QTest::keyClick(&tree, Qt::Key_Down);
    // The first key moved the focus from B to C. The second would have gone on to D, so staying on
    // C shows that the handler stopped it.
    EXPECT_EQ(tree.FocusedNode(), nodes["C"]);
}

TEST_F(TreeKeys, SpaceChecksOnReleaseAndAnotherKeyAbandonsIt)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport);
    // With a three-state box successive Space clicks lead from unchecked to checked to mixed,
    // which the checks below follow.
    tree.SetCheckType(nodes["A"], ctTriStateCheckBox);
    Start("A", {"A"}, false);
    QTest::keyPress(&tree, Qt::Key_Space);
    // Pressing shows the pressed look of the old state. The new state comes with the release.
    EXPECT_EQ(tree.GetCheckState(nodes["A"]), csUncheckedPressed);
    QTest::keyRelease(&tree, Qt::Key_Space);
    EXPECT_EQ(tree.GetCheckState(nodes["A"]), csCheckedNormal);
    QTest::keyClick(&tree, Qt::Key_Space);
    EXPECT_EQ(tree.GetCheckState(nodes["A"]), csMixedNormal);
    // Space down, another key, Space up: nothing changes.
    QTest::keyPress(&tree, Qt::Key_Space);
    EXPECT_EQ(tree.GetCheckState(nodes["A"]), csMixedPressed);
    QTest::keyClick(&tree, Qt::Key_Shift);
    // The pressed look ends as soon as the other key goes down, even a bare Shift. The later
    // release of Space then has nothing to complete.
    EXPECT_EQ(tree.GetCheckState(nodes["A"]), csMixedNormal);
    QTest::keyRelease(&tree, Qt::Key_Space);
    EXPECT_EQ(tree.GetCheckState(nodes["A"]), csMixedNormal);
}

TEST_F(TreeKeys, ExpandAndCollapseKeys)
{
    // B1 needs a child of its own, since Expanded(B1) is what tells a key that works on deeper
    // levels from one that opens B alone.
    tree.SetChildCount(nodes["B1"], 1);
    Start("B", {"B"}, false);
    QTest::keyClick(&tree, Qt::Key_Asterisk);
    EXPECT_TRUE(tree.Expanded(nodes["B"]));
    EXPECT_TRUE(tree.Expanded(nodes["B1"]));
    QTest::keyClick(&tree, Qt::Key_Slash);
    EXPECT_FALSE(tree.Expanded(nodes["B"]));
    EXPECT_FALSE(tree.Expanded(nodes["B1"]));
    QTest::keyClick(&tree, Qt::Key_Plus);
    // Plus and Minus are checked on B alone. The asterisk and slash above had to change B1 as
    // well.
    EXPECT_TRUE(tree.Expanded(nodes["B"]));
    QTest::keyClick(&tree, Qt::Key_Minus);
    EXPECT_FALSE(tree.Expanded(nodes["B"]));
    // B1 has been collapsed since the slash key, so finding it expanded shows that this
    // combination reaches below the focused row.
    QTest::keyClick(&tree, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(tree.Expanded(nodes["B1"]));
    QTest::keyClick(&tree, Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(tree.Expanded(nodes["B"]));
}

// Escape is the tree's only while a rubber band is pending: then it ends the band and
// the dialog holding the tree stays; otherwise it reaches the dialog, which closes
// as by its Cancel.
TEST(TreeEscapeKey, EscapeEndsARubberBandElseItReachesTheDialog)
{
    QDialog dialog;
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    // The dialog is the parent and deletes the tree, so the tree must not be deleted here.
    auto* tree = new TTextTree(&dialog);
    tree->resize(300, 150);
    tree->TreeOptions().SetSelectionOptions(tree->TreeOptions().SelectionOptions() | toMultiSelect);
    tree->SetRootNodeCount(8);
    dialog.show();
    dialog.activateWindow();
    tree->setFocus();
    QCoreApplication::processEvents();
    int rejected = 0;
    // Counts how often the dialog is dismissed, which shows whether Escape got through the tree.
    QObject::connect(&dialog, &QDialog::rejected, [&] { ++rejected; });

    // x 120 lies to the right of the short text "Row", in the free part of the seventh row, where
    // a press can begin a rubber band.
    const QPoint below = RowPoint(*tree, 6, 120);
    QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    // Without a pending band the Escape below would test the other case.
    ASSERT_TRUE(tree->TreeStates().Contains(tsDrawSelPending));
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_FALSE(tree->TreeStates().Intersects({tsDrawSelPending, tsDrawSelecting}));
    EXPECT_EQ(rejected, 0);
    EXPECT_TRUE(dialog.isVisible());
    // Ends the press that began the band, so the second Escape meets a tree with no button held.
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, below);

    // With a focused row too: nothing of the tree's own takes the key.
    tree->SetFocusedNode(tree->GetFirst());
    QTest::keyClick(tree, Qt::Key_Escape);
    // A key event that a widget does not accept goes on to its parent. QDialog answers Escape with
    // reject(), which emits rejected and hides the dialog.
    EXPECT_EQ(rejected, 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(tree->FocusedNode(), tree->GetFirst());
}

TEST(TreeTabKey, TabWalksTheColumnsAndRowsWithExtendedFocus)
{
    TTextTree tree;
    tree.resize(300, 150);
    tree.SetWantTabs(true);
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toExtendedFocus);
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().Add()->SetWidth(80);
    tree.SetRootNodeCount(2);
    tree.show();
    tree.activateWindow();
    tree.setFocus();
    QCoreApplication::processEvents();
    PVirtualNode first = tree.GetFirst();
    PVirtualNode second = tree.GetNextSibling(first);
    // Starting in the middle column, Tab goes to column 2 and the next Tab wraps to column 0 of
    // the second row. Backtab then takes the same step back, to column 2 of the first row.
    tree.SetFocusedNodeAndColumn(first, 1);
    QTest::keyClick(&tree, Qt::Key_Tab);
    EXPECT_EQ(tree.FocusedColumn(), 2);
    QTest::keyClick(&tree, Qt::Key_Tab);
    EXPECT_EQ(tree.FocusedNode(), second);
    EXPECT_EQ(tree.FocusedColumn(), 0);
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the test sends it in that
    // form.
    QTest::keyClick(&tree, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(tree.FocusedNode(), first);
    EXPECT_EQ(tree.FocusedColumn(), 2);
}

// F1 asks the owner for the focused node and then its ancestors (column 0 when
// none is focused) and opens the application's help at the first context that is
// not 0; then the tree's own context and its parents' are tried. Without a
// handler F1 opens nothing.
TEST(TreeHelpKey, F1OpensTheFirstHelpContextFound)
{
    QWidget window;
    // The parent's help context is given as a dynamic property. It is the last place tried, so 9
    // is expected only when the nodes and the tree give 0.
    window.setProperty("HelpContext", 9);
    TTextTree* tree = new TTextTree(&window);
    tree->resize(300, 150);
    tree->SetRootNodeCount(1);
    PVirtualNode top = tree->GetFirst();
    PVirtualNode child = tree->AddChild(top);
    PVirtualNode grandChild = tree->AddChild(child);
    window.show();
    tree->setFocus();
    QCoreApplication::processEvents();
    tree->SetFocusedNode(grandChild);

    QList<int> opened;
    // Puts a recorder in place of the application's help, so the test sees which context would be
    // opened.
    SetApplicationHelp([&](int context) { opened << context; });
    QTest::keyClick(tree, Qt::Key_F1);
    // No OnGetHelpContext handler is set yet, and the window's context 9 is not used either.
    EXPECT_TRUE(opened.isEmpty());

    QStringList asked;
    int answerAt = 1;  // 0 grandChild, 1 child, 2 top, else none
    tree->OnGetHelpContext = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, int& context) {
        const int level = node == grandChild ? 0 : node == child ? 1 : 2;
        // Records level, column and the context as it comes in. "1 0 0" means child, column 0,
        // nothing found so far.
        asked << QStringLiteral("%1 %2 %3").arg(level).arg(column).arg(context);
        if (level == answerAt)
            context = 40 + level;
    };
    QTest::keyClick(tree, Qt::Key_F1);
    // The child answers 40 + 1 = 41, so the search ends there and the top node is not asked.
    EXPECT_EQ(asked, (QStringList{"0 0 0", "1 0 0"}));
    EXPECT_EQ(opened, QList<int>{41});

    asked.clear();
    opened.clear();
    // Matches no level, so the three nodes are asked in turn and leave 0, and the tree's own
    // context 7 is taken.
    answerAt = -1;
    tree->SetHelpContext(7);
    QTest::keyClick(tree, Qt::Key_F1);
    EXPECT_EQ(asked, (QStringList{"0 0 0", "1 0 0", "2 0 0"}));
    EXPECT_EQ(opened, QList<int>{7});

    opened.clear();
    tree->SetHelpContext(0);
    QTest::keyClick(tree, Qt::Key_F1);
    EXPECT_EQ(opened, QList<int>{9});
    // The recorder refers to the local list, so it must be removed before the list goes out of
    // scope.
    SetApplicationHelp(nullptr);
}

// A tree that, like the program's standard tree, answers its own (here empty)
// menu when no handler gives one.
class TOwnMenuTree : public TTextTree {
public:
    // Stays without actions. OwnAsked counts how often the tree fell back on it.
    QMenu OwnMenu;
    int OwnAsked = 0;

protected:
    QMenu* DoGetPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p) override
    {
        // The inherited answer comes first, and the own menu is returned only when that is null.
        // The menu is a member, so the caller must not delete it.
        if (QMenu* menu = TTextTree::DoGetPopupMenu(node, column, p))
            return menu;
        ++OwnAsked;
        return &OwnMenu;
    }
};

TEST(TreeContextMenuKey, AWindowPopupOpensInsteadOfAnEmptyOwnMenu)
{
    TOwnMenuTree tree;
    tree.resize(300, 150);
    tree.SetRootNodeCount(3);
    QMenu windowPopup;
    windowPopup.addAction(QStringLiteral("Refresh"));
    windowPopup.addAction(QStringLiteral("Copy Row"));
    tree.SetPopupMenu(&windowPopup);
    tree.show();
    tree.activateWindow();
    tree.setFocus();
    QCoreApplication::processEvents();
    tree.SetFocusedNode(tree.GetFirst());

    QTest::keyClick(&tree, Qt::Key_Menu);
    // The key press returns while the menu is still open, so its visibility and the tree's state
    // can be checked here and the test closes it itself.
    EXPECT_TRUE(windowPopup.isVisible());
    EXPECT_FALSE(tree.OwnMenu.isVisible());
    EXPECT_EQ(tree.OwnAsked, 0);
    EXPECT_TRUE(tree.TreeStates().Contains(tsPopupMenuShown));
    windowPopup.hide();
    EXPECT_FALSE(tree.TreeStates().Contains(tsPopupMenuShown)) << "the state ends with the menu";

    // Without a window popup the empty own menu is not opened either.
    tree.SetPopupMenu(nullptr);
    QTest::keyClick(&tree, Qt::Key_Menu);
    // The own menu was asked for once and, having no actions, was not opened. The shown state must
    // stay off too, as there is no closing menu to end it.
    EXPECT_EQ(tree.OwnAsked, 1);
    EXPECT_FALSE(tree.OwnMenu.isVisible());
    EXPECT_FALSE(tree.TreeStates().Contains(tsPopupMenuShown));
}

TEST(TreeContextMenuKey, WithoutAFocusedNodeTheMenuIsAskedForNoNode)
{
    TTextTree tree;
    tree.resize(300, 150);
    tree.SetRootNodeCount(3);
    QMenu menu;
    menu.addAction(QStringLiteral("Copy All"));
    // The starting values of node, column and askedParent differ from the expected ones, so the
    // checks fail if the handler is not called.
    PVirtualNode askedNode = tree.GetFirst();
    QPoint askedPoint;
    TColumnIndex askedColumn = 5;
    bool askedParent = true;
    tree.OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, QPoint p, bool& askParent,
                              QMenu*& popup) {
        askedNode = node;
        askedPoint = p;
        askedColumn = column;
        askedParent = askParent;
        popup = &menu;
    };
    tree.show();
    tree.activateWindow();
    tree.setFocus();
    QCoreApplication::processEvents();
    QTest::keyClick(&tree, Qt::Key_Menu);
    EXPECT_EQ(askedNode, nullptr);
    // With no focused row to place the menu at, the handler gets the point -1, -1 and no column.
    EXPECT_EQ(askedPoint, QPoint(-1, -1));
    EXPECT_EQ(askedColumn, NoColumn);
    EXPECT_FALSE(askedParent);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

// ---------------------------------------------------------------------------
// Wheel and scroll bars

class TreeScrolling : public ::testing::Test {
protected:
    // The scroll handler is hooked after the tree is shown, so the list holds scrolls from after
    // the set-up.
    void Make(int rows)
    {
        tree.resize(300, 200);
        tree.SetRootNodeCount(quint32(rows));
        tree.show();
        QCoreApplication::processEvents();
        tree.OnScroll = [this](TBaseVirtualTree*, int dx, int dy) { scrolls.push_back(QPoint(dx, dy)); };
    }
    // A delta of 120 is one notch, and a negative one scrolls towards the end. The pixel delta is
    // left empty, as with an ordinary wheel mouse, so the angle delta is what counts.
    void Wheel(int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPoint p(100, 50);
        QWheelEvent event(p, tree.viewport()->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(tree.viewport(), &event);
    }
    TTextTree tree;
    std::vector<QPoint> scrolls;
};

TEST_F(TreeScrolling, ContentShorterThanTheWindowNeverScrolls)
{
    Make(2);
    // The precondition of the whole test: if the two rows did not fit, the requests below would
    // scroll.
    ASSERT_LT(tree.RangeY(), tree.ClientHeight());
    Wheel(-120);
    Wheel(120);
    Wheel(-240, Qt::ControlModifier);
    Wheel(-120, Qt::ShiftModifier);
    QScrollBar* vertical = tree.verticalScrollBar();
    QScrollBar* horizontal = tree.horizontalScrollBar();
    for (auto action : {QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderPageStepAdd,
                        QAbstractSlider::SliderToMaximum, QAbstractSlider::SliderSingleStepSub,
                        QAbstractSlider::SliderToMinimum}) {
        vertical->triggerAction(action);
        horizontal->triggerAction(action);
    }
    // Calls the handler directly with a position the scroll bar itself could not reach here. The
    // end request must follow, since tracking lasts until then.
    tree.HandleScrollRequest(sbVertical, srThumbTrack, 40);
    tree.HandleScrollRequest(sbVertical, srEndScroll);
    tree.HandleScrollRequest(sbHorizontal, srBottom);
    tree.SetOffsetY(-500);
    tree.SetOffsetX(-500);
    // Positive offsets would push the first row down from the top, so they end at 0 like the
    // negative ones above.
    tree.SetOffsetY(500);
    EXPECT_EQ(tree.OffsetX(), 0);
    EXPECT_EQ(tree.OffsetY(), 0);
    EXPECT_TRUE(scrolls.empty());
    EXPECT_FALSE(tree.TreeStates().Intersects({tsThumbTracking, tsWheelScrolling}));
}

TEST_F(TreeScrolling, WheelNotchesScrollByLinesOfRows)
{
    Make(40);
    // The number of lines per notch comes from the application's setting, so it is read and not
    // assumed. With 3 lines and rows of 18 pixels, one notch gives an offset of -54.
    const int lines = QApplication::wheelScrollLines();
    const int h = tree.DefaultNodeHeight();
    Wheel(-120);
    EXPECT_EQ(tree.OffsetY(), -lines * h);
    Wheel(120);
    EXPECT_EQ(tree.OffsetY(), 0);
    // Ctrl: a page per notch.
    Wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(tree.OffsetY(), -tree.ClientHeight());
    // Far beyond the end: clamped to the last page.
    Wheel(-120 * 100);
    // The lowest offset puts the end of the content at the bottom of the window. With 720 pixels
    // of rows in a height of 200 it is 200 - 720 = -520.
    EXPECT_EQ(tree.OffsetY(), tree.ClientHeight() - tree.RangeY());
    // One event for each of the four wheel turns, the clamped one included.
    ASSERT_EQ(scrolls.size(), 4u);
    EXPECT_EQ(scrolls[0], QPoint(0, -lines * h));
    // Scrolling that changes nothing raises nothing.
    Wheel(-120);
    EXPECT_EQ(scrolls.size(), 4u);
}

TEST_F(TreeScrolling, ShiftOrRowsThatFitTurnTheWheelHorizontal)
{
    Make(40);
    for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
        tree.Texts.insert(n, QStringLiteral("A row text far wider than the tree it is shown in, so it scrolls"));
    // The long texts were put in after the rows were made, so the tree has to work out its width
    // again before RangeX is read.
    tree.UpdateScrollBars(true);
    ASSERT_GT(tree.RangeX(), tree.ClientWidth());
    const int lines = QApplication::wheelScrollLines();
    Wheel(-120, Qt::ShiftModifier);
    EXPECT_EQ(tree.OffsetX(), -lines * tree.HorizontalStep());
    EXPECT_EQ(tree.OffsetY(), 0);
    // Every row fitting: the plain wheel goes sideways too.
    tree.SetRootNodeCount(2);
    // Back to the left edge, so the next check measures one notch alone. The two rows that remain
    // keep their long texts and so can still scroll sideways.
    tree.SetOffsetX(0);
    Wheel(-120);
    EXPECT_EQ(tree.OffsetX(), -lines * tree.HorizontalStep());
    EXPECT_EQ(tree.OffsetY(), 0);
}

// The bar's value is the offset with its sign turned. A step and a page down give -inc -
// ClientHeight, and the step back leaves -ClientHeight exactly.
TEST_F(TreeScrolling, ScrollBarRequestsFollowTheTable)
{
    Make(40);
    const int inc = tree.ScrollBarOptions().VerticalIncrement();
    QScrollBar* bar = tree.verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(tree.OffsetY(), -inc);
    EXPECT_EQ(bar->value(), inc);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(tree.OffsetY(), -inc - tree.ClientHeight());
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(tree.OffsetY(), -tree.ClientHeight());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(tree.OffsetY(), tree.ClientHeight() - tree.RangeY());
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(tree.OffsetY(), 0);
    // For a thumb request the last argument is the bar position, so 123 becomes the offset -123.
    // The tracking state holds until the end request.
    tree.HandleScrollRequest(sbVertical, srThumbTrack, 123);
    EXPECT_TRUE(tree.TreeStates().Contains(tsThumbTracking));
    EXPECT_EQ(tree.OffsetY(), -123);
    tree.HandleScrollRequest(sbVertical, srEndScroll);
    EXPECT_FALSE(tree.TreeStates().Contains(tsThumbTracking));
}

TEST_F(TreeScrolling, ScrollBarsShowWhenTheContentOutgrowsTheWindow)
{
    std::vector<std::pair<TVTScrollBar, bool>> shown;
    // Hooked before Make, so that a bar event during the first showing would be caught as well.
    tree.OnShowScrollBar = [&](TBaseVirtualTree*, TVTScrollBar bar, bool show) { shown.emplace_back(bar, show); };
    Make(2);
    EXPECT_TRUE(shown.empty());
    tree.SetRootNodeCount(40);
    // One event is expected, for the vertical bar. The short row texts fit the width, so the
    // horizontal bar stays away.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(sbVertical, true));
    tree.SetRootNodeCount(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], std::make_pair(sbVertical, false));
}

}  // namespace
}  // namespace quellix
