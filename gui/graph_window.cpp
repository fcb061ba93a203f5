// The graph window's build (actions, menus, the applications list), its settings
// and the ADAPTER row's memory, docking and locking, its own dragging and edge
// sizing. The arithmetic is gui/graph_geometry's, the X11 hints gui/x11_window_hints',
// the rates' model and list gui/process_rates'.
#include "gui/graph_window.h"

#include "core/db.h"
#include "core/dialogs.h"
#include "core/multi_sync.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/anibars.h"
#include "gui/controls/histogram.h"
#include "gui/controls/qt_colors.h"
#include "gui/graph_geometry.h"
#include "gui/graph_toolbar_icons.h"
#include "gui/main_view.h"
#include "gui/menu_placement.h"
#include "gui/process_lookup.h"
#include "gui/process_properties.h"
#include "gui/process_rates.h"
#include "gui/queued_step.h"
#include "gui/x11_panels.h"
#include "gui/x11_window_hints.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

int IconIndexOf(const QAction* action)
{
    return action->property("qxImage").toInt();
}

// The colour a share (0 to 1) of the way from `from` to `to`.
QColor Mix(const QColor& from, const QColor& to, double share)
{
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

}  // namespace

TGraphChrome GraphChrome(const QColor& back, const QColor& text)
{
    // Shares small enough to leave the glyphs at least half their contrast.
    return {Mix(back, text, 0.18), Mix(back, text, 0.25), Mix(back, text, 0.45), Mix(back, text, 0.15)};
}

// --- the services --------------------------------------------------------------------------------

TGraphServices::~TGraphServices() = default;

TSettings& TGraphServices::Settings()
{
    return quellix::Settings();
}

void TGraphServices::SaveSettings()
{
    quellix::Settings().Save();
}

TGraphRow TGraphServices::LoadGraphRow(const QString& adapterName)
{
    return quellix::LoadGraphRow(Database(), adapterName);
}

void TGraphServices::SaveGraphBounds(const QString& adapterName, const QRect& bounds)
{
    quellix::SaveGraphBounds(Database(), adapterName, bounds.left(), bounds.top(), bounds.width(), bounds.height());
}

void TGraphServices::SaveGraphFlags(const QString& adapterName, bool pinned, double zoom, int dock, bool locked)
{
    quellix::SaveGraphFlags(Database(), adapterName, pinned, zoom, dock, locked);
}

bool TGraphServices::DockSupported()
{
    return X11WindowHintsSupported();
}

void TGraphServices::SetStrut(QWidget& window, int dockMode, const std::array<uint32_t, 12>& strut)
{
    SetX11Strut(window, dockMode, strut);
    // A docked window is on every virtual desktop, as a panel is: what it reserves is
    // kept out of every desktop's work area, and the taskbar mini window, on every
    // desktop too, stands beyond it; shown on one desktop only, it left an empty band
    // on the others. Undocked, it stays on the desktop shown now.
    SetX11AllDesktops(window, dockMode != 0);
}

QList<TStrut> TGraphServices::OtherStruts()
{
    return ReadX11Struts();
}

void TGraphServices::SetMoveLocked(QWidget& window, bool locked)
{
    SetX11MoveLocked(window, locked);
}

namespace {

class TProgramGraphServices : public TGraphServices {
public:
    bool IsPrimary() override { return MultiSync().IsPrimary(); }
    void Refresh() override { AdapterList().Refresh(); }
    void SaveToDB() override { AdapterList().SaveToDB(); }
    void ResetItem(const QString& adapterName) override
    {
        for (int i = 0; i < AdapterList().Count(); ++i)
            if (AdapterList().Items(i)->Name == adapterName)
                AdapterList().Items(i)->Reset();
    }
    void ShowError(const QString& text) override { ShowErrorMessage(text); }
};

}  // namespace

std::unique_ptr<TGraphServices> CreateGraphServices()
{
    return std::make_unique<TProgramGraphServices>();
}

// --- the window --------------------------------------------------------------------------------

template <class Body>
void TfmGraph::Step(const char* name, Body&& body, TRecurringError* recurring)
{
    QueuedStep(
        *this, name, std::forward<Body>(body), [this](const QString& error) { m_services->ShowError(error); },
        recurring);
}

namespace {

// A graph window that stays on top sits in the window manager's top layer, above
// every window of the normal layer: a question or file dialog opened from the usage
// report, the settings or the tray would open beneath it, its buttons hidden, while
// it holds the program's input. Each modal window shown while such a graph is shown
// therefore asks to stay on top itself, in the same layer, where the window shown
// last lies uppermost. It keeps the window that opened it as its transient parent:
// the window manager centres it there and gives that window the focus back when it
// closes. Shown again when no such graph is shown, it leaves the top layer again.
// Windows that are not modal keep the normal layer, under the graphs. Installed
// once, on the application.
class TModalAboveGraphs : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            Lift(static_cast<QWidget*>(watched));
        return false;
    }

private:
    static constexpr char kLifted[] = "qxLiftedAboveGraphs";

    static bool OnTop(const QWindow* window)
    {
        return window->flags().testFlag(Qt::WindowStaysOnTopHint);
    }

    static void Lift(QWidget* widget)
    {
        if (!widget->isWindow() || !widget->isModal() || qobject_cast<TfmGraph*>(widget))
            return;
        QWindow* handle = widget->windowHandle();
        if (!handle)
            return;
        bool graphOnTop = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TfmGraph*>(w) && w->isVisible() && w->windowHandle() && OnTop(w->windowHandle()))
                graphOnTop = true;
        const bool lifted = widget->property(kLifted).toBool();
        // A window that stays on top of its own accord is left as it is.
        if (graphOnTop == lifted || (graphOnTop && OnTop(handle)))
            return;
        // Before the window is mapped (the show event comes first): the state is
        // written with the window, and the native window is not made anew.
        widget->overrideWindowFlags(widget->windowFlags().setFlag(Qt::WindowStaysOnTopHint, graphOnTop));
        handle->setFlag(Qt::WindowStaysOnTopHint, graphOnTop);
        widget->setProperty(kLifted, graphOnTop);
    }
};

