/*
 * Shows network usage as a tree of rows with a total row and a chart under it, and writes the tree
 * to report files. After construction InitFrame adds the title and chart; a load then runs
 * ClearRows, AddRow or AddUsageRow for each row, and Refresh, which adds the total and ends the
 * tree update. Each node owns a usage item, and the tree's handlers read its text, colour, bar and
 * sort order from there. Opening a row queries its days or hours, and closing it drops them. The
 * free functions at the top give screen, export and sorting the same reading of an item, while the
 * second class adds date order, database queries and a popup action.
 */
#include "gui/usage_frame.h"

#include "core/db.h"
#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/common_tree.h"
#include "gui/controls/qt_colors.h"
#include "gui/controls/usage_time_chart.h"
#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"
#include "smarttree/header.h"
#include "smarttree/image_list.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QSaveFile>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QSplitter>
#include <cmath>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>

namespace quellix {

namespace {

// The title column plus received, sent and their sum. The caption and width arrays in the
// constructor need this many entries, because its loop indexes them by column.
constexpr int kColumns = 4;

// Compares instead of subtracting: an unsigned 3 - 5 would wrap to a huge positive number and
// reverse the order.
int Compare(uint64_t a, uint64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A row icon from the program's pictures, at one and two times its size so it
// stays sharp on a high-resolution screen.
QIcon RowIcon(const QString& picture)
{
    // A missing picture is logged and gives a null icon, so the frame still opens without it.
    QIcon icon;
    QSvgRenderer svg(QStringLiteral(":/images/%1.svg").arg(picture));
    if (!svg.isValid()) {
        qCWarning(lcGui).noquote() << "row icon" << picture << "is missing";
        return icon;
    }
    for (int size : {16, 32}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        // The painter has to let go of the image before it is turned into a pixmap.
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Maps a column index to its amount; the index belongs to the column itself, so it holds even when
// the columns change places on screen. An unknown column counts as 0.
uint64_t Amount(const TTreeUsageItem& item, int column)
{
    const auto in = static_cast<uint64_t>(item.Usage.DataIn);
    const auto out = static_cast<uint64_t>(item.Usage.DataOut);
    switch (column) {
    case 1: return in;
    case 2: return out;
    case 3: return in + out;
    default: return 0;
    }
}

}  // namespace

// A date's whole part is the day and its fraction the time: 45000.0 is a plain date, while 14:59
// on that day is about 45000.624, which differs from its floor and so marks an hour.
bool IsHourRow(const TUsageTotals& usage)
{
    // Only an hour row ends within a day (at hh:59); days and periods end on a date.
    return usage.DayHi != std::floor(usage.DayHi);
}

// Gives the first column's text for the screen or an export. The kind of a row is found by
// comparing its name with the text its own period would have, so a row named otherwise passes
// through unchanged.
QString UsageRowExportName(const TTreeUsageItem& item, TUsageText kind)
{
    const TUsageTotals& usage = item.Usage;
    if (item.IsTotal || kind == TUsageText::Display)
        return item.ToString();
    // Rows of the drill-down only: an application's or computer's row keeps its name.
    const QString name = item.ToString();
    // With DayLo at 2024-05-10 14:00 and DayHi at 14:59, the raw export gives "2024-05-10 14:00 -
    // 14:59", while the display export puts the formatted day before the name shown on screen.
    if (IsHourRow(usage) && name == usage.ToString()) {
        // On screen an hour row stands under its day; a file's row stands alone.
        if (kind == TUsageText::ExportRaw)
            return ToQDateTime(usage.DayLo).toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" - ")
                + ToQTime(usage.DayHi).toString(QStringLiteral("HH:mm"));
        return Formatter().FormatDay(usage.DayLo, false) + QLatin1Char(' ') + name;
    }
    // A day row says "Today" on screen: a file for programs gets its date.
    const bool dayRow
        = usage.DayLo != 0 && usage.DayLo == usage.DayHi && name == Formatter().FormatDay(usage.DayLo, true);
    // Only the raw export swaps in the ISO date; the display export keeps the name as it stands on
    // screen.
    if (dayRow && kind == TUsageText::ExportRaw)
        return ToQDate(usage.DayLo).toString(QStringLiteral("yyyy-MM-dd"));
    return name;
}

// The one source of cell text for painting and both exports. Raw amounts are plain digits without
// unit or rounding, so other programs can calculate with them; a column out of range gives an
// empty text.
QString UsageCellText(const TTreeUsageItem& item, int column, TUsageText kind)
{
    if (column == 0)
        return UsageRowExportName(item, kind);
    if (column < 1 || column >= kColumns)
        return {};
    if (kind == TUsageText::ExportRaw)
        return QString::number(Amount(item, column));
    return Formatter().FormatVolume(Amount(item, column));
}

// The title column compares as equal here, since a name's order depends on the kind of frame; see
// CompareRows.
int CompareUsageAmounts(const TTreeUsageItem& a, const TTreeUsageItem& b, int column)
{
    if (column < 1 || column >= kColumns)
        return 0;
    return Compare(Amount(a, column), Amount(b, column));
}

int CompareUsageDates(const TTreeUsageItem& a, const TTreeUsageItem& b)
{
    return a.Usage.DayLo < b.Usage.DayLo ? -1 : (a.Usage.DayLo > b.Usage.DayLo ? 1 : 0);
}

// Dates the total one year after today, so that by date it counts as newer than the usage rows:
// descending order puts it first, ascending last. From 2024-02-29 the next year has no such day,
// and 2025-02-28 is taken. PeriodFrom and PeriodTo are not set here.
TUsageTotals TotalRowUsage(int64_t dataIn, int64_t dataOut, TDateTime today)
{
    const QDate now = ToQDate(today);
    QDate next(now.year() + 1, now.month(), now.day());
    if (!next.isValid())  // 29 February
        next = QDate(now.year() + 1, now.month(), 28);
    TUsageTotals usage;
    usage.DayLo = usage.DayHi = FromQDate(next);
    usage.DataIn = dataIn;
    usage.DataOut = dataOut;
    return usage;
}

// The numbers follow the order in which the constructor adds the pictures: usage_row is 0,
// usage_total is 1. Change both together.
int UsageRowImageIndex(const TTreeUsageItem& item)
{
    return item.IsTotal ? 1 : 0;
}

// Builds the widgets and handlers that are the same for each kind of frame. What depends on the
// derived class, such as the chart and the tree options, waits for InitFrame, because a base
// constructor cannot reach a derived class's overrides.
TfmUsageFrame::TfmUsageFrame(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setHandleWidth(6);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);

    m_tree = new TCommonTree(m_splitter);
    m_popup = new QMenu(this);
    m_tree->SetPopupMenu(m_popup);
    // The first caption is a placeholder that InitFrame replaces with the caller's title, so it is
    // not translated.
    const char* captions[] = {"%TITLE%", "Received", "Sent", "Total"};
    const int widths[] = {295, 120, 120, 120};
    for (int column = 0; column < kColumns; ++column) {
        TVirtualTreeColumn* c = m_tree->Header().Columns().Add();
        c->SetText(
            column == 0 ? QString::fromLatin1(captions[0]) : Lang().Translate(QString::fromLatin1(captions[column])));
        c->SetWidth(widths[column]);
        if (column > 0)
            c->SetAlignment(taRightJustify);
    }
    m_tree->Header().SetAutoSizeIndex(0);
    m_rowImages = new TVTImageList(QSize(16, 16), this);
    for (const char* picture : {"usage_row", "usage_total"})
        m_rowImages->Add(RowIcon(QString::fromLatin1(picture)));
    m_tree->SetImages(m_rowImages);

    m_tree->OnGetImageIndex = [this](TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                                     bool&, int& index) {
        const TTreeUsageItem* item = GetItem(node);
        if (item && column == 0 && (kind == ikNormal || kind == ikSelected))
            index = UsageRowImageIndex(*item);
    };
    // The node owns its item, handed over in AddNode, and this is where it is deleted. The pointer
    // is cleared so that a later GetItem on the node finds null, not freed memory.
    m_tree->OnFreeNode = [this](TBaseVirtualTree*, PVirtualNode node) {
        delete GetItem(node);
        m_tree->SetNodeObject(node, nullptr);
    };
    m_tree->OnGetText
        = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType type, QString& text) {
              const TTreeUsageItem* item = GetItem(node);
              if (!item || column < 0)
                  return;
              if (type == ttNormal)
                  text = UsageCellText(*item, column, TUsageText::Display);
              else if (type == ttExportDisplay)
                  text = UsageCellText(*item, column, TUsageText::ExportDisplay);
              else if (type == ttExportRaw)
                  text = UsageCellText(*item, column, TUsageText::ExportRaw);
          };
    m_tree->OnPaintText = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex, TVSTTextType) {
        const TTreeUsageItem* item = GetItem(node);
        if (!item)
            return;
        if (item->IsTotal) {
            QFont font = canvas.font();
            font.setBold(true);
            canvas.setFont(font);
        }
        // The pen changes only when GetTextColor returns true; otherwise the tree's own colour,
        // such as that of a selected row, stays.
        QColor color;
        if (GetTextColor(*item, color))
            canvas.setPen(color);
    };
    // The event also comes in other modes than painting, and the bar must not be drawn then.
    m_tree->OnBeforeCellPaint = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                    TVTCellPaintMode mode, const QRect& cellRect, QRect&) {
        if (mode == cpmPaint)
            Guard(lcGui, "painting a usage cell", [&] { PaintBar(canvas, node, column, cellRect); });
    };
    m_tree->OnCompareNodes
        = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex column, int& result) {
              const TTreeUsageItem* first = GetItem(a);
              const TTreeUsageItem* second = GetItem(b);
              // A node without an item compares as equal to any other, so sorting never follows a
              // null pointer.
              result = first && second ? CompareRows(*first, *second, column) : 0;
          };
    m_tree->OnExpanding = [this](TBaseVirtualTree*, PVirtualNode node, bool& allowed) {
        // A failing query opens nothing; the user hears of it.
        if (!Guard(
                lcGui, "opening a usage row", [&] { Expanding(node, allowed); },
                [](const QString& message) { ShowErrorMessage(message); }))
            allowed = false;
    };
    m_tree->OnCollapsing = [this](TBaseVirtualTree*, PVirtualNode node, bool& allowed) {
        // The next expansion asks the database again; the row can still be opened.
        m_tree->DeleteChildren(node, false);
        allowed = true;
    };
    m_tree->OnNodeDblClick = [this](TBaseVirtualTree*, const THitInfo& hit) {
        Guard(lcGui, "double click on a usage row", [&] { RowDblClick(hit.HitNode); });
    };

    m_bottomPanel = new QWidget(m_splitter);
    m_bottomPanel->setMinimumSize(125, 62);
    auto* bottom = new QVBoxLayout(m_bottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    // Extra height goes to the tree; the chart panel keeps its height until the user drags the
    // handle. The starting heights are 210 and 144.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setSizes({354 - 144, 144});
}

