// The graph window against a temporary database: where it opens (stored, missing or
// off-screen bounds), what it writes and when (delayed save, zoom, flags, close),
// click-through, clearing in a copy that does not record, docking through a fake
// strut and where docking is unsupported; the applications' rates merged, skipped
// and sorted, and a row found again by its key after a re-sort.
#include "gui/graph.h"

#include "core/formatter.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "gui/controls/anibars.h"
#include "gui/controls/histogram.h"
#include "gui/process_properties.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "gui/qt_colors.h"
#include "support/child_process.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "support/sqlite_helpers.h"
#include "support/usage_fixture.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quellix;
using quellix::test::AddAdapter;
using quellix::test::ExecSql;
using quellix::test::QueryText;
using quellix::test::TUsageEnv;

namespace {

// --- pure arithmetic ----------------------------------------------------------------------

TGraphRow Bounds(std::optional<int64_t> l, std::optional<int64_t> t, std::optional<int64_t> w,
                 std::optional<int64_t> h)
{
    // An empty optional stands for a NULL column. Found is set, so each case is about the bounds
    // of an existing row, not about an adapter that has no row.
    TGraphRow row;
    row.Found = true;
    row.Left = l;
    row.Top = t;
    row.Width = w;
    row.Height = h;
    return row;
}

TEST(GraphWindowBounds, StoredBoundsOnTheDesktopElseTheCentredDefault)
{
    const QRect desktop(0, 0, 2560, 1080);  // two screens side by side
    const QRect primary(0, 0, 1920, 1080);
    // Half the primary screen's width and a quarter of its height, centred: 1920/2 = 960 and
    // 1080/4 = 270, placed at (1920-960)/2 = 480 and (1080-270)/2 = 405.
    const QRect fallback(480, 405, 960, 270);
    // The limit of 32 bits, held in 64, so the cases below can be written without the test's own
    // sums overflowing.
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const struct {
        const char* What;
        TGraphRow Row;
        QRect Expected;
    } cases[] = {
        {"never placed (all NULL)", Bounds({}, {}, {}, {}), fallback},
        {"one bound NULL", Bounds(10, 10, 300, {}), fallback},
        {"on the second screen", Bounds(2000, 100, 400, 150), QRect(2000, 100, 400, 150)},
        {"50 pixels past the edges still counts", Bounds(-50, -50, 2660, 1180), QRect(-50, -50, 2660, 1180)},
        {"a screen no longer attached", Bounds(2600, 100, 400, 150), fallback},
        {"sticking out to the right", Bounds(2400, 100, 400, 150), fallback},
        {"zero size", Bounds(10, 10, 0, 150), fallback},
        {"negative size", Bounds(10, 10, -5, 150), fallback},
        // What a NULL read as the largest integer gives: left + width must not wrap
        // into a small number that passes.
        {"largest integers", Bounds(kMax, kMax, kMax, kMax), fallback},
        {"left near the limit, width small", Bounds(kMax - 10, 0, 400, 150), fallback},
        {"width wraps a 32-bit sum", Bounds(100, 100, kMax, 100), fallback},
        {"beyond 32 bits", Bounds(int64_t{1} << 33, 0, 100, 100), fallback},
    };
    // The tolerated rectangle ends at 2560+50 = 2610 and 1080+50 = 1130, exactly where the case
    // from -50 with size 2660x1180 ends. 2400+400 = 2800 is past it, so the default comes back.
    // 1<<33 cut to 32 bits would be 0 and would pass, hence a case of its own.
    for (const auto& c : cases)
        EXPECT_EQ(GraphWindowBounds(c.Row, desktop, primary), c.Expected) << c.What;
    // The default follows the primary screen's place.
    EXPECT_EQ(GraphWindowBounds(Bounds({}, {}, {}, {}), desktop, QRect(1920, 0, 640, 480)),
              QRect(2080, 180, 320, 120));
}

// Adding 0.2 again and again in binary floating point drifts away from the decimal value, so each
// result has to land back on a tenth. The value is also written to the database as text that later
// tests compare.
TEST(GraphZoom, StepsStayOnTenthsWithinTheLimits)
{
    double zoom = 1.0;
    // Thirty steps would lead to 7.0; the limit of 5.4 is reached after 22 and the other eight
    // must leave it there.
    for (int i = 0; i < 30; ++i)
        zoom = StepGraphZoom(zoom, 0.2);
    EXPECT_DOUBLE_EQ(zoom, 5.4);
    // From 5.4 down to 0.4 takes 25 steps; the last five check that the lower limit holds.
    for (int i = 0; i < 30; ++i)
        zoom = StepGraphZoom(zoom, -0.2);
    EXPECT_DOUBLE_EQ(zoom, 0.4);
    EXPECT_DOUBLE_EQ(StepGraphZoom(1.0, 0.2), 1.2);
    // A step that would overshoot is cut to the limit instead of being refused: 5.3 + 0.2 = 5.5
    // becomes 5.4.
    EXPECT_DOUBLE_EQ(StepGraphZoom(5.3, 0.2), 5.4);
}

TEST(GraphResizeEdges, CornersFirstThenEdgesWithinTenPixels)
{
    // On this size the left band is x 0 to 9 and the right band starts at 191; 10 and 190 already
    // belong to the inside. Vertically the tested border points are 9 and 91.
    const QSize size(200, 100);
    const struct {
        QPoint At;
        Qt::Edges Edges;
    } cases[] = {
        {{0, 0}, Qt::LeftEdge | Qt::TopEdge},       {{195, 5}, Qt::RightEdge | Qt::TopEdge},
        {{3, 95}, Qt::LeftEdge | Qt::BottomEdge},   {{199, 99}, Qt::RightEdge | Qt::BottomEdge},
        {{9, 50}, Qt::LeftEdge},                    {{191, 50}, Qt::RightEdge},
        {{100, 9}, Qt::TopEdge},                    {{100, 91}, Qt::BottomEdge},
        {{10, 50}, {}},                             {{190, 50}, {}},
        {{100, 50}, {}},
    };
    // A point lying in two bands must give both edges together, as (195, 5) does. The coordinates
    // are printed on failure because the cases carry no name.
    for (const auto& c : cases)
        EXPECT_EQ(GraphResizeEdges(c.At, size), c.Edges) << c.At.x() << "," << c.At.y();
}

// In the Motif hints, bit 1 of the flags says that the functions field counts. In that field 2 is
// sizing, 4 moving, 8 minimizing, 16 maximizing and 32 closing, while 1 means "all" and turns the
// other bits into exceptions. A plain mask would therefore go wrong whenever bit 1 is set.
TEST(GraphMotifFunctions, LockTakesMovingAndSizingAwayAndUnlockGivesThemBack)
{
    const struct {
        uint32_t Flags;
        uint32_t Functions;
        bool Locked;
        std::array<uint32_t, 2> Expected;
    } cases[] = {
        {0, 0, true, {1, 8 | 32}},              // no functions stated: all but move, size, maximize
        {2, 0, true, {3, 8 | 32}},              // decorations only: keeps that flag
        {1, 1 | 8, true, {1, 32}},              // "all but minimize"
        {1, 2 | 4 | 32, true, {1, 32}},         // an explicit list
        {1, 32, false, {1, 2 | 4 | 32}},        // unlocked: move and size come back
        {2, 0, false, {2, 0}},                  // no functions stated: left alone
        {1, 1, false, {1, 2 | 4 | 8 | 16 | 32}},
    };
    // Traced for "all but minimize", 1|8: written out it is 2|4|16|32, and without sizing, moving
    // and maximizing 32 is left. Unlocking 32 adds 2 and 4 but not 16, and an unlocked plain 1
    // comes back as the full list 2|4|8|16|32.
    for (const auto& c : cases)
        EXPECT_EQ(GraphMotifFunctions(c.Flags, c.Functions, c.Locked), c.Expected)
            << c.Flags << " " << c.Functions << " " << c.Locked;
}

TEST(GraphStrut, ReservesTheWindowsHeightAtItsMonitorsEdge)
{
    // Two monitors: 1920x1080 at the left, 1280x1024 at its right, root 3200x1080.
    const QSize root(3200, 1080);
    // The twelve values are the widths reserved at the left, right, top and bottom, then a start
    // and end pair for each of these sides in the same order.
    auto top = GraphStrut(1, 160, QRect(1920, 0, 1280, 1024), root);
    // The end of the span is inclusive: 1920 + 1280 - 1 = 3199. Limiting the span to this monitor
    // keeps the left one free of the reservation.
    EXPECT_EQ(top, (std::array<uint32_t, 12>{0, 0, 160, 0, 0, 0, 0, 0, 1920, 3199, 0, 0}));
    // At the bottom of the shorter monitor the strut counts from the root's bottom.
    auto bottom = GraphStrut(2, 160, QRect(1920, 0, 1280, 1024), root);
    // The second monitor ends 1080 - 1024 = 56 pixels above the root's bottom, so 56 + 160 = 216
    // must be reserved to cover the window.
    EXPECT_EQ(bottom, (std::array<uint32_t, 12>{0, 0, 0, 216, 0, 0, 0, 0, 0, 0, 1920, 3199}));
    // Mode 0 is floating: all twelve values are zero, whatever height is passed.
    EXPECT_EQ(GraphStrut(0, 160, QRect(0, 0, 1920, 1080), root), (std::array<uint32_t, 12>{}));
}

// --- the applications' rates --------------------------------------------------------------------

TProcessItem* AddProcess(TProcessDict& dict, uint32_t pid, const QString& path, const QString& description,
                         int64_t rateIn, int64_t rateOut, bool excluded = false)
{
    // Builds a process with a single connection that carries the given rates. The dictionary takes
    // ownership; the returned pointer is borrowed from it.
    auto process = std::make_unique<TProcessItem>();
    process->PID = pid;
    process->ImagePath = path;
    process->Description = description;
    process->Excluded = excluded;
    auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{}, TConnectionStart::csOpened);
    // The amount is added to the running second, then the second is closed. After that the lists
    // show exactly this number as the rate.
    connection->RateIn.Add(rateIn);
    connection->RateIn.NextSecond();
    connection->RateOut.Add(rateOut);
    connection->RateOut.NextSecond();
    process->Connections[1] = std::move(connection);
    return dict.Add(std::move(process));
}

