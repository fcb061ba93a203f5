// The usage report window (see usage_report.h): the program's own services over the
// database, the settings and the shell; the window's toolbar, pages and menus as it
// builds them; the filters and custom range; the refresh of the page that shows
// (the General page's panes every two seconds, a period page when it opens or its
// filter changes, a long history summed meanwhile on a worker); backup, restore,
// reset and export.
#include "gui/usage_report.h"

#include "core/adapters.h"
#include "core/colors.h"
#include "core/db.h"
#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/os_util.h"
#include "core/peer_sync.h"
#include "core/settings.h"
#include "core/usage_sums.h"
#include "core/usage_reset.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/common_tree.h"
#include "gui/controls/date_field.h"
#include "gui/form_translation.h"
#include "gui/pass_prompt.h"
#include "gui/process_lookup.h"
#include "gui/process_usage_frame.h"
#include "gui/controls/qt_colors.h"
#include "gui/queued_step.h"
#include "gui/reset_init.h"
#include "gui/usage_frame.h"
#include "gui/window_memory.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProgressDialog>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quellix {

namespace {

// A control's English text: its language key. The window's form translation below
// writes the translation and keeps the key, so a language switch goes by key.
QString En(const char* text)
{
    return QString::fromUtf8(text);
}

const QString kPaneMark = QStringLiteral(" \u25BC");

// A failed write of an export or a backup, naming the file: the system's own text
// ("Permission denied") says nothing of where.
QString FileError(const QString& fileName, const std::exception& error)
{
    return Format(Tr("Cannot write the file %s: %s"), {fileName, QString::fromUtf8(error.what())});
}

// The pages, able to paint their pane into one of their cells (below).
class TReportPages final : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    // The pane as paintEvent paints it, on a painter of the widget at offset in it.
    void PaintPane(QPainter& painter, QPoint offset) const
    {
        if (documentMode())
            return;  // no pane: the page shows the window beneath
        QStyleOptionTabWidgetFrame option;
        initStyleOption(&option);
        option.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
        painter.translate(-offset);
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
    }
};

// A text of the General page that the two-second refresh may change (set through
// SetCellText). A changed figure repaints its own cell and nothing else, which
// takes two things. The cell keeps a fixed size, grown when a text needs more:
// a label that may change its size asks for a layout pass at every new text, and
// that pass ends in the tab widget repainting itself whole. And it paints the pane
// beneath itself and is opaque: drawn through, it would make the tab widget paint
// its pane clipped to the changed cells, and the raster engine hands so large a
// clipped fill to its helper threads (dozens of wake-ups a second while traffic
// flows). A text that stays the same repaints nothing (QLabel::setText).
class TFigureCell final : public QLabel {
public:
    TFigureCell(const TReportPages& pages, QWidget* parent) : QLabel(parent), m_pages(pages)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            m_pages.PaintPane(painter, mapTo(&m_pages, QPoint(0, 0)));
        }
        QLabel::paintEvent(event);
    }

private:
    const TReportPages& m_pages;
};

void SetCellText(QLabel* cell, const QString& text)
{
    if (cell->text() == text)
        return;
    cell->setText(text);
    const QSize wanted = cell->sizeHint().expandedTo(cell->minimumSize());
    if (wanted != cell->minimumSize() || cell->maximumSize() != wanted)
        cell->setFixedSize(wanted);
}

class TProgramReportServices : public TUsageReportServices {
public:
    void SaveToDB() override
    {
        // Nothing counted since the last save: the figures need nothing written
        // first, and a save would sync the file again (several disk syncs every two
        // seconds while the General page is open; the minute save writes the rest).
        TUsageTotals unsaved;
        AdapterList().GetUnsavedTotals(unsaved);
        if (unsaved.DataIn != 0 || unsaved.DataOut != 0)
            AdapterList().SaveToDB();
    }
    bool UnsavedUsage(const TUsageFilter& filter, TUsageTotals& totals) override
    {
        return AdapterList().GetUnsavedUsage(filter, Database().GetCurrentHourStatus(), totals);
    }
    void GetRunningTotals(TUsageTotals& totals) override { AdapterList().GetRunningTotals(totals); }
    std::vector<TAdapterChoice> Adapters() override
    {
        std::vector<TAdapterChoice> list;
        TAdapterList& adapters = AdapterList();
        for (int i = 0; i < adapters.Count(); ++i) {
            const TAdapterItem* item = adapters.Items(i);
            if (item->Active() && item->Kind != akApplications)
                list.push_back({item->Name, item->GetDisplayName()});
        }
        return list;
    }
    bool CheckPassword() override { return TfmPassPrompt::CheckPassword(); }
    bool ChooseFile(QString& fileName, const QString& filter, const QString& defaultExt, bool save) override
    {
        return ExecuteFileDialog(fileName, filter, defaultExt, {}, {}, save);
    }
    void Restart() override { GetOSUtil().RestartApplication(); }
    void ReleaseMemory() override { Database().ReleaseMemory(); }
};

}  // namespace

TUsageReportServices::~TUsageReportServices() = default;

bool TUsageReportServices::UnsavedUsage(const TUsageFilter&, TUsageTotals& totals)
{
    totals = TUsageTotals{};
    return false;
}

void TUsageReportServices::ReleaseMemory() {}

bool TUsageReportServices::Confirm(const QString& text)
{
    return ConfirmNoYesFor(Owner(), text);
}

void TUsageReportServices::ShowInfo(const QString& text)
{
    ShowInfoMessageFor(Owner(), text);
}

void TUsageReportServices::ShowError(const QString& text)
{
    ShowErrorMessageFor(Owner(), text);
}

TSettings& TUsageReportServices::Settings()
{
    return quellix::Settings();
}

void TUsageReportServices::SaveSettings()
{
    quellix::Settings().Save();
}

QStringList TUsageReportServices::UserNames()
{
    return Database().GetUserNames();
}

std::vector<TUsageRow> TUsageReportServices::PerDayRows(const TUsageFilter& filter)
{
    return quellix::PerDayRows(Database(), filter);
}