// The height of the title bar the window manager drew on a graph window, in Qt's
// pixels; 0 while the window has no frame yet, or a frame without a title (as thick
// above as at the side). Kept for windows opened before any of theirs is framed.
int g_titleBarSeen = 0;

int NoteTitleBar(const QWidget& window)
{
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    const int above = inner.top() - outer.top();
    if (above <= inner.left() - outer.left())
        return 0;
    g_titleBarSeen = above;
    return above;
}

// The docked graph windows in the order they docked. Each docked window sits beyond
// the strips of those docked before it (as beyond a panel) and is not moved by those
// docked after it: the graphs at one edge stack in docking order, the later one
// further from the edge, and no window's place depends on its own or on a later
// one's, so none can chase another.
std::vector<QPointer<TfmGraph>>& DockOrder()
{
    static std::vector<QPointer<TfmGraph>> order;
    return order;
}

void LeaveDockOrder(TfmGraph* graph)
{
    auto& order = DockOrder();
    order.erase(std::remove_if(order.begin(), order.end(),
                               [graph](const QPointer<TfmGraph>& g) { return g.isNull() || g.data() == graph; }),
                order.end());
}

void WatchModalWindows()
{
    static QPointer<QObject> watcher;  // owned by the application, gone with it
    if (!qApp || watcher)
        return;
    watcher = new TModalAboveGraphs(qApp);
    qApp->installEventFilter(watcher);
}

}  // namespace

TfmGraph::TfmGraph(const QString& adapterName, std::unique_ptr<TGraphServices> services)
    : QWidget(nullptr, Qt::Tool), m_adapterName(adapterName), m_services(std::move(services))
{
    WatchModalWindows();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%s"));
    resize(455, 161);
    m_trackMode = m_services->Settings().TrackMode;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_tbGraph = new QToolBar(this);
    m_tbGraph->setIconSize(QSize(16, 16));
    m_tbGraph->setMovable(false);
    m_tbGraph->setContextMenuPolicy(Qt::PreventContextMenu);
    outer->addWidget(m_tbGraph);
    m_body = new QHBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    outer->addLayout(m_body, 1);

    m_zoom = 1.0;
    m_histogram = new THistogram(this);
    m_body->addWidget(m_histogram, 1);
    for (QWidget* w : {static_cast<QWidget*>(m_histogram), static_cast<QWidget*>(m_tbGraph)}) {
        w->installEventFilter(this);
        w->setMouseTracking(true);
        w->setContextMenuPolicy(Qt::NoContextMenu);
    }
    setMouseTracking(true);

    CreateActions();
    CreateMenu();
    if (m_trackMode == 1)
        CreateProcesses();

    m_tmDelaySave.setInterval(1000);
    connect(&m_tmDelaySave, &QTimer::timeout, this, [this] {
        // Every second: a failing save is shown once until a save works again.
        Step("saving the graph window's place", [this] { tmDelaySaveTimer(); }, &m_saveError);
    });

    m_histogram->SetZoom(m_zoom);
    ApplySettings();
    // Whoever changes the settings (the settings window, the click-through switch)
    // says so; the window then applies them again.
    connect(&m_services->Settings().Changes(), &TSettingsSignal::Changed, this,
            [this](TSettingsScope) { Step("applying the settings", [this] { ApplySettings(); }); });
}

TfmGraph::~TfmGraph()
{
    if (m_dockMode != 0 && std::any_of(DockOrder().begin(), DockOrder().end(),
                                       [this](const QPointer<TfmGraph>& g) { return g.data() == this; })) {
        m_strut = {};
        PlaceLaterDocks();
        TX11PanelWatcher::TellOwnChanged();
    }
    LeaveDockOrder(this);
}

QAction* TfmGraph::NewAction(const char* caption, const char* hint)
{
    auto* action = new QAction(this);
    if (caption)
        action->setText(Tr(caption));
    // A hint alone is the text, which Qt shows as the tooltip as well; set apart, the
    // tooltip would keep the language it was made in.
    if (caption && hint)
        action->setToolTip(Tr(hint));
    if (!caption && hint)
        action->setText(Tr(hint));
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);  // shortcuts work with the toolbar hidden
    return action;
}

