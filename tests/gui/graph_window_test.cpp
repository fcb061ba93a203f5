// The graph window against a temporary database: where it opens (stored, missing or
// off-screen bounds), what it writes and when (delayed save and its timer idle
// between moves, zoom, flags, close),
// click-through, clearing in a copy that does not record, docking through a fake
// strut and where docking is unsupported, errors shown after the handler that
// raised them, settings read through its services; the applications view with its
// rates and properties; pictures in a light and a dark scheme.
#include "gui/graph_window.h"

#include "core/formatter.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "gui/controls/anibars.h"
#include "gui/controls/histogram.h"
#include "gui/controls/qt_colors.h"
#include "gui/graph_geometry.h"
#include "gui/process_properties.h"
#include "gui/process_rates.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "support/process_fixture.h"
#include "support/desktop.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"
#include "support/usage_fixture.h"
#include "support/wait_until.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QStyle>
#include <QToolBar>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace quellix;
using quellix::test::AddAdapter;
using quellix::test::AddProcess;
using quellix::test::ExecSql;
using quellix::test::QueryText;
using quellix::test::TUsageEnv;

namespace {

// --- the window ----------------------------------------------------------------------------------

class TFakeGraphServices : public TGraphServices {
public:
    explicit TFakeGraphServices(QStringList& log) : m_log(log) {}
    bool IsPrimary() override { return Primary; }
    void Refresh() override { m_log.append("refresh"); }
    void SaveToDB() override { m_log.append("save"); }
    void ResetItem(const QString& name) override { m_log.append("reset " + name); }
    void ShowError(const QString& text) override { m_log.append("error " + text); }
    TSettings& Settings() override { return Own ? *Own : TGraphServices::Settings(); }
    void SaveSettings() override
    {
        m_log.append("save settings");
        if (!Own)
            TGraphServices::SaveSettings();
    }
    void SaveGraphFlags(const QString& name, bool pinned, double zoom, int dock, bool locked) override
    {
        if (FailFlags)
            throw std::runtime_error("disk I/O error");
        TGraphServices::SaveGraphFlags(name, pinned, zoom, dock, locked);
    }
    bool DockSupported() override { return Dock; }
    void SetStrut(QWidget&, int mode, const std::array<uint32_t, 12>& strut) override
    {
        m_log.append(QStringLiteral("strut %1 top %2 bottom %3").arg(mode).arg(strut[2]).arg(strut[3]));
        LastStrut = strut;
    }
    QList<TStrut> OtherStruts() override { return Struts; }
    void SetMoveLocked(QWidget&, bool locked) override
    {
        if (locked)
            m_log.append("locked");
    }
    bool Primary = true;
    bool Dock = false;
    bool FailFlags = false;
    TSettings* Own = nullptr;  // the settings the window reads instead of the program's
    QList<TStrut> Struts;      // the other programs' reservations
    std::array<uint32_t, 12> LastStrut{};

private:
    QStringList& m_log;
};

class GraphWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = &m_env.NewDatabase();
        AddAdapter(*m_db, "eth0");
        Settings().GraphTitleBar = true;
        Settings().GraphToolbar = true;
        Settings().TrackMode = 0;
    }
    void TearDown() override
    {
        delete m_window;
        QApplication::processEvents();
    }
    TfmGraph& Open(bool dock = false, bool primary = true)
    {
        auto services = std::make_unique<TFakeGraphServices>(m_log);
        services->Dock = dock;
        services->Primary = primary;
        m_services = services.get();
        m_window = new TfmGraph("eth0", std::move(services));
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);  // the test frees it
        return *m_window;
    }
    void Show()
    {
        m_window->show();
        QApplication::processEvents();  // the queued dock restore
    }
    QString Row(const char* columns)
    {
        return QueryText(*m_db, QStringLiteral("SELECT %1 FROM ADAPTER WHERE NAME = 'eth0'").arg(columns));
    }
    QRect Primary() const { return QGuiApplication::primaryScreen()->geometry(); }

    TUsageEnv m_env;
    TQuellixDB* m_db = nullptr;
    QStringList m_log;
    TFakeGraphServices* m_services = nullptr;
    TfmGraph* m_window = nullptr;
};

