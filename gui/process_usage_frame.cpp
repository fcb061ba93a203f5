/*
 * Shows the report's per-application and per-computer usage rows on top of the shared usage frame,
 * whose virtual hooks decide order, colour, counting and drill-down. An application row carries
 * its base name and description, and these two go to the services to fetch its days and hours and
 * to change its exclusion. Child rows copy them from their parent, so a day can be opened in turn.
 * The excluded flag on the row data is the shared state: counting, bars and text colour all read
 * it. Without services the queries return nothing and the exclusion does nothing.
 */
#include "gui/process_usage_frame.h"

#include "core/db.h"
#include "core/dialogs.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/common_tree.h"
#include "gui/controls/usage_rank_chart.h"
#include "gui/process_icon.h"
#include "gui/process_properties.h"
#include "gui/queued_step.h"
#include "gui/usage_report_services.h"
#include "smarttree/image_list.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

namespace quellix {

namespace {

// Null for null data and for data of another kind, so callers test a single result for both.
const TProcessData* AsProcess(const TTableData* data)
{
    return dynamic_cast<const TProcessData*>(data);
}

// Case folding of the ASCII letters only, as the names are compared.
int CompareAsciiNoCase(const QString& a, const QString& b)
{
    // Compares UTF-16 units over the common length, then lets the shorter string come first: "Abc"
    // against "abD" differs at the third unit, c before d, and gives -1, while "ab" comes before
    // "ABC" by length. Letters outside A to Z keep their case and sort by code unit.
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

QColor ExcludedRowColor(bool darkMode)
{
    return darkMode ? QColor(0x80, 0x80, 0x80) : QColor(0xC0, 0xC0, 0xC0);
}

int CompareNamedRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column)
{
    if (column != 0)
        return CompareUsageAmounts(a, b, column);
    // Decided before the names, so an application that is itself called "Total" can't trade places
    // with the total row.
    if (a.IsTotal != b.IsTotal)
        return a.IsTotal ? 1 : -1;
    return CompareAsciiNoCase(a.ToString(), b.ToString());
}

// --- applications ---------------------------------------------------------------------

TfmProcessUsageFrame::TfmProcessUsageFrame(QWidget* parent)
    : TfmUsageFrame(parent), m_icons(std::make_unique<TProcessIconCache>(this))
{
    // Holds copies of the cache's pictures under the same indexes. The painting callback below
    // fills it as rows ask for icons.
    m_iconImages = new TVTImageList(m_icons->Size(), this);
    m_acProperties = new QAction(QStringLiteral("Properties"), this);
    m_acOpenLocation = new QAction(QStringLiteral("Open File Location"), this);
    m_acSearchWeb = new QAction(QStringLiteral("Search the Web"), this);
    m_acExcluded = new QAction(QStringLiteral("Exclude Application"), this);
    m_acExcluded->setCheckable(true);
    PopupMenu()->addActions({m_acProperties, m_acOpenLocation, m_acSearchWeb, m_acExcluded});
    // Looks at the services when an error is shown, not here: they are set only after
    // construction. Each command keeps its own copy of this lambda.
    const auto show = [this](const QString& text) {
        if (m_services)
            m_services->ShowError(text);
        else
            ShowErrorMessage(text);
    };
    // Runs before each showing of the menu, so the entries follow the current selection, and a
    // check left toggled by an update that failed is set back from the row.
    connect(PopupMenu(), &QMenu::aboutToShow, this, [this] { Guard(lcGui, "the application commands", [&] { UpdateActions(); }); });
    connect(m_acProperties, &QAction::triggered, this,
            [this, show] { QueuedStep(*this, "the application's properties", [&] { ShowProperties(); }, show); });
    connect(m_acOpenLocation, &QAction::triggered, this, [this, show] {
        QueuedStep(*this, "opening the file location", [&] {
            if (const TProcessData* data = SelectedApplication(); data && m_services)
                m_services->OpenFileLocation(data->FileName);
        }, show);
    });
    connect(m_acSearchWeb, &QAction::triggered, this, [this, show] {
        QueuedStep(*this, "searching the web", [&] {
            if (const TProcessData* data = SelectedApplication(); data && m_services)
                m_services->SearchWeb(data->Name);
        }, show);
    });
    // Bound to triggered, not toggled: setChecked in UpdateActions doesn't emit triggered, so
    // refreshing the menu never writes an exclusion. The action has already flipped its check when
    // this runs, so checked is the state wanted.
    connect(m_acExcluded, &QAction::triggered, this, [this, show](bool checked) {
        QueuedStep(*this, "excluding an application", [&] { SetExcluded(checked); }, show);
    });

    Tree()->OnGetImageIndexEx = [this](TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                                       bool&, int& index, TVTImageList*& list) {
        const TTreeUsageItem* item = GetItem(node);
        if (!item || column != 0 || (kind != ikNormal && kind != ikSelected))
            return;
        // The ordinary row picture is set first and stays for the total row, day and hour rows and
        // files without an icon, which return below without changing the list.
        index = UsageRowImageIndex(*item);
        const TProcessData* data = AsProcess(item->Data.get());
        if (item->IsTotal || !data || !data->IsApplication)
            return;
        const int icon = m_icons->GetImageIndex(data->FileName);
        // The icon cache's first picture is its stand-in for a file without one:
        // such rows keep the ordinary row icon.
        if (icon <= 0)
            return;
        // The cache only grows: new pictures join the painted list in its order.
        while (m_iconImages->Count() < m_icons->Count())
            m_iconImages->Add(QIcon(QPixmap::fromImage(m_icons->Image(m_iconImages->Count()))));
        // The index counts in the cache's list, so both outputs change together. With 3 pictures
        // copied and 5 in the cache, the loop adds numbers 3 and 4, and an icon index of 4 then
        // finds its picture.
        index = icon;
        list = m_iconImages;
    };
}

TfmProcessUsageFrame::~TfmProcessUsageFrame()
{
    // The rows go while the frame still answers for them.
    Tree()->Clear();
}

TUsageChartBase* TfmProcessUsageFrame::CreateChart()
{
    return new TUsageRankChart;
}

bool TfmProcessUsageFrame::IsCounted(const TTableData& data) const
{
    const TProcessData* process = AsProcess(&data);
    // Data of another kind is counted; only the excluded flag of an application, or of its day and
    // hour rows, takes a row out.
    return !process || !process->Excluded;
}

int TfmProcessUsageFrame::CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const
{
    return CompareNamedRows(a, b, column);
}

bool TfmProcessUsageFrame::GetTextColor(const TTreeUsageItem& item, QColor& color) const
{
    const TProcessData* data = AsProcess(item.Data.get());
    // False leaves color untouched.
    if (!data || !data->Excluded)
        return false;
    color = ExcludedRowColor(m_services ? m_services->Settings().DarkMode : Settings().DarkMode);
    return true;
}

bool TfmProcessUsageFrame::AllowBar(const TTableData& data) const
{
    return IsCounted(data);
}

std::vector<TUsageRow> TfmProcessUsageFrame::GetDays(TDateTime from, TDateTime to, const TTableData& data)
{
    const TProcessData* process = AsProcess(&data);
    if (!process || !m_services)
        return {};
    // Asks by base name and description, not by path, so the days cover every path the application
    // ran from.
    return m_services->ProcessDayRows(from, to, process->FileBase, process->FileDesc, Filter());
}

std::vector<TUsageRow> TfmProcessUsageFrame::GetHours(TDateTime day, TDateTime dayTo, const TTableData& data)
{
    const TProcessData* process = AsProcess(&data);
    if (!process || !m_services)
        return {};
    return m_services->ProcessHourRows(day, dayTo, process->FileBase, process->FileDesc, Filter());
}

std::unique_ptr<TTableData> TfmProcessUsageFrame::ChildData(const TTableData& parent, const TUsageRow& row) const
{
    const TProcessData* process = AsProcess(&parent);
    if (!process)
        return TfmUsageFrame::ChildData(parent, row);
    // The name is the day's or hour's own; the rest is the parent's. That lets GetHours query from
    // a day row and gives rows opened after an exclusion the right colour. The final false keeps
    // the application commands off these rows.
    return std::make_unique<TProcessData>(row.Name, process->FileName, process->FileBase, process->FileDesc,
                                          process->Excluded, false);
}

TProcessData* TfmProcessUsageFrame::SelectedApplication() const
{
    // With several rows selected only the first counts; if that is the total, a day or an hour,
    // there is no application.
    PVirtualNode node = Tree()->GetFirstSelected();
    const TTreeUsageItem* item = GetItem(node);
    if (!item || item->IsTotal)
        return nullptr;
    auto* data = dynamic_cast<TProcessData*>(item->Data.get());
    return data && data->IsApplication ? data : nullptr;
}

void TfmProcessUsageFrame::UpdateActions()
{
    const TProcessData* data = SelectedApplication();
    for (QAction* action : {m_acProperties, m_acOpenLocation, m_acSearchWeb})
        action->setEnabled(data != nullptr);
    m_acExcluded->setEnabled(data != nullptr);
    m_acExcluded->setChecked(data && data->Excluded);
}

void TfmProcessUsageFrame::SetExcluded(bool excluded)
{
    PVirtualNode node = Tree()->GetFirstSelected();
    TProcessData* data = SelectedApplication();
    if (!data || !m_services)
        return;
    // The database first: a failed update leaves the row as the file has it.
    m_services->SetApplicationExcluded(data->FileBase, data->FileDesc, excluded);
    // The row data is changed in place, so no refill is needed and opened rows stay open.
    data->Excluded = excluded;
    // Opened day and hour rows turn grey and lose their bars with it.
    for (PVirtualNode child = Tree()->GetFirstChild(node); child; child = Tree()->GetNext(child)) {
        // GetNext runs on past the subtree into the next application, so the first node not below
        // this one ends the walk.
        if (!Tree()->HasAsParent(child, node))
            break;
        if (TTreeUsageItem* item = GetItem(child)) {
            if (auto* childData = dynamic_cast<TProcessData*>(item->Data.get()))
                childData->Excluded = excluded;
        }
    }
    // Comes after the flags are changed, because what is counted depends on them.
    RecalcTotalRow();
    Tree()->Invalidate();
}

void TfmProcessUsageFrame::ShowProperties()
{
    const TProcessData* data = SelectedApplication();
    if (!data)
        return;
    // Belongs to the top-level window rather than to this frame, and show() returns without
    // waiting for it to close.
    auto* properties = new TfmProcessProperties(window());
    properties->AddProperty(QStringLiteral("Application"), data->FileName);
    properties->AddProperty(QStringLiteral("Description"), data->Name);
    properties->show();
}

// --- computers ---------------------------------------------------------------------------

TfmComputerUsageFrame::TfmComputerUsageFrame(QWidget* parent) : TfmUsageFrame(parent) { }

TUsageChartBase* TfmComputerUsageFrame::CreateChart()
{
    return new TUsageRankChart;
}

int TfmComputerUsageFrame::CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const
{
    // Same order as the applications: the total row last by name, amounts in the other columns.
    return CompareNamedRows(a, b, column);
}

}  // namespace quellix
