// The floating live graph of one adapter (TfmGraph): histogram, tool bar, menus,
// the applications list, docking and locking. What the window remembers per adapter
// (bounds, zoom, pinned, dock, lock) lives in the adapter's ADAPTER row and what all
// graph windows share in the settings; it reaches both, and the engine, only through
// TGraphServices. Which windows exist, and for which adapters, is gui/graph_registry.h's.
#pragma once

#include "core/adapters.h"
#include "core/db_graph_rows.h"
#include "core/rate_history.h"
#include "general/guard.h"
#include "gui/common_tree.h"
#include "gui/panels.h"

#include <QAction>
#include <QActionGroup>
#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QToolBar;
class QHBoxLayout;

namespace quellix {

class TBarPanel;
class THistogram;
class TProcesses;
class TSettings;
class TX11PanelWatcher;

// What the graph window asks of the engine and the shell. The settings, the
// database row and the X11 hints have defaults over the program's own (a test's
// fake keeps them and gets a real temporary database); the rest is each maker's.
class TGraphServices {
public:
    TGraphServices() = default;
    virtual ~TGraphServices();
    TGraphServices(const TGraphServices&) = delete;
    TGraphServices& operator=(const TGraphServices&) = delete;

    // This copy is the recording instance.
    virtual bool IsPrimary() = 0;
    // One reading of every counter, then the save of what was counted.
    virtual void Refresh() = 0;
    virtual void SaveToDB() = 0;
    // Empties the totals, bases and histories of the registry item of that name.
    virtual void ResetItem(const QString& adapterName) = 0;
    // A modal error box.
    virtual void ShowError(const QString& text) = 0;
    // The shared settings every graph window reads, and their save.
    virtual TSettings& Settings();
    virtual void SaveSettings();
    // The adapter's ADAPTER row: what the window remembers of its place and flags.
    virtual TGraphRow LoadGraphRow(const QString& adapterName);
    virtual void SaveGraphBounds(const QString& adapterName, const QRect& bounds);
    virtual void SaveGraphFlags(const QString& adapterName, bool pinned, double zoom, int dock, bool locked);
    // Docking reserves an edge of the screen (X11 sessions).
    virtual bool DockSupported();
    // Sets the window's strut and puts it on every virtual desktop; dockMode 0
    // removes the strut and leaves the window on the desktop shown.
    virtual void SetStrut(QWidget& window, int dockMode, const std::array<uint32_t, 12>& strut);
    // The edges the other programs' windows (panels, docks) reserve, in the X
    // server's pixels; the program's own windows are not among them. None outside
    // X11.
    virtual QList<TStrut> OtherStruts();
    // Asks the window manager to offer no moving or sizing of the window (X11 Motif
    // hints), or to offer them again; nothing in other sessions.
    virtual void SetMoveLocked(QWidget& window, bool locked);
};

// The services over the program's singletons.
std::unique_ptr<TGraphServices> CreateGraphServices();

// The colours of the window's own chrome, from the scheme's background and text:
// the tool-bar buttons' hover, pressed and checked fills and their border, and the
// applications list's header. Each is the background moved a share of the way to
// the text colour, so the text-coloured glyphs and captions keep their contrast in
// light and dark schemes alike (the style's own hover is near-white, which hid
// white glyphs; its header face ignored the scheme).
struct TGraphChrome {
    QColor Hover;
    QColor Pressed;
    QColor Border;
    QColor HeaderFace;
};
TGraphChrome GraphChrome(const QColor& back, const QColor& text);

class TfmGraph : public QWidget {
    Q_OBJECT
public:
    // A hidden window for the adapter named adapterName (its ADAPTER.NAME); it frees
    // itself when closed.
    explicit TfmGraph(const QString& adapterName, std::unique_ptr<TGraphServices> services = CreateGraphServices());
    ~TfmGraph() override;

    // Supplies the adapter's two histories; set before the window is first shown.
    std::function<void(TRateHistory& received, TRateHistory& sent)> OnGetHistories;

    // The per-tick update: the histories into the graph, the bars, the list.
    void UpdateGraph();
    // Applies the shared settings to this window.
    void ApplySettings();
    // 0 floating, 1 docked at the top of the screen, 2 at the bottom.
    void SetDockMode(int mode);

    QString AdapterName() const { return m_adapterName; }
    double Zoom() const { return m_zoom; }
    int DockMode() const { return m_dockMode; }
    bool Locked() const { return acLockMode->isChecked(); }
    bool ClickThrough() const;
    int AlphaValue() const { return m_alpha; }
    THistogram& Histogram() const { return *m_histogram; }
    TBarPanel* BarPanel() const { return m_barPanel; }
    QToolBar& Toolbar() const { return *m_tbGraph; }
    QMenu& pmMain() { return m_pmMain; }

