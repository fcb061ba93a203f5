// Walks, enumerations, sorting, expansion and the row geometry with and without
// the position cache.
#include "smarttree/core.h"
#include "smarttree/header.h"

#include "support/case_name.h"
#include "support/qt_print.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <algorithm>
#include <numeric>
#include <random>
#include <set>

namespace quellix {
namespace {

// ---------------------------------------------------------------------------
// One fixture with hidden, filtered, collapsed and not yet initialised nodes:
//   A (expanded): A1, A2 (hidden), A3 (filtered)
//   B (collapsed): B1, B2
//   C (hidden, expanded): C1
//   D (filtered, expanded): D1
//   E
struct TSpec {
    const char* Name;
    // A vector of the type being defined is allowed as a member since C++17.
    std::vector<TSpec> Children;
    // The flags are set by position, in the order expanded, hidden, filtered: A3 with false,
    // false, true is filtered only.
    bool Expanded = false;
    bool Hidden = false;
    bool Filtered = false;
};

// The nodes store pointers into this structure, so it is built once and stays in place until the
// program ends.
const TSpec& Fixture()
{
    static const TSpec root{"root",
                            {TSpec{"A", {TSpec{"A1", {}}, TSpec{"A2", {}, false, true}, TSpec{"A3", {}, false, false, true}}, true},
                             TSpec{"B", {TSpec{"B1", {}}, TSpec{"B2", {}}}},
                             TSpec{"C", {TSpec{"C1", {}}}, true, true},
                             TSpec{"D", {TSpec{"D1", {}}}, true, false, true},
                             TSpec{"E", {}}},
                            true};
    return root;
}

class FixtureTree : public ::testing::Test {
protected:
    // Connects the tree to the specification. Nodes are created empty and learn what they are only
    // when the tree asks for it, and each question is logged, so a test can check which nodes a
    // walk touched and in which order.
    void SetUp() override
    {
        // Must come before the nodes are created. Each node holds just a pointer to its spec, so
        // there is nothing to release.
        tree.SetNodeDataSize(sizeof(const TSpec*));
        tree.OnInitNode = [this](TBaseVirtualTree* sender, PVirtualNode parent, PVirtualNode node,
                                 TVirtualNodeInitStates& states) {
            // A top-level node has no parent here and takes its spec from the root. For all others
            // the parent must be initialised already, because its stored pointer is followed.
            const TSpec& parentSpec = parent ? *Spec(parent) : Fixture();
            const TSpec& spec = parentSpec.Children[node->Index];
            *sender->GetNodeData<const TSpec*>(node) = &spec;
            log << QStringLiteral("init:%1").arg(spec.Name);
            // Only announces children. Their number is asked for later, through OnInitChildren, if
            // the tree needs it.
            if (!spec.Children.empty())
                states |= ivsHasChildren;
            if (spec.Expanded)
                states |= ivsExpanded;
            if (spec.Filtered)
                states |= ivsFiltered;
            // Hiding goes through the tree's setter; the other properties are returned as init
            // states.
            if (spec.Hidden)
                sender->SetVisible(node, false);
        };
        tree.OnInitChildren = [this](TBaseVirtualTree*, PVirtualNode node, quint32& count) {
            log << QStringLiteral("children:%1").arg(Spec(node)->Name);
            count = quint32(Spec(node)->Children.size());
        };
        // One node for each of A to E. They are allocated but not yet initialised, and the log
        // starts empty for the test.
        tree.SetRootNodeCount(5);
        log.clear();
    }
    // Only for initialised nodes when the result is followed: before that the stored pointer is
    // null.
    const TSpec* Spec(PVirtualNode node) { return *tree.GetNodeData<const TSpec*>(node); }
    QString Name(PVirtualNode node)
    {
        // NoInit walks meet nodes that have no spec yet: name them by position.
        const TSpec* const* data = tree.GetNodeData<const TSpec*>(node);
        if (data && *data)
            return QString::fromLatin1((*data)->Name);
        // Level and index, so the third top-level node is "#0.2".
        return QStringLiteral("#%1.%2").arg(tree.GetNodeLevel(node)).arg(node->Index);
    }
    // Follows next from the first node until it returns null and joins the names with blanks. An
    // empty walk gives an empty string.
    QString Walk(const std::function<PVirtualNode()>& first, const std::function<PVirtualNode(PVirtualNode)>& next)
    {
        QStringList names;
        for (PVirtualNode run = first(); run; run = next(run))
            names << Name(run);
        return names.join(QLatin1Char(' '));
    }
    // Clears the log after initialising the whole tree, so that any later entry comes from the
    // walk under test.
    void InitialiseAll() { tree.EnsureNodeInitialized(nullptr, true), log.clear(); }

