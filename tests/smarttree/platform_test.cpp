// Alpha blending of 32-bit images and the shared tree timers.
#include "smarttree/platform.h"
#include "support/wait_until.h"

#include <QImage>
#include <QTest>
#include <QTimerEvent>
#include <gtest/gtest.h>

namespace quellix {
namespace {

QImage Filled(QRgb argb, int size = 4)
{
    // Not premultiplied, so the four bytes are stored as given; a premultiplied format could not
    // hold a colour such as 0x00FF0000 with zero alpha.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(argb);
    return image;
}

// Source and target are each of one colour, so a single pixel speaks for the whole image. Alpha
// counts in 256ths: 128 turns 0xFF over black into 0x7F, as 127.5 loses its fraction. In copy mode
// Extra is added to all four channels and the sum held within 0..255: with 40 (0x28), 0x10 becomes
// 0x38 and 0xF0 stops at 0xFF; with -40, 0x30 becomes 8 and 0x20 stops at 0.
TEST(BlendRect, CopyBrightenAndColourCases)
{
    const struct {
        const char* Name;
        QRgb Source;
        QRgb Target;
        int Mode;
        int Alpha;
        int Extra;
        QRgb Expected;
    } table[] = {
        {"full weight copies", 0x80102030, 0xFF000000, bmBlendCopy, 256, 0, 0x80102030},
        {"no weight keeps", 0x80102030, 0xFF405060, bmBlendCopy, 0, 0, 0xFF405060},
        {"brighten capped", 0, 0x10F0E0D0, bmBlendCopy, 0, 40, 0x38FFFFF8},
        {"darken floored", 0, 0xFF102030, bmBlendCopy, 0, -40, 0xD7000008},
        {"half way", 0x00FF0000, 0x00000000, bmBlendCopy, 128, 0, 0x007F0000},
        // Colour mode: pure red (0x0000FF as stored colour) over black, half weight.
        {"colour", 0, 0x00000000, bmBlendColor, 128, 0x0000FF, 0x007F0000},
        {"other modes do nothing", 0xFFFFFFFF, 0x11223344, 1, 256, 0, 0x11223344},
    };
    for (const auto& row : table) {
        const QImage source = Filled(row.Source);
        QImage target = Filled(row.Target);
        BlendRect(&source, &target, QRect(0, 0, 4, 4), QPoint(0, 0), row.Mode, row.Alpha, row.Extra);
        EXPECT_EQ(target.pixel(1, 1), row.Expected) << row.Name << std::hex << " got " << target.pixel(1, 1);
    }
}

TEST(BlendRect, AreasAreClippedAndPlacedAtTheOrigin)
{
    // The area asks for source pixels 2..6 but the source ends at 3, so a 2 x 2 block lands on
    // target pixels 4..5, its last corner.
    const QImage source = Filled(0xFFFFFFFF, 4);
    QImage target = Filled(0xFF000000, 6);
    // Partly outside both images: only what lies inside is touched.
    BlendRect(&source, &target, QRect(2, 2, 5, 5), QPoint(4, 4), bmBlendCopy, 256, 0);
    EXPECT_EQ(target.pixel(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(target.pixel(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(target.pixel(3, 3), 0xFF000000u);
    // An empty area, a null source or an 8-bit target do nothing.
    QImage gray(4, 4, QImage::Format_Grayscale8);
    gray.fill(7);
    BlendRect(&source, &gray, QRect(0, 0, 4, 4), QPoint(), bmBlendCopy, 256, 0);
    // The raw byte is read because pixel() would return the gray converted to an RGB value.
    EXPECT_EQ(*gray.constScanLine(0), 7);
    BlendRect(nullptr, &target, QRect(0, 0, 4, 4), QPoint(), bmBlendCopy, 256, 0);
    EXPECT_EQ(target.pixel(0, 0), 0xFF000000u);
    BlendRect(&source, &target, QRect(), QPoint(), bmBlendColor, 256, 0xFFFFFF);
    EXPECT_EQ(target.pixel(0, 0), 0xFF000000u);
}

class TimerTarget : public QObject {
public:
    std::vector<int> Events;

protected:
    void timerEvent(QTimerEvent* event) override { Events.push_back(event->timerId()); }
};

TEST(TreeTimers, CallbackOrControlMessage)
{
    // The callbacks write into locals by reference, so each timer has to be killed before the test
    // returns.
    TimerTarget target;
    std::vector<int> calls;
    EXPECT_EQ(SetTreeTimer(&target, 6, 5, [&](int id) { calls.push_back(id); }), 6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, test::kStartBoundMs)) << "the callback did not run";
    EXPECT_EQ(calls.front(), 6);
    EXPECT_TRUE(KillTreeTimer(&target, 6));
    EXPECT_FALSE(KillTreeTimer(&target, 6));
    const size_t count = calls.size();
    // Six intervals of 5 ms with events being processed: a timer still alive would add calls.
    QTest::qWait(30);
    EXPECT_EQ(calls.size(), count);

    // Without a callback the control gets a timer message with the id.
    EXPECT_EQ(SetTreeTimer(&target, 5, 5, nullptr), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !target.Events.empty(); }, test::kStartBoundMs)) << "no timer message";
    EXPECT_EQ(target.Events.front(), 5);
    KillTreeTimer(&target, 5);

    // A pair that was never set does nothing; without window and callback no timer.
    TreeTimerProc(&target, 99);
    EXPECT_EQ(SetTreeTimer(nullptr, 1, 5, nullptr), 0);
    int windowless = 0;
    // The returned id is kept for the kill below, since the test asks only that it is not 0, not
    // that it is the 1 passed in.
    const int id = SetTreeTimer(nullptr, 1, 5, [&](int) { ++windowless; });
    EXPECT_NE(id, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowless > 0; }, test::kStartBoundMs))
        << "the windowless timer did not run";
    KillTreeTimer(nullptr, id);
    ForgetTreeTimers(nullptr);
    ForgetTreeTimers(&target);
    // Id 6 had a callback until it was killed; a late tick for it must find nothing to run, so the
    // count stays.
    TreeTimerProc(&target, 6);
    EXPECT_EQ(calls.size(), count);
}

}  // namespace
}  // namespace quellix
