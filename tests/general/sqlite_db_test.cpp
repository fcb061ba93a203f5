// The SQLite wrapper on real files in a temporary folder: error texts, the date
// codec, by-name access, the statement's life, the lock, the clock VFS, backup
// and restore.
#include "general/sqlite_db.h"

#include "support/qt_print.h"
#include "support/sqlite_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

using namespace quellix;
using quellix::test::QueryText;
using quellix::test::TPlainDB;

namespace {

// The shared connection with its lock.
class TLockedDB : public TSQLiteDBEx {
public:
    // InitDatabase() is called here because a virtual call from the base constructor would not
    // reach this class's override.
    explicit TLockedDB(const QString& fileName) : TSQLiteDBEx(fileName) { InitDatabase(); }

protected:
    // Nothing to set up: the tests create the tables they need under the lock.
    void InitDatabase() override {}
};

// A connection whose restores demand a table.
class TTableDB : public TSQLiteDBEx {
public:
    explicit TTableDB(const QString& fileName) : TSQLiteDBEx(fileName) { InitDatabase(); }
    // Set to 0 before the constructor body runs, so it is 1 once the object is built and rises
    // with each later call.
    int inits = 0;

protected:
    void InitDatabase() override { ++inits; }
    // A file without the table T is refused by RestoreFrom().
    QStringList RequiredTables() const override { return {QStringLiteral("T")}; }
};

// What a call raised, or empty when it raised nothing.
QString Raised(const std::function<void()>& call)
{
    // Catches the wrapper's own exception and no other, so an unexpected kind still fails the test
    // that caused it.
    try {
        call();
    } catch (const ESQLiteException& e) {
        return e.Message();
    }
    return {};
}

// The permission bits of a file, or -1 when it cannot be examined, which matches no real mode.
int FileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type: a plain file with mode 0100600 gives 0600.
    return static_cast<int>(st.st_mode & 07777);
}

// Each test has a folder of its own, so several can use a name such as c.db without meeting each
// other's data. The folder is removed with the fixture, after the test's local connections have
// closed.
class SQLiteDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

}  // namespace