    TBaseVirtualTree tree;
    // The questions the tree asked, such as "init:A" or "children:A", in order.
    QStringList log;
};

TEST_F(FixtureTree, TreeOrderInitialisesAndCreatesEveryNode)
{
    // This walk ignores hidden, filtered and collapsed states, so it initialises and visits all
    // twelve nodes.
    EXPECT_EQ(Walk([&] { return tree.GetFirst(); }, [&](PVirtualNode n) { return tree.GetNext(n); }),
              "A A1 A2 A3 B B1 B2 C C1 D D1 E");
    // Initialisation is done step by step: B is not touched before A's last child has been
    // visited, and no node is asked twice.
    EXPECT_EQ(log.join(' '), "init:A children:A init:A1 init:A2 init:A3 init:B children:B init:B1 init:B2 "
                             "init:C children:C init:C1 init:D children:D init:D1 init:E");
}

TEST_F(FixtureTree, DisplayOrderSkipsHiddenFilteredAndCollapsedNodes)
{
    // A2 and A3 are initialised but not returned, because only initialising them reveals that they
    // are hidden or filtered. A filtered node does not take its children with it, so D1 appears
    // without D. A hidden one does, so C1 is missing along with C.
    EXPECT_EQ(Walk([&] { return tree.GetFirstVisible(); }, [&](PVirtualNode n) { return tree.GetNextVisible(n); }),
              "A A1 B D1 E");
    // B's children are never asked for; C1 is created (C expands itself) but never read.
    EXPECT_EQ(log.join(' '), "init:A children:A init:A1 init:A2 init:A3 init:B init:C children:C init:D "
                             "children:D init:D1 init:E");
    // Counted after the walk, when the states of the nodes that matter are known.
    EXPECT_EQ(tree.VisibleCount(), 5u);
}

TEST_F(FixtureTree, WalksOverAllocatedNodesAskNothing)
{
    // Without initialisation no children exist yet and nothing is known to be hidden or filtered.
    // The tree walk and the visible walk therefore both give the five top-level nodes.
    EXPECT_EQ(Walk([&] { return tree.GetFirstNoInit(); }, [&](PVirtualNode n) { return tree.GetNextNoInit(n); }),
              "#0.0 #0.1 #0.2 #0.3 #0.4");
    EXPECT_EQ(Walk([&] { return tree.GetFirstVisibleNoInit(); },
                   [&](PVirtualNode n) { return tree.GetNextVisibleNoInit(n); }),
              "#0.0 #0.1 #0.2 #0.3 #0.4");
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(FixtureTree, WalkTablesOnTheInitialisedTree)
{
    InitialiseAll();
    // Each walk is stored as a function and run later, in the loop. The reverse walks must be
    // exact mirrors of the forward ones.
    struct {
        const char* Name;
        std::function<QString()> Run;
        const char* Expected;
    } cases[] = {
        {"tree order", [&] { return Walk([&] { return tree.GetFirst(); }, [&](PVirtualNode n) { return tree.GetNext(n); }); },
         "A A1 A2 A3 B B1 B2 C C1 D D1 E"},
        {"reverse tree order",
         [&] { return Walk([&] { return tree.GetLast(); }, [&](PVirtualNode n) { return tree.GetPrevious(n); }); },
         "E D1 D C1 C B2 B1 B A3 A2 A1 A"},
        {"display order",
         [&] { return Walk([&] { return tree.GetFirstVisible(); }, [&](PVirtualNode n) { return tree.GetNextVisible(n); }); },
         "A A1 B D1 E"},
        {"reverse display order",
         [&] {
             return Walk([&] { return tree.GetLastVisible(); }, [&](PVirtualNode n) { return tree.GetPreviousVisible(n); });
         },
         "E D1 B A1 A"},
        {"children of A",
         [&] {
             // The range form visits direct children only, whatever their state, so the hidden A2
             // and the filtered A3 are included.
             QStringList names;
             for (PVirtualNode n : tree.ChildNodes(tree.GetFirst()))
                 names << Name(n);
             return names.join(' ');
         },
         "A1 A2 A3"},
        {"visible children of A",
         [&] {
             return Walk([&] { return tree.GetFirstVisibleChild(tree.GetFirst()); },
                         [&](PVirtualNode n) { return tree.GetNextVisibleSibling(n); });
         },
         "A1"},
        {"initialised nodes",
         [&] {
             return Walk([&] { return tree.GetFirstInitialized(); },
                         [&](PVirtualNode n) { return tree.GetNextInitialized(n); });
         },
         "A A1 A2 A3 B B1 B2 C C1 D D1 E"},
        {"visible enumeration",
         [&] {
             QStringList names;
             for (PVirtualNode n : tree.VisibleNodes())
                 names << Name(n);
             return names.join(' ');
         },
         "A A1 B D1 E"},
        {"visible enumeration with filtered",
         [&] {
             QStringList names;
             // The same result as the plain enumeration: A3 and D stay out here. The test below
             // brings them in through the paint option.
             for (PVirtualNode n : tree.VisibleNodes(nullptr, true, true))
                 names << Name(n);
             return names.join(' ');
         },
         "A A1 B D1 E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Run(), c.Expected) << c.Name;
    // Everything was initialised before, so none of the walks may have asked a question.
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(FixtureTree, ShowingFilteredNodesPutsThemIntoTheDisplayOrder)
{
    InitialiseAll();
    // Added to the options already set. A3 and D join the display order and raise the count from 5
    // to 7, while the hidden A2 and C with its child stay out.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowFilteredNodes);
    EXPECT_EQ(Walk([&] { return tree.GetFirstVisible(); }, [&](PVirtualNode n) { return tree.GetNextVisible(n); }),
              "A A1 A3 B D D1 E");
    EXPECT_EQ(tree.VisibleCount(), 7u);
    EXPECT_TRUE(tree.CheckInvariants());
}

TEST_F(FixtureTree, VisibleStepsFromNodesOffTheDisplay)
{
    InitialiseAll();
    // Finds a node by its spec name, without initialising anything, or returns null. The cast on
    // the last return is needed so that both returns have the same type.
    auto node = [&](const char* name) {
        for (PVirtualNode run = tree.GetFirstNoInit(); run; run = tree.GetNextNoInit(run))
            if (Name(run) == QLatin1String(name))
                return run;
        return PVirtualNode(nullptr);
    };
    // After collapsed B, C is hidden and D is filtered, so the next row is D1.
    EXPECT_EQ(Name(tree.GetNextVisible(node("B1"))), "D1");     // inside collapsed B
    EXPECT_EQ(Name(tree.GetNextVisible(node("A2"))), "B");      // hidden
    EXPECT_EQ(Name(tree.GetNextVisible(node("C1"))), "D1");     // below a hidden node
    EXPECT_EQ(Name(tree.GetPreviousVisible(node("B2"))), "B");  // inside collapsed B
    EXPECT_EQ(Name(tree.GetPreviousVisible(node("D1"))), "B");  // D filtered, C hidden
    // B is itself on the display, although its children are not.
    EXPECT_EQ(Name(tree.GetVisibleParent(node("B2"))), "B");
    // Levels count from 0 at the top.
    EXPECT_EQ(tree.GetNodeLevel(node("B2")), 1u);
    EXPECT_TRUE(tree.HasAsParent(node("B2"), node("B")));
    // A node does not count as its own ancestor.
    EXPECT_FALSE(tree.HasAsParent(node("B"), node("B")));
}

TEST_F(FixtureTree, SelectedWalkFindsNodesInCollapsedBranches)
{
    EXPECT_EQ(tree.GetFirstSelected(), nullptr);
    InitialiseAll();
    // Second top-level node, last child. Such a pointer path works only after InitialiseAll has
    // created the children.
    PVirtualNode b2 = tree.RootNode()->FirstChild->NextSibling->LastChild;
    PVirtualNode a1 = tree.RootNode()->FirstChild->FirstChild;
    // Selected in the opposite of tree order, so the walk must return the nodes by position and
    // not by time of selection.
    tree.AddToSelection(b2);
    tree.AddToSelection(a1);
    EXPECT_EQ(Walk([&] { return tree.GetFirstSelected(); }, [&](PVirtualNode n) { return tree.GetNextSelected(n); }),
              "A1 B2");
    // With true, nodes below another selected node are dropped, leaving A and B2. With false all
    // three remain.
    tree.AddToSelection(tree.RootNode()->FirstChild);
    EXPECT_EQ(tree.GetSortedSelection(true).size(), 2u);  // A1 lies below A
    EXPECT_EQ(tree.GetSortedSelection(false).size(), 3u);
}

TEST(TreeWalks, AnEmptyTreeAnswersNothing)
{
    TBaseVirtualTree tree;
    EXPECT_EQ(tree.GetFirst(), nullptr);
    EXPECT_EQ(tree.GetFirstVisible(), nullptr);
    EXPECT_EQ(tree.GetLast(), nullptr);
    EXPECT_EQ(tree.TopNode(), nullptr);
    EXPECT_EQ(tree.GetFirstSelected(), nullptr);
    // Counts the expand and compare events together, since none of either may occur.
    int events = 0;
    tree.OnExpanding = [&](TBaseVirtualTree*, PVirtualNode, bool&) { ++events; };
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int&) { ++events; };
    tree.FullExpand();
    tree.FullCollapse();
    tree.SortTree(0, sdAscending);
    EXPECT_EQ(events, 0);
}

TEST(TreeWalks, ChildrenAboveOrderPutsParentsAfterTheirChildren)
{
    TBaseVirtualTree tree;
    PVirtualNode a = tree.AddChild(nullptr);
    PVirtualNode a1 = tree.AddChild(a);
    PVirtualNode b = tree.AddChild(nullptr);
    // Expands a; otherwise a1 would not be in the display order at all.
    tree.ToggleNode(a);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toChildrenAbove);
    std::vector<PVirtualNode> order;
    for (PVirtualNode run = tree.GetFirstVisible(); run; run = tree.GetNextVisible(run))
        order.push_back(run);
    EXPECT_EQ(order, (std::vector<PVirtualNode>{a1, a, b}));
    // The second argument decides whether the children-above order counts. With true, a follows
    // its child a1; with false the parent still comes first, in spite of the paint option.
    EXPECT_EQ(tree.GetNext(a1, true), a);
    EXPECT_EQ(tree.GetNext(a, false), a1);
}

// ---------------------------------------------------------------------------
// Sorting

struct TSortCase {
    const char* Name;
    TSortDirection Direction;
    // Whether a compare handler is connected. Without one the tree has no keys to sort by.
    bool WithHandler;
    std::vector<int> Expected;  // original positions in the new order
};

class SortTable : public ::testing::TestWithParam<TSortCase> {};

TEST_P(SortTable, SortsSiblingsStably)
{
    const TSortCase& c = GetParam();
    // Key 1 is at positions 1 and 3, key 2 at 2 and 5, key 3 at 0 and 4. Ascending this gives 1,
    // 3, 2, 5, 0, 4. Descending gives 0, 4, 2, 5, 1, 3: equal keys keep their original order, so
    // it is not simply the ascending result reversed.
    const std::vector<int> keys = {3, 1, 2, 1, 3, 2};
    TBaseVirtualTree tree;
    // Room for two numbers: the key, and the original position that makes equal keys
    // distinguishable.
    tree.SetNodeDataSize(sizeof(int) * 2);
    for (size_t i = 0; i < keys.size(); ++i) {
        PVirtualNode node = tree.AddChild(nullptr);
        int* data = tree.GetNodeData<int>(node);
        data[0] = keys[i];
        data[1] = int(i);
    }
    std::vector<TVTOperationKind> operations;
    tree.OnStartOperation = [&](TBaseVirtualTree*, TVTOperationKind k) { operations.push_back(k); };
    if (c.WithHandler)
        tree.OnCompareNodes = [](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex column,
                                 int& result) {
            // The column given to Sort must reach the handler unchanged, even when it is no
            // column.
            EXPECT_EQ(column, NoColumn);
            result = sender->GetNodeData<int>(a)[0] - sender->GetNodeData<int>(b)[0];
        };
    // A null node means the top level.
    tree.Sort(nullptr, NoColumn, c.Direction);
    std::vector<int> order;
    quint32 index = 0;
    for (PVirtualNode run = tree.GetFirst(); run; run = tree.GetNextSibling(run)) {
        order.push_back(tree.GetNodeData<int>(run)[1]);
        // Index must be renumbered to match the new sibling links.
        EXPECT_EQ(run->Index, index++);
    }
    EXPECT_EQ(order, c.Expected) << c.Name;
    // Exactly one operation is reported, including the case where no handler is set.
    EXPECT_EQ(operations, std::vector<TVTOperationKind>{okSortNode});
    EXPECT_TRUE(tree.CheckInvariants());
}

INSTANTIATE_TEST_SUITE_P(Table, SortTable,
                         ::testing::Values(TSortCase{"ascending", sdAscending, true, {1, 3, 2, 5, 0, 4}},
                                           TSortCase{"descending", sdDescending, true, {0, 4, 2, 5, 1, 3}},
                                           TSortCase{"none sorts descending", sdNone, true, {0, 4, 2, 5, 1, 3}},
                                           TSortCase{"no handler keeps the order", sdAscending, false,
                                                     {0, 1, 2, 3, 4, 5}}),
                         test::TCaseName());

TEST(TreeSorting, ANodeWithoutChildrenIsLeftAlone)
{
    TBaseVirtualTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    int starts = 0;
    tree.OnStartOperation = [&](TBaseVirtualTree*, TVTOperationKind) { ++starts; };
    // The node has no children, so no operation is even announced.
    tree.Sort(node, 0, sdAscending);
    EXPECT_EQ(starts, 0);
}

// Keys with many repeats in orders the sort treats apart (in order, reversed, an
// ordered run with more after it, a reversed run with more after it, shuffled), each
// sorted both ways: the same order as a stable sort of the keys, Index and the sibling
// links rebuilt.
TEST(TreeSorting, OrdersLikeAStableSortWhateverTheOrderBefore)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    for (int size : {2, 3, 17, 300}) {
        std::vector<int> shuffled(size_t(size), 0);
        // Only eleven different keys, so sizes 17 and 300 must contain repeats and stability
        // matters.
        for (int& key : shuffled)
            key = int(random() % 11);
        std::vector<int> sorted = shuffled;
        std::stable_sort(sorted.begin(), sorted.end());
        std::vector<int> reversed(sorted.rbegin(), sorted.rend());
        std::vector<int> orderedRun = sorted;
        // The ordered part is followed by the same number of shuffled keys, giving twice the size.
        orderedRun.insert(orderedRun.end(), shuffled.begin(), shuffled.end());
        // A short falling run in front of shuffled keys that are at most 10.
        std::vector<int> reversedRun = {30, 20, 10};
        reversedRun.insert(reversedRun.end(), shuffled.begin(), shuffled.end());
        for (const std::vector<int>& keys : {shuffled, sorted, reversed, orderedRun, reversedRun})
            for (TSortDirection direction : {sdAscending, sdDescending}) {
                TBaseVirtualTree tree;
                tree.SetNodeDataSize(sizeof(int) * 2);
                for (size_t i = 0; i < keys.size(); ++i) {
                    int* data = tree.GetNodeData<int>(tree.AddChild(nullptr));
                    data[0] = keys[i];
                    data[1] = int(i);
                }
                tree.OnCompareNodes = [](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex,
                                         int& result) {
                    result = sender->GetNodeData<int>(a)[0] - sender->GetNodeData<int>(b)[0];
                };
                tree.Sort(nullptr, 0, direction);

                std::vector<int> expected(keys.size());
                std::iota(expected.begin(), expected.end(), 0);
                // Sorts the positions by their keys, which gives the order expected in data[1].
                // Descending uses the opposite comparison instead of reversing the result, since
                // reversing would also turn equal keys around.
                std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                    return direction == sdAscending ? keys[size_t(a)] < keys[size_t(b)]
                                                    : keys[size_t(a)] > keys[size_t(b)];
                });
                std::vector<int> order;
                quint32 index = 0;
                for (PVirtualNode run = tree.GetFirst(); run; run = tree.GetNextSibling(run)) {
                    order.push_back(tree.GetNodeData<int>(run)[1]);
                    ASSERT_EQ(run->Index, index++);
                }
                // An ASSERT, so that the first wrong combination ends the test instead of
                // repeating the failure for many nodes.
                ASSERT_EQ(order, expected) << "size " << size << ", direction " << direction;
                ASSERT_TRUE(tree.CheckInvariants());
            }
    }
}

// A compare handler that cancels the sort: nothing is compared after it, every node
// stays in the list, and the next sort compares again.
TEST(TreeSorting, ACancelledSortComparesNoMoreAndKeepsEveryNode)
{
    TBaseVirtualTree tree;
    tree.SetNodeDataSize(sizeof(int));
    // 37 and 200 have no common factor, so the keys are 0 to 199, each once, in a scattered order:
    // 0, 37, 74, 111, 148, 185, 22 and so on.
    for (int i = 0; i < 200; ++i)
        *tree.GetNodeData<int>(tree.AddChild(nullptr)) = (i * 37) % 200;
    int compares = 0;
    // Captured by reference, so the second sort below can switch the cancelling off.
    int cancelAt = 50;
    tree.OnCompareNodes = [&](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
        // The handler still fills in a result for this call; the cancel takes effect for the
        // comparisons after it.
        if (++compares == cancelAt)
            sender->CancelOperation();
        result = *sender->GetNodeData<int>(a) - *sender->GetNodeData<int>(b);
    };
    tree.Sort(nullptr, 0, sdAscending);
    // Equal, not merely close: call 50 must be the last one.
    EXPECT_EQ(compares, cancelAt);
    std::set<int> keys;
    for (PVirtualNode run = tree.GetFirst(); run; run = tree.GetNextSibling(run))
        keys.insert(*tree.GetNodeData<int>(run));
    // The keys are distinct, so 200 different ones mean that no node was lost when the interrupted
    // sort relinked the list.
    EXPECT_EQ(keys.size(), 200u);
    EXPECT_TRUE(tree.CheckInvariants());

    compares = 0;
    // The counter starts at 1 in the handler and never equals -1.
    cancelAt = -1;
    tree.Sort(nullptr, 0, sdAscending);
    // The earlier cancel must not carry over to a new sort.
    EXPECT_GT(compares, 200);
    // Below the smallest key, 0. The comparison can be strict because no key occurs twice.
    int previous = -1;
    for (PVirtualNode run = tree.GetFirst(); run; run = tree.GetNextSibling(run)) {
        EXPECT_GT(*tree.GetNodeData<int>(run), previous);
        previous = *tree.GetNodeData<int>(run);
    }
}

TEST(TreeSorting, AutoSortLeavesCollapsedBranchesUnsorted)
{
    for (bool autoSort : {true, false}) {
        TBaseVirtualTree tree;
        // The option is on by default, so only the second round has to remove it.
        if (!autoSort)
            tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() & ~TVTAutoOptions(toAutoSort));
        tree.SetNodeDataSize(sizeof(int));
        auto add = [&](PVirtualNode parent, int key) {
            PVirtualNode node = tree.AddChild(parent);
            *tree.GetNodeData<int>(node) = key;
            return node;
        };
        // Both levels start in the wrong order: 2 before 1 at the top, and 9 before 8 in each
        // branch. Any part that SortTree reaches is therefore seen to change.
        PVirtualNode expanded = add(nullptr, 2);
        PVirtualNode collapsed = add(nullptr, 1);
        add(expanded, 9);
        add(expanded, 8);
        add(collapsed, 9);
        add(collapsed, 8);
        // Only this branch is expanded; the other one stays collapsed in both rounds.
        tree.ToggleNode(expanded);
        tree.OnCompareNodes = [](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex, int& r) {
            r = *sender->GetNodeData<int>(a) - *sender->GetNodeData<int>(b);
        };
        tree.SortTree(0, sdAscending);
        EXPECT_EQ(tree.RootNode()->FirstChild, collapsed);
        EXPECT_EQ(*tree.GetNodeData<int>(expanded->FirstChild), 8);
        // With auto sort on, SortTree passes over the collapsed branch and 9 stays first. With it
        // off the whole tree is sorted and 8 comes first.
        EXPECT_EQ(*tree.GetNodeData<int>(collapsed->FirstChild), autoSort ? 9 : 8) << "autoSort " << autoSort;
    }
}

