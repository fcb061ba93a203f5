// Small usage databases for the query and quota tests: adapters, users, hourly
// rows, applications and their usage written through bound statements, plus a
// scope that fixes the time zone, the locale and the clock and restores them.
#pragma once

#include "core/db.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

namespace quellix::test {

// Fixes TZ and the default locale (English, United States) for its lifetime and
// resets the clock, the settings, the formatter, the quota and the database at the end.
class TUsageEnv {
public:
    explicit TUsageEnv(const char* timeZone = "Europe/Berlin");
    ~TUsageEnv();
    TUsageEnv(const TUsageEnv&) = delete;
    TUsageEnv& operator=(const TUsageEnv&) = delete;

    // A new database file in the scope's folder, installed as Database().
    TQuellixDB& NewDatabase(const QString& name = QStringLiteral("Quellix.db3"));
    QString Path(const QString& name) const;

private:
    QByteArray m_oldTz;
    QTemporaryDir m_dir;
};

// Sets the clock to the given local date and time.
void SetLocalClock(int year, int month, int day, int hour, int minute);

// Each call takes the database lock itself. Returns the new row's id.
int64_t AddAdapter(TQuellixDB& db, const QString& name, int kind = 0, bool active = true);
int64_t AddUser(TQuellixDB& db, const QString& name);
int64_t AddUsage(TQuellixDB& db, int64_t adapterId, int64_t userId, TDateTime day, int hour, int64_t dataIn,
                 int64_t dataOut);
int64_t AddProcess(TQuellixDB& db, const QString& fileName, const QString& fileBase, const QString& fileDesc,
                   bool excluded = false);
void AddProcessUsage(TQuellixDB& db, int64_t usageId, int64_t processId, int64_t dataIn, int64_t dataOut);
// weekDay 0 = Sunday, as strftime('%w') counts; status 'P', 'N' or 'I'.
void SetHourStatus(TQuellixDB& db, int weekDay, int hour, char status);
// Runs SQL text written by the test itself.
void ExecSql(TQuellixDB& db, const QString& sql);

}  // namespace quellix::test