TEST(SQLiteResultText, EveryRowOfTheTable)
{
    // The codes up to 23 have texts of the wrapper's own. A code known to neither the table nor
    // SQLite is put into the text as a number, so that 999 can still be traced.
    const struct { int code; const char* text; } cases[] = {
        {0, "Successful result"},
        {1, "SQL error or missing database"},
        {5, "The database file is locked"},
        {14, "Unable to open the database file"},
        {19, "Abort due to constraint violation"},
        {23, "Authorization denied"},
        // After the table, SQLite's own words while it knows the code.
        {25, "column index out of range"},
        {26, "file is not a database"},
        {999, "Unknown DB error (999)"},
        {100, "sqlite_step() has another row ready"},
        {101, "sqlite_step() has finished executing"},
        {-1, "Unknown DB error (-1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SQLiteResultText(c.code), QString::fromLatin1(c.text)) << c.code;
}

// The digits are taken from fixed positions, and whatever does not fit gives 0 instead of an
// error. A bad time voids the date too: "2024-03-05 24:00:00" gives 0, not the day. A sign is no
// digit, hence the row with +024.
TEST(SQLiteDates, ParseDateTimeTexts)
{
    const TDateTime day = EncodeDate(2024, 3, 5);
    const TDateTime at = EncodeDateTime(2024, 3, 5, 17, 30, 0);
    // Besides the lengths, the calendar is checked: February 30 and month 13 give 0, as does the
    // year 0.
    const struct { const char* text; TDateTime expected; } cases[] = {
        {"2024-03-05", day},
        {"2024-03-05 17:30:00", at},
        {"2024/03/05T17.30.00", at},  // separators are not examined
        {"0", 0},                     // COALESCE over no rows
        {"", 0},
        {"2024-02-30", 0},
        {"2024-13-01", 0},
        {"0000-01-01", 0},
        {"2024-03-05 24:00:00", 0},
        {"2024-03-05 17:60:00", 0},
        {"2024-3-5", 0},
        {"2024-03-05 17:30", 0},
        {"20x4-03-05", 0},
        {"2024-03-05 1a:30:00", 0},
        {"+024-03-05", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseSQLiteDateTime(QString::fromLatin1(c.text)), c.expected) << c.text;
}

// Seconds are required and a fraction is optional, with .250 read as 250 ms. Since 0 is also
// midnight, a caller cannot tell "00:00:00" from a text that could not be read.
TEST(SQLiteDates, ParseTimeTexts)
{
    const struct { const char* text; TDateTime expected; } cases[] = {
        {"17:30:05", EncodeTime(17, 30, 5)},
        {"17:30:05.250", EncodeTime(17, 30, 5, 250)},
        {"00:00:00", 0},
        {"17:30", 0},
        {"25:00:00", 0},
        {"17:30:05.2x0", 0},
        {"2024-03-05 17:30:00", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseSQLiteTime(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST_F(SQLiteDBTest, DatesAreStoredWithHyphenAndColonWhateverTheLocale)
{
    // German dates are written with dots, so any formatting by the default locale would show in
    // the stored texts.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TPlainDB db(Path("d.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (D, T, DT)"));
    db.Prepare(QStringLiteral("INSERT INTO T VALUES (:D, :T, :DT)"));
    const TDateTime at = EncodeDateTime(2024, 3, 5, 7, 8, 9);
    // The same moment goes into the three columns, and each call stores its own part of it: the
    // day, the time or both.
    db.BindDateByName(QStringLiteral("D"), at);
    db.BindTimeByName(QStringLiteral("T"), at);
    db.BindDateTimeByName(QStringLiteral("DT"), at);
    db.Execute();
    // From here on a zero date or time is bound as NULL. The statement stays prepared, and the
    // second Execute() uses the new values.
    db.SetZeroDateAsNull(true);
    db.BindDate(1, 0);
    // About nine nanoseconds as a fraction of a day. It counts as zero as well, so a rounding
    // remainder does not get stored as midnight.
    db.BindTime(2, 1e-13);
    db.BindDateTime(3, 0);
    db.Execute();
    db.Finalize();
    // The default locale is shared by the process and is put back before the first assertion that
    // could leave the test.
    QLocale::setDefault(QLocale::c());

    db.Prepare(QStringLiteral("SELECT D, T, DT FROM T ORDER BY ROWID"));
    ASSERT_TRUE(db.Step());
    // Columns are read from position 0, while the parameters above are bound from position 1.
    EXPECT_EQ(db.GetText(0), QStringLiteral("2024-03-05"));
    EXPECT_EQ(db.GetText(1), QStringLiteral("07:08:09"));
    EXPECT_EQ(db.GetText(2), QStringLiteral("2024-03-05 07:08:09"));
    EXPECT_DOUBLE_EQ(db.GetDateTimeByName(QStringLiteral("dt")), at);
    // Reading the combined column as a date drops the time of day.
    EXPECT_DOUBLE_EQ(db.GetDate(2), EncodeDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(db.GetTime(1), EncodeTime(7, 8, 9));
    ASSERT_TRUE(db.Step());
    EXPECT_TRUE(db.IsNull(0));
    EXPECT_TRUE(db.IsNull(1));
    EXPECT_TRUE(db.IsNull(2));
    // A NULL reads as 0, so writing zero as NULL and reading it back gives the same value.
    EXPECT_DOUBLE_EQ(db.GetDate(0), 0);
    db.Finalize();
}

// Covers reading by name in any letter case, the conversion to each type, and the rule that a
// column which is not there reads like NULL and raises nothing.
TEST_F(SQLiteDBTest, ColumnReads)
{
    TPlainDB db(Path("c.db"));
    db.Prepare(QStringLiteral(
        "SELECT 5000000000 AS DATA_IN, 2.5 AS RATE, 'Grüße' AS NAME, NULL AS EMPTY_CELL, 0 AS DAY_LO, "
        "'2024-03-05 17:30:00' AS STAMP"));
    ASSERT_TRUE(db.Step());
    EXPECT_EQ(db.ColumnNames(), QStringList({"DATA_IN", "RATE", "NAME", "EMPTY_CELL", "DAY_LO", "STAMP"}));
    // Five thousand million does not fit in 32 bits, so a detour through a plain int would show
    // here.
    EXPECT_EQ(db.GetInt64ByName(QStringLiteral("data_in")), 5000000000LL);
    EXPECT_DOUBLE_EQ(db.GetDoubleByName(QStringLiteral("Rate")), 2.5);
    EXPECT_EQ(db.GetTextByName(QStringLiteral("NAME")), QStringLiteral("Grüße"));
    EXPECT_TRUE(db.IsNullByName(QStringLiteral("EMPTY_CELL")));
    EXPECT_EQ(db.GetTextByName(QStringLiteral("EMPTY_CELL")), QString());
    // A numeric 0 in a date column reads as no date.
    EXPECT_DOUBLE_EQ(db.GetDateByName(QStringLiteral("DAY_LO")), 0);
    EXPECT_DOUBLE_EQ(db.GetDateByName(QStringLiteral("STAMP")), EncodeDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(db.GetDateTimeByName(QStringLiteral("STAMP")), EncodeDateTime(2024, 3, 5, 17, 30, 0));
    EXPECT_TRUE(db.GetBool(0));

    // A name the statement doesn't return, and positions outside the row, read as NULL.
    const QString missing = QStringLiteral("DATA_OUT");
    EXPECT_EQ(db.GetIntByName(missing), 0);
    EXPECT_EQ(db.GetInt64ByName(missing), 0);
    EXPECT_DOUBLE_EQ(db.GetDoubleByName(missing), 0);
    EXPECT_FALSE(db.GetBoolByName(missing));
    EXPECT_EQ(db.GetTextByName(missing), QString());
    EXPECT_DOUBLE_EQ(db.GetDateByName(missing), 0);
    EXPECT_DOUBLE_EQ(db.GetDateTimeByName(missing), 0);
    EXPECT_DOUBLE_EQ(db.GetTimeByName(missing), 0);
    EXPECT_TRUE(db.IsNullByName(missing));
    // The row has six columns, 0 to 5, so 6 is the first position behind it.
    EXPECT_EQ(db.GetInt64(6), 0);
    EXPECT_EQ(db.GetText(-2), QString());
    EXPECT_FALSE(db.Step());
    db.Finalize();
    // The names belong to the statement and go with it.
    EXPECT_TRUE(db.ColumnNames().isEmpty());
    EXPECT_EQ(db.GetInt(0), 0);  // no statement at all
}

// A message is made of the wrapper's text for the code, a colon and SQLite's own message. A name
// unknown to a bind call raises, unlike an unknown name in a read, since a value left unbound
// would be stored as NULL without notice.
TEST_F(SQLiteDBTest, ErrorsCarryTheCodeTextAndSQLitesMessage)
{
    TPlainDB db(Path("e.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (NAME TEXT NOT NULL)"));
    const struct {
        const char* what;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"bad SQL to Exec", [&] { db.Exec(QStringLiteral("SELEC 1")); },
         "SQL error or missing database: near \"SELEC\": syntax error"},
        {"bad SQL to GetTable", [&] { db.GetTable(QStringLiteral("SELECT * FROM NOPE")); },
         "SQL error or missing database: no such table: NOPE"},
        {"bad SQL to Prepare", [&] { db.Prepare(QStringLiteral("SELECT * FROM NOPE")); },
         "SQL error or missing database: no such table: NOPE"},
        {"unknown parameter name",
         [&] {
             db.Prepare(QStringLiteral("INSERT INTO T VALUES (:NAME)"));
             db.BindTextByName(QStringLiteral("NAMES"), QStringLiteral("x"));
         },
         "column index out of range"},
        {"empty text as NULL into NOT NULL",
         [&] {
             // This stays set on the connection after the row is done. It is switched off again
             // below the loop.
             db.SetEmptyStringAsNull(true);
             db.Prepare(QStringLiteral("INSERT INTO T VALUES (:NAME)"));
             db.BindTextByName(QStringLiteral("NAME"), QString());
             db.Execute();
         },
         "Abort due to constraint violation: NOT NULL constraint failed: T.NAME"},
        {"COMMIT without BEGIN", [&] { db.Commit(); },
         "SQL error or missing database: cannot commit - no transaction is active"},
    };
    // The calls run in table order on one connection.
    for (const auto& c : cases) {
        EXPECT_EQ(Raised(c.call), QString::fromLatin1(c.message)) << c.what;
        // Some rows leave a statement behind. The form that does not throw is used because
        // SQLite's finalize reports the error of a failed step a second time.
        db.FinalizeNoThrow();
    }
    // Without EmptyStringAsNull the empty text is a text.
    db.SetEmptyStringAsNull(false);
    db.Prepare(QStringLiteral("INSERT INTO T VALUES (?)"));
    db.BindText(1, QString());
    db.Execute();
    db.Finalize();
    // A NULL would not match the comparison with '', so the count of 1 shows that an empty text
    // was stored.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM T WHERE NAME = ''")), QStringLiteral("1"));
}

// One prepared statement is run twice. Execute() has to leave it ready for new values, since
// SQLite refuses to bind to a statement that is in the middle of a run.
TEST_F(SQLiteDBTest, ExecuteRepeatsWithNewBindings)
{
    TPlainDB db(Path("x.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (A INTEGER, B TEXT, C BOOLEAN, D DOUBLE)"));
    db.Prepare(QStringLiteral("INSERT INTO T VALUES (:A, :B, :C, :D)"));
    for (int i = 1; i <= 2; ++i) {
        db.BindIntByName(QStringLiteral("A"), i);
        db.BindTextByName(QStringLiteral("B"), QString::number(i));
        db.BindBoolByName(QStringLiteral("C"), i == 2);
        db.BindDoubleByName(QStringLiteral("D"), i / 4.0);
        db.Execute();
        EXPECT_EQ(db.Changes(), 1);
    }
    db.Finalize();
    // The four columns are joined without a separator: the first row is 1, 1, 0 and 0.25, giving
    // 1100.25, and the second 2, 2, 1 and 0.5, giving 2210.5.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT group_concat(A || B || C || D, ',') FROM T")),
              QStringLiteral("1100.25,2210.5"));
}

// Cells are numbered through the whole result, with the column names first. With two columns, 0
// and 1 are the names, 2 and 3 the first row, 4 and 5 the second. An index outside reads as an
// empty text, as a NULL cell does.
TEST_F(SQLiteDBTest, TableResultsStayWithinTheirCells)
{
    TPlainDB db(Path("t.db"));
    EXPECT_EQ(db.GetTableValue(0), QString());  // no table yet
    // One column and one row make two cells, so 2 is already outside.
    db.GetTable(QStringLiteral("PRAGMA user_version"));
    EXPECT_EQ(db.GetTableValue(0), QStringLiteral("user_version"));
    EXPECT_EQ(db.GetTableValue(1), QStringLiteral("0"));
    EXPECT_EQ(db.GetTableValue(2), QString());
    EXPECT_EQ(db.GetTableValue(-1), QString());
    db.GetTable(QStringLiteral("SELECT 1 AS A, NULL AS B UNION ALL SELECT 3, 4"));
    EXPECT_EQ(db.GetTableValue(1), QStringLiteral("B"));
    EXPECT_EQ(db.GetTableValue(3), QString());  // NULL
    EXPECT_EQ(db.GetTableValue(5), QStringLiteral("4"));
    EXPECT_EQ(db.GetTableValue(6), QString());
    // After this the object is as it was before the first GetTable(), and reading a cell is still
    // allowed.
    db.FreeTable();
    EXPECT_EQ(db.GetTableValue(0), QString());
    db.SetUserVersion(7);
    EXPECT_EQ(db.GetUserVersion(), 7);
}

TEST_F(SQLiteDBTest, AFailedStepRaisesAtOnceAndEndsTheStatement)
{
    TPlainDB db(Path("l.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (A)"));
    // Without a wait, the locked file is reported at the first attempt.
    db.SetBusyTimeout(0);
    TPlainDB other(Path("l.db"));
    // A second connection to the same file keeps the others out until its COMMIT.
    other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));

    db.Prepare(QStringLiteral("INSERT INTO T VALUES (1)"));
    EXPECT_EQ(Raised([&] { db.Step(); }), QStringLiteral("The database file is locked: database is locked"));
    // Step() has finalized the statement itself, so the caller may prepare the next one without
    // cleaning up.
    EXPECT_EQ(db.Statement(), nullptr);
    EXPECT_TRUE(db.ColumnNames().isEmpty());

    other.Exec(QStringLiteral("COMMIT"));
    db.Prepare(QStringLiteral("SELECT 42 AS ANSWER"));
    ASSERT_TRUE(db.Step());
    EXPECT_EQ(db.GetIntByName(QStringLiteral("answer")), 42);
    db.Finalize();
}

// A busy COMMIT is no end of the transaction. It stays open, so the caller can try again, and if
// not, the TSQLiteTransaction rolls it back at the end of its scope.
TEST_F(SQLiteDBTest, AFailedCommitKeepsTheTransactionOpen)
{
    TPlainDB db(Path("c.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (A)"));
    db.SetBusyTimeout(0);
    TPlainDB reader(Path("c.db"));
    {
        TSQLiteTransaction transaction(db);
        db.Exec(QStringLiteral("INSERT INTO T VALUES (1)"));
        // A reader in the middle of its rows holds the file's shared lock.
        reader.Prepare(QStringLiteral("SELECT * FROM sqlite_master"));
        // The statement must stop on a row: once it has run to its end, it would no longer hold
        // the lock that the COMMIT runs into.
        ASSERT_TRUE(reader.Step());
        EXPECT_EQ(Raised([&] { transaction.Commit(); }),
                  QStringLiteral("The database file is locked: database is locked"));
        EXPECT_TRUE(db.InTransaction());
        reader.Finalize();
    }  // rolled back here
    EXPECT_FALSE(db.InTransaction());
    // The inserted row went with the rollback.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM T")), QStringLiteral("0"));
}

// The guard still has to act at the end of its scope although SQLite has no transaction left. A
// plain ROLLBACK would fail there, and a warning about it would mislead whoever reads the log.
TEST_F(SQLiteDBTest, ARollbackAfterSQLiteEndedTheTransactionItselfIsQuiet)
{
    TPlainDB db(Path("r.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (A PRIMARY KEY); INSERT INTO T VALUES (1)"));
    QStringList warnings;
    // Qt takes a plain function pointer as its handler, so the lambda cannot capture the list. It
    // reaches it through this static pointer.
    static QStringList* sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (sink)
                sink->append(m);
        });
    {
        // Its destructor runs at the closing brace, while the handler is still collecting.
        TSQLiteTransaction transaction(db);
        db.Exec(QStringLiteral("INSERT INTO T VALUES (2)"));
        // SQLite ends the transaction itself, as after a full disk or an I/O error.
        EXPECT_FALSE(Raised([&] { db.Exec(QStringLiteral("INSERT OR ROLLBACK INTO T VALUES (1)")); }).isEmpty());
    }
    // The old handler returns before the list goes out of scope, and the pointer is cleared as
    // well.
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_FALSE(db.InTransaction());
    EXPECT_TRUE(warnings.filter(QStringLiteral("rollback")).isEmpty()) << warnings.join('\n').toStdString();
    // The 2 was inserted in the same transaction and went when the duplicate 1 ended it. The 1
    // from before the transaction is left.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM T")), QStringLiteral("1"));
}

TEST_F(SQLiteDBTest, AWaitForAnotherConnectionsLockEndsWhenAskedTo)
{
    TPlainDB db(Path("w.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (A)"));
    TPlainDB other(Path("w.db"));
    other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    // The connection is given the address of this flag and not a copy, so the flag must live as
    // long as it is hooked up.
    std::atomic<bool> quit{false};
    // Sixty seconds, far more than the test should need, so that the flag and the time-out cannot
    // be confused.
    db.SetBusyTimeout(60000);
    ASSERT_TRUE(db.SetBusyAbort(&quit));
    // Sets the flag from another thread while this one is held inside Exec().
    std::thread asker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        quit.store(true);
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Raised([&] { db.Exec(QStringLiteral("INSERT INTO T VALUES (1)")); }),
              QStringLiteral("The database file is locked: database is locked"));
    // Taken before the join, so that it measures the wait alone.
    const qint64 waited = timer.elapsed();
    asker.join();
    EXPECT_LT(waited, 30000) << "ended when asked, not by the 60 s time-out";

    // Without the flag the wait lasts, and a lock given up meanwhile lets it through.
    ASSERT_TRUE(db.SetBusyAbort(nullptr));
    // Ends the other connection's transaction from its own thread, because this one is waiting
    // inside Exec().
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.Exec(QStringLiteral("COMMIT"));
    });
    db.Exec(QStringLiteral("INSERT INTO T VALUES (2)"));
    releaser.join();
    // Just the 2: the insert that was given up left nothing behind.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT group_concat(A) FROM T")), QStringLiteral("2"));
}

