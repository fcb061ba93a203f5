// Writers of small usage databases for tests; every value is bound.
#include "support/usage_fixture.h"

#include "core/formatter.h"
#include "core/quota.h"
#include "core/settings.h"

#include <QLocale>
#include <ctime>

namespace quellix::test {

// The old TZ is read in the initializer list, before the body overwrites it.
TUsageEnv::TUsageEnv(const char* timeZone) : m_oldTz(qgetenv("TZ"))
{
    qputenv("TZ", timeZone);
    // Makes the C library take up the changed TZ; setting the variable alone need not reach local
    // time conversions.
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Drops the process-wide database, quota, formatter, settings and fixed clock, so that the next
// test does not inherit them, and then puts time zone and locale back.
TUsageEnv::~TUsageEnv()
{
    FreeDatabase();
    FreeQuota();
    FreeFormatter();
    FreeSettings();
    ResetClock();
    // qgetenv gives an empty value for an unset variable. Writing that back would leave TZ set but
    // empty, which the C library does not treat like an unset one.
    if (m_oldTz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", m_oldTz);
    tzset();
    QLocale::setDefault(QLocale::system());
}

// The new database becomes the shared one and belongs to it. The reference holds until another
// database is set or this one is freed, at the latest in the destructor.
TQuellixDB& TUsageEnv::NewDatabase(const QString& name)
{
    SetDatabase(std::make_unique<TQuellixDB>(Path(name)));
    return Database();
}

QString TUsageEnv::Path(const QString& name) const
{
    return m_dir.filePath(name);
}

void SetLocalClock(int year, int month, int day, int hour, int minute)
{
    // The values are local time, so the moment they mean depends on TZ, and TUsageEnv must be
    // constructed first. Noon on 15 January is 12:00 UTC under "UTC" but 11:00 UTC under "CET-1".
    SetClockFixed(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

namespace {

// SQLite keeps this id per connection, so callers must still hold the lock they inserted under;
// otherwise another insert on the connection could come between and its id be returned.
int64_t LastId(TQuellixDB& db)
{
    db.Prepare(QStringLiteral("SELECT last_insert_rowid()"));
    TSQLiteFinalizer finalizer(db);
    const int64_t id = db.Step() ? db.GetInt64(0) : 0;
    db.Finalize();
    return id;
}

}  // namespace

int64_t AddAdapter(TQuellixDB& db, const QString& name, int kind, bool active)
{
    TSQLiteLock lock(db);
    db.Prepare(QStringLiteral("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES (:NAME, :KIND, :DESC, "
                              ":ACTIVE)"));
    {
        // The inner block ends this finalizer before LastId prepares its own statement on the same
        // connection. The other writers that return an id do the same.
        TSQLiteFinalizer finalizer(db);
        db.BindTextByName(QStringLiteral("NAME"), name);
        db.BindIntByName(QStringLiteral("KIND"), kind);
        db.BindTextByName(QStringLiteral("DESC"), QStringLiteral("adapter ") + name);
        db.BindBoolByName(QStringLiteral("ACTIVE"), active);
        db.Execute();
        db.Finalize();
    }
    return LastId(db);
}

int64_t AddUser(TQuellixDB& db, const QString& name)
{
    TSQLiteLock lock(db);
    db.Prepare(QStringLiteral("INSERT INTO USER (NAME) VALUES (:NAME)"));
    {
        TSQLiteFinalizer finalizer(db);
        db.BindTextByName(QStringLiteral("NAME"), name);
        db.Execute();
        db.Finalize();
    }
    return LastId(db);
}

int64_t AddUsage(TQuellixDB& db, int64_t adapterId, int64_t userId, TDateTime day, int hour, int64_t dataIn,
                 int64_t dataOut)
{
    TSQLiteLock lock(db);
    db.Prepare(QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (?, ?, "
                              "?, ?, ?, ?)"));
    {
        TSQLiteFinalizer finalizer(db);
        // Positions count from 1 and follow the column list of the INSERT; a change of order there
        // must be made here too.
        db.BindInt64(1, adapterId);
        db.BindInt64(2, userId);
        db.BindDate(3, day);
        db.BindInt(4, hour);
        db.BindInt64(5, dataIn);
        db.BindInt64(6, dataOut);
        db.Execute();
        db.Finalize();
    }
    return LastId(db);
}

int64_t AddProcess(TQuellixDB& db, const QString& fileName, const QString& fileBase, const QString& fileDesc,
                   bool excluded)
{
    TSQLiteLock lock(db);
    // A blank description is stored as it is (the database binds empty texts as NULL).
    db.Prepare(QStringLiteral("INSERT INTO PROCESS (FILE_NAME, FILE_BASE, FILE_DESC, EXCLUDED) VALUES (?, ?, "
                              "COALESCE(?, ''), ?)"));
    {
        TSQLiteFinalizer finalizer(db);
        db.BindText(1, fileName);
        db.BindText(2, fileBase);
        db.BindText(3, fileDesc);
        db.BindBool(4, excluded);
        db.Execute();
        db.Finalize();
    }
    return LastId(db);
}

// Takes ids that AddUsage and AddProcess returned. It returns no id, so the finalizer needs no
// block of its own.
void AddProcessUsage(TQuellixDB& db, int64_t usageId, int64_t processId, int64_t dataIn, int64_t dataOut)
{
    TSQLiteLock lock(db);
    db.Prepare(QStringLiteral("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (?, ?, ?, "
                              "?)"));
    TSQLiteFinalizer finalizer(db);
    db.BindInt64(1, usageId);
    db.BindInt64(2, processId);
    db.BindInt64(3, dataIn);
    db.BindInt64(4, dataOut);
    db.Execute();
    db.Finalize();
}

void SetHourStatus(TQuellixDB& db, int weekDay, int hour, char status)
{
    TSQLiteLock lock(db);
    // Changes an existing row only: a weekday and hour without a row in HOUR leave the table as it
    // was.
    db.Prepare(QStringLiteral("UPDATE HOUR SET STATUS = ? WHERE WEEK_DAY = ? AND HOUR_DAY = ?"));
    TSQLiteFinalizer finalizer(db);
    db.BindText(1, QString(QLatin1Char(status)));
    db.BindInt(2, weekDay);
    db.BindInt(3, hour);
    db.Execute();
    db.Finalize();
}

// Runs the text as it stands with nothing bound, so the caller must quote values in it.
void ExecSql(TQuellixDB& db, const QString& sql)
{
    TSQLiteLock lock(db);
    db.Exec(sql);
}

}  // namespace quellix::test
