// The automatic reports page; see auto_reports_page.h.
#include "gui/auto_reports_page.h"

#include "core/dialogs.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "general/threading.h"
#include "gui/auto_reports_edit.h"
#include "gui/common_tree.h"
#include "smarttree/header.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace quellix {

namespace {

// The values double as column positions in the tree, so their order must match the captions array
// in the constructor: colDue is 4 and takes the fifth caption. A new column goes before colCount
// and needs a caption at the same place; without one the array still compiles and ends in a null
// entry.
enum TColumn { colType = 0, colTarget, colFrequency, colFormat, colDue, colCount };
constexpr int kColumnWidth = 120;
constexpr int kMinButtonWidth = 75;
constexpr int kButtonSpacing = 15;

QString Tr(const QString& text)
{
    return text.isEmpty() ? text : Lang().Translate(text);
}

class TProgramServices : public TAutoReportsPageServices {
public:
    TAutoReports& Reports() override { return LoadedAutoReports(); }
    TAutoReportEnv RunEnv() override { return AutoReportEnvFromSettings(); }
    TReportPeriodRules PeriodRules() override
    {
        // Filled by position: week start first, then month start. Read from the settings at each
        // call, so a changed setting counts at the next question.
        return {Settings().WeekStartsOn, Settings().MonthStartsOn};
    }
    bool EditReport(TAutoReport& report, QWidget* owner) override
    {
        // The dialog stands on the top-level window that holds the owner, not on the page itself,
        // so it is modal over the whole window.
        TfmAutoReportsEdit dialog(owner ? owner->window() : nullptr);
        dialog.LoadFromReport(report);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Reached only after OK, so on a false answer nothing has been written back into report.
        dialog.SaveToReport(report);
        return true;
    }
    void ShowInfo(const QString& text) override { ShowInfoMessage(text); }
    void ShowError(const QString& text) override { ShowErrorMessage(text); }
};

}  // namespace

std::unique_ptr<TAutoReportsPageServices> ProgramAutoReportsPageServices()
{
    return std::make_unique<TProgramServices>();
}

// services must not be null: the RefreshList call that ends the constructor already reads the list
// through it. The widgets are children of the page and are deleted by Qt, after the page's own
// members have gone.
TAutoReportsPage::TAutoReportsPage(QWidget* parent, std::unique_ptr<TAutoReportsPageServices> services)
    : QWidget(parent), m_services(std::move(services)), m_tree(new TCommonTree(this)),
      m_lbTitle(new QLabel(QStringLiteral("Automatic data export to file, email, or web service"), this)),
      m_btAdd(new QPushButton(QStringLiteral("Add"), this)), m_btUpdate(new QPushButton(QStringLiteral("Update"), this)),
      m_btDelete(new QPushButton(QStringLiteral("Delete"), this)), m_btTest(new QPushButton(QStringLiteral("Test"), this)),
      m_lbProgress(new QLabel(this))
{
    setObjectName(QStringLiteral("tsReports"));
    m_lbTitle->setObjectName(QStringLiteral("lbReportsTitle"));
    m_tree->setObjectName(QStringLiteral("stAutoReports"));
    const char* captions[colCount] = {"Type", "Target", "Frequency", "Format", "Due"};
    for (const char* caption : captions) {
        TVirtualTreeColumn* column = m_tree->Header().Columns().Add();
        column->SetText(QString::fromLatin1(caption));
        column->SetWidth(kColumnWidth);
    }
    // Also sets the node data size to one pointer, the slot SetNodeObject writes to, so this has
    // to come before the first rows are made.
    m_tree->SetTreeOptions(TCommonTreeOptions(ctoHeaderSort | ctoCopy | ctoHeader));

    // A row is tied to its report once, by position, when the tree initialises it. From then on
    // the row holds a bare pointer into the program's list, so a header sort may reorder rows
    // without mixing up reports, but adding or deleting a report must be followed by RefreshList.
    m_tree->OnInitNode = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        m_tree->SetNodeObject(node, m_services->Reports().At(static_cast<int>(node->Index)));
    };
    m_tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                               QString& text) {
        // A row without a report leaves text as the caller passed it.
        const auto* report = m_tree->GetNodeObject<TAutoReport>(node);
        if (!report)
            return;
        switch (column) {
        case colType: text = Tr(ReportOutputName(report->Output)); break;
        case colTarget: text = report->Target; break;
        case colFrequency: text = Tr(ReportPeriodName(report->Period)); break;
        case colFormat: text = AutoReportFormatName(report->Format); break;
        case colDue:
            // Worked out at each request from today's date and the current week and month starts,
            // so a plain repaint is enough to bring the column up to date.
            text = QLocale().toString(ToQDate(report->GetDueDate(Date(), m_services->PeriodRules())),
                                      QLocale::ShortFormat);
            break;
        default: break;
        }
    };
    m_tree->OnChange = [this](TBaseVirtualTree*, PVirtualNode) { UpdateActions(); };
    m_tree->OnFocusChanged = [this](TBaseVirtualTree*, PVirtualNode, TColumnIndex) { UpdateActions(); };
    m_tree->OnNodeDblClick = [this](TBaseVirtualTree*, const THitInfo& hit) {
        if (hit.HitNode)
            acUpdateReportExecute();
    };

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonSpacing);
    const std::pair<QPushButton*, const char*> named[] = {{m_btAdd, "btAddReport"},
                                                         {m_btUpdate, "btUpdateReport"},
                                                         {m_btDelete, "btDeleteReport"},
                                                         {m_btTest, "btTestReport"}};
    for (const auto& [button, name] : named) {
        button->setObjectName(QString::fromLatin1(name));
        button->setMinimumWidth(kMinButtonWidth);
        // Keeps Enter from pressing one of these buttons when the page sits in a dialog.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    m_lbProgress->setObjectName(QStringLiteral("lbReportProgress"));
    m_lbProgress->hide();
    buttons->addWidget(m_lbProgress);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_lbTitle);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons);

    // No exception may leave a click: it is shown as the program's error.
    const auto guarded = [this](const char* what, void (TAutoReportsPage::*action)()) {
        // The outer call fixes the log text and the action; the closure it returns is the slot.
        // what is kept as a bare pointer, so pass string literals.
        return [this, what, action] {
            try {
                (this->*action)();
            } catch (const std::exception& e) {
                qCWarning(lcGui) << what << "failed:" << e.what();
                m_services->ShowError(QString::fromUtf8(e.what()));
            }
        };
    };
    connect(m_btAdd, &QPushButton::clicked, this, guarded("adding a report", &TAutoReportsPage::acAddReportExecute));
    connect(m_btUpdate, &QPushButton::clicked, this,
            guarded("editing a report", &TAutoReportsPage::acUpdateReportExecute));
    connect(m_btDelete, &QPushButton::clicked, this,
            guarded("deleting a report", &TAutoReportsPage::acDeleteReportExecute));
    connect(m_btTest, &QPushButton::clicked, this, guarded("testing a report", &TAutoReportsPage::acTestReportExecute));

    // Comes last because it makes rows, which need the handlers above, and updates the buttons.
    RefreshList();
}

