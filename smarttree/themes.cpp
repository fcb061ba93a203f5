/*
 * Classes a colour as dark or light by weighted brightness, so pure green (0.7152) is light while
 * pure blue (0.0722) is dark.
 */
#include "smarttree/themes.h"

#include <QPalette>

namespace quellix {

bool IsDarkWindowColor(const QColor& windowColor)
{
    const QColor rgb = windowColor.toRgb();
    const double luma = (0.2126 * rgb.red() + 0.7152 * rgb.green() + 0.0722 * rgb.blue()) / 255.0;
    return luma < 0.5;
}

TThemeMode ThemeModeFor(const QPalette& palette)
{
    return IsDarkWindowColor(palette.color(QPalette::Base)) ? tmDark : tmLight;
}

}  // namespace quellix
