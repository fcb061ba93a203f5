// What the usage report window and its pages ask of the engine and the shell (the
// registry's totals and adapters, the password, the file dialogs, the usage rows,
// the reset, backup and restore), so a test drives them with fakes. The defaults
// over the program's own are in usage_report.cpp; the program's services there too.
#pragma once

#include "core/common.h"
#include "gui/reset_init.h"
#include "gui/usage_periods.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace quellix {

class TSettings;

// One adapter of the Display menu.
struct TAdapterChoice {
    QString Name;         // ADAPTER.NAME, the filter
    QString DisplayName;  // the menu's caption
};

class TUsageReportServices {
public:
    TUsageReportServices() = default;
    virtual ~TUsageReportServices();
    TUsageReportServices(const TUsageReportServices&) = delete;
    TUsageReportServices& operator=(const TUsageReportServices&) = delete;

    // The traffic counted since the last minute goes to the database first.
    virtual void SaveToDB() = 0;
    // What the next save would book now for the filter, when the registry can tell
    // it without saving; the default cannot, and the figures are saved first.
    virtual bool UnsavedUsage(const TUsageFilter& filter, TUsageTotals& totals);
    // The registry's running totals of its active items.
    virtual void GetRunningTotals(TUsageTotals& totals) = 0;
    // The active adapters in the registry's order, without the applications total.
    virtual std::vector<TAdapterChoice> Adapters() = 0;
    // The application password, when one is set; false: cancelled or wrong.
    virtual bool CheckPassword() = 0;
    // The open or save dialog for "DB3|*.DB3" (report files for the export).
    virtual bool ChooseFile(QString& fileName, const QString& filter, const QString& defaultExt, bool save) = 0;
    // The window the questions, notices and the restore's progress belong to (the
    // report sets itself): right after a file dialog no window is active, so the
    // active one is no owner.
    void SetOwner(QWidget* owner) { m_owner = owner; }
    QWidget* Owner() const { return m_owner; }
    // A question with Yes and No, No the default; true for Yes. The program's message
    // box by default (headless: logged and answered No).
    virtual bool Confirm(const QString& text);
    // The program's message boxes by default.
    virtual void ShowInfo(const QString& text);
    virtual void ShowError(const QString& text);
    // Starts the program anew at once, nothing saved (does not return on success).
    virtual void Restart() = 0;

    // The usage database and the settings; each has a default over the program's
    // own (a test's fake keeps them and gets a real temporary database).
    virtual TSettings& Settings();
    virtual void SaveSettings();
    virtual QStringList UserNames();
    virtual std::vector<TUsageRow> PerDayRows(const TUsageFilter& filter);
    virtual std::vector<TUsageRow> PerPeriodRows(TPeriodKind kind, const TUsageFilter& filter);
    virtual std::vector<TUsageRow> CustomRows(TDateTime from, TDateTime to, const TUsageFilter& filter);
    virtual TPaneUsage PaneUsage(int kind, const TUsageFilter& filter);
    // The Applications page: its rows in a range, one row's days and hours, and
    // excluding every path of a row (its stored usage recomputed).
    virtual TProcessUsageList ProcessUsage(TDateTime from, TDateTime to, const TUsageFilter& filter);
    virtual std::vector<TUsageRow> ProcessDayRows(TDateTime from, TDateTime to, const QString& fileBase,
                                                  const QString& fileDesc, const TUsageFilter& filter);
    virtual std::vector<TUsageRow> ProcessHourRows(TDateTime day, TDateTime dayTo, const QString& fileBase,
                                                   const QString& fileDesc, const TUsageFilter& filter);
    virtual void SetApplicationExcluded(const QString& fileBase, const QString& fileDesc, bool excluded);
    virtual void OpenFileLocation(const QString& fileName);
    virtual void SearchWeb(const QString& text);
    // The Computers page: "This Computer" (every user, adapter and hour that is not
    // ignored, whatever the window's filter), then each other computer of the peer
    // exchange with bytes in the range.
    virtual std::vector<TUsageRow> ComputerRows(TDateTime from, TDateTime to);
    // Each computer whose name another address announced lately, as the page's
    // notice: "name" and the other's address. The exchange cannot tell which is real.
    struct TNameConflict {
        QString Name;
        QString OtherAddress;
    };
    virtual std::vector<TNameConflict> ComputerNameConflicts();
    // The reset: how many sources record now; what a reset of user (every user when
    // empty) deletes; the question with the initial amounts (false: cancelled); and
    // the reset itself (core/usage_reset.h).
    virtual int ActiveSourceCount();
    virtual TResetScope ResetScope(const QString& user);
    virtual bool AskReset(QWidget* owner, const QString& userCaption, bool amounts, const TResetScope& scope,
                          uint64_t& dataIn, uint64_t& dataOut);
    virtual void ResetUsage(const QString& user, uint64_t dataIn, uint64_t dataOut);
    // A copy of the usage database, vacuumed; raises on failure.
    virtual void BackupTo(const QString& fileName);
    // Replaces the usage data with the file's once it passed its checks; raises,
    // with the live data as it was, when it did not. Answers the translated names of
    // the settings that kept this computer's values against the backup's.
    virtual QStringList RestoreFrom(const QString& fileName);
    // The router sources the last restore brought switched off, by their names.
    virtual QStringList RoutersOffAfterRestore();
    // The backup's newest day of usage as the restore question names it (empty: none);
    // unreadable: why it could not be read at this moment (empty when it could).
    virtual QString NewestBackupDay(const QString& fileName, QString& unreadable);
    // The window is going: what its queries left in memory is not needed any more.
    // The program's own forgets the database's kept sums and cached pages; nothing
    // by default (a fake's database is its own).
    virtual void ReleaseMemory();

private:
    QPointer<QWidget> m_owner;
};

}  // namespace quellix
