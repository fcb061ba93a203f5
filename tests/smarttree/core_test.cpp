// The node model: random structure changes checked against a recomputation from
// scratch, the structure operations' edge cases, check states, update blocks and
// the change notifications.
#include "smarttree/core.h"
#include "smarttree/header.h"

#include "support/case_name.h"
#include "support/qt_print.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <random>

namespace quellix {
namespace {

// Drives the node tree through its public operations and checks the counts, heights, links and
// events that result. The random test works on a tree whose owner answers callbacks from the same
// seeded generator, and after each step has the tree compare its stored totals with the nodes. The
// remaining tests pin single rules with small trees built by hand: creation and deletion, moves
// and copies, filtering, check states and notifications. Handlers record into local lists, so
// where they are attached or cleared decides which events a test sees.
std::vector<PVirtualNode> AllNodes(TBaseVirtualTree& tree)
{
    std::vector<PVirtualNode> nodes;
    // The NoInit walk leaves nodes as they are. An initialising walk would call the owner's
    // handlers, which draw random numbers and may add children while the list is being built.
    for (PVirtualNode run = tree.GetFirstNoInit(); run; run = tree.GetNextNoInit(run))
        nodes.push_back(run);
    return nodes;
}

::testing::AssertionResult Consistent(const TBaseVirtualTree& tree)
{
    // Receives the text of the first mismatch, which becomes the failure message.
    QString why;
    if (tree.CheckInvariants(&why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why.toStdString();
}

// A tree whose owner answers at random: children, expansion and filtering on
// initialisation, a sort key in the node data.
struct TRandomOwner {
    // Shared by the handlers and the test's own loop, so one seed determines both the operations
    // and the answers given during them.
    std::mt19937 Random;
    explicit TRandomOwner(TBaseVirtualTree& tree, unsigned seed)
        : Random(seed)
    {
        // Has to come before any node is initialised, since the handler below writes an int into
        // the node data.
        tree.SetNodeDataSize(sizeof(int));
        // The handlers capture this, so the owner must stay at its address and must not be copied
        // or moved while the tree can call them.
        tree.OnInitNode = [this](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node,
                                 TVirtualNodeInitStates& states) {
            *sender->GetNodeData<int>(node) = int(Random() % 50);
            // Nodes at levels 0 to 2 may announce children, so initialisation by itself goes no
            // deeper than level 3 and a full expansion ends. Past that level no number is drawn.
            if (sender->GetNodeLevel(node) < 3 && Random() % 4 == 0)
                states |= ivsHasChildren;
            if (Random() % 6 == 0)
                states |= ivsExpanded;
            if (Random() % 8 == 0)
                states |= ivsFiltered;
        };
        // Gives 0 to 3. Zero matters: a node that announced children can turn out to have none.
        tree.OnInitChildren = [this](TBaseVirtualTree*, PVirtualNode, quint32& count) { count = Random() % 4; };
        tree.OnCompareNodes = [](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex,
                                 int& result) {
            // The keys drawn above lie between 0 and 49, so the subtraction cannot overflow.
            result = *sender->GetNodeData<int>(a) - *sender->GetNodeData<int>(b);
        };
    }
    // Returns null for an empty tree and otherwise about once in ten calls, so the operations are
    // also tried without a node. Uninitialised and hidden nodes can be picked too.
    PVirtualNode Pick(TBaseVirtualTree& tree)
    {
        const std::vector<PVirtualNode> nodes = AllNodes(tree);
        if (nodes.empty() || Random() % 10 == 0)
            return nullptr;
        return nodes[Random() % nodes.size()];
    }
};

// The parameter is the seed of one run.
class RandomStructure : public ::testing::TestWithParam<unsigned> {};

// Applies 400 random operations and checks the tree after each, so a failure points at the
// operation that caused it rather than at a later one that ran into the damage.
TEST_P(RandomStructure, CountsHeightsAndLinksMatchARecomputation)
{
    TBaseVirtualTree tree;
    TRandomOwner owner(tree, GetParam());
    std::mt19937& random = owner.Random;
    tree.SetRootNodeCount(5);
    // Mirrors the number of open update blocks. It is kept between 0 and 3, so this test does not
    // call EndUpdate without a matching BeginUpdate.
    int openBlocks = 0;
    for (int step = 0; step < 400; ++step) {
        const int op = int(random() % 19);
        PVirtualNode node = owner.Pick(tree);
        switch (op) {
        case 0: tree.AddChild(node); break;
        // The cast covers the values 0 to 4, so amNoWhere and sibling inserts at the root are
        // among the combinations drawn or follow from a null node.
        case 1: tree.InsertNode(node, TVTNodeAttachMode(random() % 5)); break;
        case 2: tree.DeleteNode(node); break;
        case 3: tree.DeleteChildren(node, random() % 2 == 0); break;
        case 4: tree.SetChildCount(node, random() % 5); break;
        case 5: tree.ToggleNode(node); break;
        case 6: tree.SetFiltered(node, random() % 2 == 0); break;
        // Heights run from 10 to 39, so rows differ and a total computed from the default height
        // would be noticed.
        case 7: tree.SetNodeHeight(node, int(10 + random() % 30)); break;
        case 8: tree.Sort(node, 0, TSortDirection(random() % 3), random() % 2 == 0); break;
        case 9: tree.ReinitNode(node, random() % 2 == 0); break;
        case 10: tree.SetVisible(node, random() % 3 != 0); break;
        // Flipping this flag changes what every filtered node adds to the totals, without touching
        // the nodes themselves.
        case 11: {
            TVTPaintOptions options = tree.TreeOptions().PaintOptions();
            options ^= toShowFilteredNodes;
            tree.TreeOptions().SetPaintOptions(options);
            break;
        }
        case 12:
            if (openBlocks < 3) {
                tree.BeginUpdate();
                ++openBlocks;
            }
            break;
        case 13:
            if (openBlocks > 0) {
                tree.EndUpdate();
                --openBlocks;
            }
            break;
        case 14:
            if (random() % 4 == 0)
                tree.FullExpand(node);
            else
                tree.FullCollapse(node);
            break;
        // Takes the first top-level node when none was picked or, one time in three, in place of
        // the picked one. That is null when the tree is empty.
        case 15: tree.ResetNode(node && random() % 3 != 0 ? node : tree.RootNode()->FirstChild); break;
        case 16:
            // The body is empty because the calls themselves are the operation: a walk over
            // visible nodes must leave the tree consistent.
            for (PVirtualNode run = tree.GetFirstVisible(); run; run = tree.GetNextVisible(run)) {
            }
            break;
        // Source and target are drawn independently, so a node can be asked to move into its own
        // branch, onto itself, or from or to null. These must be turned down without harm.
        case 17: tree.MoveTo(node, owner.Pick(tree), TVTNodeAttachMode(random() % 5), random() % 4 == 0); break;
        case 18:
            // Bounded, since a copy of a big branch doubles it.
            if (tree.TotalCount() < 1500)
                tree.CopyTo(node, owner.Pick(tree), TVTNodeAttachMode(random() % 5), random() % 4 == 0);
            break;
        }
        // An assertion, so the run ends at the first broken step. The seed, step and operation
        // number are what is needed to repeat it.
        ASSERT_TRUE(Consistent(tree)) << "seed " << GetParam() << ", step " << step << ", operation " << op;
    }
    // The last steps may have left blocks open. They are closed first, so the final check sees the
    // tree after any work that was put off until the outermost EndUpdate.
    while (openBlocks-- > 0)
        tree.EndUpdate();
    EXPECT_TRUE(Consistent(tree));
}

// The upper bound is excluded, so the seeds are 1 to 40, which makes 16000 steps in all.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomStructure, ::testing::Range(1u, 41u));

TEST(TreeStructure, NewTreeHasTheDocumentedDefaults)
{
    TBaseVirtualTree tree;
    // -1 stands for a size that has not been settled yet, as opposed to 0, which means no data.
    EXPECT_EQ(tree.NodeDataSize(), -1);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    EXPECT_EQ(tree.DefaultNodeHeight(), tree.ScaledPixels(25));
    EXPECT_EQ(tree.Indent(), tree.ScaledPixels(18));
    EXPECT_EQ(tree.Margin(), tree.ScaledPixels(4));
    EXPECT_EQ(tree.CheckImageKind(), ckSystem);
    EXPECT_EQ(tree.ChangeDelay(), 0);
    EXPECT_EQ(tree.Header().SortColumn(), NoColumn);
    // The hidden root counts its own height in its total, so the total is one row high even
    // without nodes.
    EXPECT_EQ(tree.RootNode()->TotalHeight, quint32(tree.DefaultNodeHeight()));
    EXPECT_EQ(tree.width(), 200);
    EXPECT_EQ(tree.height(), 100);
}

TEST(TreeStructure, InsertNodeAtTheRootAndNowhere)
{
    TBaseVirtualTree tree;
    PVirtualNode middle = tree.AddChild(nullptr);
    // Null means the root, which has no siblings. Inserting before it therefore makes the first
    // top-level node and inserting after it the last, giving first, middle, last with the indexes
    // 0, 1 and 2.
    PVirtualNode first = tree.InsertNode(nullptr, amInsertBefore);
    PVirtualNode last = tree.InsertNode(nullptr, amInsertAfter);
    // amNoWhere creates nothing, which is why the count below is 3 and not 4.
    EXPECT_EQ(tree.InsertNode(middle, amNoWhere), nullptr);
    ASSERT_EQ(tree.RootNodeCount(), 3u);
    EXPECT_EQ(tree.RootNode()->FirstChild, first);
    EXPECT_EQ(first->NextSibling, middle);
    EXPECT_EQ(tree.RootNode()->LastChild, last);
    EXPECT_EQ(last->Index, 2u);
    EXPECT_TRUE(Consistent(tree));
}

TEST(TreeStructure, ChildCountZeroKeepsHasChildrenAndHasChildrenFalseClearsIt)
{
    TBaseVirtualTree tree;
    PVirtualNode parent = tree.AddChild(nullptr);
    tree.SetChildCount(parent, 3);
    EXPECT_EQ(parent->FirstChild->Index, 0u);
    EXPECT_EQ(parent->LastChild->Index, 2u);
    EXPECT_TRUE(parent->Has(vsHasChildren));
    // Collapsed: the count grows, the height does not.
    EXPECT_EQ(parent->TotalCount, 4u);
    EXPECT_EQ(parent->TotalHeight, parent->NodeHeight);
    // Removing all children by count leaves vsHasChildren set, so having no child nodes and being
    // known to have no children are two separate states.
    tree.SetChildCount(parent, 0);
    EXPECT_EQ(parent->ChildCount, 0u);
    EXPECT_TRUE(parent->Has(vsHasChildren));
    tree.SetChildCount(parent, 2);
    // Clearing the flag has to delete the two children just created, since a node without the flag
    // must not keep any.
    tree.SetHasChildren(parent, false);
    EXPECT_EQ(parent->ChildCount, 0u);
    EXPECT_FALSE(parent->Has(vsHasChildren));
    EXPECT_TRUE(Consistent(tree));
}

TEST(TreeStructure, DeletingTheLastChildCollapsesTheParent)
{
    TBaseVirtualTree tree;
    PVirtualNode parent = tree.AddChild(nullptr);
    PVirtualNode child = tree.AddChild(parent);
    tree.ToggleNode(parent);
    ASSERT_TRUE(parent->Has(vsExpanded));
    EXPECT_EQ(tree.VisibleCount(), 2u);
    // Unlike a child count of zero, deleting the last child clears vsHasChildren, and vsExpanded
    // with it. Otherwise the parent would count as open with nothing below it.
    tree.DeleteNode(child);
    EXPECT_FALSE(parent->Has(vsExpanded));
    EXPECT_FALSE(parent->Has(vsHasChildren));
    EXPECT_EQ(tree.VisibleCount(), 1u);
    EXPECT_EQ(parent->TotalHeight, parent->NodeHeight);
    EXPECT_TRUE(Consistent(tree));
}

// A node needs OnFreeNode if it was initialised, if its data was handed out, or if it was given
// user data. The test makes one node of each kind and leaves two untouched, which must not be
// reported.
TEST(TreeStructure, ClearFreesExactlyTheNodesThatNeedIt)
{
    TBaseVirtualTree tree;
    tree.SetNodeDataSize(sizeof(void*));
    std::vector<PVirtualNode> freed;
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { freed.push_back(node); };
    tree.SetRootNodeCount(4);
    PVirtualNode initialised = tree.GetFirst();  // initialises the first
    // Reached through the links, because GetNext would initialise it and blur the two reasons.
    PVirtualNode handedOut = tree.RootNode()->FirstChild->NextSibling;
    tree.GetNodeData(handedOut);
    int payload = 7;
    PVirtualNode withData = tree.AddChild(nullptr, &payload);
    // Moves the view away from the origin so that the reset done by Clear can be seen.
    tree.SetOffsetY(-10);
    tree.Clear();
    // The order is part of the check: nodes are freed from the last to the first.
    EXPECT_EQ(freed, (std::vector<PVirtualNode>{withData, handedOut, initialised}));
    EXPECT_EQ(tree.RootNode()->TotalHeight, 2u * quint32(tree.DefaultNodeHeight()));
    EXPECT_EQ(tree.RootNode()->TotalCount, 1u);
    EXPECT_EQ(tree.OffsetX(), 0);
    EXPECT_EQ(tree.OffsetY(), 0);
    EXPECT_TRUE(Consistent(tree));
}

TEST(TreeStructure, UserDataNeedsRoomForAPointer)
{
    TBaseVirtualTree tree;
    // Four bytes are too few for a pointer on a 64-bit platform, and user data is stored as a
    // pointer.
    tree.SetNodeDataSize(4);
    int payload = 1;
    EXPECT_THROW(tree.AddChild(nullptr, &payload), EVirtualTreeError);
    // The node stays and the private update bracket is closed.
    EXPECT_EQ(tree.RootNodeCount(), 1u);
    EXPECT_EQ(tree.UpdateCount(), 0u);
    EXPECT_TRUE(Consistent(tree));
}

// The size the owner is asked with starts at 8: a tree without a handler, or with
// one that leaves it, gets room for a pointer; the answer is kept.
TEST(TreeStructure, NodeDataSizeIsAskedOnceStartingAtEight)
{
    struct TCase {
        const char* Name;
        bool Handler;
        qint32 Answer;  // -2: the handler leaves the value alone
        // The size the tree must settle on, either the answer or the starting 8.
        qint32 Expected;
    };
    const TCase cases[] = {
        {"no handler", false, 0, 8},
        {"handler leaves it", true, -2, 8},
        {"handler asks for 24", true, 24, 24},
        {"handler asks for none", true, 0, 0},
    };
    for (const TCase& c : cases) {
        TBaseVirtualTree tree;
        QList<qint32> asked;
        if (c.Handler)
            tree.OnGetNodeDataSize = [&](TBaseVirtualTree*, qint32& size) {
                // Records the size passed in before it is changed. The list is later compared with
                // a single 8, which proves both the starting value and that four nodes led to one
                // question.
                asked << size;
                // The marker is -2 because 0 is a real answer, meaning that nodes carry no data.
                if (c.Answer != -2)
                    size = c.Answer;
            };
        tree.SetRootNodeCount(3);
        tree.AddChild(nullptr);
        EXPECT_EQ(tree.NodeDataSize(), c.Expected) << c.Name;
        EXPECT_EQ(asked, c.Handler ? QList<qint32>{8} : QList<qint32>{}) << c.Name;
        void* data = tree.GetNodeData(tree.GetFirst());
        // With a size of 0 the call returns null, so callers have to check before they read.
        EXPECT_EQ(data != nullptr, c.Expected > 0) << c.Name;
        if (c.Expected >= 8) {
            int payload = 5;
            PVirtualNode withData = tree.AddChild(nullptr, &payload);
            // The node data holds the address of payload and not a copy of its value, so the
            // caller must keep the object alive.
            EXPECT_EQ(*tree.GetNodeData<int*>(withData), &payload) << c.Name;
        }
        EXPECT_TRUE(Consistent(tree)) << c.Name;
    }
}

TEST(TreeStructure, ChangingNodeDataSizeRecreatesUninitialisedNodes)
{
    TBaseVirtualTree tree;
    tree.SetRootNodeCount(5);
    // Makes one node initialised, so finding none afterwards proves that the nodes were made anew
    // and not resized in place.
    tree.GetFirst();
    tree.SetNodeDataSize(16);
    EXPECT_EQ(tree.RootNodeCount(), 5u);
    EXPECT_EQ(tree.GetFirstInitialized(), nullptr);
    // The new nodes have room for data, and the count of five is kept although the nodes
    // themselves are new ones. Pointers held from before the size change must not be used.
    ASSERT_NE(tree.GetNodeData(tree.RootNode()->FirstChild), nullptr);
}

// A small tree of named nodes for moves and copies: the name is a character in
// the node data, and Shape() writes the tree as text.
class TreeMoveCopy : public ::testing::Test {
protected:
    // The size is set before Build, which writes names into the node data, and the handlers are
    // attached after it, so the log starts empty.
    void SetUp() override
    {
        tree.SetNodeDataSize(sizeof(char));
        Build();
        // The entry is written before the answer is given, so a refused move shows in the log as
        // well.
        tree.OnNodeMoving = [this](TBaseVirtualTree*, PVirtualNode node, PVirtualNode target, bool& allowed) {
            log << QStringLiteral("moving %1 to %2").arg(Name(node), Name(target));
            allowed = allow;
        };
        tree.OnNodeMoved = [this](TBaseVirtualTree*, PVirtualNode node) { log << "moved " + Name(node); };
        tree.OnNodeCopying = [this](TBaseVirtualTree*, PVirtualNode node, PVirtualNode target, bool& allowed) {
            log << QStringLiteral("copying %1 to %2").arg(Name(node), Name(target));
            allowed = allow;
        };
        tree.OnNodeCopied = [this](TBaseVirtualTree*, PVirtualNode node) { log << "copied " + Name(node); };
        tree.OnStructureChange = [this](TBaseVirtualTree*, PVirtualNode node, TChangeReason reason) {
            log << QStringLiteral("structure %1 %2").arg(Name(node)).arg(int(reason));
        };
    }
    // Makes A(a,b),B,C with A expanded. When it is called again with the handlers attached it adds
    // structure entries to the log, so callers clear the log afterwards.
    void Build()
    {
        PVirtualNode a = Add(nullptr, 'A');
        Add(a, 'a');
        Add(a, 'b');
        Add(nullptr, 'B');
        Add(nullptr, 'C');
        tree.FullExpand();
    }
    PVirtualNode Add(PVirtualNode parent, char name)
    {
        PVirtualNode node = tree.AddChild(parent);
        *tree.GetNodeData<char>(node) = name;
        return node;
    }
    // A null node is the root and is written as nil, since the root has no name to read.
    QString Name(PVirtualNode node) { return node ? QString(QLatin1Char(*tree.GetNodeData<char>(node))) : "nil"; }
    // Returns the first match in tree order. After a copy several nodes share a name, and the
    // original is found as long as it stands before its copies.
    PVirtualNode Find(char name)
    {
        for (PVirtualNode run = tree.GetFirstNoInit(); run; run = tree.GetNextNoInit(run))
            if (*tree.GetNodeData<char>(run) == name)
                return run;
        return nullptr;
    }
    // Writes siblings separated by commas and puts the children of a node in brackets by calling
    // itself. Null starts at the root, so the tree from Build gives A(a,b),B,C.
    QString Shape(PVirtualNode parent = nullptr)
    {
        QStringList parts;
        for (PVirtualNode run = (parent ? parent : tree.RootNode())->FirstChild; run; run = run->NextSibling)
            parts << (run->FirstChild ? Name(run) + "(" + Shape(run) + ")" : Name(run));
        return parts.join(',');
    }
    TBaseVirtualTree tree;
    QStringList log;
    // The answer that both the moving and the copying handler give.
    bool allow = true;
};

TEST_F(TreeMoveCopy, MovesGoWhereTheModeSaysWithTheirEvents)
{
    struct TCase {
        const char* Name;
        char Source, Target;  // 0: the root
        TVTNodeAttachMode Mode;
        bool ChildrenOnly;
        const char* Shape;
    };
    // In the case named before, a leaves A and lands in front of B, which gives A(b),a,B,C. In the
    // last one the children of A keep the order a,b in C even with amAddChildFirst, so they are
    // not put in front one after the other.
    const TCase cases[] = {
        {"first child", 'C', 'A', amAddChildFirst, false, "A(C,a,b),B"},
        {"last child", 'C', 'A', amAddChildLast, false, "A(a,b,C),B"},
        {"before", 'a', 'B', amInsertBefore, false, "A(b),a,B,C"},
        {"after", 'A', 'C', amInsertAfter, false, "B,C,A(a,b)"},
        {"to the root", 'b', 0, amInsertBefore, false, "b,A(a),B,C"},
        {"children only keep their order", 'A', 'C', amAddChildFirst, true, "A,B,C(a,b)"},
    };
    for (const TCase& c : cases) {
        // Each case changes the tree, so it is rebuilt first; the log is cleared after that
        // because clearing and building raise structure events.
        tree.Clear();
        Build();
        log.clear();
        tree.MoveTo(Find(c.Source), c.Target ? Find(c.Target) : nullptr, c.Mode, c.ChildrenOnly);
        EXPECT_EQ(Shape(), QString::fromLatin1(c.Shape)) << c.Name;
        EXPECT_TRUE(Consistent(tree)) << c.Name;
        // The events are compared for moves of whole nodes. A moved node is asked about, reported
        // as moved, and then reported as a structure change with reason 6.
        if (!c.ChildrenOnly) {
            const QString target = c.Target ? QString(QLatin1Char(c.Target)) : QStringLiteral("nil");
            const QString source(QLatin1Char(c.Source));
            EXPECT_EQ(log, (QStringList{"moving " + source + " to " + target, "moved " + source,
                                        "structure " + source + " 6"}))
                << c.Name;
        }
    }
}

TEST_F(TreeMoveCopy, AMoveIntoItsOwnBranchOrARefusedOneChangesNothing)
{
    // A target inside the moved branch, or the node itself, is turned down before OnNodeMoving is
    // raised, so the log stays empty. Carrying out the move would cut the branch off from the
    // root.
    tree.MoveTo(Find('A'), Find('a'), amAddChildLast);
    tree.MoveTo(Find('A'), Find('A'), amInsertAfter);
    EXPECT_TRUE(log.isEmpty());
    // From here on the handler refuses. It is still asked, so its entry appears, but neither of
    // the later events does.
    allow = false;
    tree.MoveTo(Find('C'), Find('A'), amAddChildFirst);
    EXPECT_EQ(log, QStringList{"moving C to A"});
    EXPECT_EQ(Shape(), "A(a,b),B,C");
    EXPECT_TRUE(Consistent(tree));
}

TEST_F(TreeMoveCopy, CopiesCarryTheBranchAndItsDataButNoSelection)
{
    // The original gets a check state and a selection, the two things the copy is expected to
    // treat differently: the first is carried over, the second is not.
    PVirtualNode a = Find('A');
    tree.SetCheckType(a, ctCheckBox);
    tree.SetCheckState(a, csCheckedNormal);
    tree.AddToSelection(a);
    const quint32 selected = tree.SelectedCount();
    PVirtualNode copy = tree.CopyTo(a, Find('B'), amAddChildLast);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(Shape(), "A(a,b),B(A(a,b)),C");
    // The name in the last two entries is read from the copy, so it also shows that the node data
    // was already in place when those events were raised. The reason is 5 here and 6 for a move.
    EXPECT_EQ(log, (QStringList{"copying A to B", "copied A", "structure A 5"}));
    EXPECT_EQ(tree.GetCheckState(copy), csCheckedNormal);
    EXPECT_FALSE(tree.Selected(copy));
    EXPECT_EQ(tree.SelectedCount(), selected);
    // Five nodes from Build and three in the copied branch. The hidden root is not counted.
    EXPECT_EQ(tree.TotalCount(), 8u);
    EXPECT_TRUE(Consistent(tree));

    // Into its own branch: the copy is made before it is placed.
    log.clear();
    // The first A in tree order is still the original. Its copy holds a and b as they were before,
    // so the result does not contain itself and three nodes are added, 11 in all.
    tree.CopyTo(Find('A'), Find('a'), amAddChildFirst);
    EXPECT_EQ(Shape(), "A(a(A(a,b)),b),B(A(a,b)),C");
    EXPECT_TRUE(Consistent(tree));

    allow = false;
    log.clear();
    // A refused copy returns null, and the unchanged total below shows that no copied node is left
    // behind.
    EXPECT_EQ(tree.CopyTo(Find('C'), nullptr, amAddChildLast), nullptr);
    EXPECT_EQ(log, QStringList{"copying C to nil"});
    EXPECT_EQ(tree.TotalCount(), 11u);

    // Every copy is freed with the tree's other nodes.
    int freed = 0;
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    tree.Clear();
    EXPECT_EQ(freed, 11);
}

TEST(TreeStructure, ReadOnlyRefusesEveryStructureChange)
{
    TBaseVirtualTree tree;
    // Added while the tree is still writable, so the calls below have a node to act on.
    PVirtualNode node = tree.AddChild(nullptr);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    // The refusal is silent: creating returns null and the other calls just leave the tree as it
    // was. Callers have to test the result.
    EXPECT_EQ(tree.AddChild(nullptr), nullptr);
    tree.DeleteNode(node);
    tree.SetChildCount(node, 3);
    tree.SetNodeHeight(node, 40);
    tree.SetCheckType(node, ctCheckBox);
    tree.Clear();
    EXPECT_EQ(tree.RootNodeCount(), 1u);
    EXPECT_EQ(node->ChildCount, 0u);
    EXPECT_EQ(node->NodeHeight, tree.DefaultNodeHeight());
    EXPECT_EQ(node->CheckType, ctNone);
}

TEST(TreeStructure, DeletingTheFocusedNodeClearsTheFocus)
{
    TBaseVirtualTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    std::vector<PVirtualNode> focus;
    tree.SetFocusedNode(node);
    // Attached after the focus was set, so the list holds what the deletion causes: a single event
    // that passes null and not the node being freed.
    tree.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex) { focus.push_back(n); };
    tree.DeleteNode(node);
    EXPECT_EQ(tree.FocusedNode(), nullptr);
    EXPECT_EQ(focus, std::vector<PVirtualNode>{nullptr});
}

// ---------------------------------------------------------------------------
// Filtering: the counts stay exact

TEST(TreeFiltering, ReinitialisingAFilteredNodeTakesItsHeightOutOnce)
{
    TBaseVirtualTree tree;
    // The node asks to be filtered each time it is initialised, including the second time below.
    tree.OnInitNode = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates& states) {
        states |= ivsFiltered;
    };
    tree.SetRootNodeCount(3);
    // Initialises the first of three nodes and so filters it, which leaves 2 visible.
    PVirtualNode node = tree.GetFirst();
    EXPECT_EQ(tree.VisibleCount(), 2u);
    // The handler asks for the filter again on a node that has it already. Its height and count
    // must not be taken out a second time, or the visible count would fall to 1.
    tree.ReinitNode(node, false);
    EXPECT_EQ(node->TotalHeight, 0u);
    EXPECT_EQ(tree.VisibleCount(), 2u);
    EXPECT_TRUE(Consistent(tree));
}

TEST(TreeFiltering, DeletingTheChildrenOfAFilteredNodeLeavesNoBlankRow)
{
    TBaseVirtualTree tree;
    PVirtualNode parent = tree.AddChild(nullptr);
    tree.AddChild(nullptr);
    tree.SetChildCount(parent, 3);
    tree.ToggleNode(parent);
    tree.SetFiltered(parent, true);
    const int rows = tree.DefaultNodeHeight();
    // The filtered parent adds nothing, but its three expanded children and the other top-level
    // node still do, which makes 4 rows.
    EXPECT_EQ(tree.RangeY(), 4 * rows);
    tree.DeleteChildren(parent);
    // Without children the total would normally fall back to the node's own height. For a filtered
    // node it has to be 0, so one row remains in the range.
    EXPECT_EQ(parent->TotalHeight, 0u);
    EXPECT_EQ(tree.RangeY(), rows);
    EXPECT_TRUE(Consistent(tree));
}

TEST(TreeFiltering, ShowingFilteredNodesCountsThemInAndOut)
{
    TBaseVirtualTree tree;
    tree.SetRootNodeCount(5);
    std::vector<PVirtualNode> nodes = AllNodes(tree);
    for (int i = 0; i < 3; ++i)
        tree.SetFiltered(nodes[size_t(i)], true);
    const int h = tree.DefaultNodeHeight();
    // Taken after three of the five nodes were filtered, so it stands for two visible rows.
    // Showing the filtered ones must add exactly 3 rows, and hiding them must return to this
    // value.
    const quint32 total = tree.RootNode()->TotalHeight;
    EXPECT_EQ(tree.VisibleCount(), 2u);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() | toShowFilteredNodes);
    EXPECT_EQ(tree.VisibleCount(), 5u);
    EXPECT_EQ(tree.RootNode()->TotalHeight, total + 3u * quint32(h));
    EXPECT_TRUE(Consistent(tree));
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() & ~TVTPaintOptions(toShowFilteredNodes));
    EXPECT_EQ(tree.VisibleCount(), 2u);
    EXPECT_EQ(tree.RootNode()->TotalHeight, total);
    EXPECT_TRUE(Consistent(tree));
}

