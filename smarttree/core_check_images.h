// The process-wide check-box image lists (light and dark, 25 images each at the
// resolutions 16, 24, 32, 40 and 48; image 0 is empty) and the table that turns a
// check type, state, enabled and hot flag into an image index. The system kind
// has no list: its boxes are drawn by the style.
#pragma once

#include "smarttree/core_types.h"

#include <QImage>
#include <array>

namespace quellix {

class TCheckImageList {
public:
    static constexpr int kCount = 25;
    static constexpr std::array<int, 5> kResolutions = {16, 24, 32, 40, 48};

    explicit TCheckImageList(bool dark);
    bool Dark() const { return m_dark; }
    // The image at the smallest resolution not below `size` (the largest above 48);
    // a null image for an index outside 0..24.
    QImage Image(int index, int size) const;

private:
    bool m_dark;
    std::array<std::array<QImage, kResolutions.size()>, kCount> m_images;
};

// Built on first request; null for ckSystem.
const TCheckImageList* GetCheckImageList(TCheckImageKind kind);
void FreeCheckImageLists();

// Index into a check-image list, -1 for ctNone. Tri-state boxes use the check-box
// row; radio buttons in a mixed state show the check box's mixed images.
int GetCheckImageIndex(TCheckType type, TCheckState state, bool enabled, bool hot);

}  // namespace quellix