// A connection follows one kind of stop, whichever is hooked up first, and the calls for the other
// return false. Neither can then replace or unhook the stop that someone else relies on.
TEST_F(SQLiteDBTest, AConnectionsLockWaitEndsByTheQuitsFlagOrByItsJobsTokenNeverBoth)
{
    // Each connection waits for another's lock an hour; the stop it follows ends the
    // wait, while the other kind is refused, set before the wait began.
    struct Case {
        const char* what;
        bool quitFirst;  // the quit's flag given first, else the job's token
    };
    const Case cases[] = {{"the main connection, with the quit's flag", true},
                          {"a job's connection, with its token", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPlainDB db(Path("m.db"));
        // The second pass opens the file of the first, where the table already exists.
        db.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS T (A)"));
        TPlainDB other(Path("m.db"));
        other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        // An hour in milliseconds, so the time-out cannot be what ends the wait.
        db.SetBusyTimeout(3600000);
        std::atomic<bool> quit{false};
        TCancelToken token;
        if (c.quitFirst) {
            ASSERT_TRUE(db.SetBusyAbort(&quit));
            EXPECT_FALSE(db.StopWith(token)) << "a job's token on the quit's connection";
            // Refused: its cancel ends nothing.
            token.Cancel();
        } else {
            ASSERT_TRUE(db.StopWith(token));
            EXPECT_FALSE(db.SetBusyAbort(&quit)) << "the quit's flag on a job's connection";
            EXPECT_FALSE(db.SetBusyAbort(nullptr)) << "a job's token unhooked";
            // The refused flag is already set when the wait begins. If the connection followed it
            // after all, the wait would end at once.
            quit.store(true);
        }
        // Set by the other thread just before the real stop. If it is still false when Exec()
        // returns, something else ended the wait.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stopped.store(true);
            if (c.quitFirst)
                quit.store(true);
            else
                token.Cancel();
        });
        // The wording is left open here. What counts is that the call raised and when it did.
        EXPECT_FALSE(Raised([&] { db.Exec(QStringLiteral("INSERT INTO T VALUES (1)")); }).isEmpty());
        EXPECT_TRUE(stopped.load()) << "the wait ended before its own stop came";
        stopper.join();
        other.Exec(QStringLiteral("COMMIT"));
    }
}

