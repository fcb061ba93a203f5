/*
 * Fills two lists of check-box images, one light and one dark, and picks images out of them by
 * index and size. GetCheckImageList builds a list on first request and keeps it in a
 * function-local static slot until FreeCheckImageLists resets both slots; pointers handed out
 * earlier dangle after that. GetCheckImageIndex yields the index that Image expects, and its -1
 * for ctNone makes Image return a null image.
 */
#include "smarttree/core_check_images.h"

#include "smarttree/icons.h"

#include <memory>

namespace quellix {

TCheckImageList::TCheckImageList(bool dark)
    : m_dark(dark)
{
    for (int index = 0; index < kCount; ++index)
        for (size_t r = 0; r < kResolutions.size(); ++r) {
            const int size = kResolutions[r];
            if (index == 0) {
                QImage empty(size, size, QImage::Format_ARGB32_Premultiplied);
                empty.fill(Qt::transparent);
                m_images[0][r] = empty;
            } else {
                m_images[size_t(index)][r] = TIconCache::LoadCheckImage(index, dark, size);
            }
        }
}

QImage TCheckImageList::Image(int index, int size) const
{
    if (index < 0 || index >= kCount)
        return QImage();
    // Works because kResolutions ascends: size 20 picks 24, and size 60 falls through to the 48
    // image.
    for (size_t r = 0; r < kResolutions.size(); ++r)
        if (kResolutions[r] >= size)
            return m_images[size_t(index)][r];
    return m_images[size_t(index)].back();
}

namespace {

std::unique_ptr<TCheckImageList>& ListSlot(TCheckImageKind kind)
{
    static std::unique_ptr<TCheckImageList> light;
    static std::unique_ptr<TCheckImageList> dark;
    return kind == ckDark ? dark : light;
}

}  // namespace

const TCheckImageList* GetCheckImageList(TCheckImageKind kind)
{
    if (kind == ckSystem)
        return nullptr;
    auto& slot = ListSlot(kind);
    if (!slot)
        slot = std::make_unique<TCheckImageList>(kind == ckDark);
    return slot.get();
}

void FreeCheckImageLists()
{
    ListSlot(ckLight).reset();
    ListSlot(ckDark).reset();
}

int GetCheckImageIndex(TCheckType type, TCheckState state, bool enabled, bool hot)
{
    if (type == ctNone)
        return -1;
    // Rows of four: normal, hot, pressed, disabled.
    int base = 0;
    const bool radio = type == ctRadioButton;
    switch (state) {
    case csUncheckedNormal:
    case csUncheckedPressed:
        base = radio ? 1 : 9;
        break;
    case csCheckedNormal:
    case csCheckedPressed:
        // With base 13 a hot checked box is 14 and a disabled one 16.
        base = radio ? 5 : 13;
        break;
    case csMixedNormal:
    case csMixedPressed:
    default:
        base = 17;
        break;
    }
    // Disabled wins over pressed, and pressed wins over hot.
    if (!enabled)
        return base + 3;
    const bool pressed = state == csUncheckedPressed || state == csCheckedPressed || state == csMixedPressed;
    if (pressed)
        return base + 2;
    return hot ? base + 1 : base;
}

}  // namespace quellix
