// The program's standard tree: what the option bytes of the windows build, the popup
// items with their separator and states, the clipboard lines, Save to File through
// the report writers (writer by extension, display texts for people, machine texts
// for programs, numbers typed), natural order, node objects and cell bars. With
// QX_SAVE_IMAGES set, a list window and its popup are saved light and dark.
#include "gui/common_tree.h"

#include "core/colors.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/qt_colors.h"
#include "smarttree/header.h"
#include "support/qt_print.h"
#include "support/recording_display.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

namespace quellix {
namespace {

// Exposes the popup query the mouse and the context-menu key use.
class TTestTree : public TCommonTree {
public:
    using TCommonTree::TCommonTree;
    using TCommonTree::DoCompare;
    // Asks for the menu without a node, without a column and with a point outside the tree. The
    // answer is null when the tree has no popup to offer.
    QMenu* Popup() { return DoGetPopupMenu(nullptr, NoColumn, QPoint(-1, -1)); }
};

// Separators become "-", so one list comparison covers the captions, their order and the place of
// each separator.
QStringList ItemTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Matches the whole caption and returns null when there is none; callers that go on to use the
// action assert on it first.
QAction* Item(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A list as the windows fill it: rows of cell texts per text kind (display texts
// for kinds 0 and 2, machine texts for kind 3), children under some rows.
struct TRowData {
    QStringList Display;
    QStringList Raw;
    // A vector of the type still being defined, which C++17 allows. Nodes point at its elements,
    // so it must not grow once a tree has been filled from it.
    std::vector<TRowData> Children;
};

class CommonTreeTest : public ::testing::Test {
protected:
    // Language and dark mode are shared by the whole process, so both are set before each test and
    // put back after it.
    void SetUp() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        Settings().DarkMode = false;
    }
    void TearDown() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        Settings().DarkMode = false;
    }

    void AddColumns(TCommonTree& tree, const QStringList& names)
    {
        for (const QString& name : names) {
            TVirtualTreeColumn* column = tree.Header().Columns().Add();
            column->SetText(name);
            column->SetWidth(120);
        }
    }

    // Fills the tree through init-node and get-text: each node's object is its row.
    void Fill(TCommonTree& tree, std::vector<TRowData>& rows)
    {
        // The rows are used in place and not copied. Handlers and nodes keep pointers into them,
        // so the vector must stay alive and unchanged in size for as long as the tree may ask.
        m_rows = &rows;
        tree.OnInitNode = [this, &tree](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode node,
                                        TVirtualNodeInitStates& states) {
            // A top-level node has no parent and takes its row from the root vector. Any other
            // node finds its siblings through the parent's object, so the parent must have been
            // initialised before its children.
            std::vector<TRowData>& siblings =
                parent ? tree.GetNodeObject<TRowData>(parent)->Children : *m_rows;
            TRowData* row = &siblings[node->Index];
            tree.SetNodeObject(node, row);
            // Only rows with children are marked so. Expanding them at once makes the deeper rows
            // part of the visible list, without a test having to open them.
            if (!row->Children.empty()) {
                states |= ivsHasChildren;
                states |= ivsExpanded;
            }
        };
        tree.OnInitChildren = [&tree](TBaseVirtualTree*, PVirtualNode node, quint32& count) {
            count = quint32(tree.GetNodeObject<TRowData>(node)->Children.size());
        };
        // Machine texts go out for the raw export kind only, display texts for any other. The text
        // is assigned in each case, empty for a column out of range, because the string may still
        // hold the previous cell's text.
        tree.OnGetText = [&tree](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType kind,
                                 QString& text) {
            const TRowData* row = tree.GetNodeObject<TRowData>(node);
            const QStringList& cells = kind == ttExportRaw ? row->Raw : row->Display;
            text = column >= 0 && column < cells.size() ? cells[column] : QString();
        };
        // Comes last, so that nodes made by it find all three handlers in place.
        tree.SetRootNodeCount(quint32(rows.size()));
    }

    // Not owned; points at the vector last given to Fill.
    std::vector<TRowData>* m_rows = nullptr;
};

// ---- options ------------------------------------------------------------------------

TEST_F(CommonTreeTest, OptionBytesOfTheWindowsBuildTheirTrees)
{
    // Some rows differ in a single bit, which shows its effect: 0x33 adds sorting by click to
    // 0x32, and 0x37 adds "Save to File" to 0x33. In all the rows right-click selection is the
    // opposite of multiple selection, and tree lines are the opposite of the root.
    const struct {
        quint8 Flags;
        bool HeaderShown, ClickSorts, CheckBoxes, MultiSelect, RightClickSelect, Root, TreeLines;
        QStringList Popup;  // empty: no popup of the tree's own
    } cases[] = {
        {0x00, false, false, false, false, true, false, true, {}},
        {0x16, false, false, false, true, false, false, true, {"Copy Row", "Copy All", "Save to File"}},
        {0x28, true, false, true, false, true, false, true, {}},
        {0x32, true, false, false, true, false, false, true, {"Copy Row", "Copy All"}},
        {0x33, true, true, false, true, false, false, true, {"Copy Row", "Copy All"}},
        {0x37, true, true, false, true, false, false, true, {"Copy Row", "Copy All", "Save to File"}},
        {0x44, false, false, false, false, true, true, false, {"Save to File"}},
    };
    for (const auto& c : cases) {
        // A new tree for each row, because options add up over several calls and would spill into
        // the next case.
        TTestTree tree;
        // Kept from before the call, so the masked comparison below can show that the remaining
        // header options are untouched.
        const TVTHeaderOptions headerBefore = tree.Header().Options();
        tree.SetTreeOptions(TCommonTreeOptions(QFlag(c.Flags)));
        SCOPED_TRACE(QString::number(c.Flags, 16).toStdString());
        const TVTHeaderOptions header = tree.Header().Options();
        EXPECT_EQ(tree.CommonOptions(), TCommonTreeOptions(QFlag(c.Flags)));
        EXPECT_EQ(header.testFlag(hoVisible), c.HeaderShown);
        EXPECT_EQ(header.testFlag(hoHeaderClickAutoSort), c.ClickSorts);
        EXPECT_TRUE(header.testFlag(hoAutoResize));
        EXPECT_TRUE(header.testFlag(hoDblClickResize));
        // Nothing else of the header changes.
        EXPECT_EQ(header & ~TVTHeaderOptions(hoVisible | hoHeaderClickAutoSort | hoAutoResize | hoDblClickResize),
                  headerBefore & ~TVTHeaderOptions(hoVisible | hoHeaderClickAutoSort | hoAutoResize | hoDblClickResize));
        EXPECT_EQ(tree.TreeOptions().MiscOptions().testFlag(toCheckSupport), c.CheckBoxes);
        EXPECT_EQ(tree.TreeOptions().SelectionOptions().testFlag(toMultiSelect), c.MultiSelect);
        EXPECT_EQ(tree.TreeOptions().SelectionOptions().testFlag(toRightClickSelect), c.RightClickSelect);
        EXPECT_EQ(tree.TreeOptions().PaintOptions().testFlag(toShowRoot), c.Root);
        EXPECT_EQ(tree.TreeOptions().PaintOptions().testFlag(toShowTreeLines), c.TreeLines);
        // Room for one pointer on a 64-bit build: the object that SetNodeObject ties to the node.
        EXPECT_EQ(tree.NodeDataSize(), 8);
        // Has to stand before the first Popup(), which builds the menu.
        EXPECT_FALSE(tree.PopupBuilt());  // no window popup: built when first asked for
        QMenu* popup = tree.Popup();
        if (c.Popup.isEmpty()) {
            EXPECT_EQ(popup, nullptr);
        } else {
            ASSERT_NE(popup, nullptr);
            EXPECT_EQ(ItemTexts(*popup), c.Popup);
            EXPECT_EQ(tree.Popup(), popup);  // made once
            // As a child of the tree the menu is deleted along with it.
            EXPECT_EQ(popup->parent(), &tree);
        }
    }
}

TEST_F(CommonTreeTest, ALaterCallRemovesNothingAndAddsNoItems)
{
    TTestTree tree;
    QMenu windowPopup;
    tree.SetPopupMenu(&windowPopup);
    // With a window popup present, this first call already settles the menu, even though no option
    // asked for an item. That is why the call with ctoCopy below comes too late to add any.
    tree.SetTreeOptions(TCommonTreeOptions());
    EXPECT_TRUE(tree.PopupBuilt());
    EXPECT_TRUE(windowPopup.actions().isEmpty());
    tree.SetTreeOptions(ctoCopy);
    EXPECT_TRUE(windowPopup.actions().isEmpty());

    TTestTree other;
    other.SetTreeOptions(ctoHeaderSort | ctoMultiSelect | ctoCheckBoxes | ctoTreeMode);
    // An empty set after a full one: the header, sorting, multiple selection and check boxes stay
    // on, since a call only ever adds these.
    other.SetTreeOptions(TCommonTreeOptions());
    EXPECT_TRUE(other.Header().Options().testFlag(hoVisible));
    EXPECT_TRUE(other.Header().Options().testFlag(hoHeaderClickAutoSort));
    EXPECT_TRUE(other.TreeOptions().SelectionOptions().testFlag(toMultiSelect));
    EXPECT_TRUE(other.TreeOptions().MiscOptions().testFlag(toCheckSupport));
    // Only the tree-mode pair follows the last call.
    EXPECT_FALSE(other.TreeOptions().PaintOptions().testFlag(toShowRoot));
    EXPECT_TRUE(other.TreeOptions().PaintOptions().testFlag(toShowTreeLines));
}

TEST_F(CommonTreeTest, WindowPopupGetsASeparatorOnlyAfterALiveCommand)
{
    // The separator needs both, an update handler and a visible item. The second and third rows
    // each lack one of them, and the copy items then follow directly.
    const struct {
        const char* Name;
        bool UpdateHandler;
        bool Visible;
        bool Separator;
    } cases[] = {
        {"live command", true, true, true},
        {"plain item", false, true, false},
        {"hidden command", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestTree tree;
        QMenu windowPopup;
        auto* own = new TUpdateAction(QStringLiteral("Properties"), &windowPopup);
        if (c.UpdateHandler)
            own->OnUpdate = [](TUpdateAction* sender) { sender->setEnabled(true); };
        // Set before SetTreeOptions, because whether a separator is needed is decided during that
        // call.
        own->setVisible(c.Visible);
        windowPopup.addAction(own);
        // The window's popup must be in place before the options are set; the items then go into
        // it.
        tree.SetPopupMenu(&windowPopup);
        tree.SetTreeOptions(ctoCopy);
        const QStringList expected = c.Separator
                                         ? QStringList{"Properties", "-", "Copy Row", "Copy All"}
                                         : QStringList{"Properties", "Copy Row", "Copy All"};
        EXPECT_EQ(ItemTexts(windowPopup), expected);
        // The window popup is the tree's menu; no popup of its own is made.
        EXPECT_EQ(tree.OwnPopupMenu(), nullptr);
    }
}

TEST_F(CommonTreeTest, ItemCaptionsComeFromTheLanguageTable)
{
    // Switched before the options are set and the menu is built, so the captions are made in
    // German.
    Lang().SetLanguage(QStringLiteral("German"));
    TTestTree tree;
    tree.SetTreeOptions(ctoCopy | ctoSave);
    QMenu* popup = tree.Popup();
    ASSERT_NE(popup, nullptr);
    const QStringList expected{Lang().Translate("Copy Row"), Lang().Translate("Copy All"),
                               Lang().Translate("Save to File")};
    EXPECT_EQ(ItemTexts(*popup), expected);
    // Without a German entry the lists would match in English too; this rules that out.
    EXPECT_NE(expected[0], QStringLiteral("Copy Row"));
}

TEST_F(CommonTreeTest, ItemStatesFollowSelectionAndRows)
{
    TTestTree tree;
    AddColumns(tree, {"Name"});
    tree.SetTreeOptions(ctoCopy | ctoSave);
    QMenu* popup = tree.Popup();
    ASSERT_NE(popup, nullptr);
    QAction* copyRow = Item(*popup, "Copy Row");
    QAction* copyAll = Item(*popup, "Copy All");
    QAction* save = Item(*popup, "Save to File");
    ASSERT_TRUE(copyRow && copyAll && save);

    // The signal is sent by hand. The item states are worked out when it arrives, so no menu has
    // to open on screen; after each change to the tree it must be sent again.
    emit popup->aboutToShow();
    EXPECT_FALSE(copyRow->isEnabled());
    EXPECT_FALSE(copyAll->isEnabled());
    EXPECT_FALSE(save->isEnabled());

    std::vector<TRowData> rows{{{"alpha"}, {"alpha"}, {}}, {{"beta"}, {"beta"}, {}}};
    Fill(tree, rows);
    emit popup->aboutToShow();
    // There are rows but none is selected: copying all and saving are possible, copying a row is
    // not.
    EXPECT_FALSE(copyRow->isEnabled());
    EXPECT_TRUE(copyAll->isEnabled());
    EXPECT_TRUE(save->isEnabled());

    tree.SetSelected(tree.GetFirst(), true);
    emit popup->aboutToShow();
    EXPECT_TRUE(copyRow->isEnabled());

    // Every row filtered out: the commands stay, copying gives nothing.
    tree.ApplyTextFilter(QStringLiteral("nothing like it"));
    tree.ClearSelection();
    emit popup->aboutToShow();
    EXPECT_TRUE(copyAll->isEnabled());
    EXPECT_TRUE(save->isEnabled());
    // A known text goes in first, so the empty clipboard afterwards shows that the copy did run
    // and replaced it.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    copyAll->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());

    QAction windowExport(QStringLiteral("Export"));
    // The same rule is on offer for a window's own action. Rows count even while the filter hides
    // all of them, so the action is enabled here and goes off only when the root has no rows left.
    tree.HasRowsUpdate(&windowExport);
    EXPECT_TRUE(windowExport.isEnabled());
    tree.SetRootNodeCount(0);
    tree.HasRowsUpdate(&windowExport);
    EXPECT_FALSE(windowExport.isEnabled());
}

// The tree as the user opens its menu: the context-menu key and a right click.
class CommonTreeMenuTest : public CommonTreeTest {
protected:
    // Fills the tree, shows it and gives it the focus, then lets Qt handle the pending events, so
    // that the window is ready before the first key press or click.
    void Show(TTestTree& tree)
    {
        AddColumns(tree, {"Name"});
        m_rows = {{{"alpha"}, {}, {}}, {{"beta"}, {}, {}}};
        Fill(tree, m_rows);
        tree.resize(300, 150);
        tree.show();
        tree.activateWindow();
        tree.setFocus();
        QCoreApplication::processEvents();
    }
    // Hides the base class's pointer of the same name; Fill belongs to the base and still sets
    // that pointer, to this vector. As a member of the fixture it outlives the tree, which is
    // local to the test.
    std::vector<TRowData> m_rows;
};

TEST_F(CommonTreeMenuTest, TheMenuKeyOpensTheWindowPopupWithTheCopyItems)
{
    // The window's popup, empty or not, gets the items; the key opens it filled.
    for (const bool withOwnItem : {true, false}) {
        SCOPED_TRACE(withOwnItem ? "with a window item" : "empty window popup");
        TTestTree tree;
        QMenu windowPopup;
        if (withOwnItem)
            windowPopup.addAction(QStringLiteral("Refresh"));
        tree.SetPopupMenu(&windowPopup);
        // Called after SetPopupMenu and before the tree is shown; the items are therefore already
        // in the window's popup when the key opens it.
        tree.SetTreeOptions(ctoCopy | ctoMultiSelect);
        Show(tree);
        tree.SetFocusedNode(tree.GetFirst());
        tree.SetSelected(tree.GetFirst(), true);

        QTest::keyClick(&tree, Qt::Key_Menu);
        EXPECT_TRUE(windowPopup.isVisible());
        const QStringList expected = withOwnItem ? QStringList{"Refresh", "Copy Row", "Copy All"}
                                                 : QStringList{"Copy Row", "Copy All"};
        EXPECT_EQ(ItemTexts(windowPopup), expected);
        EXPECT_TRUE(Item(windowPopup, "Copy Row")->isEnabled());
        // The tree must not have made a second menu beside the window's.
        EXPECT_EQ(tree.OwnPopupMenu(), nullptr);
        // The selected row has a single cell, so its line, and with it the whole clipboard text,
        // is "alpha".
        Item(windowPopup, "Copy Row")->trigger();
        windowPopup.hide();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("alpha"));
    }
}

TEST_F(CommonTreeMenuTest, WithoutAWindowPopupTheTreeOpensItsOwn)
{
    TTestTree tree;
    tree.SetTreeOptions(ctoCopy | ctoSave);
    Show(tree);
    // Focused but not selected; the right click further down is what selects a row.
    tree.SetFocusedNode(tree.GetFirst());
    QTest::keyClick(&tree, Qt::Key_Menu);
    // Asked for only after the key press, since the tree's own menu is built when it is first
    // needed.
    QMenu* own = tree.OwnPopupMenu();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(ItemTexts(*own), (QStringList{"Copy Row", "Copy All", "Save to File"}));
    own->hide();
    // Once the menu is closed the tree must have dropped this state as well.
    EXPECT_FALSE(tree.TreeStates().Contains(tsPopupMenuShown));

    // A right click on the second row selects it and opens the same menu on release.
    const QRect row = tree.GetDisplayRect(tree.GetLast(), 0, false);
    const QPoint p(row.center().x(), row.center().y() + tree.HeaderHeightShown());
    QTest::mousePress(tree.viewport(), Qt::RightButton, Qt::NoModifier, p);
    // The press alone must not open anything.
    EXPECT_FALSE(own->isVisible());
    QTest::mouseRelease(tree.viewport(), Qt::RightButton, Qt::NoModifier, p);
    EXPECT_TRUE(own->isVisible());
    // The press moved the selection to the row under the mouse, and opening the menu worked out
    // the item states again, so "Copy Row" is now enabled.
    EXPECT_TRUE(tree.Selected(tree.GetLast()));
    EXPECT_TRUE(Item(*own, "Copy Row")->isEnabled());
    own->hide();
}

TEST_F(CommonTreeMenuTest, WithoutCopyOrSaveNoMenuOpens)
{
    TTestTree tree;
    // The table of option bytes above lists this value with no popup of its own. The key must then
    // neither build a menu nor leave the tree in the state of showing one.
    tree.SetTreeOptions(TCommonTreeOptions(QFlag(0x28)));
    Show(tree);
    tree.SetFocusedNode(tree.GetFirst());
    QTest::keyClick(&tree, Qt::Key_Menu);
    EXPECT_EQ(tree.OwnPopupMenu(), nullptr);
    EXPECT_FALSE(tree.TreeStates().Contains(tsPopupMenuShown));
}

// ---- clipboard ---------------------------------------------------------------------

TEST_F(CommonTreeTest, RowLinesIndentByLevelAndDropTrailingBlanks)
{
    TTestTree tree;
    AddColumns(tree, {"A", "B", "C"});
    tree.SetTreeOptions(ctoCopy | ctoTreeMode);
    // Three levels: a first row with an empty first cell, its child, two grandchildren, and a
    // second top-level row. Empty cells stand at the start, in the middle and at the end of a row,
    // as each place is treated differently.
    std::vector<TRowData> rows{
        {{"", "top", "x"}, {}, {
             {{"child", "", ""}, {}, {
                  {{"a", "", "c"}, {}, {}},
                  {{"a", "", ""}, {}, {}},
              }},
         }},
        {{"last", "1.5 KB", ""}, {}, {}},
    };
    Fill(tree, rows);

    QStringList lines;
    tree.GetRowLines(false, lines);
    // One blank per level goes in front. Empty cells at the end lose their TABs: "child" with two
    // empty cells becomes " child". A gap before a filled cell keeps them, as in "  a\t\tc", and
    // an empty first cell leaves the leading TAB in "\ttop\tx".
    EXPECT_EQ(lines, (QStringList{"\ttop\tx", " child", "  a\t\tc", "  a", "last\t1.5 KB"}));

    tree.CopyToClipboard(false);
    // The first line's leading TAB goes with the trim; no line break at the end.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("top\tx\r\n child\r\n  a\t\tc\r\n  a\r\nlast\t1.5 KB"));

    // Copy Row: the selected rows in the selection's order, one line each.
    PVirtualNode first = tree.GetFirst();
    // Leads to the grandchild whose cells are "a", empty and "c". Copied alone, its line stands in
    // the clipboard without the two blanks of its level.
    PVirtualNode deep = tree.GetFirstChild(tree.GetFirstChild(first));
    tree.SetSelected(deep, true);
    tree.CopyToClipboard(true);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\t\tc"));
}

TEST_F(CommonTreeTest, CopyTakesEveryColumnInIndexOrderAndTheDisplayTexts)
{
    TTestTree tree;
    AddColumns(tree, {"Name", "Hidden", "Size"});
    // One column is hidden and another moved to the front; neither may show in the copied line,
    // which goes by column index and not by what the header displays.
    tree.Header().Columns()[1]->SetOptions(tree.Header().Columns()[1]->Options() & ~TVTColumnOptions(coVisible));
    tree.Header().Columns()[2]->SetPosition(0);
    tree.SetTreeOptions(ctoCopy);
    std::vector<TRowData> rows{{{"app", "secret", "1.2 KB"}, {"app", "secret", "1234"}, {}}};
    Fill(tree, rows);
    QStringList kinds;
    // The handler is copied before it is replaced, because the new one calls it. Calling
    // tree.OnGetText from inside would call the new handler again without end.
    auto getText = tree.OnGetText;
    tree.OnGetText = [&](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVSTTextType kind,
                         QString& text) {
        kinds << QString::number(kind);
        getText(sender, node, column, kind, text);
    };
    QStringList lines;
    tree.GetRowLines(false, lines);
    EXPECT_EQ(lines, QStringList{"app\tsecret\t1.2 KB"});
    // One request per cell, three in all, each with kind 2, for which Fill's handler gives the
    // display text and not the machine text.
    EXPECT_EQ(kinds, (QStringList{"2", "2", "2"}));
}

TEST_F(CommonTreeTest, OneTextPassesFromCellToCell)
{
    // A handler that leaves a cell alone repeats the previous cell's text, and no
    // default text shows: the program's handlers set every cell.
    TTestTree tree;
    AddColumns(tree, {"A", "B"});
    tree.SetTreeOptions(ctoCopy);
    // A default text that is easy to recognise, so it would stand out if it got into the line.
    tree.SetDefaultText(QStringLiteral("Node"));
    // Sets column 0 only. The same string is then passed on for column 1, still holding "first",
    // which is how the line becomes "first\tfirst".
    tree.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex column, TVSTTextType, QString& text) {
        if (column == 0)
            text = QStringLiteral("first");
    };
    tree.SetRootNodeCount(1);
    QStringList lines;
    tree.GetRowLines(false, lines);
    EXPECT_EQ(lines, QStringList{"first\tfirst"});
}

// ---- save to file ------------------------------------------------------------------

TEST(CommonTreeReport, WriterByTheEndOfTheFileName)
{
    // Upper and lower case count the same and only the last ending decides: archive.csv.txt is
    // text and not CSV. Names with no ending or an unknown one, such as table.xlsx, fall back to
    // plain text.
    const std::map<QString, TReportFileKind> cases{
        {"report.txt", TReportFileKind::Text},   {"report.html", TReportFileKind::HTML},
        {"report.htm", TReportFileKind::HTML},   {"REPORT.HTM", TReportFileKind::HTML},
        {"REPORT.CSV", TReportFileKind::CSV},    {"data.xml", TReportFileKind::XML},
        {"data.Json", TReportFileKind::JSON},    {"no extension", TReportFileKind::Text},
        {"archive.csv.txt", TReportFileKind::Text}, {"table.xlsx", TReportFileKind::Text},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(ReportFileKind(name), kind) << name.toStdString();
}

TEST(CommonTreeReport, CellsThatAreNumbers)
{
    // A number here is made of the digits 0 to 9 and nothing else: no sign, blank, point, exponent
    // or unit. Leading zeros are dropped, so 0042 gives 42. The largest value is
    // 18446744073709551615, which is 2^64 - 1, and one more makes the cell text. Length counts
    // too: 255 zeros are still a number, 256 are not.
    const struct {
        QString Text;
        bool Number;
        quint64 Value;
    } cases[] = {
        {"0042", true, 42},
        {"0", true, 0},
        {"18446744073709551615", true, ~quint64(0)},
        {"18446744073709551616", false, 0},
        {"1.5", false, 0},
        {"12 KB", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"-1", false, 0},
        {"1e3", false, 0},
        {"\u0661", false, 0},  // an Arabic-Indic one: digits of other scripts are text
        {QString(255, '0'), true, 0},
        {QString(256, '0'), false, 0},
    };
    for (const auto& c : cases) {
        // Starts from a value that no row expects, so a result of 0 must really have been written.
        // For text cells the value is not looked at.
        quint64 value = 7;
        EXPECT_EQ(ReportCellNumber(c.Text, value), c.Number) << c.Text.toStdString();
        if (c.Number) {
            EXPECT_EQ(value, c.Value) << c.Text.toStdString();
        }
    }
}

class CommonTreeSaveTest : public CommonTreeTest {
protected:
    // The base goes first and sets the language, on which the captions depend. In the rows below
    // the display and the machine text of a size or date always differ, so a saved file shows
    // which of the two it was given.
    void SetUp() override
    {
        CommonTreeTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_form.setWindowTitle(QStringLiteral("Usage"));
        // The form becomes the parent and deletes the tree, so no test may do so. The form's title
        // also serves as the caption in the reports.
        m_tree = new TTestTree(&m_form);
        AddColumns(*m_tree, {"Application", "Hidden", "Downloaded", "Date"});
        TVirtualTreeColumns& columns = m_tree->Header().Columns();
        // With one column hidden and another moved, the saved files can show whether they follow
        // the header or the plain column index.
        columns[1]->SetOptions(columns[1]->Options() & ~TVTColumnOptions(coVisible));
        columns[3]->SetPosition(1);  // display order: Application, Date, Downloaded
        m_tree->SetTreeOptions(ctoSave | ctoHeader);
        m_rows = {
            {{"browser", "x", "1.2 KB", "Today"}, {"browser", "x", "0042", "2026-12-14"}, {}},
            {{"mail", "y", "12 KB", "13.12.2026"}, {"mail", "y", "18446744073709551615", "2026-12-13"}, {}},
        };
        Fill(*m_tree, m_rows);
    }

    // Saves through the file dialog, which the recording display answers with the given name, and
    // reads the file back from exactly that path. If the file is missing, the failure is noted,
    // the text comes back empty and the test goes on. The byte order mark is looked for in the raw
    // bytes, before they are decoded.
    QString Save(const QString& name, bool* withBom = nullptr)
    {
        m_display.Log->FileDialogAnswer = m_dir.filePath(name);
        m_tree->SaveToFile();
        QFile file(m_display.Log->FileDialogAnswer);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        if (withBom)
            *withBom = bytes.startsWith("\xEF\xBB\xBF");
        return QString::fromUtf8(bytes);
    }

    test::ScopedRecordingDisplay m_display;
    QTemporaryDir m_dir;
    QWidget m_form;
    // Not owned here; it is a child of m_form.
    TTestTree* m_tree = nullptr;
    std::vector<TRowData> m_rows;
};

TEST_F(CommonTreeSaveTest, DialogOffersTheFiveFormats)
{
    m_tree->SaveToFile();  // cancelled: nothing written
    ASSERT_EQ(m_display.Log->FileDialogFilters.size(), 1);
    // Plain text stands first and is also the default extension, checked just below.
    EXPECT_EQ(m_display.Log->FileDialogFilters[0],
              QStringLiteral("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json"));
    EXPECT_EQ(m_display.Log->FileDialogExtensions[0], QStringLiteral("txt"));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());

    Lang().SetLanguage(QStringLiteral("German"));
    m_tree->SaveToFile();
    // The log goes on from the first call, hence index 1. The filter follows the language at the
    // time of saving, although the tree was set up in English.
    const QString german = m_display.Log->FileDialogFilters[1];
    EXPECT_TRUE(german.startsWith(Lang().Translate("Plain text") + QStringLiteral("|*.txt|CSV|*.csv|")))
        << german.toStdString();
}

TEST_F(CommonTreeSaveTest, TextAndHtmlGetTheDisplayTexts)
{
    bool bom = false;
    const QString text = Save(QStringLiteral("report.txt"), &bom);
    EXPECT_TRUE(bom);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Columns are padded with blanks; reducing each run to one blank makes the comparison
    // independent of the column widths.
    for (QString& line : lines)
        line = line.simplified();
    // The window's caption, then the visible columns in display order (the hidden
    // one left out), the rule and the rows.
    const qsizetype header = lines.indexOf(QStringLiteral("Application Date Downloaded"));
    // Catches a header that was not found, which would be -1, and one on the very first line,
    // where the window's caption belongs.
    ASSERT_GE(header, 1) << text.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Usage")));
    // After the header come the rule at +1 and the two rows at +2 and +3, so at least header + 4
    // lines must exist before they are read.
    ASSERT_GE(lines.size(), header + 4);
    EXPECT_EQ(lines[header + 2], QStringLiteral("browser Today 1.2 KB"));
    EXPECT_EQ(lines[header + 3], QStringLiteral("mail 13.12.2026 12 KB"));
    EXPECT_FALSE(text.contains(QStringLiteral("Hidden")));

    // ".html" too is a web page; its title is the tree's own text.
    m_tree->setWindowTitle(QStringLiteral("Applications"));
    const QString html = Save(QStringLiteral("report.html"));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE"), Qt::CaseInsensitive)) << html.left(40).toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Applications</title>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Usage")));  // the window's caption
    EXPECT_TRUE(html.contains(QStringLiteral("1.2 KB")));
    // The machine form of the date must not get into a page made for reading.
    EXPECT_FALSE(html.contains(QStringLiteral("2026-12-14")));
}