std::vector<TUsageRow> TUsageReportServices::PerPeriodRows(TPeriodKind kind, const TUsageFilter& filter)
{
    return quellix::PerPeriodRows(Database(), quellix::Settings(), kind, filter);
}

std::vector<TUsageRow> TUsageReportServices::CustomRows(TDateTime from, TDateTime to, const TUsageFilter& filter)
{
    return quellix::CustomRows(Database(), from, to, filter);
}

TPaneUsage TUsageReportServices::PaneUsage(int kind, const TUsageFilter& filter)
{
    return quellix::PaneUsage(Database(), quellix::Settings(), kind, filter);
}

TProcessUsageList TUsageReportServices::ProcessUsage(TDateTime from, TDateTime to, const TUsageFilter& filter)
{
    return Database().GetProcessUsage(from, to, filter);
}

std::vector<TUsageRow> TUsageReportServices::ProcessDayRows(TDateTime from, TDateTime to, const QString& fileBase,
                                                            const QString& fileDesc, const TUsageFilter& filter)
{
    std::vector<TUsageRow> rows;
    for (const TDayUsage& day : Database().GetProcessUsagePerDay(from, to, fileBase, fileDesc, filter))
        rows.push_back(DayRow(day));
    return rows;
}

std::vector<TUsageRow> TUsageReportServices::ProcessHourRows(TDateTime day, TDateTime dayTo, const QString& fileBase,
                                                             const QString& fileDesc, const TUsageFilter& filter)
{
    std::vector<TUsageRow> rows;
    for (const THourUsage& hour : Database().GetProcessUsagePerHour(day, fileBase, fileDesc, filter))
        rows.push_back(HourRow(day, dayTo, hour));
    return rows;
}

void TUsageReportServices::SetApplicationExcluded(const QString& fileBase, const QString& fileDesc, bool excluded)
{
    Database().SetApplicationExcluded(fileBase, fileDesc, excluded);
}

void TUsageReportServices::OpenFileLocation(const QString& fileName)
{
    ProcessLookup().OpenFileLocation(fileName);
}

void TUsageReportServices::SearchWeb(const QString& text)
{
    ProcessLookup().SearchWeb(text);
}

std::vector<TUsageRow> TUsageReportServices::ComputerRows(TDateTime from, TDateTime to)
{
    std::vector<TUsageRow> rows;
    TUsageRow self;
    self.Name = self.ChartLabel = Tr("This Computer");
    Database().GetUsage(self.Usage, from, to, {hsIgnoreHour, {}, {}});
    rows.push_back(self);
    for (const TPeerUsage& peer : Database().GetPeerUsage(from, to)) {
        TUsageRow row;
        row.Name = row.ChartLabel = peer.Name;
        row.Usage.DataIn = peer.DataIn;
        row.Usage.DataOut = peer.DataOut;
        row.Usage.PeriodFrom = from;
        row.Usage.PeriodTo = to;
        rows.push_back(row);
    }
    return rows;
}

std::vector<TUsageReportServices::TNameConflict> TUsageReportServices::ComputerNameConflicts()
{
    std::vector<TNameConflict> conflicts;
    for (const TPeerConflict& c : PeerConflicts(Database(), ClockNowUtcMSecs() - kPeerConflictShownMs))
        conflicts.push_back({c.Name, IPv4ToStr(c.OtherV4)});
    return conflicts;
}

int TUsageReportServices::ActiveSourceCount()
{
    return AdapterList().GetActiveCount();
}

TResetScope TUsageReportServices::ResetScope(const QString& user)
{
    TResetScope scope;
    TQuellixDB& db = Database();
    TSQLiteLock lock(db);
    db.GetRecordedSpan(user, scope.Adapters, scope.FirstDay, scope.Days);
    return scope;
}

bool TUsageReportServices::AskReset(QWidget* owner, const QString& userCaption, bool amounts,
                                    const TResetScope& scope, uint64_t& dataIn, uint64_t& dataOut)
{
    TfmResetInit dialog(userCaption, amounts, Settings().Hidden.VolumeMult, owner, scope);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dataIn = dialog.GetBytesIn();
    dataOut = dialog.GetBytesOut();
    return true;
}

void TUsageReportServices::ResetUsage(const QString& user, uint64_t dataIn, uint64_t dataOut)
{
    quellix::ResetUsage(AdapterList(), Database(), user, dataIn, dataOut);
}

void TUsageReportServices::BackupTo(const QString& fileName)
{
    TQuellixDB& db = Database();
    TSQLiteLock lock(db);
    db.BackupTo(fileName, true);
}

