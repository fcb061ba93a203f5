// The panel model: panels found from dock windows' struts per screen (a table of
// screens and struts, several screens included, where a desktop-wide work area
// would invent panels), and the popup placed against a panel as a table of panel
// positions and screen sizes. On a real X server (Xvfb) with a dock window that
// reserves a strut: the struts read back and a popup shown against the panel.
#include "gui/panels.h"

#include "support/child_process.h"
#include "support/test_env.h"
#include "support/window_shots.h"
#include "support/x_server.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

TStrut Partial(std::array<uint32_t, 12> v)
{
    return TStrut::FromPartial(v);
}
// One panel along a whole edge of a root window of rootSize.
TStrut Edge(TPanelEdge edge, uint32_t width, uint32_t from, uint32_t to)
{
    std::array<uint32_t, 12> v{};
    v[size_t(edge == peLeft ? 0 : edge == peRight ? 1 : edge == peTop ? 2 : 3)] = width;
    const size_t start = edge == peLeft ? 4 : edge == peRight ? 6 : edge == peTop ? 8 : 10;
    v[start] = from;
    v[start + 1] = to;
    return Partial(v);
}

const QRect kFullHd(0, 0, 1920, 1080);
const QRect kSecond(1920, 0, 1280, 1024);

TEST(PanelsFromStruts, PanelsAndAvailableAreasPerScreen)
{
    struct Case {
        const char* name;
        QList<QRect> screens;
        QList<TStrut> struts;
        QList<QList<TPanel>> panels;
        QList<QRect> available;
    };
    const QSize two(3200, 1080);
    const Case cases[] = {
        {"no panel", {kFullHd}, {}, {{}}, {kFullHd}},
        {"bottom", {kFullHd}, {Edge(peBottom, 40, 0, 1919)},
         {{{peBottom, QRect(0, 1040, 1920, 40)}}}, {QRect(0, 0, 1920, 1040)}},
        {"top and left", {kFullHd}, {Edge(peTop, 24, 0, 1919), Edge(peLeft, 48, 24, 1079)},
         {{{peTop, QRect(0, 0, 1920, 24)}, {peLeft, QRect(0, 24, 48, 1056)}}}, {QRect(48, 24, 1872, 1056)}},
        {"right, the older strut", {kFullHd}, {TStrut::FromPlain({0, 60, 0, 0})},
         {{{peRight, QRect(1860, 0, 60, 1080)}}}, {QRect(0, 0, 1860, 1080)}},
        // The shorter second screen's bottom panel reserves from the root's bottom
        // edge; only that screen has it. A desktop-wide work area would cut 86 pixels
        // from the first screen too.
        {"second screen's bottom", {kFullHd, kSecond}, {Edge(peBottom, 86, 1920, 3199)},
         {{}, {{peBottom, QRect(1920, 994, 1280, 30)}}}, {kFullHd, QRect(1920, 0, 1280, 994)}},
        {"first screen's bottom", {kFullHd, kSecond}, {Edge(peBottom, 40, 0, 1919)},
         {{{peBottom, QRect(0, 1040, 1920, 40)}}, {}}, {QRect(0, 0, 1920, 1040), kSecond}},
        // A left strut of the whole root lies on the first screen only.
        {"left of the root", {kFullHd, kSecond}, {Edge(peLeft, 50, 0, 1079)},
         {{{peLeft, QRect(0, 0, 50, 1080)}}, {}}, {QRect(50, 0, 1870, 1080), kSecond}},
        // A right strut reaching into the first screen's middle is not its panel.
        {"right of the root", {kFullHd, kSecond}, {Edge(peRight, 40, 0, 1023)},
         {{}, {{peRight, QRect(3160, 0, 40, 1024)}}}, {kFullHd, QRect(1920, 0, 1240, 1024)}},
    };
    for (const Case& c : cases) {
        const QSize root = c.screens.size() > 1 ? two : c.screens.first().size();
        const QList<TScreenPanels> got = PanelsFromStruts(c.screens, root, c.struts);
        ASSERT_EQ(got.size(), c.screens.size()) << c.name;
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got.at(i).Geometry, c.screens.at(i)) << c.name;
            EXPECT_EQ(got.at(i).Panels, c.panels.at(i)) << c.name << " screen " << i;
            EXPECT_EQ(got.at(i).Available, c.available.at(i)) << c.name << " screen " << i;
        }
    }
}