TEST_F(CommonTreeSaveTest, CsvXmlAndJsonGetTheMachineTexts)
{
    const QString csv = Save(QStringLiteral("REPORT.CSV"));
    EXPECT_TRUE(csv.contains(QStringLiteral("browser")));
    EXPECT_TRUE(csv.contains(QStringLiteral("2026-12-14")));
    // The largest 64-bit value must come through digit by digit; on its way through a double or a
    // signed number it would change.
    EXPECT_TRUE(csv.contains(QStringLiteral("18446744073709551615")));
    EXPECT_FALSE(csv.contains(QStringLiteral("KB")));
    EXPECT_FALSE(csv.contains(QStringLiteral("Today")));
    EXPECT_FALSE(csv.contains(QStringLiteral("0042")));  // written as the number 42
    EXPECT_TRUE(csv.contains(QStringLiteral("42")));
    // The date stands before the size, as in the header's display order. By column index the size
    // would come first.
    EXPECT_LT(csv.indexOf(QStringLiteral("2026-12-14")), csv.indexOf(QStringLiteral("42")));

    const QString xml = Save(QStringLiteral("data.xml"));
    EXPECT_TRUE(xml.contains(QStringLiteral("2026-12-13")));
    // The number is the whole content of its element, with no leading zeros and no unit.
    EXPECT_TRUE(xml.contains(QStringLiteral(">42<")));
    EXPECT_FALSE(xml.contains(QStringLiteral("KB")));
    EXPECT_FALSE(xml.contains(QStringLiteral("secret")));

    bool bom = true;
    const QString json = Save(QStringLiteral("data.json"), &bom);
    // Unlike the text report, JSON is written without a byte order mark, which some JSON readers
    // do not accept.
    EXPECT_FALSE(bom);
    EXPECT_TRUE(json.contains(QStringLiteral("2026-12-14")));
    EXPECT_TRUE(json.contains(QStringLiteral("42")));
    EXPECT_FALSE(json.contains(QStringLiteral("0042")));
    EXPECT_FALSE(json.contains(QStringLiteral("Today")));
}

