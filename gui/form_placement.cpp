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

namespace {

// The frame a window manager is expected to draw round a window not yet shown: a
// title bar of the style's height and a thin border.
QMargins ExpectedFrame(const QWidget* form)
{
    const int border = 4;
    const int title = std::max(0, form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form));
    return QMargins(border, title + border, border, border);
}

}  // namespace

void CenterOnScreen(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Too large for the room the panels and docks leave, frame and all: made to fit,
    // so that its buttons stay in reach.
    if (!area.contains(QRect(QPoint(area.left(), area.top()), form->size().grownBy(ExpectedFrame(form))))) {
        FitOnScreen(form);
        return;
    }
    QRect frame(QPoint(0, 0), form->size());
    frame.moveCenter(area.center());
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
    const QRect place = FitInArea(form->size(), ExpectedFrame(form), screen->availableGeometry());
    form->resize(place.size());
    // Before the first show a window's position is its frame's (Qt places the frame).
    form->move(place.topLeft());
}

}  // namespace quellix
