/*
 * Adds up the network rates of running processes by application and shows the result as a list
 * with icons. A refresh goes through Rebuild, which has the model read the process table, group
 * and sort it, and then fits the rows to the new items. Rows find their item by row number, so the
 * order of the model is the order on screen, and the items and the row count must change together.
 * Because a refresh deletes the old items, selection and focus are carried over by application
 * key.
 */
#include "gui/process_rates.h"

#include "core/formatter.h"
#include "core/process_track.h"
#include "gui/controls/qt_colors.h"
#include "gui/process_icon.h"
#include "smarttree/painting.h"

#include <QHash>
#include <QPainter>
#include <QSet>
#include <algorithm>

namespace quellix {

// --- the model -------------------------------------------------------------------------

QString TProcessRateItem::GetPIDText() const
{
    QStringList ids;
    ids.reserve(static_cast<int>(PIDs.size()));
    for (uint32_t pid : PIDs)
        ids.append(QString::number(pid));
    return ids.join(QStringLiteral(", "));
}

void TProcessRateList::UpdateRates()
{
    // The lock is held until the list is complete, since the overload works with plain pointers
    // into the table.
    TProcessTrackLock track(ProcessTrack());
    UpdateRates(track.Dict());
}

void TProcessRateList::UpdateRates(const TProcessDict& processes)
{
    m_items.clear();
    // By process id, so that the ids of an item and the order of equal totals do not
    // depend on the table's hashing.
    std::vector<std::pair<TProcessKey, const TProcessItem*>> ordered;
    ordered.reserve(static_cast<size_t>(processes.Count()));
    for (const auto& [key, process] : processes)
        ordered.emplace_back(key, process.get());
    // A process id can occur with different start times; the start time then decides, which gives
    // entries with distinct keys a fixed order.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.first.PID != b.first.PID ? a.first.PID < b.first.PID : a.first.StartTime < b.first.StartTime;
    });
    QHash<QString, TProcessRateItem*> byKey;
    for (const auto& [processKey, process] : ordered) {
        if (process->Excluded)
            continue;
        int64_t rateIn = 0;
        int64_t rateOut = 0;
        process->GetRates(rateIn, rateOut);
        // An application gets a row only while at least one of its processes has traffic.
        if (rateIn <= 0 && rateOut <= 0)
            continue;
        // Path and description together make the application, so one executable running under two
        // descriptions gets two rows.
        const QString key = process->ImagePath + QLatin1Char('|') + process->Description;
        TProcessRateItem* item = byKey.value(key);
        if (!item) {
            auto fresh = std::make_unique<TProcessRateItem>();
            fresh->ImagePath = process->ImagePath;
            fresh->Description = process->Description;
            // The plain pointer in byKey stays valid as m_items grows: the vector moves the owning
            // pointers, not the items.
            item = fresh.get();
            byKey.insert(key, item);
            m_items.push_back(std::move(fresh));
        }
        // A negative rate counts as 0, since the cast would turn it into a huge number: rates of
        // -5 and 100 add 0 and 100.
        item->RateIn += static_cast<uint64_t>(std::max<int64_t>(rateIn, 0));
        item->RateOut += static_cast<uint64_t>(std::max<int64_t>(rateOut, 0));
        item->PIDs.push_back(processKey.PID);
    }
    // Busiest first; stable, so equal totals keep the order they were met in.
    std::stable_sort(m_items.begin(), m_items.end(), [](const auto& a, const auto& b) {
        return a->RateIn + a->RateOut > b->RateIn + b->RateOut;
    });
}

// The column numbers here are the same as in CompareProcessRates and DoGetImageIndex; a new or
// moved column has to change in all of them.
QString ProcessRateText(const TProcessRateItem& item, int column)
{
    switch (column) {
    case 0: return item.Description;
    case 1: return Formatter().FormatRate(item.RateIn, QStringLiteral("▼"), 0);
    case 2: return Formatter().FormatRate(item.RateOut, QStringLiteral("▲"), 0);
    default: return {};
    }
}