TEST_F(CommonTreeSaveTest, FilteredRowsLeaveTheHeaderAlone)
{
    // No row is left to write, but the save still makes a valid file that holds the header.
    m_tree->ApplyTextFilter(QStringLiteral("nothing like it"));
    const QString text = Save(QStringLiteral("empty.txt"));
    EXPECT_TRUE(text.contains(QStringLiteral("Application")));
    EXPECT_FALSE(text.contains(QStringLiteral("browser")));
}

TEST_F(CommonTreeSaveTest, AFileThatCannotBeCreatedIsReported)
{
    // The menu command shows the failure, on the list's window; nothing escapes.
    m_display.Log->FileDialogAnswer = m_dir.filePath(QStringLiteral("no such folder/report.txt"));
    QMenu* popup = m_tree->Popup();
    ASSERT_NE(popup, nullptr);
    // Needed before the item can be used: it is the signal that brings the item's enabled state up
    // to date.
    emit popup->aboutToShow();
    QAction* save = Item(*popup, "Save to File");
    ASSERT_TRUE(save && save->isEnabled());
    save->trigger();
    ASSERT_EQ(m_display.Log->Messages.size(), 1u);
    EXPECT_EQ(m_display.Log->Messages[0].first, mkError);
    EXPECT_TRUE(m_display.Log->Messages[0].second.contains(QStringLiteral("no such folder/report.txt")));
    // The box belongs to the list's window: after a file dialog no window is active.
    ASSERT_EQ(m_display.Log->Owners.size(), 1);
    const auto* owner = qobject_cast<const QWidget*>(m_display.Log->Owners[0]);
    ASSERT_NE(owner, nullptr);
    // Only the window is compared, so the tree and the form itself would both be accepted as
    // owner.
    EXPECT_EQ(owner->window(), &m_form);
}

