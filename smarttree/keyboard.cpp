// Keyboard, wheel and scroll-bar input of TBaseVirtualTree: navigation keys with
// their selection rules, Space on check boxes, Ctrl+A, the context-menu key, the
// expand and collapse keys, and every scroll request down to DoSetOffsetXY.
// Incremental search and drag and drop are not part of this control.
#include "smarttree/core.h"

#include "general/guard.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "smarttree/platform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace quellix {

namespace {

// Holds the one help callback shared by all trees. As a function-local static it is built on first
// use, so setting it early in the program's start-up works too; it is empty until
// SetApplicationHelp fills it.
TApplicationHelp& ApplicationHelp()
{
    static TApplicationHelp help;
    return help;
}

}  // namespace

// Replaces the previous callback. The F1 branch of HandleOtherKey tests it before the call, so an
// empty one just turns the help key off.
void SetApplicationHelp(TApplicationHelp help)
{
    ApplicationHelp() = std::move(help);
}

Q_LOGGING_CATEGORY(lcTreeKeys, "quellix.tree.keys")

namespace {

// Splits the keys between the two handlers: true sends a key to HandleNavigationKey, false to
// HandleOtherKey. A key added to one of their switches must agree with this list, or its case is
// not reached.
bool IsNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

}  // namespace

// One horizontal step for the wheel and for Ctrl+Left and Ctrl+Right: the average width of the
// shown columns, or one indent in a tree without columns.
int TBaseVirtualTree::HorizontalStep() const
{
    return m_header->UseColumns() ? m_header->Columns().AverageShownWidth() : m_indent;
}

// ---------------------------------------------------------------------------
// Keys

void TBaseVirtualTree::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    Guard(lcTreeKeys, "tree key press", [&] {
        // The header sees the key first; when it reports the key as handled, the tree does nothing
        // more with it.
        if (m_header->HandleHeaderMessage(event))
            return;
        int key = event->key();
        Qt::KeyboardModifiers shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        // Qt reports Shift+Tab as a key of its own. Folding it into Tab plus Shift lets the
        // navigation code below deal with a single Tab case.
        if (key == Qt::Key_Backtab) {
            key = Qt::Key_Tab;
            shift |= Qt::ShiftModifier;
        }
        if (OnKeyDown)
            OnKeyDown(this, key, shift);
        // Key 0 stops here, before the hint, the check press or the selection is touched.
        if (key == 0)
            return;
        CancelHint();
        if (!DoKeyAction(key, shift))
            return;
        // Another key during a held Space abandons the check press: EndCheckPress(false) gives the
        // box its normal look back without applying the new state.
        if (m_states.Contains(tsKeyCheckPending) && key != Qt::Key_Space) {
            DoStateChange({}, {tsKeyCheckPending});
            EndCheckPress(false);
        }
        if (IsNavigationKey(key)) {
            // Tab moves between cells only with toExtendedFocus and columns, and only if there are
            // nodes. Otherwise the event is ignored so that it can go on to the parent. The other
            // navigation keys are swallowed in an empty tree.
            if (RootNodeCount() > 0 && !(key == Qt::Key_Tab && !(m_options->SelectionOptions().testFlag(toExtendedFocus) &&
                                                                   m_header->UseColumns())))
                HandleNavigationKey(key, shift);
            else if (key == Qt::Key_Tab)
                event->ignore();
            return;
        }
        // Escape is the tree's only while a rubber band is pending or drawn; else it
        // goes on to the window (a dialog's Cancel).
        const bool passOn = key == Qt::Key_Escape && !m_states.Intersects({tsDrawSelPending, tsDrawSelecting});
        // Must follow the passOn test: the Escape branch clears the band states, so asking for
        // them afterwards would pass on an Escape that the tree has just used.
        HandleOtherKey(key, shift);
        if (passOn)
            event->ignore();
    });
}

