// The decision between the light and the dark glyphs: dark when the window
// colour's Rec. 709 luma is below one half. The window colour is the palette's
// Base, so the application's dark palette switches the tree's glyphs too.
#pragma once

#include <QColor>

class QPalette;

namespace quellix {

enum TThemeMode : quint8 { tmLight = 0, tmDark = 1 };

bool IsDarkWindowColor(const QColor& windowColor);
TThemeMode ThemeModeFor(const QPalette& palette);

}  // namespace quellix