TAutoReportsPage::~TAutoReportsPage()
{
    // The tree is a child widget and is deleted by the QWidget destructor, when m_services is
    // already destroyed. A handler called during that teardown would reach through a dead member,
    // so these are detached first.
    m_tree->OnGetText = nullptr;
    m_tree->OnInitNode = nullptr;
    m_tree->OnChange = nullptr;
    m_tree->OnFocusChanged = nullptr;
    // The run's result is queued to this page, which drops it when gone.
    m_jobs.CancelAll();
}

void TAutoReportsPage::RefreshList()
{
    // Rows are made again so each finds its report by index afresh.
    m_tree->SetRootNodeCount(0);
    // The selection went with the old rows, so the UpdateActions below leaves Update, Delete and
    // Test disabled until a row is picked again.
    m_tree->SetRootNodeCount(static_cast<quint32>(m_services->Reports().Count()));
    m_tree->viewport()->update();
    UpdateActions();
}

// Rows are counted from 0 in the tree's present order, which after a header sort need not be the
// order of the program's list. A row out of range gives an empty string.
QString TAutoReportsPage::CellText(int row, int column)
{
    int index = 0;
    for (PVirtualNode node = m_tree->GetFirst(); node; node = m_tree->GetNext(node), ++index)
        if (index == row)
            return m_tree->Text(node, column);
    return QString();
}

void TAutoReportsPage::SelectRow(int row)
{
    int index = 0;
    // Cleared before the search, so a row out of range ends with nothing selected and the row
    // buttons disabled.
    m_tree->ClearSelection();
    for (PVirtualNode node = m_tree->GetFirst(); node; node = m_tree->GetNext(node), ++index)
        if (index == row) {
            m_tree->SetSelected(node, true);
            m_tree->SetFocusedNode(node);
        }
    UpdateActions();
}

// Null when no row is selected and also when the selected row carries no report. The buttons are
// enabled by the row alone, so each action checks the result again.
TAutoReport* TAutoReportsPage::SelectedReport()
{
    PVirtualNode node = m_tree->GetFirstSelected();
    return node ? m_tree->GetNodeObject<TAutoReport>(node) : nullptr;
}

void TAutoReportsPage::UpdateActions()
{
    const bool selected = m_tree->GetFirstSelected() != nullptr;
    m_btUpdate->setEnabled(selected);
    m_btDelete->setEnabled(selected);
    // Only one test runs at a time. With a row selected during a test, Update and Delete stay
    // enabled and Test is off.
    m_btTest->setEnabled(selected && !m_testRunning);
}

