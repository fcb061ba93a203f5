// The floating live graph of one adapter (TfmGraph) and the list of applications
// with their current rates that it can show instead (TProcessRateList). What the
// window remembers per adapter (bounds, zoom, pinned, dock, lock) lives in the
// adapter's ADAPTER row; what all graph windows share lives in the settings. The
// window reaches the engine through TGraphServices, so a test drives it with a fake.
// Docking reserves screen space through X11 struts; other sessions cannot dock.
#pragma once

#include "core/adapters.h"
#include "core/db_graph_rows.h"
#include "core/rate_history.h"
#include "general/guard.h"
#include "gui/common_tree.h"

#include <QAction>
#include <QActionGroup>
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
#include <vector>

class QToolBar;
class QHBoxLayout;

namespace quellix {

class TBarPanel;
class THistogram;
class TProcessDict;
class TProcessIconCache;
class TVTImageList;

// --- the applications' rates ----------------------------------------------------

// One application's current rates: its processes with the same image and description
// summed.
struct TProcessRateItem {
    uint64_t RateIn = 0;   // bytes per second
    uint64_t RateOut = 0;
    QString ImagePath;
    QString Description;
    std::vector<uint32_t> PIDs;  // in the order met

    // "12, 345": the ids as unsigned decimals joined by ", ".
    QString GetPIDText() const;
    // What identifies the row across rebuilds: image path and description.
    QString Key() const { return ImagePath + QLatin1Char('|') + Description; }
};

// The applications with traffic, busiest first; rebuilt whole on every update.
class TProcessRateList {
public:
    // From the process table, under its lock.
    void UpdateRates();
    // From a table the caller holds locked: excluded applications and processes
    // without traffic are skipped, processes of one key folded into one item.
    void UpdateRates(const TProcessDict& processes);

    int Count() const { return static_cast<int>(m_items.size()); }
    TProcessRateItem* Items(int index) const { return m_items[static_cast<size_t>(index)].get(); }
    // The row of a key, -1 when the application is gone.
    int IndexOfKey(const QString& key) const;

private:
    std::vector<std::unique_ptr<TProcessRateItem>> m_items;
};

// The applications list's cells: column 0 the description, 1 the download rate with
// "▼", 2 the upload rate with "▲", any other column empty (every text type alike).
QString ProcessRateText(const TProcessRateItem& item, int column);
// Column 0 by description (ASCII letters without case), 1 and 2 by rate (smaller
// first); 0 for other columns.
int CompareProcessRates(const TProcessRateItem& a, const TProcessRateItem& b, int column);

// The applications list of the graph window: the rates' rows busiest first (the
// header does not sort), each with its icon. A selection belongs to applications,
// not to row numbers: after every rebuild the selected rows are those of the
// applications selected before.
class TProcesses : public TCommonTree {
public:
    explicit TProcesses(QWidget* parent = nullptr);
    ~TProcesses() override;

    // Rebuilds the rows from the process table (under its lock) or from a table the
    // caller holds locked.
    void UpdateList();
    void UpdateList(const TProcessDict& processes);
    // The item of the first selected row, or null.
    TProcessRateItem* GetSelectedRate();
    TProcessRateList& Rates() { return m_rates; }
    TProcessIconCache& Icons() { return *m_icons; }

protected:
    void DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& initStates) override;
    void DoGetText(PVirtualNode node, TColumnIndex column, TVSTTextType textType, QString& text) override;
    void DoPaintText(PVirtualNode node, QPainter& canvas, TColumnIndex column, TVSTTextType textType) override;
    int DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column) override;
    TVTImageList* DoGetImageIndex(PVirtualNode node, TVTImageKind kind, TColumnIndex column, bool& ghosted,
                                  int& index) override;

private:
    template <class Fill>
    void Rebuild(Fill&& fill);
    TProcessRateItem* Item(PVirtualNode node);

    TProcessRateList m_rates;
    std::unique_ptr<TProcessIconCache> m_icons;
    TVTImageList* m_images = nullptr;  // the icons as the tree paints them; a child
};

// --- the window's arithmetic ---------------------------------------------------------

// Where a graph window opens: the stored bounds when all four exist, the size is at
// least 1 x 1 and fits the virtual desktop enlarged by 50 pixels on every side, and
// the whole rectangle lies inside it; otherwise half the primary screen wide and a
// quarter high, centred on it. 64-bit sums: stored values may be anything.
QRect GraphWindowBounds(const TGraphRow& row, const QRect& virtualDesktop, const QRect& primaryScreen);