// A statement left in the middle of its rows does not get in the way of the next one: its columns
// are forgotten, so A reads as 0 afterwards.
TEST_F(SQLiteDBTest, PrepareFinalizesALeftOverStatement)
{
    TPlainDB db(Path("p.db"));
    db.Prepare(QStringLiteral("SELECT 1 AS A, 2 AS B"));
    ASSERT_TRUE(db.Step());
    db.Prepare(QStringLiteral("SELECT 3 AS C"));
    EXPECT_EQ(db.ColumnNames(), QStringList({"C"}));
    ASSERT_TRUE(db.Step());
    EXPECT_EQ(db.GetIntByName(QStringLiteral("C")), 3);
    EXPECT_EQ(db.GetIntByName(QStringLiteral("A")), 0);
    db.Finalize();
}

// An exception that leaves a destructor ends the whole program, so whatever goes wrong during the
// clean-up has to stay inside.
TEST_F(SQLiteDBTest, DestructorNeverRaises)
{
    auto db = std::make_unique<TLockedDB>(Path("d.db"));
    // Needed by the calls that follow, which raise on this kind of connection when the caller does
    // not hold the lock.
    db->Lock();
    db->Exec(QStringLiteral("CREATE TABLE T (A)"));
    db->BeginTransaction();
    db->Prepare(QStringLiteral("SELECT * FROM T"));
    db->GetTable(QStringLiteral("SELECT 1"));
    // Statement, table, transaction and lock all left behind.
    EXPECT_NO_THROW(db.reset());
}

