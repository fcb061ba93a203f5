// Window placement; see form_placement.h.
#include "gui/form_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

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

}  // namespace quellix
