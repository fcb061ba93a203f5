// The input events' dispatchers: initial values of their var parameters, the walk
// of the popup-menu query up the parents, and an update block that delivers the
// selection changes made inside it as one change at its end.
#include "input_tree.h"

#include "smarttree/header.h"
#include "support/qt_print.h"

#include <QMenu>
#include <gtest/gtest.h>

namespace quellix {
namespace {

class TProbeTree : public TTextTree {
public:
    using TTextTree::DoFocusChanging;
    using TTextTree::DoGetPopupMenu;
    using TTextTree::DoKeyAction;
    using TTextTree::DoGetHintKind;
    using TTextTree::DoGetImageText;
};

TEST(TreeEvents, EndUpdateDeliversOneAccumulatedChange)
{
    TProbeTree tree;
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    tree.SetRootNodeCount(3);
    TNodeNames name;
    PVirtualNode a = tree.GetFirst();
    PVirtualNode b = tree.GetNextSibling(a);
    PVirtualNode c = tree.GetNextSibling(b);
    name.Add(a, "A");
    name.Add(b, "B");
    name.Add(c, "C");
    QStringList log;
    LogInputEvents(tree, name, log);
    tree.OnUpdating = [&](TBaseVirtualTree*, TVTUpdateState state) {
        if (state == usBegin)
            log << "OnUpdating begin";
        else if (state == usEnd)
            log << "OnUpdating end";
    };
    tree.BeginUpdate();
    tree.AddToSelection(a);
    tree.AddToSelection(b);
    tree.RemoveFromSelection(a);
    tree.AddToSelection(c);
    tree.EndUpdate();
    EXPECT_EQ(log, (QStringList{
                       "OnUpdating begin",
                       "OnAddToSelection A",
                       "OnAddToSelection B",
                       "OnRemoveFromSelection A",
                       "OnAddToSelection C",
                       "OnChange C",
                       "OnUpdating end",
                   }));
    // Outside an update block every change is reported at once. The selection is
    // kept in address order, so the nodes leave it in an order the test cannot know.
    log.clear();
    tree.ClearSelection();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log.last(), QStringLiteral("OnChange nil"));
    QStringList removed = log.mid(0, 2);
    removed.sort();
    EXPECT_EQ(removed, (QStringList{"OnRemoveFromSelection B", "OnRemoveFromSelection C"}));
}

TEST(TreeEvents, InitialValuesOfTheVarParameters)
{
    TProbeTree tree;
    tree.SetRootNodeCount(1);
    // Without columns every focus change starts as allowed.
    bool seen = false;
    tree.OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool& allowed) {
        seen = allowed;
    };
    EXPECT_TRUE(tree.DoFocusChanging(nullptr, tree.GetFirst(), NoColumn, NoColumn));
    EXPECT_TRUE(seen);
    // With columns a change to an invalid column starts as refused; the handler may allow it.
    tree.Header().Columns().Add();
    EXPECT_FALSE(tree.DoFocusChanging(nullptr, tree.GetFirst(), 0, 5));
    EXPECT_FALSE(seen);
    tree.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex,
                              bool& allowed) { allowed = true; };
    EXPECT_TRUE(tree.DoFocusChanging(nullptr, tree.GetFirst(), 0, 5));

    int key = Qt::Key_Down;
    Qt::KeyboardModifiers shift = Qt::NoModifier;
    EXPECT_TRUE(tree.DoKeyAction(key, shift));
    tree.OnKeyAction = [](TBaseVirtualTree*, int& charCode, Qt::KeyboardModifiers&, bool& doDefault) {
        EXPECT_TRUE(doDefault);
        charCode = Qt::Key_Up;
    };
    EXPECT_TRUE(tree.DoKeyAction(key, shift));
    EXPECT_EQ(key, Qt::Key_Up);

    EXPECT_EQ(tree.DoGetHintKind(tree.GetFirst(), NoColumn), vhkText);

    // An image's text starts empty; the handler is asked with the image's kind and column.
    EXPECT_EQ(tree.DoGetImageText(tree.GetFirst(), ikNormal, 0), QString());
    tree.OnGetImageText = [](TBaseVirtualTree*, PVirtualNode, TVTImageKind kind, TColumnIndex column,
                             QString& text) {
        EXPECT_TRUE(text.isEmpty());
        text = QStringLiteral("kind %1 column %2").arg(int(kind)).arg(column);
    };
    EXPECT_EQ(tree.DoGetImageText(tree.GetFirst(), ikState, 2), QStringLiteral("kind 2 column 2"));
}

TEST(TreeEvents, PopupQueryWalksUpWhileTheHandlerAsks)
{
    TProbeTree tree;
    tree.SetRootNodeCount(1);
    PVirtualNode top = tree.GetFirst();
    tree.SetChildCount(top, 1);
    PVirtualNode child = tree.GetFirstChild(top);
    tree.SetChildCount(child, 1);
    PVirtualNode grandChild = tree.GetFirstChild(child);
    EXPECT_EQ(tree.DoGetPopupMenu(grandChild, NoColumn, QPoint()), nullptr) << "no handler, no menu";

    QMenu menu;
    std::vector<PVirtualNode> asked;
    bool stopAtChild = false;
    tree.OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, QPoint, bool& askParent,
                              QMenu*& popup) {
        EXPECT_EQ(popup, nullptr);
        asked.push_back(node);
        if (node == child && stopAtChild)
            askParent = false;
        if (node == top)
            popup = &menu;
    };
    EXPECT_EQ(tree.DoGetPopupMenu(grandChild, NoColumn, QPoint()), &menu);
    EXPECT_EQ(asked, (std::vector<PVirtualNode>{grandChild, child, top}));
    asked.clear();
    stopAtChild = true;
    EXPECT_EQ(tree.DoGetPopupMenu(grandChild, NoColumn, QPoint()), nullptr);
    EXPECT_EQ(asked, (std::vector<PVirtualNode>{grandChild, child}));
}

}  // namespace
}  // namespace quellix