// The tree is a child widget, which the base destructor deletes only after this class's members
// are gone, while its handlers still point to this frame. Clearing it here runs them in time.
TfmUsageFrame::~TfmUsageFrame()
{
    // The nodes free their items while the frame still answers.
    m_tree->Clear();
}

// Call it once, after construction and before the first rows: each call creates a chart and adds
// it to the bottom panel, and rows added earlier would have no chart points.
void TfmUsageFrame::InitFrame(const QString& title, TGetFilterEvent onGetFilter)
{
    m_onGetFilter = std::move(onGetFilter);
    m_chart = CreateChart();
    m_chart->setParent(m_bottomPanel);
    m_bottomPanel->layout()->addWidget(m_chart);
    m_chart->OnFormatValue
        = [](TUsageChartBase*, quint64 value, QString& text) { text = Formatter().FormatVolume(value); };
    m_tree->Header().Columns()[0]->SetText(title);
    TCommonTreeOptions options = ctoHeaderSort | ctoCopy | ctoSave | ctoHeader;
    if (HasChildRows())
        options |= ctoTreeMode;
    m_tree->SetTreeOptions(options);
    // Only the places on screen are swapped. Column 1 stays the received amount and column 2 the
    // sent one, so text, bars and sorting need no change.
    if (Settings().DisplayOrder == 1) {
        m_tree->Header().Columns()[1]->SetPosition(2);
        m_tree->Header().Columns()[2]->SetPosition(1);
    }
}