QStringList TUsageReportServices::RestoreFrom(const QString& fileName)
{
    // Reading, checking and upgrading a copy of the file hold no lock, so recording
    // goes on meanwhile; the restore takes the lock itself for the swap alone, and
    // does not report progress while it holds it. The modal dialog keeps a second
    // restore from starting while the events it lets through run.
    QProgressDialog dialog(Format(Tr("Restoring %s..."), {fileName}), Tr("Cancel"), 0, 100,
                           Owner() ? Owner() : QApplication::activeWindow());
    dialog.setWindowTitle(Tr("Restore"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    Database().RestoreFrom(fileName, [&dialog](int percent) {
        dialog.setValue(percent);
        return !dialog.wasCanceled();
    });
    QStringList kept;
    for (const QString& label : Database().KeptOnRestore())
        kept << Lang().Translate(label);
    return kept;
}

QStringList TUsageReportServices::RoutersOffAfterRestore()
{
    return Database().RoutersOffOnRestore();
}

QString TUsageReportServices::NewestBackupDay(const QString& fileName, QString& unreadable)
{
    const QDate day = QDate::fromString(TQuellixDB::NewestUsageDayIn(fileName, &unreadable), Qt::ISODate);
    return day.isValid() ? QLocale().toString(day, QLocale::ShortFormat) : QString();
}

std::unique_ptr<TUsageReportServices> CreateUsageReportServices()
{
    return std::make_unique<TProgramReportServices>();
}

TfmUsageReport::TfmUsageReport(std::unique_ptr<TUsageReportServices> services, QWidget* parent)
    : QWidget(parent), m_services(services ? std::move(services) : CreateUsageReportServices())
{
    m_services->SetOwner(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("fmUsageReport"));
    // The caption is composed by RefreshAll.
    setProperty(kNoTranslate, true);
    resize(800, 600);
    CenterOnScreen(this);
    // Dismissed with Escape as every other window; a shortcut, so that it works
    // wherever the focus is (the lists keep their keys to themselves).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildToolbar();
    m_pages = new TReportPages(this);
    layout->addWidget(m_pages);
    BuildGeneralPage();
    const char* titles[] = {"Per Day", "Per Week", "Per Month", "Per Year", "Custom"};
    for (const char* title : titles) {
        auto* frame = new TfmGeneralUsageFrame;
        m_frames.push_back(frame);
        if (frame == m_frames.back() && std::string(title) == "Custom") {
            auto* page = new QWidget;
            auto* pageLayout = new QVBoxLayout(page);
            pageLayout->setContentsMargins(0, 0, 0, 0);
            auto* dates = new QWidget(page);
            auto* row = new QHBoxLayout(dates);
            row->setContentsMargins(10, 10, 10, 0);
            m_customLo = new TDateField(dates);
            m_customHi = new TDateField(dates);
            for (QDateEdit* edit : {m_customLo, m_customHi}) {
                edit->setCalendarPopup(true);
                connect(edit, &QDateEdit::dateChanged, this, [this] {
                    Step("the custom range", [&] {
                        if (isVisible() && m_created)
                            FillOrCount([this] { RefreshCustom(); });
                    });
                });
            }
            row->addWidget(new QLabel(En("Date From"), dates));
            row->addWidget(m_customLo);
            row->addSpacing(16);
            row->addWidget(new QLabel(En("Date To"), dates));
            row->addWidget(m_customHi);
            row->addStretch(1);
            pageLayout->addWidget(dates);
            pageLayout->addWidget(frame, 1);
            m_pages->addTab(page, En(title));
        } else {
            m_pages->addTab(frame, En(title));
        }
    }
    // While the history is summed on a worker: a quarter of a second's wait is not
    // noticed, and the wake-ups last only as long as the summing.
    m_countingTimer = new QTimer(this);
    m_countingTimer->setSingleShot(true);
    m_countingTimer->setInterval(250);
    connect(m_countingTimer, &QTimer::timeout, this,
            [this] { Step("filling the usage report", [&] { RefreshAll(); }); });
    BuildProcessPage();
    BuildComputerPage();
    m_generalTimer = new QTimer(this);
    m_generalTimer->setInterval(2000);
    connect(m_generalTimer, &QTimer::timeout, this, [this] {
        Step(
            "refreshing the General page",
            [&] {
                // The counts since the last save are added from memory rather than
                // saved first: a save syncs the file to disk several times, every two
                // seconds while traffic flows. The minute save writes them as ever.
                if (Page() == tsGeneral)
                    FillOrCount([this] { RefreshPage(true); });
            },
            &m_generalError);
    });

    // The creation's order: pane captions, frames, settings, menus, first fill. The
    // fixed texts are translated once the frames have their titles, before the
    // menus take captions from them; texts composed here are marked as no keys and
    // composed again on a language switch (changeEvent).
    UpdatePaneCaptions();
    m_paneItems[gpLastHours]->setText(PaneCaption(gpLastHours, m_services->Settings()));
    InitFrames();
    TFormTranslator::TranslateForm(this);
    LoadSettings();
    BuildAdapterMenu();
    BuildUserMenu();
    m_created = true;
    RefreshAll();
    UpdateToolbar();
    connect(m_pages, &QTabWidget::currentChanged, this, [this] {
        // The other pages change only when asked: no timer wakes the program for them.
        if (Page() == tsGeneral)
            m_generalTimer->start();
        else
            m_generalTimer->stop();
        // Focus handed on from the page left lands on the Custom page's first date:
        // its blinking caret would repaint the window twice a second for nothing.
        // The list takes it instead; a click puts it into a date.
        const QWidget* focus = QApplication::focusWidget();
        if (Page() == tsCustom && focus
            && (focus == m_customLo || focus == m_customHi || m_customLo->isAncestorOf(focus)
                || m_customHi->isAncestorOf(focus)))
            Frame(tsCustom)->setFocus();
        Step("changing the usage page", [&] {
            RefreshAll();
            UpdateToolbar();
        });
    });
    if (Page() == tsGeneral)
        m_generalTimer->start();
    // The amounts are written in the settings' units when filled: a change made in
    // the settings window while the report is open fills it anew, not at its next
    // opening. Nothing more is read after a restore, which restarts the program.
    connect(&m_services->Settings().Changes(), &TSettingsSignal::Changed, this, [this](TSettingsScope scope) {
        if (scope != TSettingsScope::Everything || m_restored)
            return;
        Step("following the settings", [&] {
            m_paneItems[gpLastHours]->setText(PaneCaption(gpLastHours, m_services->Settings()));
            RefreshAll();
        });
    });
}

TfmUsageReport::~TfmUsageReport()
{
    m_services->ReleaseMemory();
    ReleaseClosedWindowMemory();
}

template <class Body> void TfmUsageReport::Step(const char* step, Body&& body, TRecurringError* recurring)
{
    // A database error reaches the user as a message box; the timer's only once
    // until it clears.
    QueuedStep(
        *this, step, std::forward<Body>(body), [this](const QString& message) { m_services->ShowError(message); },
        recurring);
}

void TfmUsageReport::BuildToolbar()
{
    auto* toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    layout()->addWidget(toolbar);

    m_acShowChart = new QAction(En("Show Graph"), this);
    m_acShowChart->setCheckable(true);
    connect(m_acShowChart, &QAction::toggled, this, [this] { Step("showing the charts", [&] { ShowCharts(); }); });
    auto* hours = new QActionGroup(this);
    m_acAllHours = new QAction(En("All Hours"), hours);
    m_acOnPeak = new QAction(En("Peak Hours"), hours);
    m_acOffPeak = new QAction(En("Off-peak Hours"), hours);
    for (QAction* action : {m_acAllHours, m_acOnPeak, m_acOffPeak}) {
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this] { Step("the hour filter", [&] { RefreshAll(); }); });
    }
    m_acAllHours->setChecked(true);

    m_acReset = new QAction(En("Reset"), this);
    m_acReset->setToolTip(En("Reset usage data"));
    connect(m_acReset, &QAction::triggered, this, [this] {
        Step("resetting the usage", [&] {
            if (OnReset)
                OnReset(*this);
        });
    });
    m_acBackup = new QAction(En("Backup"), this);
    connect(m_acBackup, &QAction::triggered, this, [this] { Step("the backup", [&] { Backup(); }); });
    m_acRestore = new QAction(En("Restore"), this);
    connect(m_acRestore, &QAction::triggered, this, [this] { Step("the restore", [&] { Restore(); }); });
    m_acExport = new QAction(En("Export"), this);
    connect(m_acExport, &QAction::triggered, this, [this] { Step("the export", [&] { Export(); }); });

    m_pmDisplay = new QMenu(this);
    m_pmDisplay->addAction(m_acShowChart);
    m_pmDisplay->addSeparator();
    m_pmDisplay->addActions({m_acAllHours, m_acOnPeak, m_acOffPeak});
    m_pmDisplay->addSeparator();
    m_adapterGroup = new QActionGroup(this);
    m_pmiAllAdapters = m_pmDisplay->addAction(En("All Connections"));
    m_pmiAllAdapters->setCheckable(true);
    m_adapterGroup->addAction(m_pmiAllAdapters);
    connect(
        m_pmiAllAdapters, &QAction::triggered, this, [this] { Step("all connections", [&] { SelectAdapter({}); }); });

    m_pmUsers = new QMenu(this);
    m_userGroup = new QActionGroup(this);
    m_pmiAllUsers = m_pmUsers->addAction(En("All Users Combined"));
    m_pmiAllUsers->setCheckable(true);
    m_userGroup->addAction(m_pmiAllUsers);
    connect(m_pmiAllUsers, &QAction::triggered, this, [this] { Step("all users", [&] { SelectUser({}); }); });

    const auto dropDown = [&](const char* caption, QMenu* menu) {
        auto* button = new QToolButton(toolbar);
        button->setText(En(caption));
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        toolbar->addWidget(button);
        return button;
    };
    m_tbDisplay = dropDown("Display", m_pmDisplay);
    m_tbUsers = dropDown("Users", m_pmUsers);
    toolbar->addActions({m_acReset, m_acBackup, m_acRestore, m_acExport});

    m_pmPaneType = new QMenu(this);
    auto* panes = new QActionGroup(this);
    const auto paneItem = [&](int kind) {
        QAction* item = m_pmPaneType->addAction(PaneCaption(kind, m_services->Settings()));
        item->setProperty(kNoTranslate, true);
        item->setCheckable(true);
        panes->addAction(item);
        connect(item, &QAction::triggered, this,
            [this, kind] { Step("choosing a pane", [&] { ChoosePaneKind(m_paneMenuLeft, kind); }); });
        m_paneItems[size_t(kind)] = item;
    };
    m_paneItems.resize(kGeneralPaneKinds);
    for (int kind : {gpToday, gpThisWeek, gpThisMonth, gpThisYear})
        paneItem(kind);
    m_pmPaneType->addSeparator();
    for (int kind : {gpLastHours, gpSession, gpSince})
        paneItem(kind);
}