// One line for each row in list order, such as "Firefox 1500/150 [7, 40]", so that a single
// comparison checks merging, sums, process IDs and sorting.
QStringList Rows(const TProcessRateList& list)
{
    QStringList rows;
    for (int i = 0; i < list.Count(); ++i) {
        const TProcessRateItem* item = list.Items(i);
        rows.append(QStringLiteral("%1 %2/%3 [%4]")
                        .arg(item->Description)
                        .arg(item->RateIn)
                        .arg(item->RateOut)
                        .arg(item->GetPIDText()));
    }
    return rows;
}

// Rows are merged when both image path and description agree. The excluded process has the highest
// rates on purpose: if it were let through, it would head the list.
TEST(ProcessRateList, MergesByImageAndDescriptionSkipsIdleAndExcludedSortsBusiestFirst)
{
    TProcessDict dict;
    AddProcess(dict, 40, "/usr/bin/firefox", "Firefox", 1000, 100);
    AddProcess(dict, 7, "/usr/bin/firefox", "Firefox", 500, 50);      // same application: one row
    AddProcess(dict, 12, "/opt/firefox/firefox", "Firefox", 3000, 0);  // same name, other path: own row
    AddProcess(dict, 13, "/usr/bin/ssh", "ssh", 0, 0);                 // no traffic
    AddProcess(dict, 14, "/usr/bin/torrent", "Torrent", 9000, 9000, true);  // excluded
    AddProcess(dict, 15, "/usr/bin/curl", "curl", 0, 20);
    TProcessRateList list;
    list.UpdateRates(dict);
    // PIDs 40 and 7 merge to 1000+500 = 1500 in and 100+50 = 150 out, and the IDs are listed in
    // rising order although 40 was added first. curl stays with traffic in one direction alone;
    // ssh with 0/0 is dropped.
    EXPECT_EQ(Rows(list), (QStringList{"Firefox 3000/0 [12]", "Firefox 1500/150 [7, 40]", "curl 0/20 [15]"}));

    // An empty table has to empty the list too, or the last busy applications would stay on
    // display.
    TProcessDict empty;
    list.UpdateRates(empty);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ProcessRateList, ARowIsFoundByItsKeyAfterAReSort)
{
    TProcessDict dict;
    AddProcess(dict, 1, "/usr/bin/a", "Alpha", 300, 0);
    AddProcess(dict, 2, "/usr/bin/b", "Beta", 200, 0);
    AddProcess(dict, 3, "/usr/bin/c", "Gamma", 100, 0);
    TProcessRateList list;
    list.UpdateRates(dict);
    // The rates 300, 200 and 100 sort as Alpha, Beta, Gamma, so index 1 is Beta.
    const int selected = 1;  // the user picked "Beta"
    // The key is copied out as a string before the update, so the later search depends neither on
    // the old index nor on the old item.
    const QString key = list.Items(selected)->Key();

    // A second later Beta is the busiest and Alpha has gone quiet.
    TProcessDict next;
    // With 900 against 100 Beta moves to index 0 and Gamma to index 1, the place Beta had before.
    AddProcess(next, 2, "/usr/bin/b", "Beta", 900, 0);
    AddProcess(next, 3, "/usr/bin/c", "Gamma", 100, 0);
    list.UpdateRates(next);
    // The old index now names another application; the key finds Beta.
    EXPECT_EQ(list.Items(selected)->Description, "Gamma");
    // This is the lookup the tree relies on to carry a selection over an update.
    const int found = list.IndexOfKey(key);
    ASSERT_EQ(found, 0);
    EXPECT_EQ(list.Items(found)->ImagePath, "/usr/bin/b");
    // The same image path with another description makes a separate row. With rate 1 it sorts
    // behind Beta, and the old key must still lead to Beta's own row at index 0.
    AddProcess(next, 5, "/usr/bin/b", "Beta (other)", 1, 0);  // a description is part of the key
    list.UpdateRates(next);
    EXPECT_EQ(list.IndexOfKey(key), 0);
    TProcessDict gone;
    list.UpdateRates(gone);
    // A key whose application has left the table gives -1, which callers have to check before they
    // use it as an index.
    EXPECT_EQ(list.IndexOfKey(key), -1);
}

