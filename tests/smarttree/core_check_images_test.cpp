// The check-image index table and the process-wide check-image lists.
#include "smarttree/core_check_images.h"

#include <gtest/gtest.h>

namespace quellix {
namespace {

TEST(CheckImages, IndexTable)
{
    // Each state has four images in a row: normal, hot, pressed, disabled. An unchecked check box
    // thus uses 9, 10, 11 and 12. Radio buttons have their own images for unchecked and checked,
    // but share 17 to 20 with check boxes for the mixed state.
    const struct {
        TCheckType Type;
        TCheckState State;
        int Disabled;
        int Enabled;
        int Hot;
    } table[] = {
        {ctCheckBox, csUncheckedNormal, 12, 9, 10},    {ctCheckBox, csUncheckedPressed, 12, 11, 11},
        {ctCheckBox, csCheckedNormal, 16, 13, 14},     {ctCheckBox, csCheckedPressed, 16, 15, 15},
        {ctCheckBox, csMixedNormal, 20, 17, 18},       {ctCheckBox, csMixedPressed, 20, 19, 19},
        {ctRadioButton, csUncheckedNormal, 4, 1, 2},   {ctRadioButton, csUncheckedPressed, 4, 3, 3},
        {ctRadioButton, csCheckedNormal, 8, 5, 6},     {ctRadioButton, csCheckedPressed, 8, 7, 7},
        {ctRadioButton, csMixedNormal, 20, 17, 18},    {ctRadioButton, csMixedPressed, 20, 19, 19},
        {ctTriStateCheckBox, csMixedNormal, 20, 17, 18}, {ctTriStateCheckBox, csCheckedNormal, 16, 13, 14},
    };
    for (const auto& row : table) {
        EXPECT_EQ(GetCheckImageIndex(row.Type, row.State, false, false), row.Disabled);
        // Disabled wins over hot: the last argument changes nothing here.
        EXPECT_EQ(GetCheckImageIndex(row.Type, row.State, false, true), row.Disabled);
        // A pressed state gives the same image whether hot or not, so its two columns in the table
        // are equal.
        EXPECT_EQ(GetCheckImageIndex(row.Type, row.State, true, false), row.Enabled);
        EXPECT_EQ(GetCheckImageIndex(row.Type, row.State, true, true), row.Hot);
    }
    // A node without a check type has no image at all.
    EXPECT_EQ(GetCheckImageIndex(ctNone, csCheckedNormal, true, false), -1);
}

TEST(CheckImages, ListsPerKind)
{
    // The system kind has no list, so callers must expect null.
    EXPECT_EQ(GetCheckImageList(ckSystem), nullptr);
    const TCheckImageList* light = GetCheckImageList(ckLight);
    const TCheckImageList* dark = GetCheckImageList(ckDark);
    ASSERT_NE(light, nullptr);
    ASSERT_NE(dark, nullptr);
    EXPECT_EQ(light, GetCheckImageList(ckLight));  // built once
    EXPECT_FALSE(light->Dark());
    EXPECT_TRUE(dark->Dark());
    // The answer is the next available size that is not smaller: 20 gives 24 and 41 gives 48.
    // Above the largest size it stays at 48.
    const struct {
        int Asked;
        int Size;
    } sizes[] = {{10, 16}, {16, 16}, {20, 24}, {40, 40}, {41, 48}, {64, 48}};
    for (const auto& row : sizes)
        EXPECT_EQ(light->Image(13, row.Asked).width(), row.Size) << row.Asked;
    // Image 0 is empty, indexes outside the list give nothing.
    const QImage empty = light->Image(0, 16);
    EXPECT_EQ(empty.size(), QSize(16, 16));
    // The empty image has the full size but is transparent, unlike the null image for index 25.
    EXPECT_EQ(qAlpha(empty.pixel(8, 8)), 0);
    EXPECT_TRUE(light->Image(25, 16).isNull());
    EXPECT_NE(light->Image(13, 16), dark->Image(13, 16));
}

}  // namespace
}  // namespace quellix