void TfmUsageReport::BuildGeneralPage()
{
    const auto& pages = static_cast<const TReportPages&>(*m_pages);
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    QFont bold = font();
    bold.setBold(true);
    for (int side = 0; side < 2; ++side) {
        auto* caption = new TFigureCell(pages, page);
        caption->setProperty(kNoTranslate, true);
        caption->setFont(bold);
        caption->setCursor(Qt::PointingHandCursor);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->installEventFilter(this);
        caption->setProperty("paneLeft", side == 0);
        auto* sub = new TFigureCell(pages, page);
        sub->setProperty(kNoTranslate, true);
        sub->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_pane[side][0] = caption;
        m_pane[side][1] = sub;
        // Each cell has the size of its text (see TFigureCell), at the right of its column.
        grid->addWidget(caption, 0, 1 + side, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(sub, 1, 1 + side, Qt::AlignRight | Qt::AlignVCenter);
        for (int row = 2; row < 5; ++row) {
            auto* value = new TFigureCell(pages, page);
            value->setProperty(kNoTranslate, true);
            value->setFont(bold);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_pane[side][row] = value;
            grid->addWidget(value, row + 1, 1 + side, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    auto* rule = new QFrame(page);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    grid->addWidget(rule, 2, 0, 1, 3);
    const char* rows[] = {"Received", "Sent", "Total"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(En(rows[i]), page);
        if (i == 2)
            label->setFont(bold);
        grid->addWidget(label, 3 + i, 0);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 2);
    grid->setRowStretch(6, 1);
    m_pages->addTab(page, En("General"));
}

void TfmUsageReport::BuildProcessPage()
{
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* dates = new QWidget(page);
    auto* row = new QHBoxLayout(dates);
    row->setContentsMargins(10, 10, 10, 0);
    m_cmbProcessPeriod = new QComboBox(dates);
    m_cmbProcessPeriod->addItems(
        {En("Today"), En("Yesterday"), En("This Week"), En("This Month"), En("This Year"), En("Custom")});
    m_processLo = new TDateField(dates);
    m_processHi = new TDateField(dates);
    for (QDateEdit* edit : {m_processLo, m_processHi}) {
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
        edit->setDate(ToQDate(Date()));
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            Step("the applications' range", [&] {
                if (isVisible() && m_created && Page() == tsProcess)
                    RefreshApplications();
            });
        });
    }
    connect(m_cmbProcessPeriod, &QComboBox::currentIndexChanged, this, [this] {
        Step("the applications' period", [&] {
            UpdateProcessDates();
            if (isVisible() && m_created && Page() == tsProcess)
                RefreshApplications();
        });
    });
    row->addWidget(m_cmbProcessPeriod);
    row->addSpacing(16);
    row->addWidget(new QLabel(En("Date From"), dates));
    row->addWidget(m_processLo);
    row->addSpacing(16);
    row->addWidget(new QLabel(En("Date To"), dates));
    row->addWidget(m_processHi);
    row->addStretch(1);
    pageLayout->addWidget(dates);
    m_fmProcess = new TfmProcessUsageFrame(page);
    m_fmProcess->SetServices(m_services.get());
    pageLayout->addWidget(m_fmProcess, 1);
    m_pages->addTab(page, En("Applications"));
    UpdateProcessDates();
}

void TfmUsageReport::BuildComputerPage()
{
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(page);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 0);
    m_cmbComputerPeriod = new QComboBox(bar);
    m_cmbComputerPeriod->addItems({En("Today"), En("Yesterday"), En("This Week"), En("This Month"), En("This Year")});
    connect(m_cmbComputerPeriod, &QComboBox::currentIndexChanged, this, [this] {
        Step("the computers' period", [&] {
            if (m_created && Page() == tsComputer)
                RefreshComputers();
        });
    });
    row->addWidget(m_cmbComputerPeriod);
    row->addStretch(1);
    pageLayout->addWidget(bar);
    m_lbComputerConflict = new QLabel(page);
    m_lbComputerConflict->setObjectName(QStringLiteral("lbComputerConflict"));
    m_lbComputerConflict->setWordWrap(true);
    m_lbComputerConflict->setContentsMargins(10, 4, 10, 0);
    m_lbComputerConflict->setVisible(false);
    pageLayout->addWidget(m_lbComputerConflict);
    m_fmComputer = new TfmComputerUsageFrame(page);
    pageLayout->addWidget(m_fmComputer, 1);
    m_pages->addTab(page, En("Computers"));
}

void TfmUsageReport::UpdateProcessDates()
{
    const int index = m_cmbProcessPeriod->currentIndex();
    const bool custom = index == rcCustom;
    m_processLo->setEnabled(custom);
    m_processHi->setEnabled(custom);
    if (custom || index < 0)
        return;
    TDateTime from = 0;
    TDateTime to = 0;
    m_services->Settings().GetPeriod(TPeriodKind(index), from, to);
    const QSignalBlocker blockLo(m_processLo);
    const QSignalBlocker blockHi(m_processHi);
    m_processLo->setDate(ToQDate(from));
    m_processHi->setDate(ToQDate(to));
}

void TfmUsageReport::ShowApplications(TDateTime from, TDateTime to)
{
    {
        const QSignalBlocker blockPeriod(m_cmbProcessPeriod);
        const QSignalBlocker blockLo(m_processLo);
        const QSignalBlocker blockHi(m_processHi);
        m_processLo->setDate(ToQDate(from));
        m_processHi->setDate(ToQDate(to));
        m_cmbProcessPeriod->setCurrentIndex(rcCustom);
    }
    UpdateProcessDates();
    if (Page() == tsProcess)
        RefreshApplications();
    else
        SetPage(tsProcess);  // the page change refreshes it
}

void TfmUsageReport::RefreshApplications()
{
    const TDateTime from = FromQDate(m_processLo->date());
    const TDateTime to = FromQDate(m_processHi->date());
    const TProcessUsageList list = m_services->ProcessUsage(from, to, GetFilter());
    m_fmProcess->ClearRows();
    for (const TProcessUsageItem& item : list) {
        TUsageTotals usage;
        usage.DataIn = item.DataIn;
        usage.DataOut = item.DataOut;
        usage.PeriodFrom = from;
        usage.PeriodTo = to;
        m_fmProcess->AddRow(std::make_unique<TProcessData>(item.FileDesc, item.FileName, item.FileBase, item.FileDesc,
                                                           item.Excluded, true),
                            item.FileDesc, usage);
    }
    m_fmProcess->Refresh();
}

void TfmUsageReport::RefreshComputers()
{
    const int index = m_cmbComputerPeriod->currentIndex();
    TDateTime from = 0;
    TDateTime to = 0;
    if (index >= rcToday && index <= rcThisYear)
        m_services->Settings().GetPeriod(TPeriodKind(index), from, to);
    const std::vector<TUsageRow> rows = m_services->ComputerRows(from, to);
    // Two computers with one name: the user must rename one, since the exchange keeps
    // the usage of the one that held the name and cannot tell which is real.
    QStringList notices;
    for (const TUsageReportServices::TNameConflict& c : m_services->ComputerNameConflicts())
        notices << Format(Tr("Another computer (%s) announces the same name as %s: its usage is not taken. Give one "
                             "of the two computers another name."),
                          {c.OtherAddress, c.Name});
    m_lbComputerConflict->setText(notices.join(QLatin1Char('\n')));
    m_lbComputerConflict->setVisible(!notices.isEmpty());
    m_fmComputer->ClearRows();
    for (const TUsageRow& row : rows)
        m_fmComputer->AddUsageRow(row.Name, row.ChartLabel, row.Usage);
    m_fmComputer->Refresh();
}

void TfmUsageReport::Reset()
{
    if (!m_services->CheckPassword())
        return;
    uint64_t dataIn = 0;
    uint64_t dataOut = 0;
    // The question says what goes: every adapter's usage, whatever adapter is shown.
    TResetScope scope = m_services->ResetScope(m_selectedUser);
    scope.AdapterFiltered = !m_selectedAdapter.isEmpty();
    if (!m_services->AskReset(this, m_userCaption, m_services->ActiveSourceCount() > 0, scope, dataIn, dataOut))
        return;
    m_services->ResetUsage(m_selectedUser, dataIn, dataOut);
    // The user's rows went with the reset; the menu lists who is left.
    for (QAction* item : m_userGroup->actions()) {
        if (item != m_pmiAllUsers)
            delete item;
    }
    BuildUserMenu();
    RefreshAll();
}

bool TfmUsageReport::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int side = 0; side < 2; ++side) {
            if (watched == m_pane[side][0]) {
                Step("the pane menu", [&] { ShowPaneMenu(side == 0); });
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfmUsageReport::ShowPaneMenu(bool left)
{
    m_paneMenuLeft = left;
    const TSettings& settings = m_services->Settings();
    const int kind = left ? settings.GeneralLeftPane : settings.GeneralRightPane;
    for (size_t i = 0; i < m_paneItems.size(); ++i)
        m_paneItems[i]->setChecked(int(i) == kind);
    QLabel* label = m_pane[left ? 0 : 1][0];
    m_pmPaneType->popup(label->mapToGlobal(label->rect().bottomLeft()));
}

void TfmUsageReport::ChoosePaneKind(bool left, int kind)
{
    TSettings& settings = m_services->Settings();
    (left ? settings.GeneralLeftPane : settings.GeneralRightPane) = uint8_t(kind);
    m_services->SaveSettings();
    UpdatePaneCaptions();
    RefreshAll();
}

void TfmUsageReport::InitFrames()
{
    const char* titles[] = {"Date", "Week", "Month", "Year", "Custom"};
    for (size_t i = 0; i < m_frames.size(); ++i) {
        m_frames[i]->InitFrame(En(titles[i]), [this] { return GetFilter(); });
        m_frames[i]->OnShowApplications = [this](TDateTime from, TDateTime to) {
            ShowApplications(from, to);
            if (OnShowApplications)
                OnShowApplications(from, to);
        };
    }
    m_fmProcess->InitFrame(En("Application"), [this] { return GetFilter(); });
    m_fmComputer->InitFrame(En("Computer"), [this] { return GetFilter(); });
}

void TfmUsageReport::LoadSettings()
{
    const TSettings& settings = m_services->Settings();
    {
        const QSignalBlocker block(m_acShowChart);
        m_acShowChart->setChecked(settings.ShowUsageChart);
    }
    ShowCharts();
    {
        const QSignalBlocker blockLo(m_customLo);
        const QSignalBlocker blockHi(m_customHi);
        m_customLo->setDate(ToQDate(settings.CustomDateFrom > 0 ? settings.CustomDateFrom : Date()));
        m_customHi->setDate(ToQDate(settings.CustomDateTo > 0 ? settings.CustomDateTo : Date()));
    }
    m_pages->setTabVisible(tsProcess, settings.TrackMode == 1);
    m_pages->setTabVisible(tsComputer, settings.EnablePeerSync);
    const QColor recv = ToQColor(settings.RecvColor);
    const QColor sent = ToQColor(settings.SendColor);
    const QColor both = ToQColor(BlendColors(settings.RecvColor, settings.SendColor, 50));
    for (int side = 0; side < 2; ++side) {
        m_pane[side][2]->setStyleSheet(QStringLiteral("color: %1").arg(recv.name()));
        m_pane[side][3]->setStyleSheet(QStringLiteral("color: %1").arg(sent.name()));
        m_pane[side][4]->setStyleSheet(QStringLiteral("color: %1").arg(both.name()));
    }
}

void TfmUsageReport::SaveSettings()
{
    TSettings& settings = m_services->Settings();
    settings.ShowUsageChart = m_acShowChart->isChecked();
    settings.CustomDateFrom = FromQDate(m_customLo->date());
    settings.CustomDateTo = FromQDate(m_customHi->date());
    m_services->SaveSettings();
}

void TfmUsageReport::closeEvent(QCloseEvent* event)
{
    // After a restore the settings in memory are the replaced file's: they must not
    // go over the restored ones.
    if (!m_restored)
        Step("keeping the usage report's settings", [&] { SaveSettings(); });
    m_generalTimer->stop();
    m_countingTimer->stop();
    event->accept();
}

void TfmUsageReport::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange || !m_created)
        return;
    Step("translating the usage report", [&] {
        const TSettings& settings = m_services->Settings();
        for (size_t kind = 0; kind < m_paneItems.size(); ++kind)
            m_paneItems[kind]->setText(PaneCaption(int(kind), settings));
        UpdatePaneCaptions();
        if (m_selectedUser.isEmpty())
            m_userCaption = Tr("All Users Combined");
        if (m_selectedAdapter.isEmpty())
            m_adapterCaption = m_pmiAllAdapters->text();
        // The caption, the panes' sub-captions and the rows' names.
        RefreshAll();
    });
}

