// The segmented switch: item layout as a table, the index rules, rendering (frame
// and the highlighted item) and selection by mouse, and the linked action.
#include "gui/controls/state_switch.h"

#include "support/paint_counter.h"

#include <QAction>
#include <QImage>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Pixels are compared with this colour exactly, so it has to differ from the widget's background
// and from the palette's highlight, as the tests also check.
const QColor kFrame(0x11, 0x22, 0x99);

// GoogleTest builds a new fixture for each test, so a selection or handler left by one test never
// reaches the next. The switch starts with index 0 and a frame width of 2, which the tests rely on
// without setting them.
struct Fixture : ::testing::Test {
    TStateSwitch sw;
    void SetUp() override
    {
        sw.SetItems({"Average Speed", "Maximum Speed"});
        sw.SetFrameColor(kFrame);
        // The pixel positions in the tests follow from this size: 206 - 1 - 2 * 2 leaves 201
        // pixels for the items, so item 0 covers x 3 to 102 and item 1 covers x 103 to 203.
        sw.resize(206, 30);
        sw.show();
        // A failed assertion here also skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sw));
    }
    // Grabbing paints the widget at once, without waiting for the event loop, and so also brings
    // the item rectangles up to date.
    QImage Grab() { return sw.grab().toImage(); }
    QColor Highlight() const { return sw.palette().color(QPalette::Highlight); }
};

TEST(StateSwitchLayout, SplitsTheInnerWidthAndGivesTheRemainderToTheLastItem)
{
    struct Case {
        int width, frameWidth, count;
        std::vector<int> widths;
    } cases[] = {
        {106, 2, 2, {50, 51}},       // 101 pixels inside the frame
        {105, 2, 2, {50, 50}},
        {106, 2, 3, {33, 33, 35}},
        {106, 0, 2, {52, 53}},
        {106, 2, 1, {101}},
        {6, 2, 2, {}},               // one pixel inside: no room for two items
        {106, 2, 0, {}},
    };
    for (const Case& c : cases) {
        // The inner width is width - 1 - 2 * frameWidth, divided by count and rounded down. For
        // {106, 2, 3} that is 101 / 3 = 33, and the last item gets 101 - 2 * 33 = 35.
        const QVector<QRect> rects = TStateSwitch::LayoutItems(QRect(0, 0, c.width, 30), c.frameWidth, c.count);
        std::vector<int> widths;
        for (const QRect& r : rects) {
            widths.push_back(r.width());
            EXPECT_EQ(r.top(), 1 + c.frameWidth);
            EXPECT_EQ(r.height(), 30 - 1 - 2 * c.frameWidth);
        }
        EXPECT_EQ(widths, c.widths) << c.width << " " << c.frameWidth << " " << c.count;
        if (!rects.isEmpty()) {
            EXPECT_EQ(rects.front().left(), 1 + c.frameWidth);
            // Left plus width is used because QRect::right() is one less than that sum. For {106,
            // 2, 2} the last item starts at 53 and is 51 wide, ending at 104 = 106 - 2.
            EXPECT_EQ(rects.back().left() + rects.back().width(), c.width - c.frameWidth);
        }
    }
}

TEST_F(Fixture, DrawsTheFrameAndHighlightsTheSelectedItem)
{
    const QImage image = Grab();
    // Frame band of 2 pixels starting at (1, 1); the pixel row and column 0 stay outside it.
    EXPECT_EQ(image.pixelColor(1, 15), kFrame);
    EXPECT_EQ(image.pixelColor(2, 15), kFrame);
    EXPECT_EQ(image.pixelColor(100, 1), kFrame);
    EXPECT_EQ(image.pixelColor(100, 29), kFrame);
    // The far edge has no spare pixel: the band takes the last columns, 204 and 205.
    EXPECT_EQ(image.pixelColor(205, 15), kFrame);
    EXPECT_NE(image.pixelColor(0, 15), kFrame);
    // Item 0 highlighted near its corner, item 1 not.
    EXPECT_EQ(image.pixelColor(4, 4), Highlight());
    EXPECT_NE(image.pixelColor(110, 4), Highlight());
    ASSERT_EQ(sw.ItemRects().size(), 2);
    EXPECT_EQ(sw.ItemRects()[0], QRect(3, 3, 100, 25));
    EXPECT_EQ(sw.ItemRects()[1], QRect(103, 3, 101, 25));
}

