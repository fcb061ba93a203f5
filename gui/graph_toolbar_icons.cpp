/*
 * Paints one small picture chosen by number and returns it as an icon. One pen serves all the
 * pictures, and paired indexes share a case and differ in a detail. Nothing is cached, so a
 * changed colour or state needs a new call.
 */
#include "gui/graph_toolbar_icons.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quellix {

QIcon GraphToolbarIcon(int index, const QColor& color)
{
    const int size = 32;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, which would show wherever nothing is drawn.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (index) {
    case 0:
    case 1: {
        // A pin: filled head when pinned.
        p.setBrush(index == 1 ? QBrush(color) : Qt::NoBrush);
        p.drawEllipse(QPointF(16, 11), 7, 7);
        p.drawLine(QPointF(16, 18), QPointF(16, 29));
        break;
    }
    case 2:
    case 3: {
        QFont font = p.font();
        font.setPixelSize(20);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRect(0, 4, 22, 26), Qt::AlignCenter, QStringLiteral("A"));
        // Both text pictures get this bar as a minus; index 2 crosses it at its middle to make a
        // plus.
        p.drawLine(QPointF(21, 9), QPointF(30, 9));
        if (index == 2)
            p.drawLine(QPointF(25.5, 4.5), QPointF(25.5, 13.5));
        break;
    }
    case 4:
    case 5: {
        // The sign mirrors the arrow about x = 16: index 4 has its tip at 6, index 5 at 26.
        const double dir = index == 4 ? -1 : 1;
        p.drawLine(QPointF(16 - 10 * dir, 16), QPointF(16 + 10 * dir, 16));
        p.drawLine(QPointF(16 + 10 * dir, 16), QPointF(16 + 2 * dir, 8));
        p.drawLine(QPointF(16 + 10 * dir, 16), QPointF(16 + 2 * dir, 24));
        break;
    }
    case 6: {
        p.drawLine(QPointF(4, 4), QPointF(4, 28));
        p.drawLine(QPointF(4, 28), QPointF(29, 28));
        QPainterPath path(QPointF(6, 22));
        path.lineTo(13, 14);
        path.lineTo(19, 19);
        path.lineTo(28, 7);
        p.drawPath(path);
        break;
    }
    case 7: {
        for (int row = 0; row < 3; ++row) {
            const double y = 8 + row * 8;
            p.drawPoint(QPointF(6, y));
            p.drawLine(QPointF(11, y), QPointF(28, y));
        }
        break;
    }
    case 8:
    case 9: {
        p.drawRoundedRect(QRectF(7, 15, 18, 13), 2, 2);
        QPainterPath shackle(QPointF(11, 15));
        if (index == 9) {
            shackle.lineTo(11, 10);
            shackle.arcTo(QRectF(11, 4, 10, 12), 180, -180);
            shackle.lineTo(21, 15);
        } else {
            // The right leg stops at y = 11, short of the body's top at 15, so the shackle stands
            // open.
            shackle.lineTo(11, 10);
            shackle.arcTo(QRectF(11, 4, 10, 12), 180, -180);
            shackle.lineTo(21, 11);
        }
        p.setBrush(Qt::NoBrush);
        p.drawPath(shackle);
        break;
    }
    default:
        break;
    }
    // Painting must be finished before the image is read into the pixmap.
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace quellix