void TfmUsageReport::BuildAdapterMenu()
{
    SelectAdapter({});
    for (const TAdapterChoice& adapter : m_services->Adapters()) {
        QAction* item = m_pmDisplay->addAction(adapter.DisplayName);
        item->setProperty(kNoTranslate, true);  // a name, not a text of the table
        item->setCheckable(true);
        m_adapterGroup->addAction(item);
        connect(item, &QAction::triggered, this,
            [this, name = adapter.Name] { Step("choosing an adapter", [&] { SelectAdapter(name); }); });
    }
}

void TfmUsageReport::BuildUserMenu()
{
    SelectUser({});
    for (const QString& name : m_services->UserNames()) {
        QAction* item = m_pmUsers->addAction(name);
        item->setProperty(kNoTranslate, true);  // a name, not a text of the table
        item->setCheckable(true);
        m_userGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, name] { Step("choosing a user", [&] { SelectUser(name); }); });
    }
}

void TfmUsageReport::SelectAdapter(const QString& name)
{
    m_selectedAdapter = name;
    m_adapterCaption = m_pmiAllAdapters->text();
    QAction* checked = m_pmiAllAdapters;
    if (!name.isEmpty()) {
        for (const TAdapterChoice& adapter : m_services->Adapters()) {
            if (adapter.Name == name)
                m_adapterCaption = adapter.DisplayName;
        }
        for (QAction* item : m_adapterGroup->actions()) {
            if (item != m_pmiAllAdapters && item->text() == m_adapterCaption)
                checked = item;
        }
    }
    checked->setChecked(true);
    if (m_created)
        RefreshAll();
}

