// What a window that has closed leaves in memory, given back: the windows that read
// much of the usage history or draw much text (the usage report, About) call this as
// they go, after their services have let go of what their queries kept.
#pragma once

#include <QMenu>

namespace quellix {

// Queued behind the window's deletion (its widgets, rows and fonts are freed first):
// Qt's caches of what the window drew, the style's pixmaps and the font engines with
// their FreeType faces, shaping tables and glyphs (Qt keeps up to 4 MB of engines no
// text uses any more); both fill again on the next paint that needs them, and a font
// in use keeps its engine. Last the heap hands the pages left free back to the system
// (without, a window opened once keeps megabytes for the rest of the run).
void ReleaseClosedWindowMemory();

// A menu that gives back its window and the picture Qt keeps of it for its next
// showing, once it and every menu of its chain have hidden (with the submenus of its
// own that are hidden). The tray menu is open for seconds in a run of days, and its
// picture (some 400 kB at 1x, heap memory while the X server's shared memory is not
// used) would stay for the rest of the run; the next showing makes window and picture
// anew, as the first did.
class TReleasingMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void Release();
};

}  // namespace quellix
