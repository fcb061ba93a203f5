// The light/dark glyph rule.
#include "smarttree/themes.h"

#include <QPalette>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// A green of 180 counts as light only if green's weight is at least 0.5 * 255 / 180, about 0.71,
// while red and blue together must weigh less than one half.
TEST(Themes, LumaBelowOneHalfIsDark)
{
    const struct {
        QColor Window;
        TThemeMode Expected;
    } table[] = {
        {QColor(255, 255, 255), tmLight},
        {QColor(32, 32, 32), tmDark},
        {QColor(128, 128, 128), tmLight},  // luma 0.502
        {QColor(127, 127, 127), tmDark},
        {QColor(0, 180, 0), tmLight},      // green weighs most
        {QColor(255, 0, 255), tmDark},     // red and blue weigh little
    };
    for (const auto& row : table) {
        EXPECT_EQ(IsDarkWindowColor(row.Window), row.Expected == tmDark) << row.Window.name().toStdString();
        QPalette palette;
        // Base is the one role changed, so both results depend on ThemeModeFor reading it.
        palette.setColor(QPalette::Base, row.Window);
        EXPECT_EQ(ThemeModeFor(palette), row.Expected);
    }
}

}  // namespace
}  // namespace quellix
