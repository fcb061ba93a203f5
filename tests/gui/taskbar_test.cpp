// The taskbar element: the mini window's bounds against a panel on each edge (a
// table), the first build that places it flush against the chosen screen's panel,
// the fallback to the primary panel, the wait for a panel that starts later, a drag that keeps
// the far end and saves the size once, a rebuild on another display, the window
// made anew when a compositor comes; and on a real X server with a window manager
// (Xvfb and openbox) the window beside a dock's strut on each edge, and again after
// the dock moved, beside a dock made after the window's element, and a compositing
// manager seen by its selection; placed again when a graph docked at its edge is
// undocked or closed.
#include "gui/taskbar.h"

#include "core/db_graph_rows.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/graph_window.h"
#include "gui/taskbar_form.h"
#include "support/child_process.h"
#include "support/desktop.h"
#include "support/fake_taskbar.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "support/window_shots.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::TFakeTaskbarServices;

namespace {

TTaskbarLayoutItem Bar(TPanelEdge edge, QRect rect, QRect screen, QRect available)
{
    TTaskbarLayoutItem b;
    b.Edge = edge;
    b.Rect = rect;
    b.ScreenGeometry = screen;
    b.ScreenAvailable = available;
    return b;
}

TEST(TaskbarFormBounds, FlushAgainstThePanelsInnerEdgeAtItsFarEnd)
{
    const QRect screen(0, 0, 1024, 768);
    const struct {
        const char* What;
        TTaskbarLayoutItem Bar;
        QSize Form;
        QRect Bounds;
    } cases[] = {
        {"bottom: above it, at the right end", Bar(peBottom, {0, 728, 1024, 40}, screen, {0, 0, 1024, 728}),
         {180, 100}, {844, 688, 180, 40}},
        {"top: below it", Bar(peTop, {0, 0, 1024, 30}, screen, {0, 30, 1024, 738}), {180, 100}, {844, 30, 180, 30}},
        {"left: right of it, at the bottom", Bar(peLeft, {0, 0, 60, 768}, screen, {60, 0, 964, 768}), {180, 100},
         {60, 668, 60, 100}},
        {"right: left of it", Bar(peRight, {964, 0, 60, 768}, screen, {0, 0, 964, 768}), {180, 100},
         {904, 668, 60, 100}},
        {"wider than the panel is long", Bar(peBottom, {100, 728, 300, 40}, screen, {0, 0, 1024, 728}), {900, 100},
         {100, 688, 300, 40}},
        {"below the minimum", Bar(peBottom, {0, 758, 1024, 10}, screen, {0, 0, 1024, 758}), {5, 100},
         {1004, 738, 20, 20}},
        {"a second screen's panel", Bar(peBottom, {1024, 1040, 1280, 40}, {1024, 0, 1280, 1080}, {1024, 0, 1280, 1040}),
         {200, 100}, {2104, 1000, 200, 40}},
        {"a short panel in a corner stays inside the work area",
         Bar(peRight, {964, 700, 60, 68}, screen, {0, 0, 964, 768}), {180, 100}, {904, 700, 60, 68}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskbarFormBounds(c.Bar, c.Form), c.Bounds) << c.What;
}

TEST(TaskbarTransparencyAvailable, OnlyWithACompositorElseTheReasonInTheLanguage)
{
    QString reason;
    EXPECT_TRUE(TaskbarTransparencyAvailable(true, reason));
    EXPECT_TRUE(reason.isEmpty());
    Lang().SetLanguage(QStringLiteral("German"));
    EXPECT_FALSE(TaskbarTransparencyAvailable(false, reason));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Transparenz"))) << reason.toStdString();
    Lang().SetLanguage(QStringLiteral("English"));
    EXPECT_FALSE(TaskbarTransparencyAvailable(false, reason));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Transparency needs"))) << reason.toStdString();
}

TTaskbarScreen Screen(const char* name, bool primary, QRect geometry, TPanel panel)
{
    TTaskbarScreen s;
    s.Name = QString::fromLatin1(name);
    s.Primary = primary;
    s.Panels = PanelsFromStruts({geometry}, QSize(geometry.right() + 1, geometry.bottom() + 1), {}).first();
    s.Panels.Panels << panel;
    QRect& a = s.Panels.Available;
    if (panel.Edge == peBottom)
        a.setBottom(panel.Rect.top() - 1);
    return s;
}

class TaskbarElementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services->Screens = {
            Screen("DP-1", true, QRect(0, 0, 1024, 768), TPanel{peBottom, QRect(0, 728, 1024, 40)}),
            Screen("DP-2", false, QRect(1024, 0, 800, 600), TPanel{peBottom, QRect(1024, 570, 800, 30)}),
        };
    }