void TfmGraph::CreateActions()
{
    acBackward = NewAction(nullptr, "Go back");
    acBackward->setProperty("qxImage", 4);
    acBackward->setShortcut(QKeySequence(Qt::Key_Left));
    connect(acBackward, &QAction::triggered, this, [this] { m_histogram->StepBack(60); });

    acForward = NewAction(nullptr, "Go forward");
    acForward->setProperty("qxImage", 5);
    acForward->setShortcut(QKeySequence(Qt::Key_Right));
    connect(acForward, &QAction::triggered, this, [this] { m_histogram->StepForward(60); });

    acFontPlus = NewAction(nullptr, "Increase font size");
    acFontPlus->setProperty("qxImage", 2);
    acFontPlus->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Plus));
    connect(acFontPlus, &QAction::triggered, this, [this] { ChangeZoom(StepGraphZoom(m_zoom, 0.2)); });

    acFontMinus = NewAction(nullptr, "Decrease font size");
    acFontMinus->setProperty("qxImage", 3);
    acFontMinus->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Minus));
    connect(acFontMinus, &QAction::triggered, this, [this] { ChangeZoom(StepGraphZoom(m_zoom, -0.2)); });

    acFontReset = new QAction(this);
    acFontReset->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Asterisk));
    acFontReset->setShortcutContext(Qt::WindowShortcut);
    addAction(acFontReset);
    connect(acFontReset, &QAction::triggered, this, [this] { ChangeZoom(1.0); });

    acAlphaPlus = new QAction(this);
    acAlphaPlus->setShortcut(QKeySequence(Qt::Key_Up));
    acAlphaPlus->setShortcutContext(Qt::WindowShortcut);
    addAction(acAlphaPlus);
    connect(acAlphaPlus, &QAction::triggered, this, [this] {
        m_alpha = m_alpha < 230 ? m_alpha + 25 : 255;
        setWindowOpacity(m_alpha / 255.0);
    });

    acAlphaMinus = new QAction(this);
    acAlphaMinus->setShortcut(QKeySequence(Qt::Key_Down));
    acAlphaMinus->setShortcutContext(Qt::WindowShortcut);
    addAction(acAlphaMinus);
    connect(acAlphaMinus, &QAction::triggered, this, [this] {
        m_alpha = m_alpha <= 50 ? 25 : m_alpha - 25;
        setWindowOpacity(m_alpha / 255.0);
    });

    m_modeGroup = new QActionGroup(this);
    acModeGraph = NewAction(nullptr, "Graph");
    acModeGraph->setProperty("qxImage", 6);
    acModeGraph->setShortcut(QKeySequence(Qt::Key_G));
    acModeGraph->setCheckable(true);
    acModeGraph->setChecked(true);
    acModeProcess = NewAction(nullptr, "Applications");
    acModeProcess->setProperty("qxImage", 7);
    acModeProcess->setShortcut(QKeySequence(Qt::Key_A));
    acModeProcess->setCheckable(true);
    m_modeGroup->addAction(acModeGraph);
    m_modeGroup->addAction(acModeProcess);
    for (QAction* mode : {acModeGraph, acModeProcess})
        connect(mode, &QAction::triggered, this, [this, mode] {
            mode->setChecked(true);
            ApplyMode();
            UpdateActions();
        });

    acAutoOpen = NewAction(nullptr, "Open at Startup");
    acAutoOpen->setCheckable(true);
    connect(acAutoOpen, &QAction::triggered, this, [this] {
        Step("saving the graph window's flags", [this] { SaveFlags(); });
        UpdateActions();
    });

    acLockMode = NewAction(nullptr, "Lock window position");
    acLockMode->setCheckable(true);
    connect(acLockMode, &QAction::triggered, this, [this] {
        Step("saving the graph window's flags", [this] { SaveFlags(); });
        ApplyLock();
        UpdateActions();
    });

    m_dockGroup = new QActionGroup(this);
    acDockAbove = NewAction("Dock at Top of Screen", nullptr);
    acDockBelow = NewAction("Dock at Bottom of Screen", nullptr);
    acDockFloat = NewAction("Floating on Desktop", nullptr);
    const std::array<QAction*, 3> docks{acDockFloat, acDockAbove, acDockBelow};
    for (int mode = 0; mode < 3; ++mode) {
        QAction* dock = docks[static_cast<size_t>(mode)];
        dock->setCheckable(true);
        m_dockGroup->addAction(dock);
        connect(dock, &QAction::triggered, this, [this, mode] {
            Step("docking the graph window", [this, mode] { SetDockMode(mode); });
            UpdateActions();
        });
    }
    acDockFloat->setChecked(true);

    acClose = NewAction("Close", nullptr);
    connect(acClose, &QAction::triggered, this, &QWidget::close);

    acToolbar = NewAction("Toolbar", nullptr);
    acToolbar->setCheckable(true);
    connect(acToolbar, &QAction::triggered, this, [this] {
        Step("showing or hiding the toolbar", [this] {
            TSettings& settings = m_services->Settings();
            settings.GraphToolbar = !settings.GraphToolbar;
            m_services->SaveSettings();
            ApplySettings();
        });
    });

    acClear = NewAction("Clear", nullptr);
    connect(acClear, &QAction::triggered, this, [this] { Step("clearing the graph", [this] { Clear(); }); });

    for (QAction* a : {acAutoOpen, acFontPlus, acFontMinus, acBackward, acForward, acModeGraph, acModeProcess,
                       acLockMode})
        m_tbGraph->addAction(a);
}

namespace {

bool MenuHolds(const QMenu& menu, const QAction* action)
{
    for (QAction* a : menu.actions()) {
        if (a == action)
            return true;
        if (a->menu() && MenuHolds(*a->menu(), action))
            return true;
    }
    return false;
}

}  // namespace

void TfmGraph::CreateMenu()
{
    // The main form's actions, those its tray menu offers (windows not in this build
    // are left out there, and so here).
    TfmMainView* main = fmMainView.data();
    auto mainGroup = [this, main](std::initializer_list<QAction* TfmMainView::*> members) {
        bool added = false;
        if (!main)
            return;
        for (QAction* TfmMainView::*member : members) {
            QAction* action = main->*member;
            if (action && MenuHolds(main->pmMain(), action)) {
                if (!added)
                    m_pmMain.addSeparator();
                m_pmMain.addAction(action);
                added = true;
            }
        }
    };
    m_pmMain.addAction(acClose);
    m_pmMain.addAction(acClear);
    m_pmMain.addAction(acToolbar);
    mainGroup({&TfmMainView::acSpeedTest, &TfmMainView::acUsageReport, &TfmMainView::acQuota,
               &TfmMainView::acSettings});
    m_pmMain.addSeparator();
    m_pmMain.addAction(acDockAbove);
    m_pmMain.addAction(acDockBelow);
    m_pmMain.addAction(acDockFloat);
    mainGroup({&TfmMainView::acConnectionMonitor, &TfmMainView::acNetstat});
    mainGroup({&TfmMainView::acExit});
}