// On a connection of this kind even a read raises without the lock, whereas a plain one answers 0
// when there is no statement. The lock belongs to a thread and can be taken several times, with
// one Unlock() for each Lock().
TEST_F(SQLiteDBTest, StatementAccessRequiresTheCallersLock)
{
    TLockedDB db(Path("k.db"));
    const QString needsLock = QStringLiteral("Database access requires locking");
    EXPECT_EQ(Raised([&] { db.Prepare(QStringLiteral("SELECT 1")); }), needsLock);
    EXPECT_EQ(Raised([&] { db.Exec(QStringLiteral("SELECT 1")); }), needsLock);
    EXPECT_EQ(Raised([&] { db.GetInt(0); }), needsLock);

    db.Lock();
    db.Lock();
    EXPECT_EQ(db.LockCount(), 2);
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT 'ok'")), QStringLiteral("ok"));

    // Another thread must not use the connection just because this one holds it.
    QString otherThread;
    // Joined at once, so the text can be read here without further protection. The count is 2 at
    // that moment, which shows that the owner is checked and not just the count.
    std::thread([&] { otherThread = Raised([&] { db.Exec(QStringLiteral("SELECT 1")); }); }).join();
    EXPECT_EQ(otherThread, needsLock);

    db.Unlock();
    db.Unlock();
    EXPECT_EQ(db.LockCount(), 0);
    // The lock is free again for another thread.
    QString afterwards = QStringLiteral("not run");
    // Would hang if one of the two Unlock() calls had not really released the lock.
    std::thread([&] {
        TSQLiteLock lock(db);
        afterwards = QueryText(db, QStringLiteral("SELECT 'free'"));
    }).join();
    EXPECT_EQ(afterwards, QStringLiteral("free"));

    db.Unlock();  // without Lock
    // The count keeps the surplus Unlock() instead of stopping at 0, so the mistake is reported by
    // its own message at the next access.
    EXPECT_EQ(db.LockCount(), -1);
    EXPECT_EQ(Raised([&] { db.Prepare(QStringLiteral("SELECT 1")); }),
              QStringLiteral("Database locking is not balanced"));
}