    // A new element, run to its first build.
    std::unique_ptr<TTaskbarElement> Build()
    {
        auto element = std::make_unique<TTaskbarElement>(
            services, [this](TTaskbarElement*) { ++ready; }, [this](TTaskbarElement*) { ++failed; });
        EXPECT_EQ(element->Form(), nullptr) << "nothing before the event loop";
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return element;
    }

    std::shared_ptr<TFakeTaskbarServices> services = std::make_shared<TFakeTaskbarServices>();
    int ready = 0;
    int failed = 0;
};

TEST_F(TaskbarElementTest, FirstBuildPlacesTheWindowOnTheChosenScreensPanel)
{
    const struct {
        const char* Monitor;
        QRect Bounds;
    } cases[] = {{"DP-2", QRect(1644, 540, 180, 30)}, {"DP-1", QRect(844, 688, 180, 40)},
                 {"", QRect(844, 688, 180, 40)}, {"HDMI-9", QRect(844, 688, 180, 40)}};
    for (const auto& c : cases) {
        ready = 0;
        services->Values.TaskMonitor = QString::fromLatin1(c.Monitor);
        auto element = Build();
        EXPECT_EQ(ready, 1) << c.Monitor;
        ASSERT_NE(element->Form(), nullptr) << c.Monitor;
        EXPECT_TRUE(element->Ready());
        EXPECT_EQ(element->Form()->geometry(), c.Bounds) << c.Monitor;
        EXPECT_TRUE(element->Form()->isVisible());
        EXPECT_FALSE(element->Vertical());
        EXPECT_FALSE(element->IsWindows11Mode());
        EXPECT_FALSE(element->HasLeftArea() || element->HasRightArea());
    }
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(services->Log.isEmpty()) << "placing saves nothing";
}

