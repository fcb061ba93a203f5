// A segmented switch: a framed row of texts of which exactly one is selected; a
// mouse press on another text selects it and fires the click. It does not animate,
// scroll or wrap: texts that do not fit are clipped.
#pragma once

#include <QAction>
#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <functional>
#include <stdexcept>

namespace quellix {

// An index outside its range.
class ERangeError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

class TStateSwitch : public QWidget {
    Q_OBJECT
public:
    explicit TStateSwitch(QWidget* parent = nullptr);

    const QStringList& Items() const { return m_items; }
    void SetItems(const QStringList& items);

    int ItemIndex() const { return m_itemIndex; }
    // Raises ERangeError "Invalid item index" outside 0 .. Items().size() - 1 and keeps
    // the old index. Fires no click.
    void SetItemIndex(int value);

    void SetFrameColor(const QColor& value);
    // Pen width of the frame and the inset of the items from it, in pixels.
    int FrameWidth() const { return m_frameWidth; }
    void SetFrameWidth(int value);

    // Item rectangles of the last paint, one per item; clicks are tested against them.
    const QVector<QRect>& ItemRects() const { return m_itemRects; }

    // Links a checkable action: its checked state selects item 0 (off) or 1 (on), and a
    // selection by mouse triggers it instead of OnClick. nullptr unlinks.
    void SetAction(QAction* action);
    QAction* Action() const { return m_action; }

    // Fired, with the switch as sender, after a mouse press changed the selection.
    std::function<void(TStateSwitch*)> OnClick;

    // The item rectangles for a client area of that size (what paint lays out).
    static QVector<QRect> LayoutItems(const QRect& clientRect, int frameWidth, int itemCount);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void ActionChecked(bool checked);

    QStringList m_items;
    int m_itemIndex = 0;
    QColor m_frameColor;
    int m_frameWidth = 2;
    QVector<QRect> m_itemRects;
    QPointer<QAction> m_action;
};

}  // namespace quellix
