// The graph window: histogram, toolbar, menus, the ADAPTER row's memory, docking
// and the applications' rates.
#include "gui/graph.h"

#include "core/db.h"
#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/multi_sync.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/anibars.h"
#include "gui/controls/histogram.h"
#include "gui/main_view.h"
#include "gui/process_icon.h"
#include "gui/process_lookup.h"
#include "gui/process_properties.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "smarttree/painting.h"
#include "gui/qt_colors.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSet>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

#include <xcb/xcb.h>

namespace quellix {

namespace {

// The English literal is itself the lookup key, so a text must be spelled exactly as in the
// language table to be found there.
QString Tr(const char* text)
{
    return Lang().Translate(QString::fromUtf8(text));
}

// Both limits lie on the 0.2 steps that start at 1.0: three steps down give 0.4 and twenty-two
// steps up give 5.4, so stepping from the default lands exactly on either end.
constexpr double kZoomMin = 0.4;
constexpr double kZoomMax = 5.4;
// Width in pixels of the border strip of a frameless window that resizes instead of moving.
constexpr int kEdgeGrip = 10;

// The toolbar's pictures, drawn in the text colour: 0/1 pin off/on, 2/3 bigger and
// smaller text, 4/5 back and forward, 6 graph, 7 list, 8/9 unlocked and locked.
QIcon ToolbarIcon(int index, const QColor& color)
{
    // Twice the tool bar's 16 pixel icon size, so the picture is scaled down there; every
    // coordinate below is in this 32 by 32 square.
    const int size = 32;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (index) {
    case 0:
    case 1: {
        // A pin: filled head when pinned.
        p.setBrush(index == 1 ? QBrush(color) : Qt::NoBrush);
        p.drawEllipse(QPointF(16, 11), 7, 7);
        p.drawLine(QPointF(16, 18), QPointF(16, 29));
        break;
    }
    case 2:
    case 3: {
        QFont font = p.font();
        font.setPixelSize(20);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRect(0, 4, 22, 26), Qt::AlignCenter, QStringLiteral("A"));
        p.drawLine(QPointF(21, 9), QPointF(30, 9));
        if (index == 2)
            p.drawLine(QPointF(25.5, 4.5), QPointF(25.5, 13.5));
        break;
    }
    case 4:
    case 5: {
        // One drawing serves both arrows, mirrored about x = 16. For index 4, dir is -1: the shaft
        // runs from 26 to 6 and the two head strokes go from the tip at 6 back to x = 14.
        const double dir = index == 4 ? -1 : 1;
        p.drawLine(QPointF(16 - 10 * dir, 16), QPointF(16 + 10 * dir, 16));
        p.drawLine(QPointF(16 + 10 * dir, 16), QPointF(16 + 2 * dir, 8));
        p.drawLine(QPointF(16 + 10 * dir, 16), QPointF(16 + 2 * dir, 24));
        break;
    }
    case 6: {
        p.drawLine(QPointF(4, 4), QPointF(4, 28));
        p.drawLine(QPointF(4, 28), QPointF(29, 28));
        QPainterPath path(QPointF(6, 22));
        path.lineTo(13, 14);
        path.lineTo(19, 19);
        path.lineTo(28, 7);
        p.drawPath(path);
        break;
    }
    case 7: {
        for (int row = 0; row < 3; ++row) {
            const double y = 8 + row * 8;
            p.drawPoint(QPointF(6, y));
            p.drawLine(QPointF(11, y), QPointF(28, y));
        }
        break;
    }
    case 8:
    case 9: {
        p.drawRoundedRect(QRectF(7, 15, 18, 13), 2, 2);
        QPainterPath shackle(QPointF(11, 15));
        // Both locks share the left leg and the half circle over the top, from (11, 10) clockwise
        // to (21, 10). They differ in the right leg alone: closed it reaches the body at y = 15,
        // open it stops at 11.
        if (index == 9) {
            shackle.lineTo(11, 10);
            shackle.arcTo(QRectF(11, 4, 10, 12), 180, -180);
            shackle.lineTo(21, 15);
        } else {
            shackle.lineTo(11, 10);
            shackle.arcTo(QRectF(11, 4, 10, 12), 180, -180);
            shackle.lineTo(21, 11);
        }
        p.setBrush(Qt::NoBrush);
        p.drawPath(shackle);
        break;
    }
    // An unknown index gives a fully transparent icon.
    default:
        break;
    }
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

// An action without the property reads as 0, which is the picture of the pin that is off.
// acAutoOpen and acLockMode get their number in UpdateActions, because it follows their check
// state.
int IconIndexOf(const QAction* action)
{
    return action->property("qxImage").toInt();
}

}  // namespace

// --- the applications' rates ------------------------------------------------------------

QString TProcessRateItem::GetPIDText() const
{
    // The ids come out ascending, for example "812, 4077", because UpdateRates appends them in
    // process id order.
    QStringList ids;
    ids.reserve(static_cast<int>(PIDs.size()));
    for (uint32_t pid : PIDs)
        ids.append(QString::number(pid));
    return ids.join(QStringLiteral(", "));
}

// The track lock is held until the other overload has finished reading the table. The items made
// there copy their texts and sums, so the list stays usable after the lock is gone.
void TProcessRateList::UpdateRates()
{
    TProcessTrackLock track(ProcessTrack());
    UpdateRates(track.Dict());
}

// Builds the list anew: processes with traffic are grouped into one item per image path and
// description, their rates added up. Every item pointer handed out before this call is dangling
// afterwards, so the tree that shows the list must go through TProcesses::Rebuild.
void TProcessRateList::UpdateRates(const TProcessDict& processes)
{
    m_items.clear();
    // By process id, so that the ids of an item and the order of equal totals do not
    // depend on the table's hashing.
    std::vector<std::pair<TProcessKey, const TProcessItem*>> ordered;
    // The vector borrows raw pointers from the table, so the table must not change while this
    // method runs.
    ordered.reserve(static_cast<size_t>(processes.Count()));
    for (const auto& [key, process] : processes)
        ordered.emplace_back(key, process.get());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        // The start time decides between two entries whose process id was used twice, which makes
        // the order complete and repeatable.
        return a.first.PID != b.first.PID ? a.first.PID < b.first.PID : a.first.StartTime < b.first.StartTime;
    });
    // Points at the heap objects and not at the slots of m_items, so the pointers hold when the
    // vector grows and moves its unique_ptrs.
    QHash<QString, TProcessRateItem*> byKey;
    for (const auto& [processKey, process] : ordered) {
        if (process->Excluded)
            continue;
        int64_t rateIn = 0;
        int64_t rateOut = 0;
        process->GetRates(rateIn, rateOut);
        // A process idle in both directions gets no row and its id is not listed; one active
        // direction is enough to stay.
        if (rateIn <= 0 && rateOut <= 0)
            continue;
        const QString key = process->ImagePath + QLatin1Char('|') + process->Description;
        TProcessRateItem* item = byKey.value(key);
        if (!item) {
            auto fresh = std::make_unique<TProcessRateItem>();
            fresh->ImagePath = process->ImagePath;
            fresh->Description = process->Description;
            item = fresh.get();
            byKey.insert(key, item);
            m_items.push_back(std::move(fresh));
        }
        // A negative rate counts as zero. With -1 in and 500 out the process passes the test above
        // and adds 0 and 500; cast without the max, -1 would become a huge unsigned number.
        item->RateIn += static_cast<uint64_t>(std::max<int64_t>(rateIn, 0));
        item->RateOut += static_cast<uint64_t>(std::max<int64_t>(rateOut, 0));
        item->PIDs.push_back(processKey.PID);
    }
    // Busiest first; stable, so equal totals keep the order they were met in.
    std::stable_sort(m_items.begin(), m_items.end(), [](const auto& a, const auto& b) {
        return a->RateIn + a->RateOut > b->RateIn + b->RateOut;
    });
}