TEST(TreeSorting, AutoSortWithoutASortColumnComparesNothing)
{
    TBaseVirtualTree tree;
    int compares = 0;
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int&) { ++compares; };
    // The two preconditions of the test: auto sort is on, but no column is chosen to sort by. If a
    // default changed, the test would otherwise prove nothing.
    ASSERT_TRUE(tree.TreeOptions().AutoOptions().testFlag(toAutoSort));
    ASSERT_EQ(tree.Header().SortColumn(), NoColumn);
    // Nodes are added in three ways: many within an update block, one by AddChild, and one by
    // InsertNode.
    tree.BeginUpdate();
    tree.SetRootNodeCount(50);
    tree.EndUpdate();
    tree.AddChild(nullptr);
    tree.InsertNode(tree.GetFirst(), amInsertAfter);
    EXPECT_EQ(compares, 0);

    tree.Header().Columns().Add();
    tree.Header().SetSortColumn(0);
    // Reset after choosing the sort column, so that comparisons made by that step do not count for
    // the insertion below.
    compares = 0;
    tree.BeginUpdate();
    tree.AddChild(nullptr);
    tree.EndUpdate();
    EXPECT_GT(compares, 0);
}

// ---------------------------------------------------------------------------
// Expansion

TEST(TreeExpansion, FullExpandExpandsEveryNodeOnce)
{
    TBaseVirtualTree tree;
    tree.OnInitNode = [](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates& s) {
        // Levels 0 and 1 have children and level 2 does not. With two nodes at each place this
        // makes 2 + 4 + 8 = 14 nodes.
        if (sender->GetNodeLevel(node) < 2)
            s |= ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, quint32& count) { count = 2; };
    tree.SetRootNodeCount(2);
    std::vector<PVirtualNode> expanding, expanded;
    tree.OnExpanding = [&](TBaseVirtualTree*, PVirtualNode n, bool&) { expanding.push_back(n); };
    tree.OnExpanded = [&](TBaseVirtualTree*, PVirtualNode n) { expanded.push_back(n); };
    // The tree starts with two bare nodes, so the others are created while the expansion goes
    // down.
    tree.FullExpand();
    EXPECT_EQ(tree.TotalCount(), 14u);
    // The eight nodes without children get the events too, and are marked expanded below.
    EXPECT_EQ(expanding.size(), 14u);
    // Both events must occur for the same nodes in the same order.
    EXPECT_EQ(expanded, expanding);
    for (PVirtualNode run = tree.GetFirstNoInit(); run; run = tree.GetNextNoInit(run))
        EXPECT_TRUE(run->Has(vsExpanded));
    EXPECT_EQ(tree.VisibleCount(), 14u);
    EXPECT_TRUE(tree.CheckInvariants());
    tree.FullCollapse();
    // Only the two top-level nodes are left on the display.
    EXPECT_EQ(tree.VisibleCount(), 2u);
    EXPECT_TRUE(tree.CheckInvariants());
}

