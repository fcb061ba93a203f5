// The page body of every list page of the usage report: a list of usage rows with
// the columns Received, Sent and Total, a "Total" row, drill-down from a period to
// its days and from a day to its hours (loaded on expansion, dropped on
// collapse), and a chart of the top-level rows below the list. The window fills
// the top-level rows; descendants supply the drill-down and the row order.
//
// The row objects, cell texts and comparisons are plain functions; the list is the
// program's standard tree, each node carrying its TTreeUsageItem.
#pragma once

#include "core/common.h"
#include "gui/usage_periods.h"
#include "smarttree/core_types.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QSplitter;
class QMenu;

namespace quellix {

class TUsageChartBase;
class TCommonTree;
class TBaseVirtualTree;
class TVTImageList;

// What a row stands for; descendants of the frame bring their own kinds.
class TTableData {
public:
    explicit TTableData(QString name) : Name(std::move(name)) { }
    virtual ~TTableData() = default;
    virtual QString ToString() const { return Name; }
    QString Name;
};

// The object behind each list row: it owns its data.
class TTreeUsageItem {
public:
    TTreeUsageItem(const TUsageTotals& usage, std::unique_ptr<TTableData> data, bool isTotal)
        : Data(std::move(data)), IsTotal(isTotal), Usage(usage)
    {
    }
    QString ToString() const { return Data ? Data->ToString() : QString(); }

    std::unique_ptr<TTableData> Data;
    bool IsTotal = false;
    TUsageTotals Usage;
};

// The three kinds of cell text: on screen, an export with the screen's formats,
// an export in machine format (plain integers).
enum class TUsageText : uint8_t { Display, ExportDisplay, ExportRaw };

// Column 0 the row's name, 1 received, 2 sent, 3 their total. In an export an hour
// row's name carries its day ("2026-12-14 23:00 - 23:59" for programs, the short
// date before the times for people) and a day row's, for programs, is its date.
QString UsageCellText(const TTreeUsageItem& item, int column, TUsageText kind);
// An hour row of a day's drill-down (its last minute lies within a day).
bool IsHourRow(const TUsageTotals& usage);
// The amount columns as unsigned numbers (-1, 0, 1); column 0 and others equal.
int CompareUsageAmounts(const TTreeUsageItem& a, const TTreeUsageItem& b, int column);
// By DayLo (-1, 0, 1).
int CompareUsageDates(const TTreeUsageItem& a, const TTreeUsageItem& b);
// The "Total" row's usage: DayLo and DayHi a year after today (29 February
// becomes 28 February), so it sorts after every period by date.
TUsageTotals TotalRowUsage(int64_t dataIn, int64_t dataOut, TDateTime today);
// The row icon of the frame's image list: 1 for the "Total" row, 0 for others.
int UsageRowImageIndex(const TTreeUsageItem& item);

// The file dialog's filter of the report file types.
QString ReportFileFilter();

using TGetFilterEvent = std::function<TUsageFilter()>;

class TfmUsageFrame : public QWidget {
    Q_OBJECT
public:
    explicit TfmUsageFrame(QWidget* parent = nullptr);
    ~TfmUsageFrame() override;

    // Once after the window's creation: the first column's title (translated) and
    // the filter source.
    void InitFrame(const QString& title, TGetFilterEvent onGetFilter);
    // A fill: ClearRows, AddUsageRow or AddRow for each row, Refresh.
    void ClearRows();
    void AddUsageRow(const QString& name, const QString& chartLabel, const TUsageTotals& usage);
    void AddRow(std::unique_ptr<TTableData> data, const QString& chartLabel, const TUsageTotals& usage);
    virtual void Refresh();
    void ShowChart(bool visible);
    // Sums of the counted rows again into the "Total" row.
    void RecalcTotalRow();
    // Widens the amount columns to their widest text.
    void FitAmountColumns();

