// The user's edits of the recorded usage: the reset with its initial amounts,
// and excluding an application from the Applications source. Both rewrite past
// hours, so both drop the kept sums of closed days. Neither nests inside the
// minute save's transaction: each is a transaction of its own.
#include "core/db.h"

namespace quellix {

void TQuellixDB::ResetUsage(const QString& user, const TMinuteBooking& initial)
{
    TSQLiteLock lock(*this);
    {
        TSQLiteTransaction transaction(*this);
        if (user.isEmpty()) {
            Exec(QStringLiteral("DELETE FROM USER"));
        } else {
            TSQLiteStatement statement(*this, QStringLiteral("DELETE FROM USER WHERE NAME = :NAME"));
            statement.BindTextByName(QStringLiteral("NAME"), user);
            statement.Execute();
        }
        if (!initial.Usage.empty() || !initial.Processes.empty())
            WriteBooking(initial);
        transaction.Commit();
    }
    // Deleting rows of closed days changes sums the report keeps.
    DropUsageSums();
}

int TQuellixDB::SetApplicationExcluded(const QString& fileBase, const QString& fileDesc, bool excluded)
{
    // The row matching of GetProcessUsage: a blank description reads as the base.
    static const QString kRowMatch = QStringLiteral(
        "FILE_BASE = :FILE_BASE AND (FILE_DESC = :FILE_DESC OR (TRIM(FILE_DESC) = '' AND FILE_BASE = :FILE_DESC))");
    TSQLiteLock lock(*this);
    int changed = 0;
    {
        TSQLiteTransaction transaction(*this);
        {
            TSQLiteStatement update(
                *this, QStringLiteral("UPDATE PROCESS SET EXCLUDED = :EXCLUDED WHERE EXCLUDED <> :EXCLUDED AND ")
                           + kRowMatch);
            update.BindIntByName(QStringLiteral("EXCLUDED"), excluded ? 1 : 0);
            update.BindTextByName(QStringLiteral("FILE_BASE"), fileBase);
            update.BindTextByName(QStringLiteral("FILE_DESC"), fileDesc);
            update.Execute();
            changed = Changes();
        }
        // Only the hours that hold one of these applications can change; every other
        // Applications hour already is the sum of its applications (the minute save
        // keeps it so).
        TSQLiteStatement recompute(
            *this,
            QStringLiteral("UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(PU.DATA_IN), 0) FROM PROCESS_USAGE AS PU "
                           "JOIN PROCESS AS P ON PU.PROCESS_ID = P.ID WHERE PU.USAGE_ID = USAGE.ID AND P.EXCLUDED = "
                           "0), DATA_OUT = (SELECT IFNULL(SUM(PU.DATA_OUT), 0) FROM PROCESS_USAGE AS PU JOIN PROCESS "
                           "AS P ON PU.PROCESS_ID = P.ID WHERE PU.USAGE_ID = USAGE.ID AND P.EXCLUDED = 0) WHERE ID IN "
                           "(SELECT USAGE_ID FROM PROCESS_USAGE WHERE PROCESS_ID IN (SELECT ID FROM PROCESS WHERE ")
                + kRowMatch + QStringLiteral("))"));
        recompute.BindTextByName(QStringLiteral("FILE_BASE"), fileBase);
        recompute.BindTextByName(QStringLiteral("FILE_DESC"), fileDesc);
        recompute.Execute();
        transaction.Commit();
    }
    DropUsageSums();
    return changed;
}

}  // namespace quellix