// ---------------------------------------------------------------------------
// Check states

struct TCheckCase {
    const char* Name;
    TCheckType Parent;
    std::vector<TCheckType> Children;
    int Refuse;  // index of the child whose OnChecking refuses, -1 for none
    TCheckState Expected;
    // Runs parallel to Children, one expected state for each.
    std::vector<TCheckState> ExpectedChildren;
};

class CheckPropagation : public ::testing::TestWithParam<TCheckCase> {};

// Builds a parent with the listed children, checks the parent, and compares the states that come
// out. A parent of type ctTriStateCheckBox passes the change on and then takes a state that sums
// up its children; a plain one keeps to itself.
TEST_P(CheckPropagation, CheckingTheParent)
{
    const TCheckCase& c = GetParam();
    TBaseVirtualTree tree;
    PVirtualNode parent = tree.AddChild(nullptr);
    tree.SetCheckType(parent, c.Parent);
    std::vector<PVirtualNode> children;
    for (TCheckType type : c.Children) {
        PVirtualNode child = tree.AddChild(parent);
        tree.SetCheckType(child, type);
        children.push_back(child);
    }
    tree.OnChecking = [&](TBaseVirtualTree*, PVirtualNode node, TCheckState&, bool& allowed) {
        // The test for -1 comes first, so it is not converted to an index.
        if (c.Refuse >= 0 && node == children[size_t(c.Refuse)])
            allowed = false;
    };
    // In the case named one refuses, child 0 becomes checked and child 1 stays unchecked, so the
    // parent ends up mixed although it was asked to be checked.
    tree.SetCheckState(parent, csCheckedNormal);
    EXPECT_EQ(parent->CheckState, c.Expected) << c.Name;
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(children[i]->CheckState, c.ExpectedChildren[i]) << c.Name << " child " << i;
}