    TCommonTree* Tree() const { return m_tree; }
    // The two row icons of column 0 (UsageRowImageIndex).
    TVTImageList* RowImages() const { return m_rowImages; }
    TUsageChartBase* Chart() const { return m_chart; }
    QMenu* PopupMenu() const { return m_popup; }
    bool Updating() const { return m_updating; }
    uint64_t TotalIn() const { return m_totalIn; }
    uint64_t TotalOut() const { return m_totalOut; }
    // The item a row carries (nullptr for none).
    TTreeUsageItem* GetItem(PVirtualNode node) const;
    // The rows under parent (top level for nullptr), in their current order.
    int RowCount(PVirtualNode parent = nullptr) const;
    PVirtualNode Row(int index, PVirtualNode parent = nullptr) const;
    // A cell as the list shows it.
    QString CellText(PVirtualNode node, int column) const;
    // The "Total" row, when the list has one.
    PVirtualNode TotalNode() const;
    // Expands a row as a click on its mark would (drill-down) or collapses it.
    void ExpandRow(PVirtualNode node);
    void CollapseRow(PVirtualNode node);
    // Writes the list (open rows included) as a report file of the type its
    // extension names (.txt, .csv, .html, .xml, .json; text otherwise).
    void SaveToFile(const QString& fileName) const;

protected:
    virtual TUsageChartBase* CreateChart();
    virtual bool IsCounted(const TTableData& data) const;
    virtual int CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const;
    virtual bool GetTextColor(const TTreeUsageItem& item, QColor& color) const;
    virtual bool AllowBar(const TTableData& data) const;
    virtual bool HasChildRows() const;
    virtual std::vector<TUsageRow> GetDays(TDateTime from, TDateTime to, const TTableData& data);
    virtual std::vector<TUsageRow> GetHours(TDateTime day, TDateTime dayTo, const TTableData& data);
    virtual void RowDblClick(PVirtualNode node);
    // The data of a day or hour row opened from a row carrying parent.
    virtual std::unique_ptr<TTableData> ChildData(const TTableData& parent, const TUsageRow& row) const;
    TUsageFilter Filter() const { return m_onGetFilter ? m_onGetFilter() : TUsageFilter{}; }
    // Sorts the top-level rows by a column, newest or largest first when descending.
    void SortRows(int column, bool descending);

private:
    PVirtualNode AddNode(PVirtualNode parent, std::unique_ptr<TTreeUsageItem> item, bool hasChildren);
    void AddTotalRow();
    void ChartStyleChanged();
    void Expanding(PVirtualNode node, bool& allowed);
    void PaintBar(QPainter& canvas, PVirtualNode node, int column, const QRect& cellRect);

    TGetFilterEvent m_onGetFilter;
    TCommonTree* m_tree = nullptr;
    TVTImageList* m_rowImages = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_bottomPanel = nullptr;
    TUsageChartBase* m_chart = nullptr;
    QMenu* m_popup = nullptr;
    uint64_t m_totalIn = 0;
    uint64_t m_totalOut = 0;
    bool m_updating = false;
};

// The frame of the five period pages: days and hours from the window's filter,
// newest first, and "Applications" for the selected row's range.
class TfmGeneralUsageFrame : public TfmUsageFrame {
    Q_OBJECT
public:
    explicit TfmGeneralUsageFrame(QWidget* parent = nullptr);

    // Opens the Applications page on a range; set by the window.
    std::function<void(TDateTime from, TDateTime to)> OnShowApplications;

    void Refresh() override;
    // The "Applications" command's state for the current selection.
    bool ProcessInfoVisible() const;
    bool ProcessInfoEnabled() const;
    void ProcessInfoExecute();

protected:
    int CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const override;
    bool HasChildRows() const override { return true; }
    std::vector<TUsageRow> GetDays(TDateTime from, TDateTime to, const TTableData& data) override;
    std::vector<TUsageRow> GetHours(TDateTime day, TDateTime dayTo, const TTableData& data) override;

private:
    QAction* m_processInfo = nullptr;
};

}  // namespace quellix
