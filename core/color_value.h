// A colour value as the settings store it: 0x00BBGGRR, or a system colour as
// 0x80000000 + its index, with the system colours the program names. Values and
// constant expressions only: resolving a system colour is the display services'
// job and the arithmetic is core/colors.h's, both of which include this.
#pragma once

#include <QtGlobal>

namespace quellix {

using TColor = quint32;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clSystemColor = 0x80000000;

// The system colours the program names (index = Windows system-colour index).
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;

constexpr TColor RGBColor(quint8 r, quint8 g, quint8 b)
{
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

constexpr bool IsSystemColor(TColor color) { return (color & 0xFF000000u) == clSystemColor; }
// The index of a system colour (clWindow gives 5), as TDisplayServices::SysColor takes it.
constexpr int SysColorIndex(TColor color) { return int(color & 0xFF); }

}  // namespace quellix
