// The taskbar mini window on a real X server, driven by a test: a dock window (type
// _NET_WM_WINDOW_TYPE_DOCK, reserving a strut at the edge given as the argument:
// bottom, right, top or left), then the mini window's element built against it,
// and the window's place as the X server has it: "form X Y W H visible". Then on
// stdin: "move EDGE" moves the dock and its strut to another edge (or "thin": the
// bottom one, half as high) and answers the window's new place once it changed; "compositor" answers "compositing N" (0 or 1)
// before and after this program takes the compositing manager's selection; "desktop"
// answers "desktop N", the _NET_WM_DESKTOP the window holds; "state" answers "state"
// and the names of the _NET_WM_STATE atoms it holds; "shot PATH" saves the whole
// screen as PNG (answers "done"); "quit". The dock and the answers are in the X
// server's pixels, whatever QT_SCALE_FACTOR the program runs with.
// "graph" docks a graph window of the program at the top and answers "docked " and the
// window's place two ticks later. With "panel" as the edge no dock is made: the
// desktop's own panel (tint2) is the one. "graphs" docks one graph window at the
// bottom and another at the top, each as a user docks it, and once the window
// manager's work area leaves both (and the mini window on the bottom one) out answers
// for each "graph EDGE X Y W H strut T B" (its client area, and the top and bottom of
// its _NET_WM_STRUT_PARTIAL), then
// "work X Y W H" (the work area), "docked " and the mini window's place two ticks
// later, and "maximised X Y W H", the frame of a window maximised meanwhile.
// "topdock" makes a dock of another program along the top edge, 30 pixels high
// (answers "done" once the work area leaves it out, or, after "graph", once the
// docked graph has moved below it); "graph place" then answers "graph X Y W H work X
// Y W H", the graph's client area and the work area once it begins below the graph.
// With "late EDGE" as the arguments the element is built before any dock exists (a
// panel that starts after the program): the first answer is "no form" and, when the
// element reported its failed first try, " reported"; then "dock" creates the dock
// at EDGE and answers the window's place once it appeared (or "no form").
// "reserve" answers, once the work area leaves the mini window out, "reserve mini X Y
// W H strut V1 .. V12 work X Y W H maximised X Y W H" (the mini window's client area,
// its _NET_WM_STRUT_PARTIAL, the work area, the frame of a window maximised); "off"
// deletes the element as the program does when the mini window is switched off and
// answers the same ("strut none") once the work area takes the mini window's place in
// again. "stack EDGE" (top or bottom) docks two more graph windows, each 100 of the
// program's pixels high, at EDGE one after the other and answers "graph 1 X Y W H
// strut T B" and "graph 2 ...", "work X Y W H", "maximised X Y W H" and the mini
// window's "form" line; "still" then samples every
// place 30 times 100 ms apart: "still samples 30 changes C moves M" (C the changes
// seen, M the moves Qt saw); "undock" floats the first again and answers "graph 2 ..."
// once the second took its place, then "work X Y W H", and closes both.
// "still N" samples N times instead of 30.
// With "panel top" as the arguments the desktop's panel is at the top (else at the
// bottom), for these: "beyond" docks one graph window, 100 of the program's pixels
// high, at the panel's edge and answers "beyond graph X Y W H form X Y W H work X Y W
// H" once the mini window sits beyond it and the work area stops at the mini window;
// "float" undocks that graph, "close" closes it, "gone" follows the panel's end (the
// test ends it first) and "back" its start again: each answers "WORD ms T form X Y W
// H strut V1 .. V12 work X Y W H maximised X Y W H" (the mini window's client area
// and reservation, "no form" and "strut none" without one; the work area; the frame
// of a window maximised) once the mini window stands against the panel, or has gone
// while no panel is there, and the work area and the maximised window stop at it (at
// the panel's edge, at the screen's without a panel); T the milliseconds that took
// from the command, 10000 and the state then when it never came. Work areas and
// maximised windows are those of the virtual desktop shown: "switch N" shows desktop N
// (0 the first) and answers once the docked graph is shown there too with the mini
// window beyond it (see the command); "graph desktop" answers the graph's desktop.
// "rewrites", after "beyond", writes reservations again unchanged and answers what a
// watcher of the panels told of them (see the command).
#include "core/settings.h"
#include "gui/graph_window.h"
#include "gui/taskbar.h"
#include "gui/taskbar_form.h"
#include "gui/x11_connection.h"
#include "gui/x11_panels.h"
#include "gui/x11_window_hints.h"
#include "support/fake_taskbar.h"
#include "support/desktop.h"
#include "support/graph_probe.h"
#include "support/x_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>
#include <unistd.h>