// Linear search over the current order; the index returned holds until the next UpdateRates, and
// -1 means the key has no traffic now.
int TProcessRateList::IndexOfKey(const QString& key) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Key() == key)
            return static_cast<int>(i);
    return -1;
}

// The column is the logical index in the order CreateProcesses adds them (application, download,
// upload), not the place on screen, which ApplySettings may swap.
QString ProcessRateText(const TProcessRateItem& item, int column)
{
    switch (column) {
    case 0: return item.Description;
    case 1: return Formatter().FormatRate(item.RateIn, QStringLiteral("▼"), 0);
    case 2: return Formatter().FormatRate(item.RateOut, QStringLiteral("▲"), 0);
    default: return {};
    }
}

// Gives -1, 0 or 1 in ascending order for the same logical columns as ProcessRateText. An unknown
// column compares equal, so it leaves rows unordered.
int CompareProcessRates(const TProcessRateItem& a, const TProcessRateItem& b, int column)
{
    // Compares instead of subtracting: the rates are unsigned 64-bit, and a difference would wrap
    // or not fit the int result.
    auto order = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (column) {
    case 0: {
        // ASCII letters without case; other characters by their code.
        const QString& x = a.Description;
        const QString& y = b.Description;
        // The common length is compared first. "App" and "apple" agree on their first three
        // letters, so the lengths 3 and 5 decide below and "App" comes first.
        const int n = static_cast<int>(std::min(x.size(), y.size()));
        for (int i = 0; i < n; ++i) {
            char16_t cx = x.at(i).unicode();
            char16_t cy = y.at(i).unicode();
            if (cx >= u'A' && cx <= u'Z')
                cx = static_cast<char16_t>(cx + 32);
            if (cy >= u'A' && cy <= u'Z')
                cy = static_cast<char16_t>(cy + 32);
            if (cx != cy)
                return cx < cy ? -1 : 1;
        }
        return order(static_cast<uint64_t>(x.size()), static_cast<uint64_t>(y.size()));
    }
    case 1: return order(a.RateIn, b.RateIn);
    case 2: return order(a.RateOut, b.RateOut);
    default: return 0;
    }
}

// --- the applications list ---------------------------------------------------------------------

TProcesses::TProcesses(QWidget* parent)
    : TCommonTree(parent), m_icons(std::make_unique<TProcessIconCache>(this))
{
    // The tree paints from this second list, which starts empty; DoGetImageIndex copies pictures
    // over from m_icons as they are needed. The cache must exist first, since its size sets the
    // list's size.
    m_images = new TVTImageList(m_icons->Size(), this);
    SetImages(m_images);
}

TProcesses::~TProcesses()
{
    // The rows go before the items they point at.
    Clear();
}

template <class Fill>
void TProcesses::Rebuild(Fill&& fill)
{
    // The applications selected, by key: the row numbers of the new list name other
    // applications once the order changed.
    QSet<QString> selected;
    for (PVirtualNode node = GetFirstSelected(); node; node = GetNextSelected(node))
        if (TProcessRateItem* item = Item(node))
            selected.insert(item->Key());
    QString focusedKey;
    if (FocusedNode())
        if (TProcessRateItem* item = Item(FocusedNode()))
            focusedKey = item->Key();
    // Rebuild works in three steps between BeginUpdate and EndUpdate: the old selection has been
    // noted as keys, fill() replaces the items, and the new rows are matched to the keys. An item
    // pointer from before fill() must not be used after it, which is why keys are kept and not
    // items.
    BeginUpdate();
    ClearSelection();
    fill();
    // The row count must match the list before the walk below, which uses a row's index to fetch
    // an item without a range check.
    SetRootNodeCount(static_cast<quint32>(m_rates.Count()));
    // DoInitNode stored each item's address in its row, and fill() has freed those items, so
    // existing rows have to be initialised again even when the count did not change.
    ReinitNode(RootNode(), true);
    PVirtualNode focus = nullptr;
    for (PVirtualNode node = GetFirst(); node; node = GetNext(node)) {
        const QString key = m_rates.Items(static_cast<int>(node->Index))->Key();
        if (selected.contains(key))
            SetSelected(node, true);
        if (!focusedKey.isEmpty() && key == focusedKey)
            focus = node;
    }
    // Set after the loop, once all selected rows are marked. An application that no longer has
    // traffic has no row, so its selection is dropped and no focus is set for it.
    if (focus)
        SetFocusedNode(focus);
    EndUpdate();
}

void TProcesses::UpdateList()
{
    // Takes the rates from the program's process table, under its lock.
    Rebuild([this] { m_rates.UpdateRates(); });
}

void TProcesses::UpdateList(const TProcessDict& processes)
{
    // The same rebuild from a table the caller supplies; this path takes no lock, so the caller
    // must keep the table unchanged meanwhile.
    Rebuild([this, &processes] { m_rates.UpdateRates(processes); });
}

// Maps a row to its item by position. The result is null for no row or for a row beyond the list,
// which can occur while the item count and the row count differ during a rebuild.
TProcessRateItem* TProcesses::Item(PVirtualNode node)
{
    if (!node || node->Index >= static_cast<quint32>(m_rates.Count()))
        return nullptr;
    return m_rates.Items(static_cast<int>(node->Index));
}

// With several rows selected the first one counts. The pointer lasts until the next UpdateList, so
// commands fetch it again when they run.
TProcessRateItem* TProcesses::GetSelectedRate()
{
    return Item(GetFirstSelected());
}

void TProcesses::DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& initStates)
{
    TCommonTree::DoInitNode(parent, node, initStates);
    // The row borrows the item; m_rates owns it. The destructor and Rebuild both depend on this
    // address being dropped or renewed when items go.
    SetNodeObject(node, Item(node));
}

void TProcesses::DoGetText(PVirtualNode node, TColumnIndex column, TVSTTextType, QString& text)
{
    // The same texts for the display and both export kinds.
    if (TProcessRateItem* item = Item(node))
        text = ProcessRateText(*item, column);
    else
        text.clear();
}

void TProcesses::DoPaintText(PVirtualNode node, QPainter& canvas, TColumnIndex column, TVSTTextType textType)
{
    // The base class sets its colours first, so the traffic colour below wins for the two rate
    // columns, and column 0 keeps what the base chose.
    TCommonTree::DoPaintText(node, canvas, column, textType);
    if (column == 1)
        canvas.setPen(ToQColor(Settings().RecvColor));
    else if (column == 2)
        canvas.setPen(ToQColor(Settings().SendColor));
}