// The stored style is set before the change handler is attached, so loading it does not save the
// settings again.
TUsageChartBase* TfmUsageFrame::CreateChart()
{
    auto* chart = new TUsageTimeChart(m_bottomPanel);
    chart->SetChartStyle(static_cast<TTimeChartStyle>(Settings().UsageChartType));
    chart->OnStyleChange
        = [this](TUsageTimeChart*) { Guard(lcGui, "keeping the chart style", [&] { ChartStyleChanged(); }); };
    return chart;
}

// A derived frame may have made another kind of chart; the cast then gives null and no style is
// stored.
void TfmUsageFrame::ChartStyleChanged()
{
    auto* chart = qobject_cast<TUsageTimeChart*>(m_chart);
    if (!chart)
        return;
    Settings().UsageChartType = chart->Style();
    Settings().Save();
}

// Decides whether a row adds to the total. A row that does not count is still listed and still
// gets its chart point.
bool TfmUsageFrame::IsCounted(const TTableData&) const
{
    return true;
}

int TfmUsageFrame::CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const
{
    return CompareUsageAmounts(a, b, column);
}

// False leaves the text colour alone; an override sets the colour and returns true.
bool TfmUsageFrame::GetTextColor(const TTreeUsageItem&, QColor&) const
{
    return false;
}