// TSQLiteStatement takes the lock itself and gives it back with the statement, so callers need no
// TSQLiteLock around it. This holds for bad SQL and for exceptions too, or one failure would shut
// out the other threads for good.
TEST_F(SQLiteDBTest, AStatementHoldsTheLockFromPrepareToItsEnd)
{
    TLockedDB db(Path("o.db"));
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("CREATE TABLE T (A); INSERT INTO T VALUES (1), (2)"));
    }
    {
        TSQLiteStatement statement(db, QStringLiteral("SELECT A FROM T WHERE A > :MIN ORDER BY A"));
        EXPECT_EQ(db.LockCount(), 1);
        // With 1 bound, the condition A > 1 leaves the row with 2 alone.
        statement.BindIntByName(QStringLiteral("MIN"), 1);
        ASSERT_TRUE(statement.Step());
        EXPECT_EQ(statement.GetInt(0), 2);
        EXPECT_FALSE(statement.Step());
    }
    EXPECT_EQ(db.LockCount(), 0);
    EXPECT_EQ(db.Statement(), nullptr);

    // Bad SQL: raised with SQLite's text, and the lock is not kept.
    EXPECT_EQ(Raised([&] { TSQLiteStatement statement(db, QStringLiteral("SELECT FROM")); }),
              QStringLiteral("SQL error or missing database: near \"FROM\": syntax error"));
    EXPECT_EQ(db.LockCount(), 0);

    // An exception that leaves the scope finalizes the statement and unlocks.
    EXPECT_EQ(Raised([&] {
                  // Thrown while the statement stands on a row, the state in which leaving it open
                  // would matter most.
                  TSQLiteStatement statement(db, QStringLiteral("SELECT A FROM T"));
                  ASSERT_TRUE(statement.Step());
                  throw ESQLiteException(QStringLiteral("the caller's own error"));
              }),
              QStringLiteral("the caller's own error"));
    EXPECT_EQ(db.LockCount(), 0);
    EXPECT_EQ(db.Statement(), nullptr);

    // A connection of the caller's own is not locked, and Finalize ends it early.
    TPlainDB plain(Path("o.db"));
    TSQLiteStatement statement(plain, QStringLiteral("SELECT COUNT(*) FROM T"));
    ASSERT_TRUE(statement.Step());
    EXPECT_EQ(statement.GetInt(0), 2);
    // The destructor runs at the end of the test and has to accept that the statement is already
    // gone.
    statement.Finalize();
    EXPECT_EQ(plain.Statement(), nullptr);
}

// The exception from Step() or Execute() passes through the statement's destructor. That must not
// raise the same error again, since a second exception during unwinding ends the program.
TEST_F(SQLiteDBTest, AStatementWhoseStepFailsRaisesOnceAndEndsQuietly)
{
    TLockedDB db(Path("f.db"));
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("CREATE TABLE T (A)"));
        // Fails at once on the lock. The setting belongs to the connection, so it still holds
        // after this scope.
        db.SetBusyTimeout(0);
    }
    TPlainDB other(Path("f.db"));
    other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    const char* const calls[] = {"step", "execute"};
    for (const char* call : calls) {
        QString raised;
        try {
            TSQLiteStatement statement(db, QStringLiteral("INSERT INTO T VALUES (1)"));
            if (QByteArray(call) == "step")
                statement.Step();
            else
                statement.Execute();
        } catch (const ESQLiteException& e) {
            raised = e.Message();
            // Lets a caller recognise a busy file from the exception without comparing texts.
            EXPECT_TRUE(e.IsBusy()) << call;
        }
        EXPECT_EQ(raised, QStringLiteral("The database file is locked: database is locked")) << call;
        EXPECT_EQ(db.LockCount(), 0) << call;
        EXPECT_EQ(db.Statement(), nullptr) << call;
    }
    other.Exec(QStringLiteral("COMMIT"));
    {
        TSQLiteStatement statement(db, QStringLiteral("INSERT INTO T VALUES (2)"));
        statement.Execute();
    }
    // The two refused inserts of 1 left nothing behind, and the connection worked again once the
    // lock was gone.
    EXPECT_EQ(QueryText(other, QStringLiteral("SELECT group_concat(A) FROM T")), QStringLiteral("2"));
}

TEST_F(SQLiteDBTest, TheLockSerialisesThreads)
{
    TLockedDB db(Path("s.db"));
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("CREATE TABLE T (N INTEGER)"));
        db.Exec(QStringLiteral("INSERT INTO T VALUES (0)"));
    }
    // Reading and writing back happen under one lock. If another thread came in between, both
    // would read the same number and one step would be lost.
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            TSQLiteLock lock(db);
            db.Prepare(QStringLiteral("SELECT N FROM T"));
            // Declared after the lock and so destroyed before it: if Step() raises, the statement
            // is finalized while the lock is still held.
            TSQLiteFinalizer finalizer(db);
            const int n = db.Step() ? db.GetInt(0) : -1;
            // The statement ends here already, so that the UPDATE does not run beside an open
            // SELECT. The finalizer then finds nothing to do.
            db.Finalize();
            db.Exec(QStringLiteral("UPDATE T SET N = ") + QString::number(n + 1));
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    TSQLiteLock lock(db);
    // Two threads with 200 steps each. Fewer would mean lost updates.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT N FROM T")), QStringLiteral("400"));
}