int TProcesses::DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column)
{
    TProcessRateItem* a = Item(node1);
    TProcessRateItem* b = Item(node2);
    // A row without an item compares equal to any other, which leaves its place to the tree.
    if (!a || !b)
        return 0;
    return CompareProcessRates(*a, *b, column);
}

TVTImageList* TProcesses::DoGetImageIndex(PVirtualNode node, TVTImageKind kind, TColumnIndex column, bool& ghosted,
                                          int& index)
{
    // The base call may fill ghosted and index; a null result afterwards means this cell has no
    // picture of ours.
    TCommonTree::DoGetImageIndex(node, kind, column, ghosted, index);
    if (column != 0 || (kind != ikNormal && kind != ikSelected))
        return nullptr;
    TProcessRateItem* item = Item(node);
    if (!item)
        return nullptr;
    // The index comes from m_icons and is used on m_images, so both lists must hold the same
    // pictures in the same order. If the cache has 7 and the painted list 5, the loop below
    // appends numbers 5 and 6 before the list is returned.
    index = m_icons->GetImageIndex(item->ImagePath);
    // The cache only grows: new pictures join the painted list in the same order.
    while (m_images->Count() < m_icons->Count()) {
        QPixmap picture = QPixmap::fromImage(m_icons->Image(m_images->Count()));
        m_images->Add(QIcon(picture));
    }
    return m_images;
}

// --- the window's arithmetic -----------------------------------------------------------------

QRect GraphWindowBounds(const TGraphRow& row, const QRect& virtualDesktop, const QRect& primaryScreen)
{
    // Right and bottom as positions past the last pixel, all in 64 bits: a stored
    // value may be near the 32-bit limit and a sum of two must not wrap.
    const int64_t dl = int64_t{virtualDesktop.left()} - 50;
    // The allowed area is the whole desktop widened by 50 on each side. A 1920 by 1080 desktop at
    // the origin gives left -50, width 2020 and right edge 1970.
    const int64_t dt = int64_t{virtualDesktop.top()} - 50;
    const int64_t dw = int64_t{virtualDesktop.width()} + 100;
    const int64_t dh = int64_t{virtualDesktop.height()} + 100;
    const int64_t dr = dl + dw;
    const int64_t db = dt + dh;
    // A stored place counts when all four values are present; a partly filled row is treated like
    // no row.
    if (row.Left && row.Top && row.Width && row.Height) {
        const int64_t l = *row.Left;
        const int64_t t = *row.Top;
        const int64_t w = *row.Width;
        const int64_t h = *row.Height;
        const bool sizeOk = w >= 1 && h >= 1 && w <= dw && h <= dh;
        // The window must lie wholly inside the widened area. On that 1920 wide desktop a window
        // at left 1900 with width 100 ends at 2000, past 1970, so the default place is used. This
        // catches places saved on a monitor that has since been removed.
        const bool placeOk = l >= dl && l < dr && t >= dt && t < db && l + w <= dr && t + h <= db;
        if (sizeOk && placeOk)
            return QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(w), static_cast<int>(h));
    }
    // The default is half the width and a quarter of the height, centred. On a 1920 by 1080
    // primary screen that is 960 by 270 at (480, 405).
    const int w = primaryScreen.width() / 2;
    const int h = primaryScreen.height() / 4;
    return QRect(primaryScreen.left() + (primaryScreen.width() - w) / 2,
                 primaryScreen.top() + (primaryScreen.height() - h) / 2, w, h);
}

double StepGraphZoom(double zoom, double step)
{
    // Rounding to one decimal keeps binary fractions from piling up over many steps, so a stored
    // zoom stays a clean tenth. From 0.4 a step of -0.2 gives 0.2, which the clamp returns to 0.4.
    const double next = std::round((zoom + step) * 10.0) / 10.0;
    return std::clamp(next, kZoomMin, kZoomMax);
}

// Tells which border or corner a point in window coordinates grips; no edge means the inside.
// FormMouseDown and UpdateCursor both ask here, so the cursor shown agrees with what a press does.
Qt::Edges GraphResizeEdges(const QPoint& pos, const QSize& size)
{
    const bool left = pos.x() < kEdgeGrip;
    const bool top = pos.y() < kEdgeGrip;
    // For a width of 455 the right strip starts at x = 446, and the left one covers 0 to 9.
    const bool right = pos.x() > size.width() - kEdgeGrip;
    const bool bottom = pos.y() > size.height() - kEdgeGrip;
    Qt::Edges edges;
    // Corners are tested before single edges, because a point in a corner also satisfies both edge
    // tests. In a window too small for two strips, left and top win.
    if (left && top)
        return Qt::LeftEdge | Qt::TopEdge;
    if (right && top)
        return Qt::RightEdge | Qt::TopEdge;
    if (left && bottom)
        return Qt::LeftEdge | Qt::BottomEdge;
    if (right && bottom)
        return Qt::RightEdge | Qt::BottomEdge;
    if (left)
        return Qt::LeftEdge;
    if (right)
        return Qt::RightEdge;
    if (top)
        return Qt::TopEdge;
    if (bottom)
        return Qt::BottomEdge;
    return edges;
}

// Fills the twelve numbers of _NET_WM_STRUT_PARTIAL: left, right, top, bottom, then a start and
// end pair for each side. Sizes are in device pixels. Mode 0 or an unknown mode gives zeros
// throughout.
std::array<uint32_t, 12> GraphStrut(int dockMode, int height, const QRect& monitor, const QSize& root)
{
    std::array<uint32_t, 12> s{};
    // The property holds unsigned numbers, so a negative position becomes 0 instead of wrapping to
    // a huge reservation.
    const auto u = [](int64_t v) { return static_cast<uint32_t>(std::max<int64_t>(v, 0)); };
    const uint32_t startX = u(monitor.left());
    // The end is the last pixel covered, not the one after it: a 1920 wide monitor at x = 1920
    // spans 1920 to 3839. Without this range the reservation would apply across neighbouring
    // monitors.
    const uint32_t endX = u(int64_t{monitor.left()} + monitor.width() - 1);
    if (dockMode == 1) {
        // Struts are measured from the edge of the whole X screen, not of the monitor, so the
        // monitor's own offset is part of the number.
        s[2] = u(int64_t{monitor.top()} + height);  // top
        s[8] = startX;                              // top_start_x
        s[9] = endX;                                // top_end_x
    } else if (dockMode == 2) {
        // The gap between the monitor's bottom and the root's bottom is added. With a root height
        // of 1440, a monitor from 0 to 1080 and a window height of 161 this is 360 + 161 = 521.
        s[3] = u(int64_t{root.height()} - (int64_t{monitor.top()} + monitor.height()) + height);  // bottom
        s[10] = startX;  // bottom_start_x
        s[11] = endX;    // bottom_end_x
    }
    return s;
}

// --- the services --------------------------------------------------------------------------------

TGraphServices::~TGraphServices() = default;

// Docking relies on X11 window properties, so it is offered only under Qt's xcb platform with a
// live connection. On other platforms, such as Wayland, the dock actions stay disabled.
bool TGraphServices::DockSupported()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection();
}

