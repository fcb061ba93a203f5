// The tree's hint window: a tooltip window that shows a cell's full text over the
// cut-off cell, or that the owner draws itself (OnGetHintSize / OnDrawHint).
#pragma once

#include "smarttree/core.h"

#include <QWidget>

namespace quellix {

// What the tree fills in before the window is placed.
struct TVTHintData {
    TBaseVirtualTree* Tree = nullptr;
    PVirtualNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    TVTHintKind Kind = vhkText;
    QRect HintRect;  // the owner's size for an owner-drawn hint
    QString HintText;
    QFont Font;
    Qt::Alignment Alignment = Qt::AlignLeft;
    bool RightToLeft = false;
    bool MultiLine = false;
};

class TVirtualTreeHintWindow : public QWidget {
public:
    explicit TVirtualTreeHintWindow(QWidget* parent);

    const TVTHintData& CurrentHint() const { return m_currentHint; }
    // The window's rectangle for the data (zero-based); an empty rectangle without
    // data. Tooltip-mode hints that reach the tree's width are returned as they are.
    QRect CalcHintRect(int maxWidth, const TVTHintData& data);
    // Shows the window with its top-left at the screen point.
    void ActivateHint(QPoint screenPos, const QRect& hintRect);
    void HideHint();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool OwnerDrawn() const;
    TVTHintData m_currentHint;
};

}  // namespace quellix
