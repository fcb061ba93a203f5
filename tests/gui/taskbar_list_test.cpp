// The taskbar list: one taskbar per screen with a panel (the largest), sorted by
// screen name whatever the screens' order, the look-up by name that falls back to
// the primary taskbar and then to none, the index guard, and readers that run
// beside refreshes on other threads.
#include "gui/taskbar_list.h"

#include "support/qt_print.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace quellix;

namespace {

// Each test describes a desktop as plain screen records and checks what the taskbar code makes of
// it, so no display is asked. The records go either straight into the function that builds the
// items or through a callback handed to the tray object. That callback supplies the screens for a
// refresh, and the tests read the resulting items while holding a read lock. The last test runs
// both sides at once, one thread refreshing while the other reads.
TTaskbarScreen Screen(const char* name, bool primary, QRect geometry, QList<TPanel> panels)
{
    TTaskbarScreen s;
    s.Name = QString::fromLatin1(name);
    s.Primary = primary;
    s.Panels.Geometry = geometry;
    s.Panels.Available = geometry;
    s.Panels.Panels = panels;
    return s;
}

TEST(TaskbarsFromScreens, OnePerScreenWithAPanelSortedByName)
{
    const QList<TTaskbarScreen> screens{
        Screen("HDMI-1", false, QRect(1920, 0, 1280, 1024), {TPanel{peBottom, QRect(1920, 994, 1280, 30)}}),
        Screen("DP-2", true, QRect(0, 0, 1920, 1080),
               {TPanel{peTop, QRect(0, 0, 1920, 24)}, TPanel{peLeft, QRect(0, 24, 64, 1056)}}),
        Screen("eDP-1", false, QRect(3200, 0, 800, 600), {}),
    };
    const QList<TTaskbarLayoutItem> items = TaskbarsFromScreens(screens);
    ASSERT_EQ(items.size(), 2) << "a screen without a panel has no taskbar";
    EXPECT_EQ(items[0].MonitorName, "DP-2");
    EXPECT_TRUE(items[0].Primary);
    // The left panel covers 64 x 1056 = 67584 pixels and the top one 1920 x 24 = 46080, so the
    // left wins although the top one is longer and listed first.
    EXPECT_EQ(items[0].Edge, peLeft) << "the larger of the two panels";
    EXPECT_EQ(items[0].Rect, QRect(0, 24, 64, 1056));
    EXPECT_EQ(items[1].MonitorName, "HDMI-1");
    EXPECT_FALSE(items[1].Primary);
    EXPECT_EQ(items[1].ScreenGeometry, QRect(1920, 0, 1280, 1024));
}

TEST(MultimonTray, FindByMonitorFallsBackToThePrimaryThenToNone)
{
    QList<TTaskbarScreen> screens{
        Screen("B", true, QRect(0, 0, 800, 600), {TPanel{peBottom, QRect(0, 570, 800, 30)}}),
        Screen("A", false, QRect(800, 0, 800, 600), {TPanel{peBottom, QRect(800, 570, 800, 30)}}),
    };
    // The callback captures the list by reference, so a later change to screens reaches the tray
    // at its next refresh.
    TMultimonTray tray([&] { return screens; });
    tray.RefreshTaskbars();
    // The lower-case "a" lands on the primary B, not on A: names match by exact case. The empty
    // name falls back the same way.
    const struct {
        const char* Name;
        const char* Found;
    } cases[] = {{"A", "A"}, {"B", "B"}, {"", "B"}, {"a", "B"}, {"gone", "B"}};
    {
        // The inner block releases the lock before the refresh further down.
        TTaskbarReadLock lock(tray);
        ASSERT_EQ(tray.Count(), 2);
        EXPECT_EQ(tray.Items(0).MonitorName, "A");
        EXPECT_THROW(tray.Items(2), std::out_of_range);
        EXPECT_THROW(tray.Items(-1), std::out_of_range);
        for (const auto& c : cases) {
            const TTaskbarLayoutItem* item = tray.FindTaskbarByMonitor(QString::fromLatin1(c.Name));
            ASSERT_NE(item, nullptr) << c.Name;
            EXPECT_EQ(item->MonitorName, QString::fromLatin1(c.Found)) << c.Name;
        }
    }
    // Only A is left and it is not primary, so an unknown name has nothing to fall back to.
    screens[0].Panels.Panels.clear();  // the primary screen loses its panel
    tray.RefreshTaskbars();
    TTaskbarReadLock lock(tray);
    EXPECT_EQ(tray.FindTaskbarByMonitor(QStringLiteral("gone")), nullptr);
    EXPECT_EQ(tray.FindTaskbarByMonitor(QStringLiteral("A"))->MonitorName, "A");
}

TEST(MultimonTray, OffscreenHasNoTaskbar)
{
    TMultimonTray tray;
    tray.RefreshTaskbars();
    TTaskbarReadLock lock(tray);
    EXPECT_EQ(tray.Count(), 0);
    EXPECT_EQ(tray.FindTaskbarByMonitor(QString()), nullptr);
}

TEST(MultimonTray, ReadersSeeWholeListsWhileAnotherThreadRefreshes)
{
    std::atomic<int> round{0};
    TMultimonTray tray([&] {
        // Successive calls give 1, 2, 3 and then 1 screen again, so the list keeps growing and
        // shrinking under the reader.
        const int n = 1 + (round++ % 3);
        QList<TTaskbarScreen> screens;
        for (int i = 0; i < n; ++i)
            screens << Screen(QByteArray::number(i).constData(), i == 0, QRect(i * 100, 0, 100, 100),
                              {TPanel{peBottom, QRect(i * 100, 90, 100, 10)}});
        return screens;
    });
    std::atomic<bool> stop{false};
    std::thread refresher([&] {
        while (!stop)
            tray.RefreshTaskbars();
    });
    for (int i = 0; i < 2000; ++i) {
        // One lock spans the count and the look-ups. Were it released between them, a refresh from
        // three items to one could make Items(2) throw.
        TTaskbarReadLock lock(tray);
        const int count = tray.Count();
        // Zero is allowed, as the reader may get here before the first refresh is done.
        ASSERT_GE(count, 0);
        ASSERT_LE(count, 3);
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(tray.Items(k).Rect.width(), 100);
    }
    // The thread uses stop and tray by reference, so it is ended before they go out of scope.
    stop = true;
    refresher.join();
}

}  // namespace