int CompareProcessRates(const TProcessRateItem& a, const TProcessRateItem& b, int column)
{
    // Compared rather than subtracted, because the difference of two unsigned values wraps round
    // when the second is larger.
    auto order = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (column) {
    // "Zip" against "alpha" compares z (122) with a (97) and gives 1. "Mail" and "mailer" agree
    // over the four characters they share, so the lengths 4 and 6 decide and give -1.
    case 0: {
        // ASCII letters without case; other characters by their code.
        const QString& x = a.Description;
        const QString& y = b.Description;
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

// --- the list ------------------------------------------------------------------------

TProcesses::TProcesses(QWidget* parent)
    : TCommonTree(parent), m_icons(std::make_unique<TProcessIconCache>(this))
{
    m_images = new TVTImageList(m_icons->Size(), this);
    SetImages(m_images);
}

TProcesses::~TProcesses()
{
    // The rows go before the items they point at.
    Clear();
}

// fill refreshes m_rates; everything around it is common to both UpdateList overloads. The order
// is fixed: take the keys, refill, set the row count, initialise the rows again, then restore
// selection and focus.
template <class Fill>
void TProcesses::Rebuild(Fill&& fill)
{
    // The applications selected, by key: the row numbers of the new list name other
    // applications once the order changed.
    QSet<QString> selected;
    // The keys are collected as text before fill() runs, because it deletes the items they come
    // from.
    for (PVirtualNode node = GetFirstSelected(); node; node = GetNextSelected(node))
        if (TProcessRateItem* item = Item(node))
            selected.insert(item->Key());
    QString focusedKey;
    if (FocusedNode())
        if (TProcessRateItem* item = Item(FocusedNode()))
            focusedKey = item->Key();
    // From fill() to ReinitNode the nodes still refer to deleted items, so the whole change is
    // made inside one update.
    BeginUpdate();
    ClearSelection();
    fill();
    SetRootNodeCount(static_cast<quint32>(m_rates.Count()));
    // Rows that exist already would keep the item pointers of the previous list; initialising them
    // again runs DoInitNode, which sets the new ones.
    ReinitNode(RootNode(), true);
    PVirtualNode focus = nullptr;
    for (PVirtualNode node = GetFirst(); node; node = GetNext(node)) {
        // Here the new order applies: an application that moved from row 0 to row 2 is found by
        // its key and selected at row 2. One that has left the list simply loses its selection.
        const QString key = m_rates.Items(static_cast<int>(node->Index))->Key();
        if (selected.contains(key))
            SetSelected(node, true);
        if (!focusedKey.isEmpty() && key == focusedKey)
            focus = node;
    }
    // Focus is set after the loop, and only if the focused application is still listed.
    if (focus)
        SetFocusedNode(focus);
    EndUpdate();
}

void TProcesses::UpdateList()
{
    Rebuild([this] { m_rates.UpdateRates(); });
}

void TProcesses::UpdateList(const TProcessDict& processes)
{
    Rebuild([this, &processes] { m_rates.UpdateRates(processes); });
}

// Null for no node and for a row past the end: with three items, index 3 gives null. Callers have
// to check, and must not keep the pointer over an UpdateList.
TProcessRateItem* TProcesses::Item(PVirtualNode node)
{
    if (!node || node->Index >= static_cast<quint32>(m_rates.Count()))
        return nullptr;
    return m_rates.Items(static_cast<int>(node->Index));
}

TProcessRateItem* TProcesses::GetSelectedRate()
{
    return Item(GetFirstSelected());
}

void TProcesses::DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& initStates)
{
    TCommonTree::DoInitNode(parent, node, initStates);
    // The node only borrows the item; m_rates owns it and replaces it at the next refresh.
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
    // The base class goes first, so that a pen it sets does not replace the rate colours.
    TCommonTree::DoPaintText(node, canvas, column, textType);
    // The rates in the series colours, but readable on the list's own background
    // (the default navy on a dark list is not).
    const QColor background = palette().color(QPalette::Base);
    // An invalid colour leaves the pen as the base class left it.
    if (column == 1 && m_receivedColor.isValid())
        canvas.setPen(WithContrast(m_receivedColor, background, 4.5));
    else if (column == 2 && m_sentColor.isValid())
        canvas.setPen(WithContrast(m_sentColor, background, 4.5));
}

void TProcesses::SetRateColors(const QColor& received, const QColor& sent)
{
    // Unchanged colours cost no repaint, so this can be called freely.
    if (received == m_receivedColor && sent == m_sentColor)
        return;
    m_receivedColor = received;
    m_sentColor = sent;
    viewport()->update();
}

int TProcesses::DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column)
{
    TProcessRateItem* a = Item(node1);
    TProcessRateItem* b = Item(node2);
    // A row without an item compares as equal to any other.
    if (!a || !b)
        return 0;
    return CompareProcessRates(*a, *b, column);
}

TVTImageList* TProcesses::DoGetImageIndex(PVirtualNode node, TVTImageKind kind, TColumnIndex column, bool& ghosted,
                                          int& index)
{
    TCommonTree::DoGetImageIndex(node, kind, column, ghosted, index);
    // Only the first column has an icon, for the plain and the selected state; other requests get
    // no image list.
    if (column != 0 || (kind != ikNormal && kind != ikSelected))
        return nullptr;
    TProcessRateItem* item = Item(node);
    if (!item)
        return nullptr;
    // Asked before the loop, because the look-up can add a picture to the cache. With 5 pictures
    // there and 3 in the painted list, the loop copies numbers 3 and 4, and the index then means
    // the same picture in both.
    index = m_icons->GetImageIndex(item->ImagePath);
    // The cache only grows: new pictures join the painted list in the same order.
    while (m_images->Count() < m_icons->Count()) {
        QPixmap picture = QPixmap::fromImage(m_icons->Image(m_images->Count()));
        m_images->Add(QIcon(picture));
    }
    return m_images;
}

}  // namespace quellix