TEST_F(SQLiteDBTest, CollationsAndCaseFunctions)
{
    // The locale is German only while the connection is opened, so the sort order must be fixed at
    // that point and not looked up for each comparison.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TPlainDB db(Path("u.db"));
    QLocale::setDefault(QLocale::c());
    // The case functions answer NULL with an empty text, hence the 0 for IS NULL and the type
    // text. Upper case may lengthen a text, as ß becomes SS. USER sorts by the user's language but
    // still tells Abc from aBC, which USERNOCASE does not.
    const struct { const char* sql; const char* expected; } cases[] = {
        {"SELECT uupper(NULL) IS NULL, typeof(uupper(NULL)), ulower(NULL)", "0"},
        {"SELECT typeof(uupper(NULL))", "text"},
        {"SELECT uupper('straße')", "STRASSE"},
        {"SELECT ulower('ÄÖÜ')", "äöü"},
        {"SELECT 'a' < 'B'", "0"},                             // binary order
        {"SELECT 'a' < 'B' COLLATE USER", "1"},                // the user's order
        {"SELECT 'ä' < 'b' COLLATE USER", "1"},
        {"SELECT 'Abc' = 'aBC' COLLATE USER", "0"},
        {"SELECT 'Abc' = 'aBC' COLLATE USERNOCASE", "1"},
        {"SELECT group_concat(X, '') FROM (SELECT X FROM (SELECT 'b' AS X UNION ALL SELECT 'A' UNION ALL "
         "SELECT 'ä') ORDER BY X COLLATE USER)",
         "Aäb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueryText(db, QString::fromUtf8(c.sql)), QString::fromUtf8(c.expected)) << c.sql;
}

TEST_F(SQLiteDBTest, SQLitesNowFollowsTheProgramClock)
{
    // A fixed zone makes the local times predictable, and tzset() makes the C library read it
    // again.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    TPlainDB db(Path("n.db"));
    // UTC and local time fall on different days here, so a result that mixed up the two would show
    // in the date as well as in the hour.
    SetClockFixed(QDateTime(QDate(2024, 3, 3), QTime(23, 30), Qt::UTC));  // Monday 00:30 in Berlin
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT datetime('now')")), QStringLiteral("2024-03-03 23:30:00"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT datetime('now', 'localtime')")),
              QStringLiteral("2024-03-04 00:30:00"));
    // Weekday 1 is Monday. In UTC it would still be Sunday, 0.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT strftime('%w %H', 'now', 'localtime')")), QStringLiteral("1 00"));
    // Ninety minutes on, 00:30 in Berlin becomes 02:00, and 23:30 UTC becomes 01:00 of the next
    // day. The connection is not reopened, so the clock is asked for each statement.
    AdvanceClock(90 * 60 * 1000);
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT strftime('%H:%M', 'now', 'localtime')")), QStringLiteral("02:00"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT datetime('now')")), QStringLiteral("2024-03-04 01:00:00"));
    ResetClock();
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT date('now')")),
              QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));
    // Environment and zone are shared by the process and are undone for later tests.
    qunsetenv("TZ");
    tzset();
}