bool TfmUsageFrame::AllowBar(const TTableData&) const
{
    return true;
}

// Decides two things: whether the tree runs in tree mode, and whether rows added by AddRow can be
// opened.
bool TfmUsageFrame::HasChildRows() const
{
    return false;
}

// Without an override a row opens to nothing; the same holds for GetHours.
std::vector<TUsageRow> TfmUsageFrame::GetDays(TDateTime, TDateTime, const TTableData&)
{
    return {};
}

std::vector<TUsageRow> TfmUsageFrame::GetHours(TDateTime, TDateTime, const TTableData&)
{
    return {};
}

void TfmUsageFrame::RowDblClick(PVirtualNode) { }

// Makes the data of a row found by opening another. The parent's data is passed for overrides that
// must carry it down; here the row's name is enough.
std::unique_ptr<TTableData> TfmUsageFrame::ChildData(const TTableData&, const TUsageRow& row) const
{
    return std::make_unique<TTableData>(row.Name);
}

// Starts a load and leaves the tree in an update that only Refresh ends. Each call therefore needs
// one Refresh after it, or the tree stays frozen.
void TfmUsageFrame::ClearRows()
{
    m_totalIn = 0;
    m_totalOut = 0;
    if (m_chart)
        m_chart->Clear();
    m_tree->BeginUpdate();
    m_tree->Clear();
    m_updating = true;
}

void TfmUsageFrame::AddUsageRow(const QString& name, const QString& chartLabel, const TUsageTotals& usage)
{
    if (usage.Total() == 0)
        return;
    AddRow(std::make_unique<TTableData>(name), chartLabel, usage);
}

// Takes over the data. A row without traffic gets neither a node nor a chart point, and nothing is
// added to the totals.
void TfmUsageFrame::AddRow(std::unique_ptr<TTableData> data, const QString& chartLabel, const TUsageTotals& usage)
{
    if (usage.Total() == 0 || !data)
        return;
    if (IsCounted(*data)) {
        m_totalIn += static_cast<uint64_t>(usage.DataIn);
        m_totalOut += static_cast<uint64_t>(usage.DataOut);
    }
    // The label has to be read before the data is moved into the item on the next line.
    const QString label = chartLabel.isEmpty() ? data->ToString() : chartLabel;
    AddNode(nullptr, std::make_unique<TTreeUsageItem>(usage, std::move(data), false), HasChildRows());
    if (m_chart)
        m_chart->AddPoint(static_cast<quint64>(usage.DataIn), static_cast<quint64>(usage.DataOut), label);
}