// The radio case shows that such children are left out in both directions: they are not changed,
// and an unchecked one does not make the parent mixed.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckPropagation,
    ::testing::Values(
        TCheckCase{"all children follow", ctTriStateCheckBox, {ctCheckBox, ctTriStateCheckBox}, -1,
                   csCheckedNormal, {csCheckedNormal, csCheckedNormal}},
        TCheckCase{"one refuses", ctTriStateCheckBox, {ctCheckBox, ctCheckBox}, 1, csMixedNormal,
                   {csCheckedNormal, csUncheckedNormal}},
        TCheckCase{"radio children are left alone", ctTriStateCheckBox, {ctRadioButton, ctCheckBox}, -1,
                   csCheckedNormal, {csUncheckedNormal, csCheckedNormal}},
        TCheckCase{"plain check box does not propagate", ctCheckBox, {ctCheckBox}, -1, csCheckedNormal,
                   {csUncheckedNormal}}),
    test::TCaseName());

TEST(CheckStates, ChildChangesMoveTheTriStateParent)
{
    TBaseVirtualTree tree;
    PVirtualNode parent = tree.AddChild(nullptr);
    tree.SetCheckType(parent, ctTriStateCheckBox);
    PVirtualNode a = tree.AddChild(parent);
    PVirtualNode b = tree.AddChild(parent);
    tree.SetCheckType(a, ctCheckBox);
    tree.SetCheckType(b, ctCheckBox);
    // The steps build on each other and must run in this order. Checking a gives mixed, checking b
    // makes all checked, unchecking a gives mixed again, and unchecking b leaves none.
    const struct {
        PVirtualNode Node;
        TCheckState State;
        TCheckState Parent;
    } steps[] = {
        {a, csCheckedNormal, csMixedNormal},
        {b, csCheckedNormal, csCheckedNormal},
        {a, csUncheckedNormal, csMixedNormal},
        {b, csUncheckedNormal, csUncheckedNormal},
    };
    for (const auto& step : steps) {
        tree.SetCheckState(step.Node, step.State);
        EXPECT_EQ(parent->CheckState, step.Parent);
    }
    // The propagation state is set only while a change travels through the tree. Left behind, it
    // would make the tree look busy with one.
    EXPECT_FALSE(tree.TreeStates().Contains(tsCheckPropagation));
}

