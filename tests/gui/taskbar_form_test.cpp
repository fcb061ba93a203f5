// The taskbar mini window: the text band's width rounding, the layout of band, grip
// and graph, the grip under a point and the drag's size as tables; the graph's room
// and the scale's; then the window itself offscreen: its picture light and dark,
// opaque and with per-pixel alpha, the hover popup's timing and its timer idle while
// the cursor is elsewhere, a tick that repaints only a changed picture, clicks and
// the menu handed on, and a drag of the grip that ends with one save request.
#include "gui/taskbar_form.h"

#include "gui/controls/histogram.h"
#include "gui/controls/qt_colors.h"
#include "support/fake_taskbar.h"
#include "support/gauge_texts.h"
#include "support/paint_counter.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::TFakeTaskbarServices;

namespace {

// Rounds the extent up to a multiple of ten and then adds 20: 57 becomes 60 and gives 80, 60 is
// already whole and also gives 80, 61 becomes 70 and gives 90. Zero and negative extents give the
// bare 20.
TEST(TaskbarTextBand, RoundsUpToWholeTensPlusTwenty)
{
    const struct {
        int Extent;
        int Band;
    } cases[] = {{0, 20}, {1, 30}, {9, 30}, {10, 30}, {11, 40}, {57, 80}, {60, 80}, {61, 90}, {-5, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(TaskbarTextBand(c.Extent), c.Band) << c.Extent;
}

TEST(TaskbarFormLayout, BandGripAndGraphByOrientationAnchorAndRates)
{
    // The extent goes through the band's rounding first: 57 gives a band of 80, 20 gives 40, 31
    // gives 60. In the first case the grip takes 10 of the band's 80 columns, leaving 70 for the
    // texts, and the graph gets 212 - 80 = 132. With the grip on the right it is the graph that
    // gives way: 212 - 80 - 10 = 122. Without rates there is no band, and the two halves are cut
    // from the whole client area instead.
    const struct {
        const char* What;
        QSize Client;
        bool Vertical;
        uint8_t Anchor;
        bool Rates;
        int Extent;
        QRect Text, Upper, Lower, Graph, Grip;
    } cases[] = {
        {"horizontal, anchor right: grip left, texts start after it", {212, 44}, false, 2, true, 57,
         QRect(0, 0, 80, 44), QRect(10, 0, 70, 22), QRect(10, 22, 70, 22), QRect(80, 0, 132, 44),
         QRect(0, 0, 10, 44)},
        {"horizontal, anchor left: grip right, the graph stops before it", {212, 44}, false, 1, true, 57,
         QRect(0, 0, 80, 44), QRect(0, 0, 80, 22), QRect(0, 22, 80, 22), QRect(80, 0, 122, 44),
         QRect(202, 0, 10, 44)},
        {"horizontal, no anchor: no grip", {212, 44}, false, 0, true, 57, QRect(0, 0, 80, 44),
         QRect(0, 0, 80, 22), QRect(0, 22, 80, 22), QRect(80, 0, 132, 44), QRect()},
        {"odd height: the halves round down and leave the middle row", {100, 45}, false, 0, true, 20,
         QRect(0, 0, 40, 45), QRect(0, 0, 40, 22), QRect(0, 23, 40, 22), QRect(40, 0, 60, 45), QRect()},
        {"vertical: grip on top, texts moved down by it", {60, 100}, true, 2, true, 31, QRect(0, 0, 60, 60),
         QRect(0, 10, 60, 30), QRect(0, 40, 60, 30), QRect(0, 60, 60, 40), QRect(0, 0, 60, 10)},
        {"no rates, anchor right: the graph fills all but the grip", {212, 44}, false, 2, false, 57, QRect(),
         QRect(10, 0, 202, 22), QRect(10, 22, 202, 22), QRect(10, 0, 202, 44), QRect(0, 0, 10, 44)},
        {"no rates, anchor left", {212, 44}, false, 1, false, 57, QRect(), QRect(0, 0, 212, 22),
         QRect(0, 22, 212, 22), QRect(0, 0, 202, 44), QRect(202, 0, 10, 44)},
        {"no rates, vertical", {60, 100}, true, 2, false, 31, QRect(), QRect(0, 10, 60, 50), QRect(0, 60, 60, 50),
         QRect(0, 10, 60, 90), QRect(0, 0, 60, 10)},
    };
    for (const auto& c : cases) {
        const TTaskbarLayout l = TaskbarFormLayout(c.Client, c.Vertical, c.Anchor, c.Rates, c.Extent);
        // A default QRect equals an empty rectangle at the origin but not an empty one elsewhere,
        // so a missing band or grip has to come back at 0,0.
        EXPECT_EQ(l.Text, c.Text) << c.What;
        EXPECT_EQ(l.Upper, c.Upper) << c.What;
        EXPECT_EQ(l.Lower, c.Lower) << c.What;
        EXPECT_EQ(l.Graph, c.Graph) << c.What;
        EXPECT_EQ(l.Grip, c.Grip) << c.What;
    }
}

// The left and top grips take positions 0 to 9, so 9 hits and 10 misses. On the right the test is
// strict against width - 10: in a client 200 wide, 191 hits and 190 misses. A vertical window has
// its grip on top with either anchor, and points outside the client, such as -1 or 200, hit
// nothing.
TEST(TaskbarGripAt, TheGripSideFollowsOrientationAndAnchor)
{
    const QSize client(200, 40);
    const struct {
        bool Vertical;
        uint8_t Anchor;
        QPoint P;
        TTaskbarGrip Grip;
    } cases[] = {
        {false, 2, {0, 20}, tgLeft},   {false, 2, {9, 20}, tgLeft},    {false, 2, {10, 20}, tgNone},
        {false, 1, {190, 20}, tgNone}, {false, 1, {191, 20}, tgRight}, {false, 1, {199, 20}, tgRight},
        {false, 1, {5, 20}, tgNone},   {false, 0, {0, 20}, tgNone},    {false, 0, {199, 20}, tgNone},
        {true, 2, {50, 0}, tgTop},     {true, 1, {50, 9}, tgTop},      {true, 2, {50, 10}, tgNone},
        {false, 2, {-1, 20}, tgNone},  {false, 1, {200, 20}, tgNone},  {true, 2, {50, -1}, tgNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskbarGripAt(c.Vertical, c.Anchor, c.P, client), c.Grip)
            << c.Vertical << " " << int(c.Anchor) << " " << c.P.x() << "," << c.P.y();
}

// All limits are strict. A horizontal graph needs more than 40 columns, a vertical one more than
// 30 rows. The scale needs the labels switched on and more than 140 columns, and it goes by width
// in both orientations: the vertical graph of 60 x 31 has none, the one of 150 x 31 has one.
TEST(TaskbarGraphVisible, SizeThresholdsOfGraphAndScale)
{
    const struct {
        bool Vertical;
        QRect Graph;
        bool Labels;
        bool Visible;
        bool Scale;
    } cases[] = {
        {false, QRect(0, 0, 40, 44), true, false, false},   {false, QRect(0, 0, 41, 44), true, true, false},
        {false, QRect(0, 0, 140, 44), true, true, false},   {false, QRect(0, 0, 141, 44), true, true, true},
        {false, QRect(0, 0, 141, 44), false, true, false},  {true, QRect(0, 0, 60, 30), true, false, false},
        {true, QRect(0, 0, 60, 31), true, true, false},     {true, QRect(0, 0, 150, 31), true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskbarGraphVisible(c.Vertical, c.Graph), c.Visible) << c.Graph.width() << "x" << c.Graph.height();
        EXPECT_EQ(TaskbarShowScale(c.Labels, c.Graph), c.Scale) << c.Graph.width() << " " << c.Labels;
    }
}

// Moving away from the window's fixed side makes it larger: the left grip dragged by -30 turns 180
// into 210, the right grip needs +30 for the same. Only the grip's own axis changes, so the 5 in
// the first case is ignored. The result stops at the minimum: 180 - 170 = 10 becomes 20. Without a
// grip the start size comes back.
TEST(TaskbarDragSize, GrowsTowardsTheGripAndKeepsTheMinimum)
{
    const QSize start(180, 40);
    const QSize minimum(20, 20);
    const struct {
        TTaskbarGrip Grip;
        QPoint Delta;
        QSize Size;
    } cases[] = {
        {tgLeft, {-30, 5}, {210, 40}},  {tgLeft, {30, 0}, {150, 40}},   {tgLeft, {500, 0}, {20, 40}},
        {tgRight, {30, 0}, {210, 40}},  {tgRight, {-170, 0}, {20, 40}}, {tgTop, {7, -20}, {180, 60}},
        {tgTop, {0, 100}, {180, 20}},   {tgNone, {50, 50}, {180, 40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskbarDragSize(c.Grip, start, c.Delta, minimum), c.Size) << int(c.Grip) << " " << c.Delta.x();
}

// --- the window ------------------------------------------------------------------------------

// The rates as the window's rules paint them: in the settings' font (the program's
// where they name none), the sent rate in the send colour and the received one in the
// receive colour, each at the left of its half of the text band (the received one
// first with display order 0), centred in its height.
QList<test::TTextRule> RateRules(TFakeTaskbarServices& services, QSize client, bool vertical)
{
    const TSettings& s = services.Values;
    // The same fallbacks as the window has to follow: an empty name or "default" in any case keeps
    // the application's family, and a size of zero or less keeps its size.
    QFont font = QApplication::font();
    if (!s.FontName.isEmpty() && s.FontName.compare(QLatin1String("default"), Qt::CaseInsensitive) != 0)
        font.setFamily(s.FontName);
    if (s.FontSize > 0)
        font.setPointSize(s.FontSize);
    const QString in = services.FormatRate(services.In.GetAverage(), QStringLiteral("▼"));
    const QString out = services.FormatRate(services.Out.GetAverage(), QStringLiteral("▲"));
    const QFontMetrics metrics(font);
    // What the band must hold depends on the orientation: two lines on top of each other when
    // vertical, the wider of the two texts when horizontal.
    const int extent =
        vertical ? 2 * metrics.height() : std::max(metrics.horizontalAdvance(in), metrics.horizontalAdvance(out));
    // The rectangles come from the layout function that the table above checks, so these rules
    // follow a change of layout without numbers of their own.
    const TTaskbarLayout l = TaskbarFormLayout(client, vertical, s.TaskAnchor, s.TaskShowRates, extent);
    const QRect inRect = s.DisplayOrder == 0 ? l.Upper : l.Lower;
    const QRect outRect = s.DisplayOrder == 0 ? l.Lower : l.Upper;
    return {{QStringLiteral("sent rate"), out, font, test::LineBoxLeftCentred(font, out, outRect), ToQColor(s.SendColor)},
            {QStringLiteral("received rate"), in, font, test::LineBoxLeftCentred(font, in, inRect),
             ToQColor(s.RecvColor)}};
}

class TaskbarFormTest : public ::testing::Test {
protected:
    // Test and window share this object. A test changes settings, rates or the cursor through it
    // while a window is alive, and reads back from Log what the window asked for.
    std::shared_ptr<TFakeTaskbarServices> services = std::make_shared<TFakeTaskbarServices>();

    // Builds a window without showing it and brings it to a settled picture. The order matters: a
    // tick feeds no samples while there is no graph, and the graph's room is known only after a
    // paint, so the second UpdateTaskbar is the one that can rely on it.
    std::unique_ptr<TfmTaskbar> Make(bool vertical, bool translucent, QSize size = {212, 44})
    {
        auto form = std::make_unique<TfmTaskbar>(vertical, translucent, services);
        form->resize(size);
        form->UpdateTaskbar();
        form->Render();  // the first paint finds the graph's room
        form->UpdateTaskbar();
        return form;
    }

    // The graph colours of the shipped dark scheme "Sunset" (black with orange and
    // yellow) in the settings.
    void UseSunset()
    {
        // Copies the four colours only and leaves the other settings alone. The tests call it
        // before Make, so the window is built with these colours.
        const TColorScheme& sunset = ColorSchemes()[QStringLiteral("Sunset")];
        services->Values.RecvColor = sunset.RecvColor;
        services->Values.SendColor = sunset.SendColor;
        services->Values.BackColor = sunset.BackColor;
        services->Values.TextColor = sunset.TextColor;
    }
};

TEST_F(TaskbarFormTest, PictureShowsRatesGraphAndBackgroundLightAndDark)
{
    // The window paints with the graph colours of the settings: a light scheme and a
    // dark one (the shipped "Sunset": black with orange and yellow).
    for (const bool dark : {false, true}) {
        // Declared before the window of the same pass, so it is destroyed after it and the look
        // holds for the window's whole life.
        test::ScopedLook look(dark);
        if (dark)
            UseSunset();
        const QColor back = dark ? QColor(0, 0, 0) : QColor(255, 255, 255);
        auto form = Make(false, false);
        const QImage image = form->Render();
        test::SaveImage(image, dark ? QStringLiteral("taskbar_form_dark") : QStringLiteral("taskbar_form_light"));
        // Opaque: the settings' background everywhere, text in the band, a graph beside.
        EXPECT_EQ(qAlpha(image.pixel(5, 5)), 255);
        // With the grip at the left the texts start at column 10, so column 3 shows the background
        // and no letters.
        EXPECT_EQ(QColor(image.pixel(3, 2)), back) << dark;
        // Compares the texts the window reports with rules worked out separately from settings and
        // layout; an empty list means that none was wrong.
        EXPECT_EQ(test::WrongDrawnTexts(image, form->RateTexts(), RateRules(*services, form->size(), false)),
                  QStringList())
            << "the rates";
        // The band is 100 wide in the default font, so the other 112 of the 212 columns belong to
        // the graph.
        EXPECT_GT(test::PixelsUnlike(image, QRect(100, 0, 112, 44), back), 100) << "the graph";
        EXPECT_TRUE(form->GraphVisible());
    }
    // The vertical window: rates on top, the graph below.
    auto vertical = Make(true, false, {60, 120});
    test::SaveImage(vertical->Render(), QStringLiteral("taskbar_form_vertical"));
    EXPECT_TRUE(vertical->GraphVisible());
}

TEST_F(TaskbarFormTest, TransparentNeedsTheCompositorAndOtherwisePaintsOpaque)
{
    // Two things must come together for per-pixel alpha: this setting, and the translucent flag
    // given to the window when it is made. The test tries each one without the other.
    services->Values.Transparent = true;
    auto opaque = Make(false, false);
    EXPECT_EQ(qAlpha(opaque->Render().pixel(3, 2)), 255) << "no compositor: the same layout, opaque";
    auto see = Make(false, true);
    const QImage image = see->Render();
    test::SaveImage(image, QStringLiteral("taskbar_form_transparent"));
    EXPECT_EQ(qAlpha(image.pixel(3, 2)), 1) << "empty parts stay just above zero";
    // Counts alpha above 1, not above 0, because the empty parts have alpha 1 themselves and would
    // all be counted.
    int solid = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            solid += qAlpha(image.pixel(x, y)) > 1;
    EXPECT_GT(solid, 100) << "text and graph are painted";
    services->Values.Transparent = false;
    // The setting is read through the shared services at the next Render; neither a new window nor
    // ApplySettings is needed.
    EXPECT_EQ(qAlpha(see->Render().pixel(3, 2)), 255) << "a translucent window without the setting is opaque";
}

TEST_F(TaskbarFormTest, NarrowWindowShowsOnlyTextAndNumericShowsNoGraph)
{
    const QColor white(255, 255, 255);
    // The band is 100 wide ("▼ 100.0 kB/s" in the default font): 140 leaves a 40
    // pixel graph, which is too narrow.
    auto narrow = Make(false, false, {140, 44});
    EXPECT_FALSE(narrow->GraphVisible());
    // Removes whatever Make's own ticks may have stored, so that the count below speaks for this
    // one tick.
    narrow->Histogram()->Clear();
    narrow->UpdateTaskbar();
    EXPECT_EQ(narrow->Histogram()->Received().Count, 0) << "no samples fed while there is no graph";
    // Columns 100 to 139 are the room left beside the band; they must be plain background, not a
    // squeezed graph.
    EXPECT_EQ(test::PixelsUnlike(narrow->Render(), QRect(100, 0, 40, 44), white), 0);

    services->Values.LineType = ltNumeric;
    auto numeric = Make(false, false);
    numeric->ApplySettings();
    EXPECT_EQ(test::PixelsUnlike(numeric->Render(), QRect(100, 0, 112, 44), white), 0) << "numeric: rates only";

    // Back to a line type that draws a graph, now without rates.
    services->Values.LineType = 4;
    services->Values.TaskShowRates = false;
    auto graphOnly = Make(false, false);
    // Columns 10 to 69 hold the texts in a window with rates. Without rates the graph starts right
    // after the grip, so its pixels must show up here.
    EXPECT_GT(test::PixelsUnlike(graphOnly->Render(), QRect(10, 0, 60, 44), white), 20) << "graph fills the band";
}

TEST_F(TaskbarFormTest, DisplayOrderPutsTheReceivedRateFirstOrSecond)
{
    // Counts pixels whose blue exceeds green by more than 40. This tells the received rate's
    // colour from the sent one's and skips the white background, where both are equal.
    const auto bluish = [](const QImage& image, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.blue() > c.green() + 40;
            }
        return n;
    };
    // Without the graph only the texts bring colour into the picture.
    services->Values.TaskShowGraph = false;
    services->Values.DisplayOrder = 0;
    QImage image = Make(false, false)->Render();
    // The areas are the two halves of the band, 22 rows each, without the grip's ten columns.
    // Comparing them with each other avoids a fixed count that would depend on the font.
    EXPECT_GT(bluish(image, QRect(10, 0, 70, 22)), bluish(image, QRect(10, 22, 70, 22)));
    services->Values.DisplayOrder = 1;
    image = Make(false, false)->Render();
    EXPECT_LT(bluish(image, QRect(10, 0, 70, 22)), bluish(image, QRect(10, 22, 70, 22)));
}

TEST_F(TaskbarFormTest, HoverOpensAfterTheCursorRestsNeverOnTheGripAndNotAgainAfterAClick)
{
    auto form = Make(false, false);
    form->move(500, 300);
    const QPoint inside = form->mapToGlobal(QPoint(100, 20));
    // The window takes the cursor from the services, so the test can place it without moving the
    // real one. The timer's handler is called directly, and no time has to pass.
    services->CursorPos = inside;
    form->tmHoverTimerTimer();
    EXPECT_TRUE(services->Log.isEmpty()) << "the first tick only notes the position";
    // The position is the same as at the tick before, which counts as resting and opens the popup.
    form->tmHoverTimerTimer();
    EXPECT_EQ(services->Log, QStringList{"HoverOpen"});
    form->tmHoverTimerTimer();
    EXPECT_EQ(services->Log, QStringList{"HoverOpen"}) << "opened once";
    // The window was moved to 500,300, so this point is well outside it.
    services->CursorPos = QPoint(0, 0);
    form->tmHoverTimerTimer();
    EXPECT_EQ(services->Log, (QStringList{"HoverOpen", "HoverClose"}));

    // A click: no popup until the cursor has left the window.
    services->Log.clear();
    services->CursorPos = inside;
    QTest::mouseClick(form.get(), Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(services->Log, QStringList{"Click"});
    // Two ticks at rest would open the popup if the click did not hold it back; the third makes
    // sure that it is not merely late.
    for (int i = 0; i < 3; ++i)
        form->tmHoverTimerTimer();
    EXPECT_EQ(services->Log, QStringList{"Click"});
    // One tick with the cursor outside ends the click's hold. After that the usual two ticks at
    // one position open the popup again.
    services->CursorPos = QPoint(0, 0);
    form->tmHoverTimerTimer();
    services->CursorPos = inside + QPoint(1, 0);
    form->tmHoverTimerTimer();
    form->tmHoverTimerTimer();
    EXPECT_EQ(services->Log, (QStringList{"Click", "HoverOpen"}));

    // Resting on the grip opens nothing.
    services->Log.clear();
    // Takes the cursor out first so that the popup closes; the log is emptied once more to drop
    // that entry.
    services->CursorPos = QPoint(0, 0);
    form->tmHoverTimerTimer();
    services->Log.clear();
    QMouseEvent hover(QEvent::MouseMove, QPointF(3, 20), QPointF(form->mapToGlobal(QPoint(3, 20))), Qt::NoButton,
                      Qt::NoButton, {});
    // Whether the grip is hit is found out from mouse moves. Placing the fake cursor sends no
    // event, so the move is sent by hand and the cursor is placed to match.
    QApplication::sendEvent(form.get(), &hover);
    EXPECT_TRUE(form->OnGrip());
    services->CursorPos = form->mapToGlobal(QPoint(3, 20));
    form->tmHoverTimerTimer();
    form->tmHoverTimerTimer();
    EXPECT_TRUE(services->Log.isEmpty());

    // TrayHover 0: the timer does nothing.
    services->Values.TrayHover = 0;
    services->CursorPos = inside;
    for (int i = 0; i < 3; ++i)
        form->tmHoverTimerTimer();
    EXPECT_TRUE(services->Log.isEmpty());
}

TEST_F(TaskbarFormTest, HoverTimerRunsOnlyWhileTheCursorIsOverTheWindowOrItsPopupIsOpen)
{
    auto form = Make(false, false);
    form->move(500, 300);
    const QPoint inside = form->mapToGlobal(QPoint(100, 20));
    EXPECT_FALSE(form->HoverTimer().isActive()) << "idle before the cursor ever came";

    const auto enter = [&] {
        // The window is never shown here, so Qt would send no enter event by itself.
        QEnterEvent event(QPointF(100, 20), QPointF(100, 20), QPointF(inside));
        QApplication::sendEvent(form.get(), &event);
    };
    services->CursorPos = inside;
    // The cursor is placed before the event, so that the ticks that follow find it inside the
    // window.
    enter();
    EXPECT_TRUE(form->HoverTimer().isActive()) << "the entry starts it";
    form->tmHoverTimerTimer();
    form->tmHoverTimerTimer();
    EXPECT_EQ(services->Log, QStringList{"HoverOpen"});
    EXPECT_TRUE(form->HoverTimer().isActive()) << "runs on while the popup is open";
    services->CursorPos = QPoint(0, 0);
    // One tick does both: it closes the popup and, with nothing left to watch, stops the timer.
    form->tmHoverTimerTimer();
    EXPECT_EQ(services->Log, (QStringList{"HoverOpen", "HoverClose"}));
    EXPECT_FALSE(form->HoverTimer().isActive()) << "the cursor left and the popup is closed";

    // A move over the window without an entry (it appeared under the cursor).
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 20), QPointF(inside), Qt::NoButton, Qt::NoButton, {});
    // Starts the timer just as an entry does. The cursor is still at 0,0, so the next tick finds
    // it outside and stops the timer again.
    QApplication::sendEvent(form.get(), &move);
    EXPECT_TRUE(form->HoverTimer().isActive());
    form->tmHoverTimerTimer();
    EXPECT_FALSE(form->HoverTimer().isActive());

    // No hover popup chosen: nothing to watch.
    services->Values.TrayHover = 0;
    enter();
    EXPECT_FALSE(form->HoverTimer().isActive());
}

TEST_F(TaskbarFormTest, TickRepaintsOnlyWhenThePictureChanged)
{
    auto form = Make(false, false);
    form->show();
    // Paint events reach only a window that is exposed; before that the counts below would mean
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    test::TPaintCounter counter;
    form->installEventFilter(&counter);
    // Lets the paints caused by showing the window run out before the counter is set to zero.
    QApplication::processEvents();
    counter.paints = 0;
    const QImage before = form->Render();

    form->UpdateTaskbar();
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "the same rates and graph: nothing to repaint";

    // A new sample changes the received average and with it the figure in the band, so this tick
    // has a different picture to show.
    services->In.Push(900000);
    form->UpdateTaskbar();
    QApplication::processEvents();
    // Checked before the grab below, because grab() paints the widget itself and would raise the
    // count.
    EXPECT_EQ(counter.paints, 1);
    // Images of different formats never compare equal, so both are brought to one format;
    // otherwise the check would hold even for the same picture.
    EXPECT_NE(form->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              before.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << "what is shown is the new picture";
}

// The window draws every tick into the picture it keeps: after any run of changes
// (figures, sizes up and down, the grip lit, a font, another line type, other colours,
// per-pixel alpha) the picture equals to the pixel what a window made fresh in that
// state draws, light and dark.
TEST_F(TaskbarFormTest, AKeptPictureEqualsAFreshWindowsToThePixel)
{
    // The cursor rests on the grip (a tick keeps it lit while it is there).
    const auto lightGrip = [this](TfmTaskbar& form) {
        const QPoint grip(3, form.height() / 2);
        services->CursorPos = form.mapToGlobal(grip);
        QMouseEvent hover(QEvent::MouseMove, QPointF(grip), QPointF(form.mapToGlobal(grip)), Qt::NoButton,
                          Qt::NoButton, {});
        QApplication::sendEvent(&form, &hover);
    };
    // One change on the way. The changes add up, since a step alters the shared settings and
    // nothing resets them: the font of 12 points also holds for the steps after it. The size and
    // the grip, by contrast, are set anew in each step.
    struct Step {
        const char* what;
        std::function<void(TSettings&)> change;
        QSize size;
        bool grip;
    };
    const Step steps[] = {
        {"first picture", [](TSettings&) {}, {212, 44}, false},
        {"traffic", [this](TSettings&) { services->In.Push(900000); services->Out.Push(120000); }, {212, 44}, false},
        {"wider", [](TSettings&) {}, {320, 44}, false},
        {"narrower and lower", [](TSettings&) {}, {170, 30}, false},
        {"grip lit", [](TSettings&) {}, {170, 30}, true},
        {"scale labels", [](TSettings& s) { s.TaskShowLabels = true; }, {320, 44}, false},
        {"a larger font", [](TSettings& s) { s.FontSize = 12; }, {320, 44}, false},
        {"numbers only", [](TSettings& s) { s.LineType = ltNumeric; }, {320, 44}, false},
        {"bars and a gradient", [](TSettings& s) { s.LineType = 1; s.EnableGradient = true; }, {212, 44}, false},
        {"rates last, idle", [this](TSettings& s) {
             // Zeros in both directions pull the averages down after the traffic of the second
             // step, so the figures have to shrink inside the kept picture.
             s.DisplayOrder = 0;
             for (int i = 0; i < 300; ++i) {
                 services->In.Push(0);
                 services->Out.Push(0);
             }
         }, {212, 44}, false},
    };
    for (const bool dark : {false, true}) {
        test::ScopedLook look(dark);
        // New services for each look drop the settings and samples of the pass before. This has to
        // come before UseSunset, which writes its colours into the current object.
        services = std::make_shared<TFakeTaskbarServices>();
        if (dark)
            UseSunset();
        // Opaque, and with per-pixel alpha on a compositor.
        for (const bool translucent : {false, true}) {
            // Set before the window is made. Both alpha passes of one look share the services, so
            // the second starts with the settings the first has left; kept and fresh windows see
            // the same ones.
            services->Values.Transparent = translucent;
            auto kept = Make(false, translucent);
            int n = 0;
            for (const Step& step : steps) {
                step.change(services->Values);
                // The order is that of a real change: settings, then size, then the grip, whose
                // point depends on the new height, and at last the tick that draws all of it.
                kept->ApplySettings();
                kept->resize(step.size);
                if (step.grip)
                    lightGrip(*kept);
                kept->UpdateTaskbar();
                const QImage picture = kept->Render();
                // Made in the state the step has reached, so it has no earlier picture from which
                // old pixels could remain.
                auto fresh = Make(false, translucent, step.size);
                if (step.grip)
                    lightGrip(*fresh);
                const QImage expected = fresh->Render();
                // Moves the cursor off both windows, so that the next step's tick puts out the
                // grip. No tick runs before the check below, so OnGrip still tells the state of
                // the pictures just taken.
                services->CursorPos = QPoint(-1000, -1000);
                // Without this check two windows that both failed to light the grip would compare
                // equal and pass.
                EXPECT_TRUE(kept->OnGrip() == step.grip && fresh->OnGrip() == step.grip) << step.what;
                EXPECT_EQ(picture, expected) << step.what << ", dark " << dark << ", translucent " << translucent;
                // The first arg fills two places at once and the second adds the step's number,
                // for example taskbar_kept_dark_alpha_0; a pair that differs can be looked up by
                // it.
                test::SaveImage(picture, QStringLiteral("taskbar_kept_%1%2_%3")
                                             .arg(dark ? "dark" : "light", translucent ? "_alpha" : "")
                                             .arg(n++));
            }
        }
    }
}

TEST_F(TaskbarFormTest, ContextMenuIsTheMainFormsAndMarksAClick)
{
    auto form = Make(false, false);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 20), form->mapToGlobal(QPoint(100, 20)));
    // Sent straight to the window, at a point beside the grip; the services only log the request,
    // so no menu opens and blocks the test.
    QApplication::sendEvent(form.get(), &event);
    EXPECT_EQ(services->Log, QStringList{"ContextMenu"});
    // Counts as a click, and a click holds the hover popup back until the cursor has left the
    // window.
    EXPECT_TRUE(form->Clicked());
}

TEST_F(TaskbarFormTest, DraggingTheGripResizesAndTheEndAsksForTheSave)
{
    // The size follows the distance from the press, not the pointer's position. The first case
    // moves from 4 to -30, so by -34, and 180 becomes 214. The second moves by -30 at the right
    // grip: 150. The third goes up from 3 to -17, so by 20, and 100 becomes 120.
    const struct {
        bool Vertical;
        uint8_t Anchor;
        QSize Start;
        QPoint Press;
        QPoint Move;
        QSize End;
    } cases[] = {
        {false, 2, {180, 40}, {4, 20}, {-30, 20}, {214, 40}},
        {false, 1, {180, 40}, {176, 20}, {146, 20}, {150, 40}},
        {true, 2, {60, 100}, {30, 3}, {30, -17}, {60, 120}},
    };
    for (const auto& c : cases) {
        services->Values.TaskAnchor = c.Anchor;
        auto form = Make(c.Vertical, false, c.Start);
        QList<bool> calls;  // true: the drag's end
        // The callback gets the window while the drag goes on and a null pointer when it ends; the
        // list keeps that difference for each call in order.
        form->OnResize = [&](TfmTaskbar* sender) { calls << (sender == nullptr); };
        QTest::mousePress(form.get(), Qt::LeftButton, {}, c.Press);
        // A move event carries no button of its own; the held left button goes into the buttons
        // argument, which marks the move as part of a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(c.Move), QPointF(form->mapToGlobal(c.Move)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(form.get(), &move);
        // Checked before the release: the window resizes during the drag, not only at its end.
        EXPECT_EQ(form->size(), c.End) << c.Vertical << " " << int(c.Anchor);
        QTest::mouseRelease(form.get(), Qt::LeftButton, {}, c.Move);
        // last() must not be called on an empty list, so this stops the test first.
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_TRUE(calls.last()) << "the release ends the drag";
        // The end may be reported only once, since that call is the request to save.
        EXPECT_EQ(calls.count(true), 1);
        EXPECT_FALSE(services->Log.contains("Click")) << "a drag is no click";
    }
}

}  // namespace
