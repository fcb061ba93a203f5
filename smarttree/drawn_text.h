// A line of text as a control painted it: the string, its font and colour, the left
// end of its baseline and its line's box. Controls that draw their own texts keep
// the list of their last paint, so that a test can hold each text's size and place
// against the control's rules and its ink against the string it should be. The
// drawing functions paint the line and say what they painted; they do not lay out.
// It lies with the tree, the lowest layer that paints, which reports its empty-list
// message so; the GUI's controls use it too.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

class QPainter;

namespace quellix {

struct TDrawnText {
    QString Text;
    QFont Font;
    QColor Color;
    QPointF Origin;  // the left end of the baseline: whole pixels unless Qt centred the line
    QRect Rect;      // from Origin's x (rounded), the text's advance wide, the line's height high
};
using TDrawnTexts = QList<TDrawnText>;

// text in the painter's font and pen, its baseline starting at origin.
TDrawnText DrawTextLine(QPainter& painter, QPoint origin, const QString& text);
// text as one line at the left of box, centred in its height on whole pixels, cut
// at the box.
TDrawnText DrawTextLeftCentred(QPainter& painter, const QRect& box, const QString& text);
// text as one line centred in box both ways as Qt centres it, cut at the box.
TDrawnText DrawTextCentred(QPainter& painter, const QRect& box, const QString& text);

}  // namespace quellix