// ---- order, node objects -----------------------------------------------------------

TEST_F(CommonTreeTest, RowsSortInNaturalOrderUnlessTheOwnerCompares)
{
    TTestTree tree;
    AddColumns(tree, {"Name"});
    tree.SetTreeOptions(ctoHeaderSort);
    // Chosen so that plain text order would give a different result: by characters file10 comes
    // before file9, by number 9 comes before 10. Case does not count, so File1 goes ahead of
    // file9, and the empty text comes before everything else.
    std::vector<TRowData> rows{{{"file10"}, {}, {}}, {{"file9"}, {}, {}}, {{""}, {}, {}}, {{"File1"}, {}, {}}};
    Fill(tree, rows);
    // Walks the nodes as they now stand, so it shows the order after the latest sort.
    auto order = [&] {
        QStringList texts;
        for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNextSibling(node))
            texts << tree.Text(node, 0);
        return texts;
    };
    tree.SortTree(0, sdAscending);
    EXPECT_EQ(order(), (QStringList{"", "File1", "file9", "file10"}));
    tree.SortTree(0, sdDescending);
    EXPECT_EQ(order(), (QStringList{"file10", "file9", "File1", ""}));

    // The owner's compare wins, with its result as given.
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
        // Compares by length only. After the descending sort the first node is "file10" and the
        // last one is empty, so the result is 6 - 0 = 6. It has to come back as 6 and not be
        // reduced to 1.
        result = tree.Text(a, 0).size() - tree.Text(b, 0).size();
    };
    EXPECT_EQ(tree.DoCompare(tree.GetFirst(), tree.GetLast(), 0), 6);
}

