// The segmented switch; see state_switch.h.
#include "gui/controls/state_switch.h"

#include "general/guard.h"
#include "general/log.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace quellix {

// Paints a row of texts as equal segments inside a frame and turns left presses into selection
// changes. Each paint stores the rectangles from LayoutItems, and the press handler tests against
// that stored set, so a press is matched with what was last painted and finds nothing before the
// first paint. A linked action and the selection drive each other: a press triggers the action,
// whose toggled signal comes back through ActionChecked to SetItemIndex and stops there when the
// index already matches.
TStateSwitch::TStateSwitch(QWidget* parent)
    : QWidget(parent), m_frameColor(palette().color(QPalette::WindowText))
{
}

// Leaves the selected index alone. The stored rectangles stay those of the old items until the
// next paint.
void TStateSwitch::SetItems(const QStringList& items)
{
    m_items = items;
    update();
}

void TStateSwitch::SetItemIndex(int value)
{
    if (value == m_itemIndex)
        return;
    // With three items 0 to 2 pass, while -1 and 3 throw before the index changes.
    if (value < 0 || value > m_items.size() - 1)
        throw ERangeError("Invalid item index");
    m_itemIndex = value;
    update();
}

void TStateSwitch::SetFrameColor(const QColor& value)
{
    if (value == m_frameColor)
        return;
    m_frameColor = value;
    update();
}

void TStateSwitch::SetFrameWidth(int value)
{
    if (value == m_frameWidth)
        return;
    m_frameWidth = value;
    update();
}

void TStateSwitch::SetAction(QAction* action)
{
    // Without this a replaced action would go on moving the selection.
    if (m_action)
        disconnect(m_action, nullptr, this, nullptr);
    m_action = action;
    if (!action)
        return;
    connect(action, &QAction::toggled, this, &TStateSwitch::ActionChecked);
    // The toggled signal reports only later changes, so the present state is taken over here.
    ActionChecked(action->isChecked());
}

void TStateSwitch::ActionChecked(bool checked)
{
    // Reached from a signal: the range error must not leave through Qt.
    Guard(lcGui, "the state switch's action", [&] { SetItemIndex(checked ? 1 : 0); });
}

QVector<QRect> TStateSwitch::LayoutItems(const QRect& clientRect, int frameWidth, int itemCount)
{
    QVector<QRect> rects;
    if (itemCount <= 0)
        return rects;
    // Right and bottom are exclusive here, as in the frame's coordinates.
    const int left = clientRect.left() + 1 + frameWidth;
    const int top = clientRect.top() + 1 + frameWidth;
    const int right = clientRect.left() + clientRect.width() - frameWidth;
    const int bottom = clientRect.top() + clientRect.height() - frameWidth;
    // A client of 100 by 20 at the origin with frame 2 and three items gives left 3, right 98 and
    // w 31: items start at 3, 34 and 65, and the last is 33 wide.
    const int w = (right - left) / itemCount;
    if (w <= 0)
        return rects;
    rects.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        const int itemLeft = left + w * i;
        // The last item takes the remainder pixels.
        const int itemRight = i == itemCount - 1 ? right : itemLeft + w;
        rects.append(QRect(itemLeft, top, itemRight - itemLeft, bottom - top));
    }
    return rects;
}

void TStateSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect client = rect();

    // The frame: a band of FrameWidth pixels just inside (left + 1, top + 1) .. (right, bottom).
    const int fw = std::max(m_frameWidth, 0);
    if (fw > 0) {
        const QRect outer(client.left() + 1, client.top() + 1, client.width() - 1, client.height() - 1);
        p.fillRect(QRect(outer.left(), outer.top(), outer.width(), fw), m_frameColor);
        // QRect::bottom() is inclusive, hence the + 1: at height 20 and fw 2 the band covers rows
        // 18 and 19, right below the items.
        p.fillRect(QRect(outer.left(), outer.bottom() - fw + 1, outer.width(), fw), m_frameColor);
        p.fillRect(QRect(outer.left(), outer.top(), fw, outer.height()), m_frameColor);
        p.fillRect(QRect(outer.right() - fw + 1, outer.top(), fw, outer.height()), m_frameColor);
    }

    // Passes the clamped width, so a negative frame width lays out like zero.
    m_itemRects = LayoutItems(client, fw, int(m_items.size()));
    const QVector<QRect>& rects = m_itemRects;
    const QPalette& pal = palette();
    for (int i = 0; i < rects.size(); ++i) {
        const bool selected = i == m_itemIndex;
        p.fillRect(rects[i], pal.color(selected ? QPalette::Highlight : backgroundRole()));
        p.setPen(pal.color(selected ? QPalette::HighlightedText : foregroundRole()));
        p.drawText(rects[i], Qt::AlignCenter | Qt::TextSingleLine, m_items[i]);
    }
}

void TStateSwitch::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // Both sizes are checked because SetItems may have shortened the list since the last paint.
    for (int i = 0; i < m_itemRects.size() && i < m_items.size(); ++i) {
        if (i == m_itemIndex || !m_itemRects[i].contains(pos))
            continue;
        // Set before the action is triggered, so that the toggle it causes finds the index already
        // in place.
        m_itemIndex = i;
        update();
        // An event handler: nothing may leave it by exception.
        Guard(lcGui, "the state switch's click", [this] {
            if (m_action)
                m_action->trigger();
            else if (OnClick)
                OnClick(this);
        });
        return;
    }
}

}  // namespace quellix