TEST(CheckStates, RadioButtonUnchecksItsSiblingsWithoutEvents)
{
    TBaseVirtualTree tree;
    std::vector<PVirtualNode> radios;
    for (int i = 0; i < 3; ++i) {
        radios.push_back(tree.AddChild(nullptr));
        tree.SetCheckType(radios.back(), ctRadioButton);
    }
    // Done before the handlers are attached, so the lists hold just the events of the second
    // change.
    tree.SetCheckState(radios[0], csCheckedNormal);
    std::vector<PVirtualNode> checking, checked;
    tree.OnChecking = [&](TBaseVirtualTree*, PVirtualNode n, TCheckState&, bool&) { checking.push_back(n); };
    tree.OnChecked = [&](TBaseVirtualTree*, PVirtualNode n) { checked.push_back(n); };
    tree.SetCheckState(radios[2], csCheckedNormal);
    EXPECT_EQ(radios[0]->CheckState, csUncheckedNormal);
    EXPECT_EQ(radios[2]->CheckState, csCheckedNormal);
    // The sibling that loses its check is changed directly, without asking or reporting. An owner
    // that tracks radio buttons by events has to work out the unchecked one itself.
    EXPECT_EQ(checking, std::vector<PVirtualNode>{radios[2]});
    EXPECT_EQ(checked, std::vector<PVirtualNode>{radios[2]});
}