TEST(TreeExpansion, RefusedToggleChangesNothing)
{
    TBaseVirtualTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    tree.AddChild(node);
    // Refuses each expansion through the allowed argument.
    tree.OnExpanding = [](TBaseVirtualTree*, PVirtualNode, bool& allowed) { allowed = false; };
    // Taken before the toggle. A refused expansion must not add the child's height.
    const quint32 height = node->TotalHeight;
    tree.ToggleNode(node);
    EXPECT_FALSE(node->Has(vsExpanded));
    EXPECT_EQ(node->TotalHeight, height);
    EXPECT_EQ(tree.VisibleCount(), 1u);
}

TEST(TreeExpansion, AutoFreeOnCollapseAsksForTheChildrenAgain)
{
    TBaseVirtualTree tree;
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoFreeOnCollapse);
    tree.OnInitNode = [](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates& s) {
        // Only the top-level node has children, so the handler for child counts is asked about
        // this node alone.
        if (sender->GetNodeLevel(node) == 0)
            s |= ivsHasChildren;
    };
    int asked = 0;
    int freed = 0;
    tree.OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode, quint32& count) {
        ++asked;
        count = 3;
    };
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    tree.SetRootNodeCount(1);
    // GetFirst initialises the node, which is what tells the tree that it has children.
    PVirtualNode node = tree.GetFirst();
    tree.ToggleNode(node);
    tree.GetNext(node);  // initialises one child
    // Collapsing now frees the children.
    tree.ToggleNode(node);
    EXPECT_EQ(node->ChildCount, 0u);
    // The flag must outlast the freed children, because it makes the next expansion ask for them
    // again.
    EXPECT_TRUE(node->Has(vsHasChildren));
    // Three children were freed, but the event is raised only for the one that had been
    // initialised.
    EXPECT_EQ(freed, 1);
    tree.ToggleNode(node);
    // Once for each of the two expansions.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(node->ChildCount, 3u);
    EXPECT_TRUE(tree.CheckInvariants());
}