// The place a window opens at is its row's from the start: settings applied later,
// which read the row again, find it there.
TEST_F(GraphWindowTest, AFirstOpenIsCentredAndKeepsThatPlaceInItsRow)
{
    TfmGraph& w = Open();
    Show();
    const QRect p = Primary();
    const QRect centred(p.left() + (p.width() - p.width() / 2) / 2, p.top() + (p.height() - p.height() / 4) / 2,
                        p.width() / 2, p.height() / 4);
    EXPECT_EQ(QRect(w.pos(), w.size()), centred);
    w.tmDelaySaveTimer();
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP || ',' || GRAPH_WIDTH || ',' || GRAPH_HEIGHT"),
              QStringLiteral("%1,%2,%3,%4").arg(centred.left()).arg(centred.top()).arg(centred.width())
                  .arg(centred.height()));
    w.move(40, 30);
    w.tmDelaySaveTimer();
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP || ',' || GRAPH_WIDTH"),
              QStringLiteral("40,30,%1").arg(p.width() / 2));
    w.resize(300, 120);
    w.close();
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP || ',' || GRAPH_WIDTH || ',' || GRAPH_HEIGHT"), "40,30,300,120");
}

TEST_F(GraphWindowTest, DelayedSaveRunsOnlyFromAMoveUntilThePlaceIsSaved)
{
    TfmGraph& w = Open();
    Show();
    w.tmDelaySaveTimer();
    EXPECT_FALSE(w.DelaySaveTimer().isActive()) << "idle while the place is as saved";
    w.move(60, 50);
    QApplication::processEvents();
    EXPECT_TRUE(w.DelaySaveTimer().isActive()) << "a move starts the wait";
    w.tmDelaySaveTimer();
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP"), "60,50");
    w.tmDelaySaveTimer();
    EXPECT_FALSE(w.DelaySaveTimer().isActive()) << "saved: nothing more to wait for";
    w.resize(310, 130);
    QApplication::processEvents();
    EXPECT_TRUE(w.DelaySaveTimer().isActive()) << "a resize starts it again";
}

// Every adapter's window opens at the same default: the second steps aside, the
// third further; one opened alone takes its place.
TEST_F(GraphWindowTest, NewWindowsCascadeInsteadOfHidingEachOther)
{
    AddAdapter(*m_db, "eth1");
    AddAdapter(*m_db, "eth2");
    TfmGraph& first = Open();
    Show();
    const QPoint home = first.pos();
    std::vector<std::unique_ptr<TfmGraph>> others;
    for (const char* name : {"eth1", "eth2"}) {
        others.push_back(std::make_unique<TfmGraph>(QString::fromLatin1(name),
                                                    std::make_unique<TFakeGraphServices>(m_log)));
        others.back()->setAttribute(Qt::WA_DeleteOnClose, false);
        others.back()->show();
        QApplication::processEvents();
    }
    // A title bar's height, right as much as down (offscreen windows have no frame:
    // the style's height).
    const int titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &first);
    ASSERT_GT(titleBar, 0);
    const QPoint step(titleBar, titleBar);
    EXPECT_EQ(others[0]->pos(), first.pos() + step);
    EXPECT_EQ(others[1]->pos(), first.pos() + step + step);
    EXPECT_EQ(others[1]->size(), first.size());
    // Each keeps the place it opened at, its step aside included.
    EXPECT_EQ(QueryText(*m_db, "SELECT GRAPH_LEFT || ',' || GRAPH_TOP FROM ADAPTER WHERE NAME = 'eth1'"),
              QStringLiteral("%1,%2").arg(others[0]->pos().x()).arg(others[0]->pos().y()));
    // Settings applied read every row again: nobody moves.
    Settings().Changes().Notify(TSettingsScope::Everything);
    EXPECT_EQ(first.pos(), home);
    EXPECT_EQ(others[0]->pos(), home + step);
    EXPECT_EQ(others[1]->pos(), home + step + step);
    // A row written elsewhere (another copy of the program) is followed.
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 70, GRAPH_TOP = 80 WHERE NAME = 'eth2'");
    Settings().Changes().Notify(TSettingsScope::GraphWindows);
    EXPECT_EQ(others[1]->pos(), QPoint(70, 80));
    EXPECT_EQ(others[0]->pos(), home + step);
    others.clear();
    delete m_window;
    m_window = nullptr;
    TfmGraph& alone = Open();
    Show();
    EXPECT_EQ(alone.pos(), home);
}