TEST(CheckStates, DisabledAndReadOnlyNodesKeepTheirState)
{
    TBaseVirtualTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    tree.SetCheckType(node, ctCheckBox);
    tree.SetDisabled(node, true);
    tree.SetCheckState(node, csCheckedNormal);
    EXPECT_EQ(node->CheckState, csUncheckedNormal);
    // Enabled again first, so that the second refusal can come only from toReadOnly.
    tree.SetDisabled(node, false);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    tree.SetCheckState(node, csCheckedNormal);
    EXPECT_EQ(node->CheckState, csUncheckedNormal);
}

TEST(CheckStates, LeavingTriStateDropsTheMixedState)
{
    TBaseVirtualTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    tree.SetCheckType(node, ctTriStateCheckBox);
    tree.SetCheckState(node, csMixedNormal);
    // A plain check box has no mixed state, so the setter has to replace it, and it picks
    // unchecked.
    tree.SetCheckType(node, ctCheckBox);
    EXPECT_EQ(node->CheckState, csUncheckedNormal);
}

// ---------------------------------------------------------------------------
// Update blocks and notifications

TEST(TreeNotifications, AnUpdateBlockDeliversOneAccumulatedStructureChange)
{
    TBaseVirtualTree tree;
    std::vector<std::pair<PVirtualNode, TChangeReason>> changes;
    std::vector<TVTUpdateState> updating;
    tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode n, TChangeReason r) { changes.push_back({n, r}); };
    tree.OnUpdating = [&](TBaseVirtualTree*, TVTUpdateState s) { updating.push_back(s); };
    PVirtualNode parent = tree.AddChild(nullptr);
    // The parent was added outside a block and reported at once, so that entry is dropped before
    // the counting starts.
    changes.clear();
    tree.BeginUpdate();
    tree.BeginUpdate();
    // Even numbers add to the root and odd ones to parent. The last is 999, so parent is the node
    // recorded last.
    for (int i = 0; i < 1000; ++i)
        tree.AddChild(i % 2 ? parent : nullptr);
    // Closes the inner block. Changes stay held back until the outermost one ends.
    tree.EndUpdate();
    EXPECT_TRUE(changes.empty());
    tree.EndUpdate();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, parent);  // the last recorded node
    EXPECT_EQ(changes[0].second, crAccumulated);
    // usBegin and usEnd belong to the outermost pair. The nested BeginUpdate and its EndUpdate
    // each report usUpdate.
    EXPECT_EQ(updating, (std::vector<TVTUpdateState>{usBegin, usUpdate, usUpdate, usEnd}));
}