// Passes the item to the node, which frees it through OnFreeNode; the caller keeps no ownership.
// With hasChildren the row can be opened although its children are not loaded yet.
PVirtualNode TfmUsageFrame::AddNode(PVirtualNode parent, std::unique_ptr<TTreeUsageItem> item, bool hasChildren)
{
    PVirtualNode node = m_tree->AddChild(parent);
    m_tree->SetNodeObject(node, item.release());
    if (hasChildren)
        m_tree->SetHasChildren(node, true);
    return node;
}

void TfmUsageFrame::AddTotalRow()
{
    auto data = std::make_unique<TTableData>(Lang().Translate(QStringLiteral("Total")));
    const TUsageTotals usage = TotalRowUsage(static_cast<int64_t>(m_totalIn), static_cast<int64_t>(m_totalOut), Date());
    AddNode(nullptr, std::make_unique<TTreeUsageItem>(usage, std::move(data), true), false);
}

void TfmUsageFrame::FitAmountColumns()
{
    // The amounts are never cut: a column grows to its widest figure (the totals of
    // years of history in a fixed small unit run long) and never shrinks below its
    // own width; the name column, auto-sized, gives the room.
    const int padding = m_tree->fontMetrics().averageCharWidth() * 2;
    for (int column = 1; column < kColumns; ++column) {
        TVirtualTreeColumn* c = m_tree->Header().Columns()[column];
        if (!c)
            continue;
        // With a widest text of 131 pixels and an average character of 7, needed is 145: a column
        // of 120 grows to 145, one of 160 stays.
        const int needed = m_tree->GetMaxColumnWidth(column) + padding;
        if (needed > c->Width())
            c->SetWidth(needed);
    }
}

// The total is added inside the update begun by ClearRows, so the tree repaints once. Every call
// adds a total row, so a reload must start with ClearRows or there would be two.
void TfmUsageFrame::Refresh()
{
    AddTotalRow();
    if (m_updating)
        m_tree->EndUpdate();
    FitAmountColumns();
    if (m_chart)
        m_chart->update();
    m_updating = false;
}

void TfmUsageFrame::ShowChart(bool visible)
{
    m_bottomPanel->setVisible(visible);
}

// Sums the top-level rows again without a new load, for when the answer of IsCounted has changed.
// Opened child rows are left out because their traffic is already part of the parent. The running
// totals of the load are not touched.
void TfmUsageFrame::RecalcTotalRow()
{
    uint64_t in = 0;
    uint64_t out = 0;
    PVirtualNode totalNode = nullptr;
    for (PVirtualNode node = m_tree->GetFirstChild(nullptr); node; node = m_tree->GetNextSibling(node)) {
        const TTreeUsageItem* item = GetItem(node);
        if (!item)
            continue;
        if (item->IsTotal) {
            // The total must not be added to itself: rows of 300 and 200 would otherwise give 1000
            // instead of 500.
            totalNode = node;
            continue;
        }
        if (item->Data && IsCounted(*item->Data)) {
            in += static_cast<uint64_t>(item->Usage.DataIn);
            out += static_cast<uint64_t>(item->Usage.DataOut);
        }
    }
    if (!totalNode)
        return;
    TTreeUsageItem* total = GetItem(totalNode);
    total->Usage.DataIn = static_cast<int64_t>(in);
    total->Usage.DataOut = static_cast<int64_t>(out);
    m_tree->InvalidateNode(totalNode);
}

// Null for a null node and for a node whose item is not set or already freed, so callers check the
// result before using it.
TTreeUsageItem* TfmUsageFrame::GetItem(PVirtualNode node) const
{
    return node ? m_tree->GetNodeObject<TTreeUsageItem>(node) : nullptr;
}

// At the top level, with a null parent, the count includes the total row.
int TfmUsageFrame::RowCount(PVirtualNode parent) const
{
    return int(m_tree->ChildCount(parent));
}

// Walks the siblings from the first, so the cost grows with the index. An index past the end gives
// null.
PVirtualNode TfmUsageFrame::Row(int index, PVirtualNode parent) const
{
    PVirtualNode node = m_tree->GetFirstChild(parent);
    for (int i = 0; node && i < index; ++i)
        node = m_tree->GetNextSibling(node);
    return node;
}