void TfmGraph::CreateProcesses()
{
    m_processes = new TProcesses(this);
    m_body->insertWidget(1, m_processes, 1);
    const int w = width();
    const struct {
        const char* Title;
        int Width;
    } columns[] = {{"Application", w / 2}, {"Download", w / 4}, {"Upload", w / 4}};
    for (const auto& c : columns) {
        TVirtualTreeColumn* column = m_processes->Header().Columns().Add();
        column->SetText(Tr(c.Title));
        column->SetWidth(c.Width);
    }
    m_processes->SetPopupMenu(&m_pmProcessLookup);
    // Its menu at the pointer (from the keyboard: at the focused row), within the
    // whole screen, as the window's own menu.
    m_processes->OnContextPopup = [this](TBaseVirtualTree* tree, QPoint p, bool& handled) {
        handled = true;
        PopupMenuAt(m_pmProcessLookup, tree->viewport()->mapToGlobal(p.x() < 0 && p.y() < 0 ? QPoint(0, 0) : p));
    };
    m_processes->SetTreeOptions(TCommonTreeOptions(ctoCopy | ctoMultiSelect | ctoHeader));
    m_processes->setVisible(false);

    const auto whenSelected = [this](TUpdateAction* sender) { sender->setEnabled(ProcessRowSelected()); };
    acOpenLocation = new TUpdateAction(Tr("Open File Location"), this);
    acSearchWeb = new TUpdateAction(Tr("Search the Web"), this);
    acProperties = new TUpdateAction(Tr("Properties"), this);
    for (TUpdateAction* a : {acOpenLocation, acSearchWeb, acProperties})
        a->OnUpdate = whenSelected;
    // The row's application is looked up when the command runs: the list may have
    // been rebuilt since the menu opened.
    connect(acOpenLocation, &QAction::triggered, this, [this] {
        if (TProcessRateItem* item = ProcessRowSelected() ? m_processes->GetSelectedRate() : nullptr)
            ProcessLookup().OpenFileLocation(item->ImagePath);
    });
    connect(acSearchWeb, &QAction::triggered, this, [this] {
        if (TProcessRateItem* item = ProcessRowSelected() ? m_processes->GetSelectedRate() : nullptr)
            ProcessLookup().SearchWeb(item->Description);
    });
    connect(acProperties, &QAction::triggered, this, [this] { ShowProperties(); });
    // The Copy items the list adds come after these.
    const QList<QAction*> added = m_pmProcessLookup.actions();
    QAction* first = added.value(0);
    m_pmProcessLookup.insertActions(first, {acProperties, acOpenLocation, acSearchWeb});
    if (first)
        m_pmProcessLookup.insertSeparator(first);
    connect(&m_pmProcessLookup, &QMenu::aboutToShow, this, [this] { UpdateMenuActions(m_pmProcessLookup); });
}

bool TfmGraph::ProcessRowSelected()
{
    return m_processes && acModeProcess->isChecked() && !acModeGraph->isChecked()
        && m_processes->GetSelectedRate() != nullptr;
}

QWidget* TfmGraph::ShowProperties()
{
    TProcessRateItem* item = ProcessRowSelected() ? m_processes->GetSelectedRate() : nullptr;
    if (!item)
        return nullptr;
    auto* window = new TfmProcessProperties(this);
    window->AddProperty(QStringLiteral("Process ID"), item->GetPIDText());
    window->AddProperty(QStringLiteral("Application"), item->ImagePath);
    window->AddProperty(QStringLiteral("Description"), item->Description);
    window->show();
    return window;
}

void TfmGraph::UpdateActions()
{
    const bool graphVisible = !m_histogram->isHidden();
    const bool locked = acLockMode->isChecked();
    acBackward->setEnabled(graphVisible);
    acForward->setEnabled(graphVisible);
    for (QAction* a : {acFontPlus, acFontMinus, acFontReset})
        a->setEnabled(graphVisible && !locked);
    const TSettings& settings = m_services->Settings();
    const bool alpha = settings.EnableOpacity;
    acAlphaPlus->setEnabled(alpha);
    acAlphaMinus->setEnabled(alpha);
    const bool tracking = m_trackMode == 1;
    for (QAction* a : {acModeGraph, acModeProcess}) {
        a->setEnabled(tracking);
        a->setVisible(tracking);
    }
    acAutoOpen->setProperty("qxImage", acAutoOpen->isChecked() ? 1 : 0);
    acLockMode->setProperty("qxImage", locked ? 9 : 8);
    const bool canDock = !locked && m_services->DockSupported();
    acDockAbove->setEnabled(canDock);
    acDockBelow->setEnabled(canDock);
    acDockFloat->setEnabled(!locked);
    acClose->setVisible(m_frameless);
    acToolbar->setChecked(settings.GraphToolbar);
    acClear->setEnabled(acModeGraph->isChecked() || m_trackMode != 1);
    const QColor text = ToQColor(settings.TextColor);
    for (QAction* a : m_tbGraph->actions())
        a->setIcon(GraphToolbarIcon(IconIndexOf(a), text));
}

void TfmGraph::UpdateGraph()
{
    if (OnGetHistories) {
        TRateHistory received;
        TRateHistory sent;
        OnGetHistories(received, sent);
        m_histogram->SetSamples(received, sent);
    }
    if (m_processes && acModeProcess->isChecked() && !acModeGraph->isChecked())
        m_processes->UpdateList();
    if (m_barPanel) {
        const uint64_t max = m_histogram->GetScaleMax();
        m_barPanel->SetMaxIn(max);
        m_barPanel->SetMaxOut(max);
        m_barPanel->SetRateIn(m_histogram->GetCurrentReceived());
        m_barPanel->SetRateOut(m_histogram->GetCurrentSent());
    }
}

