// The string tree classes: their options classes, the default text and the
// per-node area the string tree keeps apart from the user data.
#include "smarttree/string_tree.h"

#include "support/qt_print.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// The options are fetched through the base class to show that the object held there is itself a
// TStringTreeOptions. The second tree then takes over one string option and one misc option, so a
// transfer that dropped either group would fail.
TEST(StringTree, SmartTreeUsesStringTreeOptions)
{
    TSmartStringTree tree;
    auto* options = dynamic_cast<TStringTreeOptions*>(&static_cast<TBaseVirtualTree&>(tree).TreeOptions());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->StringOptions(), TVTStringOptions(toAutoAcceptEditChange));
    EXPECT_EQ(options->PaintOptions().toInt(), 0x1AB1u);

    TSmartStringTree other;
    TStringTreeOptions wanted(nullptr);
    wanted.SetStringOptions(toShowStaticText);
    wanted.SetMiscOptions(toCheckSupport);
    other.SetTreeOptions(wanted);
    EXPECT_EQ(other.TreeOptions().StringOptions(), TVTStringOptions(toShowStaticText));
    EXPECT_EQ(other.TreeOptions().MiscOptions(), TVTMiscOptions(toCheckSupport));
}

TEST(StringTree, DefaultTextOnlyForTreesMadeWithoutAParent)
{
    TSmartStringTree loose;
    EXPECT_EQ(loose.DefaultText(), QStringLiteral("Node"));
    QWidget form;
    // Never deleted here: form is its Qt parent and destroys it at the end of the scope.
    auto* owned = new TSmartStringTree(&form);
    EXPECT_EQ(owned->DefaultText(), QString());
}

TEST(StringTree, UserDataLiesBehindTheStringTreesOwnArea)
{
    TSmartStringTree tree;
    // Set before the node is added, since the node's memory has to include these 8 bytes.
    tree.SetNodeDataSize(sizeof(quint64));
    PVirtualNode node = tree.AddChild(nullptr);
    auto* data = tree.GetNodeData<quint64>(node);
    ASSERT_NE(data, nullptr);
    *data = ~quint64(0);
    const auto* base = reinterpret_cast<const char*>(node);
    // At least, not exactly: padding may follow the node record and the string tree's 8 bytes to
    // reach the alignment checked next.
    EXPECT_GE(reinterpret_cast<const char*>(data) - base, qptrdiff(sizeof(TVirtualNode) + 8));
    EXPECT_EQ(reinterpret_cast<quintptr>(data) % 8, 0u);
    // The string tree's own 8 bytes right behind the node record hold the cached
    // width of the main text (4 bytes, 0 until measured) and zero padding; writing
    // the user data leaves them alone.
    quint64 own = 0;
    memcpy(&own, base + sizeof(TVirtualNode), sizeof(own));
    // The user data was filled with one bits, so an overlap would show up here as a value other
    // than 0. On a little-endian machine the upper half of own is the second four bytes, the
    // padding, and the lower half is the width.
    EXPECT_EQ(own >> 32, 0u);
    EXPECT_EQ(qint32(own & 0xFFFFFFFFu), tree.CachedTextWidth(node));
}

}  // namespace
}  // namespace quellix

// ---------------------------------------------------------------------------
// Texts, widths and the text filter

#include "smarttree/header.h"
#include "smarttree/painting.h"

#include <QCoreApplication>
#include <QPainter>
#include <map>
#include <set>