// Works in two stages. The switch moves the focus or scrolls, and may drop the row it leaves when
// a Shift range shrinks. The code after the switch compares the old and new focus and then clears,
// toggles or extends the selection and moves the range anchor.
void TBaseVirtualTree::HandleNavigationKey(int key, Qt::KeyboardModifiers shift)
{
    const TVTSelectionOptions selOptions = m_options->SelectionOptions();
    const TVTMiscOptions misc = m_options->MiscOptions();
    const bool multi = selOptions.testFlag(toMultiSelect);
    const bool shiftHeld = shift.testFlag(Qt::ShiftModifier);
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    const bool alt = shift.testFlag(Qt::AltModifier);
    const bool gridExtensions = misc.testFlag(toGridExtensions);
    // The selection survives only a modified key in a multi-select tree, and with grid extensions
    // that modifier must include Shift. So Ctrl+Down keeps it in a plain multi-select tree, while
    // Down alone clears it. Backspace and Tab clear whatever the modifiers are.
    const bool clearSel = !(shift != Qt::NoModifier && (!gridExtensions || shiftHeld) && multi &&
                            key != Qt::Key_Backspace && key != Qt::Key_Tab);
    const bool shiftRange = shiftHeld && multi;
    const bool pageKey = key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    bool rangeToggleDue = false;
    // Taken before anything moves, because the selection size may have dropped by the time the
    // repaint is decided at the end.
    const bool repaintNeeded = (pageKey && shiftRange) || m_selection.size() > 1;
    // Shift ranges are compared with the anchor, so one is chosen up front: the first selected
    // node, else the first node. It stays null in an empty tree.
    if (!m_rangeAnchor) {
        PVirtualNode first = GetFirstSelected();
        m_rangeAnchor = first ? first : GetFirst();
    }
    PVirtualNode oldFocus = m_focusedNode;
    // Remembered before the focus moves; the Up and Down case uses it to put a tree with columns
    // but no focused column on its main column.
    const bool mainColumnIfNone = m_focusedColumn <= NoColumn && m_header->UseColumns();
    auto focus = [&](PVirtualNode node) {
        if (node)
            SetFocusedNode(node);
    };

    switch (key) {
    case Qt::Key_Backspace:
        // Top-level nodes have m_root as their parent, which cannot take the focus, so Backspace
        // does nothing on them.
        if (m_focusedNode && m_focusedNode->Parent != m_root)
            focus(m_focusedNode->Parent);
        break;
    case Qt::Key_Tab: {
        // The next (previous) visible column, continuing on the next (previous) row.
        TVirtualTreeColumns& columns = m_header->Columns();
        PVirtualNode node = m_focusedNode ? m_focusedNode : GetFirstVisible();
        TColumnIndex column = m_focusedColumn;
        // Tries cell after cell until DoFocusChanging accepts one, wrapping to the neighbouring
        // row at the end of a row. From the last shown column of row 5, Tab tries the first shown
        // column of row 6. When the rows run out the focus stays where it is.
        while (node) {
            column = shiftHeld ? columns.ShownColumnLeftOf(column) : columns.ShownColumnRightOf(column);
            if (column <= NoColumn) {
                node = shiftHeld ? GetPreviousVisible(node) : GetNextVisible(node);
                if (!node)
                    break;
                column = shiftHeld ? columns.LastShownColumn() : columns.FirstShownColumn();
            }
            if (DoFocusChanging(m_focusedNode, node, m_focusedColumn, column)) {
                SetFocusedNodeAndColumn(node, column);
                break;
            }
        }
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const bool up = key == Qt::Key_PageUp;
        if (ctrl && shiftHeld) {
            // Offsets are zero or negative, so adding moves the view towards the start and
            // subtracting towards the end. Ctrl+Shift with a page key scrolls sideways and leaves
            // the focus alone.
            SetOffsetX(m_offsetX + (up ? 1 : -1) * ClientWidth());
        } else if (shiftHeld && alt && m_header->UseColumns()) {
            TVirtualTreeColumns& columns = m_header->Columns();
            // Fixed columns do not scroll, so a horizontal page is only the part of the window
            // beside them.
            const int room = ClientWidth() - columns.FixedAreaWidth();
            TColumnIndex column = m_focusedColumn;
            int used = 0;
            while (true) {
                const TColumnIndex next = up ? columns.ShownColumnLeftOf(column) : columns.ShownColumnRightOf(column);
                if (next <= NoColumn || columns[next]->Fixed())
                    break;
                used += columns[next]->Width();
                // The first column is taken even if it is wider than the room, so the key still
                // gets somewhere. With a room of 300 and columns 120 wide, the sums 120 and 240
                // pass and 360 stops the loop: the focus moves two columns.
                if (used > room && column != m_focusedColumn)
                    break;
                column = next;
            }
            if (column != m_focusedColumn && DoFocusChanging(m_focusedNode, m_focusedNode, m_focusedColumn, column))
                SetFocusedNodeAndColumn(m_focusedNode, column);
        } else if (ctrl) {
            SetOffsetY(m_offsetY + (up ? 1 : -1) * ClientHeight());
        } else {
            PVirtualNode node = m_focusedNode;
            if (!node) {
                node = up ? GetFirstVisible() : GetLastVisible();
            } else {
                int sum = 0;
                PVirtualNode step = up ? GetPreviousVisible(node) : GetNextVisible(node);
                // Adds up row heights while they stay below the window height. With a window of
                // 100 and rows of 20 the sum ends at 80, so the focus moves four rows and one row
                // of the old page remains in view.
                while (step && sum + int(step->NodeHeight) < ClientHeight()) {
                    sum += step->NodeHeight;
                    node = step;
                    step = up ? GetPreviousVisible(node) : GetNextVisible(node);
                }
            }
            focus(node);
            rangeToggleDue = shiftRange;
        }
        break;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        // The inequality works as an exclusive or: in a right-to-left layout Home and End change
        // places.
        const bool home = (key == Qt::Key_Home) != (layoutDirection() == Qt::RightToLeft);
        PVirtualNode target = home ? GetFirstVisible() : GetLastVisible();
        TColumnIndex targetColumn = NoColumn;
        if (m_header->UseColumns()) {
            TVirtualTreeColumns& columns = m_header->Columns();
            TColumnIndex c = home ? columns.FirstShownColumn() : columns.LastShownColumn();
            // Walks inwards from the outer column past those that DoFocusChanging refuses. If all
            // refuse, c ends at or below NoColumn and the column is left alone further down.
            while (c > NoColumn && !DoFocusChanging(m_focusedNode, target, m_focusedColumn, c))
                c = home ? columns.ShownColumnRightOf(c) : columns.ShownColumnLeftOf(c);
            targetColumn = c;
        }
        // Ctrl on its own without grid extensions is pure scrolling: the target row comes into
        // view but does not take the focus.
        if (ctrl && !shiftHeld && !alt && !gridExtensions) {
            ScrollIntoView(target, false);
            SetOffsetX(home ? 0 : -m_rangeX);
        } else {
            // With grid extensions Home and End move within the row, and Ctrl is needed to change
            // the row as well.
            if (!gridExtensions || ctrl)
                focus(target);
            if (gridExtensions && !selOptions.testFlag(toFullRowSelect) && targetColumn > NoColumn)
                SetFocusedNodeAndColumn(m_focusedNode, targetColumn);
            rangeToggleDue = shiftRange;
        }
        break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // In a right-to-left layout the arrow keys swap their meaning, as the tree is mirrored
        // there.
        const bool left = (key == Qt::Key_Left) != (layoutDirection() == Qt::RightToLeft);
        if (ctrl) {
            SetOffsetX(m_offsetX + (left ? 1 : -1) * HorizontalStep());
        } else if (selOptions.testFlag(toExtendedFocus) && gridExtensions) {
            // Cell navigation comes before the expand and collapse rules, so with both options set
            // the plain arrows change the column and do not toggle nodes.
            TVirtualTreeColumns& columns = m_header->Columns();
            const TColumnIndex c = left ? columns.ShownColumnLeftOf(m_focusedColumn)
                                        : columns.ShownColumnRightOf(m_focusedColumn);
            if (c > NoColumn && DoFocusChanging(m_focusedNode, m_focusedNode, m_focusedColumn, c))
                SetFocusedNodeAndColumn(m_focusedNode, c);
        } else if (!m_focusedNode) {
            focus(GetFirstVisible());
        } else if (left) {
            PVirtualNode node = m_focusedNode;
            // Left alone first collapses an expanded node; a second press, or one with Shift or
            // Alt held, goes to the parent.
            if (node->Has(vsExpanded) && shift == Qt::NoModifier && node->Has(vsHasChildren)) {
                ToggleNode(node);
            } else if (node->Parent != m_root) {
                PVirtualNode parent = node->Parent;
                // The parent is the row directly above only for its first visible child. For any
                // other child there are rows in between, and those are left to the range toggle
                // after the switch.
                const bool firstChild = node == GetFirstVisibleChild(parent);
                if (shiftRange && !firstChild) {
                    rangeToggleDue = true;
                } else if (shiftRange && CompareNodePositions(parent, m_rangeAnchor, true) > 0) {
                    // The parent still lies below the anchor, so the range shrinks and the row
                    // being left drops out of it.
                    RemoveFromSelection(node);
                }
                focus(parent);
            }
        } else {
            PVirtualNode node = m_focusedNode;
            if (!node->Has(vsExpanded) && node->Has(vsHasChildren) && shift == Qt::NoModifier) {
                ToggleNode(node);
            } else {
                // The first visible child is the very next row, so no range toggle is needed here.
                // If the child still lies above the anchor, the range shrinks and the left row is
                // removed.
                PVirtualNode child = GetFirstVisibleChild(node);
                if (child) {
                    if (shiftRange && CompareNodePositions(child, m_rangeAnchor, true) < 0)
                        RemoveFromSelection(node);
                    focus(child);
                }
            }
        }
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool up = key == Qt::Key_Up;
        if (ctrl) {
            // Ctrl scrolls by one default row height without moving the focus. The break leaves
            // the switch, not the method, so the selection code below still runs.
            SetOffsetY(m_offsetY + (up ? 1 : -1) * m_defaultNodeHeight);
            break;
        }
        PVirtualNode node = m_focusedNode ? (up ? GetPreviousVisible(m_focusedNode) : GetNextVisible(m_focusedNode))
                                          : (up ? GetLastVisible() : GetFirstVisible());
        // Set before the focus moves, so that the focus change already reports the main column. It
        // happens even when there is no row to go to, which is why the other branch repaints the
        // focused node.
        if (mainColumnIfNone)
            m_focusedColumn = m_header->MainColumn();
        if (node) {
            if (shiftRange && m_focusedNode && m_rangeAnchor) {
                // Moving towards the anchor shrinks the range. With the anchor on row 3 and the
                // focus on row 6, Shift+Up removes row 6 before row 5 gets the focus.
                const int order = CompareNodePositions(m_focusedNode, m_rangeAnchor, true);
                if ((up && order > 0) || (!up && order < 0))
                    RemoveFromSelection(m_focusedNode);
            }
            focus(node);
        } else {
            InvalidateNode(m_focusedNode);
        }
        break;
    }
    default:
        break;
    }

    const bool focusMoved = m_focusedNode != oldFocus;
    bool cleared = false;
    // Skipped when the focus stayed put and one node is selected, such as Down on the last row:
    // clearing and selecting the same node again would send needless change notifications.
    if (clearSel && !(!focusMoved && m_selection.size() == 1)) {
        ClearSelection();
        cleared = true;
    }
    // A plain key starts a new range at the focus. With a modifier the anchor stays, so that later
    // Shift keys still measure from the same row.
    if (shift == Qt::NoModifier && m_focusedNode) {
        m_rangeAnchor = m_focusedNode;
        m_lastSelectionLevel = GetNodeLevel(m_focusedNode);
    }
    if (m_focusedNode) {
        if (rangeToggleDue && oldFocus && focusMoved) {
            // The range grows or shrinks between the old and the new focus; the old
            // focus itself keeps its state.
            PVirtualNode from = CompareNodePositions(oldFocus, m_focusedNode, true) < 0 ? GetNextVisible(oldFocus)
                                                                                       : GetPreviousVisible(oldFocus);
            // With the old focus on row 5 and the new one on row 9, from is row 6, so rows 6 to 9
            // switch their state in one go.
            if (from)
                ToggleSelection(from, m_focusedNode);
        }
        // Makes sure that the focused row is selected after a move, also when the toggle above has
        // just switched it off.
        if ((focusMoved || cleared) && !m_focusedNode->Has(vsSelected))
            AddToSelection(m_focusedNode);
    }
    if (repaintNeeded)
        Invalidate();
}

