// The graph windows as a whole (one TfmGraph per adapter item, gui/graph_window.h):
// the maker that gives an item its window, the per-tick update, the pinned windows
// at start-up and the toggle. Each window hears of a settings change itself
// (TSettings::Changes). What
// a window shows and remembers is the window's own.
#pragma once

namespace quellix {

class TAdapterListEx;

// Installs the maker that gives each adapter item its TfmGraph (start-up).
void InstallGraphWindows();

// What the main form does with the graph windows as a whole:
// the per-tick update of every open graph window;
void UpdateGraphWindows();
// at start-up, the windows of the pinned adapters: the row of every registry item is
// read first (the statement finalized and the lock released), then each pinned item
// that is active and has no window opens one;
void OpenPinnedGraphs(TAdapterListEx& list);
// the hotkey and tray toggle: with no window open, every active item opens its
// window; otherwise every open window closes.
void ToggleGraphWindows(TAdapterListEx& list);

}  // namespace quellix