bool TfmGraph::ClickThrough() const
{
    return windowFlags().testFlag(Qt::WindowTransparentForInput);
}

bool TfmGraph::ApplyWindowFlags(Qt::WindowFlags flags)
{
    // Compared with what was asked last: once the native window exists, Qt adds the
    // hints of the window's type (title, system menu, close button) to windowFlags(),
    // and every settings change would recreate the window, which comes back shifted
    // by the frame round it.
    if (m_flagsAsked && flags == m_askedFlags)
        return false;
    m_flagsAsked = true;
    m_askedFlags = flags;
    if (flags == windowFlags())
        return false;
    // Changing the flags recreates the native window, which hides it; the caller
    // places it and shows it again.
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    return wasVisible;
}

void TfmGraph::ApplySettings()
{
    ApplySettings(true);
}

void TfmGraph::ApplySettings(bool saveMove)
{
    const TSettings& s = m_services->Settings();
    ApplyMode();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(s.EnableGradient ? s.GradientColor : s.BackColor));
    pal.setColor(QPalette::WindowText, ToQColor(s.TextColor));
    pal.setColor(QPalette::ButtonText, ToQColor(s.TextColor));
    setPalette(pal);
    setAutoFillBackground(true);
    // The style paints a tool bar in its own colours; the window's colour goes on
    // through a style sheet.
    const TGraphChrome chrome = GraphChrome(pal.color(QPalette::Window), ToQColor(s.TextColor));
    m_tbGraph->setStyleSheet(
        QStringLiteral("QToolBar { background: %1; border: none; spacing: 2px; }"
                       "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 3px; }"
                       "QToolButton:hover { background: %2; border-color: %4; }"
                       "QToolButton:checked { background: %3; border-color: %4; }"
                       "QToolButton:pressed { background: %3; border-color: %4; }")
            .arg(pal.color(QPalette::Window).name(), chrome.Hover.name(), chrome.Pressed.name(),
                 chrome.Border.name()));
    m_histogram->ApplyGraphSettings(s);

    m_frameless = !s.GraphTitleBar || m_dockMode != 0;
    // Click-through only with the opacity on: a window that cannot be clicked must at
    // least show what lies beneath.
    const bool clickThrough = s.ClickThrough && s.EnableOpacity;
    Qt::WindowFlags flags = Qt::Tool;
    if (m_frameless)
        flags |= Qt::FramelessWindowHint;
    if (s.AlwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    if (clickThrough)
        flags |= Qt::WindowTransparentForInput;

    if (saveMove && m_dockMode == 0 && m_shown) {
        // A move of the last second not yet written would be lost to the reload.
        tmDelaySaveTimer();
    }
    const QRect place = QRect(pos(), size());
    const bool reshow = ApplyWindowFlags(flags);
    if (m_dockMode == 0)
        LoadBounds(false, saveMove && !reshow);  // undocked, it leaves the docked place
    else if (reshow)
        PlaceAt(place);
    if (reshow)
        show();
    // The window shown anew is a new X window: its reservation of the screen's edge
    // goes with it, as the lock's hints do below.
    if (reshow && m_dockMode != 0)
        PlaceDocked();

    m_alpha = s.EnableOpacity ? static_cast<uint8_t>(std::lround(std::clamp(s.GraphOpacity, 0, 100) * 255.0 / 100))
                              : 255;
    setWindowOpacity(m_alpha / 255.0);

    if (s.DisplayAnibars) {
        if (!m_barPanel) {
            m_barPanel = new TBarPanel(this);
            m_barPanel->setFixedWidth(30);
            m_body->addWidget(m_barPanel);
            m_barPanel->CreateBars();
        }
        m_barPanel->SetGradient(s.EnableGradient);
        m_barPanel->SetInColor(ToQColor(s.RecvColor));
        m_barPanel->SetOutColor(ToQColor(s.SendColor));
        m_barPanel->SetBackColor(ToQColor(s.BackColor));
        m_barPanel->SetGradientColor(ToQColor(s.GradientColor));
    } else if (m_barPanel) {
        delete m_barPanel;
        m_barPanel = nullptr;
    }
    if (m_processes) {
        // Upload before download when the display order says so.
        TVirtualTreeColumns& columns = m_processes->Header().Columns();
        const bool uploadFirst = s.DisplayOrder == 1;
        columns[1]->SetPosition(uploadFirst ? 2 : 1);
        columns[2]->SetPosition(uploadFirst ? 1 : 2);
        QFont font(s.FontName.isEmpty() ? m_processes->font().family() : s.FontName);
        if (s.FontSize > 0)
            font.setPointSize(s.FontSize);
        m_processes->setFont(font);
        m_processes->Header().SetFont(font);
        QPalette colours = m_processes->palette();
        colours.setColor(QPalette::Base, ToQColor(s.BackColor));
        colours.setColor(QPalette::Window, ToQColor(s.BackColor));
        colours.setColor(QPalette::Text, ToQColor(s.TextColor));
        // The header's face and caption (the face would stay the desktop's).
        colours.setColor(QPalette::Button, GraphChrome(ToQColor(s.BackColor), ToQColor(s.TextColor)).HeaderFace);
        colours.setColor(QPalette::ButtonText, ToQColor(s.TextColor));
        m_processes->setPalette(colours);
        m_processes->SetRateColors(ToQColor(s.RecvColor), ToQColor(s.SendColor));
    }
    m_tbGraph->setVisible(s.GraphToolbar);
    ApplyLock();
    UpdateActions();
}

void TfmGraph::ApplyMode()
{
    if (m_trackMode != 1)
        return;
    m_histogram->setVisible(acModeGraph->isChecked());
    if (m_processes) {
        const bool show = acModeProcess->isChecked();
        m_processes->setVisible(show);
        if (show && OnGetHistories)
            m_processes->UpdateList();  // not an empty list until the next tick
    }
}

