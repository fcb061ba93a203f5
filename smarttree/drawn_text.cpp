// Painting one line of text and saying what was painted; see drawn_text.h.
#include "smarttree/drawn_text.h"

#include <QFontMetrics>
#include <QPainter>

namespace quellix {

TDrawnText DrawTextLine(QPainter& painter, QPoint origin, const QString& text)
{
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(origin, text);
    return TDrawnText{text, painter.font(), painter.pen().color(), origin,
                      QRect(origin.x(), origin.y() - metrics.ascent(), metrics.horizontalAdvance(text),
                            metrics.height())};
}

TDrawnText DrawTextLeftCentred(QPainter& painter, const QRect& box, const QString& text)
{
    // The baseline on a whole pixel, so the text is drawn the same wherever the box
    // lies (half a pixel off would blur it differently).
    const QFontMetrics metrics = painter.fontMetrics();
    const int top = box.top() + (box.height() - metrics.height()) / 2;
    // Cut at the box, as a text drawn into a rectangle is.
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    const TDrawnText drawn = DrawTextLine(painter, QPoint(box.left(), top + metrics.ascent()), text);
    painter.restore();
    return drawn;
}

TDrawnText DrawTextCentred(QPainter& painter, const QRect& box, const QString& text)
{
    // Qt's own centring (and its cut at the box), which the tree's message has always
    // had: its line starts between pixels, read back from the line's bounds.
    const QFontMetrics metrics = painter.fontMetrics();
    QRectF line;
    painter.drawText(QRectF(box), Qt::AlignCenter | Qt::TextSingleLine, text, &line);
    const QPointF origin(line.left(), line.top() + QFontMetricsF(painter.font()).ascent());
    return TDrawnText{text, painter.font(), painter.pen().color(), origin,
                      QRect(QPoint(qRound(line.left()), qRound(line.top())),
                            QSize(metrics.horizontalAdvance(text), metrics.height()))};
}

}  // namespace quellix