#include <xcb/xcb.h>

using namespace quellix;
using test::Say;
using test::Settle;

namespace {

xcb_atom_t Atom(const char* name)
{
    return X11Atom(X11Connection(), name, true);
}

// The dock's rectangle and strut for an edge of a w x h screen.
void DockFor(const QString& edge, int w, int h, QRect& rect, uint32_t (&strut)[12])
{
    std::memset(strut, 0, sizeof(strut));
    if (edge == QLatin1String("right")) {
        rect = QRect(w - 60, 0, 60, h);
        strut[1] = 60;
        strut[7] = uint32_t(h - 1);
    } else if (edge == QLatin1String("left")) {
        rect = QRect(0, 0, 60, h);
        strut[0] = 60;
        strut[5] = uint32_t(h - 1);
    } else if (edge == QLatin1String("top")) {
        rect = QRect(0, 0, w, 30);
        strut[2] = 30;
        strut[9] = uint32_t(w - 1);
    } else if (edge == QLatin1String("thin")) {
        // The bottom dock half as high.
        rect = QRect(0, h - 20, w, 20);
        strut[3] = 20;
        strut[11] = uint32_t(w - 1);
    } else {
        rect = QRect(0, h - 40, w, 40);
        strut[3] = 40;
        strut[11] = uint32_t(w - 1);
    }
}

// The virtual desktop shown now (_NET_CURRENT_DESKTOP), 0 without one.
uint32_t CurrentDesktop()
{
    const QList<uint32_t> current = test::XProperty(test::XRoot(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
    return current.isEmpty() ? 0 : current.first();
}

// The window manager's work area on a desktop (its part of _NET_WORKAREA), by default
// on the one shown now.
QRect WorkArea(int desktop = -1)
{
    const QList<uint32_t> area = test::XProperty(test::XRoot(), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    const qsizetype at = 4 * (desktop < 0 ? qsizetype(CurrentDesktop()) : desktop);
    return area.size() >= at + 4 ? QRect(int(area[at]), int(area[at + 1]), int(area[at + 2]), int(area[at + 3]))
                                 : QRect();
}

// Asks the window manager to show desktop n, as a pager or wmctrl -s does.
void ShowDesktop(uint32_t n)
{
    xcb_connection_t* c = X11Connection();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = test::XRoot();
    message.type = X11Atom(c, "_NET_CURRENT_DESKTOP", true);
    message.data.data32[0] = n;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, test::XRoot(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

// "desktop D viewable V" of a window: the desktop it holds (-1 for every one, "none"
// without), and 1 when the X server shows it now.
QString DesktopText(const QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const auto id = static_cast<xcb_window_t>(X11WindowId(window));
    const QList<uint32_t> desktop = test::XProperty(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, true);
    test::XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr), &std::free);
    return QStringLiteral("desktop %1 viewable %2")
        .arg(desktop.size() == 1 ? QString::number(int32_t(desktop.first())) : QStringLiteral("none"))
        .arg(int(attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE));
}

// Until the window manager has taken the dock in: its work area is the screen less
// the strut (at most 20 s).
void AwaitWorkAreaLeavingOut(const QRect& screen, const uint32_t (&strut)[12])
{
    const QRect expected = screen.adjusted(int(strut[0]), int(strut[2]), -int(strut[1]), -int(strut[3]));
    QElapsedTimer waited;
    waited.start();
    while (WorkArea() != expected && waited.elapsed() < 20000)
        Settle(5);
}

// Until the window maximised fills the work area, its frame inside it and more than
// half its height (at most 20 s).
void AwaitMaximisedFilling(QWidget& window)
{
    QElapsedTimer waited;
    waited.start();
    while (!(WorkArea().contains(test::XFrameRect(window))
             && test::XFrameRect(window).height() > WorkArea().height() * 9 / 10)
           && waited.elapsed() < 20000)
        Settle(5);
    Settle(10);
}

// A window maximised, as the window manager places it: made on the first call, and
// each time waited for until it fills the work area.
void ShowMaximised(std::unique_ptr<QWidget>& maximised)
{
    if (!maximised) {
        maximised = std::make_unique<QWidget>();
        maximised->setWindowTitle(QStringLiteral("maximised"));
        maximised->showMaximized();
        test::WaitFramed(*maximised);
    }
    AwaitMaximisedFilling(*maximised);
}

QList<uint32_t> StrutOf(QWidget& window)
{
    return test::XProperty(static_cast<xcb_window_t>(X11WindowId(window)), "_NET_WM_STRUT_PARTIAL",
                           XCB_ATOM_CARDINAL);
}

// "graph N X Y W H strut T B": the docked graph's client area and the top and bottom
// its reservation holds.
QString StackedLine(int n, QWidget& graph)
{
    const QList<uint32_t> s = StrutOf(graph);
    return QStringLiteral("graph %1 %2 strut %3 %4")
        .arg(n)
        .arg(test::RectText(test::XClientRect(graph)))
        .arg(s.size() == 12 ? s[2] : 0)
        .arg(s.size() == 12 ? s[3] : 0);
}

// Counts the moves of the windows it watches.
class TMoveCounter : public QObject {
public:
    int Moves = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            ++Moves;
        return false;
    }
};

QString FormLine(TTaskbarElement& element)
{
    TfmTaskbar* form = element.Form();
    if (!form)
        return QStringLiteral("no form");
    const QRect r = test::XClientRect(*form);
    return QStringLiteral("form %1 %2 %3 %4 %5")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(form->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden"));
}

// Settles the display until settled() holds, at most 10 s from when took started: the
// milliseconds it took, 10000 where it never held.
template <class TSettled>
qint64 SettledMs(const QElapsedTimer& took, TSettled settled)
{
    while (!settled() && took.elapsed() < 10000)
        Settle(1);
    return settled() ? took.elapsed() : 10000;
}

// The mini window's reservation as its numbers, "none" without a form.
QString StrutText(TTaskbarElement& element)
{
    QStringList values;
    if (element.Form())
        for (const uint32_t v : StrutOf(*element.Form()))
            values << QString::number(v);
    return values.isEmpty() ? QStringLiteral("none") : values.join(' ');
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool late = argc > 2 && qstrcmp(argv[1], "late") == 0;
    const bool panelAtTop = argc > 2 && qstrcmp(argv[1], "panel") == 0 && qstrcmp(argv[2], "top") == 0;
    const QString edge = argc > 1 ? QString::fromLocal8Bit(argv[late ? 2 : 1]) : QStringLiteral("bottom");
    // The dock is an X client of its own kind: its place is in the server's pixels.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect screen(QPoint(0, 0), primary->geometry().size() * primary->devicePixelRatio());
    QRect rect;
    uint32_t strut[12];
    DockFor(edge, screen.width(), screen.height(), rect, strut);
    xcb_window_t dock = XCB_WINDOW_NONE;
    // "panel": the desktop's own panel (tint2) is the dock.
    const bool desktopPanel = edge == QLatin1String("panel");
    if (!late && !desktopPanel) {
        dock = test::XCreateDock(rect, strut);
        AwaitWorkAreaLeavingOut(screen, strut);
    }

    auto services = std::make_shared<test::TFakeTaskbarServices>();
    services->Tray.SetSource({});  // the X server's screens and struts
    services->Values.TrayHover = 0;
    bool failed = false;
    // Deleted by "off", as the program deletes it when the mini window is switched off.
    auto elementMade = std::make_unique<TTaskbarElement>(services, nullptr, [&](TTaskbarElement*) { failed = true; });
    TTaskbarElement& element = *elementMade;
    Settle(25);
    // The main form's tick.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (elementMade && element.Form())
            element.Form()->UpdateTaskbar();
    });
    tick.start(1000);
    if (element.Form())
        element.Form()->UpdateTaskbar();
    Settle(10);
    if (late)
        Say(FormLine(element) + (failed ? QStringLiteral(" reported") : QString()));
    else
        Say(failed ? QStringLiteral("failed") : FormLine(element));

    TSettings graphSettings;
    graphSettings.GraphToolbar = true;
    std::unique_ptr<TfmGraph> graph;
    std::vector<std::unique_ptr<TfmGraph>> graphs;
    std::vector<std::unique_ptr<TfmGraph>> stacked;
    std::unique_ptr<QWidget> maximised;
    // A window maximised on each desktop, for the commands that ask for one there.
    std::map<uint32_t, std::unique_ptr<QWidget>> maximisedOn;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[1024];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        for (const QString& line : QString::fromLocal8Bit(buffer, int(n)).split('\n', Qt::SkipEmptyParts)) {
            if (line == QLatin1String("quit")) {
                app.quit();
            } else if (!elementMade && !line.startsWith(QLatin1String("shot "))) {
                Say(QStringLiteral("switched off"));
            } else if (line == QLatin1String("reserve") || line == QLatin1String("off")) {
                // The mini window's reservation: the work area and a window maximised
                // meanwhile leave its place free; "off" deletes the element and
                // answers the same once the work area no longer leaves it out.
                const QRect mini = element.Form() ? test::XClientRect(*element.Form()) : QRect();
                const bool off = line == QLatin1String("off");
                if (off) {
                    elementMade.reset();
                }
                const auto settled = [&] {
                    const QRect work = WorkArea();
                    return off ? work.intersects(mini) : !work.intersects(mini);
                };
                QElapsedTimer waited;
                waited.start();
                while (!settled() && waited.elapsed() < 20000)
                    Settle(5);
                ShowMaximised(maximised);
                QStringList values;
                if (!off)
                    for (const uint32_t v : test::XProperty(static_cast<xcb_window_t>(X11WindowId(*element.Form())),
                                                            "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL))
                        values << QString::number(v);
                Say(QStringLiteral("%1 mini %2 strut %3 work %4 maximised %5")
                        .arg(line, test::RectText(mini), values.isEmpty() ? QStringLiteral("none") : values.join(' '),
                             test::RectText(WorkArea()), test::RectText(test::XFrameRect(*maximised))));
            } else if (line.startsWith(QLatin1String("stack "))) {
                // Two adapters' graphs docked at one edge, one after the other, as a
                // user docks them; answers once both stand and the work area and a
                // window maximised meanwhile left them out.
                const int mode = line.mid(6) == QLatin1String("top") ? 1 : 2;
                stacked.clear();
                for (const char* adapter : {"eth2", "eth3"}) {
                    stacked.push_back(test::OpenGraph(QString::fromLatin1(adapter),
                                                      std::make_unique<test::TProbeGraphServices>(graphSettings, false)));
                    // Low enough for two, the panel and the mini window to stay within
                    // half the screen at 2x: openbox cuts every reservation to half.
                    stacked.back()->resize(stacked.back()->width(), 100);
                    QElapsedTimer resized;
                    resized.start();
                    while (test::XClientRect(*stacked.back()).height() != qRound(100 * QGuiApplication::primaryScreen()->devicePixelRatio())
                           && resized.elapsed() < 20000)
                        Settle(5);
                    stacked.back()->SetDockMode(mode);
                    Settle(10);
                }
                const auto settled = [&] {
                    const QRect first = test::XClientRect(*stacked[0]);
                    const QRect second = test::XClientRect(*stacked[1]);
                    const QRect work = WorkArea();
                    return StrutOf(*stacked[0]).size() == 12 && StrutOf(*stacked[1]).size() == 12
                           && !first.intersects(second) && !work.intersects(first) && !work.intersects(second);
                };
                QElapsedTimer waited;
                waited.start();
                while (!settled() && waited.elapsed() < 20000)
                    Settle(5);
                ShowMaximised(maximised);
                for (size_t i = 0; i < stacked.size(); ++i)
                    Say(StackedLine(int(i) + 1, *stacked[i]));
                Say(QStringLiteral("work ") + test::RectText(WorkArea()));
                Say(QStringLiteral("maximised ") + test::RectText(test::XFrameRect(*maximised)));
                Say(FormLine(element));
            } else if (line == QLatin1String("beyond")) {
                // One graph docked at the panel's edge; the mini window moves beyond it.
                graph = test::OpenGraph(QStringLiteral("eth4"),
                                        std::make_unique<test::TProbeGraphServices>(graphSettings, false));
                graph->resize(graph->width(), 100);
                QElapsedTimer waited;
                waited.start();
                while (test::XClientRect(*graph).height() != qRound(100 * primary->devicePixelRatio())
                       && waited.elapsed() < 20000)
                    Settle(5);
                graph->SetDockMode(panelAtTop ? 1 : 2);
                const auto settled = [&] {
                    const QRect g = test::XClientRect(*graph);
                    const QRect form = element.Form() ? test::XClientRect(*element.Form()) : QRect();
                    const QRect work = WorkArea();
                    return !form.isEmpty()
                           && (panelAtTop ? form.top() == g.bottom() + 1 && work.top() == form.bottom() + 1
                                          : form.bottom() + 1 == g.top() && work.bottom() + 1 == form.top());
                };
                waited.restart();
                while (!settled() && waited.elapsed() < 20000)
                    Settle(5);
                Say(QStringLiteral("beyond graph %1 %2 work %3")
                        .arg(test::RectText(test::XClientRect(*graph)), FormLine(element), test::RectText(WorkArea())));
            } else if (line == QLatin1String("float") || line == QLatin1String("close") || line == QLatin1String("gone")
                       || line == QLatin1String("back")) {
                // From the command on: the mini window against the panel (none while
                // there is no panel), the work area and a window maximised at its edge,
                // on the desktop shown.
                std::unique_ptr<QWidget>& maximised = maximisedOn[CurrentDesktop()];
                if (!maximised)
                    ShowMaximised(maximised);
                QElapsedTimer took;
                took.start();
                if (line == QLatin1String("float") && graph)
                    graph->SetDockMode(0);
                else if (line == QLatin1String("close") && graph)
                    graph->close();
                const int panel = test::Desktop::kPanelHeight;
                const bool panelThere = line != QLatin1String("gone");
                const auto settled = [&] {
                    const QRect work = WorkArea();
                    const QRect framed = test::XFrameRect(*maximised);
                    TfmTaskbar* form = element.Form();
                    if (!panelThere)
                        return !form && work == screen && framed == work;
                    if (!form)
                        return false;
                    const QRect f = test::XClientRect(*form);
                    const bool against = f.right() == screen.right()
                                         && (panelAtTop ? f.top() == panel : f.bottom() + 1 == screen.height() - panel);
                    const bool stops = panelAtTop ? work.top() == f.bottom() + 1 && work.bottom() == screen.bottom()
                                                  : work.top() == 0 && work.bottom() + 1 == f.top();
                    return against && stops && framed == work;
                };
                const qint64 ms = SettledMs(took, settled);
                Say(QStringLiteral("%1 ms %2 %3 strut %4 work %5 maximised %6")
                        .arg(line)
                        .arg(ms)
                        .arg(FormLine(element), StrutText(element),
                             test::RectText(WorkArea()), test::RectText(test::XFrameRect(*maximised))));
                if (line == QLatin1String("close"))
                    graph.reset();
            } else if (line.startsWith(QLatin1String("switch "))) {
                // Another desktop shown: once the graph (when there is one) is shown or
                // not as its desktop asks, the docked one shown there too, the mini window beyond it, and the desktop's work
                // area and a window maximised on it stop at the mini window (10 s at
                // the most), "switch N ms T graph X Y W H desktop D viewable V form X
                // Y W H visible strut V1 .. V12 work X Y W H maximised X Y W H first X
                // Y W H" (first: the first desktop's work area); "no graph" without one.
                const uint32_t desktop = line.mid(7).toUInt();
                QElapsedTimer took;
                took.start();
                ShowDesktop(desktop);
                while (CurrentDesktop() != desktop && took.elapsed() < 10000)
                    Settle(1);
                std::unique_ptr<QWidget>& maximised = maximisedOn[desktop];
                if (!maximised)
                    ShowMaximised(maximised);
                const auto settled = [&] {
                    const QRect work = WorkArea();
                    TfmTaskbar* form = element.Form();
                    if (!form || test::XFrameRect(*maximised) != work)
                        return false;
                    const QRect f = test::XClientRect(*form);
                    const bool stops = panelAtTop ? work.top() == f.bottom() + 1 : work.bottom() + 1 == f.top();
                    if (!graph)
                        return stops;
                    // The graph shown exactly where it is on this desktop (the window
                    // manager maps and unmaps after the switch).
                    const QStringList held = DesktopText(*graph).split(QLatin1Char(' '));
                    const bool here = held.value(1) == QLatin1String("-1") || held.value(1) == QString::number(desktop);
                    if ((held.value(3) == QLatin1String("1")) != here)
                        return false;
                    if (graph->DockMode() == 0)
                        return stops;
                    const QRect g = test::XClientRect(*graph);
                    return stops && (panelAtTop ? f.top() == g.bottom() + 1 : f.bottom() + 1 == g.top());
                };
                const qint64 ms = SettledMs(took, settled);
                Say(QStringLiteral("switch %1 ms %2 %3 %4 strut %5 work %6 maximised %7 first %8")
                        .arg(desktop)
                        .arg(ms)
                        .arg(graph ? QStringLiteral("graph %1 %2").arg(test::RectText(test::XClientRect(*graph)),
                                                                       DesktopText(*graph))
                                   : QStringLiteral("no graph"),
                             FormLine(element), StrutText(element),
                             test::RectText(WorkArea()), test::RectText(test::XFrameRect(*maximised)),
                             test::RectText(WorkArea(0))));
            } else if (line == QLatin1String("rewrites") && graph) {
                // Reservations written again as they stand (the program rewrites its
                // own at every placing) on the docked graph, on a dock of another copy
                // of the program (marked) and on a dock of another program, 20 pixels
                // along the top: "rewrites own O marked M other X", the changes a
                // watcher of the panels told for each, five writes apiece.
                QRect topRect(0, 0, screen.width(), 20);
                uint32_t topStrut[12] = {0, 0, 20, 0, 0, 0, 0, 0, 0, uint32_t(screen.width() - 1), 0, 0};
                xcb_connection_t* c = X11Connection();
                const xcb_window_t marked = test::XCreateDock(topRect, topStrut);
                const uint32_t one = 1;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, marked, Atom(kX11DockedMark), XCB_ATOM_CARDINAL, 32, 1,
                                    &one);
                const xcb_window_t other = test::XCreateDock(topRect, topStrut);
                xcb_flush(c);
                // Until the window manager has taken both in and the watchers settled.
                QElapsedTimer waited;
                waited.start();
                while (WorkArea().top() < 20 && waited.elapsed() < 20000)
                    Settle(5);
                Settle(50);
                TX11PanelWatcher watcher;
                int told = 0;
                QObject::connect(&watcher, &TX11PanelWatcher::Changed, [&] { ++told; });
                Settle(50);
                const auto rewrite = [&](xcb_window_t window) {
                    told = 0;
                    const QList<uint32_t> values = test::XProperty(window, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL);
                    for (int i = 0; i < 5; ++i) {
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STRUT_PARTIAL"),
                                            XCB_ATOM_CARDINAL, 32, uint32_t(values.size()), values.constData());
                        xcb_flush(c);
                        Settle(10);
                    }
                    Settle(50);
                    return told;
                };
                const int own = rewrite(static_cast<xcb_window_t>(X11WindowId(*graph)));
                const int fromMarked = rewrite(marked);
                const int fromOther = rewrite(other);
                Say(QStringLiteral("rewrites own %1 marked %2 other %3").arg(own).arg(fromMarked).arg(fromOther));
                xcb_destroy_window(c, marked);
                xcb_destroy_window(c, other);
                xcb_flush(c);
            } else if (line == QLatin1String("graph desktop")) {
                // "graph desktop D viewable V", or "no graph".
                Say(graph ? QStringLiteral("graph ") + DesktopText(*graph) : QStringLiteral("no graph"));
            } else if (line == QLatin1String("still") || line.startsWith(QLatin1String("still "))) {
                // Nothing moves while nothing changes: 30 samples 100 ms apart of the
                // graphs', the mini window's and the work area's places, and every move
                // Qt saw in between (a chase takes a few milliseconds a round).
                TMoveCounter moves;
                for (const auto& graph : stacked)
                    graph->installEventFilter(&moves);
                if (element.Form())
                    element.Form()->installEventFilter(&moves);
                QStringList seen;
                const auto sample = [&] {
                    QString now = test::RectText(WorkArea()) + FormLine(element);
                    for (const auto& graph : stacked)
                        now += test::RectText(test::XClientRect(*graph));
                    return now;
                };
                const int samples = line == QLatin1String("still") ? 30 : line.mid(6).toInt();
                seen << sample();
                for (int i = 0; i < samples; ++i) {
                    Settle(5);
                    if (const QString now = sample(); now != seen.last())
                        seen << now;
                }
                Say(QStringLiteral("still samples %1 changes %2 moves %3")
                        .arg(samples)
                        .arg(seen.size() - 1)
                        .arg(moves.Moves));
            } else if (line == QLatin1String("undock") && stacked.size() == 2) {
                // The first undocked: the second moves back to where the first stood.
                const QRect first = test::XClientRect(*stacked[0]);
                stacked[0]->SetDockMode(0);
                const auto settled = [&] {
                    const QRect second = test::XClientRect(*stacked[1]);
                    return stacked[1]->DockMode() == 1 ? second.top() == first.top()
                                                       : second.bottom() == first.bottom();
                };
                QElapsedTimer waited;
                waited.start();
                while (!settled() && waited.elapsed() < 20000)
                    Settle(5);
                Settle(10);
                Say(StackedLine(2, *stacked[1]));
                Say(QStringLiteral("work ") + test::RectText(WorkArea()));
                stacked.clear();
                Settle(10);
            } else if (line == QLatin1String("dock") && dock == XCB_WINDOW_NONE) {
                dock = test::XCreateDock(rect, strut);
                QElapsedTimer waited;
                waited.start();
                while (!element.Form() && waited.elapsed() < 20000)
                    Settle(5);
                Settle(10);
                Say(FormLine(element));
            } else if (line == QLatin1String("graph")) {
                // A graph window of the program docked at the top: its reservation is
                // the program's own, no panel for the mini window to move to. Its row
                // is a new adapter's; the X11 services are the program's.
                graph = std::make_unique<TfmGraph>(QStringLiteral("eth0"),
                                                   std::make_unique<test::TProbeGraphServices>(graphSettings, false));
                graph->setAttribute(Qt::WA_DeleteOnClose, false);
                graph->OnGetHistories = [](TRateHistory&, TRateHistory&) {};
                graph->show();
                QElapsedTimer waited;
                waited.start();
                while (!graph->isVisible() && waited.elapsed() < 20000)
                    Settle(5);
                graph->SetDockMode(1);
                // Until the window manager's work area leaves the docked window out.
                waited.restart();
                while (waited.elapsed() < 20000) {
                    Settle(5);
                    const QList<uint32_t> area =
                        test::XProperty(test::XRoot(), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
                    if (area.size() >= 4 && area[1] > 0)
                        break;
                }
                // Two of the main form's ticks.
                Settle(60);
                Say(QStringLiteral("docked ") + FormLine(element));
            } else if (line == QLatin1String("topdock")) {
                QRect topRect;
                uint32_t topStrut[12];
                DockFor(QStringLiteral("top"), screen.width(), screen.height(), topRect, topStrut);
                test::XCreateDock(topRect, topStrut);
                // A graph docked at the top before it moves below the dock.
                const auto placed = [&] {
                    return graph ? test::XClientRect(*graph).top() >= topRect.height()
                                 : WorkArea().top() == topRect.height();
                };
                QElapsedTimer waited;
                waited.start();
                while (!placed() && waited.elapsed() < 20000)
                    Settle(5);
                Say(QStringLiteral("done"));
            } else if (line == QLatin1String("graph place") && graph) {
                // Once the work area begins below the graph docked at the top.
                QElapsedTimer waited;
                waited.start();
                while (WorkArea().top() != test::XClientRect(*graph).bottom() + 1 && waited.elapsed() < 20000)
                    Settle(5);
                Say(QStringLiteral("graph ") + test::RectText(test::XClientRect(*graph)) + QStringLiteral(" work ")
                    + test::RectText(WorkArea()));
            } else if (line == QLatin1String("graphs")) {
                // Two adapters' windows, docked as the menu docks them: the first at
                // the bottom, the second at the top.
                const struct {
                    const char* Adapter;
                    int Mode;
                } docks[] = {{"eth0", 2}, {"eth1", 1}};
                for (const auto& dock : docks) {
                    graphs.push_back(test::OpenGraph(QString::fromLatin1(dock.Adapter),
                                                     std::make_unique<test::TProbeGraphServices>(graphSettings, false)));
                    graphs.back()->SetDockMode(dock.Mode);
                    Settle(10);
                }
                // Until the window manager's work area leaves both out, and each window
                // stands where it asked to.
                const auto strut = [](TfmGraph& graph) {
                    return test::XProperty(static_cast<xcb_window_t>(X11WindowId(graph)), "_NET_WM_STRUT_PARTIAL",
                                           XCB_ATOM_CARDINAL);
                };
                QElapsedTimer waited;
                waited.start();
                while (waited.elapsed() < 20000) {
                    Settle(5);
                    const QRect work = WorkArea();
                    const QList<uint32_t> below = strut(*graphs[0]);
                    const QList<uint32_t> above = strut(*graphs[1]);
                    // The mini window on the bottom strip, reserving its place too.
                    const QRect form = element.Form() ? test::XClientRect(*element.Form()) : QRect();
                    if (below.size() == 12 && above.size() == 12 && work.top() == int(above[2])
                        && form.bottom() + 1 == screen.height() - int(below[3]) && work.bottom() + 1 == form.top()
                        && test::XClientRect(*graphs[0]).top() == screen.height() - int(below[3])
                        && test::XClientRect(*graphs[1]).bottom() + 1 == int(above[2]))
                        break;
                }
                for (const auto& graph : graphs) {
                    const QList<uint32_t> s = strut(*graph);
                    Say(QStringLiteral("graph %1 %2 strut %3 %4")
                            .arg(QLatin1String(graph->DockMode() == 1 ? "top" : "bottom"),
                                 test::RectText(test::XClientRect(*graph)))
                            .arg(s.size() == 12 ? s[2] : 0)
                            .arg(s.size() == 12 ? s[3] : 0));
                }
                Say(QStringLiteral("work ") + test::RectText(WorkArea()));
                // Two of the main form's ticks.
                Settle(60);
                Say(QStringLiteral("docked ") + FormLine(element));
                // A window maximised between them, as the window manager places it.
                maximised = std::make_unique<QWidget>();
                maximised->setWindowTitle(QStringLiteral("maximised"));
                maximised->showMaximized();
                test::WaitFramed(*maximised);
                waited.restart();
                while (!(WorkArea().contains(test::XFrameRect(*maximised))
                         && test::XFrameRect(*maximised).height() > WorkArea().height() / 2)
                       && waited.elapsed() < 20000)
                    Settle(5);
                Settle(10);
                Say(QStringLiteral("maximised ") + test::RectText(test::XFrameRect(*maximised)));
            } else if (line.startsWith(QLatin1String("move "))) {
                const QString before = FormLine(element);
                DockFor(line.mid(5), screen.width(), screen.height(), rect, strut);
                test::XPlaceDock(dock, rect, strut);
                QElapsedTimer waited;
                waited.start();
                QString now = FormLine(element);
                while (now == before && waited.elapsed() < 10000) {
                    Settle(5);
                    now = FormLine(element);
                }
                Settle(10);
                Say(FormLine(element));
            } else if (line == QLatin1String("compositor")) {
                const bool before = X11CompositorRunning();
                xcb_connection_t* c = X11Connection();
                const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
                const xcb_window_t owner = xcb_generate_id(c);
                xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, root->root, 0, 0, 1, 1, 0,
                                  XCB_WINDOW_CLASS_INPUT_ONLY, root->root_visual, 0, nullptr);
                xcb_set_selection_owner(c, owner, Atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
                xcb_flush(c);
                Say(QStringLiteral("compositing %1 %2").arg(int(before)).arg(int(X11CompositorRunning())));
            } else if (line == QLatin1String("desktop")) {
                // The desktop the window asks for, 4294967295 for every one.
                const QList<uint32_t> desktop = test::XProperty(static_cast<xcb_window_t>(X11WindowId(*element.Form())),
                                                                "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, true);
                Say(desktop.size() == 1 ? QStringLiteral("desktop %1").arg(desktop.first())
                                        : QStringLiteral("desktop none"));
            } else if (line == QLatin1String("state")) {
                xcb_connection_t* c = X11Connection();
                QStringList names;
                for (const uint32_t atom : test::XProperty(static_cast<xcb_window_t>(X11WindowId(*element.Form())),
                                                           "_NET_WM_STATE", XCB_ATOM_ATOM, true)) {
                    test::XReply<xcb_get_atom_name_reply_t> name(
                        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr), &std::free);
                    if (name)
                        names << QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                                     xcb_get_atom_name_name_length(name.get()));
                }
                names.sort();
                Say(QStringLiteral("state ") + names.join(QLatin1Char(' ')));
            } else if (line.startsWith(QLatin1String("shot "))) {
                Settle(10);
                Say(test::SaveScreen(line.mid(5)) ? QStringLiteral("done") : QStringLiteral("failed"));
            }
        }
    });
    return app.exec();
}