TEST_F(CommonTreeTest, NodeObjectsLiveInTheNodeData)
{
    TTestTree tree;
    tree.SetTreeOptions(TCommonTreeOptions());
    std::vector<int> items{10, 20, 30};
    std::vector<int*> freed;
    // Each node gets the address of its element, so items must not be resized while the tree holds
    // nodes.
    tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        tree.SetNodeObject(node, &items[node->Index]);
    };
    // The node's data must still be readable when this handler is called, otherwise an owner could
    // not release its objects here.
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { freed.push_back(tree.GetNodeObject<int>(node)); };
    tree.SetRootNodeCount(3);
    PVirtualNode second = tree.GetNextSibling(tree.GetFirst());
    EXPECT_EQ(tree.GetNodeObject<int>(second), &items[1]);
    // Reads the same pointer through the plain data area: SetNodeObject stores it right at the
    // start of the node's data.
    EXPECT_EQ(*tree.GetNodeData<void*>(second), &items[1]);
    tree.Clear();
    // The order in which nodes are freed is left open. Sorted addresses within one vector come out
    // in element order, so the comparison does not depend on it.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<int*>{&items[0], &items[1], &items[2]}));
}

// ---- cell bars ---------------------------------------------------------------------

struct TBarCanvas {
    // A new QImage has undefined pixels, so the constructor has to fill it with white before
    // anything is counted.
    QImage Image{100, 20, QImage::Format_ARGB32};
    TBarCanvas() { Image.fill(Qt::white); }
    // The painter lives only within this call. It has finished by the time the pixels are read.
    void Draw(const QRect& cell, quint64 value, quint64 max, TColor color)
    {
        QPainter painter(&Image);
        TCommonTree::DrawCellBar(painter, cell, value, max, color);
    }
    // Counts each pixel that is not pure white, so even a faint trace of a bar is noticed.
    int Ink() const
    {
        int count = 0;
        for (int y = 0; y < Image.height(); ++y)
            for (int x = 0; x < Image.width(); ++x)
                count += Image.pixelColor(x, y) != QColor(Qt::white);
        return count;
    }
    // The rightmost column of row y that is not white (-1: none).
    int LastInk(int y) const
    {
        for (int x = Image.width() - 1; x >= 0; --x)
            if (Image.pixelColor(x, y) != QColor(Qt::white))
                return x;
        return -1;
    }
    // The counterpart of LastInk, searching from the left.
    int FirstInk(int y) const
    {
        for (int x = 0; x < Image.width(); ++x)
            if (Image.pixelColor(x, y) != QColor(Qt::white))
                return x;
        return -1;
    }
};