TEST(TreeNotifications, WithoutDelayEachChangeIsReportedAtOnce)
{
    TBaseVirtualTree tree;
    std::vector<std::pair<PVirtualNode, TChangeReason>> changes;
    tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode n, TChangeReason r) { changes.push_back({n, r}); };
    PVirtualNode a = tree.AddChild(nullptr);
    PVirtualNode b = tree.InsertNode(a, amInsertAfter);
    tree.DeleteNode(b);
    ASSERT_EQ(changes.size(), 3u);
    // AddChild and DeleteNode report the parent, which is null for the root, while InsertNode
    // reports the new node itself.
    EXPECT_EQ(changes[0], std::make_pair(PVirtualNode(nullptr), crChildAdded));
    EXPECT_EQ(changes[1], std::make_pair(b, crNodeAdded));
    // By the time the event is checked b has been freed. Reporting the parent gives the handler a
    // node that still exists.
    EXPECT_EQ(changes[2], std::make_pair(PVirtualNode(nullptr), crChildDeleted));
}

TEST(TreeNotifications, ChangeDelayCoalescesIntoOneTimedEvent)
{
    TBaseVirtualTree tree;
    tree.SetChangeDelay(100);
    std::vector<std::pair<PVirtualNode, TChangeReason>> changes;
    tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode n, TChangeReason r) { changes.push_back({n, r}); };
    PVirtualNode a = tree.AddChild(nullptr);
    // The second change joins the one still waiting, so the node becomes a and the reason changes
    // to crAccumulated.
    tree.AddChild(a);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(tree.TreeStates().Contains(tsStructureChangePending));
    // Runs the event loop until the timer has fired, with a time limit so that a lost event fails
    // the test instead of hanging it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.empty(); }, test::kStartBoundMs)) << "no change reported";
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, a);
    EXPECT_EQ(changes[0].second, crAccumulated);
    // Longer than the delay of 100, so a second event that was still on its way would arrive
    // before the count is checked again.
    QTest::qWait(250);
    EXPECT_EQ(changes.size(), 1u);
}

