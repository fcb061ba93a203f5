// The dispatchers of the input events: each raises its event with the initial
// values of its var parameters; descendants override a dispatcher instead.
#include "smarttree/core.h"

#include "smarttree/header.h"

#include <QScrollBar>

namespace quellix {

// Without a handler the call does nothing. Unlike the removal below, an addition has no check for
// a tree being destroyed.
void TBaseVirtualTree::DoAddToSelection(PVirtualNode node)
{
    if (OnAddToSelection)
        OnAddToSelection(this, node);
}

void TBaseVirtualTree::DoRemoveFromSelection(PVirtualNode node)
{
    // A tree being destroyed tells its owner only about the nodes it frees.
    if (OnRemoveFromSelection && !m_destroying)
        OnRemoveFromSelection(this, node);
}

// The starting value of allowed is false only when the columns differ, the header uses columns and
// newColumn is not a valid one. The handler gets this value and its answer is final, so it can
// veto a valid change or permit one that started as refused.
bool TBaseVirtualTree::DoFocusChanging(PVirtualNode oldNode, PVirtualNode newNode, TColumnIndex oldColumn,
                                       TColumnIndex newColumn)
{
    // A change to the same column, or to a valid one, starts as allowed.
    bool allowed = oldColumn == newColumn || !m_header->UseColumns() || m_header->IsValidColumn(newColumn);
    if (OnFocusChanging)
        OnFocusChanging(this, oldNode, newNode, oldColumn, newColumn, allowed);
    return allowed;
}

void TBaseVirtualTree::DoHotChange(PVirtualNode oldNode, PVirtualNode newNode)
{
    if (OnHotChange)
        OnHotChange(this, oldNode, newNode);
}

void TBaseVirtualTree::DoNodeClick(const THitInfo& hitInfo)
{
    if (OnNodeClick)
        OnNodeClick(this, hitInfo);
}

void TBaseVirtualTree::DoNodeDblClick(const THitInfo& hitInfo)
{
    // A double click on a check box or beside the row raises nothing.
    if (OnNodeDblClick && hitInfo.HitPositions.Contains(hiOnItem) && !hitInfo.HitPositions.Contains(hiOnItemCheckbox))
        OnNodeDblClick(this, hitInfo);
}

void TBaseVirtualTree::DoColumnClick(TColumnIndex column, Qt::KeyboardModifiers shift)
{
    if (OnColumnClick)
        OnColumnClick(this, column, shift);
}

void TBaseVirtualTree::DoColumnDblClick(TColumnIndex column, Qt::KeyboardModifiers shift)
{
    if (OnColumnDblClick)
        OnColumnDblClick(this, column, shift);
}

// Returns whether the default handling of the key should follow; with no handler it should. Both
// charCode and shift are references, so a handler can put another key in place of the pressed one
// and still let the default run.
bool TBaseVirtualTree::DoKeyAction(int& charCode, Qt::KeyboardModifiers& shift)
{
    bool doDefault = true;
    if (OnKeyAction)
        OnKeyAction(this, charCode, shift, doDefault);
    return doDefault;
}

void TBaseVirtualTree::DoGetCursor(Qt::CursorShape& cursor)
{
    if (OnGetCursor)
        OnGetCursor(this, cursor);
}

void TBaseVirtualTree::DoMouseEnter()
{
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TBaseVirtualTree::DoMouseLeave()
{
    if (OnMouseLeave)
        OnMouseLeave(this);
}

// Asks for the node first and then climbs through its parents until a handler call leaves a
// context other than 0. The hidden root is not asked, and a null node gives 0. A negative column
// is passed on as column 0.
int TBaseVirtualTree::DoGetHelpContext(PVirtualNode node, TColumnIndex column)
{
    int context = 0;
    if (!OnGetHelpContext)
        return context;
    for (PVirtualNode run = node; run && run != m_root && context == 0; run = run->Parent)
        OnGetHelpContext(this, run, column < 0 ? 0 : column, context);
    return context;
}

QString TBaseVirtualTree::DoGetNodeHint(PVirtualNode node, TColumnIndex column,
                                        TVTTooltipLineBreakStyle& lineBreakStyle)
{
    QString text;
    if (OnGetHint)
        OnGetHint(this, node, column, lineBreakStyle, text);
    return text;
}

TVTHintKind TBaseVirtualTree::DoGetHintKind(PVirtualNode node, TColumnIndex column)
{
    TVTHintKind kind = vhkText;
    if (OnGetHintKind)
        OnGetHintKind(this, node, column, kind);
    return kind;
}

void TBaseVirtualTree::DoDrawHint(QPainter& canvas, PVirtualNode node, const QRect& r, TColumnIndex column)
{
    if (OnDrawHint)
        OnDrawHint(this, canvas, node, r, column);
}

// r is the caller's rectangle, changed in place; with no handler it stays as it came in.
void TBaseVirtualTree::DoGetHintSize(PVirtualNode node, TColumnIndex column, QRect& r)
{
    if (OnGetHintSize)
        OnGetHintSize(this, node, column, r);
}

// The policies are set to always on or always off, so the tree decides when a bar shows, not Qt's
// own as-needed rule. The event comes after the policy is in force. Every bar value but sbVertical
// is treated as the horizontal one.
void TBaseVirtualTree::DoShowScrollBar(TVTScrollBar bar, bool show)
{
    if (bar == sbVertical)
        setVerticalScrollBarPolicy(show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    else
        setHorizontalScrollBarPolicy(show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (OnShowScrollBar)
        OnShowScrollBar(this, bar, show);
}

}  // namespace quellix