TEST(CommonTreeBar, NothingToDraw)
{
    // Each row leads to a width of 0 by another way. A maximum of 0 must not be divided by. The
    // cell is made one pixel smaller on each side, so 2 pixels leave none, and 1 of 1000 in a cell
    // of 100 gives 98 * 0.001, which is cut to 0.
    const struct {
        const char* Name;
        QRect Cell;
        quint64 Value, Max;
    } cases[] = {
        {"value 0", QRect(0, 0, 100, 20), 0, 100},
        {"maximum 0", QRect(0, 0, 100, 20), 5, 0},
        {"cell 2 pixels wide", QRect(0, 0, 2, 20), 100, 100},
        {"rounds to nothing", QRect(0, 0, 100, 20), 1, 1000},
    };
    for (const auto& c : cases) {
        TBarCanvas canvas;
        canvas.Draw(c.Cell, c.Value, c.Max, 0x0000FF);
        EXPECT_EQ(canvas.Ink(), 0) << c.Name;
    }
}

TEST(CommonTreeBar, WidthIsTheShareOfTheShrunkCell)
{
    const TColor red = 0x0000FF;  // 0x00BBGGRR
    Settings().DarkMode = false;
    TBarCanvas full;
    // Value equals maximum, so the bar takes up the whole shrunk cell, 80 - 2 = 78 pixels wide.
    full.Draw(QRect(10, 0, 80, 20), 500, 500, red);
    // The shrunk rectangle: x 11..88, y 1..18.
    EXPECT_EQ(full.FirstInk(10), 11);
    EXPECT_EQ(full.LastInk(10), 88);
    EXPECT_EQ(full.Image.pixelColor(50, 0), QColor(Qt::white));
    EXPECT_EQ(full.Image.pixelColor(50, 19), QColor(Qt::white));
    // Taken from the middle of the bar for the fill and, on the next line, from its top row for
    // the outline, which is lightened less and so stands out against it.
    EXPECT_EQ(full.Image.pixelColor(50, 10), ToQColor(LightenColor(red, 75)));  // fill
    EXPECT_EQ(full.Image.pixelColor(50, 1), ToQColor(LightenColor(red, 60)));   // outline

    TBarCanvas half;
    half.Draw(QRect(10, 0, 80, 20), 1, 2, red);  // 39 of 78 pixels
    EXPECT_EQ(half.FirstInk(10), 11);
    // Starts at 11 and is 39 pixels wide, so the last one is at x = 49.
    EXPECT_EQ(half.LastInk(10), 11 + 39 - 1);

    Settings().DarkMode = true;
    TBarCanvas dark;
    dark.Draw(QRect(10, 0, 80, 20), 500, 500, red);
    EXPECT_EQ(dark.Image.pixelColor(50, 10), ToQColor(DarkenColor(red, 75)));
    // The outline stands out from a dark list by 3:1 (the darkened red alone would not).
    const QColor outline = dark.Image.pixelColor(50, 1);
    // The first check repeats the expected calculation against the list's dark background; the
    // second measures the contrast of the painted pixel itself, so a mistake in WithContrast would
    // not go unnoticed.
    EXPECT_EQ(outline.rgb(), WithContrast(ToQColor(DarkenColor(red, 60)), QColor(42, 42, 42), 3.0).rgb());
    EXPECT_GE(ContrastRatio(outline, QColor(42, 42, 42)), 3.0);
    // There is no fixture here to put the shared setting back.
    Settings().DarkMode = false;
}