// Publishes the reserved screen strip on the native window, or removes it for mode 0. Without an
// X11 connection it does nothing, so callers may use it on other platforms.
void TGraphServices::SetStrut(QWidget& window, int dockMode, const std::array<uint32_t, 12>& strut)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const auto atom = [c](const char* name) {
        // The zero argument asks the server to create the atom if no client has named it yet. Each
        // call waits for the server's reply.
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        // The reply is allocated by xcb and belongs to the caller; free accepts the null of a
        // failed request.
        free(reply);
        return a;
    };
    // winId creates the native window if there is none yet.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t partial = atom("_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t plain = atom("_NET_WM_STRUT");
    // Undocking deletes both properties, so a window manager reading either one sees the strip
    // released.
    if (dockMode == 0) {
        xcb_delete_property(c, id, partial);
        xcb_delete_property(c, id, plain);
    } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, partial, XCB_ATOM_CARDINAL, 32, 12, strut.data());
        // The older property for window managers that read only four values.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, plain, XCB_ATOM_CARDINAL, 32, 4, strut.data());
    }
    // Requests wait in xcb's output buffer; the flush sends them now and not with some later
    // request.
    xcb_flush(c);
}

namespace {

// Bits for two different fields of the Motif hints: this one belongs to the flags field and says
// that the functions field is valid, while the kMwmFunc bits below belong to the functions field
// itself. The two that equal 1 are not interchangeable.
constexpr uint32_t kMwmHintsFunctions = 1;
constexpr uint32_t kMwmFuncAll = 1;
constexpr uint32_t kMwmFuncResize = 2;
constexpr uint32_t kMwmFuncMove = 4;
constexpr uint32_t kMwmFuncMinimize = 8;
constexpr uint32_t kMwmFuncMaximize = 16;
constexpr uint32_t kMwmFuncClose = 32;

}  // namespace

// Computes the flags and functions fields for a locked or unlocked window, leaving other flag bits
// as they were. Locking from flags 2 and functions 0 starts with the full set 62, removes move,
// resize and maximize (22), and returns flags 3 with functions 40, that is minimize and close.
std::array<uint32_t, 2> GraphMotifFunctions(uint32_t flags, uint32_t functions, bool locked)
{
    // The full set written out bit by bit, without the "all" bit, because single functions can
    // then be removed by masking. With the "all" bit and move set (5), the line below turns this
    // 62 into 58.
    uint32_t explicitFunctions = kMwmFuncResize | kMwmFuncMove | kMwmFuncMinimize | kMwmFuncMaximize | kMwmFuncClose;
    if (flags & kMwmHintsFunctions) {
        // With the "all" bit set the other bits name the functions left out.
        explicitFunctions = (functions & kMwmFuncAll) ? (explicitFunctions & ~functions) : functions;
    }
    if (locked) {
        explicitFunctions &= ~(kMwmFuncMove | kMwmFuncResize | kMwmFuncMaximize);
        return {flags | kMwmHintsFunctions, explicitFunctions};
    }
    // With no functions field in force the window manager uses its own defaults, so an unlocked
    // window needs no change.
    if (!(flags & kMwmHintsFunctions))
        return {flags, functions};
    return {flags, explicitFunctions | kMwmFuncMove | kMwmFuncResize};
}

// Reads the window's Motif hints, changes the two fields that concern functions and writes all
// five back, so the decorations survive. It acts on the present native window: when that is
// recreated this has to run again, which ApplySettings does through ApplyLock.
void TGraphServices::SetMoveLocked(QWidget& window, bool locked)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const char* name = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atomReply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    if (!atomReply)
        return;
    const xcb_atom_t atom = atomReply->atom;
    free(atomReply);
    const auto id = static_cast<xcb_window_t>(window.winId());
    // Five CARD32: flags, functions, decorations, input mode, status. Qt writes the
    // decorations; only the functions change here.
    std::array<uint32_t, 5> hints{};
    // The length is given in 32-bit units, so 5 asks for the whole structure.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom, atom, 0, 5), nullptr);
    if (reply) {
        if (reply->format == 32) {
            // The value length is in bytes. A shorter property fills the leading fields and the
            // rest stay 0; the upper bound keeps the copy inside the array.
            const int n = std::min(xcb_get_property_value_length(reply) / 4, 5);
            const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            std::copy(values, values + n, hints.begin());
        }
        free(reply);
    }
    const auto [flags, functions] = GraphMotifFunctions(hints[0], hints[1], locked);
    hints[0] = flags;
    hints[1] = functions;
    // The property's type is the same atom as its name, as is the custom for Motif hints.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom, atom, 32, 5, hints.data());
    xcb_flush(c);
}