TEST_F(TaskbarElementTest, NoPanelFailsTheFirstBuildOnceAndWaitsForOne)
{
    const QList<TTaskbarScreen> withPanel = services->Screens;
    services->Screens.clear();
    auto element = Build();
    QCoreApplication::processEvents();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(element->Form(), nullptr);
    EXPECT_FALSE(element->Ready());

    // Windows come and go, still no panel: another try each time, reported no more.
    for (int i = 0; i < 3; ++i) {
        element->PanelsChanged();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(element->Form(), nullptr);

    // The panel starts: the window is built against it, and ready is told once.
    services->Screens = withPanel;
    element->PanelsChanged();
    element->PanelsChanged();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_NE(element->Form(), nullptr);
    EXPECT_TRUE(element->Ready());
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(element->Form()->geometry(), QRect(844, 688, 180, 40));
    EXPECT_TRUE(element->Form()->isVisible());

    // Another window's coming is no reason to build the standing window anew.
    QPointer<TfmTaskbar> standing = element->Form();
    element->PanelsChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(element->Form(), standing.data());

    // The panel restarts: gone at a rebuild, back when the panels change again.
    services->Screens.clear();
    element->RequestRebuild();
    QCoreApplication::processEvents();
    EXPECT_EQ(element->Form(), nullptr);
    services->Screens = withPanel;
    element->PanelsChanged();
    QCoreApplication::processEvents();
    ASSERT_NE(element->Form(), nullptr);
    EXPECT_EQ(element->Form()->geometry(), QRect(844, 688, 180, 40));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(failed, 1);
}

TEST_F(TaskbarElementTest, DragKeepsTheFarEndAndSavesTheSizeOnceAtItsEnd)
{
    auto element = Build();
    TfmTaskbar* form = element->Form();
    ASSERT_NE(form, nullptr);
    // The grip (anchor right) is the left edge: widen by 40.
    QTest::mousePress(form, Qt::LeftButton, {}, QPoint(3, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(-37, 20), QPointF(form->mapToGlobal(QPoint(-37, 20))),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(form, &move);
    EXPECT_EQ(form->geometry(), QRect(804, 688, 220, 40)) << "the right end stays against the panel's end";
    EXPECT_TRUE(services->Log.isEmpty());
    QTest::mouseRelease(form, Qt::LeftButton, {}, QPoint(-37, 20));
    EXPECT_EQ(services->Log, QStringList{"SaveSettings"});
    EXPECT_EQ(services->Values.TaskWidth, 220);
    EXPECT_EQ(services->Values.TaskHeight, 100) << "a horizontal panel keeps the height";
}

TEST_F(TaskbarElementTest, VerticalPanelUsesTheHeightSetting)
{
    services->Screens = {Screen("DP-1", true, QRect(0, 0, 1024, 768), TPanel{peRight, QRect(964, 0, 60, 768)})};
    services->Screens[0].Panels.Available = QRect(0, 0, 964, 768);
    auto element = Build();
    ASSERT_NE(element->Form(), nullptr);
    EXPECT_TRUE(element->Vertical());
    EXPECT_TRUE(element->Form()->Vertical());
    EXPECT_EQ(element->Form()->geometry(), QRect(904, 668, 60, 100));
}

TEST_F(TaskbarElementTest, RebuildOnAnotherDisplayAndANewWindowWhenACompositorCame)
{
    auto element = Build();
    ASSERT_NE(element->Form(), nullptr);
    services->Values.TaskMonitor = QStringLiteral("DP-2");
    element->RequestRebuild();
    element->RequestRebuild();  // one build for both
    QCoreApplication::processEvents();
    ASSERT_NE(element->Form(), nullptr);
    EXPECT_EQ(element->Form()->geometry(), QRect(1644, 540, 180, 30));
    EXPECT_EQ(ready, 1) << "ready only once";

    QPointer<TfmTaskbar> before = element->Form();
    EXPECT_FALSE(before->Translucent());
    element->ApplySettings();
    EXPECT_EQ(element->Form(), before.data()) << "unchanged settings keep the window";
    services->CompositingValue = true;
    element->ApplySettings();
    EXPECT_TRUE(before.isNull());
    ASSERT_NE(element->Form(), nullptr);
    EXPECT_TRUE(element->Form()->Translucent());
    EXPECT_EQ(element->Form()->geometry(), QRect(1644, 540, 180, 30));

    // The panel is gone at the next rebuild: no window until a later change.
    services->Screens.clear();
    element->RequestRebuild();
    QCoreApplication::processEvents();
    EXPECT_EQ(element->Form(), nullptr);
    EXPECT_EQ(failed, 0) << "only the first build reports";
}

// A graph window that docks without a display: no X11 hints, no database row.
class TDockingGraphServices : public TGraphServices {
public:
    bool IsPrimary() override { return true; }
    void Refresh() override {}
    void SaveToDB() override {}
    void ResetItem(const QString&) override {}
    void ShowError(const QString&) override {}
    TSettings& Settings() override { return Values; }
    void SaveSettings() override {}
    TGraphRow LoadGraphRow(const QString&) override { return {}; }
    void SaveGraphBounds(const QString&, const QRect&) override {}
    void SaveGraphFlags(const QString&, bool, double, int, bool) override {}
    bool DockSupported() override { return true; }
    void SetStrut(QWidget&, int, const std::array<uint32_t, 12>&) override {}
    QList<TStrut> OtherStruts() override { return {}; }
    void SetMoveLocked(QWidget&, bool) override {}
    TSettings Values{QStringList{}};
};

// A graph docked, then undocked or closed: the mini window is placed again against
// what is there now, though no window manager tells anything (the X events of the
// program's own windows are no trigger, and where the mini window's reservation is the
// outermost the work area stays as it was). The panel grows meanwhile unseen; the
// mini window follows it only when it is placed again. With or without the title bar
// (undocking brings it back, which makes the window anew).
TEST_F(TaskbarElementTest, AGraphUndockedOrClosedPlacesTheMiniWindowAgain)
{
    for (const char* end : {"undocked", "closed"}) {
        for (const bool titleBar : {false, true}) {
            const std::string what = std::string(end) + (titleBar ? ", title bar" : ", no title bar");
            services->Screens = {Screen("DP-1", true, QRect(0, 0, 1024, 768), TPanel{peBottom, QRect(0, 728, 1024, 40)})};
            auto element = Build();
            ASSERT_NE(element->Form(), nullptr) << what;
            ASSERT_EQ(element->Form()->geometry(), QRect(844, 688, 180, 40)) << what;
            auto graphServices = std::make_unique<TDockingGraphServices>();
            graphServices->Values.GraphTitleBar = titleBar;
            auto graph = std::make_unique<TfmGraph>(QStringLiteral("eth0"), std::move(graphServices));
            graph->setAttribute(Qt::WA_DeleteOnClose, false);
            graph->OnGetHistories = [](TRateHistory&, TRateHistory&) {};
            graph->show();
            graph->SetDockMode(2);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            // The panel 20 pixels higher, told to nobody.
            services->Screens = {Screen("DP-1", true, QRect(0, 0, 1024, 768), TPanel{peBottom, QRect(0, 708, 1024, 60)})};
            if (QLatin1String(end) == QLatin1String("undocked"))
                graph->SetDockMode(0);
            else
                graph->close();
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            ASSERT_NE(element->Form(), nullptr) << what;
            EXPECT_EQ(element->Form()->geometry(), QRect(844, 648, 180, 60)) << what << ": not placed again";
            graph.reset();
            element.reset();
            QCoreApplication::processEvents();
        }
    }
}

// --- a real X server with a window manager --------------------------------------------------------

using quellix::test::ChildProcess;
using quellix::test::HelperPath;

// The test desktop (Xvfb with openbox); scale, when given, is the QT_SCALE_FACTOR
// of the programs started on it.
class TaskbarX11 : public ::testing::Test {
protected:
    void StartDesktop(const char* scale = nullptr)
    {
        ASSERT_TRUE(desktop.Start(QStringLiteral("1024x768x24"), scale ? QString::fromLatin1(scale) : QString()));
        env = desktop.Env();
    }

    test::Desktop desktop;
    QProcessEnvironment env;
};

TEST_F(TaskbarX11, TheWindowSitsFlushAgainstADockUnderAWindowManager)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktop());

    const struct {
        const char* Edge;
        const char* Form;
    } cases[] = {
        {"bottom", "form 844 688 180 40 visible"},
        {"right", "form 904 668 60 100 visible"},
        {"top", "form 844 30 180 30 visible"},
    };
    for (const auto& c : cases) {
        ChildProcess probe;
        ASSERT_TRUE(probe.Start(HelperPath("taskbar_probe"), {c.Edge}, env));
        EXPECT_EQ(probe.ReadLine(), c.Form) << c.Edge;
        if (test::SavingImages()) {
            probe.Write(("shot " + qEnvironmentVariable("QX_SAVE_IMAGES") + "/xvfb_taskbar_" + c.Edge + ".png\n")
                            .toLocal8Bit());
            EXPECT_EQ(probe.ReadLine(), "done");
        }
        if (QLatin1String(c.Edge) == QLatin1String("top")) {
            // No compositing manager runs; one that takes its selection is seen.
            probe.Write("compositor\n");
            EXPECT_EQ(probe.ReadLine(), "compositing 0 1");
        }
        if (QLatin1String(c.Edge) == QLatin1String("bottom")) {
            // On every virtual desktop, as the panel is.
            probe.Write("desktop\n");
            EXPECT_EQ(probe.ReadLine(), "desktop 4294967295");
            // A part of the panel: not in its task list, nor in the pager.
            probe.Write("state\n");
            const QString state = probe.ReadLine();
            EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_TASKBAR")) << state.toStdString();
            EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_PAGER")) << state.toStdString();
            // The dock half as high: the work area stays (the window's own reservation
            // is the outer one), and the window follows the dock's reservation.
            probe.Write("move thin\n");
            EXPECT_EQ(probe.ReadLine(), "form 844 728 180 20 visible");
            // The dock moves to the left edge: the work area changes and the window follows.
            probe.Write("move left\n");
            EXPECT_EQ(probe.ReadLine(), "form 60 668 60 100 visible");
            if (test::SavingImages()) {
                probe.Write(("shot " + qEnvironmentVariable("QX_SAVE_IMAGES") + "/xvfb_taskbar_moved.png\n")
                                .toLocal8Bit());
                EXPECT_EQ(probe.ReadLine(), "done");
            }
        }
        probe.Write("quit\n");
    }
}

// At log-in the panel often starts after the program: the element waits, and the
// window appears beside the dock once the dock reserves its strut.
TEST_F(TaskbarX11, TheWindowAppearsWhenADockStartsAfterTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(HelperPath("taskbar_probe"), {"late", "bottom"}, env));
    EXPECT_EQ(probe.ReadLine(), "no form reported");
    probe.Write("dock\n");
    EXPECT_EQ(probe.ReadLine(), "form 844 688 180 40 visible");
    if (test::SavingImages()) {
        probe.Write(("shot " + qEnvironmentVariable("QX_SAVE_IMAGES") + "/xvfb_taskbar_late.png\n").toLocal8Bit());
        EXPECT_EQ(probe.ReadLine(), "done");
    }
    probe.Write("quit\n");
}