TEST(ProcessRateList, CellTextsAndOrderPerColumn)
{
    TUsageEnv env;
    TProcessRateItem a;
    a.Description = "alpha";
    a.RateIn = 2048;
    a.RateOut = 10;
    TProcessRateItem b;
    b.Description = "Beta";
    b.RateIn = 1024;
    b.RateOut = 20;
    EXPECT_EQ(ProcessRateText(a, 0), "alpha");
    // The expected text comes from the formatter itself, so the check does not depend on the unit
    // or number format in force; the arrows are then checked on their own.
    EXPECT_EQ(ProcessRateText(a, 1), Formatter().FormatRate(2048, QStringLiteral("▼"), 0));
    EXPECT_TRUE(ProcessRateText(a, 1).contains(QStringLiteral("▼")));
    EXPECT_TRUE(ProcessRateText(a, 2).contains(QStringLiteral("▲")));
    // A column past the three known ones gives an empty text instead of failing.
    EXPECT_EQ(ProcessRateText(a, 3), QString());
    // By character code "B" comes before "a", so a case-sensitive comparison would give the
    // opposite sign here.
    EXPECT_LT(CompareProcessRates(a, b, 0), 0);  // case does not count
    // Comparison is ascending in each column, 2048 against 1024 being greater; showing the busiest
    // first is left to the sort direction.
    EXPECT_GT(CompareProcessRates(a, b, 1), 0);  // smaller rate first
    EXPECT_LT(CompareProcessRates(a, b, 2), 0);
    // An unknown column compares as equal, which leaves the order of the rows alone.
    EXPECT_EQ(CompareProcessRates(a, b, 5), 0);
    b.Description = "ALPHA";
    EXPECT_EQ(CompareProcessRates(a, b, 0), 0);
}

// --- the window ----------------------------------------------------------------------------------

class TFakeGraphServices : public TGraphServices {
public:
    // The log belongs to the fixture and is held by reference, so it must outlive the window that
    // owns this object.
    explicit TFakeGraphServices(QStringList& log) : m_log(log) {}
    bool IsPrimary() override { return Primary; }
    // Refresh, SaveToDB and ResetItem share one log because a test checks their order, not just
    // that they were called.
    void Refresh() override { m_log.append("refresh"); }
    void SaveToDB() override { m_log.append("save"); }
    void ResetItem(const QString& name) override { m_log.append("reset " + name); }
    void ShowError(const QString& text) override { m_log.append("error " + text); }
    bool DockSupported() override { return Dock; }
    void SetStrut(QWidget&, int mode, const std::array<uint32_t, 12>& strut) override
    {
        // Elements 2 and 3 are the heights reserved at the top and the bottom; the spans are left
        // out, as the arithmetic tests cover them.
        m_log.append(QStringLiteral("strut %1 top %2 bottom %3").arg(mode).arg(strut[2]).arg(strut[3]));
    }
    void SetMoveLocked(QWidget&, bool locked) override
    {
        // An unlock leaves no entry, so tests that compare the whole log are not disturbed by one.
        if (locked)
            m_log.append("locked");
    }
    // Open sets both switches before the window takes the object over, so the window sees them
    // from its constructor on.
    bool Primary = true;
    bool Dock = false;

private:
    QStringList& m_log;
};

// Runs one graph window at a time against a new database with the single adapter eth0. A test
// opens the window with Open, lets it settle with Show and then reads the stored row with Row. To
// open a second window it must first delete the old one and set m_window to nullptr.
class GraphWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = &m_env.NewDatabase();
        AddAdapter(*m_db, "eth0");
        // Settings are global, so the ones the tests rely on are given known values here. Tests
        // that need others change them before Open or call ApplySettings afterwards.
        Settings().GraphTitleBar = true;
        Settings().GraphToolbar = true;
        Settings().TrackMode = 0;
    }
    void TearDown() override
    {
        // Deleting a null pointer does nothing, so a test may free the window itself as long as it
        // also resets m_window; a stale pointer would be freed twice here.
        delete m_window;
        // Lets events still queued run while the database and the log exist.
        QApplication::processEvents();
    }
    TfmGraph& Open(bool dock = false, bool primary = true)
    {
        auto services = std::make_unique<TFakeGraphServices>(m_log);
        services->Dock = dock;
        services->Primary = primary;
        // Borrowed: ownership moves into the window on the next line, and the pointer is valid for
        // as long as that window lives.
        m_services = services.get();
        m_window = new TfmGraph("eth0", std::move(services));
        // Without this, close() would free the window behind m_window, and TearDown would free it
        // again.
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);  // the test frees it
        return *m_window;
    }
    void Show()
    {
        m_window->show();
        // A stored dock mode is applied by a queued call after the window is shown, so DockMode
        // would still be 0 without this.
        QApplication::processEvents();  // the queued dock restore
    }
    QString Row(const char* columns)
    {
        // The argument may be any SQL expression. Tests join columns with || to compare them in
        // one go, and since || with a NULL gives NULL, columns that may be empty need IFNULL.
        return QueryText(*m_db, QStringLiteral("SELECT %1 FROM ADAPTER WHERE NAME = 'eth0'").arg(columns));
    }
    QRect Primary() const { return QGuiApplication::primaryScreen()->geometry(); }

    TUsageEnv m_env;
    TQuellixDB* m_db = nullptr;
    QStringList m_log;
    TFakeGraphServices* m_services = nullptr;
    TfmGraph* m_window = nullptr;
};

