// Window placement; see form_placement.h.
#include "gui/form_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace quellix {

void BringToFront(QWidget* form)
{
    if (form->isMinimized())
        form->showNormal();
    form->raise();
    form->activateWindow();
}

void CenterOnScreen(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(0, 0), form->size());
    frame.moveCenter(screen->availableGeometry().center());
    form->move(frame.topLeft());
}

QRect FitInArea(const QSize& wanted, const QMargins& frame, const QRect& area)
{
    const QSize room(std::max(1, area.width() - frame.left() - frame.right()),
                     std::max(1, area.height() - frame.top() - frame.bottom()));
    const QSize size = wanted.boundedTo(room);
    QRect outer(QPoint(0, 0), size.grownBy(frame));
    outer.moveCenter(area.center());
    // An odd pixel left over goes below and right, never past the area's top-left.
    outer.moveTopLeft(QPoint(std::max(outer.left(), area.left()), std::max(outer.top(), area.top())));
    return QRect(outer.topLeft(), size);
}

void FitOnScreen(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const int border = 4;
    const int title = std::max(0, form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form));
    const QRect place = FitInArea(form->size(), QMargins(border, title + border, border, border),
                                  screen->availableGeometry());
    form->resize(place.size());
    // Before the first show a window's position is its frame's (Qt places the frame).
    form->move(place.topLeft());
}

}  // namespace quellix
