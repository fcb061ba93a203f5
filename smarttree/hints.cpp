// Hints of the tree: the hint window (text or owner-drawn) and the tree's answer
// to the platform's hint-show request: a column's hint over the header, the
// control's ordinary tooltip, the full text over a cut-off cell, or the owner's
// node hint at the mouse.
#include "smarttree/hints.h"

#include "general/guard.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <algorithm>

namespace quellix {

Q_LOGGING_CATEGORY(lcTreeHint, "quellix.tree.hint")

namespace {

// Room between the hint's frame and its text.
constexpr int kHintPadding = 3;

}  // namespace

// The hint opens over the cell it explains, often right under the mouse. Being transparent for
// input, it lets mouse events go on to the tree below instead of catching them itself.
TVirtualTreeHintWindow::TVirtualTreeHintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput)
{
    // Showing the hint must leave the active window as it is; ShowCellHint itself asks whether the
    // tree's window is active.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setPalette(QToolTip::palette());
    setFont(QToolTip::font());
}

// Needs a node as well as the kind, because paintEvent hands both tree and node to DrawHintFor. A
// header hint carries no node and so is painted as text.
bool TVirtualTreeHintWindow::OwnerDrawn() const
{
    return m_currentHint.Tree && m_currentHint.Node && m_currentHint.Kind == vhkOwnerDraw;
}

// Keeps a copy of the data, which ActivateHint and paintEvent read later, so this call has to come
// before ActivateHint. A single-line text of 100 by 16 pixels gives 108 by 22: 4 pixels left and
// right, 3 above and below, the same insets paintEvent takes off again.
QRect TVirtualTreeHintWindow::CalcHintRect(int maxWidth, const TVTHintData& data)
{
    if (!data.Tree)
        return QRect();
    m_currentHint = data;
    // The owner's size is returned untouched, with no padding added. If it was left empty,
    // ShowCellHint sees an empty rectangle and shows nothing.
    if (OwnerDrawn())
        return m_currentHint.HintRect;
    const QFontMetrics metrics(m_currentHint.Font);
    QRect text;
    if (m_currentHint.MultiLine)
        text = metrics.boundingRect(QRect(0, 0, std::max(1, maxWidth - 2 * (kHintPadding + 1)), 100000),
                                    Qt::TextWordWrap | int(m_currentHint.Alignment), m_currentHint.HintText);
    else
        text = QRect(0, 0, metrics.horizontalAdvance(m_currentHint.HintText), metrics.height());
    return QRect(0, 0, text.width() + 2 * (kHintPadding + 1), text.height() + 2 * (kHintPadding + 1) - 2);
}

// Takes only the size from hintRect; its origin is ignored. Font and text come from the data that
// CalcHintRect stored.
void TVirtualTreeHintWindow::ActivateHint(QPoint screenPos, const QRect& hintRect)
{
    setFont(m_currentHint.Font);
    setGeometry(QRect(screenPos, hintRect.size()));
    show();
    raise();
    update();
}

void TVirtualTreeHintWindow::HideHint()
{
    if (isVisible())
        hide();
    // hide() already clears the data through hideEvent. This covers a window that was not visible,
    // for instance when CalcHintRect stored data but the hint was then dropped for an empty
    // rectangle.
    m_currentHint = TVTHintData();
}

void TVirtualTreeHintWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // However the window gets hidden, it keeps no pointer to a tree or node that may be gone by
    // the next use.
    m_currentHint = TVTHintData();
}

void TVirtualTreeHintWindow::paintEvent(QPaintEvent*)
{
    Guard(lcTreeHint, "painting a tree hint", [&] {
        QPainter painter(this);
        const QPalette pal = palette();
        // An owner-drawn hint gets neither background nor frame from here, and its drawing area is
        // 2 pixels smaller each way: a 100 by 50 window offers 98 by 48.
        if (OwnerDrawn()) {
            m_currentHint.Tree->DrawHintFor(painter, m_currentHint.Node, QRect(0, 0, width() - 2, height() - 2),
                                            m_currentHint.Column);
            return;
        }
        painter.fillRect(rect(), pal.color(QPalette::ToolTipBase));
        painter.setPen(pal.color(QPalette::ToolTipText));
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is
        // shrunk by one to keep the right and bottom edges inside the window.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setFont(m_currentHint.Font);
        const QRect textRect = rect().adjusted(kHintPadding + 1, kHintPadding, -(kHintPadding + 1), -kHintPadding);
        int flags = int(Qt::AlignVCenter) | int(m_currentHint.Alignment & Qt::AlignHorizontal_Mask);
        if (m_currentHint.MultiLine)
            flags = (flags & ~int(Qt::AlignVCenter)) | Qt::AlignTop | Qt::TextWordWrap;
        painter.drawText(textRect, flags, m_currentHint.HintText);
    });
}

