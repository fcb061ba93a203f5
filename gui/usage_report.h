// The usage report window: two summary panes on its General page and one page
// each for the usage per day, week, month, year and a custom range. Its toolbar
// chooses the hours (all, peak, off-peak), the adapter and the user, shows or
// hides the charts, backs the usage database up, restores it and exports the
// active list. What it asks of the engine and the shell goes through
// TUsageReportServices (gui/usage_report_services.h), so a test drives it with
// fakes; the rows and figures themselves are gui/usage_periods'.
#pragma once

#include "core/common.h"
#include "general/guard.h"
#include "gui/reset_init.h"
#include "gui/usage_periods.h"
#include "gui/usage_report_services.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;
class QToolButton;

namespace quellix {

class TSettings;
class TfmUsageFrame;
class TfmGeneralUsageFrame;
class TfmProcessUsageFrame;
class TfmComputerUsageFrame;

// The program's own: the adapter registry, the dialogs and the OS services.
std::unique_ptr<TUsageReportServices> CreateUsageReportServices();

class TfmUsageReport : public QWidget {
    Q_OBJECT
public:
    enum TPage { tsGeneral = 0, tsPerDay, tsPerWeek, tsPerMonth, tsPerYear, tsCustom, tsProcess, tsComputer };
    // The period lists of the Applications and Computers pages.
    enum TRangeChoice { rcToday = 0, rcYesterday, rcThisWeek, rcThisMonth, rcThisYear, rcCustom };

    explicit TfmUsageReport(std::unique_ptr<TUsageReportServices> services = nullptr, QWidget* parent = nullptr);
    ~TfmUsageReport() override;

    // Reset of the usage data (its dialog); the Reset button is disabled while
    // unset. The program's main form sets it to Reset.
    std::function<void(TfmUsageReport& sender)> OnReset;
    // Opens the Applications page on a range (none while unset).
    std::function<void(TDateTime from, TDateTime to)> OnShowApplications;

    // The reset command: the password, the question with the initial amounts, then
    // the reset of the selected user (all users when none) and a refresh.
    void Reset();
    // "Applications" of a period row: the Applications page on that range.
    void ShowApplications(TDateTime from, TDateTime to);
    void RefreshApplications();
    void RefreshComputers();
    // The Applications page's range from its period list (Custom: the date edits).
    void UpdateProcessDates();
    QComboBox* ProcessPeriod() const { return m_cmbProcessPeriod; }
    QComboBox* ComputerPeriod() const { return m_cmbComputerPeriod; }
    QDateEdit* ProcessDateEdit(bool from) const { return from ? m_processLo : m_processHi; }
    TfmProcessUsageFrame* ProcessFrame() const { return m_fmProcess; }
    TfmComputerUsageFrame* ComputerFrame() const { return m_fmComputer; }
    // Says which names another computer announces too; hidden when none does.
    QLabel* ComputerConflictNotice() const { return m_lbComputerConflict; }

    TUsageFilter GetFilter() const;
    THourStatus GetHourFilter() const;
    void RefreshAll();
    // The toolbar's states for the page (and whether OnReset is set).
    void UpdateToolbar();
    void SetPage(TPage page);
    TPage Page() const;

    // The toolbar's operations, as their buttons run them.
    void Backup();
    void Restore();
    void Export();
    void ShowCharts();
    void SelectAdapter(const QString& name);  // empty: all connections
    void SelectUser(const QString& name);     // empty: all users
    void SetHourFilter(THourStatus status);   // hsIgnoreHour: all hours
    void SetCustomRange(TDateTime from, TDateTime to);
    // A pane's kind chosen from its menu (left or right pane).
    void ChoosePaneKind(bool left, int kind);

