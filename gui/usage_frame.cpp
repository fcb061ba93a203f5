#include "gui/usage_frame.h"

#include "core/db.h"
#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/usage_time_chart.h"
#include "gui/qt_colors.h"
#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"

#include <QAction>
#include <QFileInfo>
#include <QSaveFile>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quellix {

namespace {

constexpr int kColumns = 4;

int Compare(uint64_t a, uint64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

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

QString UsageCellText(const TTreeUsageItem& item, int column, TUsageText kind)
{
    if (column == 0)
        return item.ToString();
    if (column < 1 || column >= kColumns)
        return {};
    if (kind == TUsageText::ExportRaw)
        return QString::number(Amount(item, column));
    return Formatter().FormatVolume(Amount(item, column));
}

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

double UsageBarShare(int64_t value, int64_t max)
{
    if (max <= 0 || value <= 0)
        return 0;
    return std::min(1.0, double(value) / double(max));
}

// A list row owning its item; the list sorts through the frame's comparison.
class TfmUsageFrame::TNode : public QTreeWidgetItem {
public:
    TNode(TfmUsageFrame* frame, std::unique_ptr<TTreeUsageItem> item) : m_frame(frame), Item(std::move(item)) { }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const auto& node = static_cast<const TNode&>(other);
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return m_frame->CompareRows(*Item, *node.Item, column) < 0;
    }

    TfmUsageFrame* m_frame;
    std::unique_ptr<TTreeUsageItem> Item;
};

// Received and sent cells carry a bar of their share of the "Total" row.
class TfmUsageFrame::TBarDelegate : public QStyledItemDelegate {
public:
    explicit TBarDelegate(TfmUsageFrame* frame) : QStyledItemDelegate(frame), m_frame(frame) { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        Guard(lcGui, "painting a usage cell", [&] { PaintBar(painter, option, index); });
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    void PaintBar(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        const int column = index.column();
        if (column != 1 && column != 2)
            return;
        const TTreeUsageItem* item = GetItem(m_frame->m_tree->itemFromIndex(index));
        const TTreeUsageItem* total = GetItem(m_frame->TotalNode());
        if (!item || !total || item->IsTotal || !item->Data || !m_frame->AllowBar(*item->Data))
            return;
        const bool received = column == 1;
        const double share = UsageBarShare(
            received ? item->Usage.DataIn : item->Usage.DataOut, received ? total->Usage.DataIn : total->Usage.DataOut);
        if (share <= 0)
            return;
        QRect bar = option.rect.adjusted(2, 3, -2, -3);
        bar.setWidth(std::max(1, int(bar.width() * share)));
        QColor color = ToQColor(received ? Settings().RecvColor : Settings().SendColor);
        color.setAlpha(110);
        painter->fillRect(bar, color);
    }

    TfmUsageFrame* m_frame;
};

TfmUsageFrame::TfmUsageFrame(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setHandleWidth(6);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);

    m_tree = new QTreeWidget(m_splitter);
    m_tree->setColumnCount(kColumns);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setItemDelegate(new TBarDelegate(this));
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < kColumns; ++column)
        m_tree->header()->resizeSection(column, 120);
    m_popup = new QMenu(this);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!m_popup->actions().isEmpty())
            m_popup->popup(m_tree->viewport()->mapToGlobal(pos));
    });
    connect(m_tree, &QTreeWidget::itemExpanded, this,
        [this](QTreeWidgetItem* node) { Guard(lcGui, "opening a usage row", [&] { OnExpanded(node); }); });
    connect(m_tree, &QTreeWidget::itemCollapsed, this,
        [this](QTreeWidgetItem* node) { Guard(lcGui, "closing a usage row", [&] { OnCollapsed(node); }); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node, int) {
        Guard(lcGui, "double click on a usage row", [&] { RowDblClick(node); });
    });

    m_bottomPanel = new QWidget(m_splitter);
    m_bottomPanel->setMinimumSize(125, 62);
    auto* bottom = new QVBoxLayout(m_bottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setSizes({354 - 144, 144});
}

TfmUsageFrame::~TfmUsageFrame() = default;

