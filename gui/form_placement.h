// Where a top-level window sits and which one is open: bringing it to the front,
// centring it, finding the open window of a class. Below the form translation and
// the password prompt, which both place windows; it knows neither.
#pragma once

#include <QApplication>
#include <QMargins>
#include <QRect>
#include <QWidget>

namespace quellix {

// Brings a window to the front: restored when minimised, raised and activated.
void BringToFront(QWidget* form);
// Places a window in the middle of the available area of the primary screen, the
// work area that panels and docked windows leave (call once its size is set); a
// window too large for it, with its frame, is made to fit as FitOnScreen does.
void CenterOnScreen(QWidget* form, QWidget* scrolled = nullptr);
// For a window not yet shown whose size is set: shrinks it where it would not fit the
// available area of the primary screen with its frame, and centres it there, frame
// and all. The frame is not known before the window manager draws it; a title bar
// of the style's height and a thin border are allowed for. Where the window's
// controls need more room than is left, they scroll inside it: the part scrolled
// (the pages above a dialog's buttons, say) when given, else all of them.
void FitOnScreen(QWidget* form, QWidget* scrolled = nullptr);
// The pure part: the window's size and its frame's top-left corner in area, for a
// window of size wanted with a frame of frame round it.
QRect FitInArea(const QSize& wanted, const QMargins& frame, const QRect& area);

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