TEST(CommonTreeBar, OnAListWithADarkPaletteTheBarIsDarkened)
{
    const TColor red = 0x0000FF;
    Settings().DarkMode = false;
    struct TBarWidget : QWidget {
        // Paints as a list does: first its own base colour, then the bar on top.
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), palette().color(QPalette::Base));
            TCommonTree::DrawCellBar(painter, QRect(10, 0, 80, 20), 500, 500, 0x0000FF);
        }
    };
    for (const bool darkPalette : {false, true}) {
        // DarkMode stays false in both rounds and only the widget's base colour changes. A
        // darkened bar therefore shows that DrawCellBar goes by the widget being painted and not
        // by the setting alone.
        TBarWidget widget;
        widget.resize(100, 20);
        QPalette palette;
        palette.setColor(QPalette::Base, darkPalette ? QColor(30, 30, 30) : QColor(Qt::white));
        widget.setPalette(palette);
        // grab() paints the widget into an image without showing it.
        const QImage image = widget.grab().toImage();
        EXPECT_EQ(image.pixelColor(50, 10), ToQColor(darkPalette ? DarkenColor(red, 75) : LightenColor(red, 75)))
            << (darkPalette ? "dark palette" : "light palette");
    }
}

// ---- a list window as the user sees it ---------------------------------------------