// Handles the keys that do not move the focus. It is reached from keyPressEvent after the hint has
// been cancelled and any check press by another key abandoned.
void TBaseVirtualTree::HandleOtherKey(int key, Qt::KeyboardModifiers shift)
{
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    const bool shiftHeld = shift.testFlag(Qt::ShiftModifier);
    const bool reverse = m_options->MiscOptions().testFlag(toReverseFullExpandHotKey);
    switch (key) {
    case Qt::Key_Escape:
        if (m_states.Intersects({tsDrawSelPending, tsDrawSelecting})) {
            // Ends the band and its automatic scrolling together. Rows which the band has already
            // switched keep their new state, since nothing here puts the old selection back.
            DoStateChange({}, {tsDrawSelPending, tsDrawSelecting, tsScrollPending, tsScrolling});
            // Timer 4 is the automatic-scroll timer that CheckAutoScroll sets.
            KillTreeTimer(this, 4);
            m_newSelRect = m_oldSelRect = QRect();
            // HandleMouseDown grabs the mouse for the band, so cancelling by key has to give it
            // back without waiting for the button release.
            if (QWidget::mouseGrabber() == viewport())
                viewport()->releaseMouse();
            Invalidate();
        }
        break;
    case Qt::Key_Space: {
        PVirtualNode node = m_focusedNode;
        // This only starts the press; keyReleaseEvent applies the state. Repeated presses while
        // Space is held are refused by BeginCheckPress because one is already pending.
        if (m_options->MiscOptions().testFlag(toCheckSupport) && node && node->CheckType != ctNone)
            BeginCheckPress(node, tsKeyCheckPending);
        break;
    }
    case Qt::Key_A:
        // Takes visible nodes only, and SelectAll does nothing in a tree without toMultiSelect.
        if (ctrl && !shift.testFlag(Qt::AltModifier))
            SelectAll(true);
        break;
    case Qt::Key_Menu: {
        // A window popup is the tree's menu for the key as for the mouse; only
        // without one does the tree ask for its own.
        QPoint p(-1, -1);
        if (m_focusedNode) {
            const QRect text = GetDisplayRect(m_focusedNode, m_focusedColumn, true);
            int width = text.width();
            // Opens the menu over the part of the label inside its column. A text 200 wide
            // starting at 40 in a column of 80 gives x = 40 + 80 / 2 = 80. Without a focused node
            // p stays at (-1, -1), which ShowPopup turns into the top left corner.
            if (m_header->UseColumns() && m_header->IsValidColumn(m_focusedColumn))
                width = std::min(width, m_header->Columns()[m_focusedColumn]->Width());
            else
                width = std::min(width, ClientWidth());
            p = QPoint(text.left() + width / 2, text.top() + text.height() / 2);
        }
        if (m_popupMenu && !m_popupMenu->actions().isEmpty()) {
            bool handled = false;
            if (OnContextPopup)
                OnContextPopup(this, p, handled);
            if (!handled)
                ShowPopup(m_popupMenu, p);
        } else if (m_focusedNode) {
            DoPopupMenu(m_focusedNode, m_focusedColumn, p);
        } else {
            // The tree's own menu without a node: asked with no node and no column.
            QMenu* menu = DoGetPopupMenu(nullptr, m_focusedColumn, p);
            if (menu && !menu->actions().isEmpty())
                ShowPopup(menu, p);
        }
        break;
    }
    case Qt::Key_Asterisk:
        if (m_focusedNode)
            FullExpand(m_focusedNode);
        break;
    case Qt::Key_Slash:
        if (m_focusedNode)
            FullCollapse(m_focusedNode);
        break;
    case Qt::Key_Plus:
        if (ctrl) {
            // The option swaps the two meanings. Normally Ctrl+Shift+Plus expands the whole tree
            // and Ctrl+Plus fits the columns; with toReverseFullExpandHotKey it is the other way
            // round. The minus key follows the same rule.
            if (shiftHeld != reverse)
                FullExpand();
            else if (m_header->UseColumns())
                m_header->FitColumnsToContent(smaUseColumnOption, 0, -1);
        } else if (m_focusedNode && !m_focusedNode->Has(vsExpanded) && m_focusedNode->Has(vsHasChildren)) {
            ToggleNode(m_focusedNode);
        }
        break;
    case Qt::Key_Minus:
        if (ctrl) {
            if (shiftHeld != reverse) {
                FullCollapse();
            } else {
                for (int i = 0; i < m_header->Columns().Count(); ++i)
                    m_header->Columns()[i]->RestorePreviousWidth();
            }
        } else if (m_focusedNode && m_focusedNode->Has(vsExpanded)) {
            ToggleNode(m_focusedNode);
        }
        break;
    case Qt::Key_F1:
        if (OnGetHelpContext) {
            int context = DoGetHelpContext(m_focusedNode, m_focusedColumn);
            // Zero stands for no context: first the cell is asked, then the tree's own value, then
            // the parents from the nearest outwards. A parent without the property yields 0 from
            // toInt, so the search goes on.
            if (context == 0)
                context = m_helpContext;
            for (QWidget* run = parentWidget(); run && context == 0; run = run->parentWidget())
                context = run->property("HelpContext").toInt();
            if (context != 0 && ApplicationHelp())
                ApplicationHelp()(context);
        }
        break;
    default:
        // Characters would start an incremental search, which this control leaves out.
        break;
    }
}