namespace {

// Connects the window to the program's own adapter list and its election of the recording copy.
// The window takes these as an interface, so it can be built with another implementation.
class TProgramGraphServices : public TGraphServices {
public:
    bool IsPrimary() override { return MultiSync().IsPrimary(); }
    void Refresh() override { AdapterList().Refresh(); }
    void SaveToDB() override { AdapterList().SaveToDB(); }
    // Goes by name and not by item pointer, since the window keeps just the adapter's name; a name
    // no longer in the list resets nothing.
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
    // Common wrapper for event handlers: runs the body through Guard under a name for the log, and
    // passes an error's text on for display. A caller with a repeating action hands in a
    // TRecurringError to keep the message from coming back at each run.
    Guard(
        lcGui, name, std::forward<Body>(body),
        [this](const QString& error) {
            // The message is shown later, from the event loop, and the window may have been closed
            // and freed by then; the guarded pointer turns that case into nothing.
            QPointer<TfmGraph> self(this);
            // Shown after the handler, so no modal loop runs inside an event of this window.
            QMetaObject::invokeMethod(
                this, [self, error] { if (self) self->m_services->ShowError(error); }, Qt::QueuedConnection);
        },
        recurring);
}

// Builds in a fixed order: tool bar and histogram, then the actions that go on the tool bar, then
// the menu that lists them, then the applications list, and ApplySettings last, since it touches
// all of these. The stored flags wait for the first show.
TfmGraph::TfmGraph(const QString& adapterName, std::unique_ptr<TGraphServices> services)
    : QWidget(nullptr, Qt::Tool), m_adapterName(adapterName), m_services(std::move(services))
{
    // The window frees itself on close; owners have to watch for its destruction, as TGraphHandle
    // does.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%s"));
    resize(455, 161);
    // Read once here. It decides whether the applications list exists at all, so a later change of
    // the setting affects windows opened afterwards.
    m_trackMode = Settings().TrackMode;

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
    // The two children cover the window, so their mouse events are filtered here to allow moving
    // and resizing from them. Mouse tracking delivers moves without a pressed button, which the
    // resize cursor needs.
    for (QWidget* w : {static_cast<QWidget*>(m_histogram), static_cast<QWidget*>(m_tbGraph)}) {
        w->installEventFilter(this);
        w->setMouseTracking(true);
        w->setContextMenuPolicy(Qt::NoContextMenu);
    }
    setMouseTracking(true);

    CreateActions();
    CreateMenu();
    // In other modes m_processes stays null, and the methods that use the list test for that.
    if (m_trackMode == 1)
        CreateProcesses();

    // Polling once a second means a long drag writes to the database at most once a second instead
    // of at every move event.
    m_tmDelaySave.setInterval(1000);
    connect(&m_tmDelaySave, &QTimer::timeout, this, [this] {
        // Every second: a failing save is shown once until a save works again.
        Step("saving the graph window's place", [this] { tmDelaySaveTimer(); }, &m_saveError);
    });
    m_tmDelaySave.start();

    m_histogram->SetZoom(m_zoom);
    ApplySettings();
}

TfmGraph::~TfmGraph() = default;

// Makes an action with its translated texts. One given just a hint, as the tool bar's are, uses
// the hint as its text too, so it still has a name in menus.
QAction* TfmGraph::NewAction(const char* caption, const char* hint)
{
    auto* action = new QAction(this);
    if (caption)
        action->setText(Tr(caption));
    if (hint)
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
    // The argument is the same for back and forward, so one press of each cancels out as long as
    // neither end of the history is reached.
    connect(acBackward, &QAction::triggered, this, [this] { m_histogram->StepBack(60); });

    acForward = NewAction(nullptr, "Go forward");
    acForward->setProperty("qxImage", 5);
    acForward->setShortcut(QKeySequence(Qt::Key_Right));
    connect(acForward, &QAction::triggered, this, [this] { m_histogram->StepForward(60); });

    acFontPlus = NewAction(nullptr, "Increase font size");
    acFontPlus->setProperty("qxImage", 2);
    // The keypad modifier limits the shortcut to the plus key of the number pad; the main
    // keyboard's plus does not trigger it.
    acFontPlus->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Plus));
    connect(acFontPlus, &QAction::triggered, this, [this] { ChangeZoom(StepGraphZoom(m_zoom, 0.2)); });

    acFontMinus = NewAction(nullptr, "Decrease font size");
    acFontMinus->setProperty("qxImage", 3);
    acFontMinus->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Minus));
    connect(acFontMinus, &QAction::triggered, this, [this] { ChangeZoom(StepGraphZoom(m_zoom, -0.2)); });

    // Has no caption or hint, so it is set up by hand: it exists for its shortcut and appears in
    // no menu or tool bar.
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
        // The test comes before the addition so that the byte cannot overflow: 229 becomes 254,
        // and from 230 on the result is 255. The change is not stored; the next ApplySettings
        // returns to the configured opacity.
        m_alpha = m_alpha < 230 ? m_alpha + 25 : 255;
        setWindowOpacity(m_alpha / 255.0);
    });

    acAlphaMinus = new QAction(this);
    acAlphaMinus->setShortcut(QKeySequence(Qt::Key_Down));
    acAlphaMinus->setShortcutContext(Qt::WindowShortcut);
    addAction(acAlphaMinus);
    connect(acAlphaMinus, &QAction::triggered, this, [this] {
        // The lowest value is 25, about a tenth, so the keys cannot make the window vanish: 51
        // becomes 26, and 50 or less becomes 25.
        m_alpha = m_alpha <= 50 ? 25 : m_alpha - 25;
        setWindowOpacity(m_alpha / 255.0);
    });

    // The group is exclusive, so exactly one of graph and applications is checked, starting with
    // the graph. ApplyMode derives what is visible from these check marks.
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
    // Connected to triggered and not to toggled: LoadFlags sets the check marks from the database,
    // and that must not write them straight back.
    connect(acAutoOpen, &QAction::triggered, this, [this] {
        Step("saving the graph window's flags", [this] { SaveFlags(); });
        UpdateActions();
    });

    acLockMode = NewAction(nullptr, "Lock window position");
    acLockMode->setCheckable(true);
    connect(acLockMode, &QAction::triggered, this, [this] {
        // The flag is saved first and the lock applied after it; a failed save is reported by Step
        // and the window is still locked.
        Step("saving the graph window's flags", [this] { SaveFlags(); });
        ApplyLock();
        UpdateActions();
    });

    m_dockGroup = new QActionGroup(this);
    acDockAbove = NewAction("Dock at Top of Screen", nullptr);
    acDockBelow = NewAction("Dock at Bottom of Screen", nullptr);
    acDockFloat = NewAction("Floating on Desktop", nullptr);
    // The position in this array is the dock mode number used throughout and stored in the row: 0
    // floating, 1 top, 2 bottom.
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
            // The setting is flipped, not copied from the action's check mark; UpdateActions,
            // reached through ApplySettings, then brings the mark in line with it.
            Settings().GraphToolbar = !Settings().GraphToolbar;
            Settings().Save();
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

// Searches submenus as well, at any depth, so an action tucked into a submenu of the tray menu
// counts as offered.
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

// Fills the right-click menu with this window's actions and, where the main form exists, groups of
// the main form's own actions. Those are shared, not copied, so their enabled state and handlers
// stay the main form's.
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
                // The separator waits for the first action that really goes in, so a group with
                // nothing to offer leaves no stray line.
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

// Called by the constructor in track mode 1, before ApplySettings, which sets fonts, colours and
// the column order.
void TfmGraph::CreateProcesses()
{
    m_processes = new TProcesses(this);
    // Position 1 is right after the histogram; the bar panel, added later at the end, therefore
    // stays on the right.
    m_body->insertWidget(1, m_processes, 1);
    const int w = width();
    const struct {
        const char* Title;
        // Widths come from the window's width at creation: 455 pixels give 227, 113 and 113.
        int Width;
    } columns[] = {{"Application", w / 2}, {"Download", w / 4}, {"Upload", w / 4}};
    for (const auto& c : columns) {
        TVirtualTreeColumn* column = m_processes->Header().Columns().Add();
        column->SetText(Tr(c.Title));
        column->SetWidth(c.Width);
    }
    m_processes->SetPopupMenu(&m_pmProcessLookup);
    m_processes->SetTreeOptions(TCommonTreeOptions(ctoCopy | ctoMultiSelect | ctoHeader));
    // Hidden until ApplyMode finds the applications mode checked.
    m_processes->setVisible(false);

    // Shared by the three commands: they are enabled while a row is selected and the list is the
    // view on display. The menu's aboutToShow handler below refreshes this.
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
    // Null for an empty menu, in which case insertActions appends at the end and no separator is
    // needed.
    QAction* first = added.value(0);
    m_pmProcessLookup.insertActions(first, {acProperties, acOpenLocation, acSearchWeb});
    if (first)
        m_pmProcessLookup.insertSeparator(first);
    connect(&m_pmProcessLookup, &QMenu::aboutToShow, this, [this] { UpdateMenuActions(m_pmProcessLookup); });
}

// The null test comes first, since the list exists in track mode 1 alone. A selection in a hidden
// list does not count.
bool TfmGraph::ProcessRowSelected()
{
    return m_processes && acModeProcess->isChecked() && !acModeGraph->isChecked()
        && m_processes->GetSelectedRate() != nullptr;
}