// ---------------------------------------------------------------------------
// Geometry and the position cache

class TreeGeometry : public ::testing::Test {
protected:
    // The geometry tests need real client sizes and scroll bars. The tree is therefore shown
    // without appearing on the screen, and the pending events are processed first.
    void SetUp() override
    {
        tree.setAttribute(Qt::WA_DontShowOnScreen);
        tree.resize(300, 200);
        tree.show();
        QCoreApplication::processEvents();
    }
    TBaseVirtualTree tree;
};

TEST_F(TreeGeometry, NodeAtAndDisplayRectAgreeWithAndWithoutTheCache)
{
    std::mt19937 random(7);
    // Everything up to EndUpdate is one batch, so the many single changes are not handled one at a
    // time.
    tree.BeginUpdate();
    tree.SetRootNodeCount(2600);
    // A list of the top-level nodes, so that random ones can be picked by number.
    std::vector<PVirtualNode> top;
    for (PVirtualNode run = tree.GetFirstNoInit(); run; run = run->NextSibling)
        top.push_back(run);
    for (int i = 0; i < 40; ++i) {
        PVirtualNode parent = top[random() % top.size()];
        // Between 1 and 20 children. About two of three picks are toggled, so some branches stay
        // collapsed and their children must not count as rows.
        tree.SetChildCount(parent, 1 + random() % 20);
        if (random() % 3)
            tree.ToggleNode(parent);
    }
    for (int i = 0; i < 300; ++i) {
        PVirtualNode node = top[random() % top.size()];
        // Uneven heights from 12 to 51, filtered nodes and hidden nodes, so that a position cannot
        // be worked out by multiplying a row number by one height.
        switch (random() % 3) {
        case 0: tree.SetNodeHeight(node, int(12 + random() % 40)); break;
        case 1: tree.SetFiltered(node, true); break;
        case 2: tree.SetVisible(node, false); break;
        }
    }
    tree.EndUpdate();
    // The comparison needs more than 2000 rows, so that the cache gets several entries.
    ASSERT_GT(tree.VisibleCount(), 2000u);
    ASSERT_TRUE(tree.CheckInvariants());

    // Expected tops by summing the rows in display order.
    std::vector<std::pair<PVirtualNode, int>> rows;
    int y = 0;
    for (PVirtualNode run = tree.GetFirstVisibleNoInit(); run; run = tree.GetNextVisibleNoInit(run)) {
        rows.push_back({run, y});
        y += run->NodeHeight;
    }
    ASSERT_EQ(rows.size(), tree.VisibleCount());
    const int totalHeight = y;

    // Collects all hits and rectangles in one go, so that the same questions can be asked once
    // with the cache and once without it.
    auto answers = [&] {
        std::vector<std::pair<PVirtualNode, int>> hits;
        // Probes from above the first row to below the last one. A step of 7 is less than the
        // smallest random height of 12, so none of those rows is stepped over.
        for (int probe = -5; probe < totalHeight + 40; probe += 7) {
            int nodeTop = 0;
            PVirtualNode hit = tree.GetNodeAt(0, probe, false, nodeTop);
            hits.push_back({hit, nodeTop});
        }
        std::vector<QRect> rects;
        for (const auto& row : rows)
            rects.push_back(tree.GetDisplayRect(row.first, NoColumn, false));
        return std::make_pair(hits, rects);
    };

    tree.StartCacheValidation();
    ASSERT_TRUE(tree.ValidateCache());
    ASSERT_TRUE(tree.TreeStates().Contains(tsUseCache));
    // One entry for every 2000 rows begun, plus one: 2500 rows would give 4499 / 2000 = 2, plus 1,
    // so 3.
    EXPECT_EQ(tree.PositionCache().size(), (tree.VisibleCount() + 1999) / 2000 + 1);
    const auto cached = answers();
    tree.StopCacheValidation();
    // After the stop the cache cannot be validated, so the second round has to find its answers by
    // walking the nodes.
    ASSERT_FALSE(tree.ValidateCache());
    const auto walked = answers();
    EXPECT_EQ(cached.first, walked.first);
    EXPECT_EQ(cached.second, walked.second);

    // And both agree with the summed rows.
    for (size_t i = 0; i < rows.size(); i += 97) {
        // Display rectangles move with the scroll offset while the summed tops do not, hence the
        // added offset. Every 97th row is enough as a sample.
        EXPECT_EQ(walked.second[i].top(), rows[i].second + tree.OffsetY());
        EXPECT_EQ(walked.second[i].height(), rows[i].first->NodeHeight);
    }
    int nodeTop = 0;
    // The first pixel below the last row hits nothing, while a point above the first row still
    // gives the first node.
    EXPECT_EQ(tree.GetNodeAt(0, totalHeight, false, nodeTop), nullptr);
    EXPECT_EQ(tree.GetNodeAt(0, -30, false, nodeTop), rows.front().first);
}

