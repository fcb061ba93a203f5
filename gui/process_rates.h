// The applications with traffic and their current rates: the model (one row per
// application, its processes summed) and the list that shows it in the graph
// window. Reads the process table and formats rates; knows nothing of the window,
// its settings or the database: the window hands the list its colours.
#pragma once

#include "gui/common_tree.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace quellix {

class TProcessDict;
class TProcessIconCache;
class TVTImageList;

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
    // The pens of the download and upload columns (the window's scheme); an invalid
    // colour leaves the column in the list's text colour.
    void SetRateColors(const QColor& received, const QColor& sent);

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
    QColor m_receivedColor;
    QColor m_sentColor;
};

}  // namespace quellix
