// The graph's built-in colour schemes: four colours each, by name, and the one a new
// user starts with (which follows the desktop's theme).
#pragma once

#include "core/colors.h"

#include <QMap>
#include <QString>

namespace quellix {

struct TColorScheme {
    TColor SendColor = 0;
    TColor TextColor = 0;
    TColor BackColor = 0;
    TColor RecvColor = 0;

    TColorScheme() = default;
    TColorScheme(TColor recv, TColor send, TColor back, TColor text)
        : SendColor(send), TextColor(text), BackColor(back), RecvColor(recv) {}
};

// The seven built-in schemes by name (case-sensitive); filled once, never changed.
const QMap<QString, TColorScheme>& ColorSchemes();
// "Sunset" on a dark desktop theme, else "Citrus".
QString DefaultColorScheme();

}  // namespace quellix