// Opens a properties window for the first selected application and returns it, or null when there
// is no usable row.
QWidget* TfmGraph::ShowProperties()
{
    TProcessRateItem* item = ProcessRowSelected() ? m_processes->GetSelectedRate() : nullptr;
    if (!item)
        return nullptr;
    auto* window = new TfmProcessProperties(this);
    window->AddProperty(Tr("Process ID"), item->GetPIDText());
    window->AddProperty(Tr("Application"), item->ImagePath);
    window->AddProperty(Tr("Description"), item->Description);
    window->show();
    return window;
}

// Derives every action's enabled, visible and checked state and its picture from the window's
// present state. Nothing calls it by itself, so code that changes the lock, mode, dock, or
// settings has to call it afterwards.
void TfmGraph::UpdateActions()
{
    // isHidden asks whether the histogram itself was hidden. isVisible would also be false while
    // the window is not yet shown, and the actions would start out disabled.
    const bool graphVisible = !m_histogram->isHidden();
    const bool locked = acLockMode->isChecked();
    acBackward->setEnabled(graphVisible);
    acForward->setEnabled(graphVisible);
    // ChangeZoom reads acFontPlus's enabled state as its own permission, so this condition also
    // governs whether the zoom can change.
    for (QAction* a : {acFontPlus, acFontMinus, acFontReset})
        a->setEnabled(graphVisible && !locked);
    const bool alpha = Settings().EnableOpacity;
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
    // Without a title bar the menu is the visible way to close the window; with one, the entry
    // would be a duplicate.
    acClose->setVisible(m_frameless);
    acToolbar->setChecked(Settings().GraphToolbar);
    acClear->setEnabled(acModeGraph->isChecked() || m_trackMode != 1);
    // The pictures are drawn in the text colour, so they are made again here after a colour change
    // as well as after a change of pin or lock.
    const QColor text = ToQColor(Settings().TextColor);
    for (QAction* a : m_tbGraph->actions())
        a->setIcon(ToolbarIcon(IconIndexOf(a), text));
}

