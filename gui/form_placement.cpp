// Window placement; see form_placement.h.
#include "gui/form_placement.h"

#include <QGuiApplication>
#include <QLayout>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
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

void CenterOnScreen(QWidget* form, QWidget* scrolled)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Too large for the room the panels and docks leave, frame and all: made to fit,
    // so that its buttons stay in reach.
    if (!area.contains(QRect(QPoint(area.left(), area.top()), form->size().grownBy(ExpectedFrame(form))))) {
        FitOnScreen(form, scrolled);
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

namespace {

QScrollArea* NewScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("sbFit"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    return scroll;
}

// Where the window's controls need more room than it has now, they scroll inside it:
// scrolled alone when given (it stays in its place in the layout), else everything.
void ScrollWhereTooSmall(QWidget* form, QWidget* scrolled)
{
    QLayout* layout = form->layout();
    if (!layout)
        return;
    const QSize needed = layout->minimumSize();
    if (needed.width() <= form->width() && needed.height() <= form->height())
        return;
    if (scrolled) {
        QWidget* parent = scrolled->parentWidget();
        if (!parent || !parent->layout())
            return;
        QScrollArea* scroll = NewScrollArea(parent);
        if (!parent->layout()->replaceWidget(scrolled, scroll, Qt::FindChildrenRecursively)) {
            delete scroll;
            return;
        }
        scroll->setWidget(scrolled);
        return;
    }
    // The window's layout goes to a page of its own, with the controls in it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pnFit"));
    content->setLayout(layout);
    QScrollArea* scroll = NewScrollArea(form);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

}  // namespace

void FitOnScreen(QWidget* form, QWidget* scrolled)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect place = FitInArea(form->size(), ExpectedFrame(form), screen->availableGeometry());
    // A least size of the window's own gives way to a smaller room.
    form->setMinimumSize(form->minimumSize().boundedTo(place.size()));
    form->resize(place.size());
    // Before the first show a window's position is its frame's (Qt places the frame).
    form->move(place.topLeft());
    ScrollWhereTooSmall(form, scrolled);
}

}  // namespace quellix