void TAutoReportsPage::acAddReportExecute()
{
    auto report = std::make_unique<TAutoReport>();
    // The identity is given before the dialog opens; later lookups and deletion go by this Name,
    // not by position.
    report->Name = QUuid::createUuid();
    if (!m_services->EditReport(*report, this))
        return;
    TAutoReports& reports = m_services->Reports();
    // The list takes ownership here. Before this point the report belongs to this method, and
    // Cancel simply discards it.
    reports.Add(std::move(report));
    reports.SaveAll();
    RefreshList();
}

void TAutoReportsPage::acUpdateReportExecute()
{
    TAutoReport* report = SelectedReport();
    if (!report)
        return;
    // The dialog edits a copy: a scheduled result arriving meanwhile lands on the
    // list's report, and Cancel leaves it as it was.
    TAutoReport edited = *report;
    // Kept by value because the report pointer may no longer be valid once the dialog has
    // returned; the report is looked up again by this name.
    const QUuid name = report->Name;
    if (!m_services->EditReport(edited, this))
        return;
    TAutoReports& reports = m_services->Reports();
    // Deleted while the dialog was open (never from this page, but the list is
    // the program's).
    report = reports.Find(name);
    if (!report)
        return;
    // Compared before the fields below are overwritten; afterwards both sides would be equal and
    // the back-off would never be reset.
    const bool changedTarget = edited.Output != report->Output || edited.Target != report->Target;
    // Only the fields the user edits are copied. Assigning the whole copy would put back the run
    // state from before the dialog opened and lose a result that arrived meanwhile.
    report->Output = edited.Output;
    report->Target = edited.Target;
    report->Period = edited.Period;
    report->Format = edited.Format;
    report->Content = edited.Content;
    // A target the user just mended is tried at the next check, not after the back-off.
    if (changedTarget) {
        report->Failures = 0;
        report->RetryAfter = 0;
    }
    reports.SaveAll();
    // The rows still point at the same reports, so a repaint is enough and, unlike RefreshList,
    // keeps the selection.
    m_tree->viewport()->update();
}

void TAutoReportsPage::acDeleteReportExecute()
{
    TAutoReport* report = SelectedReport();
    if (!report)
        return;
    // A successful delete leaves report and the row's pointer dangling, so the rows are made again
    // at once and report is not used after this.
    if (m_services->Reports().Delete(report->Name))
        RefreshList();
}

void TAutoReportsPage::acTestReportExecute()
{
    TAutoReport* report = SelectedReport();
    if (!report || m_testRunning)
        return;
    TAutoReportEnv env = m_services->RunEnv();
    // A test reports the last complete period, as the schedule would now; it
    // changes neither the report's state nor its last run.
    const TDateTime start = report->PeriodStart(Now(), env.Rules);
    m_jobs.Start(std::make_shared<TAutoReportThread>(
                     *report, std::move(env), start,
                     [this](bool ok, const QString& error, const QString& writtenFile) {
                         TestDone(ok, error, writtenFile);
                     }),
                 this);
    // Setting this after Start is in time: the result is queued to the page, so TestDone cannot
    // run before this method has returned to the event loop.
    m_testRunning = true;
    m_lbProgress->setText(Tr(QStringLiteral("Running the report")));
    m_lbProgress->show();
    setCursor(Qt::BusyCursor);
    UpdateActions();
}

void TAutoReportsPage::TestDone(bool ok, const QString& error, const QString& writtenFile)
{
    // Reset before UpdateActions, which would otherwise keep Test disabled, and before the
    // message, so the page is already back to normal while the box is open.
    m_testRunning = false;
    m_lbProgress->hide();
    unsetCursor();
    UpdateActions();
    // A file report says where it went: the target may hold date macros.
    if (ok && !writtenFile.isEmpty())
        m_services->ShowInfo(Tr(QStringLiteral("Report completed")) + QStringLiteral("\n\n")
                             + Format(Tr(QStringLiteral("The report was written to %s.")), {writtenFile}));
    else if (ok)
        m_services->ShowInfo(Tr(QStringLiteral("Report completed")));
    else
        m_services->ShowError(Tr(QStringLiteral("Error running report")) + QStringLiteral("\n\n") + error);
}

void TAutoReportsPage::changeEvent(QEvent* event)
{
    // Cell texts are translated when painted.
    if (event->type() == QEvent::LanguageChange) {
        m_tree->viewport()->update();
        // Unlike the cells, the progress text was translated when it was set, so a running test
        // needs it set again.
        if (m_testRunning)
            m_lbProgress->setText(Tr(QStringLiteral("Running the report")));
    }
    QWidget::changeEvent(event);
}

}  // namespace quellix