TEST_F(GraphWindowTest, AFirstOpenIsCentredAndWritesNothingUntilMovedOrClosed)
{
    TfmGraph& w = Open();
    Show();
    const QRect p = Primary();
    EXPECT_EQ(QRect(w.pos(), w.size()),
              QRect(p.left() + (p.width() - p.width() / 2) / 2, p.top() + (p.height() - p.height() / 4) / 2,
                    p.width() / 2, p.height() / 4));
    // Calls the timer's handler directly instead of waiting for the delay. Nothing has moved, so
    // it must not turn the default place into a stored one.
    w.tmDelaySaveTimer();
    EXPECT_EQ(Row("IFNULL(GRAPH_LEFT, 'null') || IFNULL(GRAPH_WIDTH, 'null')"), "nullnull");
    // After a real move the same handler writes the bounds, including the default width the user
    // never changed.
    w.move(40, 30);
    w.tmDelaySaveTimer();
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP || ',' || GRAPH_WIDTH"),
              QStringLiteral("40,30,%1").arg(p.width() / 2));
    w.resize(300, 120);
    // The new size has not been through the timer; closing must save it at once or the last change
    // would be lost.
    w.close();
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP || ',' || GRAPH_WIDTH || ',' || GRAPH_HEIGHT"), "40,30,300,120");
}

TEST_F(GraphWindowTest, StoredBoundsAreUsedAndOffScreenOnesFallBack)
{
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 20, GRAPH_TOP = 25, GRAPH_WIDTH = 310, GRAPH_HEIGHT = 140");
    {
        TfmGraph& w = Open();
        Show();
        EXPECT_EQ(QRect(w.pos(), w.size()), QRect(20, 25, 310, 140));
        // The window has to be gone before the row is changed, so that nothing it still saves can
        // overwrite the new values.
        delete m_window;
        m_window = nullptr;
    }
    // The stored size 310x140 is left valid on purpose. One coordinate off the desktop must
    // discard the whole set, so the size falls back as well.
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 100000, GRAPH_TOP = 25");
    TfmGraph& w = Open();
    Show();
    EXPECT_EQ(w.size(), QSize(Primary().width() / 2, Primary().height() / 4));
}

TEST_F(GraphWindowTest, ZoomIsClampedAndEachChangeSavedAtOnce)
{
    TfmGraph& w = Open();
    Show();
    for (int i = 0; i < 30; ++i)
        w.acFontPlus->trigger();
    // From 1.0 the limit is reached after 22 steps. The window's zoom and the histogram's are
    // checked separately because they have to change together.
    EXPECT_DOUBLE_EQ(w.Zoom(), 5.4);
    EXPECT_DOUBLE_EQ(w.Histogram().Zoom(), 5.4);
    // Read without running the save timer or closing: unlike the bounds, the zoom is written by
    // the action itself.
    EXPECT_EQ(Row("GRAPH_FONT"), "5.4");
    for (int i = 0; i < 30; ++i)
        w.acFontMinus->trigger();
    EXPECT_EQ(Row("GRAPH_FONT"), "0.4");
    w.acFontReset->trigger();
    EXPECT_EQ(Row("GRAPH_FONT"), "1.0");
    // Locked, the zoom and the dock stay as they are.
    w.acLockMode->trigger();
    EXPECT_EQ(Row("GRAPH_LOCKED"), "1");
    EXPECT_TRUE(m_log.contains("locked"));  // the window manager offers no moving
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.acFontPlus->isEnabled());
    EXPECT_FALSE(w.acDockFloat->isEnabled());
    // Triggering a disabled action has no effect in Qt, so the stored zoom must still be 1.0.
    w.acFontPlus->trigger();
    EXPECT_EQ(Row("GRAPH_FONT"), "1.0");
    // The zoom comes back with the next window.
    delete m_window;
    m_window = nullptr;
    // The value is changed behind the windows' back, so the next one can have it only from the
    // row. The lock saved before is still in that row and must return too.
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_FONT = 2.2");
    TfmGraph& again = Open();
    Show();
    EXPECT_DOUBLE_EQ(again.Zoom(), 2.2);
    EXPECT_TRUE(again.Locked());
}

// Click-through takes effect only together with opacity; the setting alone must leave a window
// that reacts to the mouse.
TEST_F(GraphWindowTest, ClickThroughNeedsBothFlags)
{
    TfmGraph& w = Open();
    Show();
    const struct {
        bool ClickThrough;
        bool Opacity;
        bool Expected;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        Settings().ClickThrough = c.ClickThrough;
        Settings().EnableOpacity = c.Opacity;
        Settings().GraphOpacity = 60;
        w.ApplySettings();
        EXPECT_EQ(w.ClickThrough(), c.Expected) << c.ClickThrough << c.Opacity;
        // The percentage is scaled to 0-255: 60 * 255 / 100 = 153. With opacity switched off the
        // 60 is ignored and the window is fully opaque.
        EXPECT_EQ(w.AlphaValue(), c.Opacity ? 153 : 255);
        // Qt hides a window when its flags change, so ApplySettings has to show it again.
        EXPECT_TRUE(w.isVisible());  // new window flags do not hide it
    }
}

TEST_F(GraphWindowTest, ClearingBooksFirstOnlyInTheRecordingCopy)
{
    for (bool primary : {true, false}) {
        SCOPED_TRACE(primary);
        // Cleared for each round because the whole log is compared below.
        m_log.clear();
        TfmGraph& w = Open(false, primary);
        TRateHistory in;
        in.Push(5000);
        // The lambda refers to a local of this round, so the window has to be deleted before the
        // round ends.
        w.OnGetHistories = [&](TRateHistory& r, TRateHistory& s) {
            r = in;
            s = in;
        };
        Show();
        // Makes sure there is something to clear; otherwise the final count of 0 would prove
        // nothing.
        ASSERT_EQ(w.Histogram().Received().Count, 1);
        w.acClear->trigger();
        // The order matters: counts are brought up to date and stored before the reset, or the
        // traffic since the last save would be lost. A copy that does not record must leave the
        // booking alone and just reset its item.
        EXPECT_EQ(m_log, (primary ? QStringList{"refresh", "save", "reset eth0"} : QStringList{"reset eth0"}));
        // The callback would still deliver the old sample, so the count shows that clearing
        // empties the histogram itself without waiting for an update.
        EXPECT_EQ(w.Histogram().Received().Count, 0);
        delete m_window;
        m_window = nullptr;
    }
}

TEST_F(GraphWindowTest, ApplyingSettingsKeepsAMoveNotYetSaved)
{
    TfmGraph& w = Open();
    Show();
    w.move(60, 70);  // within the second before the delayed save
    Settings().AlwaysOnTop = true;
    // Changing the always-on-top setting makes the window apply its settings anew while the move
    // is still unsaved. The row read below shows that the place was written in this call, with no
    // timer run.
    w.ApplySettings();
    EXPECT_EQ(w.pos(), QPoint(60, 70));
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP"), "60,70");
}