// One refresh tick: fetch the histories, hand them to the histogram, then update what depends on
// it. The callback is empty until the maker sets it, and the graph then keeps its samples.
void TfmGraph::UpdateGraph()
{
    if (OnGetHistories) {
        TRateHistory received;
        TRateHistory sent;
        OnGetHistories(received, sent);
        m_histogram->SetSamples(received, sent);
    }
    // The list is rebuilt just while it is on display, which spares the process table lock and the
    // sorting otherwise.
    if (m_processes && acModeProcess->isChecked() && !acModeGraph->isChecked())
        m_processes->UpdateList();
    if (m_barPanel) {
        // The bars take the histogram's scale and current rates, so both show the same
        // proportions. This has to follow SetSamples, or the bars would lag one tick behind.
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

// Returns true when the change hid a visible window, which obliges the caller to place and show it
// again. Equal flags leave the native window alone and return false.
bool TfmGraph::ApplyWindowFlags(Qt::WindowFlags flags)
{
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

// Brings the window in line with the settings. The order matters: a pending move is saved, the
// flags may recreate the native window, the place is restored, the window is shown again, and the
// lock is applied last. saveMove is false when the present place is a docked one that must not be
// stored.
void TfmGraph::ApplySettings(bool saveMove)
{
    const TSettings& s = Settings();
    ApplyMode();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(s.EnableGradient ? s.GradientColor : s.BackColor));
    pal.setColor(QPalette::WindowText, ToQColor(s.TextColor));
    pal.setColor(QPalette::ButtonText, ToQColor(s.TextColor));
    setPalette(pal);
    setAutoFillBackground(true);
    // The style paints a tool bar in its own colours; the window's colour goes on
    // through a style sheet.
    m_tbGraph->setStyleSheet(QStringLiteral("QToolBar { background: %1; border: none; spacing: 2px; }")
                                 .arg(pal.color(QPalette::Window).name()));
    m_histogram->ApplyGraphSettings(s);

    // Docking forces the frame off whatever the setting says, so m_dockMode must have its new
    // value before this method runs.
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
    // Noted before the flags change, because recreating the native window may disturb the
    // geometry; a docked window gets this place back.
    const QRect place = QRect(pos(), size());
    const bool reshow = ApplyWindowFlags(flags);
    // A floating window takes its place from the database again, which is why a move has to be
    // saved above first.
    if (m_dockMode == 0)
        LoadBounds();
    else if (reshow)
        PlaceAt(place);
    if (reshow)
        show();

    // The percentage is limited to 0 to 100 and scaled to a byte: 80 gives 204, and 50 gives
    // 127.5, rounded to 128. With opacity switched off the window is fully opaque.
    m_alpha = s.EnableOpacity ? static_cast<uint8_t>(std::lround(std::clamp(s.GraphOpacity, 0, 100) * 255.0 / 100))
                              : 255;
    setWindowOpacity(m_alpha / 255.0);

    if (s.DisplayAnibars) {
        // The panel is created when first wanted and reused later, so repeated calls only renew
        // its colours.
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
        // Deleting a widget also takes it out of its layout; the pointer is cleared because
        // UpdateGraph tests it.
        delete m_barPanel;
        m_barPanel = nullptr;
    }
    if (m_processes) {
        // Upload before download when the display order says so.
        TVirtualTreeColumns& columns = m_processes->Header().Columns();
        // Positions change while the logical indexes stay: column 1 remains the download for
        // texts, colours and comparison wherever it is displayed.
        const bool uploadFirst = s.DisplayOrder == 1;
        columns[1]->SetPosition(uploadFirst ? 2 : 1);
        columns[2]->SetPosition(uploadFirst ? 1 : 2);
        // An empty font name keeps the list's present family, and a size of 0 or less leaves the
        // size at the font's default.
        QFont font(s.FontName.isEmpty() ? m_processes->font().family() : s.FontName);
        if (s.FontSize > 0)
            font.setPointSize(s.FontSize);
        m_processes->setFont(font);
        m_processes->Header().SetFont(font);
        QPalette colours = m_processes->palette();
        colours.setColor(QPalette::Base, ToQColor(s.BackColor));
        colours.setColor(QPalette::Window, ToQColor(s.BackColor));
        colours.setColor(QPalette::Text, ToQColor(s.TextColor));
        m_processes->setPalette(colours);
    }
    m_tbGraph->setVisible(s.GraphToolbar);
    // Comes after the flags, since the lock's window manager hint sits on the native window and
    // does not carry over to a new one.
    ApplyLock();
    UpdateActions();
}

// Shows the view whose action is checked. Outside track mode 1 there is one view, the histogram,
// and nothing to switch.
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
    // Before the first showing the stored size may not be in place yet, and fixing the size then
    // would freeze the wrong one.
    if (locked && m_shown)
        setFixedSize(size());
    else {
        // setFixedSize works by making minimum and maximum equal, so unlocking has to widen both
        // again.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // SetMoveLocked asks for winId, which would create the native window too early; showEvent
    // applies the lock once it exists.
    if (testAttribute(Qt::WA_WState_Created))
        m_services->SetMoveLocked(*this, locked);
}

// Reads the stored place, checks it against the screens present now and moves the window there.
void TfmGraph::LoadBounds()
{
    const TGraphRow row = LoadGraphRow(Database(), m_adapterName);
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    QScreen* primary = QGuiApplication::primaryScreen();
    // With no primary screen an 800 by 600 area stands in, so the default place still has a
    // sensible size.
    const QRect primaryRect = primary ? primary->geometry() : QRect(0, 0, 800, 600);
    PlaceAt(GraphWindowBounds(row, desktop, primaryRect));
    // Takes the geometry actually reached, not the one asked for, so the timer does not mistake a
    // limited size or position for a move by the user.
    m_lastSavedBounds = QRect(pos(), size());
}

void TfmGraph::PlaceAt(const QRect& bounds)
{
    // A locked window has a fixed size that would hold back resize, so the limits are lifted for
    // the change and set again to the new size.
    const bool locked = acLockMode->isChecked() && m_shown;
    if (locked) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    move(bounds.topLeft());
    resize(bounds.size());
    if (locked)
        setFixedSize(bounds.size());
}

void TfmGraph::LoadFlags()
{
    const TGraphRow row = LoadGraphRow(Database(), m_adapterName);
    // For an adapter seen for the first time the defaults stay: zoom 1.0, not pinned, unlocked and
    // floating.
    if (!row.Found)
        return;
    m_zoom = std::clamp(row.Font, kZoomMin, kZoomMax);
    acAutoOpen->setChecked(row.Pinned);
    acLockMode->setChecked(row.Locked);
    // Kept apart from m_dockMode, which tells how the window stands now. SaveFlags writes this
    // value back where docking is unsupported.
    m_storedDock = row.Dock;
    const int dock = row.Dock;
    QPointer<TfmGraph> self(this);
    // Docked once the window has finished showing.
    QMetaObject::invokeMethod(
        this, [self, dock] { if (self) self->RestoreDock(dock); }, Qt::QueuedConnection);
}

void TfmGraph::RestoreDock(int mode)
{
    // A mode other than 1 or 2 falls back to floating, and for a window already floating
    // SetDockMode then changes nothing.
    QAction* action = mode == 1 ? acDockAbove : mode == 2 ? acDockBelow : acDockFloat;
    if (!m_services->DockSupported() || !action->isEnabled())
        return;
    action->setChecked(true);
    Step("docking the graph window", [this, mode] { SetDockMode(mode); });
    UpdateActions();
}

void TfmGraph::SaveBounds()
{
    // Before the first showing the geometry is not the user's, and saving it would overwrite the
    // stored place.
    if (!m_shown || m_dockMode != 0)
        return;  // a docked window never overwrites the floating place
    const QRect r(pos(), size());
    SaveGraphBounds(Database(), m_adapterName, r.left(), r.top(), r.width(), r.height());
    m_lastSavedBounds = r;
}

void TfmGraph::tmDelaySaveTimer()
{
    if (!m_shown || m_dockMode != 0)
        return;
    // An unchanged place costs no database access; this comparison is what makes the one-second
    // timer cheap.
    if (QRect(pos(), size()) != m_lastSavedBounds)
        SaveBounds();
}

// Pin, zoom, dock and lock are written together from the present state, so a caller changes its
// own value first and then saves the lot.
void TfmGraph::SaveFlags()
{
    // Where docking is unsupported the row keeps the dock it asks for.
    const int dock = m_services->DockSupported() ? m_dockMode : m_storedDock;
    SaveGraphFlags(Database(), m_adapterName, acAutoOpen->isChecked(), m_zoom, dock, acLockMode->isChecked());
}

void TfmGraph::ChangeZoom(double zoom)
{
    // That action's state stands for "graph visible and not locked", as UpdateActions set it.
    if (!acFontPlus->isEnabled())
        return;
    m_zoom = std::clamp(zoom, kZoomMin, kZoomMax);
    m_histogram->SetZoom(m_zoom);
    Step("saving the graph window's flags", [this] { SaveFlags(); });
}

void TfmGraph::Clear()
{
    // Only the recording copy reads and books counters: another copy must not write
    // usage rows the recording one writes too.
    if (m_services->IsPrimary()) {
        // Refresh and SaveToDB come before the reset below, so traffic counted up to now is booked
        // before the item's figures are cleared.
        m_services->Refresh();
        m_services->SaveToDB();
    }
    m_services->ResetItem(m_adapterName);
    m_histogram->Clear();
}

// Moves between floating (0), top (1) and bottom (2). Docking saves the floating place, drops the
// frame, reserves the strip and saves the flags; undocking goes the other way and reloads the
// floating place.
void TfmGraph::SetDockMode(int mode)
{
    if (mode != 0 && !m_services->DockSupported()) {
        qCInfo(lcGui) << "docking is not supported in this session";
        return;
    }
    if (mode == 1 || mode == 2) {
        if (m_dockMode == 0) {
            // Has to run while m_dockMode is still 0, because the save ignores a docked window.
            tmDelaySaveTimer();  // the floating place comes back on undocking
            // Set before ApplySettings, which would otherwise keep the frame and load the floating
            // place. Going from top to bottom skips this block, as the window is frameless
            // already.
            m_dockMode = mode;
            ApplySettings();  // frameless while docked
        }
        m_dockMode = mode;
        m_storedDock = mode;
        PlaceDocked();
        SaveFlags();
        // The docked place is set once more from the event loop, after the events of the new
        // frameless window. The mode is tested again there, since the window may be undocked or
        // gone by then.
        QPointer<TfmGraph> self(this);
        QMetaObject::invokeMethod(
            this, [self] { if (self && self->m_dockMode != 0) self->setGeometry(self->m_dockedRect); },
            Qt::QueuedConnection);
    } else if (m_dockMode != 0) {
        // The reservation is removed while this native window still exists; ApplySettings below
        // may replace it.
        m_services->SetStrut(*this, 0, {});
        m_dockMode = 0;
        m_storedDock = 0;
        // The frame comes back and the floating place is loaded again; the docked
        // place must not be taken for a move.
        ApplySettings(false);
        SaveFlags();
    }
}

// Computes the docked rectangle, reserves the strip and moves the window there. It runs at docking
// and again when the screen's geometry changes.
void TfmGraph::PlaceDocked()
{
    QScreen* monitor = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!monitor)
        return;
    const QRect m = monitor->geometry();
    const int h = height();
    // Full monitor width at the window's present height. On a 1920 by 1080 monitor a height of 161
    // gives y = 0 at the top and y = 919 at the bottom.
    m_dockedRect = m_dockMode == 1 ? QRect(m.left(), m.top(), m.width(), h)
                                   : QRect(m.left(), m.top() + m.height() - h, m.width(), h);
    QRect root;
    for (QScreen* screen : QGuiApplication::screens())
        root = root.united(screen->geometry());
    // Qt works in logical pixels and the X11 property in device pixels: at a ratio of 2 the height
    // 161 is reserved as 322.
    const double ratio = monitor->devicePixelRatio();
    const auto dev = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
    const QRect deviceMonitor(dev(m.left()), dev(m.top()), dev(m.width()), dev(m.height()));
    // QRect's right and bottom name the last pixel, hence the + 1: a right of 1919 means a width
    // of 1920 measured from the origin.
    const QSize rootSize(dev(root.right() + 1), dev(root.bottom() + 1));
    m_services->SetStrut(*this, m_dockMode, GraphStrut(m_dockMode, dev(h), deviceMonitor, rootSize));
    setGeometry(m_dockedRect);
    // A docked window follows its screen's changes (one hook, on the current screen).
    disconnect(m_screenHook);
    // The connection is kept so that the next call can replace it; without that each geometry
    // change would add another hook.
    m_screenHook = connect(monitor, &QScreen::geometryChanged, this, [this] {
        if (m_dockMode != 0)
            Step("docking the graph window", [this] { PlaceDocked(); });
    });
}

// Loads the stored state at the first showing only. Later shows, such as those after a flag change
// in ApplySettings, skip it.
void TfmGraph::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    Step("opening the graph window", [this] {
        // The place is loaded while m_shown is false and the lock applied after it is true, so a
        // locked window is fixed at its stored size. The zoom set below is the one LoadFlags read.
        LoadBounds();
        LoadFlags();
        m_shown = true;
        ApplyLock();
        UpdateGraph();
        m_histogram->SetZoom(m_zoom);
        UpdateActions();
    });
    // Set again outside the step: if loading failed, the window still counts as shown, so it does
    // not reload at the next show and its place can be saved.
    m_shown = true;
}