// A window against a panel reserves from the root window's edge to its far side,
// along its own extent only; read back, the reservation leaves exactly it out.
TEST(EdgeStrut, FromTheRootEdgeToTheFarSideAlongTheWindowOnly)
{
    const QSize root(3200, 1080);
    const struct {
        TPanelEdge Edge;
        QRect Window;
        uint32_t Width;
        uint32_t From;
        uint32_t To;
    } cases[] = {
        {peBottom, {1740, 1020, 180, 30}, 60, 1740, 1919},  // on a 30 px panel at the bottom
        {peTop, {1740, 30, 180, 30}, 60, 1740, 1919},       // below a 30 px panel at the top
        {peLeft, {60, 900, 60, 120}, 120, 900, 1019},       // beside a 60 px panel on the left
        {peRight, {3080, 900, 60, 120}, 120, 900, 1019},    // beside one on the right
        {peBottom, {2000, 990, 200, 40}, 90, 2000, 2199},   // on the second screen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EdgeStrut(c.Edge, c.Window, root), Edge(c.Edge, c.Width, c.From, c.To).Values)
            << int(c.Edge) << " " << c.Window.x();
        const QList<TScreenPanels> panels = PanelsFromStruts({QRect(QPoint(0, 0), root)}, root,
                                                             {TStrut::FromPartial(EdgeStrut(c.Edge, c.Window, root))});
        ASSERT_EQ(panels.size(), 1);
        ASSERT_EQ(panels[0].Panels.size(), 1);
        EXPECT_TRUE(panels[0].Panels[0].Rect.contains(c.Window)) << int(c.Edge);
        EXPECT_FALSE(panels[0].Available.intersects(c.Window)) << int(c.Edge);
    }
    EXPECT_EQ(EdgeStrut(peTop, QRect(), root), (std::array<uint32_t, 12>{})) << "an empty window reserves nothing";
}

// Struts are device pixels, Qt's geometry logical: one conversion per screen, about
// the screen's origin, panels rounded outwards and the free area inwards.
TEST(PanelsToLogical, DevicePixelsDividedOnceAboutTheScreensOrigin)
{
    const struct {
        QRect Device;       // the screen in device pixels
        QRect Logical;      // as Qt has it
        double Ratio;
        QRect DevicePanel;  // a bottom panel
        QRect Panel;        // expected, logical
        QRect Available;    // expected, logical
    } cases[] = {
        // A 60 px panel at 2x is 30 logical pixels: flush, not twice as high.
        {{0, 0, 3840, 2160}, {0, 0, 1920, 1080}, 2, {0, 2100, 3840, 60}, {0, 1050, 1920, 30}, {0, 0, 1920, 1050}},
        // An odd height: the panel takes the half pixel, the free area gives it up.
        {{0, 0, 1024, 768}, {0, 0, 512, 384}, 2, {0, 723, 1024, 45}, {0, 361, 512, 23}, {0, 0, 512, 361}},
        // 1.5x on a second screen: the origin stays, distances from it shrink.
        {{1920, 0, 2880, 1620}, {1920, 0, 1920, 1080}, 1.5, {1920, 1560, 2880, 60}, {1920, 1040, 1920, 40},
         {1920, 0, 1920, 1040}},
        // 1x: unchanged.
        {{0, 0, 1024, 768}, {0, 0, 1024, 768}, 1, {0, 728, 1024, 40}, {0, 728, 1024, 40}, {0, 0, 1024, 728}},
    };
    for (const auto& c : cases) {
        TScreenPanels device;
        device.Geometry = c.Device;
        device.Available = QRect(c.Device.topLeft(), QPoint(c.Device.right(), c.DevicePanel.top() - 1));
        device.Panels << TPanel{peBottom, c.DevicePanel};
        const TScreenPanels logical = PanelsToLogical(device, c.Logical, c.Ratio);
        EXPECT_EQ(logical.Geometry, c.Logical) << c.Ratio;
        ASSERT_EQ(logical.Panels.size(), 1);
        EXPECT_EQ(logical.Panels[0].Edge, peBottom);
        EXPECT_EQ(logical.Panels[0].Rect, c.Panel) << c.Ratio;
        EXPECT_EQ(logical.Available, c.Available) << c.Ratio;
    }
}

