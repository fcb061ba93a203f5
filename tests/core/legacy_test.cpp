// Import of the previous version's usage from a real old file in a temporary
// folder: nothing to import, two users' hours booked on the first active adapter,
// a second import that replaces instead of doubling, broken old files that roll
// everything back, and the old file left exactly as it was.
#include "core/legacy.h"

#include "core/db.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::FileSha256;
using quellix::test::TPlainDB;

namespace {

// The old file keeps a day as a whole number, the new one as text such as 2019-05-01. The cast
// drops any time of day.
int DayNumber(int year, int month, int day)
{
    return static_cast<int>(EncodeDate(year, month, day));
}

class LegacyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("Quellix.db3"))));
        // docker0 has the lowest ID but is inactive, and both eth0 and wlan0 are active, so usage
        // booked on eth0 shows that the first active adapter was chosen. bob is the first user and
        // so has ID 1, which a later test uses directly.
        Exec(QStringLiteral(
            "INSERT INTO ADAPTER (ID, NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES (1, 'docker0', 'Bridge', 0, 0, "
            "'2026-03-01'), (2, 'eth0', 'Wired', 0, 1, '2026-03-01'), (3, 'wlan0', 'Wireless', 0, 1, "
            "'2026-03-01'); INSERT INTO USER (NAME) VALUES ('bob')"));
    }
    // Runs before m_dir is destroyed, so the database is let go before its folder is removed.
    void TearDown() override { FreeDatabase(); }

    // Lies beside the new database and differs from it in the extension. The import is given only
    // the folder and finds this name itself.
    QString OldFile() const { return m_dir.filePath(QStringLiteral("Quellix.DB")); }

    void MakeOldFile(const QString& schemaAndRows)
    {
        // The connection lives only for this call, so the test does not hold the old file open
        // during the import.
        TPlainDB old(OldFile());
        old.Exec(schemaAndRows);
    }

    static void Exec(const QString& sql)
    {
        TSQLiteLock lock(Database());
        Database().Exec(sql);
    }
    // Gives the usage table as one string, rows joined by a bar and sorted by day, hour and user
    // name, so that one comparison covers content, order and number of rows. No rows give an empty
    // string.
    static QString Usage()
    {
        TQuellixDB& db = Database();
        TSQLiteLock lock(db);
        db.Prepare(QStringLiteral("SELECT A.NAME, US.NAME, U.DAY, U.HOUR, U.DATA_IN, U.DATA_OUT FROM USAGE U JOIN "
                                  "ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID ORDER BY "
                                  "U.DAY, U.HOUR, US.NAME"));
        TSQLiteFinalizer finalizer(db);
        QStringList rows;
        // All six values go into one arg() call, so a percent sign inside a value is not taken for
        // a placeholder.
        while (db.Step())
            rows << QStringLiteral("%1 %2 %3 %4 %5/%6")
                        .arg(db.GetText(0), db.GetText(1), db.GetText(2), db.GetText(3), db.GetText(4),
                             db.GetText(5));
        db.Finalize();
        return rows.join(QLatin1Char('|'));
    }
    // Names come in ID order, that is in the order the users were added, which shows whether an
    // import added somebody or used an existing entry.
    static QString Users()
    {
        TQuellixDB& db = Database();
        TSQLiteLock lock(db);
        db.Prepare(QStringLiteral("SELECT GROUP_CONCAT(NAME, ',') FROM (SELECT NAME FROM USER ORDER BY ID)"));
        TSQLiteFinalizer finalizer(db);
        // An aggregate without GROUP BY returns one row even for an empty table.
        const QString users = db.Step() ? db.GetText(0) : QString();
        db.Finalize();
        return users;
    }

    QTemporaryDir m_dir;
};

// ID and NOTE have no place in the imported rows, so the import has to pick its columns by name
// and not by position.
const QString kOldUsage = QStringLiteral(
    "CREATE TABLE USAGE (ID INTEGER PRIMARY KEY, USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN BIGINT, "
    "DATA_OUT BIGINT, NOTE TEXT);");

}  // namespace

TEST_F(LegacyTest, NoOldFileImportsNothing)
{
    TLegacyData legacy(m_dir.path());
    EXPECT_FALSE(legacy.Import());
    // SQLite by default creates a file that it is asked to open, so an import that did not look
    // first would leave an empty old file behind.
    EXPECT_FALSE(QFileInfo::exists(OldFile()));
    EXPECT_EQ(Usage(), QString());
    // The early return has to give back the database lock too.
    EXPECT_EQ(Database().LockCount(), 0);
}