// The zoom after a step (+0.2, -0.2), kept within 0.4 .. 5.4 and on a tenth.
double StepGraphZoom(double zoom, double step);

// The edges a press at pos grabs in a window of size without a frame: within 10
// pixels of a corner both edges, then of one edge that edge; none inside.
Qt::Edges GraphResizeEdges(const QPoint& pos, const QSize& size);

// The twelve values of _NET_WM_STRUT_PARTIAL (left, right, top, bottom, then the
// start and end of each edge's span) for a window of height pixels docked at the top
// (dockMode 1) or bottom (2) of monitor, in root-window pixels.
std::array<uint32_t, 12> GraphStrut(int dockMode, int height, const QRect& monitor, const QSize& root);

// The functions field of _MOTIF_WM_HINTS for a window whose hints are flags and
// functions: locked, moving, sizing and maximizing are taken away from what the
// window offers (every function when it states none); unlocked, moving and sizing
// come back. Answers the new flags and functions.
std::array<uint32_t, 2> GraphMotifFunctions(uint32_t flags, uint32_t functions, bool locked);

// --- the window ------------------------------------------------------------------------

// What the graph window asks of the engine and the shell.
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
    // Docking reserves an edge of the screen (X11 sessions).
    virtual bool DockSupported();
    // Sets the window's strut; dockMode 0 removes it.
    virtual void SetStrut(QWidget& window, int dockMode, const std::array<uint32_t, 12>& strut);
    // Asks the window manager to offer no moving or sizing of the window (X11 Motif
    // hints), or to offer them again; nothing in other sessions.
    virtual void SetMoveLocked(QWidget& window, bool locked);
};

// The services over the program's singletons.
std::unique_ptr<TGraphServices> CreateGraphServices();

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
    QRect LastSavedBounds() const { return m_lastSavedBounds; }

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
    // Saves the bounds when they changed since the last save (the delayed save).
    void tmDelaySaveTimer();
    void SaveBounds();
    void SaveFlags();
    void LoadBounds();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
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
    void LoadFlags();
    void ChangeZoom(double zoom);
    void Clear();
    void RestoreDock(int mode);
    void PlaceDocked();
    bool FormMouseDown(QWidget* source, QMouseEvent* event);
    void UpdateCursor(QWidget* source, const QPoint& pos);
    // Runs a handler under the guard; what it raises is shown.
    template <class Body>
    void Step(const char* name, Body&& body, TRecurringError* recurring = nullptr);

    QString m_adapterName;
    std::unique_ptr<TGraphServices> m_services;
    double m_zoom = 1.0;
    TBarPanel* m_barPanel = nullptr;
    bool m_shown = false;
    int m_dockMode = 0;
    int m_storedDock = 0;  // the dock the row asks for, kept where docking is unsupported
    uint8_t m_trackMode = 0;
    int m_alpha = 255;
    bool m_frameless = false;
    THistogram* m_histogram = nullptr;
    TProcesses* m_processes = nullptr;
    QMenu m_pmProcessLookup;
    QToolBar* m_tbGraph = nullptr;
    QHBoxLayout* m_body = nullptr;
    QRect m_lastSavedBounds;
    QRect m_dockedRect;
    QMetaObject::Connection m_screenHook;
    QMenu m_pmMain;
    QActionGroup* m_modeGroup = nullptr;
    QActionGroup* m_dockGroup = nullptr;
    QTimer m_tmDelaySave;
    TRecurringError m_saveError;
};

// Installs the maker that gives each adapter item its TfmGraph (start-up).
void InstallGraphWindows();

// What the main form does with the graph windows as a whole:
// the per-tick update of every open graph window;
void UpdateGraphWindows();
// the shared settings applied again to every open graph window;
void ApplySettingsToGraphWindows();
// at start-up, the windows of the pinned adapters: the row of every registry item is
// read first (the statement finalized and the lock released), then each pinned item
// that is active and has no window opens one;
void OpenPinnedGraphs(TAdapterListEx& list);
// the hotkey and tray toggle: with no window open, every active item opens its
// window; otherwise every open window closes.
void ToggleGraphWindows(TAdapterListEx& list);

}  // namespace quellix