void TfmUsageReport::SelectUser(const QString& name)
{
    m_selectedUser = name;
    m_userCaption = name.isEmpty() ? Tr("All Users Combined") : name;
    QAction* checked = m_pmiAllUsers;
    for (QAction* item : m_userGroup->actions()) {
        if (!name.isEmpty() && item != m_pmiAllUsers && item->text() == name)
            checked = item;
    }
    checked->setChecked(true);
    if (m_created)
        RefreshAll();
}

void TfmUsageReport::SetHourFilter(THourStatus status)
{
    (status == hsOnPeakHour ? m_acOnPeak : status == hsOffPeakHour ? m_acOffPeak : m_acAllHours)->setChecked(true);
    RefreshAll();
}

void TfmUsageReport::SetCustomRange(TDateTime from, TDateTime to)
{
    {
        const QSignalBlocker blockLo(m_customLo);
        const QSignalBlocker blockHi(m_customHi);
        m_customLo->setDate(ToQDate(from));
        m_customHi->setDate(ToQDate(to));
    }
    if (Page() == tsCustom)
        RefreshCustom();
}

TUsageFilter TfmUsageReport::GetFilter() const
{
    return {GetHourFilter(), m_selectedUser, m_selectedAdapter};
}

THourStatus TfmUsageReport::GetHourFilter() const
{
    if (m_acAllHours->isChecked())
        return hsIgnoreHour;
    if (m_acOnPeak->isChecked())
        return hsOnPeakHour;
    if (m_acOffPeak->isChecked())
        return hsOffPeakHour;
    return hsIgnoreHour;
}