void TfmGraph::ApplyLock()
{
    // Locked, the window stays where it is: a fixed size, the window manager asked to
    // offer neither moving nor sizing, and our own dragging and edge sizing off.
    const bool locked = acLockMode->isChecked();
    if (locked && m_shown)
        setFixedSize(size());
    else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (testAttribute(Qt::WA_WState_Created))
        m_services->SetMoveLocked(*this, locked);
}

void TfmGraph::LoadBounds(bool cascade, bool keepPlace)
{
    const TGraphRow row = m_services->LoadGraphRow(m_adapterName);
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect primaryRect = primary ? primary->geometry() : QRect(0, 0, 800, 600);
    QRect bounds = GraphWindowBounds(row, desktop, primaryRect);
    if (cascade) {
        // Opened together (the hotkey opens every adapter's), windows must not hide
        // one another exactly.
        // Each steps aside by a title bar's height, right as much as down, so every
        // title stays in view: the height the window manager's frame gives an open
        // graph window above it; else, when none is framed yet (windows opened in one
        // go, as the hotkey and the position reset do), the height last seen on one;
        // else the style's.
        QList<QPoint> taken;
        int titleBar = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* other = qobject_cast<TfmGraph*>(w); other && other != this && other->isVisible()) {
                taken << other->pos();
                titleBar = std::max(titleBar, NoteTitleBar(*other));
            }
        if (titleBar <= 0)
            titleBar = g_titleBarSeen;
        if (titleBar <= 0)
            titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        QScreen* screen = QGuiApplication::screenAt(bounds.center());
        const QRect area = screen ? screen->availableGeometry() : primaryRect;
        bounds.moveTopLeft(CascadeGraphWindow(bounds, taken, area, titleBar > 0 ? titleBar : kGraphCascadeStep));
    }
    // A window the row says stands where it stands is left alone: placed anew, the
    // same place could still come out shifted by the frame round it.
    if (keepPlace && m_shown && bounds == m_lastSavedBounds)
        return;
    PlaceAt(bounds);
    m_lastSavedBounds = QRect(FramePos(), size());
}

QPoint TfmGraph::FramePos() const
{
    // The window manager's word on the frame (QWidget's own idea of it can lag
    // behind); before the window is framed, its place is the frame's already.
    const QWindow* handle = windowHandle();
    if (!handle || !testAttribute(Qt::WA_WState_Created) || !isVisible())
        return pos();
    const QMargins frame = handle->frameMargins();
    return geometry().topLeft() - QPoint(frame.left(), frame.top());
}

void TfmGraph::StoreOpeningPlace()
{
    // Settings applied later read the place again: a window that was never moved
    // would go back to the default place then, undoing its step aside.
    if (m_dockMode != 0)
        return;
    const QRect r(pos(), size());
    m_services->SaveGraphBounds(m_adapterName, r);
    m_lastSavedBounds = r;
}

void TfmGraph::PlaceAt(const QRect& bounds)
{
    const bool locked = acLockMode->isChecked() && m_shown;
    if (locked) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    const QWindow* handle = windowHandle();
    if (handle && testAttribute(Qt::WA_WState_Created) && isVisible()) {
        // A framed window is placed by its client area, the frame the window
        // manager reports added: the bounds are the frame's.
        const QMargins frame = handle->frameMargins();
        setGeometry(QRect(bounds.topLeft() + QPoint(frame.left(), frame.top()), bounds.size()));
    } else {
        move(bounds.topLeft());
        resize(bounds.size());
    }
    if (locked)
        setFixedSize(bounds.size());
}

void TfmGraph::LoadFlags()
{
    const TGraphRow row = m_services->LoadGraphRow(m_adapterName);
    if (!row.Found)
        return;
    m_zoom = std::clamp(row.Font, kGraphZoomMin, kGraphZoomMax);
    acAutoOpen->setChecked(row.Pinned);
    acLockMode->setChecked(row.Locked);
    m_storedDock = row.Dock;
    const int dock = row.Dock;
    QPointer<TfmGraph> self(this);
    // Docked once the window has finished showing.
    QMetaObject::invokeMethod(
        this, [self, dock] { if (self) self->RestoreDock(dock); }, Qt::QueuedConnection);
}

void TfmGraph::RestoreDock(int mode)
{
    QAction* action = mode == 1 ? acDockAbove : mode == 2 ? acDockBelow : acDockFloat;
    if (!m_services->DockSupported() || !action->isEnabled())
        return;
    action->setChecked(true);
    Step("docking the graph window", [this, mode] { SetDockMode(mode); });
    UpdateActions();
}

void TfmGraph::SaveBounds()
{
    if (!m_shown || m_dockMode != 0)
        return;  // a docked window never overwrites the floating place
    const QRect r(FramePos(), size());
    m_services->SaveGraphBounds(m_adapterName, r);
    m_lastSavedBounds = r;
}

void TfmGraph::tmDelaySaveTimer()
{
    // A step that finds the place saved ends the wait for the next move; one that
    // saves (or fails to) keeps it, so a failed save is tried again a second later.
    if (!m_shown || m_dockMode != 0 || QRect(FramePos(), size()) == m_lastSavedBounds) {
        m_tmDelaySave.stop();
        return;
    }
    SaveBounds();
}

void TfmGraph::SaveFlags()
{
    // Where docking is unsupported the row keeps the dock it asks for.
    const int dock = m_services->DockSupported() ? m_dockMode : m_storedDock;
    m_services->SaveGraphFlags(m_adapterName, acAutoOpen->isChecked(), m_zoom, dock, acLockMode->isChecked());
}