void TBaseVirtualTree::keyReleaseEvent(QKeyEvent* event)
{
    Guard(lcTreeKeys, "tree key release", [&] {
        int key = event->key();
        if (OnKeyUp)
            OnKeyUp(this, key, event->modifiers());
        // When Tab brings the keyboard focus into the tree, the release of the key arrives here,
        // and a node gets the focus if none has it.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            FocusFirstIfNone();
        } else if (key == Qt::Key_Space && m_states.Contains(tsKeyCheckPending) && !event->isAutoRepeat()) {
            // Auto-repeat releases are left out by the condition, as Qt sends them while the key
            // is still held; only the real release ends the press.
            DoStateChange({}, {tsKeyCheckPending});
            // The new state is applied only if the focus is still on the node where the press
            // began.
            EndCheckPress(m_checkNode == m_focusedNode);
        }
    });
    event->accept();
}

bool TBaseVirtualTree::focusNextPrevChild(bool next)
{
    // With WantTabs the Tab key reaches the tree's key handling.
    if (m_wantTabs)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// ---------------------------------------------------------------------------
// Wheel and scroll bars

void TBaseVirtualTree::wheelEvent(QWheelEvent* event)
{
    event->accept();
    // Scrolling can lead back into this handler; a nested wheel event is accepted and dropped.
    if (m_states.Contains(tsWheelScrolling))
        return;
    Guard(lcTreeKeys, "tree wheel", [&] {
        DoStateChange({tsWheelScrolling});
        const QPoint delta = event->angleDelta();
        const bool horizontalWheel = delta.y() == 0 && delta.x() != 0;
        // Qt counts one notch of a usual wheel as 120. Two notches give 240 / 120 = 2, and with 3
        // lines and rows 18 high the tree scrolls 2 * 3 * 18 = 108 pixels.
        const int amount = (horizontalWheel ? delta.x() : delta.y()) / 120;
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        const int lines = QApplication::wheelScrollLines();
        int distance = 0;
        // The wheel turns sideways with Shift, on a horizontal wheel, or when all rows fit in the
        // window and vertical scrolling would do nothing.
        if (ClientHeight() >= m_rangeY || modifiers.testFlag(Qt::ShiftModifier) || horizontalWheel) {
            const int direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
            const int fixedWidth = m_header->UseColumns() ? m_header->Columns().FixedAreaWidth() : 0;
            if (modifiers.testFlag(Qt::ControlModifier))
                distance = (ClientWidth() - fixedWidth) * amount;
            else
                distance = lines * amount * HorizontalStep();
            SetOffsetX(m_offsetX + direction * distance);
        } else {
            if (modifiers.testFlag(Qt::ControlModifier))
                distance = ClientHeight() * amount;
            else
                distance = m_defaultNodeHeight * lines * amount;
            SetOffsetY(m_offsetY + distance);
        }
        // Another cell may now be under the resting mouse, so the last hint cell is forgotten and
        // a new hint can show.
        if (distance != 0 && m_showHint) {
            CancelHint();
            m_lastHintNode = nullptr;
            m_lastHintColumn = NoColumn;
        }
    });
    // Cleared outside the guarded block: if the flag stayed set, the check at the top would
    // swallow later wheel events.
    DoStateChange({}, {tsWheelScrolling});
}

// Turns bar requests into offsets, which run opposite to bar positions: position 40 is offset -40.
// A request towards the end therefore subtracts and one towards the start adds.
void TBaseVirtualTree::HandleScrollRequest(TVTScrollBar bar, TVTScrollRequest request, int trackPosition)
{
    if (bar == sbHorizontal) {
        const int d = layoutDirection() == Qt::RightToLeft ? -1 : 1;
        const int fixedWidth = m_header->UseColumns() ? m_header->Columns().FixedAreaWidth() : 0;
        // A page leaves out the fixed columns, since they do not scroll and cover part of the
        // window.
        const int page = ClientWidth() - fixedWidth;
        switch (request) {
        case srLineUp:
            SetOffsetX(m_offsetX + d * m_scrollBarOptions->HorizontalIncrement());
            break;
        case srLineDown:
            SetOffsetX(m_offsetX - d * m_scrollBarOptions->HorizontalIncrement());
            break;
        case srPageUp:
            SetOffsetX(m_offsetX + d * page);
            break;
        case srPageDown:
            SetOffsetX(m_offsetX - d * page);
            break;
        case srThumbTrack:
            DoStateChange({tsThumbTracking});
            // Right to left, the track is counted from the other end. With a range of 500 and a
            // window of 300, position 0 gives 0 + 300 - 500 = -200 and position 200 gives 0.
            SetOffsetX(d > 0 ? -trackPosition : trackPosition + ClientWidth() - m_rangeX);
            break;
        case srTop:
            SetOffsetX(0);
            break;
        case srBottom:
            // Asks for the whole range, which is more than range minus window width, and relies on
            // the offset being clamped.
            SetOffsetX(-m_rangeX);
            break;
        case srEndScroll:
            // Thumb tracking lasts until the slider is released; the bar is brought up to date
            // after the flag is gone.
            DoStateChange({}, {tsThumbTracking});
            UpdateHorizontalScrollBar(false);
            break;
        }
        return;
    }
    switch (request) {
    case srLineUp:
        SetOffsetY(m_offsetY + m_scrollBarOptions->VerticalIncrement());
        break;
    case srLineDown:
        SetOffsetY(m_offsetY - m_scrollBarOptions->VerticalIncrement());
        break;
    case srPageUp:
        SetOffsetY(m_offsetY + ClientHeight());
        break;
    case srPageDown:
        SetOffsetY(m_offsetY - ClientHeight());
        break;
    case srThumbTrack:
        DoStateChange({tsThumbTracking});
        SetOffsetY(-trackPosition);
        break;
    case srTop:
        SetOffsetY(0);
        break;
    case srBottom:
        // The root's own height is part of TotalHeight but is no row, so it is taken off, in 64
        // bits before the result is narrowed to int.
        SetOffsetY(-int(qint64(m_root->TotalHeight) - m_root->NodeHeight));
        break;
    case srEndScroll:
        DoStateChange({}, {tsThumbTracking});
        UpdateScrollBars(true);
        break;
    }
}

void TBaseVirtualTree::ShowScrollBar(TVTScrollBar bar, bool show)
{
    const Qt::ScrollBarPolicy policy = bar == sbVertical ? verticalScrollBarPolicy() : horizontalScrollBarPolicy();
    // Calls on only when the bar's state really changes. Any policy other than always-on counts as
    // hidden here.
    if ((policy == Qt::ScrollBarAlwaysOn) != show)
        DoShowScrollBar(bar, show);
}

void TBaseVirtualTree::ConnectScrollBars()
{
    // Both bars share this wiring: slider actions become scroll requests, and the release of the
    // slider ends a thumb drag.
    auto connectBar = [this](QScrollBar* scrollBar, TVTScrollBar bar) {
        connect(scrollBar, &QAbstractSlider::actionTriggered, this, [this, scrollBar, bar](int action) {
            // Our own positioning of the bar below triggers a slider move: not a request.
            if (m_settingScrollBars)
                return;
            Guard(lcTreeKeys, "tree scroll bar", [&] {
                TVTScrollRequest request = srEndScroll;
                switch (action) {
                case QAbstractSlider::SliderSingleStepSub:
                    request = srLineUp;
                    break;
                case QAbstractSlider::SliderSingleStepAdd:
                    request = srLineDown;
                    break;
                case QAbstractSlider::SliderPageStepSub:
                    request = srPageUp;
                    break;
                case QAbstractSlider::SliderPageStepAdd:
                    request = srPageDown;
                    break;
                case QAbstractSlider::SliderToMinimum:
                    request = srTop;
                    break;
                case QAbstractSlider::SliderToMaximum:
                    request = srBottom;
                    break;
                case QAbstractSlider::SliderMove:
                    request = srThumbTrack;
                    break;
                // Other actions, such as Qt's SliderNoAction, ask for nothing and leave the bar
                // alone.
                default:
                    return;
                }
                HandleScrollRequest(bar, request, scrollBar->sliderPosition());
                // The bar follows the tree's (clamped) position, not its own step.
                const int position = bar == sbVertical ? -m_offsetY : -m_offsetX;
                const bool old = m_settingScrollBars;
                m_settingScrollBars = true;
                // Qt emits actionTriggered after moving the slider position but before taking it
                // over as the value, so the position set here is the one that the bar ends up
                // with.
                scrollBar->setSliderPosition(position);
                // Restores the earlier value instead of false, so an outer caller that is itself
                // placing the bars keeps its protection.
                m_settingScrollBars = old;
            });
        });
        connect(scrollBar, &QAbstractSlider::sliderReleased, this, [this, bar] {
            Guard(lcTreeKeys, "tree scroll bar end", [&] { HandleScrollRequest(bar, srEndScroll); });
        });
    };
    connectBar(verticalScrollBar(), sbVertical);
    connectBar(horizontalScrollBar(), sbHorizontal);
}

}  // namespace quellix
