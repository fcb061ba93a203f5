// Where a top-level window sits and which one is open: bringing it to the front,
// centring it, finding the open window of a class. Below the form translation and
// the password prompt, which both place windows; it knows neither.
#pragma once

#include <QApplication>
#include <QWidget>

namespace quellix {

// Brings a window to the front: restored when minimised, raised and activated.
void BringToFront(QWidget* form);
// Places a window in the middle of the available area of the primary screen (call
// once its size is set).
void CenterOnScreen(QWidget* form);

// The open window of class T (or derived from it); null when there is none.
template <class T>
T* FindForm()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (auto* form = dynamic_cast<T*>(w); form && w->isVisible())
            return form;
    return nullptr;
}

}  // namespace quellix
