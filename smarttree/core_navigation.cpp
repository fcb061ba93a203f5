// Walks over the node tree (tree order, display order, selected, initialised),
// the enumerations built on them, the stable merge sort of siblings, expanding and
// collapsing, the vertical geometry of rows with its position cache, the scroll
// ranges and scrolling a node into view. The cache holds every 2000th visible row
// with its top and is built here on the main thread.
#include "smarttree/core.h"

#include "smarttree/header.h"

#include <QCursor>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace quellix {

// ---------------------------------------------------------------------------
// Tree order

PVirtualNode TBaseVirtualTree::DeepestFirstChild(PVirtualNode node, bool init)
{
    // Goes down the chain of first children and returns the node itself when it has none. With
    // children drawn above their parents this is where a branch begins. With init set, a child is
    // initialised before its own vsHasChildren is read, so the caller must pass a node that is
    // already initialised.
    for (;;) {
        if (init && node->Has(vsHasChildren) && !node->FirstChild)
            InitChildren(node);
        if (!node->FirstChild)
            return node;
        node = node->FirstChild;
        if (init && !node->Has(vsInitialized))
            InitNode(node);
    }
}

// With parents above this is a pre-order walk: first child, else the next sibling of the node or
// of its nearest ancestor that has one. With children above it is a post-order walk: for a parent
// P with leaves a and b the steps are a, b, P. Visibility plays no part, so collapsed and hidden
// nodes are returned too.
PVirtualNode TBaseVirtualTree::NextInTreeOrder(PVirtualNode node, bool considerChildrenAbove, bool init) const
{
    auto* self = const_cast<TBaseVirtualTree*>(this);
    PVirtualNode result = nullptr;
    if (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove)) {
        if (node->NextSibling) {
            result = node->NextSibling;
            if (init && !result->Has(vsInitialized))
                self->InitNode(result);
            if (init) {
                result = self->DeepestFirstChild(result, true);
            } else {
                while (result->FirstChild)
                    result = result->FirstChild;
            }
        } else {
            result = node->Parent == m_root ? nullptr : node->Parent;
        }
    } else {
        if (init && node->Has(vsHasChildren) && !node->FirstChild)
            self->InitChildren(node);
        if (node->FirstChild) {
            result = node->FirstChild;
        } else {
            PVirtualNode run = node;
            // Climbs until a node has a next sibling; reaching m_root means that the start was the
            // last node in the tree.
            while (run != m_root && !run->NextSibling)
                run = run->Parent;
            result = run == m_root ? nullptr : run->NextSibling;
        }
    }
    if (init && result && !result->Has(vsInitialized))
        self->InitNode(result);
    return result;
}

// Inverts NextInTreeOrder for both orders. With parents above, the predecessor is the deepest last
// child of the previous sibling, or the parent when there is none; with children above it is the
// last child, or else the previous sibling of the node or of its nearest ancestor that has one.
PVirtualNode TBaseVirtualTree::PreviousInTreeOrder(PVirtualNode node, bool considerChildrenAbove, bool init) const
{
    auto* self = const_cast<TBaseVirtualTree*>(this);
    PVirtualNode result = nullptr;
    if (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove)) {
        if (init && node->Has(vsHasChildren) && !node->FirstChild)
            self->InitChildren(node);
        if (node->LastChild) {
            result = node->LastChild;
        } else {
            PVirtualNode run = node;
            while (run != m_root && !run->PrevSibling)
                run = run->Parent;
            result = run == m_root ? nullptr : run->PrevSibling;
        }
    } else if (node->PrevSibling) {
        result = node->PrevSibling;
        for (;;) {
            if (init && !result->Has(vsInitialized))
                self->InitNode(result);
            if (init && result->Has(vsHasChildren) && !result->FirstChild)
                self->InitChildren(result);
            if (!result->LastChild)
                break;
            result = result->LastChild;
        }
    } else {
        result = node->Parent == m_root ? nullptr : node->Parent;
    }
    if (init && result && !result->Has(vsInitialized))
        self->InitNode(result);
    return result;
}

PVirtualNode TBaseVirtualTree::GetFirst(bool considerChildrenAbove)
{
    PVirtualNode result = m_root->FirstChild;
    if (!result)
        return nullptr;
    if (!result->Has(vsInitialized))
        InitNode(result);
    if (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove))
        result = DeepestFirstChild(result, true);
    return result;
}

PVirtualNode TBaseVirtualTree::GetNext(PVirtualNode node, bool considerChildrenAbove)
{
    if (!node || node == m_root)
        return nullptr;
    return NextInTreeOrder(node, considerChildrenAbove, true);
}

// Looks at existing nodes alone: a branch whose children have not been created counts as a leaf
// here, so this can return a different node than GetFirst.
PVirtualNode TBaseVirtualTree::GetFirstNoInit(bool considerChildrenAbove) const
{
    PVirtualNode result = m_root->FirstChild;
    if (result && considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove))
        while (result->FirstChild)
            result = result->FirstChild;
    return result;
}