QString TfmUsageFrame::CellText(PVirtualNode node, int column) const
{
    const TTreeUsageItem* item = GetItem(node);
    return item ? UsageCellText(*item, column, TUsageText::Display) : QString();
}

// Looks at the first and last top-level rows only, because PaintBar asks for the total in each bar
// cell it paints and a walk over all rows would be slow. Null until Refresh has added the total.
PVirtualNode TfmUsageFrame::TotalNode() const
{
    for (PVirtualNode node : {m_tree->GetFirstChild(nullptr), m_tree->GetLastChild(nullptr)}) {
        const TTreeUsageItem* item = GetItem(node);
        if (item && item->IsTotal)
            return node;
    }
    return nullptr;
}

void TfmUsageFrame::ExpandRow(PVirtualNode node)
{
    if (node)
        m_tree->SetExpanded(node, true);
}

void TfmUsageFrame::CollapseRow(PVirtualNode node)
{
    if (node)
        m_tree->SetExpanded(node, false);
}

// Fills a row when it is opened. The total row, a row without data and a row not marked as having
// children are refused.
void TfmUsageFrame::Expanding(PVirtualNode node, bool& allowed)
{
    const TTreeUsageItem* item = GetItem(node);
    if (!item || item->IsTotal || !item->Data || !m_tree->GetHasChildren(node)) {
        allowed = false;
        return;
    }
    // Children already present are shown as they are; OnCollapsing deletes them, so the next
    // opening arrives here with none and queries again.
    if (m_tree->ChildCount(node) > 0)
        return;
    const bool hours = OpensIntoHours(item->Usage);
    const std::vector<TUsageRow> rows = hours ? GetHours(item->Usage.PeriodFrom, item->Usage.PeriodTo, *item->Data)
                                              : GetDays(item->Usage.PeriodFrom, item->Usage.PeriodTo, *item->Data);
    // The queries run before the update begins, and the scope guard ends the update even if adding
    // a row throws; otherwise the tree would stop repainting.
    m_tree->BeginUpdate();
    const auto done = qScopeGuard([this] { m_tree->EndUpdate(); });
    for (const TUsageRow& row : rows) {
        if (row.Usage.Total() == 0)
            continue;
        // Day rows are marked as openable and hour rows are not, so the drill-down ends at the
        // hours.
        AddNode(node, std::make_unique<TTreeUsageItem>(row.Usage, ChildData(*item->Data, row), false), !hours);
    }
}

// Draws a cell's share of the total for its direction: 250 received of 1000 in all is a quarter.
// Child rows are measured against the same grand total, not against their parent. The sum column
// has no bar.
void TfmUsageFrame::PaintBar(QPainter& canvas, PVirtualNode node, int column, const QRect& cellRect)
{
    if (column != 1 && column != 2)
        return;
    const TTreeUsageItem* item = GetItem(node);
    const TTreeUsageItem* total = GetItem(TotalNode());
    if (!item || !total || item->IsTotal || !item->Data || !AllowBar(*item->Data))
        return;
    const bool received = column == 1;
    TCommonTree::DrawCellBar(canvas, cellRect,
        quint64(std::max<int64_t>(0, received ? item->Usage.DataIn : item->Usage.DataOut)),
        quint64(std::max<int64_t>(0, received ? total->Usage.DataIn : total->Usage.DataOut)),
        received ? Settings().RecvColor : Settings().SendColor);
}

void TfmUsageFrame::SortRows(int column, bool descending)
{
    // The rows only: the header keeps the column the user chose, so the "Total" row
    // added after this stays last until the user sorts.
    m_tree->SortTree(column, descending ? sdDescending : sdAscending);
}

// The kinds offered here match the cases in SaveToFile, where the file name decides the format and
// any other kind is written as text.
QString ReportFileFilter()
{
    return QStringLiteral("Text|*.txt|CSV|*.csv|HTML|*.html|XML|*.xml|JSON|*.json");
}