TEST_F(GraphWindowTest, WithoutTitleBarTheCloseItemShowsAndAnibarsFollowTheSetting)
{
    // Set before Open, so this part checks what a new window takes from the settings; the second
    // half checks the same settings applied to an open one.
    Settings().GraphTitleBar = false;
    Settings().DisplayAnibars = true;
    TfmGraph& w = Open();
    Show();
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.acClose->isVisible());
    QStringList entries;
    // Disabled entries are marked with " (off)" so that one list comparison covers texts, order
    // and state.
    for (QAction* a : w.pmMain().actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
    // No main form here: only the window's own entries; docking is not offered.
    EXPECT_EQ(entries, (QStringList{"Close", "Clear", "Toolbar", "-", "Dock at Top of Screen (off)",
                                    "Dock at Bottom of Screen (off)", "Floating on Desktop"}));
    ASSERT_NE(w.BarPanel(), nullptr);
    EXPECT_EQ(w.BarPanel()->width(), 30);
    Settings().GraphTitleBar = true;
    Settings().DisplayAnibars = false;
    Settings().GraphToolbar = false;
    // The opposite settings are applied to the living window. The bar panel must be gone, with a
    // null pointer returned, not merely hidden, so callers have to check BarPanel before using it.
    w.ApplySettings();
    EXPECT_FALSE(w.acClose->isVisible());
    EXPECT_EQ(w.BarPanel(), nullptr);
    EXPECT_FALSE(w.Toolbar().isVisible());
}

TEST_F(GraphWindowTest, ModeButtonsOnlyWithApplicationTracking)
{
    // A new window is built for each mode; the buttons need tracking to be on because without it
    // there are no applications to list.
    for (uint8_t mode : {0, 1}) {
        Settings().TrackMode = mode;
        TfmGraph& w = Open();
        Show();
        EXPECT_EQ(w.acModeGraph->isVisible(), mode == 1);
        EXPECT_EQ(w.acModeProcess->isVisible(), mode == 1);
        delete m_window;
        m_window = nullptr;
    }
}

TEST_F(GraphWindowTest, DockingWhereUnsupportedLeavesTheWindowAndTheRowAlone)
{
    // The row asks for docking at the bottom, but Open(false) makes the services report that
    // docking is not supported.
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_DOCK = 2");
    TfmGraph& w = Open(false);
    Show();
    EXPECT_EQ(w.DockMode(), 0);
    EXPECT_FALSE(w.acDockAbove->isEnabled());
    EXPECT_FALSE(w.acDockBelow->isEnabled());
    // Called directly, past the disabled menu entries: SetDockMode has to refuse by itself.
    w.SetDockMode(1);
    EXPECT_EQ(w.DockMode(), 0);
    w.close();
    EXPECT_EQ(Row("GRAPH_DOCK"), "2");  // a session that can dock docks it again
    // Not even a strut of zeros may be sent when docking is unsupported.
    EXPECT_FALSE(m_log.join(' ').contains("strut"));
}

TEST_F(GraphWindowTest, DockingReservesTheEdgeAndUndockingRestoresTheFloatingPlace)
{
    // The stored height of 140 is also the height the docked window keeps; left, top and width are
    // the floating place to come back to.
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 20, GRAPH_TOP = 25, GRAPH_WIDTH = 310, GRAPH_HEIGHT = 140");
    TfmGraph& w = Open(true);
    Show();
    w.acDockBelow->trigger();
    QApplication::processEvents();
    EXPECT_EQ(w.DockMode(), 2);
    const QRect p = w.screen()->geometry();
    // QRect's bottom is the last row inside, so bottom + 1 is the screen's end and the window
    // begins 140 rows above it, across the full width.
    EXPECT_EQ(w.geometry(), QRect(p.left(), p.bottom() + 1 - 140, p.width(), 140));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(m_log.contains("strut 2 top 0 bottom 140"));
    EXPECT_EQ(Row("GRAPH_DOCK"), "2");
    // Both ways of saving, timer and close, are run while docked. Neither may replace the floating
    // bounds with the docked geometry.
    w.tmDelaySaveTimer();
    w.close();  // a docked window keeps the floating place in the row
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP || ',' || GRAPH_WIDTH"), "20,25,310");
    delete m_window;
    m_window = nullptr;

    // Reopened, it docks again once shown; floating brings the stored place back.
    m_log.clear();
    TfmGraph& again = Open(true);
    Show();
    EXPECT_EQ(again.DockMode(), 2);
    EXPECT_TRUE(again.acDockBelow->isChecked());
    // Undocking has to release the reservation, restore the frame, bring back the floating bounds
    // and store mode 0; each is checked below.
    again.acDockFloat->trigger();
    QApplication::processEvents();
    EXPECT_EQ(again.DockMode(), 0);
    EXPECT_TRUE(m_log.contains("strut 0 top 0 bottom 0"));
    EXPECT_EQ(QRect(again.pos(), again.size()), QRect(20, 25, 310, 140));
    EXPECT_FALSE(again.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(Row("GRAPH_DOCK || ',' || GRAPH_LEFT"), "0,20");
}

TEST_F(GraphWindowTest, ShowsLiveRatesInTheSchemesColours)
{
    // Light and dark schemes; QX_SAVE_IMAGES keeps the pictures for a look.
    for (const char* scheme : {"Frost", "Sunset"}) {
        SCOPED_TRACE(scheme);
        const TColorScheme colours = ColorSchemes().value(scheme);
        Settings().BackColor = colours.BackColor;
        Settings().TextColor = colours.TextColor;
        Settings().RecvColor = colours.RecvColor;
        Settings().SendColor = colours.SendColor;
        Settings().DisplayAnibars = true;
        // A fixed place and size keep the pictures and the pixel counts comparable between the two
        // schemes.
        ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 10, GRAPH_TOP = 10, GRAPH_WIDTH = 455, GRAPH_HEIGHT = 161");
        TfmGraph& w = Open();
        w.setWindowTitle("eth0");
        TRateHistory in;
        TRateHistory out;
        // The curves run from 100000 to 700000 and from 20000 to 100000. They never go below zero,
        // which the cast to an unsigned type requires.
        for (int i = 0; i < 600; ++i) {
            in.Push(static_cast<uint64_t>(400000 + 300000 * std::sin(i / 25.0)));
            out.Push(static_cast<uint64_t>(60000 + 40000 * std::cos(i / 9.0)));
        }
        // Both histories are captured by reference and live in this round, so the window is
        // deleted at its end.
        w.OnGetHistories = [&](TRateHistory& r, TRateHistory& t) {
            r = in;
            t = out;
        };
        Show();  // the first show runs the first update
        if (test::SavingImages())
            QTest::qWait(1300);  // the level bars glide to their values
        const QImage image = test::Shot(w, QStringLiteral("graph_") + QString::fromLatin1(scheme));
        // The plot's rectangle is used directly as image coordinates to count inside the plot
        // alone, leaving out the toolbar and the level bars.
        const QRect plot = w.Histogram().geometry();
        int recv = 0;
        int back = 0;
        const QColor recvColour = ToQColor(colours.RecvColor);
        const QColor backColour = ToQColor(colours.BackColor);
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            for (int x = plot.left(); x <= plot.right(); ++x) {
                // Only exact matches count; pixels blended at the border of a bar belong to
                // neither colour.
                const QColor c = image.pixelColor(x, y);
                recv += c == recvColour;
                back += c == backColour;
            }
        // Asks for more than a twentieth of the plot in each colour: enough to prove that both are
        // drawn, without fixing the exact shape of the curve.
        EXPECT_GT(recv, plot.width() * plot.height() / 20);  // the received bars
        EXPECT_GT(back, plot.width() * plot.height() / 20);  // the background above them
        EXPECT_TRUE(w.Toolbar().isVisible());
        EXPECT_GT(w.Toolbar().height(), 10);
        delete m_window;
        m_window = nullptr;
    }
}

}  // namespace