TEST_F(GraphWindowTest, StoredBoundsAreUsedAndOffScreenOnesFallBack)
{
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 20, GRAPH_TOP = 25, GRAPH_WIDTH = 310, GRAPH_HEIGHT = 140");
    {
        TfmGraph& w = Open();
        Show();
        EXPECT_EQ(QRect(w.pos(), w.size()), QRect(20, 25, 310, 140));
        delete m_window;
        m_window = nullptr;
    }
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
    EXPECT_DOUBLE_EQ(w.Zoom(), 5.4);
    EXPECT_DOUBLE_EQ(w.Histogram().Zoom(), 5.4);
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
    w.acFontPlus->trigger();
    EXPECT_EQ(Row("GRAPH_FONT"), "1.0");
    // The zoom comes back with the next window.
    delete m_window;
    m_window = nullptr;
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_FONT = 2.2");
    TfmGraph& again = Open();
    Show();
    EXPECT_DOUBLE_EQ(again.Zoom(), 2.2);
    EXPECT_TRUE(again.Locked());
}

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
        EXPECT_EQ(w.AlphaValue(), c.Opacity ? 153 : 255);
        EXPECT_TRUE(w.isVisible());  // new window flags do not hide it
    }
}

// Whoever changes the settings says so once; every open window applies them itself,
// whichever windows the change concerns.
TEST_F(GraphWindowTest, AnOpenWindowFollowsTheSettingsChangeSignal)
{
    TfmGraph& w = Open();
    Show();
    ASSERT_EQ(w.AlphaValue(), 255);
    Settings().ClickThrough = true;
    Settings().EnableOpacity = true;
    Settings().GraphOpacity = 60;
    EXPECT_EQ(w.AlphaValue(), 255) << "nothing is applied before the signal";
    Settings().Changes().Notify(TSettingsScope::GraphWindows);
    EXPECT_EQ(w.AlphaValue(), 153);
    EXPECT_TRUE(w.ClickThrough());
    Settings().EnableOpacity = false;
    Settings().Changes().Notify(TSettingsScope::Everything);
    EXPECT_EQ(w.AlphaValue(), 255);
    EXPECT_FALSE(w.ClickThrough());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(GraphWindowTest, ClearingBooksFirstOnlyInTheRecordingCopy)
{
    for (bool primary : {true, false}) {
        SCOPED_TRACE(primary);
        m_log.clear();
        TfmGraph& w = Open(false, primary);
        TRateHistory in;
        in.Push(5000);
        w.OnGetHistories = [&](TRateHistory& r, TRateHistory& s) {
            r = in;
            s = in;
        };
        Show();
        ASSERT_EQ(w.Histogram().Received().Count, 1);
        w.acClear->trigger();
        EXPECT_EQ(m_log, (primary ? QStringList{"refresh", "save", "reset eth0"} : QStringList{"reset eth0"}));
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
    w.ApplySettings();
    EXPECT_EQ(w.pos(), QPoint(60, 70));
    EXPECT_EQ(Row("GRAPH_LEFT || ',' || GRAPH_TOP"), "60,70");
}

TEST_F(GraphWindowTest, WithoutTitleBarTheCloseItemShowsAndAnibarsFollowTheSetting)
{
    Settings().GraphTitleBar = false;
    Settings().DisplayAnibars = true;
    TfmGraph& w = Open();
    Show();
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.acClose->isVisible());
    QStringList entries;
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
    w.ApplySettings();
    EXPECT_FALSE(w.acClose->isVisible());
    EXPECT_EQ(w.BarPanel(), nullptr);
    EXPECT_FALSE(w.Toolbar().isVisible());
}

TEST_F(GraphWindowTest, ModeButtonsOnlyWithApplicationTracking)
{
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
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_DOCK = 2");
    TfmGraph& w = Open(false);
    Show();
    EXPECT_EQ(w.DockMode(), 0);
    EXPECT_FALSE(w.acDockAbove->isEnabled());
    EXPECT_FALSE(w.acDockBelow->isEnabled());
    w.SetDockMode(1);
    EXPECT_EQ(w.DockMode(), 0);
    w.close();
    EXPECT_EQ(Row("GRAPH_DOCK"), "2");  // a session that can dock docks it again
    EXPECT_FALSE(m_log.join(' ').contains("strut"));
}

TEST_F(GraphWindowTest, DockingReservesTheEdgeAndUndockingRestoresTheFloatingPlace)
{
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 20, GRAPH_TOP = 25, GRAPH_WIDTH = 310, GRAPH_HEIGHT = 140");
    TfmGraph& w = Open(true);
    Show();
    w.acDockBelow->trigger();
    QApplication::processEvents();
    EXPECT_EQ(w.DockMode(), 2);
    const QRect p = w.screen()->geometry();
    EXPECT_EQ(w.geometry(), QRect(p.left(), p.bottom() + 1 - 140, p.width(), 140));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(m_log.contains("strut 2 top 0 bottom 140"));
    EXPECT_EQ(Row("GRAPH_DOCK"), "2");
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
    again.acDockFloat->trigger();
    QApplication::processEvents();
    EXPECT_EQ(again.DockMode(), 0);
    EXPECT_TRUE(m_log.contains("strut 0 top 0 bottom 0"));
    EXPECT_EQ(QRect(again.pos(), again.size()), QRect(20, 25, 310, 140));
    EXPECT_FALSE(again.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(Row("GRAPH_DOCK || ',' || GRAPH_LEFT"), "0,20");
}

// Docked, the window takes the monitor less the panels the other programs reserve
// (a panel along the bottom, one at the top, one on the left), as the shell places
// an application bar: it covers none of them, its strut reserves its own rectangle,
// and docking again (a screen's change) leaves it where it is.
TEST_F(GraphWindowTest, ADockedWindowLeavesThePanelsUncovered)
{
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 20, GRAPH_TOP = 25, GRAPH_WIDTH = 310, GRAPH_HEIGHT = 140");
    TfmGraph& w = Open(true);
    const QRect p = Primary();
    const auto panel = [&](int side, uint32_t width) {
        std::array<uint32_t, 12> v{};
        v[size_t(side)] = width;
        // Along the whole edge: x for the top and bottom, y for the left and right.
        v[size_t(4 + 2 * side)] = 0;
        v[size_t(5 + 2 * side)] = uint32_t(side < 2 ? p.height() - 1 : p.width() - 1);
        return TStrut::FromPartial(v);
    };
    m_services->Struts = {panel(3, 30), panel(2, 24), panel(0, 40)};
    Show();
    for (int mode : {2, 1, 2}) {
        for (int again = 0; again < 2; ++again) {
            w.SetDockMode(mode);
            QApplication::processEvents();
            const QRect expected = mode == 2 ? QRect(40, p.bottom() + 1 - 30 - 140, p.width() - 40, 140)
                                             : QRect(40, 24, p.width() - 40, 140);
            EXPECT_EQ(w.geometry(), expected) << mode << " again " << again;
            const std::array<uint32_t, 12>& s = m_services->LastStrut;
            if (mode == 2) {
                EXPECT_EQ(s[3], 30u + 140u) << "bottom";
                EXPECT_EQ(s[2], 0u);
                EXPECT_EQ(s[10], 40u);
                EXPECT_EQ(s[11], uint32_t(p.width() - 1));
            } else {
                EXPECT_EQ(s[2], 24u + 140u) << "top";
                EXPECT_EQ(s[3], 0u);
                EXPECT_EQ(s[8], 40u);
                EXPECT_EQ(s[9], uint32_t(p.width() - 1));
            }
        }
    }
    // Without panels the whole edge of the monitor, as before.
    m_services->Struts.clear();
    w.SetDockMode(2);
    QApplication::processEvents();
    EXPECT_EQ(w.geometry(), QRect(p.left(), p.bottom() + 1 - 140, p.width(), 140));
    EXPECT_EQ(m_services->LastStrut[3], 140u);
}

TEST_F(GraphWindowTest, AFailingSaveIsShownAfterTheHandlerThatRaisedIt)
{
    TfmGraph& w = Open();
    Show();
    m_services->FailFlags = true;
    m_log.clear();
    w.acAutoOpen->trigger();  // the flags' save fails inside the action's handler
    EXPECT_TRUE(w.acAutoOpen->isChecked());
    EXPECT_EQ(m_log, QStringList{});  // no box while the handler runs
    QApplication::processEvents();
    EXPECT_EQ(m_log, QStringList{"error disk I/O error"});
    m_services->FailFlags = false;
    w.acAutoOpen->trigger();
    QApplication::processEvents();
    EXPECT_EQ(m_log.size(), 1);
    EXPECT_EQ(Row("GRAPH_PINNED"), "0");
}

TEST_F(GraphWindowTest, TheSettingsComeThroughTheServices)
{
    // The program's settings say no tool bar and no application tracking; the
    // services' own say otherwise, and the window follows its services.
    Settings().GraphToolbar = false;
    Settings().TrackMode = 0;
    TSettings own(QStringList{});
    own.GraphToolbar = true;
    own.TrackMode = 1;
    own.GraphTitleBar = true;
    auto services = std::make_unique<TFakeGraphServices>(m_log);
    services->Own = &own;
    m_services = services.get();
    m_window = new TfmGraph("eth0", std::move(services));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    Show();
    EXPECT_NE(m_window->Processes(), nullptr);
    EXPECT_TRUE(m_window->Toolbar().isVisible());
    EXPECT_TRUE(m_window->acToolbar->isChecked());
    m_window->acToolbar->trigger();
    EXPECT_FALSE(own.GraphToolbar);
    EXPECT_FALSE(Settings().GraphToolbar);
    EXPECT_TRUE(m_log.contains("save settings"));
    EXPECT_FALSE(m_window->Toolbar().isVisible());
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
        ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_LEFT = 10, GRAPH_TOP = 10, GRAPH_WIDTH = 455, GRAPH_HEIGHT = 161");
        TfmGraph& w = Open();
        w.setWindowTitle("eth0");
        TRateHistory in;
        TRateHistory out;
        for (int i = 0; i < 600; ++i) {
            in.Push(static_cast<uint64_t>(400000 + 300000 * std::sin(i / 25.0)));
            out.Push(static_cast<uint64_t>(60000 + 40000 * std::cos(i / 9.0)));
        }
        w.OnGetHistories = [&](TRateHistory& r, TRateHistory& t) {
            r = in;
            t = out;
        };
        Show();  // the first show runs the first update
        if (test::SavingImages()) {
            // The level bars glide to their values.
            const auto still = [](const TProgressBarMover& m) { return m.Current == m.Target; };
            TBarPanel* bars = w.BarPanel();
            ASSERT_TRUE(QTest::qWaitFor([&] { return still(bars->InMover()) && still(bars->OutMover()); },
                                        test::kStartBoundMs))
                << "the level bars still glide";
        }
        const QImage image = test::Shot(w, QStringLiteral("graph_") + QString::fromLatin1(scheme));
        const QRect plot = w.Histogram().geometry();
        int recv = 0;
        int back = 0;
        const QColor recvColour = ToQColor(colours.RecvColor);
        const QColor backColour = ToQColor(colours.BackColor);
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            for (int x = plot.left(); x <= plot.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                recv += c == recvColour;
                back += c == backColour;
            }
        EXPECT_GT(recv, plot.width() * plot.height() / 20);  // the received bars
        EXPECT_GT(back, plot.width() * plot.height() / 20);  // the background above them
        EXPECT_TRUE(w.Toolbar().isVisible());
        EXPECT_GT(w.Toolbar().height(), 10);
        delete m_window;
        m_window = nullptr;
    }
}

}  // namespace