// ---------------------------------------------------------------------------
// The tree's side

void TBaseVirtualTree::SetShowHint(bool value)
{
    m_showHint = value;
    // Switching hints off also removes one already on screen; switching them on shows nothing
    // until ShowCellHint runs again.
    if (!value)
        CancelHint();
}

// Null while the window is hidden, although the object itself is kept for the next hint.
TVirtualTreeHintWindow* TBaseVirtualTree::HintWindow() const
{
    return m_hintWindow && m_hintWindow->isVisible() ? m_hintWindow : nullptr;
}

// A hint may be in the tree's own window or in the application-wide QToolTip, so both are closed.
// The state changes only if tsHint was set.
void TBaseVirtualTree::CancelHint()
{
    if (m_hintWindow)
        m_hintWindow->HideHint();
    QToolTip::hideText();
    if (m_states.Contains(tsHint))
        DoStateChange({}, {tsHint});
}

void TBaseVirtualTree::DrawHintFor(QPainter& canvas, PVirtualNode node, const QRect& r, TColumnIndex column)
{
    DoDrawHint(canvas, node, r, column);
}

void TBaseVirtualTree::ShowCellHint(QPoint viewportPos, QPoint globalPos)
{
    // The old hint goes first, so each early return below leaves the tree without a hint window
    // and without tsHint.
    CancelHint();
    if (!m_showHint)
        return;
    if (m_states.Intersects({tsDrawSelPending, tsDrawSelecting, tsDragging, tsPainting, tsScrolling, tsThumbTracking,
                             tsWheelScrolling}))
        return;
    if (m_header->States() & (hsDragging | hsDragPending | hsColumnWidthTracking | hsColumnWidthTrackPending |
                              hsHeightTracking | hsHeightTrackPending))
        return;
    // Both tests must fail before the hint is suppressed: a tree in an inactive window still gets
    // hints while the application is active.
    if (!window()->isActiveWindow() && QGuiApplication::applicationState() != Qt::ApplicationActive)
        return;
    // Made on first need and reused. As a child of the tree it is deleted along with it.
    if (!m_hintWindow)
        m_hintWindow = new TVirtualTreeHintWindow(this);

    TVTHintData data;
    data.Tree = this;
    data.Font = QToolTip::font();

    // The header: the hint of the column under the mouse.
    if (m_header->PointInHeader(viewportPos)) {
        // Each path in this block returns, so a point in the header never falls through to a node
        // hint or the control's own tooltip.
        if (!m_header->Options().testFlag(hoShowHint))
            return;
        const TColumnIndex column = m_header->Columns().ColumnAtPoint(viewportPos, true);
        const TVirtualTreeColumn* c = m_header->Columns()[column];
        if (!c || c->Hint().isEmpty())
            return;
        data.Column = column;
        data.HintText = c->Hint();
        const QRect r = m_hintWindow->CalcHintRect(ClientWidth(), data);
        int left = 0, right = 0;
        m_header->Columns().GetShownEdges(column, left, right);
        m_hintWindow->ActivateHint(viewport()->mapToGlobal(QPoint(left, m_header->Height())), r);
        DoStateChange({tsHint});
        return;
    }

    if (m_hintMode == hmDefault) {
        if (!toolTip().isEmpty())
            QToolTip::showText(globalPos, toolTip(), this);
        // QToolTip does the showing here, so the hint window stays hidden and tsHint is not set.
        return;
    }

    THitInfo hit;
    GetHitTestInfoAt(viewportPos.x(), viewportPos.y(), true, hit);
    PVirtualNode node = hit.HitNode;
    if (!node || hit.HitPositions.Contains(hiNowhere)) {
        if (m_hintMode == hmHintAndDefault && !toolTip().isEmpty())
            QToolTip::showText(globalPos, toolTip(), this);
        return;
    }
    const TColumnIndex column = hit.HitColumn;
    data.Node = node;
    data.Column = column;
    data.MultiLine = node->Has(vsMultiline);
    if (m_header->UseColumns() && m_header->IsValidColumn(column)) {
        const TAlignment a = m_header->Columns()[column]->Alignment();
        data.Alignment = a == taRightJustify ? Qt::AlignRight : a == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
    } else {
        data.Alignment = m_alignment & Qt::AlignHorizontal_Mask;
    }
    // Recorded before it is known whether a hint will appear, so these also name cells whose text
    // turned out to fit.
    m_lastHintNode = node;
    m_lastHintColumn = column;

    if (m_hintMode == hmTooltip) {
        QFont cellFont;
        QRect unused;
        QString cellText;
        GetTextInfo(node, column, cellFont, unused, cellText);
        // Only a text that is cut off gets a hint.
        const QRect textRect = GetDisplayRect(node, column, true, true);
        QRect visible = GetDisplayRect(node, column, false);
        // Clipping to the client area below the header makes a text cut by the window's edge count
        // too. With a cell from 0 to 199 and a client width of 160, visible ends at 159, and a
        // text reaching 180 gets a hint. Only left and right are compared, not the height.
        visible = visible.intersected(QRect(0, HeaderHeightShown(), ClientWidth(), ClientHeight()));
        if (textRect.isEmpty() || visible.isEmpty() ||
            (textRect.left() >= visible.left() && textRect.right() <= visible.right()))
            return;
        TVTTooltipLineBreakStyle lineBreak = hlbDefault;
        QString text = cellText;
        // The handler starts from the cell's full text. An empty text afterwards means no hint,
        // and hlbDefault leaves the node's own vsMultiline setting in force.
        if (OnGetHint)
            OnGetHint(this, node, column, lineBreak, text);
        if (lineBreak == hlbForceMultiLine)
            data.MultiLine = true;
        else if (lineBreak == hlbForceSingleLine)
            data.MultiLine = false;
        if (text.isEmpty())
            return;
        data.HintText = text;
        // The cell's font replaces the tooltip font, so the hint reads as a continuation of the
        // text it covers.
        data.Font = cellFont;
        data.Kind = DoGetHintKind(node, column);
        if (data.Kind == vhkOwnerDraw)
            DoGetHintSize(node, column, data.HintRect);
        const QRect r = m_hintWindow->CalcHintRect(ClientWidth(), data);
        if (r.isEmpty())
            return;
        // Over the cell's text, never left of the tree's client area.
        QPoint pos = viewport()->mapToGlobal(QPoint(textRect.left() - kHintPadding - 1,
                                                   textRect.top() + (textRect.height() - r.height()) / 2));
        // The offset of 4 undoes paintEvent's inset: with the text at x 20 the window starts at 16
        // and paints at 20 again. A text at x 2 would put the window at -2, so it is moved to 0.
        pos.setX(std::max(pos.x(), viewport()->mapToGlobal(QPoint(0, 0)).x()));
        m_hintWindow->ActivateHint(pos, r);
        DoStateChange({tsHint});
        return;
    }

    // hmHint and hmHintAndDefault: the owner's node hint at the mouse.
    TVTTooltipLineBreakStyle lineBreak = hlbDefault;
    QString text = DoGetNodeHint(node, column, lineBreak);
    if (text.isEmpty()) {
        if (m_hintMode == hmHintAndDefault && !toolTip().isEmpty())
            QToolTip::showText(globalPos, toolTip(), this);
        return;
    }
    data.HintText = text;
    data.MultiLine = data.MultiLine || lineBreak == hlbForceMultiLine;
    data.Kind = DoGetHintKind(node, column);
    if (data.Kind == vhkOwnerDraw)
        DoGetHintSize(node, column, data.HintRect);
    const QRect r = m_hintWindow->CalcHintRect(ClientWidth(), data);
    if (r.isEmpty())
        return;
    // Placed 20 pixels below the mouse position so that the pointer does not cover the text.
    m_hintWindow->ActivateHint(globalPos + QPoint(0, 20), r);
    DoStateChange({tsHint});
}

}  // namespace quellix