// At QT_SCALE_FACTOR 2 the window is as high as the panel and flush against it: the
// struts (device pixels) are converted once into Qt's logical pixels. The answers
// are the X server's pixels: a 40 pixel dock at the bottom and the window 180
// logical (360 device) pixels wide at its far end; a 60 pixel dock on the right.
TEST_F(TaskbarX11, AtScaleTwoTheWindowIsAsHighAsThePanelAndFlush)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktop("2"));
    const struct {
        const char* Edge;
        const char* Form;
    } cases[] = {
        {"bottom", "form 664 688 360 40 visible"},
        // A vertical panel 60 pixels wide: the window 100 logical (200 device) high.
        {"right", "form 904 568 60 200 visible"},
    };
    for (const auto& c : cases) {
        ChildProcess probe;
        ASSERT_TRUE(probe.Start(HelperPath("taskbar_probe"), {c.Edge}, env));
        EXPECT_EQ(probe.ReadLine(), c.Form) << c.Edge;
        if (test::SavingImages()) {
            probe.Write(("shot " + qEnvironmentVariable("QX_SAVE_IMAGES") + "/xvfb_taskbar_2x_" + c.Edge + ".png\n")
                            .toLocal8Bit());
            EXPECT_EQ(probe.ReadLine(), "done");
        }
        probe.Write("quit\n");
    }
}

}  // namespace