TEST_F(LegacyTest, HoursOfTwoUsersGoToTheFirstActiveAdapterAndASecondImportReplaces)
{
    // The values sit at edges: 5000000000 does not fit into 32 bits, 23 is the last hour of a day,
    // and alice and bob share one hour, so rows must be kept apart by user.
    MakeOldFile(kOldUsage + QStringLiteral(
                                "INSERT INTO USAGE (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                "('alice', %1, 9, 1000, 200), ('bob', %1, 9, 5000000000, 7), ('alice', %2, 23, 1, 2);")
                                .arg(DayNumber(2019, 5, 1))
                                .arg(DayNumber(2019, 12, 31)));
    // Taken once the old file is complete; compared after both imports.
    const QByteArray before = FileSha256(OldFile());
    // A row already present for that adapter, user and hour is replaced.
    Exec(QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (2, 1, "
                        "'2019-05-01', 9, 3, 3)"));

    TLegacyData legacy(m_dir.path());
    ASSERT_TRUE(legacy.Import());
    const QString expected = QStringLiteral(
        "eth0 alice 2019-05-01 9 1000/200|eth0 bob 2019-05-01 9 5000000000/7|eth0 alice 2019-12-31 23 1/2");
    // bob's existing 3/3 is replaced, not added to, which would give 5000000003/10.
    EXPECT_EQ(Usage(), expected);
    // bob keeps his entry and alice is added once.
    EXPECT_EQ(Users(), QStringLiteral("bob,alice"));

    ASSERT_TRUE(legacy.Import());
    // Adding up instead of replacing would turn alice's 1000/200 into 2000/400.
    EXPECT_EQ(Usage(), expected);
    EXPECT_EQ(FileSha256(OldFile()), before);
    // A journal beside the old file would mean that it had been opened for writing and left in the
    // middle.
    EXPECT_FALSE(QFileInfo::exists(OldFile() + QStringLiteral("-journal")));
}

TEST_F(LegacyTest, BrokenOldFilesRollEverythingBack)
{
    // In the last case the first row is valid and only the second, with hour 24, is refused, so
    // the failure can come after something has already been written.
    struct Case {
        const char* what;
        QString content;
    } cases[] = {
        {"no USAGE table", QStringLiteral("CREATE TABLE OTHER (X INTEGER); INSERT INTO OTHER VALUES (1);")},
        {"a column missing",
         QStringLiteral("CREATE TABLE USAGE (USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN BIGINT); "
                        "INSERT INTO USAGE VALUES ('carol', 43000, 1, 5);")},
        {"a row no adapter can take (hour out of range)",
         kOldUsage + QStringLiteral("INSERT INTO USAGE (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                    "('carol', 43000, 1, 5, 5), ('carol', 43000, 24, 5, 5);")},
    };
    for (const Case& c : cases) {
        // Without this the next CREATE TABLE would run in the previous case's file.
        QFile::remove(OldFile());
        MakeOldFile(c.content);
        TLegacyData legacy(m_dir.path());
        EXPECT_THROW(legacy.Import(), ESQLiteException) << c.what;
        EXPECT_EQ(Users(), QStringLiteral("bob")) << c.what;  // users rolled back too
        EXPECT_EQ(Usage(), QString()) << c.what;
        // The cases share one database, so a transaction or a lock left behind by one import would
        // also spoil the next.
        EXPECT_FALSE(Database().InTransaction()) << c.what;
        EXPECT_EQ(Database().LockCount(), 0) << c.what;
    }
}

TEST_F(LegacyTest, NoActiveAdapterFailsTheImport)
{
    // The old row itself is sound, which leaves the lack of an active adapter as the one reason to
    // fail.
    Exec(QStringLiteral("UPDATE ADAPTER SET ACTIVE = 0"));
    MakeOldFile(kOldUsage + QStringLiteral("INSERT INTO USAGE (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                           "('alice', 43000, 1, 5, 5);"));
    TLegacyData legacy(m_dir.path());
    EXPECT_THROW(legacy.Import(), ESQLiteException);
    // alice must not stay behind as a user without any usage.
    EXPECT_EQ(Users(), QStringLiteral("bob"));
}

// The previous version's taskbar band only ever existed on Windows: here there is
// none to hide, and start-up leaves the taskbar setting as it was.
TEST(LegacyDeskBand, NoBandToHideHere)
{
    EXPECT_FALSE(TLegacyDeskBand().HideOldDeskBand());
}