// --- the reservation on a real X server --------------------------------------------------------

namespace {

using quellix::test::ChildProcess;
using quellix::test::HelperPath;

// Asks xprop, a separate X client, so the test sees what the server holds and not what Qt believes
// it has set.
QString ReadProperty(const QProcessEnvironment& env, const QString& window, const char* property)
{
    QProcess xprop;
    xprop.setProcessEnvironment(env);
    xprop.start("xprop", {"-id", window, property});
    // Also false when xprop cannot be started. The returned word matches none of the expected
    // values, so the check fails with a readable text.
    if (!xprop.waitForFinished(10000))
        return "timeout";
    return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
}

TEST(GraphStrutX11, DockingWritesAndUndockingRemovesTheReservation)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // The XDG runtime directory must be accessible to its owner alone; Qt complains about wider
    // permissions.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ChildProcess xvfb;
    // With -displayfd the server picks a free display number itself and writes it to the given
    // descriptor, here its standard output. Parallel runs do not collide, and the line arrives
    // once the server takes connections.
    ASSERT_TRUE(xvfb.Start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}));
    const QString number = xvfb.ReadLine(20000);
    ASSERT_FALSE(number.isEmpty());
    // The environment is changed for the child processes alone; this test's own application stays
    // on the platform it was started with.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":" + number);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // Declared after the server and therefore destroyed before it, so the probe does not lose its
    // display first.
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(HelperPath("strut_probe"), {}, env));
    // The probe greets with three words: "supported", a 1 or another value, and its window's ID,
    // which xprop needs.
    const QStringList hello = probe.ReadLine(20000).split(' ');
    ASSERT_EQ(hello.value(0), "supported");
    ASSERT_EQ(hello.value(1), "1");
    const QString window = hello.value(2);

    // The command is the dock mode followed by the height. The answer "done" is awaited before the
    // property is read, or xprop might see the earlier state.
    probe.Write("dock 2 120\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    // On a screen 1024 wide the bottom span is columns 0 to 1023, inclusive, in the last two
    // values.
    EXPECT_EQ(ReadProperty(env, window, "_NET_WM_STRUT_PARTIAL"),
              "_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 0, 120, 0, 0, 0, 0, 0, 0, 0, 1023");
    // The older property with four values and no spans is written alongside, for window managers
    // that do not know the partial one.
    EXPECT_EQ(ReadProperty(env, window, "_NET_WM_STRUT"), "_NET_WM_STRUT(CARDINAL) = 0, 0, 0, 120");
    probe.Write("dock 1 90\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    // Moving from the bottom to the top must replace all values: the 120 and its span are gone,
    // not kept beside the new 90.
    EXPECT_EQ(ReadProperty(env, window, "_NET_WM_STRUT_PARTIAL"),
              "_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 90, 0, 0, 0, 0, 0, 0, 1023, 0, 0");
    probe.Write("dock 0 0\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    // Undocking deletes the property; a property of zeros would still be found.
    EXPECT_TRUE(ReadProperty(env, window, "_NET_WM_STRUT_PARTIAL").contains("not found"));

    // The lock: Qt's hints for a frameless tool window keep their decorations; the
    // window manager is offered no moving or sizing, then both again.
    const QString before = ReadProperty(env, window, "_MOTIF_WM_HINTS");
    probe.Write("lock 1\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    // xprop prints "name = values"; the part after the equals sign holds five fields: flags,
    // functions, decorations, input mode and status.
    const QStringList locked = ReadProperty(env, window, "_MOTIF_WM_HINTS").section('=', 1).split(',');
    ASSERT_EQ(locked.size(), 5) << before.toStdString();
    // Base 0 lets toUInt read both hexadecimal and decimal output. Bit 1 of the flags must be set,
    // or the window manager would ignore the functions field.
    EXPECT_EQ(locked[0].trimmed().toUInt(nullptr, 0) & 1, 1u);
    EXPECT_EQ(locked[1].trimmed().toUInt(nullptr, 0) & (1 | 2 | 4), 0u);  // neither "all" nor sizing nor moving
    // The decorations are compared with the state before the lock, since setting new functions
    // rewrites the whole property.
    EXPECT_EQ(locked[2].trimmed(), before.section('=', 1).split(',').value(2).trimmed());
    probe.Write("lock 0\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    const QStringList unlocked = ReadProperty(env, window, "_MOTIF_WM_HINTS").section('=', 1).split(',');
    ASSERT_EQ(unlocked.size(), 5);
    EXPECT_EQ(unlocked[1].trimmed().toUInt(nullptr, 0) & (2 | 4), 2u | 4u);
    probe.Write("quit\n");
    // Gives the probe time to leave by itself while its server is still running.
    probe.Process().waitForFinished(5000);
}

}  // namespace

// --- the items' windows -----------------------------------------------------------------------------

namespace {

// Runs the adapter list together with its graph windows. The list holds eth0, wlan0 and eth1 at
// indexes 0 to 2, the last one inactive, and m_changes records each notification as a name with
// "+" or "-" for whether the item has a window at that moment.
class GraphItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = &m_env.NewDatabase();
        // Gives the items the means to create windows; the core list itself knows nothing of the
        // window class.
        InstallGraphWindows();
        AdapterList().OnChange = [this](TAdapterItemEx* item) {
            // HasGraph is asked inside the callback, so a "-" also proves that the item had let go
            // of its window before it notified.
            m_changes.append(item->Name + (item->HasGraph() ? "+" : "-"));
        };
        for (const char* name : {"eth0", "wlan0", "eth1"}) {
            AddAdapter(*m_db, name);
            auto item = AdapterList().NewItem();
            item->Name = name;
            item->Description = QStringLiteral("Adapter %1").arg(name);
            // The state is set before the item joins the list, which then takes ownership of it.
            item->SetActive(QString(name) != "eth1");
            AdapterList().Add(std::move(item));
        }
    }
    void TearDown() override
    {
        // The list goes first, while the database and m_changes still exist: open windows may save
        // their place, and OnChange refers to this fixture. The maker is removed after that, so it
        // does not carry over to other tests.
        FreeAdapterList();
        SetGraphWindowMaker({});
        QApplication::processEvents();
    }
    TAdapterItemEx* Item(int i) { return AdapterList().ItemsEx(i); }
    // The item is asked first, because a window already closed can remain among the top-level
    // widgets until its deletion has been processed.
    TfmGraph* Window(int i) { return Item(i)->HasGraph() ? FindWindow(Item(i)->Name) : nullptr; }
    static TfmGraph* FindWindow(const QString& name)
    {
        // Items do not hand out their window, so it is looked up by type and adapter name.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* graph = qobject_cast<TfmGraph*>(widget); graph && graph->AdapterName() == name)
                return graph;
        return nullptr;
    }

    TUsageEnv m_env;
    TQuellixDB* m_db = nullptr;
    QStringList m_changes;
};

TEST_F(GraphItemsTest, PinnedActiveAdaptersReopenAtStart)
{
    // eth1 is pinned as well but inactive, so both conditions are tested: eth0 is active without a
    // pin, eth1 pinned without being active.
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_PINNED = 1 WHERE NAME IN ('wlan0', 'eth1')");
    OpenPinnedGraphs(AdapterList());
    EXPECT_FALSE(Item(0)->HasGraph());
    EXPECT_TRUE(Item(1)->HasGraph());
    EXPECT_FALSE(Item(2)->HasGraph());  // pinned, but not active
    EXPECT_EQ(m_changes, QStringList{"wlan0+"});
    TfmGraph* window = Window(1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Adapter wlan0");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->acAutoOpen->isChecked());
    // Opening the windows must leave no database lock held.
    EXPECT_EQ(m_db->LockCount(), 0);
}

TEST_F(GraphItemsTest, ToggleOpensEveryActiveWindowThenClosesThemAll)
{
    // With no window open the toggle opens; the second call below finds windows open and closes
    // them instead.
    ToggleGraphWindows(AdapterList());
    EXPECT_EQ(m_changes, (QStringList{"eth0+", "wlan0+"}));
    EXPECT_TRUE(AdapterList().AnyGraphOpen());
    // Each window takes its own adapter's histories every tick.
    Item(0)->HistoryIn.Push(111);
    // Different values in the two adapters show a mix-up: eth0's window must hold one sample and
    // wlan0's must show 222.
    Item(1)->HistoryIn.Push(222);
    UpdateGraphWindows();
    EXPECT_EQ(Window(0)->Histogram().Received().Count, 1);
    EXPECT_EQ(Window(1)->Histogram().Received().Values[0], 222u);
    // The move is not followed by the delayed save, so the place read at the end can come only
    // from closing.
    Window(0)->move(33, 44);
    m_changes.clear();
    ToggleGraphWindows(AdapterList());
    // Notifications come in list order, one for each window, and before any events are processed;
    // the widgets themselves are freed later.
    EXPECT_EQ(m_changes, (QStringList{"eth0-", "wlan0-"}));
    EXPECT_FALSE(AdapterList().AnyGraphOpen());
    QApplication::processEvents();
    EXPECT_EQ(FindWindow("eth0"), nullptr);
    // Closing by the item saved the window's place.
    EXPECT_EQ(QueryText(*m_db, "SELECT GRAPH_LEFT || ',' || GRAPH_TOP FROM ADAPTER WHERE NAME = 'eth0'"), "33,44");
}

TEST_F(GraphItemsTest, AWindowTheUserClosesLeavesItsItemAndNotifies)
{
    Item(0)->ShowGraph();
    TfmGraph* window = Window(0);
    ASSERT_NE(window, nullptr);
    m_changes.clear();
    // The user's way of closing, past the item. The pointer must not be used after this line; the
    // item has to learn of the closing and forget the window.
    window->close();  // freed on close
    QApplication::processEvents();
    EXPECT_FALSE(Item(0)->HasGraph());
    EXPECT_EQ(m_changes, QStringList{"eth0-"});
    EXPECT_EQ(FindWindow("eth0"), nullptr);
    // Deactivating an adapter closes its window.
    Item(1)->ShowGraph();
    m_changes.clear();
    // The notification is checked before events run: deactivating lets go of the window at once,
    // and the widget is gone after processing.
    Item(1)->SetActive(false);
    EXPECT_EQ(m_changes, QStringList{"wlan0-"});
    QApplication::processEvents();
    EXPECT_EQ(FindWindow("wlan0"), nullptr);
}

}  // namespace

// --- the applications list --------------------------------------------------------------------------

namespace {

// The tree's rows as text, one string for each row with its cells separated by tabs, the form used
// for copying.
QStringList Lines(TCommonTree& tree, bool selectedOnly)
{
    QStringList lines;
    tree.GetRowLines(selectedOnly, lines);
    return lines;
}

TEST(Processes, TheSelectionFollowsTheApplicationThroughAReSort)
{
    TUsageEnv env;
    TProcesses tree;
    // A bare tree has no columns; these three stand for the name and the two rates.
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().Add();
    tree.SetTreeOptions(TCommonTreeOptions(ctoCopy | ctoMultiSelect | ctoHeader));
    TProcessDict first;
    AddProcess(first, 1, "/usr/bin/a", "Alpha", 3000, 0);
    AddProcess(first, 2, "/usr/bin/b", "Beta", 2000, 0);
    AddProcess(first, 3, "/usr/bin/c", "Gamma", 1000, 0);
    tree.UpdateList(first);
    ASSERT_EQ(tree.RootNodeCount(), 3u);
    // Sorted by 3000, 2000 and 1000, Beta is the second row.
    PVirtualNode beta = tree.GetNext(tree.GetFirst());
    // Selection and focus are set separately, as a click would set both; both have to move with
    // the application.
    tree.SetSelected(beta, true);
    tree.SetFocusedNode(beta);
    ASSERT_EQ(tree.GetSelectedRate()->Description, "Beta");

    // Beta becomes the busiest: its row moves to the top and stays selected; the
    // row that now stands where it stood is not.
    TProcessDict second;
    AddProcess(second, 1, "/usr/bin/a", "Alpha", 10, 0);
    // The new order is Beta, Gamma, Alpha. A selection kept by position would now mark Gamma.
    AddProcess(second, 2, "/usr/bin/b", "Beta", 9000, 0);
    AddProcess(second, 3, "/usr/bin/c", "Gamma", 1000, 0);
    tree.UpdateList(second);
    ASSERT_NE(tree.GetSelectedRate(), nullptr);
    EXPECT_EQ(tree.GetSelectedRate()->ImagePath, "/usr/bin/b");
    EXPECT_EQ(tree.SelectedCount(), 1u);
    EXPECT_TRUE(tree.Selected(tree.GetFirst()));
    // The nodes must point to the items of the updated list, or a row would show or act on an
    // outdated application.
    EXPECT_EQ(tree.GetNodeObject<TProcessRateItem>(tree.GetFirst()), tree.Rates().Items(0));
    const QStringList lines = Lines(tree, true);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Beta\t")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("▼")));

    // Gone from the table: nothing is selected, nothing else takes its place.
    TProcessDict third;
    AddProcess(third, 1, "/usr/bin/a", "Alpha", 10, 0);
    // Beta has left the table, so its key is not found. The selection is dropped, and Alpha must
    // not inherit it.
    tree.UpdateList(third);
    EXPECT_EQ(tree.GetSelectedRate(), nullptr);
    TProcessDict empty;
    tree.UpdateList(empty);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
}

TEST_F(GraphWindowTest, ApplicationsViewShowsTheRatesAndThePropertiesOfTheSelectedOne)
{
    // Tracking has to be on before the window opens, since the list and its mode buttons depend on
    // it.
    Settings().TrackMode = 1;
    Settings().DisplayOrder = 1;
    {
        // The braces limit the lock to filling the table, so it is released before the window is
        // opened and reads the same data.
        TProcessTrackLock track(ProcessTrack());
        AddProcess(track.Dict(), 40, "/usr/bin/firefox", "Firefox", 1000, 100);
        AddProcess(track.Dict(), 7, "/usr/bin/firefox", "Firefox", 500, 50);
        AddProcess(track.Dict(), 9, "/usr/bin/curl", "curl", 10, 0);
    }
    TfmGraph& w = Open();
    w.OnGetHistories = [](TRateHistory&, TRateHistory&) {};
    Show();
    TProcesses* list = w.Processes();
    ASSERT_NE(list, nullptr);
    // The list exists from the start but stays hidden until the mode is switched.
    EXPECT_FALSE(list->isVisible());  // every window opens in the graph view
    EXPECT_EQ(list->Header().Columns()[0]->Text(), "Application");
    // Upload before download.
    EXPECT_EQ(list->Header().Columns()[2]->Position(), 1u);

    w.acModeProcess->trigger();
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(w.Histogram().isVisible());
    EXPECT_FALSE(w.acClear->isEnabled());
    // Three processes give two rows, because the two with the same image and description are
    // merged.
    ASSERT_EQ(list->RootNodeCount(), 2u);
    // Brings the actions' states up to date, as opening the menu would; without it the test would
    // read the state from before the selection changed.
    UpdateMenuActions(w.pmProcessLookup());
    EXPECT_FALSE(w.acProperties->isEnabled());  // no row selected
    // With nothing selected ShowProperties opens no window and returns null.
    EXPECT_EQ(w.ShowProperties(), nullptr);

    // The first row is the merged Firefox with 1500 in, ahead of curl with 10.
    list->SetSelected(list->GetFirst(), true);
    UpdateMenuActions(w.pmProcessLookup());
    EXPECT_TRUE(w.acProperties->isEnabled());
    auto* properties = qobject_cast<TfmProcessProperties*>(w.ShowProperties());
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->windowTitle(), "Properties");
    // The merged row's properties name both process IDs, in rising order.
    EXPECT_EQ(Lines(properties->stProperties(), false),
              (QStringList{"Process ID\t7, 40", "Application\t/usr/bin/firefox", "Description\tFirefox"}));
    properties->close();

    // The menu: the three commands, then the list's copy items.
    QStringList entries;
    for (QAction* a : w.pmProcessLookup().actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Just the first four entries are compared; the copy items behind the separator belong to the
    // tree.
    EXPECT_EQ(entries.mid(0, 4), (QStringList{"Properties", "Open File Location", "Search the Web", "-"}));
    // The track is global, so it is freed to keep these processes out of later tests.
    FreeProcessTrack();
}

}  // namespace

namespace {

TEST_F(GraphWindowTest, ApplicationsViewRendersInTheSchemesColours)
{
    Settings().TrackMode = 1;
    for (const char* scheme : {"Frost", "Sunset"}) {
        SCOPED_TRACE(scheme);
        const TColorScheme colours = ColorSchemes().value(scheme);
        Settings().BackColor = colours.BackColor;
        Settings().TextColor = colours.TextColor;
        Settings().RecvColor = colours.RecvColor;
        Settings().SendColor = colours.SendColor;
        {
            TProcessTrackLock track(ProcessTrack());
            // The second scheme runs on the same global table, so the processes of the first are
            // removed before they are added again.
            track.Dict().Clear();
            AddProcess(track.Dict(), 40, "/usr/bin/firefox", "Firefox", 812000, 31000);
            AddProcess(track.Dict(), 9, "/usr/bin/curl", "curl", 120000, 900);
            AddProcess(track.Dict(), 12, "/usr/lib/apt/methods/http", "http", 40000, 2000);
        }
        ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 10, GRAPH_TOP = 10, GRAPH_WIDTH = 455, GRAPH_HEIGHT = 161");
        TfmGraph& w = Open();
        w.setWindowTitle("Applications");
        w.OnGetHistories = [](TRateHistory&, TRateHistory&) {};
        Show();
        w.acModeProcess->trigger();
        // Selects the second row, curl, so the picture shows the selection's colours next to
        // ordinary rows.
        w.Processes()->SetSelected(w.Processes()->GetNext(w.Processes()->GetFirst()), true);
        QApplication::processEvents();
        const QImage image = test::Shot(w, QStringLiteral("apps_") + QString::fromLatin1(scheme));
        // The list's empty part below the rows is the scheme's background.
        const QRect list = w.Processes()->geometry();
        // The point lies five pixels above the list's lower end, clear of the three rows at the
        // top and of the selection.
        EXPECT_EQ(image.pixelColor(list.center().x(), list.bottom() - 5), ToQColor(colours.BackColor));
        delete m_window;
        m_window = nullptr;
    }
    FreeProcessTrack();
}

}  // namespace