// --- the applications view -----------------------------------------------------------------------

namespace {

QStringList Lines(TCommonTree& tree, bool selectedOnly)
{
    QStringList lines;
    tree.GetRowLines(selectedOnly, lines);
    return lines;
}

TEST_F(GraphWindowTest, ApplicationsViewShowsTheRatesAndThePropertiesOfTheSelectedOne)
{
    Settings().TrackMode = 1;
    Settings().DisplayOrder = 1;
    {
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
    EXPECT_FALSE(list->isVisible());  // every window opens in the graph view
    EXPECT_EQ(list->Header().Columns()[0]->Text(), "Application");
    // Upload before download.
    EXPECT_EQ(list->Header().Columns()[2]->Position(), 1u);

    w.acModeProcess->trigger();
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(w.Histogram().isVisible());
    EXPECT_FALSE(w.acClear->isEnabled());
    ASSERT_EQ(list->RootNodeCount(), 2u);
    UpdateMenuActions(w.pmProcessLookup());
    EXPECT_FALSE(w.acProperties->isEnabled());  // no row selected
    EXPECT_EQ(w.ShowProperties(), nullptr);

    list->SetSelected(list->GetFirst(), true);
    UpdateMenuActions(w.pmProcessLookup());
    EXPECT_TRUE(w.acProperties->isEnabled());
    auto* properties = qobject_cast<TfmProcessProperties*>(w.ShowProperties());
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->windowTitle(), "Properties");
    EXPECT_EQ(Lines(properties->stProperties(), false),
              (QStringList{"Process ID\t7, 40", "Application\t/usr/bin/firefox", "Description\tFirefox"}));
    properties->close();

    // The menu: the three commands, then the list's copy items.
    QStringList entries;
    for (QAction* a : w.pmProcessLookup().actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(entries.mid(0, 4), (QStringList{"Properties", "Open File Location", "Search the Web", "-"}));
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
        w.Processes()->SetSelected(w.Processes()->GetNext(w.Processes()->GetFirst()), true);
        QApplication::processEvents();
        const QImage image = test::Shot(w, QStringLiteral("apps_") + QString::fromLatin1(scheme));
        // The list's empty part below the rows is the scheme's background.
        const QRect list = w.Processes()->geometry();
        EXPECT_EQ(image.pixelColor(list.center().x(), list.bottom() - 5), ToQColor(colours.BackColor));
        delete m_window;
        m_window = nullptr;
    }
    FreeProcessTrack();
}

}  // namespace