PVirtualNode TBaseVirtualTree::GetNextNoInit(PVirtualNode node, bool considerChildrenAbove) const
{
    if (!node || node == m_root)
        return nullptr;
    return NextInTreeOrder(node, considerChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetPrevious(PVirtualNode node, bool considerChildrenAbove)
{
    if (!node || node == m_root)
        return nullptr;
    return PreviousInTreeOrder(node, considerChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetPreviousNoInit(PVirtualNode node, bool considerChildrenAbove) const
{
    if (!node || node == m_root)
        return nullptr;
    return PreviousInTreeOrder(node, considerChildrenAbove, false);
}

// With parents above, follows last children to the bottom, creating them as it goes; with children
// above the last child of the start already ends the order, so one step is enough. Null stands for
// the root, and a start without children gives null, not the start itself.
PVirtualNode TBaseVirtualTree::GetLast(PVirtualNode node, bool considerChildrenAbove)
{
    if (!node)
        node = m_root;
    PVirtualNode run = node;
    for (;;) {
        if (run->Has(vsHasChildren) && !run->FirstChild)
            InitChildren(run);
        if (!run->LastChild)
            break;
        run = run->LastChild;
        if (!run->Has(vsInitialized))
            InitNode(run);
        if (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove))
            break;
    }
    return run == node ? nullptr : run;
}

PVirtualNode TBaseVirtualTree::GetLastNoInit(PVirtualNode node, bool considerChildrenAbove) const
{
    if (!node)
        node = m_root;
    PVirtualNode run = node;
    while (run->LastChild) {
        run = run->LastChild;
        if (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove))
            break;
    }
    return run == node ? nullptr : run;
}

// Initialises the parent, then creates its children, then initialises the child returned, in that
// order, because each step may depend on what the one before set. Null stands for m_root, which is
// itself not passed to InitNode.
PVirtualNode TBaseVirtualTree::GetFirstChild(PVirtualNode node)
{
    if (!node)
        node = m_root;
    if (node != m_root && !node->Has(vsInitialized))
        InitNode(node);
    if (node->Has(vsHasChildren) && !node->FirstChild)
        InitChildren(node);
    PVirtualNode result = node->FirstChild;
    if (result && !result->Has(vsInitialized))
        InitNode(result);
    return result;
}

PVirtualNode TBaseVirtualTree::GetLastChild(PVirtualNode node)
{
    if (!node)
        node = m_root;
    if (node != m_root && !node->Has(vsInitialized))
        InitNode(node);
    if (node->Has(vsHasChildren) && !node->FirstChild)
        InitChildren(node);
    PVirtualNode result = node->LastChild;
    if (result && !result->Has(vsInitialized))
        InitNode(result);
    return result;
}

PVirtualNode TBaseVirtualTree::GetNextSibling(PVirtualNode node)
{
    if (!node || node == m_root)
        return nullptr;
    PVirtualNode result = node->NextSibling;
    if (result && !result->Has(vsInitialized))
        InitNode(result);
    return result;
}

PVirtualNode TBaseVirtualTree::GetPreviousSibling(PVirtualNode node)
{
    if (!node || node == m_root)
        return nullptr;
    PVirtualNode result = node->PrevSibling;
    if (result && !result->Has(vsInitialized))
        InitNode(result);
    return result;
}

// ---------------------------------------------------------------------------
// Display order

PVirtualNode TBaseVirtualTree::GetVisibleParent(PVirtualNode node, bool includeFiltered) const
{
    if (!node || node == m_root)
        return m_root;
    for (PVirtualNode run = node->Parent; run != m_root; run = run->Parent)
        if (IsFullyVisible(run) && (includeFiltered || !IsEffectivelyFiltered(run)))
            return run;
    return m_root;
}

// The outermost node that keeps `node` off the display: a collapsed ancestor
// (collapsed = true) or a hidden ancestor or the node itself.
PVirtualNode TBaseVirtualTree::HidingBranch(PVirtualNode node, bool& collapsed) const
{
    PVirtualNode result = node;
    collapsed = false;
    // The walk goes on to the root and overwrites earlier finds, which makes the outermost branch
    // win. For a hidden node inside a collapsed top-level parent the first pass notes the node,
    // then replaces it with the parent and sets collapsed.
    for (PVirtualNode run = node; run != m_root; run = run->Parent) {
        if (!run->Has(vsVisible)) {
            result = run;
            collapsed = false;
        }
        if (run->Parent != m_root && !run->Parent->Has(vsExpanded)) {
            result = run->Parent;
            collapsed = true;
        }
    }
    return result;
}

// Finds the next row to draw after node, whether or not node itself is on display. Each pass of
// the loop moves to one candidate and repeats until IsEffectivelyVisible accepts it. The result is
// null after the last row.
PVirtualNode TBaseVirtualTree::NextVisibleStep(PVirtualNode node, bool considerChildrenAbove, bool init) const
{
    auto* self = const_cast<TBaseVirtualTree*>(this);
    const bool childrenAbove = considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove);
    // The next sibling of the node or of its nearest ancestor that has one, passing
    // over hidden siblings; null at the root.
    auto siblingOrUp = [this](PVirtualNode run) -> PVirtualNode {
        while (run != m_root) {
            for (PVirtualNode s = run->NextSibling; s; s = s->NextSibling)
                if (s->Has(vsVisible))
                    return s;
            run = run->Parent;
        }
        return nullptr;
    };
    bool skipChildren = false;
    if (!IsFullyVisible(node)) {
        // Continue after the outermost branch that hides the node.
        bool collapsed = false;
        node = HidingBranch(node, collapsed);
        skipChildren = true;
    }
    do {
        PVirtualNode candidate = nullptr;
        if (childrenAbove) {
            // With children above, the following row is the topmost row in the branch of the next
            // visible sibling, and the parent only when no such sibling is left, since a parent is
            // drawn beneath its children.
            PVirtualNode sibling = nullptr;
            for (PVirtualNode s = node->NextSibling; s && node != m_root; s = s->NextSibling)
                if (s->Has(vsVisible)) {
                    sibling = s;
                    break;
                }
            if (sibling) {
                candidate = sibling;
                for (;;) {
                    // Initialised before vsExpanded is read: an initialisation can open the node,
                    // and its children would then come first.
                    if (init && !candidate->Has(vsInitialized))
                        self->InitNode(candidate);
                    if (!candidate->Has(vsExpanded))
                        break;
                    if (init && candidate->Has(vsHasChildren) && !candidate->FirstChild)
                        self->InitChildren(candidate);
                    PVirtualNode child = candidate->FirstChild;
                    while (child && !child->Has(vsVisible))
                        child = child->NextSibling;
                    if (!child)
                        break;
                    candidate = child;
                }
            } else {
                candidate = node->Parent == m_root ? nullptr : node->Parent;
            }
        } else {
            // After a jump to the hiding branch its children must not be entered, even if it is
            // expanded, or the walk would land in rows that are off the display.
            if (!skipChildren && node->Has(vsExpanded)) {
                if (init && node->Has(vsHasChildren) && !node->FirstChild)
                    self->InitChildren(node);
                candidate = node->FirstChild;
                while (candidate && !candidate->Has(vsVisible))
                    candidate = candidate->NextSibling;
                if (!candidate)
                    candidate = siblingOrUp(node);
            } else {
                candidate = siblingOrUp(node);
            }
        }
        skipChildren = false;
        if (!candidate)
            return nullptr;
        if (init && !candidate->Has(vsInitialized))
            self->InitNode(candidate);
        node = candidate;
        // An initialisation may have hidden it: its subtree is passed over too.
        if (!node->Has(vsVisible))
            skipChildren = true;
    } while (!IsEffectivelyVisible(node));
    return node;
}

// Finds the row before node by the same scheme as NextVisibleStep: move to a candidate, then
// repeat until IsEffectivelyVisible accepts it. Null means that there is no row before it.
PVirtualNode TBaseVirtualTree::PreviousVisibleStep(PVirtualNode node, bool considerChildrenAbove, bool init) const
{
    auto* self = const_cast<TBaseVirtualTree*>(this);
    const bool childrenAbove = considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove);
    // For a node inside a collapsed branch the collapsed ancestor is the row that stands for it,
    // so that ancestor is the answer if it is shown. Otherwise the search continues from the
    // hiding branch.
    if (!IsFullyVisible(node)) {
        bool collapsed = false;
        node = HidingBranch(node, collapsed);
        if (collapsed && IsEffectivelyVisible(node))
            return node;
    }
    // The last visible node in display order of a visible, expanded branch.
    auto lastVisibleBelow = [&](PVirtualNode run) {
        // Goes down through the last visible child of each expanded node; a collapsed node, or one
        // without visible children, is the answer itself.
        for (;;) {
            if (init && !run->Has(vsInitialized))
                self->InitNode(run);
            if (!run->Has(vsExpanded))
                return run;
            if (init && run->Has(vsHasChildren) && !run->FirstChild)
                self->InitChildren(run);
            PVirtualNode child = run->LastChild;
            while (child && !child->Has(vsVisible))
                child = child->PrevSibling;
            if (!child)
                return run;
            run = child;
        }
    };
    do {
        PVirtualNode candidate = nullptr;
        if (childrenAbove) {
            PVirtualNode child = nullptr;
            // With children above, the row before a parent is its last visible child; without one,
            // the search climbs and takes the nearest visible previous sibling on the way.
            if (node->Has(vsExpanded)) {
                if (init && node->Has(vsHasChildren) && !node->FirstChild)
                    self->InitChildren(node);
                child = node->LastChild;
                while (child && !child->Has(vsVisible))
                    child = child->PrevSibling;
            }
            if (child) {
                candidate = child;
            } else {
                PVirtualNode run = node;
                while (run != m_root && !candidate) {
                    for (PVirtualNode s = run->PrevSibling; s; s = s->PrevSibling)
                        if (s->Has(vsVisible)) {
                            candidate = s;
                            break;
                        }
                    run = run->Parent;
                }
            }
        } else {
            PVirtualNode sibling = node->PrevSibling;
            while (sibling && !sibling->Has(vsVisible))
                sibling = sibling->PrevSibling;
            if (sibling)
                candidate = lastVisibleBelow(sibling);
            else
                candidate = node->Parent == m_root ? nullptr : node->Parent;
        }
        if (!candidate)
            return nullptr;
        if (init && !candidate->Has(vsInitialized))
            self->InitNode(candidate);
        node = candidate;
    } while (!IsEffectivelyVisible(node));
    return node;
}

// Null stands for the root. The search starts among the children of node but is not confined to
// them: when all are hidden it goes on with the siblings after node and then further up, so the
// result can lie outside the branch. Whether node itself is expanded is not checked.
PVirtualNode TBaseVirtualTree::GetFirstVisible(PVirtualNode node, bool considerChildrenAbove, bool includeFiltered)
{
    if (!node)
        node = m_root;
    if (node != m_root && !node->Has(vsInitialized))
        InitNode(node);
    if (node->Has(vsHasChildren) && !node->FirstChild)
        InitChildren(node);
    PVirtualNode result = node->FirstChild;
    // Pass over hidden nodes going right, then up.
    for (;;) {
        while (result && !result->Has(vsVisible))
            result = result->NextSibling;
        if (result || node == m_root)
            break;
        result = node->NextSibling;
        node = node->Parent;
    }
    if (!result)
        return nullptr;
    if (!result->Has(vsInitialized))
        InitNode(result);
    if (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove)) {
        while (result->Has(vsExpanded)) {
            if (result->Has(vsHasChildren) && !result->FirstChild)
                InitChildren(result);
            PVirtualNode child = result->FirstChild;
            while (child && !child->Has(vsVisible))
                child = child->NextSibling;
            if (!child)
                break;
            result = child;
            if (!result->Has(vsInitialized))
                InitNode(result);
        }
    }
    // The initialisation may have hidden or filtered it.
    if (!result->Has(vsVisible) || (!includeFiltered && IsEffectivelyFiltered(result)))
        result = GetNextVisible(result, considerChildrenAbove);
    return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleNoInit(PVirtualNode node, bool considerChildrenAbove,
                                                     bool includeFiltered) const
{
    if (!node)
        node = m_root;
    PVirtualNode result = node->FirstChild;
    for (;;) {
        while (result && !result->Has(vsVisible))
            result = result->NextSibling;
        if (result || node == m_root)
            break;
        result = node->NextSibling;
        node = node->Parent;
    }
    if (!result)
        return nullptr;
    if (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove)) {
        while (result->Has(vsExpanded)) {
            PVirtualNode child = result->FirstChild;
            while (child && !child->Has(vsVisible))
                child = child->NextSibling;
            if (!child)
                break;
            result = child;
        }
    }
    if (!includeFiltered && IsEffectivelyFiltered(result))
        result = GetNextVisibleNoInit(result, considerChildrenAbove);
    return result;
}