void TfmUsageReport::ShowCharts()
{
    for (TfmUsageFrame* frame : m_frames)
        frame->ShowChart(m_acShowChart->isChecked());
    m_fmProcess->ShowChart(m_acShowChart->isChecked());
    m_fmComputer->ShowChart(m_acShowChart->isChecked());
}

void TfmUsageReport::UpdatePaneCaptions()
{
    const TSettings& settings = m_services->Settings();
    const int kinds[2] = {settings.GeneralLeftPane, settings.GeneralRightPane};
    for (int side = 0; side < 2; ++side) {
        const QString caption = PaneCaption(kinds[side], settings);
        QLabel* label = m_pane[side][0];
        SetCellText(label, (caption.isEmpty() ? label->text() : caption) + kPaneMark);
    }
}

void TfmUsageReport::UpdateToolbar()
{
    const bool general = Page() == tsGeneral;
    m_acShowChart->setEnabled(!general);
    m_acExport->setEnabled(!general);
    const bool computers = Page() == tsComputer;
    m_acReset->setEnabled(bool(OnReset) && !computers);
    m_tbUsers->setEnabled(!computers);
    m_tbDisplay->setEnabled(!computers);
}

TfmUsageReport::TPage TfmUsageReport::Page() const
{
    return TPage(m_pages->currentIndex());
}

void TfmUsageReport::SetPage(TPage page)
{
    m_pages->setCurrentIndex(int(page));
}

TfmUsageFrame* TfmUsageReport::Frame(TPage page) const
{
    if (page == tsProcess)
        return m_fmProcess;
    if (page == tsComputer)
        return m_fmComputer;
    if (page < tsPerDay || page > tsCustom)
        return nullptr;
    return m_frames[size_t(page - tsPerDay)];
}

QLabel* TfmUsageReport::PaneLabel(bool left, int row) const
{
    return m_pane[left ? 0 : 1][row];
}

void TfmUsageReport::RefreshAll()
{
    FillOrCount([this] { RefreshPage(); });
}

template <class Fill> void TfmUsageReport::FillOrCount(Fill&& fill)
{
    // The first fill of a run may need the sums of every closed day, seconds of
    // reading on years of history: a worker reads them, and the window stays usable.
    TUsageSumsNoWait noWait;
    try {
        fill();
        SetCounting(false);
    } catch (const EUsageSumsPending&) {
        SetCounting(true);
    }
}

void TfmUsageReport::SetCounting(bool counting)
{
    const QString suffix = QStringLiteral(" \u2013 ") + Tr("Counting the usage history") + QStringLiteral("\u2026");
    QString title = windowTitle();
    if (title.endsWith(suffix))
        title.chop(suffix.size());
    if (counting) {
        setWindowTitle(title + suffix);
        m_countingTimer->start();
    } else {
        if (m_counting)
            setWindowTitle(title);
        m_countingTimer->stop();
    }
    m_counting = counting;
}

void TfmUsageReport::RefreshPage(bool timed)
{
    TUsageTotals unsaved;
    const bool inMemory = timed && Page() == tsGeneral && m_services->UnsavedUsage(GetFilter(), unsaved);
    if (!inMemory)
        m_services->SaveToDB();
    // All users have a title of their own: a language may write the words otherwise
    // inside the title than on their own in the menu ("alle" after "für" in German).
    QString caption = m_selectedUser.isEmpty() ? Tr("Usage Report for All Users Combined")
                                               : Tr("Usage Report for") + QLatin1Char(' ') + m_userCaption;
    if (!m_selectedAdapter.isEmpty())
        caption += QStringLiteral(" [") + m_adapterCaption + QLatin1Char(']');
    setWindowTitle(caption);
    const TUsageFilter filter = GetFilter();
    switch (Page()) {
    case tsGeneral:
        if (!RefreshGeneral(inMemory ? &unsaved : nullptr)) {
            m_services->SaveToDB();
            RefreshGeneral();
        }
        break;
    case tsPerDay: FillFrame(tsPerDay, m_services->PerDayRows(filter)); break;
    case tsPerWeek: FillFrame(tsPerWeek, m_services->PerPeriodRows(pkWeek, filter)); break;
    case tsPerMonth: FillFrame(tsPerMonth, m_services->PerPeriodRows(pkMonth, filter)); break;
    case tsPerYear: FillFrame(tsPerYear, m_services->PerPeriodRows(pkYear, filter)); break;
    case tsCustom: RefreshCustom(); break;
    case tsProcess: RefreshApplications(); break;
    case tsComputer: RefreshComputers(); break;
    }
}

void TfmUsageReport::RefreshCustom()
{
    FillFrame(tsCustom,
        m_services->CustomRows(FromQDate(m_customLo->date()), FromQDate(m_customHi->date()), GetFilter()));
}

void TfmUsageReport::FillFrame(TPage page, const std::vector<TUsageRow>& rows)
{
    TfmUsageFrame* frame = Frame(page);
    frame->ClearRows();
    for (const TUsageRow& row : rows)
        frame->AddUsageRow(row.Name, row.ChartLabel, row.Usage);
    frame->Refresh();
}