namespace {

// WCAG contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How much of the text's contrast against the scheme's background is left against
// another fill (1: all of it).
double ContrastKept(const QColor& fill, const QColor& back, const QColor& text)
{
    return (Contrast(fill, text) - 1) / (Contrast(back, text) - 1);
}

// A hovered tool-bar button and the applications list's header in every scheme,
// under a light and a dark desktop palette: the text-coloured glyph and caption keep
// most of their contrast (the style's near-white hover kept none of it for white
// glyphs, the desktop's header face none of it for white captions).
TEST_F(GraphWindowTest, HoveredButtonsAndTheListHeaderStayReadableInEveryScheme)
{
    Settings().TrackMode = 1;
    for (const bool dark : {false, true}) {
        const test::ScopedLook look(dark);
        for (auto it = ColorSchemes().cbegin(); it != ColorSchemes().cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString() + (dark ? " dark" : " light"));
            Settings().BackColor = it->BackColor;
            Settings().TextColor = it->TextColor;
            Settings().EnableGradient = false;
            const QColor back = ToQColor(it->BackColor);
            const QColor text = ToQColor(it->TextColor);
            const TGraphChrome chrome = GraphChrome(back, text);
            EXPECT_GE(ContrastKept(chrome.Hover, back, text), 0.6);
            EXPECT_GE(ContrastKept(chrome.Pressed, back, text), 0.5);
            EXPECT_GE(ContrastKept(chrome.HeaderFace, back, text), 0.6);

            TfmGraph& w = Open();
            w.setWindowTitle("eth0");
            w.OnGetHistories = [](TRateHistory&, TRateHistory&) {};
            Show();
            QWidget* button = w.Toolbar().widgetForAction(w.acModeProcess);
            ASSERT_NE(button, nullptr);
            button->setAttribute(Qt::WA_UnderMouse, true);
            button->update();
            QApplication::processEvents();
            const QImage hovered = button->grab().toImage();
            const QColor fill = hovered.pixelColor(hovered.width() / 2, 2);
            EXPECT_EQ(fill, chrome.Hover) << fill.name().toStdString();
            EXPECT_GE(ContrastKept(fill, back, text), 0.6) << fill.name().toStdString();

            w.acModeProcess->trigger();
            QApplication::processEvents();
            const QString name = QStringLiteral("graph_chrome_%1_%2").arg(it.key(), dark ? "dark" : "light");
            const QImage image = test::Shot(w, name);
            TProcesses* list = w.Processes();
            // The header's face right of the first caption.
            const QPoint face = list->mapTo(&w, QPoint(list->Header().Columns()[0]->Width() - 8,
                                                       list->Header().Height() / 2));
            const QColor header = image.pixelColor(face);
            EXPECT_EQ(header, chrome.HeaderFace) << header.name().toStdString();
            EXPECT_GE(ContrastKept(header, back, text), 0.6) << header.name().toStdString();
            delete m_window;
            m_window = nullptr;
        }
    }
}