PVirtualNode TBaseVirtualTree::GetNextVisible(PVirtualNode node, bool considerChildrenAbove)
{
    if (!node || node == m_root)
        return nullptr;
    return NextVisibleStep(node, considerChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetNextVisibleNoInit(PVirtualNode node, bool considerChildrenAbove) const
{
    if (!node || node == m_root)
        return nullptr;
    return NextVisibleStep(node, considerChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetPreviousVisible(PVirtualNode node, bool considerChildrenAbove)
{
    if (!node || node == m_root)
        return nullptr;
    return PreviousVisibleStep(node, considerChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetPreviousVisibleNoInit(PVirtualNode node, bool considerChildrenAbove) const
{
    if (!node || node == m_root)
        return nullptr;
    return PreviousVisibleStep(node, considerChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetLastVisible(PVirtualNode node, bool considerChildrenAbove, bool includeFiltered)
{
    if (!node)
        node = m_root;
    // Create children along the displayed last-child path first.
    for (PVirtualNode run = node; run->Has(vsExpanded) || run == node;) {
        if (run->Has(vsHasChildren) && !run->FirstChild)
            InitChildren(run);
        if (!run->LastChild || (considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove)))
            break;
        run = run->LastChild;
        if (!run->Has(vsInitialized))
            InitNode(run);
    }
    // The last row is now looked for backwards among the nodes that exist, so the loop above
    // matters: without it an expanded branch whose children are not yet created would end at its
    // parent.
    PVirtualNode result = GetLastVisibleNoInit(node, considerChildrenAbove, includeFiltered);
    for (PVirtualNode run = result; run && run != node && run != m_root; run = run->Parent)
        if (!run->Has(vsInitialized))
            InitNode(run);
    return result;
}

// Starts at the last node in tree order and steps back until a node passes; hidden nodes and those
// in collapsed branches are visited one by one, so the cost grows with them. The start node itself
// is never returned.
PVirtualNode TBaseVirtualTree::GetLastVisibleNoInit(PVirtualNode node, bool considerChildrenAbove,
                                                    bool includeFiltered) const
{
    if (!node)
        node = m_root;
    PVirtualNode run = GetLastNoInit(node, considerChildrenAbove);
    while (run && run != node) {
        if (IsFullyVisible(run) && (includeFiltered || !IsEffectivelyFiltered(run)))
            return run;
        run = GetPreviousNoInit(run, considerChildrenAbove);
    }
    return nullptr;
}

// Tests the child's own vsVisible and the filter, not whether node is expanded, so children of a
// collapsed node are returned as well.
PVirtualNode TBaseVirtualTree::GetFirstVisibleChild(PVirtualNode node, bool includeFiltered)
{
    PVirtualNode result = GetFirstChild(node);
    while (result && (!result->Has(vsVisible) || (!includeFiltered && IsEffectivelyFiltered(result))))
        result = GetNextSibling(result);
    return result;
}

PVirtualNode TBaseVirtualTree::GetNextVisibleSibling(PVirtualNode node, bool includeFiltered)
{
    PVirtualNode result = GetNextSibling(node);
    while (result && (!result->Has(vsVisible) || (!includeFiltered && IsEffectivelyFiltered(result))))
        result = GetNextSibling(result);
    return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleChildNoInit(PVirtualNode node, bool includeFiltered) const
{
    PVirtualNode result = (node ? node : m_root)->FirstChild;
    while (result && (!result->Has(vsVisible) || (!includeFiltered && IsEffectivelyFiltered(result))))
        result = result->NextSibling;
    return result;
}

PVirtualNode TBaseVirtualTree::GetNextVisibleSiblingNoInit(PVirtualNode node, bool includeFiltered) const
{
    if (!node || node == m_root)
        return nullptr;
    PVirtualNode result = node->NextSibling;
    while (result && (!result->Has(vsVisible) || (!includeFiltered && IsEffectivelyFiltered(result))))
        result = result->NextSibling;
    return result;
}

// ---------------------------------------------------------------------------
// Selected and initialised nodes

PVirtualNode TBaseVirtualTree::GetFirstSelected(bool considerChildrenAbove)
{
    if (m_selection.empty())
        return nullptr;
    // The search uses the NoInit walk so that looking for a selected node creates no children; the
    // node found is the one that gets initialised.
    PVirtualNode run = GetFirstNoInit(considerChildrenAbove);
    while (run && !run->Has(vsSelected))
        run = GetNextNoInit(run, considerChildrenAbove);
    if (run && !run->Has(vsInitialized))
        InitNode(run);
    return run;
}

PVirtualNode TBaseVirtualTree::GetNextSelected(PVirtualNode node, bool considerChildrenAbove)
{
    if (m_selection.empty() || !node || node == m_root)
        return nullptr;
    PVirtualNode run = GetNextNoInit(node, considerChildrenAbove);
    while (run && !run->Has(vsSelected))
        run = GetNextNoInit(run, considerChildrenAbove);
    if (run && !run->Has(vsInitialized))
        InitNode(run);
    return run;
}

PVirtualNode TBaseVirtualTree::GetFirstInitialized() const
{
    PVirtualNode run = GetFirstNoInit();
    while (run && !run->Has(vsInitialized))
        run = GetNextNoInit(run);
    return run;
}

PVirtualNode TBaseVirtualTree::GetNextInitialized(PVirtualNode node) const
{
    PVirtualNode run = GetNextNoInit(node);
    while (run && !run->Has(vsInitialized))
        run = GetNextNoInit(run);
    return run;
}

// Counts the ancestors below m_root: a top-level node has level 0, and so have null and the root
// itself; a grandchild of a top-level node has level 2.
quint32 TBaseVirtualTree::GetNodeLevel(PVirtualNode node) const
{
    quint32 level = 0;
    if (!node || node == m_root)
        return 0;
    for (PVirtualNode run = node->Parent; run != m_root; run = run->Parent)
        ++level;
    return level;
}

// The climb does not stop at the root, so m_root as potentialParent is found for a node below it.
// A node is not its own parent.
bool TBaseVirtualTree::HasAsParent(PVirtualNode node, PVirtualNode potentialParent) const
{
    if (!node || !potentialParent || node == potentialParent || node == m_root)
        return false;
    for (PVirtualNode run = node->Parent; run; run = run->Parent)
        if (run == potentialParent)
            return true;
    return false;
}

// Collects the selected nodes in tree order, parents before children. With skipChildren a selected
// node stands for its whole branch: if P and its child c are both selected, P alone is returned,
// so no result lies inside another.
std::vector<PVirtualNode> TBaseVirtualTree::GetSortedSelection(bool skipChildren)
{
    std::vector<PVirtualNode> result;
    if (m_selection.empty())
        return result;
    result.reserve(m_selection.size());
    PVirtualNode run = GetFirstNoInit();
    while (run) {
        if (run->Has(vsSelected)) {
            result.push_back(run);
            if (skipChildren) {
                // Jump past the node's subtree.
                while (run != m_root && !run->NextSibling)
                    run = run->Parent;
                run = run == m_root ? nullptr : run->NextSibling;
                continue;
            }
        }
        run = GetNextNoInit(run);
    }
    return result;
}

// Returns -1, 0 or 1 for the order of two nodes without walking the tree: both are lifted to the
// same level, then up together until they share a parent, where Index decides. Code that reorders
// siblings must therefore keep Index in step with the chain. Both nodes must belong to this tree.
int TBaseVirtualTree::CompareNodePositions(PVirtualNode node1, PVirtualNode node2, bool considerChildrenAbove) const
{
    if (node1 == node2)
        return 0;
    const bool childrenAbove = considerChildrenAbove && m_options->PaintOptions().testFlag(toChildrenAbove);
    quint32 level1 = GetNodeLevel(node1);
    quint32 level2 = GetNodeLevel(node2);
    PVirtualNode run1 = node1;
    PVirtualNode run2 = node2;
    while (level1 > level2) {
        run1 = run1->Parent;
        --level1;
    }
    while (level2 > level1) {
        run2 = run2->Parent;
        --level2;
    }
    if (run1 == run2) {
        // One is an ancestor of the other: it comes first, or last with children above.
        const bool node1IsAncestor = run1 == node1;
        // With parents above, an ancestor as node1 gives -1; with children above the two flags are
        // equal and it gives 1.
        return (node1IsAncestor != childrenAbove) ? -1 : 1;
    }
    while (run1->Parent != run2->Parent) {
        run1 = run1->Parent;
        run2 = run2->Parent;
    }
    return run1->Index < run2->Index ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Enumerations

PVirtualNode TVTNodeEnumeration::Step(PVirtualNode current) const
{
    // A null current asks for the first node. Step keeps no position of its own and searches anew
    // from current, so current must still be in the tree when the next step is taken.
    switch (m_mode) {
    case emAll:
        return current ? m_tree->GetNext(current, m_considerChildrenAbove) : m_tree->GetFirst(m_considerChildrenAbove);
    case emChildren:
        return current ? m_tree->GetNextSibling(current) : m_tree->GetFirstChild(m_node);
    case emSelected:
        return current ? m_tree->GetNextSelected(current, m_considerChildrenAbove)
                       : m_tree->GetFirstSelected(m_considerChildrenAbove);
    case emVisible: {
        // m_node sets the start alone; later steps use GetNextVisible, which does not stop at the
        // end of that node's branch.
        PVirtualNode next = current ? m_tree->GetNextVisible(current, true)
                                    : m_tree->GetFirstVisible(m_node, m_considerChildrenAbove, m_includeFiltered);
        // GetNextVisible has no filter argument, so filtered rows are dropped here.
        while (next && !m_includeFiltered && m_tree->IsEffectivelyFiltered(next))
            next = m_tree->GetNextVisible(next, true);
        return next;
    }
    }
    return nullptr;
}

TVTNodeEnumeration TBaseVirtualTree::Nodes(bool considerChildrenAbove)
{
    return TVTNodeEnumeration(this, emAll, nullptr, considerChildrenAbove, false);
}

TVTNodeEnumeration TBaseVirtualTree::ChildNodes(PVirtualNode node)
{
    return TVTNodeEnumeration(this, emChildren, node, false, false);
}

TVTNodeEnumeration TBaseVirtualTree::SelectedNodes(bool considerChildrenAbove)
{
    return TVTNodeEnumeration(this, emSelected, nullptr, considerChildrenAbove, false);
}

TVTNodeEnumeration TBaseVirtualTree::VisibleNodes(PVirtualNode node, bool considerChildrenAbove, bool includeFiltered)
{
    return TVTNodeEnumeration(this, emVisible, node, considerChildrenAbove, includeFiltered);
}

// ---------------------------------------------------------------------------
// Sorting

void TBaseVirtualTree::StartOperation(TVTOperationKind kind)
{
    // Operations nest, as when SortTree starts one and each Sort inside it another. The cancel
    // flag is cleared by the outermost start alone, so a cancel during an inner operation also
    // reaches the outer ones.
    ++m_operationCount;
    DoStartOperation(kind);
    if (m_operationCount == 1)
        m_operationCanceled = false;
}

void TBaseVirtualTree::EndOperation(TVTOperationKind kind)
{
    if (m_operationCount > 0)
        --m_operationCount;
    DoEndOperation(kind);
}

// Stable sort of sibling references through DoCompare: every direction but ascending
// sorts descending. Once the operation is cancelled nothing is compared any more and
// the rest keeps its order. A list that starts in order (a re-sort after nodes were
// added at the end) sorts only what follows that run and merges the two; a list in
// the reverse order (the other direction asked for) is turned round.
void TBaseVirtualTree::SortNodes(std::vector<PVirtualNode>& nodes, TColumnIndex column, bool ascending)
{
    const size_t n = nodes.size();
    if (n < 2)
        return;
    // Negative when a goes before b.
    auto compare = [&](PVirtualNode a, PVirtualNode b) {
        // Answering 0 lets the rest fall into place: the scan for an ordered run goes on to its
        // end, and merge takes from the left run first, so the order stays as it is.
        if (OperationCanceled())
            return 0;
        const int result = DoCompare(a, b, column);
        // Turned by sign instead of negated, since the negative of the smallest int overflows.
        // Equal stays 0, which keeps equal nodes in their old order when sorting descending.
        return ascending ? result : (result < 0 ? 1 : result > 0 ? -1 : 0);
    };
    // A compare reads a node's header (its states) and its data area, two cache lines
    // that for siblings scattered in memory are a miss each: fetched a few compares
    // ahead, they arrive while the owner's compare runs.
    const size_t dataOffset = sizeof(TVirtualNode) + m_internalDataSize;
    auto prefetch = [dataOffset](PVirtualNode node) {
        __builtin_prefetch(node, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(node) + dataOffset);
    };
    constexpr size_t kAhead = 4;
    // Length of the run at the front that is already in order. For 1, 3, 5, 2, 4 it stops at 3;
    // the rest 2, 4 is sorted by itself and one merge gives 1 to 5.
    size_t ordered = 1;
    for (; ordered < n; ++ordered) {
        if (ordered + kAhead < n)
            prefetch(nodes[ordered + kAhead]);
        if (compare(nodes[ordered - 1], nodes[ordered]) > 0)
            break;
    }
    if (ordered == 1) {
        // Strictly reversed nodes are turned round without breaking stability.
        size_t reversed = 1;
        // Equal neighbours end this run, because turning them round would swap their order. For 3,
        // 2, 1 sorted ascending the whole list is one run and no merge is needed.
        for (; reversed < n; ++reversed) {
            if (reversed + kAhead < n)
                prefetch(nodes[reversed + kAhead]);
            if (compare(nodes[reversed - 1], nodes[reversed]) <= 0)
                break;
        }
        std::reverse(nodes.begin(), nodes.begin() + std::ptrdiff_t(reversed));
        ordered = reversed;
    }
    if (ordered == n)
        return;

    // The member is moved out for the duration, so a sort started from a compare handler gets a
    // buffer of its own and does not write into this one. The returns further up leave the member
    // untouched.
    std::vector<PVirtualNode> scratch = std::move(m_sortScratch);
    scratch.resize(n);
    // Merges the sorted runs from[lo, mid) and from[mid, hi) into to[lo, hi).
    auto merge = [&](PVirtualNode* from, PVirtualNode* to, size_t lo, size_t mid, size_t hi) {
        size_t a = lo;
        size_t b = mid;
        size_t out = lo;
        while (a < mid && b < hi) {
            if (a + kAhead < mid)
                prefetch(from[a + kAhead]);
            if (b + kAhead < hi)
                prefetch(from[b + kAhead]);
            // A tie takes the left run's node, which is what makes the sort stable.
            to[out++] = compare(from[a], from[b]) > 0 ? from[b++] : from[a++];
        }
        while (a < mid)
            to[out++] = from[a++];
        while (b < hi)
            to[out++] = from[b++];
    };
    // Sorts data[lo, hi) in place, the same range of other serving as space.
    auto sortRange = [&](auto& self, PVirtualNode* data, PVirtualNode* other, size_t lo, size_t hi) -> void {
        if (hi - lo < 2)
            return;
        const size_t mid = lo + (hi - lo) / 2;
        self(self, data, other, lo, mid);
        self(self, data, other, mid, hi);
        merge(data, other, lo, mid, hi);
        std::copy(other + lo, other + hi, data + lo);
    };
    sortRange(sortRange, nodes.data(), scratch.data(), ordered, n);
    merge(nodes.data(), scratch.data(), 0, ordered, n);
    // The last merge wrote into scratch, so the swap hands the sorted list to the caller and keeps
    // the other buffer for the next sort.
    nodes.swap(scratch);
    scratch.clear();
    m_sortScratch = std::move(scratch);
}

// The children in order. Siblings that were sorted before lie scattered in memory, so
// that each step along the chain waits for a cache miss: the chain is walked from both
// ends at once, two misses in flight instead of one.
void TBaseVirtualTree::CollectChildren(PVirtualNode node, std::vector<PVirtualNode>& nodes)
{
    const size_t count = node->ChildCount;
    nodes.resize(count);
    PVirtualNode forward = node->FirstChild;
    PVirtualNode backward = node->LastChild;
    size_t front = 0;
    size_t back = count;
    // For five children the slots fill in the order 0, 4, 1, 3, 2. The second test of front
    // against back keeps the middle node of an odd count from being stored twice.
    while (front < back && forward && backward) {
        nodes[front++] = forward;
        forward = forward->NextSibling;
        if (front < back) {
            nodes[--back] = backward;
            backward = backward->PrevSibling;
        }
    }
    if (front == back)
        return;
    // A chain that does not match the count (never in a consistent tree): walked once.
    nodes.clear();
    for (PVirtualNode run = node->FirstChild; run; run = run->NextSibling)
        nodes.push_back(run);
}

// Reorders the direct children of node and relinks them; grandchildren move along with their
// parents. The relinking creates, copies and destroys no node, so node pointers stay valid.
void TBaseVirtualTree::Sort(PVirtualNode node, TColumnIndex column, TSortDirection direction, bool doInit)
{
    // While the chain is rebuilt, cached positions would be wrong; ValidateCache refuses until
    // StartCacheValidation lifts the stop.
    StopCacheValidation();
    if (!node)
        node = m_root;
    if (!node->Has(vsHasChildren))
        return;
    // Children made here stay uninitialised; those that exist are initialised.
    bool initEach = false;
    if (doInit) {
        if (!node->FirstChild)
            InitChildren(node);
        else
            initEach = true;
    }
    if (node->ChildCount <= 1) {
        if (initEach)
            EnsureChildrenInitialized(node, false);
        return;
    }
    // The buffers of the last sort are reused (a nested sort, from a compare handler,
    // finds them taken and makes its own).
    std::vector<PVirtualNode> nodes = std::move(m_sortNodes);
    CollectChildren(node, nodes);
    if (initEach && !std::all_of(nodes.begin(), nodes.end(), [](PVirtualNode n) { return n->Has(vsInitialized); })) {
        // Initialising may change the children: they are taken again after it.
        EnsureChildrenInitialized(node, false);
        CollectChildren(node, nodes);
    }
    StartOperation(okSortNode);
    // The list is sorted apart from the tree, whose sibling links stay as they were until the loop
    // below, so a compare handler sees an intact chain.
    SortNodes(nodes, column, direction == sdAscending);
    EndOperation(okSortNode);
    PVirtualNode previous = nullptr;
    quint32 index = 0;
    const size_t count = nodes.size();
    for (size_t i = 0; i < count; ++i) {
        PVirtualNode run = nodes[i];
        if (i + 8 < count)
            __builtin_prefetch(nodes[i + 8], 1);
        run->PrevSibling = previous;
        if (previous)
            previous->NextSibling = run;
        // CompareNodePositions relies on these numbers, and with it the search in the position
        // cache.
        run->Index = index++;
        previous = run;
    }
    // The last node may still point to whatever followed it in the old order; without this the
    // chain could run in a circle.
    previous->NextSibling = nullptr;
    node->FirstChild = nodes.front();
    node->LastChild = previous;
    nodes.clear();
    m_sortNodes = std::move(nodes);
    MarkCacheStale();
    if (m_updateCount == 0) {
        StartCacheValidation();
        Invalidate();
    }
}

void TBaseVirtualTree::SortTreeRecursive(PVirtualNode node, TColumnIndex column, TSortDirection direction,
                                         bool doInit)
{
    Sort(node, column, direction, false);
    const bool autoSort = m_options->AutoOptions().testFlag(toAutoSort);
    for (PVirtualNode child = node->FirstChild; child && !OperationCanceled(); child = child->NextSibling) {
        if (doInit && !child->Has(vsInitialized))
            InitNode(child);
        // With toAutoSort, collapsed branches are left out, since ToggleNode sorts a branch as it
        // opens while auto-sorting is active.
        if (child->Has(vsInitialized) && (!autoSort || child->Has(vsExpanded)))
            SortTreeRecursive(child, column, direction, doInit);
    }
}

void TBaseVirtualTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit)
{
    if (m_root->TotalCount < 3)
        return;
    {
        // A raised update count makes each inner Sort skip its cache rebuild and repaint; both are
        // asked for once at the end. The guard lowers the count on an exception from a compare
        // handler too.
        ++m_updateCount;
        struct TClose {
            quint32& Count;
            ~TClose() { --Count; }
        } close{m_updateCount};
        if (column > InvalidColumn) {
            StartOperation(okSortTree);
            SortTreeRecursive(m_root, column, direction, doInit);
            EndOperation(okSortTree);
        }
        MarkCacheStale();
    }
    if (m_updateCount == 0) {
        StartCacheValidation();
        Invalidate();
    }
}

// ---------------------------------------------------------------------------
// Expanding and collapsing

void TBaseVirtualTree::ToggleNode(PVirtualNode node)
{
    // vsToggling blocks a second toggle of the same node from the handlers called below, which
    // would change heights and counts in the middle of this one.
    if (!node || node == m_root || node->Has(vsToggling) || node->Has(vsDeleting))
        return;
    const bool wasToggling = m_states.Contains(tsToggling);
    if (!wasToggling)
        DoStateChange({tsToggling});
    node->Include(vsToggling);
    // Runs on each way out from here, refusals and exceptions included, so that the node does not
    // stay locked against toggling. A nested toggle leaves tsToggling to the outer one.
    struct TLeave {
        TBaseVirtualTree* Tree;
        PVirtualNode Node;
        bool WasToggling;
        ~TLeave()
        {
            Node->Exclude(vsToggling);
            if (!WasToggling)
                Tree->DoStateChange({}, {tsToggling});
        }
    } leave{this, node, wasToggling};

    bool allowed = false;
    bool expanded = false;
    if (node->Has(vsExpanded)) {
        allowed = DoCollapsing(node);
        if (allowed) {
            StopCacheValidation();
            const bool fullyVisible = IsFullyVisible(node);
            const quint32 rows = CountVisibleDescendants(node);
            AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
            // Rows inside a branch that was itself off the display were not in m_visibleCount, so
            // they are not taken off. A shown node with three rows below lowers the count by 3;
            // the rows were counted above while the node was still expanded.
            if (fullyVisible)
                m_visibleCount -= rows;
            node->Exclude(vsExpanded);
            DoCollapsed(node);
            if (m_options->AutoOptions().testFlag(toAutoFreeOnCollapse) && node->FirstChild) {
                DeleteChildren(node, false);
                // Without children but with vsHasChildren set, the next expansion calls
                // InitChildren and makes them anew.
                node->Include(vsHasChildren);
            }
        }
    } else {
        allowed = DoExpanding(node);
        if (allowed) {
            StopCacheValidation();
            if (!node->Has(vsInitialized))
                InitNode(node);
            if (node->Has(vsHasChildren) && !node->FirstChild)
                InitChildren(node);
            if (AutoSortActive() && node->FirstChild)
                Sort(node, m_header->SortColumn(), m_header->SortDirection(), false);
            qint64 change = 0;
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
                if (!child->Has(vsVisible))
                    continue;
                MeasureNodeHeight(nullptr, child);
                // TotalHeight already covers a child's open branch: a child 20 high and another
                // that is open with two rows of 20 add 20 + 60 = 80.
                change += child->TotalHeight;
            }
            // Expanded may have been set while the children were created (an
            // initialisation that asked for it); count from the collapsed state.
            if (!node->Has(vsExpanded)) {
                node->Include(vsExpanded);
                AdjustTotalHeight(node, change, true);
                if (IsFullyVisible(node))
                    m_visibleCount += CountVisibleDescendants(node);
                expanded = true;
            }
            DoExpanded(node);
        }
    }
    if (!allowed)
        return;
    MarkCacheStale();
    if (m_updateCount > 0) {
        UpdateRanges();
        return;
    }
    StartCacheValidation();
    if (node->FirstChild) {
        UpdateRanges();
        UpdateScrollBars(true);
        // FullExpand sets tsExpanding; scrolling after each of its toggles, or in the middle of a
        // paint, is suppressed here.
        if (expanded && !m_states.Contains(tsExpanding) && !m_states.Contains(tsPainting) &&
            m_options->AutoOptions().testFlag(toAutoScrollOnExpand)) {
            const int before = m_offsetY;
            const int needed = int(node->TotalHeight);
            // A branch that fits is scrolled until its last row shows; a taller one gets its node
            // at the top. In a client height of 300, a branch of 180 scrolls only as far as
            // needed, while one of 500 starts at the top edge.
            if (needed <= ClientHeight()) {
                if (PVirtualNode last = GetLastVisibleNoInit(node, true, false))
                    ScrollIntoView(last, false);
            } else {
                quint32 top = 0;
                if (AbsoluteTopOf(node, top))
                    SetOffsetY(-int(top));
            }
            if (before != m_offsetY)
                Invalidate();
            else
                InvalidateToBottom(node);
        } else {
            InvalidateToBottom(node);
        }
    } else {
        InvalidateNode(node);
    }
}

void TBaseVirtualTree::SetExpanded(PVirtualNode node, bool value)
{
    if (node && node != m_root && node->Has(vsExpanded) != value)
        ToggleNode(node);
}

void TBaseVirtualTree::FullExpand(PVirtualNode node)
{
    if (m_root->TotalCount < 2)
        return;
    DoStateChange({tsExpanding});
    BeginUpdate();
    try {
        PVirtualNode stop = nullptr;
        PVirtualNode run = nullptr;
        if (node && node != m_root) {
            // stop becomes the first node after the branch in tree order: the next sibling of node
            // or of its nearest ancestor that has one. It stays null when the branch ends the
            // tree, and the walk then runs to the last node.
            for (PVirtualNode up = node; up != m_root && !stop; up = up->Parent)
                stop = up->NextSibling;
            if (!node->Has(vsInitialized))
                InitNode(node);
            run = node;
        } else {
            run = GetFirst();
        }
        while (run && run != stop) {
            if (!run->Has(vsExpanded))
                ToggleNode(run);
            // GetNext creates and initialises children as it goes, so this realises the whole
            // branch, which can be costly in a large tree.
            run = GetNext(run);
        }
    } catch (...) {
        EndUpdate();
        DoStateChange({}, {tsExpanding});
        throw;
    }
    EndUpdate();
    DoStateChange({}, {tsExpanding});
}

void TBaseVirtualTree::FullCollapse(PVirtualNode node)
{
    if (m_root->TotalCount < 2)
        return;
    DoStateChange({tsCollapsing});
    BeginUpdate();
    try {
        PVirtualNode top = node ? node : m_root;
        // Goes backwards from the last row; with parents above, a child is thus collapsed before
        // its parent.
        PVirtualNode run = GetLastVisibleNoInit(top, true, true);
        while (run && run != top) {
            PVirtualNode previous = GetPreviousNoInit(run, true);
            if (run->Has(vsHasChildren) && run->Has(vsExpanded))
                ToggleNode(run);
            run = previous;
        }
        if (top != m_root && top->Has(vsHasChildren) && top->Has(vsExpanded))
            ToggleNode(top);
    } catch (...) {
        EndUpdate();
        DoStateChange({}, {tsCollapsing});
        throw;
    }
    EndUpdate();
    DoStateChange({}, {tsCollapsing});
}

// ---------------------------------------------------------------------------
// Geometry

int TBaseVirtualTree::HeaderHeightShown() const
{
    return m_header->Options().testFlag(hoVisible) ? m_header->Height() : 0;
}

int TBaseVirtualTree::ClientWidth() const
{
    return viewport()->width();
}

int TBaseVirtualTree::ClientHeight() const
{
    // Rows share the viewport with the header, so its height is taken off; a header taller than
    // the viewport gives 0, not a negative height.
    return std::max(0, viewport()->height() - HeaderHeightShown());
}

// Returns the distance from the first row's top to this row's top, without scroll offset or
// header. Nodes that are not on display give false, and top is then not to be used.
bool TBaseVirtualTree::AbsoluteTopOf(PVirtualNode node, quint32& top)
{
    top = 0;
    if (!node || node == m_root || !IsEffectivelyVisible(node) || !IsFullyVisible(node))
        return false;
    PVirtualNode run = nullptr;
    if (ValidateCache() && !m_positionCache.empty()) {
        // The last cached row that is not after the node.
        auto it = std::upper_bound(m_positionCache.begin(), m_positionCache.end(), node,
                                   [this](PVirtualNode target, const TCacheEntry& entry) {
                                       // The children-above flag is true here as in
                                       // BuildPositionCache; a different order would break the
                                       // binary search.
                                       return CompareNodePositions(target, entry.Node, true) < 0;
                                   });
        if (it != m_positionCache.begin()) {
            --it;
            run = it->Node;
            top = it->AbsoluteTop;
        }
    }
    if (!run)
        run = GetFirstVisibleNoInit(nullptr, true, false);
    // From a cached row fewer than 2000 rows are left to walk instead of the whole list. With rows
    // of 20 and an entry at row 2000 with top 40000, row 2003 comes to 40060.
    while (run && run != node) {
        top += run->NodeHeight;
        run = GetNextVisibleNoInit(run, true);
    }
    return run == node;
}

// Gives the rectangle in viewport coordinates, with the header's height added, or an empty one for
// a node that is not on display. It may lie outside the visible area. With textOnly it is narrowed
// to the indented, aligned text.
QRect TBaseVirtualTree::GetDisplayRect(PVirtualNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                       bool /*applyCellContentMargin*/)
{
    quint32 top = 0;
    if (!AbsoluteTopOf(node, top))
        return QRect();
    QRect r;
    int left = 0;
    int right = std::max(ClientWidth(), m_rangeX);
    const bool useColumn = m_header->UseColumns() && m_header->IsValidColumn(column);
    if (useColumn) {
        // The column's edges as shown: scrolled, except for fixed columns.
        int columnLeft = 0, columnRight = 0;
        m_header->Columns().GetShownEdges(column, columnLeft, columnRight);
        left = columnLeft;
        right = columnRight - 1;
    }
    r = QRect(QPoint(left, int(top)), QPoint(right - 1, int(top) + node->NodeHeight - 1));
    // The column edges already include the horizontal scroll position, so adding m_offsetX would
    // shift them twice.
    if (useColumn)
        r.translate(0, m_offsetY);
    else
        r.translate(m_offsetX, m_offsetY);
    r.translate(0, HeaderHeightShown());
    if (!textOnly)
        return r;

    const bool mainColumn = !m_header->UseColumns() || column == m_header->MainColumn() || column <= NoColumn;
    const TVTPaintOptions paint = m_options->PaintOptions();
    int textLeft = r.left();
    if (mainColumn) {
        // For level 2 with toShowRoot and an indent of 18 this gives 3 * 18 = 54. toFixedIndent
        // drops the level and leaves at most the one step for the root.
        int levels = paint.testFlag(toFixedIndent) ? 0 : int(GetNodeLevel(node));
        if (paint.testFlag(toShowRoot))
            ++levels;
        textLeft += levels * m_indent;
        if (m_options->MiscOptions().testFlag(toCheckSupport) && node->CheckType != ctNone)
            textLeft += ScaledPixels(16) + 2;
    }
    textLeft += m_margin;
    const int cellRight = r.right() + 1;
    const int width = GetNodeWidth(node, column);
    const int available = cellRight - textLeft;
    int x = textLeft;
    // With textLeft 60, cellRight 160 and width 40, right alignment starts at 120 and centring at
    // 60 + 30 = 90.
    if (width < available) {
        if (m_alignment & Qt::AlignRight)
            x = cellRight - width;
        else if (m_alignment & Qt::AlignHCenter)
            x = textLeft + (available - width) / 2;
        return QRect(x, r.top(), width, r.height());
    }
    // A text that is too wide starts at textLeft whatever the alignment; unclipped lets it run
    // past the cell's right edge.
    if (unclipped)
        return QRect(textLeft, r.top(), width, r.height());
    return QRect(QPoint(textLeft, r.top()), QPoint(cellRight - 1, r.bottom()));
}

PVirtualNode TBaseVirtualTree::GetNodeAt(int x, int y)
{
    int nodeTop = 0;
    return GetNodeAt(x, y, true, nodeTop);
}

// y counts from the top of the rows, below the header; when relative, the scroll offset is taken
// off, so y 10 at offset -500 means 510 in the whole list. x plays no part. Null means that y lies
// below the last row, and nodeTop is then 0.
PVirtualNode TBaseVirtualTree::GetNodeAt(int /*x*/, int y, bool relative, int& nodeTop)
{
    if (y < 0)
        y = 0;
    const qint64 absolute = relative ? qint64(y) - m_offsetY : y;
    PVirtualNode run = nullptr;
    qint64 top = 0;
    if (ValidateCache() && !m_positionCache.empty()) {
        auto it = std::upper_bound(m_positionCache.begin(), m_positionCache.end(), absolute,
                                   [](qint64 value, const TCacheEntry& entry) { return value < entry.AbsoluteTop; });
        if (it != m_positionCache.begin()) {
            --it;
            run = it->Node;
            top = it->AbsoluteTop;
        }
    }
    if (!run)
        run = GetFirstVisibleNoInit(nullptr, true, false);
    while (run) {
        if (absolute < top + run->NodeHeight) {
            nodeTop = int(relative ? top + m_offsetY : top);
            return run;
        }
        top += run->NodeHeight;
        run = GetNextVisibleNoInit(run, true);
    }
    nodeTop = 0;
    return nullptr;
}

PVirtualNode TBaseVirtualTree::TopNode()
{
    return GetNodeAt(0, 0);
}

PVirtualNode TBaseVirtualTree::BottomNode()
{
    // Null when the rows end above the bottom of the view; GetMaxColumnWidth then measures to the
    // last row.
    return GetNodeAt(0, ClientHeight() - 1);
}

bool TBaseVirtualTree::ExpandAncestorsOf(PVirtualNode node)
{
    std::vector<PVirtualNode> collapsed;
    for (PVirtualNode run = node->Parent; run != m_root; run = run->Parent)
        if (!run->Has(vsExpanded))
            collapsed.push_back(run);
    // The list runs from the inside out, so it is read backwards: each ancestor is toggled after
    // those above it.
    for (auto it = collapsed.rbegin(); it != collapsed.rend(); ++it)
        ToggleNode(*it);
    return true;
}

bool TBaseVirtualTree::ScrollIntoView(PVirtualNode node, bool center, bool horizontally)
{
    bool result = false;
    if (node && node != m_root) {
        // If an ancestor refuses to open, the rectangle below is empty and this part leaves the
        // vertical position alone.
        ExpandAncestorsOf(node);
        QRect r;
        const bool columns = m_header->UseColumns() && m_header->IsValidColumn(m_focusedColumn);
        r = GetDisplayRect(node, columns ? m_focusedColumn : NoColumn,
                           columns && !m_options->MiscOptions().testFlag(toGridExtensions));
        if (!r.isEmpty()) {
            r.translate(0, -HeaderHeightShown());
            const int clientHeight = ClientHeight();
            if (r.top() < 0) {
                // Offsets are zero or negative. A row 40 above the view at offset -500 gives -460,
                // which puts it on the top edge; centring adds half the height.
                if (center)
                    SetOffsetY(m_offsetY - r.top() + clientHeight / 2);
                else
                    SetOffsetY(m_offsetY - r.top());
                result = true;
            } else if (center || r.bottom() + 1 > clientHeight) {
                // At offset -500 with the row ending at 330 in a view of 300 this gives -530,
                // which puts its lower edge on the bottom.
                int offset = center ? m_offsetY - (r.bottom() + 1) + clientHeight / 2
                                    : m_offsetY - (r.bottom() + 1) + clientHeight;
                // Keeps the height of a horizontal bar free below the row when rows are wider than
                // the view but the bar is off.
                if (!m_header->UseColumns() && horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                    m_rangeX > ClientWidth())
                    offset -= horizontalScrollBar()->sizeHint().height();
                const int before = m_offsetY;
                SetOffsetY(offset);
                // Without centring the row counts as brought into view; with centring the offset
                // must have moved, which the clamping in DoSetOffsetXY can prevent.
                result = before != m_offsetY || !center;
            }
        }
    }
    // The column call stands first, as the short circuit would skip the scrolling if result came
    // before it.
    if (horizontally)
        result = ScrollIntoView(m_focusedColumn, center) || result;
    return result;
}

bool TBaseVirtualTree::ScrollIntoView(TColumnIndex column, bool center)
{
    if (!m_header->UseColumns() || !m_header->IsValidColumn(column))
        return false;
    int left = 0, right = 0;
    m_header->GetColumnBounds(column, left, right);
    const int clientWidth = ClientWidth();
    const int fixedWidth = m_header->Columns().FixedAreaWidth();
    if (center) {
        // The column's middle at the middle of the scrolling part.
        const int wanted = -((left + right) / 2 - (clientWidth + fixedWidth) / 2);
        // For a column from 400 to 500, a client width of 300 and a fixed area of 100 this is
        // -(450 - 200) = -250; the column's middle lands at 200, halfway between 100 and 300.
        if (wanted != m_offsetX)
            SetOffsetX(wanted);
    } else if (m_header->Columns()[column]->Fixed()) {
        // Fixed columns never scroll.
    } else if (right + m_offsetX > clientWidth) {
        SetOffsetX(clientWidth - right);
    } else if (left + m_offsetX < fixedWidth) {
        // The left limit is the fixed area's width, as the fixed columns cover the space before
        // it.
        SetOffsetX(fixedWidth - left);
    }
    return true;
}

int TBaseVirtualTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth)
{
    if (OperationCanceled()) {
        const TVirtualTreeColumn* c = m_header->Columns()[column];
        return c ? c->Width() : 0;
    }
    StartOperation(okGetMaxColumnWidth);
    DoBeforeGetMaxColumnWidth(column, useSmartColumnWidth);
    const bool mainColumn = !m_header->UseColumns() || column == m_header->MainColumn();
    const TVTPaintOptions paint = m_options->PaintOptions();
    const bool checks = m_options->MiscOptions().testFlag(toCheckSupport);
    // The smart variant measures the rows on screen; stop is the row after the bottom one and is
    // not measured itself. The full variant visits and initialises the visible rows of the whole
    // tree, so its cost grows with the tree.
    PVirtualNode run = useSmartColumnWidth ? TopNode() : GetFirstVisible();
    PVirtualNode stop = useSmartColumnWidth ? GetNextVisible(BottomNode()) : nullptr;
    int result = 0;
    while (run && run != stop && !OperationCanceled()) {
        int width = m_margin;
        if (mainColumn) {
            int levels = paint.testFlag(toFixedIndent) ? 0 : int(GetNodeLevel(run));
            if (paint.testFlag(toShowRoot))
                ++levels;
            // This sum has to follow the indent, check box and margin in GetDisplayRect, or fitted
            // columns would cut their text.
            width += levels * m_indent;
            if (checks && run->CheckType != ctNone)
                width += ScaledPixels(16) + 2;
        }
        width += GetNodeWidth(run, column);
        // What an OnBeforeCellPaint handler keeps for itself (a bar, an icon).
        width += GetCellContentMargin(run, column, 0).width();
        result = std::max(result, width);
        run = GetNextVisible(run);
    }
    if (paint.testFlag(toShowVertGridLines))
        ++result;
    DoAfterGetMaxColumnWidth(column, result);
    EndOperation(okGetMaxColumnWidth);
    return result;
}

// ---------------------------------------------------------------------------
// Scroll ranges and offsets

void TBaseVirtualTree::UpdateVerticalRange()
{
    if (m_root->TotalHeight < quint32(m_defaultNodeHeight))
        m_root->TotalHeight = quint32(m_defaultNodeHeight);
    // The root's own height is part of TotalHeight but is no row on display. A total of 1020 with
    // a root height of 20 and a bottom space of 5 gives a range of 1005.
    m_rangeY = int(qint64(m_root->TotalHeight) - m_root->NodeHeight + m_bottomSpace);
}

void TBaseVirtualTree::UpdateHorizontalRange()
{
    if (m_header->UseColumns()) {
        m_rangeX = m_header->TotalColumnsWidth();
        return;
    }
    // The widest row on screen; rows off screen are measured when they scroll in.
    const TVTPaintOptions paint = m_options->PaintOptions();
    int widest = 0;
    int top = 0;
    // A stale cache is not rebuilt for this: walking the rows is cheaper here.
    m_cacheBuildBlocked = true;
    // top may come back negative: a first row that is scrolled half out begins above the view.
    PVirtualNode run = GetNodeAt(0, 0, true, top);
    m_cacheBuildBlocked = false;
    while (run && top < ClientHeight()) {
        int levels = paint.testFlag(toFixedIndent) ? 0 : int(GetNodeLevel(run));
        if (paint.testFlag(toShowRoot))
            ++levels;
        int width = levels * m_indent + m_margin + GetNodeWidth(run, NoColumn);
        if (m_options->MiscOptions().testFlag(toCheckSupport) && run->CheckType != ctNone)
            width += ScaledPixels(16) + 2;
        widest = std::max(widest, width);
        top += run->NodeHeight;
        run = GetNextVisibleNoInit(run, true);
    }
    m_rangeX = widest;
}

void TBaseVirtualTree::UpdateRanges()
{
    UpdateVerticalRange();
    UpdateHorizontalRange();
}

void TBaseVirtualTree::UpdateScrollBars(bool doRepaint)
{
    if (m_destroying)
        return;
    UpdateVerticalScrollBar(doRepaint);
    UpdateHorizontalScrollBar(doRepaint);
}

void TBaseVirtualTree::UpdateVerticalScrollBar(bool)
{
    UpdateVerticalRange();
    UpdateScrollBarOf(sbVertical);
}

void TBaseVirtualTree::UpdateHorizontalScrollBar(bool)
{
    UpdateHorizontalRange();
    UpdateScrollBarOf(sbHorizontal);
}

// Brings one bar in line with its range, then takes the offset back from the bar, so that a range
// that shrank pulls the view along. With range 400, page 300 and offset -200 the bar stops at 100
// and the offset becomes -100.
void TBaseVirtualTree::UpdateScrollBarOf(TVTScrollBar which)
{
    // Changing a bar can lead back here through resize or value handling; the flag ends that loop.
    if (m_states.Contains(tsUpdating) || m_settingScrollBars)
        return;
    const bool vertical = which == sbVertical;
    // Read where they are used: showing or hiding a bar resizes the window, which may
    // move both.
    const int& range = vertical ? m_rangeY : m_rangeX;
    const int& offset = vertical ? m_offsetY : m_offsetX;
    m_settingScrollBars = true;
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    const TScrollStyle style = m_scrollBarOptions->ScrollBars();
    const bool allowed = style == (vertical ? ssVertical : ssHorizontal) || style == ssBoth;
    const int page = std::max(0, vertical ? ClientHeight() : ClientWidth());
    if (!allowed) {
        ShowScrollBar(which, false);
    } else if (range > page || m_scrollBarOptions->AlwaysVisible()) {
        ShowScrollBar(which, true);
        // The bar counts upwards from 0 while offsets count down: range 1000 and page 300 give 0
        // to 700, and offset -200 is shown as 200.
        bar->setRange(0, std::max(0, range - page));
        bar->setPageStep(page);
        bar->setSingleStep(vertical ? m_scrollBarOptions->VerticalIncrement()
                                    : m_scrollBarOptions->HorizontalIncrement());
        bar->setEnabled(range > page);
        bar->setValue(-offset);
    } else {
        ShowScrollBar(which, false);
        bar->setRange(0, 0);
    }
    // Cleared before the offset is set, otherwise DoSetOffsetXY would leave the bars as they are.
    m_settingScrollBars = false;
    if (!allowed)
        return;
    if (vertical)
        DoSetOffsetXY(QPoint(m_offsetX, -bar->value()));
    else
        DoSetOffsetXY(QPoint(-bar->value(), m_offsetY));
}

// Clamps the position, stores it, moves the bars, asks for a repaint and reports the distance
// through DoScroll. Returns false when clamping leaves the position unchanged, and then nothing
// else happens.
bool TBaseVirtualTree::DoSetOffsetXY(QPoint value)
{
    // A range of 1000 in a view of 300 allows offsets from -700 to 0; a range smaller than the
    // view allows 0 alone.
    const int minX = std::min(0, ClientWidth() - m_rangeX);
    const int minY = std::min(0, ClientHeight() - m_rangeY);
    value.setX(std::clamp(value.x(), minX, 0));
    value.setY(std::clamp(value.y(), minY, 0));
    const int dx = value.x() - m_offsetX;
    const int dy = value.y() - m_offsetY;
    if (dx == 0 && dy == 0)
        return false;
    m_offsetX = value.x();
    m_offsetY = value.y();
    if (!m_settingScrollBars) {
        // The bars' value changes must not start another round while the two offsets are being
        // carried over.
        m_settingScrollBars = true;
        horizontalScrollBar()->setValue(-m_offsetX);
        verticalScrollBar()->setValue(-m_offsetY);
        m_settingScrollBars = false;
    }
    Invalidate();
    CancelHint();
    // The row under the mouse changed unless the wheel scrolls.
    if (!m_states.Contains(tsWheelScrolling) && viewport()->underMouse()) {
        const QPoint mouse = viewport()->mapFromGlobal(QCursor::pos());
        HandleHotTrack(mouse.x(), mouse.y());
    }
    DoScroll(dx, dy);
    return true;
}

void TBaseVirtualTree::SetOffsetX(int value)
{
    DoSetOffsetXY(QPoint(value, m_offsetY));
}

void TBaseVirtualTree::SetOffsetY(int value)
{
    DoSetOffsetXY(QPoint(m_offsetX, value));
}

// ---------------------------------------------------------------------------
// Invalidation

void TBaseVirtualTree::Invalidate()
{
    if (m_updateCount == 0 && !m_destroying)
        viewport()->update();
}

// Returns the row's rectangle for callers such as RepaintNode; it is empty when nothing was
// requested, when the whole view was, or when the node is not on display.
QRect TBaseVirtualTree::InvalidateNode(PVirtualNode node)
{
    if (m_updateCount > 0 || m_destroying || !node || node == m_root)
        return QRect();
    // Without a valid cache a row's position costs a walk; repainting the whole
    // view is cheaper than that for big trees.
    if (!m_states.Contains(tsUseCache) && m_visibleCount > CacheThreshold) {
        viewport()->update();
        return QRect();
    }
    const QRect r = GetDisplayRect(node, NoColumn, false);
    if (!r.isEmpty())
        viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
    return r;
}

void TBaseVirtualTree::InvalidateToBottom(PVirtualNode node)
{
    if (m_updateCount > 0 || m_destroying)
        return;
    if (!node || node == m_root || (!m_states.Contains(tsUseCache) && m_visibleCount > CacheThreshold)) {
        viewport()->update();
        return;
    }
    if (!node->Has(vsInitialized) || !IsEffectivelyVisible(node))
        return;
    QRect r = GetDisplayRect(node, NoColumn, false);
    if (r.isEmpty() || r.top() >= viewport()->height())
        return;
    if (m_options->PaintOptions().testFlag(toChildrenAbove) && node->Has(vsExpanded))
        r.moveTop(r.top() - int(node->NodeHeight + node->TotalHeight));
    viewport()->update(QRect(0, std::max(0, r.top()), viewport()->width(), viewport()->height()));
}

void TBaseVirtualTree::InvalidateColumn(TColumnIndex column)
{
    if (m_updateCount > 0 || m_destroying || !m_header->IsValidColumn(column))
        return;
    int left = 0, right = 0;
    m_header->Columns().GetShownEdges(column, left, right);
    viewport()->update(QRect(left, 0, right - left, viewport()->height()));
}

void TBaseVirtualTree::RepaintNode(PVirtualNode node)
{
    // Unlike update(), repaint() paints at once. An empty rectangle ends the call here, also when
    // the whole view was queued instead.
    const QRect r = InvalidateNode(node);
    if (!r.isEmpty())
        viewport()->repaint(QRect(0, r.top(), viewport()->width(), r.height()));
}

// ---------------------------------------------------------------------------
// Position cache

void TBaseVirtualTree::MarkCacheStale()
{
    // Taking tsUseCache away keeps position queries from using the old entries; tsValidationNeeded
    // allows ValidateCache to build new ones. Root row numbers have their own flag, as
    // GetRootRowIndex rebuilds them separately.
    DoStateChange({tsValidationNeeded}, {tsUseCache});
    m_rootRowIndexesStale = true;
}

void TBaseVirtualTree::StopCacheValidation()
{
    // ValidateCache clears tsValidationNeeded before it builds, so stopping it midway has to ask
    // for a new build, or none would follow.
    const bool validating = m_states.Contains(tsValidating);
    DoStateChange({tsStopValidation}, {tsUseCache});
    if (validating)
        MarkCacheStale();
}

void TBaseVirtualTree::StartCacheValidation()
{
    StopCacheValidation();
    // Trees up to CacheThreshold visible rows do without a cache; their positions are found by
    // walking from the first row.
    if (!m_states.Contains(tsValidationNeeded) || m_visibleCount <= CacheThreshold)
        return;
    DoStateChange({}, {tsStopValidation});
    // Built once the current burst of changes is over, or earlier by a position
    // query that needs it.
    if (!m_cacheBuildQueued) {
        // One timer serves a whole burst of changes. With this as its context object, Qt drops the
        // call if the tree is destroyed first.
        m_cacheBuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_cacheBuildQueued = false;
            ValidateCache();
        });
    }
}

// Returns true when the cache may be used, building it on the spot if it is wanted and allowed. On
// false the position queries walk from the first row, which gives the same answer at a higher
// cost.
bool TBaseVirtualTree::ValidateCache()
{
    if (m_states.Contains(tsUseCache))
        return true;
    if (!m_states.Contains(tsValidationNeeded) || m_states.Contains(tsStopValidation) ||
        m_visibleCount <= CacheThreshold || m_updateCount > 0 || m_destroying || m_cacheBuildBlocked)
        return false;
    // tsUseCache stays off until the build is done, so a query made during it does not read
    // half-filled entries.
    DoStateChange({tsValidating}, {tsUseCache, tsValidationNeeded});
    BuildPositionCache();
    DoStateChange({tsUseCache}, {tsStopValidation, tsValidating});
    return true;
}

void TBaseVirtualTree::BuildPositionCache()
{
    m_positionCache.clear();
    // For 4500 rows and a step of 2000, 6499 / 2000 = 3, plus 1 gives 4: room for rows 0, 2000 and
    // 4000 and the last row.
    if (m_visibleCount > 1)
        m_positionCache.reserve((m_visibleCount + CacheThreshold - 1) / CacheThreshold + 1);
    // Entries must come out in display order with tops that do not fall, as the searches in
    // AbsoluteTopOf and GetNodeAt are binary.
    quint32 index = 0;
    quint32 top = 0;
    PVirtualNode last = nullptr;
    quint32 lastTop = 0;
    for (PVirtualNode run = GetFirstVisibleNoInit(nullptr, true, false); run;
         run = GetNextVisibleNoInit(run, true)) {
        if (index % CacheThreshold == 0)
            m_positionCache.push_back({run, top});
        last = run;
        lastTop = top;
        top += run->NodeHeight;
        ++index;
    }
    // The last row is added so that a query for the end of the list, as after scrolling to the
    // bottom, needs hardly any walk. It repeats the previous entry when the last row was itself on
    // the step.
    if (last)
        m_positionCache.push_back({last, lastTop});
}

quint32 TBaseVirtualTree::GetRootRowIndex(PVirtualNode node)
{
    if (!node || node == m_root || node->Parent != m_root)
        return 0;
    // Numbers the visible top-level nodes from 0 on the first request after MarkCacheStale; later
    // calls are lookups.
    if (m_rootRowIndexesStale) {
        m_rootRowIndexes.clear();
        quint32 index = 0;
        for (PVirtualNode run = m_root->FirstChild; run; run = run->NextSibling) {
            // Initialised before vsVisible is read, since initialising may hide the node, and a
            // hidden one takes no number.
            if (!run->Has(vsInitialized))
                InitNode(run);
            if (run->Has(vsVisible))
                m_rootRowIndexes.insert(run, index++);
        }
        m_rootRowIndexesStale = false;
    }
    // Hidden nodes give 0 as well, the same as the first row and as nodes that are not top-level,
    // so 0 alone does not identify the first row.
    return m_rootRowIndexes.value(node, 0);
}

}  // namespace quellix