TEST(PlaceAgainstPanel, PanelPositionsAndScreenSizes)
{
    struct Case {
        const char* name;
        QList<QRect> screens;
        QList<TStrut> struts;
        std::optional<QRect> icon;
        QPoint cursor;
        QPoint expected;
    };
    const QSize popup(200, 100);
    const QRect small(0, 0, 1366, 768);
    const Case cases[] = {
        {"bottom, centred on the icon", {kFullHd}, {Edge(peBottom, 40, 0, 1919)}, QRect(1800, 1048, 24, 24),
         QPoint(5, 5), QPoint(1711, 940)},
        {"bottom, kept within the panel's end", {kFullHd}, {Edge(peBottom, 40, 0, 1919)},
         QRect(1900, 1048, 20, 20), QPoint(5, 5), QPoint(1720, 940)},
        {"top", {kFullHd}, {Edge(peTop, 24, 0, 1919)}, QRect(1880, 0, 24, 24), QPoint(5, 5), QPoint(1720, 24)},
        {"left, from the cursor", {kFullHd}, {Edge(peLeft, 48, 0, 1079)}, std::nullopt, QPoint(20, 500),
         QPoint(48, 450)},
        {"right, kept within the panel's bottom", {kFullHd}, {Edge(peRight, 48, 0, 1079)}, std::nullopt,
         QPoint(1900, 1060), QPoint(1672, 980)},
        {"no panel: at the cursor, within the screen", {kFullHd}, {}, std::nullopt, QPoint(1900, 1070),
         QPoint(1720, 980)},
        {"no panel: at the cursor", {kFullHd}, {}, std::nullopt, QPoint(300, 200), QPoint(300, 200)},
        {"small screen, bottom", {small}, {Edge(peBottom, 32, 0, 1365)}, std::nullopt, QPoint(683, 750),
         QPoint(583, 636)},
        {"cursor off the panel: the screen's panel", {kFullHd}, {Edge(peBottom, 40, 0, 1919)}, std::nullopt,
         QPoint(400, 300), QPoint(300, 940)},
        {"second screen's panel", {kFullHd, kSecond}, {Edge(peBottom, 86, 1920, 3199)}, QRect(3100, 1000, 20, 20),
         QPoint(5, 5), QPoint(3000, 894)},
        {"first screen without one", {kFullHd, kSecond}, {Edge(peBottom, 86, 1920, 3199)}, std::nullopt,
         QPoint(500, 500), QPoint(500, 500)},
        {"an empty icon geometry: the cursor", {kFullHd}, {Edge(peTop, 24, 0, 1919)}, QRect(), QPoint(960, 10),
         QPoint(860, 24)},
    };
    for (const Case& c : cases) {
        QSize root;
        for (const QRect& s : c.screens)
            root = root.expandedTo(QSize(s.right() + 1, s.bottom() + 1));
        const QList<TScreenPanels> screens = PanelsFromStruts(c.screens, root, c.struts);
        const QPoint anchor = c.icon && c.icon->isValid() ? c.icon->center() : c.cursor;
        const int index = ScreenAt(screens, anchor);
        ASSERT_GE(index, 0) << c.name;
        const QPoint got = PlaceAgainstPanel(popup, screens.at(index), c.icon, c.cursor);
        EXPECT_EQ(got, c.expected) << c.name;
        // Never beyond the screen's available area.
        EXPECT_TRUE(screens.at(index).Available.contains(QRect(got, popup))) << c.name;
    }
}

TEST(PlaceAgainstPanel, ScreenAtTakesTheNearestScreenOffEveryScreen)
{
    const QList<TScreenPanels> screens = PanelsFromStruts({kFullHd, kSecond}, QSize(3200, 1080), {});
    EXPECT_EQ(ScreenAt(screens, QPoint(100, 100)), 0);
    EXPECT_EQ(ScreenAt(screens, QPoint(2000, 100)), 1);
    EXPECT_EQ(ScreenAt(screens, QPoint(2000, 1050)), 1);  // below the shorter screen
    EXPECT_EQ(ScreenAt(screens, QPoint(-50, 1070)), 0);
    EXPECT_EQ(ScreenAt({}, QPoint(0, 0)), -1);
}

// --- a real X server ---------------------------------------------------------------------

using quellix::test::ChildProcess;
using quellix::test::HelperPath;
using quellix::test::XServer;

TEST(PanelsX11, DockStrutIsReadAndThePopupSitsOnThePanel)
{
    XServer x;
    ASSERT_TRUE(x.Start());
    QProcessEnvironment env = x.Env();
    struct Case {
        const char* edge;
        QString panels;
        QString popup;
    };
    // The popup is 200 wide at least; its height follows the font, so only the
    // edge it sits against is checked exactly.
    const Case cases[] = {
        {"bottom", "panel 3 0 728 1024 40 available 0 0 1024 728", "right 1024 bottom 728"},
        {"right", "panel 2 964 0 60 768 available 0 0 964 768", "right 964"},
        {"top", "panel 1 0 0 1024 30 available 0 30 1024 738", "top 30"},
    };
    for (const Case& c : cases) {
        ChildProcess probe;
        ASSERT_TRUE(probe.Start(HelperPath("panel_probe"), {c.edge}, env));
        const QString panels = probe.ReadLine();
        EXPECT_EQ(panels, c.panels) << c.edge;
        const QString popup = probe.ReadLine();
        for (const QString& part : c.popup.split(QStringLiteral("|")))
            EXPECT_TRUE(popup.contains(part)) << c.edge << ": " << popup.toStdString();
        if (test::SavingImages()) {
            QDir().mkpath(qEnvironmentVariable("QX_SAVE_IMAGES"));
            probe.Write(("shot " + qEnvironmentVariable("QX_SAVE_IMAGES") + "/xvfb_popup_" + c.edge + ".png\n").toLocal8Bit());
            EXPECT_EQ(probe.ReadLine(), "done");
        }
        probe.Write("quit\n");
    }
}

// Another program's dock that writes its strut anew tells the watcher (a dock inside
// the mini window's reservation leaves the work area as it was); another copy's
// marked window and the program's own do not, so two copies never answer each
// other's moves. A dock listed later is watched too; the program's own docked graphs
// tell through TellOwnChanged.
TEST(PanelsX11, TheWatcherTellsAnotherProgramsStrutChangesOnly)
{
    XServer x;
    ASSERT_TRUE(x.Start());
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(HelperPath("panel_watch_probe"), {}, x.Env()));
    for (const char* line : {"dock changes 1", "copy changes 1", "own changes 1", "late changes 1", "told 1"})
        EXPECT_EQ(probe.ReadLine().toStdString(), std::string(line)) << probe.Describe().toStdString();
}

}  // namespace