// --- on a real X server with a window manager ------------------------------------------------------

using quellix::test::Desktop;

// "NAME a b c d" as its four numbers.
QList<int> Numbers(const QStringList& lines, const QString& name)
{
    for (const QString& line : lines) {
        QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() == 5 && parts.takeFirst() == name) {
            QList<int> values;
            for (const QString& p : parts)
                values << p.toInt();
            return values;
        }
    }
    return {};
}

// Two adapters' windows opened one after the other both want the centred default:
// the second steps right and down by the height of the title bar the window manager
// drew, so the first one's title stays whole in view. At 2x a logical pixel is two
// of the server's, so the step may be one of them off an odd title bar.
// Opened in one go after another graph window was open (the position reset), the
// title bar last seen gives the step.
TEST(GraphWindowX11, ASecondWindowOpensATitleBarDownAndRight)
{
    for (const char* scale : {"", "2"})
        for (const char* how : {"cascade", "together"}) {
        Desktop desktop;
        ASSERT_TRUE(desktop.Start(QStringLiteral("1024x768x24"), QString::fromLatin1(scale)));
        QStringList args{QString::fromLatin1(how)};
        if (test::SavingImages())
            args << "shot"
                 << QStringLiteral("%1/xvfb_graph_%2_%3x.png")
                        .arg(qEnvironmentVariable("QX_SAVE_IMAGES"), how, *scale ? scale : "1");
        const QStringList out = desktop.Run(QStringLiteral("window_probe"), args);
        const QList<int> first = Numbers(out, "first");
        const QList<int> second = Numbers(out, "second");
        const QList<int> extents = Numbers(out, "extents");
        ASSERT_EQ(first.size(), 4) << out.join('|').toStdString();
        ASSERT_EQ(second.size(), 4) << out.join('|').toStdString();
        ASSERT_EQ(extents.size(), 4) << out.join('|').toStdString();
        const int titleBar = extents[2];
        ASSERT_GT(titleBar, extents[0]) << "a frame with a title bar";
        const int slack = *scale ? 1 : 0;
        const int right = second[2] - first[2];
        const int down = second[3] - first[3];
        EXPECT_NEAR(right, titleBar, slack) << how << " scale " << scale << ": " << out.join('|').toStdString();
        EXPECT_NEAR(down, titleBar, slack) << how << " scale " << scale << ": " << out.join('|').toStdString();
        // The second frame's top edge is not above the first one's client area: the
        // first title bar is not covered.
        EXPECT_GE(second[1], first[3] - slack) << how << " " << scale;
        }
}

