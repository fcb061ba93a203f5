// Giving back a closed window's memory; see window_memory.h.
#include "gui/window_memory.h"

#include <QCoreApplication>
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

}  // namespace quellix