TEST_F(TreeGeometry, TheCacheIsBuiltOnTheEventLoopAfterAChange)
{
    tree.SetRootNodeCount(3000);
    // The change alone builds nothing; the cache appears once the event loop has run.
    EXPECT_FALSE(tree.TreeStates().Contains(tsUseCache));
    QCoreApplication::processEvents();
    EXPECT_TRUE(tree.TreeStates().Contains(tsUseCache));
    tree.AddChild(nullptr);
    // Adding a single node makes the whole cache unusable at once.
    EXPECT_FALSE(tree.TreeStates().Contains(tsUseCache));
    // A position query does not wait for the event loop.
    EXPECT_EQ(tree.GetNodeAt(0, 0), tree.GetFirst());
    // The query itself has built the cache, without any events being processed in between.
    EXPECT_TRUE(tree.TreeStates().Contains(tsUseCache));
}

TEST_F(TreeGeometry, ScrollIntoViewExpandsAncestorsAndCentres)
{
    tree.SetRootNodeCount(40);
    PVirtualNode parent = tree.RootNode()->FirstChild;
    // Steps to the top-level node with index 20, about the middle of the 40.
    for (int i = 0; i < 20; ++i)
        parent = parent->NextSibling;
    tree.SetChildCount(parent, 3);
    PVirtualNode child = parent->FirstChild;
    tree.SetChildCount(child, 2);
    // Two levels down in collapsed branches, so both ancestors must be expanded before the node
    // has a position to scroll to.
    PVirtualNode grandChild = child->LastChild;
    ASSERT_TRUE(tree.ScrollIntoView(grandChild, true));
    EXPECT_TRUE(parent->Has(vsExpanded));
    EXPECT_TRUE(child->Has(vsExpanded));
    const QRect r = tree.GetDisplayRect(grandChild, NoColumn, false);
    // Centring puts the lower edge of the row at half the client height. QRect's bottom is the
    // last pixel inside, hence the + 1.
    EXPECT_EQ(r.bottom() + 1, tree.ClientHeight() / 2);
    EXPECT_EQ(tree.GetNodeAt(0, r.top()), grandChild);
    // The top node is the row at y = 0 after scrolling, not the first node of the tree.
    EXPECT_EQ(tree.TopNode(), tree.GetNodeAt(0, 0));
}

TEST_F(TreeGeometry, ScrollRangeFollowsTheRows)
{
    const int h = tree.DefaultNodeHeight();
    tree.SetRootNodeCount(100);
    // All rows still have the default height, so the range is a simple product.
    EXPECT_EQ(tree.RangeY(), 100 * h);
    EXPECT_TRUE(tree.verticalScrollBar()->isVisible());
    // Offsets are zero or negative. This one goes far too low and is limited to the point where
    // the last row meets the lower edge.
    tree.SetOffsetY(-1000000);
    EXPECT_EQ(tree.OffsetY(), tree.ClientHeight() - tree.RangeY());
    // A positive offset would leave a gap above the first row, so it becomes 0.
    tree.SetOffsetY(10);
    EXPECT_EQ(tree.OffsetY(), 0);
    // Two rows fit into the client area, so the scroll bar must go away again.
    tree.SetRootNodeCount(2);
    EXPECT_FALSE(tree.verticalScrollBar()->isVisible());
}

}  // namespace
}  // namespace quellix