// Two adapters' windows opened one after the other, the second a step aside; then the
// settings window's OK, twice (a unit changed, then the password set), then with
// "Always on top" switched off and on again, which makes each window anew: the
// settings read each window's place again, and neither moves, by a pixel, frame or
// client; the first, locked meanwhile, stays locked on the window made anew.
TEST(GraphWindowX11, SettingsAppliedLeaveEveryGraphWindowWhereItWas)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1024x768x24")));
    QStringList args{QStringLiteral("settings")};
    if (test::SavingImages())
        args << "shot" << QStringLiteral("%1/xvfb_graph_settings_ok.png").arg(qEnvironmentVariable("QX_SAVE_IMAGES"));
    const QStringList out = desktop.Run(QStringLiteral("window_probe"), args);
    const std::string all = out.join('|').toStdString();
    for (const char* name : {"eth0", "eth1"}) {
        const QList<int> opened = Numbers(out, QStringLiteral("%1-opened").arg(QLatin1String(name)));
        ASSERT_EQ(opened.size(), 4) << all;
        for (const char* when : {"ok1", "ok2", "ok3", "ok4"})
            EXPECT_EQ(Numbers(out, QStringLiteral("%1-%2").arg(QLatin1String(name), QLatin1String(when))), opened)
                << name << " after " << when << ": " << all;
    }
    // The locked window offers no move, made anew or not.
    for (const char* when : {"ok2", "ok3", "ok4"})
        EXPECT_TRUE(out.contains(QStringLiteral("eth0-%1-moves 0").arg(QLatin1String(when)))) << when << ": " << all;
    // And the second stays aside, its title bar below the first one's.
    const QList<int> first = Numbers(out, "eth0-ok2");
    const QList<int> second = Numbers(out, "eth1-ok2");
    ASSERT_EQ(first.size(), 4) << all;
    ASSERT_EQ(second.size(), 4) << all;
    EXPECT_GT(second[0], first[0]) << all;
    EXPECT_GE(second[1], first[3]) << all;
}

// A question or a file dialog asked from a window under a graph window that stays on
// top opens above the graph window and has the focus, at 1x and 2x.
TEST(GraphWindowX11, ModalWindowsOpenAboveAGraphThatStaysOnTop)
{
    for (const char* scale : {"", "2"}) {
        Desktop desktop;
        ASSERT_TRUE(desktop.Start(QStringLiteral("1024x768x24"), QString::fromLatin1(scale)));
        for (const char* what : {"message", "file"}) {
            QStringList args{QString::fromLatin1(what)};
            if (test::SavingImages())
                args << "shot"
                     << QStringLiteral("%1/xvfb_graph_modal_%2_%3x.png")
                            .arg(qEnvironmentVariable("QX_SAVE_IMAGES"), what, *scale ? scale : "1");
            const QStringList out = desktop.Run(QStringLiteral("window_probe"), args);
            EXPECT_TRUE(out.contains("dialog above 1 active 1")) << what << " " << scale << ": "
                                                                 << out.join('|').toStdString();
        }
    }
}

}  // namespace