void TfmUsageFrame::InitFrame(const QString& title, TGetFilterEvent onGetFilter)
{
    m_onGetFilter = std::move(onGetFilter);
    m_chart = CreateChart();
    m_chart->setParent(m_bottomPanel);
    m_bottomPanel->layout()->addWidget(m_chart);
    m_chart->OnFormatValue
        = [](TUsageChartBase*, quint64 value, QString& text) { text = Formatter().FormatVolume(value); };
    m_tree->setHeaderLabels({title, Lang().Translate(QStringLiteral("Received")),
        Lang().Translate(QStringLiteral("Sent")), Lang().Translate(QStringLiteral("Total"))});
    m_tree->setRootIsDecorated(HasChildRows());
    m_tree->header()->setSectionsClickable(true);
    m_tree->header()->setSortIndicatorShown(true);
    connect(m_tree->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        Guard(lcGui, "sorting the usage rows", [&] {
            const Qt::SortOrder order = m_tree->header()->sortIndicatorOrder();
            SortRows(column, order);
        });
    });
    if (Settings().DisplayOrder == 1)
        m_tree->header()->moveSection(2, 1);
}

TUsageChartBase* TfmUsageFrame::CreateChart()
{
    auto* chart = new TUsageTimeChart(m_bottomPanel);
    chart->SetChartStyle(static_cast<TTimeChartStyle>(Settings().UsageChartType));
    chart->OnStyleChange
        = [this](TUsageTimeChart*) { Guard(lcGui, "keeping the chart style", [&] { ChartStyleChanged(); }); };
    return chart;
}

void TfmUsageFrame::ChartStyleChanged()
{
    auto* chart = qobject_cast<TUsageTimeChart*>(m_chart);
    if (!chart)
        return;
    Settings().UsageChartType = chart->Style();
    Settings().Save();
}

bool TfmUsageFrame::IsCounted(const TTableData&) const
{
    return true;
}

int TfmUsageFrame::CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const
{
    return CompareUsageAmounts(a, b, column);
}

bool TfmUsageFrame::GetTextColor(const TTreeUsageItem&, QColor&) const
{
    return false;
}

bool TfmUsageFrame::AllowBar(const TTableData&) const
{
    return true;
}

bool TfmUsageFrame::HasChildRows() const
{
    return false;
}

std::vector<TUsageRow> TfmUsageFrame::GetDays(TDateTime, TDateTime, const TTableData&)
{
    return {};
}

std::vector<TUsageRow> TfmUsageFrame::GetHours(TDateTime, TDateTime, const TTableData&)
{
    return {};
}

void TfmUsageFrame::RowDblClick(QTreeWidgetItem*) { }

void TfmUsageFrame::ClearRows()
{
    m_totalIn = 0;
    m_totalOut = 0;
    if (m_chart)
        m_chart->Clear();
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    m_updating = true;
}

void TfmUsageFrame::AddUsageRow(const QString& name, const QString& chartLabel, const TUsageTotals& usage)
{
    if (usage.Total() == 0)
        return;
    AddRow(std::make_unique<TTableData>(name), chartLabel, usage);
}

void TfmUsageFrame::AddRow(std::unique_ptr<TTableData> data, const QString& chartLabel, const TUsageTotals& usage)
{
    if (usage.Total() == 0 || !data)
        return;
    if (IsCounted(*data)) {
        m_totalIn += static_cast<uint64_t>(usage.DataIn);
        m_totalOut += static_cast<uint64_t>(usage.DataOut);
    }
    const QString label = chartLabel.isEmpty() ? data->ToString() : chartLabel;
    AddNode(nullptr, std::make_unique<TTreeUsageItem>(usage, std::move(data), false), HasChildRows());
    if (m_chart)
        m_chart->AddPoint(static_cast<quint64>(usage.DataIn), static_cast<quint64>(usage.DataOut), label);
}