    // The actions, for the menus, the toolbar and tests.
    QAction* acBackward = nullptr;
    QAction* acForward = nullptr;
    QAction* acFontPlus = nullptr;
    QAction* acFontMinus = nullptr;
    QAction* acFontReset = nullptr;
    QAction* acAlphaPlus = nullptr;
    QAction* acAlphaMinus = nullptr;
    QAction* acModeGraph = nullptr;
    QAction* acModeProcess = nullptr;
    QAction* acAutoOpen = nullptr;
    QAction* acLockMode = nullptr;
    QAction* acDockAbove = nullptr;
    QAction* acDockBelow = nullptr;
    QAction* acDockFloat = nullptr;
    QAction* acClose = nullptr;
    QAction* acToolbar = nullptr;
    QAction* acClear = nullptr;
    TUpdateAction* acOpenLocation = nullptr;
    TUpdateAction* acSearchWeb = nullptr;
    TUpdateAction* acProperties = nullptr;
    // The applications list; null unless applications are tracked.
    TProcesses* Processes() const { return m_processes; }
    QMenu& pmProcessLookup() { return m_pmProcessLookup; }
    // The properties window of the selected application (null without a selection).
    QWidget* ShowProperties();

    // The actions' enabled, visible, checked and image states (run after each
    // change; Qt has no idle update of actions).
    void UpdateActions();
    // Saves the bounds when they changed since the last save (the delayed save). Its
    // timer runs from a move or resize until a step finds nothing more to save.
    void tmDelaySaveTimer();
    QTimer& DelaySaveTimer() { return m_tmDelaySave; }
    void SaveBounds();
    void SaveFlags();
    // cascade: a window being opened steps aside from an open graph window at its
    // place. keepPlace: a window shown where the row still says is not placed anew.
    void LoadBounds(bool cascade = false, bool keepPlace = false);
    // Where the window manager's frame has its top-left corner (the window's own
    // place before it is framed).
    QPoint FramePos() const;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QAction* NewAction(const char* caption, const char* hint);
    void CreateActions();
    void CreateMenu();
    void CreateProcesses();
    bool ProcessRowSelected();
    // saveMove: write an unsaved move first (not when undocking: the window stands
    // at its docked place then).
    void ApplySettings(bool saveMove);
    void ApplyMode();
    void ApplyLock();
    // True when the window was visible and has to be shown again.
    bool ApplyWindowFlags(Qt::WindowFlags flags);
    void PlaceAt(const QRect& bounds);
    // The place a window opens at, kept in its row from the start.
    void StoreOpeningPlace();
    void LoadFlags();
    void ChangeZoom(double zoom);
    void Clear();
    void RestoreDock(int mode);
    // Places the docked window and reserves its strip; with onlyWhenMoved, nothing is
    // done where the place has not changed.
    void PlaceDocked(bool onlyWhenMoved = false);
    // The windows docked after this one place themselves again (from the event loop).
    void PlaceLaterDocks();
    // A press of the left button on the window's body is held until the pointer has
    // moved the drag distance with the button still down; only then does the window
    // manager move the window (or size it, at a frameless window's edge). A tap, whose
    // release comes at once, leaves the window where it is: a move started at the
    // press would wait for a release that has already happened.
    bool FormMouseDown(QWidget* source, QMouseEvent* event);
    bool FormMouseMove(QMouseEvent* event);
    void FormMouseUp(QMouseEvent* event);
    void UpdateCursor(QWidget* source, const QPoint& pos);
    // The window's menu at the pointer (global), within the window's screen.
    void PopupMenu(const QPoint& pointer);
    // Runs a handler under the guard; what it raises is shown after the handler
    // (gui/queued_step.h).after the handler
    // (gui/queued_step.h).
    template <class Body>
    void Step(const char* name, Body&& body, TRecurringError* recurring = nullptr);

    QString m_adapterName;
    std::unique_ptr<TGraphServices> m_services;
    double m_zoom = 1.0;
    TBarPanel* m_barPanel = nullptr;
    bool m_shown = false;
    bool m_placed = false;  // the first place was set before the native window existed
    int m_dockMode = 0;
    int m_storedDock = 0;  // the dock the row asks for, kept where docking is unsupported
    uint8_t m_trackMode = 0;
    int m_alpha = 255;
    bool m_frameless = false;
    Qt::WindowFlags m_askedFlags;  // the flags ApplySettings asked for last
    bool m_flagsAsked = false;
    THistogram* m_histogram = nullptr;
    TProcesses* m_processes = nullptr;
    QMenu m_pmProcessLookup;
    QToolBar* m_tbGraph = nullptr;
    QHBoxLayout* m_body = nullptr;
    QRect m_lastSavedBounds;
    QRect m_dockedRect;
    std::array<uint32_t, 12> m_strut{};  // the strip the docked window reserves now
    QMetaObject::Connection m_screenHook;
    TX11PanelWatcher* m_panelWatcher = nullptr;  // made at the first docking
    QMenu m_pmMain;
    QActionGroup* m_modeGroup = nullptr;
    QActionGroup* m_dockGroup = nullptr;
    QTimer m_tmDelaySave;
    TRecurringError m_saveError;
    bool m_pressHeld = false;  // a press waits for the drag distance
    QPoint m_pressAt;          // where it was, on the screen
    Qt::Edges m_pressEdges;    // the frameless window's edges it was on
};

}  // namespace quellix