bool TfmUsageReport::RefreshGeneral(const TUsageTotals* unsaved)
{
    const TSettings& settings = m_services->Settings();
    const bool left = FillPane(settings.GeneralLeftPane, m_pane[0][1], m_pane[0][2], m_pane[0][3], m_pane[0][4],
                               unsaved);
    return FillPane(settings.GeneralRightPane, m_pane[1][1], m_pane[1][2], m_pane[1][3], m_pane[1][4], unsaved)
           && left;
}

bool TfmUsageReport::FillPane(int kind, QLabel* sub, QLabel* recv, QLabel* sent, QLabel* total,
                              const TUsageTotals* unsaved)
{
    TPaneUsage pane;
    if (kind == gpSession) {
        // The registry's own totals since the start or the last reset: no filter.
        TUsageTotals totals;
        m_services->GetRunningTotals(totals);
        pane.DataIn = totals.DataIn;
        pane.DataOut = totals.DataOut;
    } else {
        pane = m_services->PaneUsage(kind, GetFilter());
        if (unsaved && (unsaved->DataIn != 0 || unsaved->DataOut != 0)) {
            // Every pane's period holds the current hour; one with nothing stored yet
            // says "no data" in its caption until a save.
            if (pane.DataIn == 0 && pane.DataOut == 0)
                return false;
            pane.DataIn = SaturatingAdd(pane.DataIn, unsaved->DataIn);
            pane.DataOut = SaturatingAdd(pane.DataOut, unsaved->DataOut);
        }
    }
    SetCellText(recv, Formatter().FormatVolume(uint64_t(pane.DataIn), QStringLiteral("\u25BC")));
    SetCellText(sent, Formatter().FormatVolume(uint64_t(pane.DataOut), QStringLiteral("\u25B2")));
    SetCellText(total, Formatter().FormatVolume(uint64_t(SaturatingAdd(pane.DataIn, pane.DataOut))));
    SetCellText(sub, pane.SubCaption);
    return true;
}

void TfmUsageReport::Backup()
{
    if (!m_services->CheckPassword())
        return;
    // "Quellix backup 2026-12-15.DB3" in the documents folder.
    QString fileName = SuggestedSavePath(Tr("Quellix backup"), QStringLiteral(".DB3"), ToQDate(Date()));
    if (!m_services->ChooseFile(fileName, QStringLiteral("DB3|*.DB3"), QStringLiteral(".DB3"), true))
        return;
    try {
        m_services->BackupTo(fileName);
    } catch (const std::exception& e) {
        throw std::runtime_error(FileError(fileName, e).toStdString());
    }
    // A backup is only worth its file: say where it went.
    m_services->ShowInfo(Format(Tr("The backup was written to %s."), {fileName}));
}

void TfmUsageReport::Restore()
{
    if (!m_services->CheckPassword())
        return;
    QString fileName;
    if (!m_services->ChooseFile(fileName, QStringLiteral("DB3|*.DB3"), QStringLiteral(".DB3"), false))
        return;
    // The whole history is replaced: never without a question that names the file, the
    // usage lost (what was recorded after the backup's newest day) and what else comes.
    // A backup handed over by someone else is answered No by Enter.
    QString unreadable;
    const QString newest = m_services->NewestBackupDay(fileName, unreadable);
    // A backup another program holds may well hold usage: never told as one without.
    const QString question =
        (!newest.isEmpty()
             ? Format(Tr("Replace the usage history with the backup %s? Its newest usage is of %s: the usage recorded "
                         "on this computer since then is replaced and lost."),
                      {fileName, newest})
             : !unreadable.isEmpty()
             ? Format(Tr("Replace the usage history with the backup %s? The day of its newest usage cannot be read "
                         "now (%s): the usage recorded on this computer since that day is replaced and lost."),
                      {fileName, unreadable})
             : Format(Tr("Replace the usage history with the backup %s? All usage recorded on this computer is "
                         "replaced."),
                      {fileName}))
        + QStringLiteral("\n\n")
        + Tr("Only the usage history and the settings of units, colours, graph, peak hours, week and month start, "
             "networks and quota come from the backup; every other setting keeps this computer's value.");
    if (!m_services->Confirm(question))
        return;
    QString error;
    QStringList kept;
    try {
        kept = m_services->RestoreFrom(fileName);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        PostError(*this, [this](const QString& text) { m_services->ShowError(text); }, error);
        return;
    }
    // From here nothing this copy holds in memory may be written over the restored
    // file: the window keeps its settings, and the program starts anew at once
    // instead of quitting, which would save its settings and state.
    m_restored = true;
    m_generalTimer->stop();
    m_countingTimer->stop();
    QString info = Tr("The backup was restored. Quellix restarts now to load it.");
    if (!kept.isEmpty())
        info += QStringLiteral("\n\n")
            + Format(Tr("These settings kept this computer's values: %s"), {kept.join(QStringLiteral(", "))});
    if (const QStringList routers = m_services->RoutersOffAfterRestore(); !routers.isEmpty())
        info += QStringLiteral("\n\n")
            + Format(Tr("The backup's routers come switched off, so none of them is asked for its counters: %s. "
                        "Switch them on in Settings, on the Main page under Mode."),
                     {routers.join(QStringLiteral(", "))});
    m_services->ShowInfo(info);
    try {
        m_services->Restart();
    } catch (const std::exception& e) {
        PostError(*this, [this](const QString& text) { m_services->ShowError(text); }, QString::fromUtf8(e.what()));
    }
}

void TfmUsageReport::Export()
{
    TfmUsageFrame* frame = Frame(Page());
    if (!frame || frame->RowCount() == 0)
        return;
    // "Usage Report Per Month 2026-12-15.txt" in the documents folder.
    const QString page = m_pages->tabText(m_pages->currentIndex()).remove(QLatin1Char('&'));
    QString fileName = SuggestedSavePath(Tr("Usage Report") + QLatin1Char(' ') + page, QStringLiteral(".txt"),
                                         ToQDate(Date()));
    if (!m_services->ChooseFile(fileName, ReportFileFilter(), QStringLiteral(".txt"), true))
        return;
    try {
        frame->SaveToFile(fileName);
    } catch (const std::exception& e) {
        throw std::runtime_error(FileError(fileName, e).toStdString());
    }
}

}  // namespace quellix