TEST(TreeNotifications, DeletingASelectedNodeReportsTheSelectionChangeAtOnce)
{
    TBaseVirtualTree tree;
    tree.SetChangeDelay(100);
    PVirtualNode node = tree.AddChild(nullptr);
    tree.AddToSelection(node);
    // The selection made above has its own delayed change. It has to be out before the handler is
    // attached, or it could be counted together with the one from the deletion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.TreeStates().Contains(tsChangePending); }, test::kStartBoundMs))
        << "the selection's change still pending";
    int changes = 0;
    tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++changes; };
    tree.DeleteNode(node);
    // Checked without running the event loop, so the report came from within DeleteNode despite
    // the delay. The node is gone afterwards and a delayed event could not refer to it.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tree.SelectedCount(), 0u);
}

TEST(TreeNotifications, EndUpdateWithoutBeginStaysAtZero)
{
    TBaseVirtualTree tree;
    // The count must stay at 0 and not wrap around, since any other value would leave the tree in
    // an update block that nobody closes.
    tree.EndUpdate();
    EXPECT_EQ(tree.UpdateCount(), 0u);
    tree.AddChild(nullptr);
    EXPECT_TRUE(Consistent(tree));
}

TEST(TreeNotifications, FreeNodeIsRaisedForInitialisedNodesOnDestruction)
{
    int freed = 0;
    {
        TBaseVirtualTree tree;
        tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
        tree.SetRootNodeCount(10);
        tree.GetFirst();
        // Initialises the second node. Two of the ten have then been initialised, and those two
        // are what the destructor reports.
        tree.GetNext(tree.GetFirst());
    }
    // Read after the inner scope has destroyed the tree; freed is declared outside it so that the
    // handler can still write to it during destruction.
    EXPECT_EQ(freed, 2);
}

}  // namespace
}  // namespace quellix