void TfmGraph::ChangeZoom(double zoom)
{
    if (!acFontPlus->isEnabled())
        return;
    m_zoom = std::clamp(zoom, kGraphZoomMin, kGraphZoomMax);
    m_histogram->SetZoom(m_zoom);
    Step("saving the graph window's flags", [this] { SaveFlags(); });
}

void TfmGraph::Clear()
{
    // Only the recording copy reads and books counters: another copy must not write
    // usage rows the recording one writes too.
    if (m_services->IsPrimary()) {
        m_services->Refresh();
        m_services->SaveToDB();
    }
    m_services->ResetItem(m_adapterName);
    m_histogram->Clear();
}

void TfmGraph::SetDockMode(int mode)
{
    if (mode != 0 && !m_services->DockSupported()) {
        qCInfo(lcGui) << "docking is not supported in this session";
        return;
    }
    if (mode == 1 || mode == 2) {
        if (m_dockMode == 0) {
            tmDelaySaveTimer();  // the floating place comes back on undocking
            LeaveDockOrder(this);
            DockOrder().emplace_back(this);
            m_dockMode = mode;
            ApplySettings();  // frameless while docked
        }
        m_dockMode = mode;
        m_storedDock = mode;
        PlaceDocked();
        SaveFlags();
        QPointer<TfmGraph> self(this);
        QMetaObject::invokeMethod(
            this, [self] { if (self && self->m_dockMode != 0) self->setGeometry(self->m_dockedRect); },
            Qt::QueuedConnection);
    } else if (m_dockMode != 0) {
        m_services->SetStrut(*this, 0, {});
        m_strut = {};
        m_dockMode = 0;
        m_storedDock = 0;
        LeaveDockOrder(this);
        PlaceLaterDocks();
        TX11PanelWatcher::TellOwnChanged();
        // The frame comes back and the floating place is loaded again; the docked
        // place must not be taken for a move.
        ApplySettings(false);
        SaveFlags();
    }
}

void TfmGraph::PlaceDocked(bool onlyWhenMoved)
{
    // A docked window shown again after it was closed docks anew, after the others.
    if (std::none_of(DockOrder().begin(), DockOrder().end(),
                     [this](const QPointer<TfmGraph>& g) { return g.data() == this; }))
        DockOrder().emplace_back(this);
    QScreen* monitor = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!monitor)
        return;
    // The shell's place for an application bar: the monitor less what the panels and
    // the other programs' docks reserve (this program's own reservations are not
    // counted, the window's own least of all: re-docking would move it inward). Found
    // in the X server's pixels, where a screen keeps its origin and its size is its
    // device-independent size times its ratio.
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> device;
    QRect root;
    qsizetype at = -1;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect g = screens[i]->geometry();
        const double r = screens[i]->devicePixelRatio();
        device << QRect(g.topLeft(), QSize(int(std::lround(g.width() * r)), int(std::lround(g.height() * r))));
        root |= device.last();
        if (screens[i] == monitor)
            at = i;
    }
    const QRect m = monitor->geometry();
    const double ratio = monitor->devicePixelRatio();
    const QSize rootSize(root.right() + 1, root.bottom() + 1);
    QRect area = m;
    if (at >= 0) {
        QList<TStrut> struts = m_services->OtherStruts();
        for (const QPointer<TfmGraph>& earlier : DockOrder()) {
            if (earlier.data() == this)
                break;
            if (earlier && earlier->m_dockMode != 0 && earlier->isVisible())
                struts << TStrut::FromPartial(earlier->m_strut);
        }
        const QList<TScreenPanels> panels = PanelsFromStruts(device, rootSize, struts);
        const QRect available = PanelsToLogical(panels[at], m, ratio).Available;
        if (available.width() > 0 && available.height() > 0)
            area = available;
    }
    const int h = std::min(height(), area.height());
    const QRect place = m_dockMode == 1 ? QRect(area.left(), area.top(), area.width(), h)
                                        : QRect(area.left(), area.bottom() + 1 - h, area.width(), h);
    if (onlyWhenMoved && place == m_dockedRect)
        return;
    m_dockedRect = place;
    // The strut reserves the window's own rectangle, in the server's pixels.
    const auto dev = [&](int v, int origin) { return origin + int(std::lround((v - origin) * ratio)); };
    const QRect deviceRect(QPoint(dev(m_dockedRect.left(), m.left()), dev(m_dockedRect.top(), m.top())),
                           QPoint(dev(m_dockedRect.right() + 1, m.left()) - 1, dev(m_dockedRect.bottom() + 1, m.top()) - 1));
    const std::array<uint32_t, 12> strut = GraphStrut(m_dockMode, deviceRect.height(), deviceRect, rootSize);
    m_services->SetStrut(*this, m_dockMode, strut);
    const bool strutChanged = strut != m_strut;
    m_strut = strut;
    setGeometry(m_dockedRect);
    if (strutChanged) {
        PlaceLaterDocks();
        // The taskbar mini window sits beyond the docked graphs at its edge.
        TX11PanelWatcher::TellOwnChanged();
    }
    // A docked window follows its screen's changes (one hook, on the current screen)
    // and the panels' (a panel that starts after the program at log-in, a dock that
    // moves or ends). The window's own strut changes the work area too, but not its
    // place, which leaves it out.
    disconnect(m_screenHook);
    m_screenHook = connect(monitor, &QScreen::geometryChanged, this, [this] {
        if (m_dockMode != 0)
            Step("docking the graph window", [this] { PlaceDocked(); });
    });
    if (!m_panelWatcher) {
        m_panelWatcher = new TX11PanelWatcher(this);
        connect(m_panelWatcher, &TX11PanelWatcher::Changed, this, [this] {
            if (m_dockMode != 0)
                Step("docking the graph window", [this] { PlaceDocked(true); });
        });
    }
}