// Throws EReportWriteError when the file cannot be opened or committed. QSaveFile writes to a
// temporary file and replaces the target only at commit, so after an error or exception an
// existing report is still whole.
void TfmUsageFrame::SaveToFile(const QString& fileName) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EReportWriteError(file.errorString().toStdString());
    std::unique_ptr<TReportWriter> writer;
    switch (ReportFileKind(fileName)) {
    case TReportFileKind::CSV: writer = std::make_unique<TCSVReportWriter>(file); break;
    case TReportFileKind::HTML: writer = std::make_unique<THTMLReportWriter>(file, window()->windowTitle()); break;
    case TReportFileKind::XML: writer = std::make_unique<TXMLReportWriter>(file); break;
    case TReportFileKind::JSON: writer = std::make_unique<TJSONReportWriter>(file); break;
    default: writer = std::make_unique<TTextReportWriter>(file); break;
    }
    m_tree->WriteReport(*writer);
    // The writer works on the file, so it must finish its output and be destroyed before commit
    // closes the file and puts it in place.
    writer->Finish();
    writer.reset();
    if (!file.commit())
        throw EReportWriteError(file.errorString().toStdString());
}

// --- the period pages' frame ------------------------------------------------------------

TfmGeneralUsageFrame::TfmGeneralUsageFrame(QWidget* parent) : TfmUsageFrame(parent)
{
    m_processInfo = new QAction(Lang().Translate(QStringLiteral("Applications")), this);
    PopupMenu()->addAction(m_processInfo);
    PopupMenu()->addSeparator();
    // Visibility and enabled state are worked out each time the menu opens, because both the
    // tracking setting and the selection may have changed since.
    connect(PopupMenu(), &QMenu::aboutToShow, this, [this] {
        Guard(lcGui, "the usage row menu", [&] {
            m_processInfo->setVisible(ProcessInfoVisible());
            m_processInfo->setEnabled(ProcessInfoEnabled());
        });
    });
    connect(m_processInfo, &QAction::triggered, this,
        [this] { Guard(lcGui, "showing the applications of a row", [&] { ProcessInfoExecute(); }); });
}

// The first column sorts by date, not by its text, which may be "Today" or a formatted day that
// does not sort in time order.
int TfmGeneralUsageFrame::CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const
{
    if (column == 0)
        return CompareUsageDates(a, b);
    return TfmUsageFrame::CompareRows(a, b, column);
}

// The range and the frame's filter alone select the rows; the opened row's data is not needed, as
// a period row stands for nothing but its dates. GetHours works the same way.
std::vector<TUsageRow> TfmGeneralUsageFrame::GetDays(TDateTime from, TDateTime to, const TTableData&)
{
    return DayRows(Database(), from, to, Filter());
}

std::vector<TUsageRow> TfmGeneralUsageFrame::GetHours(TDateTime day, TDateTime dayTo, const TTableData&)
{
    return HourRows(Database(), day, dayTo, Filter());
}

// The sort must come before the base Refresh adds the total. On 2024-05-10 the total is dated
// 2025-05-10, so a descending sort after it would move it to the top.
void TfmGeneralUsageFrame::Refresh()
{
    SortRows(0, true);
    // Chart points keep the order of the AddRow calls and do not follow the tree's sort, so the
    // time chart is turned round separately.
    if (auto* chart = qobject_cast<TUsageTimeChart*>(Chart()))
        chart->Reverse();
    TfmUsageFrame::Refresh();
}

bool TfmGeneralUsageFrame::ProcessInfoVisible() const
{
    return Settings().TrackMode == 1;
}

// Needs a handler and exactly one selected row, since one period is passed on. The total row is
// refused because TotalRowUsage gives it no period.
bool TfmGeneralUsageFrame::ProcessInfoEnabled() const
{
    if (Tree()->SelectedCount() != 1 || !OnShowApplications)
        return false;
    const TTreeUsageItem* item = GetItem(Tree()->GetFirstSelected());
    return item && !item->IsTotal;
}

void TfmGeneralUsageFrame::ProcessInfoExecute()
{
    if (!OnShowApplications)
        return;
    // The selection is read again here, and with none GetItem returns null and nothing happens.
    // The handler gets the row's whole period, so a month row asks for the month and a day row for
    // the day.
    if (const TTreeUsageItem* item = GetItem(Tree()->GetFirstSelected()))
        OnShowApplications(item->Usage.PeriodFrom, item->Usage.PeriodTo);
}

}  // namespace quellix