QTreeWidgetItem* TfmUsageFrame::AddNode(QTreeWidgetItem* parent, std::unique_ptr<TTreeUsageItem> item, bool hasChildren)
{
    auto* node = new TNode(this, std::move(item));
    node->setChildIndicatorPolicy(
        hasChildren ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    UpdateNodeTexts(node);
    if (parent)
        parent->addChild(node);
    else
        m_tree->addTopLevelItem(node);
    return node;
}

void TfmUsageFrame::UpdateNodeTexts(QTreeWidgetItem* node)
{
    const TTreeUsageItem* item = GetItem(node);
    if (!item)
        return;
    for (int column = 0; column < kColumns; ++column) {
        node->setText(column, UsageCellText(*item, column, TUsageText::Display));
        if (column > 0)
            node->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    QFont font = m_tree->font();
    font.setBold(item->IsTotal);
    QColor color;
    const bool colored = GetTextColor(*item, color);
    for (int column = 0; column < kColumns; ++column) {
        node->setFont(column, font);
        if (colored)
            node->setForeground(column, color);
    }
}

void TfmUsageFrame::AddTotalRow()
{
    auto data = std::make_unique<TTableData>(Lang().Translate(QStringLiteral("Total")));
    const TUsageTotals usage = TotalRowUsage(static_cast<int64_t>(m_totalIn), static_cast<int64_t>(m_totalOut), Date());
    AddNode(nullptr, std::make_unique<TTreeUsageItem>(usage, std::move(data), true), false);
}

void TfmUsageFrame::Refresh()
{
    AddTotalRow();
    m_tree->setUpdatesEnabled(true);
    if (m_chart)
        m_chart->update();
    m_updating = false;
}

void TfmUsageFrame::ShowChart(bool visible)
{
    m_bottomPanel->setVisible(visible);
}

void TfmUsageFrame::RecalcTotalRow()
{
    uint64_t in = 0;
    uint64_t out = 0;
    QTreeWidgetItem* totalNode = nullptr;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = m_tree->topLevelItem(i);
        const TTreeUsageItem* item = GetItem(node);
        if (!item)
            continue;
        if (item->IsTotal) {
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
    UpdateNodeTexts(totalNode);
    m_tree->viewport()->update();
}

TTreeUsageItem* TfmUsageFrame::GetItem(const QTreeWidgetItem* node)
{
    const auto* own = dynamic_cast<const TNode*>(node);
    return own ? own->Item.get() : nullptr;
}

QTreeWidgetItem* TfmUsageFrame::TotalNode() const
{
    const int count = m_tree->topLevelItemCount();
    if (count == 0)
        return nullptr;
    for (QTreeWidgetItem* node : {m_tree->topLevelItem(0), m_tree->topLevelItem(count - 1)}) {
        const TTreeUsageItem* item = GetItem(node);
        if (item && item->IsTotal)
            return node;
    }
    return nullptr;
}

void TfmUsageFrame::ExpandRow(QTreeWidgetItem* node)
{
    if (node)
        node->setExpanded(true);
}

void TfmUsageFrame::CollapseRow(QTreeWidgetItem* node)
{
    if (node)
        node->setExpanded(false);
}

void TfmUsageFrame::OnExpanded(QTreeWidgetItem* node)
{
    const TTreeUsageItem* item = GetItem(node);
    if (!item || item->IsTotal || !item->Data || node->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator
        || node->childCount() > 0 || m_expanding)
        return;
    m_expanding = true;
    m_tree->setUpdatesEnabled(false);
    const auto done = qScopeGuard([this] {
        m_tree->setUpdatesEnabled(true);
        m_expanding = false;
    });
    const bool hours = OpensIntoHours(item->Usage);
    const std::vector<TUsageRow> rows = hours ? GetHours(item->Usage.PeriodFrom, item->Usage.PeriodTo, *item->Data)
                                              : GetDays(item->Usage.PeriodFrom, item->Usage.PeriodTo, *item->Data);
    for (const TUsageRow& row : rows) {
        if (row.Usage.Total() == 0)
            continue;
        AddNode(
            node, std::make_unique<TTreeUsageItem>(row.Usage, std::make_unique<TTableData>(row.Name), false), !hours);
    }
}

void TfmUsageFrame::OnCollapsed(QTreeWidgetItem* node)
{
    // The next expansion asks the database again.
    qDeleteAll(node->takeChildren());
}

void TfmUsageFrame::SortRows(int column, Qt::SortOrder order)
{
    m_tree->header()->setSortIndicator(column, order);
    m_tree->sortItems(column, order);
}

QString ReportFileFilter()
{
    return QStringLiteral("Text|*.txt|CSV|*.csv|HTML|*.html|XML|*.xml|JSON|*.json");
}

void TfmUsageFrame::SaveToFile(const QString& fileName) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EReportWriteError(file.errorString().toStdString());
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    std::unique_ptr<TReportWriter> writer;
    if (suffix == QLatin1String("csv"))
        writer = std::make_unique<TCSVReportWriter>(file);
    else if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        writer = std::make_unique<THTMLReportWriter>(file, window()->windowTitle());
    else if (suffix == QLatin1String("xml"))
        writer = std::make_unique<TXMLReportWriter>(file);
    else if (suffix == QLatin1String("json"))
        writer = std::make_unique<TJSONReportWriter>(file);
    else
        writer = std::make_unique<TTextReportWriter>(file);
    const TUsageText kind = writer->UsesLocaleFormat() ? TUsageText::ExportDisplay : TUsageText::ExportRaw;
    writer->BeginTable(QStringLiteral("usage"), window()->windowTitle());
    QStringList header;
    for (int column = 0; column < kColumns; ++column)
        header << m_tree->headerItem()->text(column);
    writer->WriteHeader(header);
    const auto writeRow = [&](const TTreeUsageItem& item) {
        if (item.IsTotal)
            writer->BeginSummary();
        else
            writer->BeginRow();
        for (int column = 0; column < kColumns; ++column)
            writer->WriteCell(UsageCellText(item, column, kind));
        if (item.IsTotal)
            writer->EndSummary();
        else
            writer->EndRow();
    };
    std::function<void(QTreeWidgetItem*)> add = [&](QTreeWidgetItem* node) {
        if (const TTreeUsageItem* item = GetItem(node))
            writeRow(*item);
        for (int i = 0; i < node->childCount(); ++i)
            add(node->child(i));
    };
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        add(m_tree->topLevelItem(i));
    writer->EndTable();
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
    connect(PopupMenu(), &QMenu::aboutToShow, this, [this] {
        Guard(lcGui, "the usage row menu", [&] {
            m_processInfo->setVisible(ProcessInfoVisible());
            m_processInfo->setEnabled(ProcessInfoEnabled());
        });
    });
    connect(m_processInfo, &QAction::triggered, this,
        [this] { Guard(lcGui, "showing the applications of a row", [&] { ProcessInfoExecute(); }); });
}

int TfmGeneralUsageFrame::CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const
{
    if (column == 0)
        return CompareUsageDates(a, b);
    return TfmUsageFrame::CompareRows(a, b, column);
}

std::vector<TUsageRow> TfmGeneralUsageFrame::GetDays(TDateTime from, TDateTime to, const TTableData&)
{
    return DayRows(Database(), from, to, Filter());
}

std::vector<TUsageRow> TfmGeneralUsageFrame::GetHours(TDateTime day, TDateTime dayTo, const TTableData&)
{
    return HourRows(Database(), day, dayTo, Filter());
}

void TfmGeneralUsageFrame::Refresh()
{
    SortRows(0, Qt::DescendingOrder);
    if (auto* chart = qobject_cast<TUsageTimeChart*>(Chart()))
        chart->Reverse();
    TfmUsageFrame::Refresh();
}

bool TfmGeneralUsageFrame::ProcessInfoVisible() const
{
    return Settings().TrackMode == 1;
}

bool TfmGeneralUsageFrame::ProcessInfoEnabled() const
{
    const QList<QTreeWidgetItem*> selected = Tree()->selectedItems();
    if (selected.size() != 1 || !OnShowApplications)
        return false;
    const TTreeUsageItem* item = GetItem(selected.front());
    return item && !item->IsTotal;
}

void TfmGeneralUsageFrame::ProcessInfoExecute()
{
    const QList<QTreeWidgetItem*> selected = Tree()->selectedItems();
    if (selected.isEmpty() || !OnShowApplications)
        return;
    if (const TTreeUsageItem* item = GetItem(selected.front()))
        OnShowApplications(item->Usage.PeriodFrom, item->Usage.PeriodTo);
}

}  // namespace quellix