    TfmUsageFrame* Frame(TPage page) const;
    QTabWidget* Pages() const { return m_pages; }
    QTimer* GeneralTimer() const { return m_generalTimer; }
    QAction* ShowChartAction() const { return m_acShowChart; }
    QAction* ExportAction() const { return m_acExport; }
    QAction* ResetAction() const { return m_acReset; }
    QMenu* UsersMenu() const { return m_pmUsers; }
    // The General page's labels: pane captions, sub-captions, received, sent, total.
    QLabel* PaneLabel(bool left, int row) const;
    // The Custom page's range fields.
    QDateEdit* CustomDateEdit(bool from) const { return from ? m_customLo : m_customHi; }
    bool Restored() const { return m_restored; }
    // True while the page waits for the usage history to be summed (the title says
    // so, and the page fills itself once it is).
    bool Counting() const { return m_counting; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // A language switch: the texts the window composes itself are composed again.
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildToolbar();
    void BuildGeneralPage();
    void InitFrames();
    void LoadSettings();
    void SaveSettings();
    void BuildAdapterMenu();
    void BuildUserMenu();
    void UpdatePaneCaptions();
    // With `unsaved`, what the registry has not saved yet is added to every stored
    // figure; false when a pane has nothing stored to add it to (its caption would
    // not say so), and the caller saves first.
    bool RefreshGeneral(const TUsageTotals* unsaved = nullptr);
    bool FillPane(int kind, QLabel* sub, QLabel* recv, QLabel* sent, QLabel* total, const TUsageTotals* unsaved);
    void FillFrame(TPage page, const std::vector<TUsageRow>& rows);
    void RefreshCustom();
    // `timed`: the General page's own refresh, which leaves the save to the minute.
    void RefreshPage(bool timed = false);
    // Runs a fill that must not wait for years of history: when they are not summed
    // yet, the window says it is counting and fills again shortly.
    template <class Fill> void FillOrCount(Fill&& fill);
    void SetCounting(bool counting);
    void ShowPaneMenu(bool left);
    void BuildProcessPage();
    void BuildComputerPage();
    // A guarded step of a handler: its failure is shown to the user after the
    // handler (gui/queued_step.h).
    template <class Body> void Step(const char* step, Body&& body, TRecurringError* recurring = nullptr);

    std::unique_ptr<TUsageReportServices> m_services;
    QString m_selectedUser;
    QString m_userCaption;
    QString m_selectedAdapter;
    QString m_adapterCaption;
    bool m_restored = false;
    bool m_created = false;
    TRecurringError m_generalError;

    QTabWidget* m_pages = nullptr;
    QTimer* m_generalTimer = nullptr;
    QTimer* m_countingTimer = nullptr;
    bool m_counting = false;
    QAction* m_acShowChart = nullptr;
    QAction* m_acAllHours = nullptr;
    QAction* m_acOnPeak = nullptr;
    QAction* m_acOffPeak = nullptr;
    QAction* m_acReset = nullptr;
    QAction* m_acBackup = nullptr;
    QAction* m_acRestore = nullptr;
    QAction* m_acExport = nullptr;
    QActionGroup* m_adapterGroup = nullptr;
    QActionGroup* m_userGroup = nullptr;
    QAction* m_pmiAllAdapters = nullptr;
    QAction* m_pmiAllUsers = nullptr;
    QMenu* m_pmDisplay = nullptr;
    QMenu* m_pmUsers = nullptr;
    QMenu* m_pmPaneType = nullptr;
    QToolButton* m_tbDisplay = nullptr;
    QToolButton* m_tbUsers = nullptr;
    std::vector<QAction*> m_paneItems;  // by kind
    bool m_paneMenuLeft = true;
    // [left, right][caption, sub-caption, received, sent, total]
    QLabel* m_pane[2][5] = {};
    std::vector<TfmGeneralUsageFrame*> m_frames;  // Per Day .. Custom
    QDateEdit* m_customLo = nullptr;
    QDateEdit* m_customHi = nullptr;
    TfmProcessUsageFrame* m_fmProcess = nullptr;
    TfmComputerUsageFrame* m_fmComputer = nullptr;
    QComboBox* m_cmbProcessPeriod = nullptr;
    QDateEdit* m_processLo = nullptr;
    QDateEdit* m_processHi = nullptr;
    QComboBox* m_cmbComputerPeriod = nullptr;
    QLabel* m_lbComputerConflict = nullptr;
};

}  // namespace quellix