void TfmGraph::PlaceLaterDocks()
{
    // From the event loop: the later windows read this one's strip as it stands then.
    bool later = false;
    for (const QPointer<TfmGraph>& graph : DockOrder()) {
        if (graph.data() == this) {
            later = true;
            continue;
        }
        if (!later || !graph)
            continue;
        QMetaObject::invokeMethod(
            graph.data(), [graph] {
                if (graph && graph->m_dockMode != 0)
                    graph->Step("docking the graph window", [g = graph.data()] { g->PlaceDocked(true); });
            },
            Qt::QueuedConnection);
    }
}

void TfmGraph::setVisible(bool visible)
{
    // The first place is set before the native window exists: a place set then is
    // the frame's, the window manager's frame drawn below and right of it. Set on
    // the native window, the same point would be the client's, the frame above and
    // left of it, and the cascade's step would come out short by the frame.
    if (visible && !m_shown && !testAttribute(Qt::WA_WState_Created)) {
        Step("opening the graph window", [this] {
            LoadBounds(true);
            StoreOpeningPlace();
        });
        m_placed = true;
    }
    QWidget::setVisible(visible);
}

void TfmGraph::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    Step("opening the graph window", [this] {
        if (!m_placed) {
            LoadBounds(true);
            StoreOpeningPlace();
        }
        LoadFlags();
        m_shown = true;
        ApplyLock();
        UpdateGraph();
        m_histogram->SetZoom(m_zoom);
        UpdateActions();
    });
    m_shown = true;
}

void TfmGraph::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (!m_tmDelaySave.isActive())
        m_tmDelaySave.start();
}

void TfmGraph::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_tmDelaySave.isActive())
        m_tmDelaySave.start();
}

void TfmGraph::closeEvent(QCloseEvent* event)
{
    NoteTitleBar(*this);
    if (m_shown)
        Step("saving the graph window", [this] {
            SaveBounds();
            SaveFlags();
        });
    if (m_dockMode != 0) {
        m_services->SetStrut(*this, 0, {});
        m_strut = {};
        // The windows docked after it move back towards the edge, and so does the
        // taskbar mini window.
        PlaceLaterDocks();
        LeaveDockOrder(this);
        TX11PanelWatcher::TellOwnChanged();
    }
    QWidget::closeEvent(event);
}

bool TfmGraph::FormMouseDown(QWidget* source, QMouseEvent* event)
{
    m_pressHeld = false;
    if (event->button() != Qt::LeftButton || m_dockMode != 0 || acLockMode->isChecked() || !windowHandle())
        return false;
    m_pressHeld = true;
    m_pressAt = event->globalPosition().toPoint();
    m_pressEdges = {};
    if (m_frameless)
        m_pressEdges = GraphResizeEdges(source->mapTo(this, event->position().toPoint()), size());
    return true;
}

bool TfmGraph::FormMouseMove(QMouseEvent* event)
{
    if (!m_pressHeld)
        return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        m_pressHeld = false;  // released where we did not see it
        return false;
    }
    const QPoint delta = event->globalPosition().toPoint() - m_pressAt;
    if (delta.manhattanLength() < QApplication::startDragDistance())
        return true;
    m_pressHeld = false;
    QWindow* handle = windowHandle();
    if (!handle || m_dockMode != 0 || acLockMode->isChecked())
        return false;
    if (m_pressEdges)
        return handle->startSystemResize(m_pressEdges);
    return handle->startSystemMove();
}

void TfmGraph::FormMouseUp(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressHeld = false;
}

void TfmGraph::UpdateCursor(QWidget* source, const QPoint& pos)
{
    Qt::Edges edges;
    if (m_frameless && m_dockMode == 0 && !acLockMode->isChecked())
        edges = GraphResizeEdges(source->mapTo(this, pos), size());
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges == Qt::LeftEdge || edges == Qt::RightEdge)
        shape = Qt::SizeHorCursor;
    else if (edges == Qt::TopEdge || edges == Qt::BottomEdge)
        shape = Qt::SizeVerCursor;
    if (shape == Qt::ArrowCursor)
        source->unsetCursor();
    else
        source->setCursor(shape);
}

bool TfmGraph::eventFilter(QObject* watched, QEvent* event)
{
    auto* source = qobject_cast<QWidget*>(watched);
    if (source && (source == m_histogram || source == m_tbGraph)) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A press on a toolbar button is the button's.
            if (source == m_tbGraph && m_tbGraph->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
                return false;
            if (FormMouseDown(source, static_cast<QMouseEvent*>(event)))
                return true;
        } else if (event->type() == QEvent::MouseMove) {
            UpdateCursor(source, static_cast<QMouseEvent*>(event)->position().toPoint());
            if (FormMouseMove(static_cast<QMouseEvent*>(event)))
                return true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            FormMouseUp(static_cast<QMouseEvent*>(event));
        } else if (event->type() == QEvent::ContextMenu) {
            PopupMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfmGraph::mousePressEvent(QMouseEvent* event)
{
    if (!FormMouseDown(this, event))
        QWidget::mousePressEvent(event);
}

void TfmGraph::mouseMoveEvent(QMouseEvent* event)
{
    if (!FormMouseMove(event))
        QWidget::mouseMoveEvent(event);
}

void TfmGraph::mouseReleaseEvent(QMouseEvent* event)
{
    FormMouseUp(event);
    QWidget::mouseReleaseEvent(event);
}

void TfmGraph::contextMenuEvent(QContextMenuEvent* event)
{
    PopupMenu(event->globalPos());
}

void TfmGraph::PopupMenu(const QPoint& pointer)
{
    // At the pointer within the whole screen: the work area, which a docked window's
    // own reservation takes it out of, would open it above a graph docked at the
    // bottom or below one docked at the top.
    PopupMenuAt(m_pmMain, pointer);
}

}  // namespace quellix