class CommonTreeLookTest : public CommonTreeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CommonTreeLookTest, SortedListWithBarsAndItsPopup)
{
    const bool dark = GetParam();
    // Stands before the form, so the form is gone before the look is put back.
    test::ScopedLook look(dark);
    Settings().DarkMode = dark;
    QWidget form;
    form.setWindowTitle(QStringLiteral("Applications"));
    auto* layout = new QVBoxLayout(&form);
    auto* tree = new TTestTree(&form);
    layout->addWidget(tree);
    // A fixed font and pixel size keep the rows and texts alike in both pictures.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    tree->setFont(font);
    AddColumns(*tree, {"Application", "Downloaded", "Uploaded"});
    tree->Header().Columns()[0]->SetWidth(160);
    tree->Header().Columns()[1]->SetAlignment(taRightJustify);
    tree->Header().Columns()[2]->SetAlignment(taRightJustify);
    tree->SetTreeOptions(TCommonTreeOptions(QFlag(0x37)));

    std::vector<TRowData> rows;
    std::vector<quint64> down;
    for (int i = 0; i < 300; ++i) {
        // Spreads the sizes over the range 1 to 1000 KB without an obvious order and without a
        // zero: app0 gets 1 KB, app1 920 KB and app2 839 KB. As the rows are in no order of size,
        // the bars in the picture vary clearly.
        const quint64 bytes = quint64((i * 7919) % 1000 + 1) * 1024;
        down.push_back(bytes);
        rows.push_back({{QStringLiteral("app%1").arg(i), QStringLiteral("%1 KB").arg(bytes / 1024),
                         QStringLiteral("%1 KB").arg(bytes / 2048)},
                        {},
                        {}});
    }
    quint64 maxDown = 0;
    for (quint64 bytes : down)
        maxDown = std::max(maxDown, bytes);
    Fill(*tree, rows);
    // As the windows do: the bar before the cell's text, so the text stays readable.
    tree->OnBeforeCellPaint = [&](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                  TVTCellPaintMode mode, const QRect& cellRect, QRect&) {
        // The cell's handler is called in more than one mode, and the bar is drawn in the paint
        // mode only. The row number comes from the address of the node's object within rows and
        // not from the node's place, which changes with sorting. For this rows must not be
        // reallocated.
        if (mode == cpmPaint && column == 1)
            TCommonTree::DrawCellBar(canvas, cellRect, down[size_t(tree->GetNodeObject<TRowData>(node) - rows.data())],
                                     maxDown, 0xD77800);
    };
    form.resize(460, 320);
    form.show();
    QCoreApplication::processEvents();

    // A click on the "Application" header sorts naturally: app0, app1, app2, ... app10.
    const int headerY = tree->Header().Height() / 2;
    QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(40, headerY));
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(40, headerY));
    EXPECT_EQ(tree->Header().SortColumn(), 0);
    QStringList firstRows;
    for (PVirtualNode node = tree->GetFirst(); node && firstRows.size() < 12; node = tree->GetNextSibling(node))
        firstRows << tree->Text(node, 0);
    EXPECT_EQ(firstRows.mid(0, 3), (QStringList{"app0", "app1", "app2"}));
    // Plain text order would put app10 right after app1. At place 10 it shows that the number is
    // compared as a number.
    EXPECT_EQ(firstRows[10], QStringLiteral("app10"));

    // After the sort this is app2. It is selected, while the bar is measured on app1, one row
    // above.
    PVirtualNode third = tree->GetNextSibling(tree->GetNextSibling(tree->GetFirst()));
    tree->SetSelected(third, true);
    tree->SetFocusedNode(third);
    QCoreApplication::processEvents();
    const QImage shot = test::Shot(form, dark ? QStringLiteral("common_tree_dark") : QStringLiteral("common_tree_light"));

    // The second row's bar (not the selected row: the selection is painted over
    // what the owner draws before the cell): inside the Downloaded cell, in the
    // bar's fill colour.
    PVirtualNode second = tree->GetNextSibling(tree->GetFirst());
    const QRect cell = tree->GetDisplayRect(second, 1, false);
    const QPoint origin = tree->viewport()->mapTo(&form, QPoint(0, 0));
    const QColor fill = ToQColor(dark ? DarkenColor(0xD77800, 75) : LightenColor(0xD77800, 75));
    const quint64 value = down[size_t(tree->GetNodeObject<TRowData>(second) - rows.data())];
    // The same calculation as for the bar itself: the value's share of the cell, less one pixel on
    // each side. For app1 that is 920 of at most 997 KB, about 92 percent of the width.
    const int barWidth = int(double(value) / double(maxDown) * (cell.width() - 2));
    EXPECT_GT(barWidth, 4);
    // Two pixels in from each edge, past the gap around the bar and past its outline, so only the
    // fill is looked at.
    const QRect barArea(origin.x() + cell.left() + 2, origin.y() + cell.top() + 2, barWidth - 4, cell.height() - 4);
    // The left side is the number of pixels that do have the fill colour. More than one full line
    // of them is enough, because the cell's text is painted over the bar and covers part of it.
    EXPECT_GT(barArea.width() * barArea.height() - test::PixelsUnlike(shot, barArea, fill), barArea.width())
        << "the bar's fill is missing";

    QMenu* popup = tree->Popup();
    ASSERT_NE(popup, nullptr);
    popup->setFont(font);
    // popup() returns at once, unlike exec(), so the test can take its picture while the menu is
    // open.
    popup->popup(tree->mapToGlobal(QPoint(80, 80)));
    QCoreApplication::processEvents();
    // Opening the menu has brought the states up to date, and one row is selected.
    EXPECT_TRUE(Item(*popup, "Copy Row")->isEnabled());
    const QImage menuShot = test::Shot(*popup, dark ? QStringLiteral("common_tree_popup_dark")
                                                    : QStringLiteral("common_tree_popup_light"));
    EXPECT_GT(menuShot.width(), 40);
    popup->hide();
    Settings().DarkMode = false;
}

// Gives the two runs the names Light and Dark in the test output in place of numbers.
INSTANTIATE_TEST_SUITE_P(LightAndDark, CommonTreeLookTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace quellix
