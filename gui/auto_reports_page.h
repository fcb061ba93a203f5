// The settings window's page of automatic reports: the list (type, target,
// frequency, format, due date) and its Add, Update, Delete and Test actions. The
// page only shows the program's list; the records and their schedule live in the
// core. Test runs the report on a worker with its progress shown, so the window
// stays responsive; a test still running when the page goes is cancelled and joined.
#pragma once

#include "core/auto_reports.h"

#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace quellix {

class TCommonTree;

// What the page needs from the program; tests give a fake.
class TAutoReportsPageServices {
public:
    virtual ~TAutoReportsPageServices() = default;
    virtual TAutoReports& Reports() = 0;
    // A copy of the settings a test run reads, made on the main thread.
    virtual TAutoReportEnv RunEnv() = 0;
    // Week and month starts for the due dates.
    virtual TReportPeriodRules PeriodRules() = 0;
    // The edit dialog, modal over owner: true after OK with the report changed.
    virtual bool EditReport(TAutoReport& report, QWidget* owner) = 0;
    virtual void ShowInfo(const QString& text) = 0;
    virtual void ShowError(const QString& text) = 0;
};

// The program's services: AutoReports(), the settings, TfmAutoReportsEdit, the
// program's message boxes.
std::unique_ptr<TAutoReportsPageServices> ProgramAutoReportsPageServices();

class TAutoReportsPage : public QWidget {
    Q_OBJECT
public:
    explicit TAutoReportsPage(QWidget* parent = nullptr,
                              std::unique_ptr<TAutoReportsPageServices> services = ProgramAutoReportsPageServices());
    // Cancels a test still running and joins its worker.
    ~TAutoReportsPage() override;

    void acAddReportExecute();
    void acUpdateReportExecute();
    void acDeleteReportExecute();
    void acTestReportExecute();
    // The list's rows again from the program's list (after a change elsewhere).
    void RefreshList();

    TCommonTree* stAutoReports() const { return m_tree; }
    QPushButton* btAddReport() const { return m_btAdd; }
    QPushButton* btUpdateReport() const { return m_btUpdate; }
    QPushButton* btDeleteReport() const { return m_btDelete; }
    QPushButton* btTestReport() const { return m_btTest; }
    QLabel* lbProgress() const { return m_lbProgress; }
    bool TestRunning() const { return m_testRunning; }
    // The cell text of a row, as the list shows it.
    QString CellText(int row, int column);
    // Selects a row (tests and the window's keyboard handling).
    void SelectRow(int row);

protected:
    void changeEvent(QEvent* event) override;

private:
    TAutoReport* SelectedReport();
    void UpdateActions();
    void TestDone(bool ok, const QString& error, const QString& writtenFile);

    std::unique_ptr<TAutoReportsPageServices> m_services;
    TCommonTree* m_tree;
    QLabel* m_lbTitle;
    QPushButton* m_btAdd;
    QPushButton* m_btUpdate;
    QPushButton* m_btDelete;
    QPushButton* m_btTest;
    QLabel* m_lbProgress;
    bool m_testRunning = false;
    TJobRunner m_jobs{TAutoReportThread::kStackSize};  // the test run
};

}  // namespace quellix
