// Giving back a closed window's memory; see window_memory.h.
#include "gui/window_memory.h"

#include <QApplication>
#include <QFont>
#include <QPixmapCache>
#include <QTimer>
#include <malloc.h>

namespace quellix {

void ReleaseClosedWindowMemory()
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        QPixmapCache::clear();
        QFont::cleanup();
        ::malloc_trim(0);
    });
}

void TReleasingMenu::hideEvent(QHideEvent* event)
{
    QMenu::hideEvent(event);
    // Later: Qt still uses the window while the hide and the chosen action run their
    // course (the popup chain closes, the action is triggered).
    QTimer::singleShot(0, this, [this] { Release(); });
}

void TReleasingMenu::Release()
{
    // While a menu is open (this one shown again, or the menu a submenu closed in)
    // nothing goes: the last menu of the chain to close gives back its submenus too.
    if (isVisible() || QApplication::activePopupWidget())
        return;
    bool released = false;
    const auto release = [&](TReleasingMenu* menu) {
        if (!menu->windowHandle())
            return;
        // The window object and the backing store with the picture (Qt has ended the
        // X window itself at the hide); the next showing makes them anew.
        menu->destroy();
        released = true;
    };
    release(this);
    for (QMenu* child : findChildren<QMenu*>())
        if (auto* menu = dynamic_cast<TReleasingMenu*>(child); menu && !menu->isVisible())
            release(menu);
    // The picture's pages go back to the system with the heap's free ones.
    if (released)
        ::malloc_trim(0);
}

}  // namespace quellix