TEST_F(SQLiteDBTest, BackupCopiesIntoAPrivateFile)
{
    TPlainDB db(Path("live.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (A); INSERT INTO T VALUES (1), (2);"));
    // With this mask a new file would normally be readable by everyone, so mode 0600 must come
    // from BackupTo() itself. The old mask is kept to be put back, as it holds for the whole
    // process.
    const mode_t old = ::umask(022);
    db.BackupTo(Path("new.bak"), false);
    // An empty file that exists beforehand and is opened up to 0644 below. Its mode has to be
    // narrowed, since writing into an existing file does not change it.
    QFile existing(Path("old.bak"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ::chmod(QFile::encodeName(Path("old.bak")).constData(), 0644);
    db.BackupTo(Path("old.bak"), true);
    ::umask(old);

    for (const char* name : {"new.bak", "old.bak"}) {
        EXPECT_EQ(FileMode(Path(name)), 0600) << name;
        TPlainDB copy(Path(name));
        // 1 + 2, so both rows arrived.
        EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT SUM(A) FROM T")), QStringLiteral("3")) << name;
    }
    // A folder cannot be opened as a database. Only the first 32 characters are compared, the
    // length of the expected text, as SQLite's own words follow.
    EXPECT_EQ(Raised([&] { db.BackupTo(dir.path(), false); }).left(32),
              QStringLiteral("Unable to open the database file"));
}

TEST_F(SQLiteDBTest, RestoreReplacesContentAndRunsInitDatabase)
{
    {
        // In a scope of its own, so that the backup is closed before it is read.
        TPlainDB backup(Path("b.db"));
        backup.Exec(QStringLiteral("CREATE TABLE T (A); INSERT INTO T VALUES ('restored');"));
    }
    TTableDB db(Path("live.db"));
    // Held across the restore and the reads after it, since this kind of connection demands it.
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral("CREATE TABLE T (A); INSERT INTO T VALUES ('current');"));
    db.RestoreFrom(Path("b.db"));
    // Once from the constructor and once after the restore, because the restored content may come
    // from a time before the current set-up.
    EXPECT_EQ(db.inits, 2);
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT group_concat(A) FROM T")), QStringLiteral("restored"));
    EXPECT_EQ(db.FileName(), Path("live.db"));
    // A second connection reads the file itself, which shows that the content was replaced on disk
    // and that the path still leads to it.
    TPlainDB reopened(Path("live.db"));
    EXPECT_EQ(QueryText(reopened, QStringLiteral("SELECT group_concat(A) FROM T")), QStringLiteral("restored"));
}

// The four files fail at different points: not there, not a database, damaged inside, and sound
// but without the required table. After each one the live data must be untouched, so the checks
// have to come before anything is overwritten.
TEST_F(SQLiteDBTest, RestoreRefusesABadFileAndKeepsTheData)
{
    {
        TPlainDB noTable(Path("notable.db"));
        noTable.Exec(QStringLiteral("CREATE TABLE OTHER (A)"));
        TPlainDB damaged(Path("damaged.db"));
        damaged.Exec(QStringLiteral("CREATE TABLE T (A TEXT); CREATE INDEX I ON T(A);"));
        // Inserts 500 rows of 100 digits each, about 50 kB, so that the table and its index take
        // up many pages.
        damaged.Exec(QStringLiteral("WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N WHERE X < 500) "
                                    "INSERT INTO T SELECT printf('%0100d', X) FROM N"));
    }
    QFile garbage(Path("garbage.db"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Long enough to hold a header, but the content is not that of SQLite.
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    // Page 3 zeroed: the header still opens, the tree does not hold together.
    QFile damaged(Path("damaged.db"));
    // Opened for reading as well, because QFile empties a file that is opened for writing alone.
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    // Pages count from 1, so with 4096 bytes to a page the third begins at byte 8192.
    damaged.seek(2 * 4096);
    damaged.write(QByteArray(4096, '\0'));
    damaged.close();

    TTableDB db(Path("live.db"));
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral("CREATE TABLE T (A); INSERT INTO T VALUES ('current');"));
    // Each message names the file, then the reason.
    const struct { const char* file; const char* message; } cases[] = {
        {"missing.db", "missing.db cannot be restored: it cannot be read: No such file or directory"},
        {"garbage.db", "file is not a database"},
        {"damaged.db", "damaged.db cannot be restored: it is not a sound SQLite database: The database disk image is "
                       "malformed: "},
        {"notable.db", "notable.db cannot be restored: the table T is missing"},
    };
    for (const auto& c : cases) {
        const QString message = Raised([&] { db.RestoreFrom(Path(c.file)); });
        // The message begins with the folder because the file is named with its full path.
        EXPECT_TRUE(message.startsWith(dir.path()) && (message.contains(QString::fromLatin1(c.message))
                                                        || message.endsWith(QString::fromLatin1(c.message))))
            << c.file << ": " << message.toStdString();
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT group_concat(A) FROM T")), QStringLiteral("current")) << c.file;
    }
    // Still the one call from the constructor: a refused restore does not run InitDatabase().
    EXPECT_EQ(db.inits, 1);
}

TEST_F(SQLiteDBTest, AJobsTokenCutsItsConnectionsStatementShort)
{
    // A statement that never ends by itself, and one that waits for a lock an hour.
    struct Case {
        const char* what;
        bool locked;
    };
    const Case cases[] = {{"a statement running", false}, {"a statement waiting for a lock", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPlainDB db(Path("s.db"));
        db.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS T (A)"));
        TPlainDB other(Path("s.db"));
        if (c.locked)
            other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        // An hour in milliseconds, so the locked case cannot end through the time-out.
        db.SetBusyTimeout(3600000);
        TCancelToken token;
        ASSERT_TRUE(db.StopWith(token));
        // The statement marks its start; the cancel follows it.
        std::promise<void> started;
        // SQLite takes a plain function pointer, so the lambda captures nothing and gets the
        // promise through the user data. A promise can be fulfilled once only. The query calls the
        // function in the first part of the recursion, which runs a single time.
        auto mark = [](sqlite3_context* context, int, sqlite3_value**) {
            static_cast<std::promise<void>*>(sqlite3_user_data(context))->set_value();
            sqlite3_result_int(context, 1);
        };
        ASSERT_EQ(sqlite3_create_function_v2(db.Handle(), "started", 0, SQLITE_UTF8, &started, mark, nullptr, nullptr,
                                             nullptr),
                  SQLITE_OK);
        // In the running case the cancel waits for the mark, since an interrupt sent before the
        // statement runs would have no effect on it. In the locked case the cancel may come before
        // or during the wait, and both must end it.
        std::thread canceller([&] {
            if (!c.locked)
                started.get_future().wait();
            token.Cancel();
        });
        // The recursion has no upper limit, so the count never finishes by itself.
        const QString sql = c.locked
            ? QStringLiteral("INSERT INTO T VALUES (1)")
            : QStringLiteral("WITH RECURSIVE N(X) AS (SELECT started() UNION ALL SELECT X + 1 FROM N) "
                             "SELECT count(*) FROM N");
        EXPECT_FALSE(Raised([&] { db.Exec(sql); }).isEmpty()) << "it ended only when asked";
        canceller.join();
        // Releases the file, so that the table can be reached in whatever follows.
        if (c.locked)
            other.Exec(QStringLiteral("COMMIT"));
    }

    // A token set already is refused (there is nothing to interrupt), and a
    // connection closed before a cancel is never touched by it.
    TCancelToken set;
    set.Cancel();
    TPlainDB db(Path("s.db"));
    EXPECT_FALSE(db.StopWith(set));
    TCancelToken later;
    {
        // The token outlives this connection, so closing must remove the connection from it.
        // Otherwise the cancel below would reach an object that no longer exists.
        TPlainDB closed(Path("s.db"));
        ASSERT_TRUE(closed.StopWith(later));
    }
    later.Cancel();
}

TEST_F(SQLiteDBTest, AJobsConnectionRefusesASecondTokenAndFollowsItsFirst)
{
    TPlainDB db(Path("t.db"));
    db.Exec(QStringLiteral("CREATE TABLE T (A)"));
    TPlainDB other(Path("t.db"));
    other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    db.SetBusyTimeout(60000);
    TCancelToken first;
    TCancelToken second;
    ASSERT_TRUE(db.StopWith(first));
    // Refused rather than exchanged, because the first job would otherwise lose its means of
    // stopping the connection.
    EXPECT_FALSE(db.StopWith(second)) << "a second job's token";
    // Cancelled before the wait begins, so the connection has to look at the token's state and
    // cannot rely on being woken at the moment of the cancel.
    first.Cancel();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Raised([&] { db.Exec(QStringLiteral("INSERT INTO T VALUES (1)")); }),
              QStringLiteral("The database file is locked: database is locked"));
    // Half the time-out leaves room for a slow machine and still tells the two endings apart.
    EXPECT_LT(timer.elapsed(), 30000) << "ended by the first token, not by the 60 s time-out";
    other.Exec(QStringLiteral("ROLLBACK"));
}
