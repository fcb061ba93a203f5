// Stored colour values (0x00BBGGRR, or a system colour) as Qt colours for painting.
// Only the conversion; the colour arithmetic lives in core/colors.h, the contrast
// arithmetic in smarttree/contrast.h (included here for the windows that use both).
#pragma once

#include "core/colors.h"
#include "smarttree/contrast.h"

#include <QColor>

namespace quellix {

// Opaque; a system colour is resolved through the display services first.
inline QColor ToQColor(TColor color)
{
    const TRGBBytes rgb = ColorToRGBBytes(ColorToRGB(color));
    return QColor(rgb.R, rgb.G, rgb.B);
}

}  // namespace quellix