TEST_F(Fixture, SetItemIndexRepaintsOnlyOnChangeAndRefusesOutOfRange)
{
    test::TPaintCounter counter;
    sw.installEventFilter(&counter);
    QCoreApplication::processEvents();
    // Paints still pending from showing the window have been delivered by now, so the count covers
    // only what follows.
    counter.paints = 0;

    sw.SetItemIndex(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);

    int clicks = 0;
    sw.OnClick = [&](TStateSwitch* sender) {
        EXPECT_EQ(sender, &sw);
        ++clicks;
    };
    sw.SetItemIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(clicks, 0);  // setting from code fires no click
    // Grabbed only after the count was checked, since a grab paints the widget too.
    EXPECT_EQ(Grab().pixelColor(110, 4), Highlight());

    // 2 is the first index past the two items. A refused index must leave the earlier selection of
    // 1 in place.
    for (int bad : {2, -1, 100}) {
        try {
            sw.SetItemIndex(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const ERangeError& e) {
            EXPECT_STREQ(e.what(), "Invalid item index");
        }
        EXPECT_EQ(sw.ItemIndex(), 1);
    }
    sw.removeEventFilter(&counter);
}

TEST_F(Fixture, FrameSettersRepaintOnlyOnChange)
{
    test::TPaintCounter counter;
    sw.installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;
    sw.SetFrameColor(kFrame);
    // 2 is already the width, so this must not cause a repaint.
    sw.SetFrameWidth(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    sw.SetFrameWidth(4);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    // With a width of 4 the band covers x 1 to 4 and the items start at 1 + 4 = 5. Under the old
    // width, x 4 belonged to item 0.
    EXPECT_EQ(Grab().pixelColor(4, 15), kFrame);
    EXPECT_EQ(sw.ItemRects()[0].left(), 5);
    sw.removeEventFilter(&counter);
}

TEST_F(Fixture, LeftClickOnAnotherItemSelectsItAndFiresTheClick)
{
    int clicks = 0;
    sw.OnClick = [&](TStateSwitch* sender) {
        EXPECT_EQ(sender, &sw);
        ++clicks;
    };
    Grab();  // lays out the item rectangles

    // x 150 lies in item 1, which starts at 103.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(150, 15));
    EXPECT_EQ(sw.ItemIndex(), 1);
    EXPECT_EQ(clicks, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(Grab().pixelColor(110, 4), Highlight());

    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(150, 15));  // the selected one
    EXPECT_EQ(sw.ItemIndex(), 1);
    QTest::mouseClick(&sw, Qt::RightButton, {}, QPoint(50, 15));  // not the left button
    EXPECT_EQ(sw.ItemIndex(), 1);
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(1, 1));     // on the frame, outside every item
    EXPECT_EQ(sw.ItemIndex(), 1);
    // Still 1 from the first click: none of the three clicks since then may have called the
    // handler.
    EXPECT_EQ(clicks, 1);

    sw.OnClick = [](TStateSwitch*) { throw std::runtime_error("handler failed"); };
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(50, 15));  // contained, not propagated
    // The selection stays changed although the handler threw.
    EXPECT_EQ(sw.ItemIndex(), 0);
}

TEST(StateSwitch, WithoutItemsDrawsOnlyItsFrameAndIgnoresClicks)
{
    TStateSwitch sw;
    sw.SetFrameColor(kFrame);
    sw.resize(100, 20);
    sw.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sw));
    int clicks = 0;
    sw.OnClick = [&](TStateSwitch* sender) {
        EXPECT_EQ(sender, &sw);
        ++clicks;
    };
    const QImage image = sw.grab().toImage();
    const QColor inside = image.pixelColor(50, 10);
    EXPECT_NE(inside, kFrame);
    EXPECT_NE(inside, sw.palette().color(QPalette::Highlight));
    // The frame takes x 1, 2, 98 and 99, so this scans the whole inner row for a stray divider or
    // highlight.
    for (int x = 3; x < 98; ++x)
        EXPECT_EQ(image.pixelColor(x, 10), inside) << x;
    EXPECT_TRUE(sw.ItemRects().isEmpty());
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(sw.ItemIndex(), 0);
    EXPECT_EQ(clicks, 0);
    // Index 0 is reported even without items, but 1 is refused.
    EXPECT_THROW(sw.SetItemIndex(1), ERangeError);
}

TEST_F(Fixture, LinkedActionDrivesTheIndexAndIsTriggeredByClicks)
{
    QAction action;
    action.setCheckable(true);
    sw.SetAction(&action);
    // Checked stands for index 1 and unchecked for index 0.
    action.setChecked(true);
    EXPECT_EQ(sw.ItemIndex(), 1);
    action.setChecked(false);
    EXPECT_EQ(sw.ItemIndex(), 0);

    int triggers = 0;
    // QAction emits triggered when it is activated, not on setChecked, so the count shows that the
    // click went through the action.
    QObject::connect(&action, &QAction::triggered, [&] { ++triggers; });
    Grab();
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(150, 15));
    EXPECT_EQ(triggers, 1);
    EXPECT_TRUE(action.isChecked());
    EXPECT_EQ(sw.ItemIndex(), 1);

    // Checked with fewer than two items: refused, the switch keeps its index.
    TStateSwitch single;
    single.SetItems({"Only"});
    QAction other;
    other.setCheckable(true);
    single.SetAction(&other);
    other.setChecked(true);
    EXPECT_EQ(single.ItemIndex(), 0);
}

}  // namespace
}  // namespace quellix