namespace quellix {
namespace {

::testing::AssertionResult Consistent(const TBaseVirtualTree& tree)
{
    // The reason travels in the assertion's message, so a failed EXPECT_TRUE prints what is broken
    // and not just false.
    QString why;
    if (tree.CheckInvariants(&why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why.toStdString();
}

// A small tree of named nodes: each node has a path name ("0", "0.1", "0.1.0"),
// children from a table, and three cells from a table of texts.
struct TFilterOwner {
    // Cell texts by path name. A path missing here yields empty texts in all columns.
    std::map<QString, QStringList> Cells;
    // Number of children by path name; having an entry is what makes a node report ivsHasChildren.
    std::map<QString, quint32> Children;
    std::set<QString> Expanded;
    // Columns in the order OnGetText was asked for them, repeats included; a test clears it to see
    // the requests of one step alone.
    std::vector<TColumnIndex> AskedColumns;

    // Puts the index of each ancestor in front while walking up and stops below the root node,
    // which has no part in the name. The first child of the second child of the first top-level
    // node goes from "0" over "1.0" to "0.1.0".
    static QString Path(TBaseVirtualTree* tree, PVirtualNode node)
    {
        QString path = QString::number(node->Index);
        for (PVirtualNode run = node->Parent; run && run != tree->RootNode(); run = run->Parent)
            path = QString::number(run->Index) + QLatin1Char('.') + path;
        return path;
    }

    // The tables must be filled before the tree initialises a node, because its children and
    // expanded state are looked up at that moment. The handlers keep a pointer to this owner, so
    // it must not be moved or destroyed while the tree can still call them.
    void Attach(TSmartStringTree& tree)
    {
        tree.OnInitNode = [this](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node,
                                 TVirtualNodeInitStates& states) {
            const QString path = Path(sender, node);
            if (Children.count(path))
                states |= ivsHasChildren;
            if (Expanded.count(path))
                states |= ivsExpanded;
        };
        tree.OnInitChildren = [this](TBaseVirtualTree* sender, PVirtualNode node, quint32& count) {
            count = Children[Path(sender, node)];
        };
        tree.OnGetText = [this](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                QString& text) {
            AskedColumns.push_back(column);
            const QStringList& cells = Cells[Path(sender, node)];
            // A column outside the list, a negative one too, gives an empty text, so a row may
            // have fewer cells than the tree has columns.
            text = column >= 0 && column < cells.size() ? cells[column] : QString();
        };
    }

    // Path names of the effectively visible nodes in display order.
    static QStringList Shown(TSmartStringTree& tree)
    {
        QStringList shown;
        for (PVirtualNode run = tree.GetFirstVisible(); run; run = tree.GetNextVisible(run))
            shown << Path(&tree, run);
        return shown;
    }
};

// One tree goes through the filters in turn, so each has to replace the one before: the empty
// filter at the end must bring back everything that zzz hid. Under abc, 1.0 disappears although
// its parent matches, because a match keeps its ancestors and not its children; 3 disappears as
// well, since the Ä in its child's text is not an A.
TEST(TextFilter, KeepsMatchesAndTheirAncestorsAndCountsStayExact)
{
    TSmartStringTree tree;
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().Add();
    TFilterOwner owner;
    owner.Children = {{"0", 2}, {"0.1", 2}, {"1", 1}, {"3", 1}};
    owner.Expanded = {"0", "0.1", "1"};  // 3 stays collapsed
    owner.Cells = {
        {"0", {"parent", "-", "-"}},          {"0.0", {"child", "xAbCx", "-"}},
        {"0.1", {"middle", "-", "-"}},        {"0.1.0", {"deep", "-", "has ABC"}},
        {"0.1.1", {"deep too", "-", "-"}},    {"1", {"abc", "-", "-"}},
        {"1.0", {"no", "no", "no"}},          {"2", {"none", "of", "these"}},
        {"3", {"closed", "-", "-"}},          {"3.0", {"ÄBC inside", "-", "-"}},
        {"4", {"nothing", "-", "-"}},
    };
    owner.Attach(tree);
    tree.SetRootNodeCount(5);
    const QStringList all = {"0", "0.0", "0.1", "0.1.0", "0.1.1", "1", "1.0", "2", "3", "4"};
    // The state before any filter; if tables and tree disagree here, the comparisons below would
    // mean nothing, so the test stops.
    ASSERT_EQ(TFilterOwner::Shown(tree), all);

    struct TCase {
        QString Filter;
        QStringList Shown;
    };
    const TCase cases[] = {
        // ABC, xAbCx and abc in any column, with their ancestors.
        {"abc", {"0", "0.0", "0.1", "0.1.0", "1"}},
        // Case mapping beyond ASCII; 3 shows for its matching child, which stays
        // hidden because the filter expands nothing.
        {"äbc", {"3"}},
        {"DEEP", {"0", "0.1", "0.1.0", "0.1.1"}},
        {"zzz", {}},
        {"", all},
    };
    for (const TCase& c : cases) {
        tree.ApplyTextFilter(c.Filter);
        EXPECT_EQ(TFilterOwner::Shown(tree), c.Shown) << c.Filter.toStdString();
        // The tree's own count is held against the walk done by Shown. For äbc it must be 1, not
        // 2: 3.0 matches but lies under a collapsed parent.
        EXPECT_EQ(tree.VisibleCount(), quint32(c.Shown.size())) << c.Filter.toStdString();
        EXPECT_TRUE(Consistent(tree)) << c.Filter.toStdString();
    }
    // The collapsed parent's matching child is unfiltered: expanding shows it.
    tree.ApplyTextFilter(QStringLiteral("äbc"));
    // The last top-level node is 4, so its previous sibling is 3.
    tree.SetExpanded(tree.GetLastChild(nullptr)->PrevSibling, true);
    EXPECT_EQ(TFilterOwner::Shown(tree), (QStringList{"3", "3.0"}));
    EXPECT_TRUE(Consistent(tree));
}

TEST(TextFilter, TreeWithoutColumnsFiltersOnColumnZero)
{
    TSmartStringTree tree;
    TFilterOwner owner;
    owner.Cells = {{"0", {"alpha"}}, {"1", {"beta"}}, {"2", {"Alphabet"}}};
    owner.Attach(tree);
    tree.SetRootNodeCount(3);
    // Requests made while the nodes were set up must not count, only those from the filter on.
    owner.AskedColumns.clear();
    tree.ApplyTextFilter(QStringLiteral("ALPHA"));
    EXPECT_EQ(TFilterOwner::Shown(tree), (QStringList{"0", "2"}));
    // The set folds repeats, so any number of requests for column 0 gives {0}, while a single
    // request for a negative column would add a second member.
    EXPECT_EQ(std::set<TColumnIndex>(owner.AskedColumns.begin(), owner.AskedColumns.end()),
              std::set<TColumnIndex>{0});
    EXPECT_TRUE(Consistent(tree));
}

TEST(StringTreeTexts, DefaultTextFillsCellsTheOwnerLeavesAlone)
{
    TSmartStringTree loose;
    loose.SetRootNodeCount(1);
    EXPECT_EQ(loose.Text(loose.GetFirst(), 0), QStringLiteral("Node"));
    EXPECT_EQ(loose.StaticText(loose.GetFirst(), 0), QString());
    QWidget form;
    auto* owned = new TSmartStringTree(&form);
    owned->SetRootNodeCount(1);
    // The handler leaves text as it got it, so what comes back is the tree's default, empty here
    // because the tree has a parent. The loose tree above has no handler at all and falls back to
    // its default in the same way.
    owned->OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString&) {};
    EXPECT_EQ(owned->Text(owned->GetFirst(), 0), QString());
}

// The main column's width is measured once per node and kept in the node until
// the node is invalidated or the font changes; painting measures only the rows it
// paints.
TEST(StringTreeTexts, MainTextWidthIsCachedPerNode)
{
    TSmartStringTree tree;
    // Lets show() lay out and paint the tree without a window appearing on the screen.
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.resize(300, 120);
    int asks = 0;
    tree.OnGetText = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, QString& text) {
        ++asks;
        text = QStringLiteral("row %1").arg(node->Index);
    };
    // Far more rows than a height of 120 can show, which keeps the last one out of the paint.
    tree.SetRootNodeCount(100);
    tree.show();
    QCoreApplication::processEvents();
    QImage image(tree.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    tree.viewport()->render(&image);
    PVirtualNode first = tree.GetFirst();
    PVirtualNode last = tree.GetLast();
    const int width = tree.CachedTextWidth(first);
    EXPECT_GT(width, 2 * tree.TextMargin());
    EXPECT_EQ(tree.CachedTextWidth(last), 0);  // never painted, never measured
    // The cached value is the advance of the text plus one margin on either side: an advance of 30
    // with a margin of 4 would be stored as 38.
    EXPECT_EQ(width, QFontMetrics(tree.font()).horizontalAdvance(QStringLiteral("row 0")) + 2 * tree.TextMargin());

    tree.InvalidateNode(first);
    // Invalidating just clears the width; the next paint measures again and, with text and font
    // unchanged, arrives at the same number.
    EXPECT_EQ(tree.CachedTextWidth(first), 0);
    tree.viewport()->render(&image);
    EXPECT_EQ(tree.CachedTextWidth(first), width);
    QFont bigger = tree.font();
    bigger.setPixelSize(30);
    tree.setFont(bigger);
    // Read before any repaint, so the font change itself has to clear the cache; otherwise the old
    // font's width would live on.
    EXPECT_EQ(tree.CachedTextWidth(first), 0);
    EXPECT_EQ(tree.EllipsisWidth(), QFontMetrics(bigger).horizontalAdvance(QStringLiteral("...")));
}

// Static texts follow the main text with one text margin between; in a
// right-justified column they stand left of it.
TEST(StringTreeTexts, StaticTextFollowsTheMainText)
{
    TSmartStringTree tree;
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.resize(400, 80);
    for (int i = 0; i < 2; ++i)
        tree.Header().Columns().Add()->SetWidth(180);
    tree.Header().Columns()[1]->SetAlignment(taRightJustify);
    TStringTreeOptions options(nullptr);
    // Starts from the tree's current options, so that one flag is added and the rest stays as it
    // was.
    options.Assign(tree.TreeOptions());
    options.SetStringOptions(options.StringOptions() | toShowStaticText);
    tree.SetTreeOptions(options);
    tree.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType type, QString& text) {
        text = type == ttStatic ? QStringLiteral("(static)") : QStringLiteral("main");
    };
    // Keyed by column and text, since one cell draws two texts, the main and the static one.
    std::map<std::pair<TColumnIndex, QString>, QRect> rects;
    tree.OnDrawText = [&](TBaseVirtualTree*, QPainter&, PVirtualNode, TColumnIndex column, const QString& text,
                          const QRect& r, bool&) { rects[{column, text}] = r; };
    tree.SetRootNodeCount(1);
    tree.show();
    QCoreApplication::processEvents();
    QImage image(tree.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    tree.viewport()->render(&image);
    const int mainWidth = QFontMetrics(tree.font()).horizontalAdvance(QStringLiteral("main"));
    const int nodeWidth = mainWidth + 2 * tree.TextMargin();
    const QRect leftMain = rects[{0, QStringLiteral("main")}];
    const QRect leftStatic = rects[{0, QStringLiteral("(static)")}];
    // The two margin terms cancel, so the static text starts mainWidth plus two margins to the
    // right of the main text's start. With a width of 30 and a margin of 4, a main text at 10 puts
    // the static one at 48.
    EXPECT_EQ(leftStatic.left(), leftMain.left() - tree.TextMargin() + tree.TextMargin() + nodeWidth);
    const QRect rightMain = rects[{1, QStringLiteral("main")}];
    const QRect rightStatic = rects[{1, QStringLiteral("(static)")}];
    // The mirror image, measured from the right edges: with the same 30 and 4, a main text ending
    // at 300 puts the static one's end at 262.
    EXPECT_EQ(rightStatic.right(), rightMain.right() + tree.TextMargin() - tree.TextMargin() - nodeWidth);
    EXPECT_LT(rightStatic.right(), rightMain.right() - mainWidth);
}

// With toAutoSpanColumns a cell spreads over its empty neighbours, which are then
// not painted on their own.
TEST(StringTreeTexts, AutoSpanColumnsCoversEmptyNeighbours)
{
    TSmartStringTree tree;
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.resize(400, 80);
    for (int i = 0; i < 4; ++i)
        tree.Header().Columns().Add()->SetWidth(90);
    TStringTreeOptions options(nullptr);
    options.Assign(tree.TreeOptions());
    options.SetAutoOptions(options.AutoOptions() | toAutoSpanColumns);
    tree.SetTreeOptions(options);
    tree.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex column, TVSTTextType, QString& text) {
        // Columns 1 and 2 are empty, so the cell of column 0 may run over them and has to stop at
        // column 3, which has a text.
        text = column == 0 || column == 3 ? QStringLiteral("text") : QString();
    };
    std::map<TColumnIndex, QRect> cells;
    tree.OnAfterCellPaint = [&](TBaseVirtualTree*, QPainter&, PVirtualNode, TColumnIndex column, const QRect& r) {
        cells[column] = r;
    };
    tree.SetRootNodeCount(1);
    tree.show();
    QCoreApplication::processEvents();
    QImage image(tree.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    tree.viewport()->render(&image);
    // Fatal on purpose: with a key missing, the lookups below would insert an empty rectangle and
    // compare that.
    ASSERT_EQ(cells.size(), 2u);
    // Three columns of 90 make 270: the cell of column 0 covers 0..269 and column 3 begins right
    // behind it.
    EXPECT_EQ(cells[0].width(), 270);
    EXPECT_EQ(cells[3].left(), 270);
}

}  // namespace
}  // namespace quellix