void TfmGraph::closeEvent(QCloseEvent* event)
{
    // A window closed without having been shown has nothing worth storing. While docked,
    // SaveBounds skips itself and the flags alone are written.
    if (m_shown)
        Step("saving the graph window", [this] {
            SaveBounds();
            SaveFlags();
        });
    if (m_dockMode != 0)
        m_services->SetStrut(*this, 0, {});
    QWidget::closeEvent(event);
}

// Starts a move or a resize from a press and returns true when the press is used up. A docked or
// locked window and other buttons return false, leaving the press to normal handling.
bool TfmGraph::FormMouseDown(QWidget* source, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_dockMode != 0 || acLockMode->isChecked())
        return false;
    // Null as long as there is no native window to hand to the window manager.
    QWindow* handle = windowHandle();
    if (!handle)
        return false;
    if (m_frameless) {
        // The position is in the child's coordinates and is mapped to the window's, since the grip
        // strips lie along the window's edge. With a frame, its own borders do the resizing and a
        // press here moves the window.
        const Qt::Edges edges = GraphResizeEdges(source->mapTo(this, event->position().toPoint()), size());
        if (edges)
            return handle->startSystemResize(edges);
    }
    // The window manager carries out the drag; false means the platform cannot do it, and the
    // press is passed on.
    return handle->startSystemMove();
}

void TfmGraph::UpdateCursor(QWidget* source, const QPoint& pos)
{
    // Uses the same conditions as FormMouseDown, so a resize cursor appears exactly where a press
    // would resize.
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
    // Unset rather than set to the arrow, so the child goes back to the cursor it inherits.
    if (shape == Qt::ArrowCursor)
        source->unsetCursor();
    else
        source->setCursor(shape);
}

// Gives the histogram and the tool bar the window's own mouse behaviour. True stops the event
// here; moves are looked at and still passed on.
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
        } else if (event->type() == QEvent::ContextMenu) {
            // Handled here for the two children; contextMenuEvent opens the same menu for the rest
            // of the window.
            m_pmMain.popup(static_cast<QContextMenuEvent*>(event)->globalPos());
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

void TfmGraph::contextMenuEvent(QContextMenuEvent* event)
{
    m_pmMain.popup(event->globalPos());
}

// --- the items' windows ------------------------------------------------------------------------

namespace {

// The handle an adapter item holds: freeing it closes the window; a window that
// closed by itself tells the item.
class TGraphHandle : public TAdapterWindow {
public:
    TGraphHandle(TAdapterItemEx& item, TfmGraph* window) : m_window(window)
    {
        // The connection has no receiver object that would end it, so the destructor disconnects
        // it by hand. The item is held by reference and must outlive the window.
        m_hook = QObject::connect(window, &QObject::destroyed, [this, &item] {
            // Cleared first, because GraphDestroyed frees this handle and its destructor then
            // finds no window to close. Nothing of the handle may be touched after that call.
            m_window = nullptr;
            item.GraphDestroyed();  // frees this handle
        });
    }
    ~TGraphHandle() override
    {
        if (!m_window)
            return;
        // Without this, deleting the window below would call back into the item, which is already
        // freeing this handle.
        QObject::disconnect(m_hook);
        TfmGraph* window = m_window;
        m_window = nullptr;
        // WA_DeleteOnClose only schedules a deletion for later; the delete that follows frees the
        // window at once, and Qt then drops the scheduled one.
        window->close();  // saves place and flags
        delete window;    // when close was refused or the window was never shown
    }
    void BringToFront() override
    {
        if (!m_window)
            return;
        // show comes first, since a hidden window can be neither raised nor activated.
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }

private:
    QPointer<TfmGraph> m_window;
    QMetaObject::Connection m_hook;
};

}  // namespace

// Registers the function that makes an adapter item's window. The item owns the returned handle,
// and the handle ties the window's life to the item's.
void InstallGraphWindows()
{
    SetGraphWindowMaker([](TAdapterItemEx& item) -> std::unique_ptr<TAdapterWindow> {
        auto* window = new TfmGraph(item.Name);
        window->setWindowTitle(item.GetDisplayName());
        // Set before show, since the first showing draws the histories at once. The reference to
        // the item holds because the handle closes the window when the item frees it.
        window->OnGetHistories = [&item](TRateHistory& in, TRateHistory& out) { item.GetHistories(in, out); };
        auto handle = std::make_unique<TGraphHandle>(item, window);
        window->show();
        return handle;
    });
}

// Finds the windows among the application's top-level widgets, so no list of open graphs has to be
// kept.
void UpdateGraphWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* graph = qobject_cast<TfmGraph*>(widget))
            graph->UpdateGraph();
}

void ApplySettingsToGraphWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* graph = qobject_cast<TfmGraph*>(widget))
            graph->ApplySettings();
}

void OpenPinnedGraphs(TAdapterListEx& list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names.append(list.Items(i)->Name);
    // No window opens while the statement is prepared or the lock held.
    const QStringList pinned = PinnedGraphNames(Database(), names);
    for (int i = 0; i < list.Count(); ++i) {
        TAdapterItemEx* item = list.ItemsEx(i);
        // Skips adapters that are not active and those whose graph is open already, so a second
        // call opens nothing twice.
        if (pinned.contains(item->Name) && item->Active() && !item->HasGraph())
            item->ShowGraph();
    }
}

void ToggleGraphWindows(TAdapterListEx& list)
{
    // Decided once before the loop: asked again for each adapter, the first window opened would
    // make the remaining ones close. One open graph is enough to close them all, including graphs
    // of adapters that are no longer active.
    const bool open = list.AnyGraphOpen();
    for (int i = 0; i < list.Count(); ++i) {
        TAdapterItemEx* item = list.ItemsEx(i);
        if (!open && item->Active())
            item->ShowGraph();
        else if (open)
            item->CloseGraph();
    }
}

}  // namespace quellix
