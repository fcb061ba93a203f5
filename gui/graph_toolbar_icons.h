// The graph window's tool-bar pictures, drawn at run time in the window's text
// colour so that they follow the colour scheme. Painting only: which action shows
// which picture, and when the pictures are drawn again, is the window's business.
#pragma once

#include <QColor>
#include <QIcon>

namespace quellix {

// 0/1 pin off/on, 2/3 bigger and smaller text, 4/5 back and forward, 6 graph,
// 7 list, 8/9 unlocked and locked; any other index an empty picture. 32 x 32
// pixels, antialiased, on a transparent ground.
QIcon GraphToolbarIcon(int index, const QColor& color);

}  // namespace quellix
