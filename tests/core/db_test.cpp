// The usage database on real files: the schema a new file gets, the upgrade from
// every older version, files that cannot be used, backup and restore, the path.
#include "core/db.h"

#include "core/adapter_kind.h"
#include "core/config_rows.h"
#include "core/held_copy.h"
#include "core/notify.h"
#include "core/peer_caps.h"
#include "core/settings.h"
#include "support/copy_gate.h"
#include "support/fault_vfs.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace quellix;
using quellix::test::FileSha256;
using quellix::test::kCopyAwaitMs;
using quellix::test::TCopyGate;
using quellix::test::TCrashState;
using quellix::test::TFaultVfs;
using quellix::test::QueryText;
using quellix::test::TPlainDB;

namespace {

// Every connection of this executable goes through the power-cut VFS (which passes
// everything through unless it records): it must be the default before the first
// connection, since the program's clock VFS wraps the default it finds then.
[[maybe_unused]] const bool g_powerCutVfs = (TFaultVfs::Install(), true);

// Builds a file at the given schema version through the steps below it.
void MakeFileAtVersion(const QString& fileName, int version)
{
    TPlainDB db(fileName);
    db.BeginTransaction();
    UpgradeQuellixSchema(db, version);
    db.Commit();
}

// Every schema object SQLite did not make itself: type, name -> SQL.
std::map<std::pair<QString, QString>, QString> Schema(TSQLiteDB& db)
{
    std::map<std::pair<QString, QString>, QString> objects;
    db.Prepare(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"));
    TSQLiteFinalizer finalizer(db);
    while (db.Step())
        objects[{db.GetText(0), db.GetText(1)}] = db.GetText(2);
    db.Finalize();
    return objects;
}

std::map<std::pair<QString, QString>, QString> Schema(TQuellixDB& db)
{
    TSQLiteLock lock(db);
    return Schema(static_cast<TSQLiteDB&>(db));
}

QStringList Columns(TQuellixDB& db, const QString& table)
{
    TSQLiteLock lock(db);
    QStringList names;
    db.Prepare(QStringLiteral("SELECT name FROM pragma_table_info(:T) ORDER BY cid"));
    TSQLiteFinalizer finalizer(db);
    db.BindTextByName(QStringLiteral("T"), table);
    while (db.Step())
        names << db.GetText(0);
    db.Finalize();
    return names;
}

int Version(TQuellixDB& db)
{
    TSQLiteLock lock(db);
    return db.GetUserVersion();
}

int FileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The in-memory fallback is a complete, working database.
void ExpectWorkingMemoryDatabase(TQuellixDB& db)
{
    EXPECT_TRUE(db.IsFallback());
    EXPECT_EQ(db.FileName(), QStringLiteral(":memory:"));
    EXPECT_EQ(Version(db), kQuellixSchemaVersion);
    EXPECT_EQ(Schema(db).size(), 23u);
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('alice')"));
    EXPECT_EQ(db.Changes(), 1);
}

// Captures the database category's log lines for one test.
class LogCapture {
public:
    // warnings: the category's warnings too.
    explicit LogCapture(bool warnings = false)
    {
        s_lines.clear();
        s_warnings = warnings;
        m_previous = qInstallMessageHandler(Handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList& Lines() { return s_lines; }

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if ((type == QtCriticalMsg || (s_warnings && type == QtWarningMsg)) && qstrcmp(context.category, "quellix.db") == 0)
            s_lines << message;
    }
    static inline QStringList s_lines;
    static inline bool s_warnings = false;
    QtMessageHandler m_previous;
};

class QuellixDBTest : public ::testing::Test {
protected:
    // The folder for temporary files is the test's own while it runs: the full
    // check's copies go there, and every open with the background check sweeps it
    // (as the hooks below do), so that the test neither meets other programs' copies
    // nor leaves its own to their sweeps.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(m_temp.isValid());
        m_hadTemp = qEnvironmentVariableIsSet("TMPDIR");
        m_systemTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        ASSERT_EQ(QDir::tempPath(), QDir::cleanPath(m_temp.path()));
    }
    void TearDown() override
    {
        if (m_hadTemp)
            qputenv("TMPDIR", m_systemTemp);
        else
            qunsetenv("TMPDIR");
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;

private:
    QTemporaryDir m_temp;
    bool m_hadTemp = false;
    QByteArray m_systemTemp;
};

}  // namespace

TEST_F(QuellixDBTest, ANewFileGetsTheWholeSchema)
{
    TQuellixDB db(Path("Quellix.db3"));
    EXPECT_FALSE(db.IsFallback());
    EXPECT_FALSE(db.IsWaiting());
    EXPECT_EQ(Version(db), 11);
    EXPECT_EQ(FileMode(Path("Quellix.db3")), 0600);

    std::set<std::pair<QString, QString>> names;
    for (const auto& [key, sql] : Schema(db))
        names.insert(key);
    const std::set<std::pair<QString, QString>> expected = {
        {"table", "CONFIG"}, {"table", "ADAPTER"}, {"table", "USER"}, {"table", "USAGE"},
        {"table", "GATEWAY"}, {"table", "AUTOREPORT"}, {"table", "HOUR"}, {"table", "SPEEDTEST"},
        {"table", "PROCESS"}, {"table", "PROCESS_USAGE"}, {"table", "UPTIME"}, {"table", "DOWNTIME"},
        {"table", "PEER"}, {"table", "PEER_USAGE"},
        {"index", "IDX_ADAPTER_NAME"}, {"index", "IDX_USER_NAME"}, {"index", "IDX_USAGE_DAY"},
        {"index", "IDX_USAGE_HOUR"}, {"index", "IDX_USAGE_UNIQUE"}, {"index", "IDX_PEER_NAME_UNIQUE"},
        {"index", "IDX_PEER_USAGE_UNIQUE"},
        {"view", "USAGE_WITH_STATUS"}, {"view", "PROCESS_USAGE_WITH_STATUS"},
    };
    EXPECT_EQ(names, expected);

    const std::map<QString, QStringList> columns = {
        {"CONFIG", {"PARAM_NAME", "PARAM_VALUE"}},
        {"ADAPTER", {"ID", "NAME", "KIND", "DESC", "ACTIVE", "LAST_SEEN", "GRAPH_LEFT", "GRAPH_TOP", "GRAPH_WIDTH",
                     "GRAPH_HEIGHT", "GRAPH_PINNED", "GRAPH_FONT", "GRAPH_DOCK", "GRAPH_LOCKED"}},
        {"USER", {"ID", "NAME"}},
        {"USAGE", {"ID", "ADAPTER_ID", "USER_ID", "DAY", "HOUR", "DATA_IN", "DATA_OUT"}},
        {"GATEWAY", {"HWADDR", "ENABLED", "LAST_SEEN", "NAME"}},
        {"AUTOREPORT", {"NAME", "OUTPUT", "PERIOD", "FORMAT", "TARGET", "LAST_RUN", "CONTENT"}},
        {"HOUR", {"WEEK_DAY", "HOUR_DAY", "STATUS"}},
        {"SPEEDTEST", {"TIMESTAMP", "PING", "AVG_IN", "AVG_OUT", "MAX_IN", "MAX_OUT", "IP_ADDRESS", "LOCATION",
                       "ISP_NAME"}},
        {"PROCESS", {"ID", "FILE_NAME", "FILE_DESC", "EXCLUDED", "FILE_BASE"}},
        {"PROCESS_USAGE", {"ID", "USAGE_ID", "PROCESS_ID", "DATA_IN", "DATA_OUT"}},
        {"UPTIME", {"DAY", "HOUR", "BEST_PING", "PING_TOTAL", "PING_COUNT"}},
        {"DOWNTIME", {"DAY", "STARTED", "DURATION"}},
        {"PEER", {"ID", "NAME"}},
        {"PEER_USAGE", {"PEER_ID", "DAY", "HOUR", "DATA_IN", "DATA_OUT"}},
        {"USAGE_WITH_STATUS", {"ADAPTER_NAME", "USER_NAME", "DAY", "HOUR", "DATA_IN", "DATA_OUT", "STATUS"}},
        {"PROCESS_USAGE_WITH_STATUS", {"PROCESS_ID", "FILE_NAME", "FILE_BASE", "FILE_DESC", "ADAPTER_NAME",
                                       "USER_NAME", "DAY", "HOUR", "DATA_IN", "DATA_OUT", "STATUS", "EXCLUDED"}},
    };
    for (const auto& [table, names] : columns)
        EXPECT_EQ(Columns(db, table), names) << table.toStdString();

    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM HOUR")), QStringLiteral("168"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM HOUR WHERE STATUS = 'P'")), QStringLiteral("105"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM HOUR WHERE STATUS = 'N'")), QStringLiteral("63"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM HOUR WHERE (STATUS = 'P') <> (HOUR_DAY >= 9)")),
              QStringLiteral("0"));
    // Connection settings.
    EXPECT_EQ(QueryText(db, QStringLiteral("PRAGMA foreign_keys")), QStringLiteral("1"));
    EXPECT_EQ(QueryText(db, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    EXPECT_EQ(QueryText(db, QStringLiteral("PRAGMA synchronous")), QStringLiteral("3"));  // EXTRA
    EXPECT_EQ(QueryText(db, QStringLiteral("PRAGMA temp_store")), QStringLiteral("2"));
    EXPECT_TRUE(db.EmptyStringAsNull());
}

TEST_F(QuellixDBTest, EveryOlderVersionReachesTheCurrentSchema)
{
    TQuellixDB fresh(Path("fresh.db3"));
    const auto current = Schema(fresh);
    for (int version = 0; version < kQuellixSchemaVersion; ++version) {
        const QString name = Path("v") + QString::number(version) + QStringLiteral(".db3");
        MakeFileAtVersion(name, version);
        {
            TPlainDB check(name);
            ASSERT_EQ(check.GetUserVersion(), version);
        }
        TQuellixDB db(name);
        EXPECT_FALSE(db.IsFallback()) << version << ": " << db.FallbackReason().toStdString();
        EXPECT_EQ(Version(db), kQuellixSchemaVersion) << version;
        EXPECT_EQ(Schema(db), current) << "from version " << version;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM HOUR")), QStringLiteral("168")) << version;
    }
}

TEST_F(QuellixDBTest, AVersion6FileKeepsItsRowsAndGainsTheLaterColumns)
{
    MakeFileAtVersion(Path("v6.db3"), 6);
    {
        TPlainDB old(Path("v6.db3"));
        old.Exec(QStringLiteral(
            "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, 'eth0', 0, 'Wired', 0), "
            "(2, 'apps', 3, 'Applications', 1);"
            "INSERT INTO USER (ID, NAME) VALUES (1, 'alice');"
            "INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
            "(1, 1, 1, '2024-03-05', 10, 100, 10), (2, 2, 1, '2024-03-05', 10, 50, 5);"
            "INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN) VALUES "
            "('{1}', 0, 0, 0, 'x', '2024-03-01');"));
        old.Prepare(QStringLiteral("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (?, ?, ?)"));
        const char* const files[] = {"C:\\Program Files\\App\\it's.exe", "/usr/bin/curl", "D:name.exe", "plain",
                                     "C:\\odd\\"};
        int id = 0;
        for (const char* file : files) {
            old.BindInt(1, ++id);
            old.BindText(2, QString::fromUtf8(file));
            old.BindText(3, QStringLiteral("desc"));
            old.Execute();
        }
        old.Finalize();
        old.Exec(QStringLiteral("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES "
                                "(2, 1, 50, 5)"));
    }

    TQuellixDB db(Path("v6.db3"));
    ASSERT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
    EXPECT_EQ(Version(db), 11);
    EXPECT_TRUE(Columns(db, QStringLiteral("ADAPTER")).contains(QStringLiteral("GRAPH_LOCKED")));
    EXPECT_TRUE(Columns(db, QStringLiteral("AUTOREPORT")).contains(QStringLiteral("CONTENT")));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT CONTENT FROM AUTOREPORT")), QStringLiteral("3"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT group_concat(EXCLUDED || ':' || FILE_BASE, '|') FROM "
                                     "(SELECT * FROM PROCESS ORDER BY ID)")),
              QStringLiteral("0:it's.exe|0:curl|0:name.exe|0:plain|0:"));
    // Since version 10 the usage view no longer hides inactive adapters.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE_WITH_STATUS")), QStringLiteral("150"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT FILE_BASE || ' ' || STATUS || ' ' || EXCLUDED FROM "
                                     "PROCESS_USAGE_WITH_STATUS")),
              QStringLiteral("it's.exe P 0"));
}

TEST_F(QuellixDBTest, AFailingStepLeavesTheFileAsItWas)
{
    // Version 4 with a table the next step creates: step 4 -> 5 fails.
    MakeFileAtVersion(Path("v4.db3"), 4);
    {
        TPlainDB old(Path("v4.db3"));
        old.Exec(QStringLiteral("CREATE TABLE UPTIME (X); INSERT INTO USER (NAME) VALUES ('kept');"));
    }
    const QByteArray before = FileSha256(Path("v4.db3"));
    LogCapture log;
    {
        TQuellixDB db(Path("v4.db3"));
        ExpectWorkingMemoryDatabase(db);
        EXPECT_EQ(db.FallbackFileName(), Path("v4.db3"));
        EXPECT_EQ(db.FallbackReason(), QStringLiteral("SQL error or missing database: table UPTIME already exists"));
    }
    ASSERT_EQ(log.Lines().size(), 1);
    EXPECT_TRUE(log.Lines().first().contains(Path("v4.db3")));
    EXPECT_EQ(FileSha256(Path("v4.db3")), before);
    EXPECT_FALSE(QFile::exists(Path("v4.db3-journal")));
    TPlainDB after(Path("v4.db3"));
    EXPECT_EQ(after.GetUserVersion(), 4);
}

TEST_F(QuellixDBTest, ANewerFileIsUsedUnchanged)
{
    {
        TPlainDB future(Path("v12.db3"));
        future.Exec(QStringLiteral("CREATE TABLE FUTURE (A); PRAGMA user_version = 12;"));
    }
    const QByteArray before = FileSha256(Path("v12.db3"));
    {
        TQuellixDB db(Path("v12.db3"));
        EXPECT_FALSE(db.IsFallback());
        EXPECT_EQ(Version(db), 12);
        EXPECT_EQ(Schema(db).size(), 1u);
    }
    EXPECT_EQ(FileSha256(Path("v12.db3")), before);
}

TEST_F(QuellixDBTest, AnUnusableFileIsNeverTouched)
{
    QFile garbage(Path("garbage.db3"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray("This is not a database at all, it is a letter.\n").repeated(200));
    garbage.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.db3")));

    const struct { const char* file; const char* reason; } cases[] = {
        {"garbage.db3", "file is not a database"},
        {"folder.db3", "Unable to open the database file: unable to open database file"},
    };
    for (const auto& c : cases) {
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QByteArray digest = FileSha256(Path(c.file));
        LogCapture log;
        {
            TQuellixDB db(Path(c.file));
            ExpectWorkingMemoryDatabase(db);
            EXPECT_EQ(db.FallbackReason(), QString::fromLatin1(c.reason)) << c.file;
        }
        EXPECT_EQ(log.Lines().size(), 1) << c.file;
        EXPECT_EQ(FileSha256(Path(c.file)), digest) << c.file;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before) << c.file;
    }
}

// Marks a file immutable for its lifetime (root only): not even root may write it.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path) : m_path(QFile::encodeName(path)) { m_done = SetFlag(true); }
    ~ImmutableFile() { if (m_done) SetFlag(false); }
    bool Done() const { return m_done; }

private:
    bool SetFlag(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    QByteArray m_path;
    bool m_done = false;
};

TEST_F(QuellixDBTest, AFileThatCannotBeWrittenIsNotUsed)
{
    MakeFileAtVersion(Path("ro.db3"), kQuellixSchemaVersion);
    const QByteArray before = FileSha256(Path("ro.db3"));
    ImmutableFile immutable(Path("ro.db3"));
    if (!immutable.Done())
        GTEST_SKIP() << "cannot make a file immutable here (needs root and CAP_LINUX_IMMUTABLE)";
    {
        TQuellixDB db(Path("ro.db3"));
        ExpectWorkingMemoryDatabase(db);
        EXPECT_TRUE(db.FallbackReason().startsWith(QStringLiteral("Attempt to write a readonly database")));
    }
    EXPECT_EQ(FileSha256(Path("ro.db3")), before);
}

TEST_F(QuellixDBTest, TheDefaultFileLivesInTheUsersDataFolder)
{
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));

    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(QuellixDatabaseFileName(), dir.path() + QStringLiteral("/.local/share/Marvendolix/Quellix/Quellix.db3"));
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(QuellixDataFolder(), dir.path() + QStringLiteral("/.local/share/Marvendolix/Quellix"));

    qputenv("XDG_DATA_HOME", QFile::encodeName(Path("data")));
    const QString expected = Path("data/Marvendolix/Quellix/Quellix.db3");
    ASSERT_EQ(QuellixDatabaseFileName(), expected);
    {
        TQuellixDB db;
        EXPECT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
        EXPECT_EQ(db.FileName(), expected);
    }
    EXPECT_EQ(FileMode(expected), 0600);
    EXPECT_EQ(FileMode(Path("data")), 0700);
    EXPECT_EQ(FileMode(Path("data/Marvendolix/Quellix")), 0700);

    // The singleton opens the same file and can be freed and opened again.
    Database();
    {
        TSQLiteLock lock(Database());
        Database().Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('bob')"));
    }
    EXPECT_EQ(Database().FileName(), expected);
    FreeDatabase();
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT NAME FROM USER")), QStringLiteral("bob"));
    SetDatabase(std::make_unique<TQuellixDB>(QStringLiteral(":memory:")));
    EXPECT_EQ(Database().FileName(), QStringLiteral(":memory:"));
    EXPECT_FALSE(Database().IsFallback());
    FreeDatabase();

    // A data folder that cannot be made (a file stands in its way).
    QFile blocker(Path("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(Path("blocked")));
    {
        LogCapture log;
        TQuellixDB db;
        ExpectWorkingMemoryDatabase(db);
        EXPECT_EQ(db.FallbackFileName(), Path("blocked/Marvendolix/Quellix/Quellix.db3"));
        EXPECT_EQ(log.Lines().size(), 1);
    }
    EXPECT_EQ(QFileInfo(Path("blocked")).size(), 0);

    qputenv("HOME", oldHome);
    if (oldXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldXdg);
}

TEST_F(QuellixDBTest, ASundayRowJoinsWeekDayZero)
{
    TQuellixDB db(QStringLiteral(":memory:"));
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral(
        "INSERT INTO ADAPTER (ID, NAME, KIND, DESC) VALUES (1, 'eth0', 0, 'Wired');"
        "INSERT INTO USER (ID, NAME) VALUES (1, 'alice');"
        "UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 8;"
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
        "(1, 1, '2024-03-03', 8, 1, 1), (1, 1, '2024-03-04', 8, 2, 2), (1, 1, '2024-03-03', 9, 4, 4);"));
    db.Prepare(QStringLiteral("SELECT DAY, HOUR, STATUS FROM USAGE_WITH_STATUS ORDER BY DAY, HOUR"));
    TSQLiteFinalizer finalizer(db);
    QStringList rows;
    while (db.Step())
        rows << db.GetTextByName(QStringLiteral("DAY")) + QLatin1Char(' ') + db.GetTextByName(QStringLiteral("HOUR"))
                    + QLatin1Char(' ') + db.GetTextByName(QStringLiteral("STATUS"));
    db.Finalize();
    EXPECT_EQ(rows, QStringList({"2024-03-03 8 I", "2024-03-03 9 P", "2024-03-04 8 N"}));
}

TEST_F(QuellixDBTest, BackupAndRestoreUpgradeAnOlderBackup)
{
    // A backup made at version 3, with a day of usage.
    MakeFileAtVersion(Path("old.bak"), 3);
    {
        TPlainDB old(Path("old.bak"));
        old.Exec(QStringLiteral(
            "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, 'eth0', 0, 'Wired', 1);"
            "INSERT INTO USER (ID, NAME) VALUES (1, 'alice');"
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2023-01-02', 5, 7, 3);"));
    }
    TQuellixDB db(Path("Quellix.db3"));
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('current')"));

    const mode_t old = ::umask(022);
    db.BackupTo(Path("now.bak"), true);
    ::umask(old);
    EXPECT_EQ(FileMode(Path("now.bak")), 0600);

    db.RestoreFrom(Path("old.bak"));
    EXPECT_EQ(db.GetUserVersion(), 11);
    EXPECT_EQ(Schema(static_cast<TSQLiteDB&>(db)).size(), 23u);
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT USER_NAME || DATA_IN FROM USAGE_WITH_STATUS")),
              QStringLiteral("alice7"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT COUNT(*) FROM USER WHERE NAME = 'current'")),
              QStringLiteral("0"));
    EXPECT_EQ(FileMode(Path("Quellix.db3")), 0600);

    db.RestoreFrom(Path("now.bak"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT group_concat(NAME) FROM USER")),
              QStringLiteral("current"));
}

namespace {

// CONFIG rows as another program (or a hand) may have written them, each as text.
void InsertConfigRows(TSQLiteDB& db, const std::vector<std::pair<const char*, QString>>& rows)
{
    TSQLiteStatement insert(db, QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)"));
    for (const auto& [name, value] : rows) {
        insert.BindText(1, QString::fromLatin1(name));
        insert.BindText(2, value);
        insert.Execute();
        insert.Reset();
    }
}

}  // namespace

// A backup handed over by someone else: its notification runs the author's program,
// its automatic report replaces ~/.profile, its mail, update, speed test and IP
// database addresses and peer exchange point elsewhere. After the restore every one of
// those is what this computer had, the look comes from the backup, and this computer's
// rule, fired through the settings the program loads, runs this computer's program only.
TEST_F(QuellixDBTest, ARestoreKeepsThisComputersProgramsFilesAndDestinations)
{
    const auto script = [](const QString& path, const QString& marker) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\necho ran > '" + QFile::encodeName(marker) + "'\n");
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QString hostileMarker = Path("hostile-ran");
    const QString localMarker = Path("local-ran");
    ASSERT_TRUE(script(Path("hostile.sh"), hostileMarker));
    ASSERT_TRUE(script(Path("local.sh"), localMarker));

    MakeFileAtVersion(Path("hostile.bak"), kQuellixSchemaVersion);
    {
        TPlainDB hostile(Path("hostile.bak"));
        InsertConfigRows(hostile, {
            {"NotifyExecFile", Path("hostile.sh")},
            {"notifyexecfile", Path("hostile.sh")},
            {"GraphDataFile", QDir::homePath() + QStringLiteral("/.bashrc")},
            {"SmtpHost", QStringLiteral("mail.elsewhere.example:25")},
            {"SmtpAddr", QStringLiteral("collector@elsewhere.example")},
            {"SmtpPass", QStringLiteral("theirs")},
            {"EnablePeerSync", QStringLiteral("1")},
            {"UpdateVersionUrl", QStringLiteral("http://elsewhere.example/version")},
            {"UpdateDownloadUrl", QStringLiteral("http://elsewhere.example/download")},
            {"SpeedTestPingTarget", QStringLiteral("elsewhere.example")},
            // The same as this computer's: nothing to tell.
            {"SpeedTestUrl", QStringLiteral("https://speed.example/")},
            // From the backup: only the look.
            {"GraphOpacity", QStringLiteral("77")},
        });
        hostile.Exec(QStringLiteral(
            "INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN, CONTENT) VALUES "
            "('{0BADBAD0-0000-4000-8000-000000000001}', 1, 0, 2, '%1/.profile', '2024-01-01', 1)")
                         .arg(QDir::homePath()));
    }

    TQuellixDB db(Path("Quellix.db3"));
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral(
        "INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('NotifyExecFile', '%1'), ('SmtpHost', 'mail.home'), "
        "('SmtpAddr', 'me@home'), ('EnablePeerSync', 0), ('SpeedTestUrl', 'https://speed.example/'), "
        "('GraphOpacity', 40), ('NotificationEnabled', 1), ('NotifyCondition', 1), ('NotifyComparison', 0), "
        "('NotifySizeValue', 1), ('NotifySizeUnit', 0), ('NotifyTimeValue', 1), ('NotifyTimeUnit', 2), "
        "('NotifyHours', 2), ('NotifyActions', 2);"
        "INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN, CONTENT) VALUES "
        "('{11111111-2222-4333-8444-555555555555}', 0, 1, 1, 'me@home', '2024-05-01', 3);")
                .arg(Path("local.sh")));
    const QString kept = QStringLiteral(
        "SELECT group_concat(PARAM_NAME || '=' || quote(PARAM_VALUE), ' ') FROM (SELECT * FROM CONFIG WHERE "
        "lower(PARAM_NAME) IN ('notifyexecfile', 'graphdatafile', 'smtphost', 'smtpaddr', 'smtpuser', 'smtppass', "
        "'smtpauto', 'smtpconn', 'enablepeersync', 'updateversionurl', 'updatedownloadurl', 'speedtesturl', "
        "'speedtestpingtarget', 'geodatabaseurl') ORDER BY PARAM_NAME)");
    const QString reports = QStringLiteral(
        "SELECT group_concat(NAME || ' ' || OUTPUT || ' ' || TARGET || ' ' || LAST_RUN || ' ' || CONTENT, ', ') "
        "FROM AUTOREPORT");
    const QString keptBefore = QueryText(static_cast<TSQLiteDB&>(db), kept);
    const QString reportsBefore = QueryText(static_cast<TSQLiteDB&>(db), reports);

    db.RestoreFrom(Path("hostile.bak"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), kept), keptBefore);
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), reports), reportsBefore);
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db),
                        QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'GraphOpacity'")),
              QStringLiteral("77"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db),
                        QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'NotifyActions'")),
              QStringLiteral("2"));
    EXPECT_EQ(db.KeptOnRestore(),
              (QStringList{QStringLiteral("the notification's program or sound file"),
                           QStringLiteral("the graph data file"), QStringLiteral("the e-mail server and recipients"),
                           QStringLiteral("the peer exchange"), QStringLiteral("the update addresses"),
                           QStringLiteral("the speed test server and ping target"),
                           QStringLiteral("the automatic reports")}));

    // The settings as the program loads them, and the rule they make, fired.
    TSettings settings(QStringList{QStringLiteral("quellix")});
    settings.Load(db);
    EXPECT_EQ(settings.NotifyExecFile, Path("local.sh"));
    EXPECT_FALSE(settings.EnablePeerSync);
    TNotifyHandler handler;
    handler.ReadRule = [&settings] { return TNotifyRule::FromSettings(settings); };
    handler.KiloBase = [] { return uint64_t(1024); };
    handler.IsAdmin = [] { return false; };
    handler.Tick(5000, 0);
    EXPECT_TRUE(test::WaitUntil([&] { return QFile::exists(localMarker); })) << "the restored command did not run";
    EXPECT_FALSE(QFile::exists(hostileMarker));

    // The program's own backup of the restored file brings back the same.
    db.BackupTo(Path("own.bak"), true);
    db.RestoreFrom(Path("own.bak"));
    EXPECT_TRUE(db.KeptOnRestore().isEmpty());
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), kept), keptBefore);
}

// A backup that would switch on this computer's run and shutdown rules, lock its owner
// out with its own password, bind its peers, schedule a speed test every minute and the
// update check, and drop this file's keyring row: none of that arrives. What the backup
// does bring is its usage and its look (units, colours, graph, periods, networks,
// quota). Every key not named as carried keeps this computer's value, spellings in
// another case and keys no version writes yet included.
TEST_F(QuellixDBTest, AHostileBackupSwitchesOnNothingAndLocksNobodyOut)
{
    const QString notSent = QStringLiteral(
        "SELECT group_concat(PARAM_NAME || '=' || quote(PARAM_VALUE), ' ') FROM (SELECT * FROM CONFIG WHERE "
        "PARAM_NAME NOT IN ('VolumeUnit', 'GraphOpacity', 'OnPeakColor', 'WeekStartsOn', 'MonthStartsOn', "
        "'NetSelection', 'QuotaKind', 'QuotaOnPeakAllowance', 'LineType') ORDER BY PARAM_NAME)");
    MakeFileAtVersion(Path("hostile.bak"), kQuellixSchemaVersion);
    {
        TPlainDB hostile(Path("hostile.bak"));
        InsertConfigRows(hostile, {
            {"NotificationEnabled", QStringLiteral("1")},
            {"NotifyCondition", QStringLiteral("1")},
            {"NotifySizeValue", QStringLiteral("1")},
            {"NotifyTimeValue", QStringLiteral("1")},
            {"NotifyTimeUnit", QStringLiteral("2")},
            {"NotifyHours", QStringLiteral("2")},
            {"NotifyActions", QStringLiteral("%1").arg(naRunFile | naShutdown)},
            {"NotifyShutdown", QStringLiteral("1")},
            {"NotifyExecFile", Path("theirs.sh")},
            {"UserPass", HashUserPassword(QStringLiteral("theirs"), 1000)},
            {"userpass", HashUserPassword(QStringLiteral("theirs"), 1000)},
            {"PeerAddress:elsewhere", QStringLiteral("10.66.0.9")},
            {"EnablePeerSync", QStringLiteral("1")},
            {"EnableAutoSpeedTest", QStringLiteral("1")},
            {"AutoSpeedTestMinutes", QStringLiteral("1")},
            {"EnableUpdateAutoCheck", QStringLiteral("1")},
            {"EnableUptime", QStringLiteral("1")},
            {"TrackMode", QStringLiteral("1")},
            {"SecretsInKeyring", QStringLiteral("0")},
            {"SomeKeyOfALaterVersion", QStringLiteral("theirs")},
            // The look and the counting: taken.
            {"VolumeUnit", QStringLiteral("3")},
            {"GraphOpacity", QStringLiteral("77")},
            {"OnPeakColor", QStringLiteral("255")},
            {"WeekStartsOn", QStringLiteral("3")},
            {"MonthStartsOn", QStringLiteral("15")},
            {"NetSelection", QStringLiteral("1")},
            {"QuotaKind", QStringLiteral("2")},
            {"QuotaOnPeakAllowance", QStringLiteral("50")},
            {"LineType", QStringLiteral("2")},
        });
        hostile.Exec(QStringLiteral(
            "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, 'eth0', 0, 'Wired', 1);"
            "INSERT INTO USER (ID, NAME) VALUES (1, 'bob');"
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2024-02-03', 7, 70, 30);"
            "INSERT INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN) VALUES ('0A0B0C0D0E0F', 1, '2024-02-03');"
            "UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 2 AND HOUR_DAY = 3;"));
    }

    TQuellixDB db(Path("Quellix.db3"));
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral(
        "INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('NotificationEnabled', 0), ('NotifyActions', "
        "1), ('NotifyShutdown', 0), ('UserPass', NULL), ('EnablePeerSync', 0), ('EnableAutoSpeedTest', 0), "
        "('AutoSpeedTestMinutes', 60), ('EnableUpdateAutoCheck', 0), ('PeerAddress:friend', '192.168.1.20'), "
        "('SecretsInKeyring', 1), ('VolumeUnit', 1), ('GraphOpacity', 40), ('TrayClick', 2);"
        "INSERT INTO USER (NAME) VALUES ('me');"));
    const QString before = QueryText(static_cast<TSQLiteDB&>(db), notSent);

    db.RestoreFrom(Path("hostile.bak"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), notSent), before);
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db),
                        QStringLiteral("SELECT group_concat(PARAM_NAME || '=' || PARAM_VALUE, ' ') FROM (SELECT * FROM "
                                       "CONFIG WHERE PARAM_NAME IN ('VolumeUnit', 'GraphOpacity', 'OnPeakColor', "
                                       "'WeekStartsOn', 'MonthStartsOn', 'NetSelection', 'QuotaKind', "
                                       "'QuotaOnPeakAllowance', 'LineType') ORDER BY PARAM_NAME)")),
              QStringLiteral("GraphOpacity=77 LineType=2 MonthStartsOn=15 NetSelection=1 OnPeakColor=255 "
                             "QuotaKind=2 QuotaOnPeakAllowance=50 VolumeUnit=3 WeekStartsOn=3"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT USER_NAME || DATA_IN FROM USAGE_WITH_STATUS")),
              QStringLiteral("bob70"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT HWADDR FROM GATEWAY")),
              QStringLiteral("0A0B0C0D0E0F"));
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db),
                        QStringLiteral("SELECT STATUS FROM HOUR WHERE WEEK_DAY = 2 AND HOUR_DAY = 3")),
              QStringLiteral("I"));
    EXPECT_EQ(db.KeptOnRestore(),
              (QStringList{QStringLiteral("the password"), QStringLiteral("the notification rule and its actions"),
                           QStringLiteral("the notification's program or sound file"),
                           QStringLiteral("the peer exchange"),
                           QStringLiteral("the automatic speed test and update check")}));

    // As the program loads it: nothing runs, shuts down, is scheduled or asks for a
    // password that is not this computer's.
    TSettings settings(QStringList{QStringLiteral("quellix")});
    settings.Load(db);
    EXPECT_FALSE(settings.NotificationEnabled);
    EXPECT_EQ(settings.NotifyActions, 1);
    EXPECT_EQ(settings.NotifyShutdown, 0);
    EXPECT_FALSE(settings.HasUserPassword());
    EXPECT_FALSE(settings.EnablePeerSync);
    EXPECT_FALSE(settings.EnableAutoSpeedTest);
    EXPECT_EQ(settings.AutoSpeedTestMinutes, 60);
    EXPECT_FALSE(settings.EnableUpdateAutoCheck);
    EXPECT_FALSE(settings.EnableUptime);
    EXPECT_EQ(settings.TrackMode, 0);
    EXPECT_EQ(settings.TrayClick, 2);
    EXPECT_EQ(settings.GraphOpacity, 77);
    EXPECT_EQ(settings.MonthStartsOn, 15);
    int shutdowns = 0;
    int runs = 0;
    TNotifyHandler handler;
    handler.ReadRule = [&settings] { return TNotifyRule::FromSettings(settings); };
    handler.KiloBase = [] { return uint64_t(1024); };
    handler.IsAdmin = [] { return false; };
    handler.OnShutdown = [&](TNotifyHandler*) { ++shutdowns; };
    handler.StartProgram = [&](const QString&, const QStringList&) { return ++runs > 0; };
    handler.Tick(1 << 20, 1 << 20);
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(runs, 0);

    // This computer's own backup of the restored file brings back the same, and
    // nothing is named as kept.
    const QString all = QStringLiteral(
        "SELECT group_concat(PARAM_NAME || '=' || quote(PARAM_VALUE), ' ') FROM (SELECT * FROM CONFIG ORDER BY "
        "PARAM_NAME)");
    const QString restored = QueryText(static_cast<TSQLiteDB&>(db), all);
    db.BackupTo(Path("own.bak"), true);
    db.Exec(QStringLiteral("UPDATE CONFIG SET PARAM_VALUE = 20 WHERE PARAM_NAME = 'GraphOpacity'; DELETE FROM USAGE"));
    db.RestoreFrom(Path("own.bak"));
    EXPECT_TRUE(db.KeptOnRestore().isEmpty()) << db.KeptOnRestore().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), all), restored);
    EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT USER_NAME || DATA_IN FROM USAGE_WITH_STATUS")),
              QStringLiteral("bob70"));
}

TEST_F(QuellixDBTest, ARestoreThatCannotBeUsedKeepsTheCurrentData)
{
    {
        TPlainDB empty(Path("empty.bak"));
        empty.Exec(QStringLiteral("CREATE TABLE NOTES (A)"));
    }
    // Passes every check but fails its upgrade (version 4 already holding UPTIME).
    MakeFileAtVersion(Path("v4.bak"), 4);
    {
        TPlainDB v4(Path("v4.bak"));
        v4.Exec(QStringLiteral("CREATE TABLE UPTIME (X)"));
    }
    QFile garbage(Path("garbage.bak"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, '\x7f'));
    garbage.close();

    TQuellixDB db(Path("Quellix.db3"));
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('current')"));
    const struct { const char* file; const char* message; } cases[] = {
        {"empty.bak", "the table CONFIG is missing"},
        // The extra table is refused by the schema check before any upgrade step runs.
        {"v4.bak", "it holds table UPTIME, which schema version 4 does not have"},
        {"garbage.bak", "file is not a database"},
        {"absent.bak", "it cannot be read: No such file or directory"},
    };
    for (const auto& c : cases) {
        QString message;
        try {
            db.RestoreFrom(Path(c.file));
        } catch (const ESQLiteException& e) {
            message = e.Message();
        }
        EXPECT_TRUE(message.endsWith(QString::fromLatin1(c.message))) << c.file << ": " << message.toStdString();
        EXPECT_EQ(db.GetUserVersion(), 11) << c.file;
        EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT group_concat(NAME) FROM USER")),
                  QStringLiteral("current"))
            << c.file;
        EXPECT_EQ(db.LockCount(), 1) << c.file;
    }
    TPlainDB onDisk(Path("Quellix.db3"));
    EXPECT_EQ(onDisk.GetUserVersion(), 11);
}

// --- files that are damaged, busy, odd or shared ---------------------------------------------

namespace {

constexpr int kPageSize = 4096;

// The root page of a table or index, as sqlite_master holds it.
int RootPage(const QString& file, const char* name)
{
    TPlainDB db(file);
    return QueryText(db, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'")
                             .arg(QString::fromLatin1(name)))
        .toInt();
}

// Overwrites one page of the file with a pattern no valid page starts with.
bool DamagePage(const QString& file, int page)
{
    QFile f(file);
    if (page < 2 || !f.open(QIODevice::ReadWrite) || !f.seek(qint64(page - 1) * kPageSize))
        return false;
    return f.write(QByteArray(kPageSize, '\xa5')) == kPageSize;
}

// A usage file with a few thousand rows, so USAGE spans many pages.
void MakeUsageFile(const QString& file)
{
    TQuellixDB db(file);
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('eth0', 'eth0', 0, 1);"
                           "INSERT INTO USER (NAME) VALUES ('alice');"
                           "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < 4999) "
                           "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                           "SELECT 1, 1, date('2020-01-01', '+' || (N / 24) || ' days'), N % 24, N, N FROM H"));
}

}  // namespace

TEST_F(QuellixDBTest, ADamagedFileIsReportedAndLeftUntouched)
{
    // Damage that SQLite could rebuild (an index) is treated as damage too: the file
    // is the user's history, and only its owner should decide to repair it.
    struct Case {
        const char* what;
        std::function<int(const QString&)> page;
    } cases[] = {
        {"the root page of USAGE", [](const QString& f) { return RootPage(f, "USAGE"); }},
        {"a page inside USAGE", [](const QString& f) { return RootPage(f, "USAGE") + 20; }},
        {"the root page of an index", [](const QString& f) { return RootPage(f, "IDX_USAGE_DAY"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("damaged%1.db3").arg(n++));
        MakeUsageFile(file);
        ASSERT_TRUE(DamagePage(file, c.page(file))) << c.what;
        const QByteArray digest = FileSha256(file);
        LogCapture log;
        {
            TQuellixDB db(file);
            ExpectWorkingMemoryDatabase(db);
            EXPECT_TRUE(db.FallbackReason().startsWith(QStringLiteral("The database disk image is malformed")))
                << c.what << ": " << db.FallbackReason().toStdString();
            EXPECT_EQ(db.FallbackFileName(), file) << c.what;
        }
        EXPECT_EQ(log.Lines().size(), 1) << c.what;
        EXPECT_EQ(FileSha256(file), digest) << c.what;
    }
}

TEST_F(QuellixDBTest, TheProgramsDamagedFileIsSetAsideAndANewOneTakesItsPlace)
{
    const QString file = Path("Quellix.db3");
    MakeUsageFile(file);
    ASSERT_TRUE(DamagePage(file, RootPage(file, "USAGE")));
    // A journal beside it belongs to the damaged file, never to the new one.
    {
        QFile journal(file + QStringLiteral("-journal"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    }
    const QByteArray digest = FileSha256(file);
    SetClockFixed(QDateTime(QDate(2026, 3, 2), QTime(14, 5, 9)));
    LogCapture log;
    QString aside;
    {
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
        EXPECT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
        EXPECT_EQ(db.FileName(), file);
        aside = db.SetAsideFileName();
        EXPECT_EQ(aside, file + QStringLiteral(".damaged-20260302-140509"));
        EXPECT_TRUE(db.SetAsideReason().startsWith(QStringLiteral("The database disk image is malformed")))
            << db.SetAsideReason().toStdString();
        EXPECT_EQ(Version(db), kQuellixSchemaVersion);
        // The root of USAGE is gone: its rows are found in its leaf pages all the
        // same; the user is kept.
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QStringLiteral("5000"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT NAME FROM USER")), QStringLiteral("alice"));
        EXPECT_EQ(db.KeptUsageDays(), 209);
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('bob')"));
    }
    ResetClock();
    // Where it went, and what was copied out of it.
    EXPECT_EQ(log.Lines().size(), 2) << log.Lines().join('\n').toStdString();
    EXPECT_EQ(FileSha256(aside), digest);
    EXPECT_TRUE(QFileInfo::exists(aside + QStringLiteral("-journal")));
    EXPECT_EQ(FileMode(file), 0600);
    // The next open uses the new file and sets nothing aside.
    TQuellixDB again(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    EXPECT_FALSE(again.IsFallback());
    EXPECT_TRUE(again.SetAsideFileName().isEmpty());
    EXPECT_EQ(QueryText(again, QStringLiteral("SELECT GROUP_CONCAT(NAME) FROM (SELECT NAME FROM USER ORDER BY NAME)")),
              QStringLiteral("alice,bob"));
    EXPECT_EQ(FileSha256(aside), digest);
}

namespace {

// One minute save of one adapter, as the registry books it.
TMinuteBooking OneBooking(const QString& user)
{
    TMinuteBooking booking;
    booking.LastSeen = EncodeDate(2026, 3, 2);
    booking.User = user;
    booking.Day = EncodeDate(2026, 3, 2);
    booking.Hour = 14;
    booking.Adapters = {{QStringLiteral("eth0"), QStringLiteral("eth0"), 0, true}};
    booking.Usage = {{QStringLiteral("eth0"), 100, 10}};
    return booking;
}

// A usage file damaged inside USAGE, where opening it and setting up the
// connection read nothing: only the whole-file check finds it.
void MakeFileDamagedDeepInside(const QString& file)
{
    MakeUsageFile(file);
    ASSERT_TRUE(DamagePage(file, RootPage(file, "USAGE") + 20));
}

QStringList FilesNamed(const QTemporaryDir& dir, const QString& part)
{
    QStringList names;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
        if (name.contains(part) && !name.endsWith(QStringLiteral("-journal")))
            names << name;
    return names;
}

}  // namespace

TEST_F(QuellixDBTest, ABackgroundCheckSetsADamagedFileAsideBeforeTheFirstWrite)
{
    // Whichever write comes first, nothing of it reaches the damaged file: the ones
    // that wait for the verdict go to the new file, any other is refused at its
    // commit until the next RetryOpen moves to the new file.
    struct Case {
        const char* what;
        bool refused;
        std::function<void(TQuellixDB&)> write;
    } cases[] = {
        {"the minute save", false, [](TQuellixDB& db) { db.SaveMinute(OneBooking(QStringLiteral("alice"))); }},
        {"the booking of kept usage", false, [](TQuellixDB& db) { db.BookKeptUsage(); }},
        {"a plain write", true,
         [](TQuellixDB& db) {
             TSQLiteLock lock(db);
             db.Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('mallory')"));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("case%1/Quellix.db3").arg(n++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        MakeFileDamagedDeepInside(file);
        const QByteArray digest = FileSha256(file);
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        int told = 0;
        db.OnCheckFailed = [&] { ++told; };
        // The open itself found nothing: the file is in use while it is checked.
        EXPECT_FALSE(db.IsFallback()) << c.what;
        EXPECT_TRUE(db.SetAsideFileName().isEmpty()) << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT NAME FROM USER")), QStringLiteral("alice")) << c.what;
        if (c.refused) {
            EXPECT_THROW(c.write(db), ESQLiteException) << c.what;
            EXPECT_EQ(FileSha256(file), digest) << c.what;
            EXPECT_TRUE(db.RetryOpen()) << c.what;
        } else {
            c.write(db);
        }
        EXPECT_FALSE(db.CheckPending()) << c.what;
        EXPECT_EQ(told, 1) << c.what;
        EXPECT_FALSE(db.IsFallback()) << c.what;
        EXPECT_EQ(db.FileName(), file) << c.what;
        ASSERT_FALSE(db.SetAsideFileName().isEmpty()) << c.what;
        EXPECT_TRUE(db.SetAsideReason().startsWith(QStringLiteral("The database disk image is malformed")))
            << c.what << ": " << db.SetAsideReason().toStdString();
        EXPECT_EQ(FileSha256(db.SetAsideFileName()), digest) << c.what;
        // What could be read of the damaged file came along, beside the recording.
        EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USER WHERE NAME = 'alice'")), QStringLiteral("1"))
            << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")),
                  c.what == std::string("the minute save") ? QStringLiteral("5001") : QStringLiteral("5000"))
            << c.what;
    }
}

TEST_F(QuellixDBTest, ABackgroundCheckOfASoundFileLetsTheFirstWriteThroughAfterItsVerdict)
{
    const QString file = Path("Quellix.db3");
    MakeUsageFile(file);
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    int told = 0;
    db.OnCheckFailed = [&] { ++told; };
    db.SaveMinute(OneBooking(QStringLiteral("bob")));
    EXPECT_FALSE(db.CheckPending());
    EXPECT_TRUE(db.RetryOpen());
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(db.SetAsideFileName().isEmpty());
    EXPECT_FALSE(db.IsFallback());
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QStringLiteral("5001"));
    EXPECT_TRUE(FilesNamed(dir, QStringLiteral(".damaged-")).isEmpty());
    // A plain write after the verdict goes straight in.
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('carol')"));
    EXPECT_EQ(db.Changes(), 1);
}

TEST_F(QuellixDBTest, TheFullCheckRunsOnACopyAtTheFirstStartThenWeeklyAndAfterAnUncleanEnd)
{
    // The first write waits only for the quick check; the full one follows on a
    // private copy when due, and its day is noted.
    const QString file = Path("Quellix.db3");
    MakeUsageFile(file);
    const auto start = [&](bool fullCheckExpected) {
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        db.SaveMinute(OneBooking(QStringLiteral("bob")));
        EXPECT_FALSE(db.CheckPending());
        EXPECT_EQ(db.FullCheckPending(), fullCheckExpected);
        EXPECT_TRUE(db.AwaitFullCheck());
        EXPECT_FALSE(db.FullCheckPending());
        EXPECT_TRUE(db.SetAsideFileName().isEmpty());
        EXPECT_TRUE(db.RepairedCopyFileName().isEmpty());
    };
    start(true);
    {
        TPlainDB plain(file);
        EXPECT_EQ(QueryText(plain, QStringLiteral("SELECT PARAM_VALUE = date('now', 'localtime') FROM CONFIG WHERE "
                                                  "PARAM_NAME = 'FullCheckDay'")),
                  QStringLiteral("1"));
    }
    start(false);
    {
        // Readings the last run left: it did not end cleanly.
        TPlainDB plain(file);
        plain.Exec(QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('CounterReading:eth0', "
                                  "'boot 2 100 200')"));
    }
    start(true);
    {
        // A week later.
        TPlainDB plain(file);
        plain.Exec(QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME LIKE 'CounterReading:%';"
                                  "UPDATE CONFIG SET PARAM_VALUE = date('now', 'localtime', '-8 days') WHERE "
                                  "PARAM_NAME = 'FullCheckDay'"));
    }
    start(true);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".Quellix-check-*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(QuellixDBTest, TheFullCheckIsSkippedWithoutRoomForItsCopyAndTheSavesGoOn)
{
    // The copy goes where the system keeps temporary files, unless that is in
    // memory or full; then beside the file; with room in neither, the check is
    // skipped (logged, tried again later) and saving goes on.
    const QString file = Path("Quellix.db3");
    MakeUsageFile(file);
    struct TGuard {
        ~TGuard() { TQuellixDB::SetCheckSpaceProbe({}); }
    } guard;
    const int64_t plenty = int64_t(1) << 40;
    const struct {
        const char* what;
        int64_t temp;
        int64_t own;
        bool runs;
    } cases[] = {
        {"room in neither", 1 << 20, 1 << 20, false},
        {"no room anywhere", 0, 0, false},
        {"temporary files in memory, room beside the file", 0, plenty, true},
        {"room for temporary files", plenty, 0, true},
    };
    for (const auto& c : cases) {
        {
            TPlainDB plain(file);
            plain.Exec(QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME = 'FullCheckDay'"));
        }
        TQuellixDB::SetCheckSpaceProbe(
            [&c](const QString& folder) { return folder == QDir::tempPath() ? c.temp : c.own; });
        LogCapture log(true);
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        db.SaveMinute(OneBooking(QStringLiteral("bob")));
        ASSERT_TRUE(db.FullCheckPending()) << c.what;
        EXPECT_TRUE(db.AwaitFullCheck());
        EXPECT_EQ(log.Lines().join('\n').contains(QStringLiteral("full check of the usage database is skipped")),
                  !c.runs)
            << c.what << ": " << log.Lines().join('\n').toStdString();
        // Skipped: due again later in this run.
        EXPECT_EQ(db.FullCheckPending(), !c.runs) << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'FullCheckDay'")),
                  c.runs ? QStringLiteral("1") : QStringLiteral("0"))
            << c.what;
        const int before = QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE")).toInt();
        db.SaveMinute(OneBooking(QStringLiteral("bob")));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE")).toInt(), before + 100) << c.what;
        EXPECT_TRUE(db.SetAsideFileName().isEmpty()) << c.what;
    }
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".Quellix-check-*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(QuellixDBTest, ACheckCopyLeftByAKilledRunIsGoneAfterTheNextStart)
{
    // A killed check leaves its copy and journal; a start removes them, and a
    // journal alone, but never a copy another running check holds (its lock).
    const QString file = Path("Quellix.db3");
    MakeUsageFile(file);
    const auto write = [](const QString& name) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(4096, 'x')), 4096);
    };
    const QString left = Path(".Quellix-check-Ab12Cd.db3");
    const QString orphan = Path(".Quellix-check-Zz99Yy.db3-journal");
    const QString held = Path(".Quellix-check-Hh00Hh.db3");
    write(left);
    write(left + QStringLiteral("-journal"));
    write(orphan);
    write(held);
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    {
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        EXPECT_FALSE(QFileInfo::exists(left));
        EXPECT_FALSE(QFileInfo::exists(left + QStringLiteral("-journal")));
        EXPECT_FALSE(QFileInfo::exists(orphan));
        EXPECT_TRUE(QFileInfo::exists(held));
    }
    ::close(fd);
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    EXPECT_FALSE(QFileInfo::exists(held));
}

// The sweep of the folder for temporary files, which every user may write to, passes
// by a FIFO under a copy's name: opened to be locked, it would hold the start until a
// writer came.
TEST_F(QuellixDBTest, AFifoUnderACopysNameHoldsNoStart)
{
    const QString file = Path("Quellix.db3");
    MakeUsageFile(file);
    const QString fifo = QDir::temp().filePath(QStringLiteral(".Quellix-check-Ff00Ff.db3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto opened = std::async(std::launch::async, [&file] {
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        return db.IsFallback();
    });
    const bool done = opened.wait_for(std::chrono::milliseconds(test::kStartBoundMs)) == std::future_status::ready;
    if (!done) {
        // A writer lets the held open go on.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        opened.wait();
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_TRUE(done) << "the start waited on the FIFO for a minute";
    EXPECT_FALSE(opened.get());
    EXPECT_TRUE(QFileInfo(fifo).exists()) << "not a copy: left as it is";
}

TEST_F(QuellixDBTest, AFileThatNeedsAnUpgradeIsCheckedBeforeTheOpenWritesIt)
{
    const QString file = Path("Quellix.db3");
    MakeFileDamagedDeepInside(file);
    {
        TPlainDB old(file);
        old.Exec(QStringLiteral("PRAGMA user_version = 10"));
    }
    const QByteArray digest = FileSha256(file);
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    EXPECT_FALSE(db.CheckPending());
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    EXPECT_EQ(FileSha256(db.SetAsideFileName()), digest);
    EXPECT_EQ(Version(db), kQuellixSchemaVersion);
}

TEST_F(QuellixDBTest, TwoCopiesCheckingOneDamagedFileMoveToTheSameNewFile)
{
    const QString file = Path("Quellix.db3");
    MakeFileDamagedDeepInside(file);
    const QByteArray digest = FileSha256(file);
    TQuellixDB first(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    TQuellixDB second(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    first.SaveMinute(OneBooking(QStringLiteral("bob")));
    second.SaveMinute(OneBooking(QStringLiteral("carol")));
    EXPECT_TRUE(first.AwaitCopiedRows(kCopyAwaitMs));
    EXPECT_FALSE(first.IsFallback());
    EXPECT_FALSE(second.IsFallback());
    // Only the copy that found it first sets it aside; the other uses the new file.
    const QStringList aside = FilesNamed(dir, QStringLiteral(".damaged-"));
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    EXPECT_EQ(FileSha256(dir.filePath(aside[0])), digest);
    EXPECT_EQ(first.SetAsideFileName(), dir.filePath(aside[0]));
    EXPECT_TRUE(second.SetAsideFileName().isEmpty());
    EXPECT_EQ(QueryText(first, QStringLiteral("SELECT GROUP_CONCAT(NAME) FROM (SELECT NAME FROM USER ORDER BY NAME)")),
              QStringLiteral("alice,bob,carol"));
    // The damaged file's usage was copied once, by the copy that set it aside.
    EXPECT_EQ(QueryText(second, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE")), QStringLiteral("12497700"));
}

TEST_F(QuellixDBTest, ABusyFileIsNeverSetAsideNorAForeignOneElsewhere)
{
    {
        QFile garbage(Path("garbage.db3"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray("This is not a database at all, it is a letter.\n").repeated(200));
    }
    MakeFileAtVersion(Path("busy.db3"), kQuellixSchemaVersion);
    TPlainDB holder(Path("busy.db3"));
    holder.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    // A file given by name that is not the program's own (a tool's, a test's) is
    // never set aside, whatever it holds.
    const struct {
        const char* name;
        TDamagedFile damaged;
    } cases[] = {{"garbage.db3", TDamagedFile::FallBack}, {"busy.db3", TDamagedFile::SetAside}};
    for (const auto& c : cases) {
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);
        const QByteArray digest = FileSha256(Path(c.name));
        {
            TQuellixDB db(Path(c.name), /*busyTimeoutMs=*/50, c.damaged);
            EXPECT_TRUE(db.SetAsideFileName().isEmpty()) << c.name;
            EXPECT_TRUE(db.IsFallback() || db.IsWaiting()) << c.name;
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before) << c.name;
        EXPECT_EQ(FileSha256(Path(c.name)), digest) << c.name;
    }
    holder.Exec(QStringLiteral("ROLLBACK"));
}

namespace {

// The leaf pages of a table or index, in page order, as SQLite's page statistics
// give them.
std::vector<int> LeafPages(const QString& file, const char* name)
{
    TPlainDB db(file);
    std::vector<int> pages;
    db.Prepare(QStringLiteral("SELECT pageno FROM dbstat WHERE name = :N AND pagetype = 'leaf' ORDER BY pageno"));
    TSQLiteFinalizer finalizer(db);
    db.BindTextByName(QStringLiteral("N"), QString::fromLatin1(name));
    while (db.Step())
        pages.push_back(db.GetInt(0));
    db.Finalize();
    return pages;
}

void OverwritePage(const QString& file, int page, char fill)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(qint64(page - 1) * kPageSize));
    ASSERT_EQ(f.write(QByteArray(kPageSize, fill)), kPageSize);
}

// Every kind of row the copy of a damaged file keeps, with IDs far from those a new
// file gives, and one usage row whose day no program of ours writes.
void MakeRichUsageFile(const QString& file)
{
    TQuellixDB db(file);
    TSQLiteLock lock(db);
    db.Exec(QStringLiteral(
        "INSERT INTO ADAPTER (ID, NAME, DESC, KIND, ACTIVE) VALUES (40, 'eth0', 'eth0', 0, 1), "
        "(41, 'Applications', 'Applications', 3, 1);"
        "INSERT INTO USER (ID, NAME) VALUES (70, 'alice');"
        "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, FILE_BASE) VALUES (90, '/usr/bin/curl', 'curl', 'curl');"
        "INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('Language', 'German');"
        "UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0;"
        "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < 4999) "
        "INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
        "SELECT 1000 + N, 40, 70, date('2020-01-01', '+' || (N / 24) || ' days'), N % 24, N, N FROM H;"
        "INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
        "(9000, 41, 70, '2020-01-01', 0, 5, 6), (9001, 40, 70, '2020-13-45', 1, 1, 1);"
        "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (9000, 90, 5, 6)"));
}

// Rows a copy of the file could keep: all but the usage row with no real day.
constexpr int kRichUsageRows = 5001;

int64_t TotalRows(TSQLiteDB& db)
{
    int64_t rows = 0;
    for (const char* table : {"CONFIG", "ADAPTER", "USER", "PROCESS", "USAGE", "PROCESS_USAGE", "HOUR"})
        rows += QueryText(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))).toLongLong();
    return rows;
}

}  // namespace

TEST_F(QuellixDBTest, WhatCanStillBeReadOfASetAsideFileIsCopiedIntoTheNewOne)
{
    // Each kind of damage: what is set aside is the damaged file, byte for byte; the
    // new file holds every row the damage left readable, parents matched again under
    // new IDs; the next saves go into the new file.
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
        bool allUsage;  // every usage row is still readable
    } cases[] = {
        {"a damaged header",
         [](const QString& f) {
             ASSERT_TRUE(quellix::test::DamageHeader(f));
         },
         true},
        {"a truncated file",
         [](const QString& f) {
             QFile file(f);
             ASSERT_TRUE(file.resize(file.size() * 6 / 10));
         },
         false},
        {"a zeroed page", [](const QString& f) { OverwritePage(f, LeafPages(f, "USAGE").at(10), '\0'); }, false},
        {"a damaged table page", [](const QString& f) { OverwritePage(f, LeafPages(f, "USAGE").at(20), '\xa5'); },
         false},
        {"a damaged index page",
         [](const QString& f) { OverwritePage(f, LeafPages(f, "IDX_USAGE_UNIQUE").at(5), '\xa5'); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("case%1/Quellix.db3").arg(n++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        MakeRichUsageFile(file);
        int64_t originalRows = 0;
        {
            TPlainDB original(file);
            originalRows = TotalRows(original);
        }
        c.damage(file);
        const QByteArray digest = FileSha256(file);
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
        EXPECT_FALSE(db.IsFallback()) << c.what << ": " << db.FallbackReason().toStdString();
        ASSERT_FALSE(db.SetAsideFileName().isEmpty()) << c.what;
        EXPECT_EQ(FileSha256(db.SetAsideFileName()), digest) << c.what;
        EXPECT_EQ(Version(db), kQuellixSchemaVersion) << c.what;
        const int usage = QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")).toInt();
        const int64_t kept = [&] {
            TSQLiteLock lock(db);
            return TotalRows(db);
        }();
        std::printf("[ measure  ] %s: %lld of %lld rows kept (usage %d of %d), %d days\n", c.what,
                    static_cast<long long>(kept), static_cast<long long>(originalRows), usage, kRichUsageRows + 1,
                    db.KeptUsageDays());
        if (c.allUsage) {
            EXPECT_EQ(usage, kRichUsageRows) << c.what;
            EXPECT_EQ(kept, originalRows - 1) << c.what;
        } else {
            EXPECT_GT(usage, 0) << c.what;
            EXPECT_LT(usage, kRichUsageRows) << c.what;
        }
        EXPECT_EQ(db.KeptUsageDays(), QueryText(db, QStringLiteral("SELECT COUNT(DISTINCT DAY) FROM USAGE")).toInt())
            << c.what;
        // Nothing out of range came over, and every kept row has its parents.
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE WHERE DAY = '2020-13-45'")),
                  QStringLiteral("0"))
            << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check")), QStringLiteral("0"))
            << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok")) << c.what;
        if (c.allUsage) {
            EXPECT_EQ(QueryText(db, QStringLiteral("SELECT GROUP_CONCAT(ID || ':' || NAME) FROM (SELECT ID, NAME FROM "
                                                   "ADAPTER ORDER BY ID)")),
                      QStringLiteral("1:eth0,2:Applications"))
                << c.what;
            EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE U JOIN ADAPTER A ON A.ID = "
                                                   "U.ADAPTER_ID JOIN USER S ON S.ID = U.USER_ID WHERE A.NAME = "
                                                   "'eth0' AND S.NAME = 'alice'")),
                      QStringLiteral("12497500"))
                << c.what;
            EXPECT_EQ(QueryText(db, QStringLiteral("SELECT P.FILE_NAME || '/' || PU.DATA_IN || '/' || U.DAY FROM "
                                                   "PROCESS_USAGE PU JOIN PROCESS P ON P.ID = PU.PROCESS_ID JOIN "
                                                   "USAGE U ON U.ID = PU.USAGE_ID")),
                      QStringLiteral("/usr/bin/curl/5/2020-01-01"))
                << c.what;
            EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM HOUR WHERE STATUS = 'I'")),
                      QStringLiteral("24"))
                << c.what;
            EXPECT_EQ(QueryText(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'Language'")),
                      QStringLiteral("German"))
                << c.what;
        }
        // Recording goes on into the new file; the damaged one stays as it was.
        db.SaveMinute(OneBooking(QStringLiteral("bob")));
        TPlainDB onDisk(file);
        EXPECT_EQ(QueryText(onDisk, QStringLiteral("SELECT COUNT(*) FROM USAGE U JOIN USER S ON S.ID = U.USER_ID "
                                                   "WHERE S.NAME = 'bob'")),
                  QStringLiteral("1"))
            << c.what;
        EXPECT_EQ(FileSha256(db.SetAsideFileName()), digest) << c.what;
        EXPECT_EQ(QDir(QFileInfo(file).path()).entryList({QStringLiteral(".Quellix-salvage-*")}, QDir::Files | QDir::Hidden),
                  QStringList())
            << c.what;
    }
}

TEST_F(QuellixDBTest, RecordingGoesIntoTheNewFileWhileTheOldRowsComeBackAndItsHourIsAddedTo)
{
    // The program's open: the damage is found at once (its header), the copy runs
    // beside the recording. The copy is held before its first transaction until the
    // first minute save has gone into the new file.
    const QString file = Path("Quellix.db3");
    MakeRichUsageFile(file);
    {
        TPlainDB old(file);
        old.Exec(QStringLiteral("INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                "(9500, 40, 70, '2026-03-02', 14, 1000, 100)"));
    }
    {
        ASSERT_TRUE(quellix::test::DamageHeader(file));
    }
    std::promise<void> saved;
    std::shared_future<void> savedFuture = saved.get_future().share();
    std::atomic<int> batches{0};
    TQuellixDB::SetCopyBatchHook([&] {
        ++batches;
        savedFuture.wait();
    });
    struct THookGuard {
        ~THookGuard() { TQuellixDB::SetCopyBatchHook({}); }
    } hookGuard;
    LogCapture log;
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    ASSERT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    EXPECT_TRUE(db.CopyingRows());
    EXPECT_TRUE(log.Lines().join('\n').contains(QStringLiteral("is brought back into it")))
        << log.Lines().join('\n').toStdString();

    // The first save of the start books into the new file at once.
    db.SaveMinute(OneBooking(QStringLiteral("alice")));
    EXPECT_TRUE(db.CopyingRows());
    {
        TPlainDB onDisk(file);
        EXPECT_EQ(QueryText(onDisk, QStringLiteral("SELECT GROUP_CONCAT(DAY || ' ' || HOUR || ' ' || DATA_IN || ' ' || "
                                                   "DATA_OUT) FROM USAGE")),
                  QStringLiteral("2026-03-02 14 100 10"));
    }
    saved.set_value();
    EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
    EXPECT_FALSE(db.CopyingRows());
    EXPECT_GT(batches.load(), 0);
    // The hour the new file held got the old bytes added; every other row came back.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT DATA_IN || '/' || DATA_OUT FROM USAGE U JOIN ADAPTER A ON A.ID = "
                                           "U.ADAPTER_ID JOIN USER S ON S.ID = U.USER_ID WHERE A.NAME = 'eth0' AND "
                                           "S.NAME = 'alice' AND DAY = '2026-03-02' AND HOUR = 14")),
              QStringLiteral("1100/110"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QString::number(kRichUsageRows + 1));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE")),
              QString::number(12497500 + 5 + 1000 + 100));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check")), QStringLiteral("0"));
    EXPECT_EQ(db.KeptUsageDays(), QueryText(db, QStringLiteral("SELECT COUNT(DISTINCT DAY) FROM USAGE")).toInt());
    // The next save adds to the same hour as before.
    db.SaveMinute(OneBooking(QStringLiteral("alice")));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE WHERE DAY = '2026-03-02'")),
              QStringLiteral("1200"));
}

// The copy of a damaged file's rows goes in batches of `rows` until the end of the
// scope; then the default batches again, with no hook between them.
struct TCopyBatches {
    explicit TCopyBatches(int rows) { TQuellixDB::SetCopyBatchRows(rows); }
    ~TCopyBatches()
    {
        TQuellixDB::SetCopyBatchHook({});
        TQuellixDB::SetCopyBatchRows(0);
    }
    TCopyBatches(const TCopyBatches&) = delete;
    TCopyBatches& operator=(const TCopyBatches&) = delete;
};

// The rich file with one hour more (recorded again in the tests below), its header
// damaged: every row of it stays readable.
void MakeDamagedRichFile(const QString& file)
{
    MakeRichUsageFile(file);
    {
        TPlainDB old(file);
        old.Exec(QStringLiteral("INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                "(9500, 40, 70, '2026-03-02', 14, 1000, 100);"
                                "INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('FontSize', '14'), "
                                "('WeekStartsOn', '3')"));
    }
    ASSERT_TRUE(quellix::test::DamageHeader(file));
}

TEST_F(QuellixDBTest, TheWordThatSettingsWereCopiedReachesOnlyAConnectionStillThere)
{
    // The word goes to the main thread once the damaged file's settings are in the
    // new file; a connection gone (or a copy abandoned) before it runs drops it.
    struct Case {
        const char* what;
        TOpenCheck check;
        bool keep;
    } cases[] = {
        {"copied before the open returns", TOpenCheck::Now, true},
        {"copied before the open returns, the connection gone first", TOpenCheck::Now, false},
        {"copied on a worker", TOpenCheck::Background, true},
        {"copied on a worker, the connection gone first", TOpenCheck::Background, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("word%1/Quellix.db3").arg(n++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        MakeDamagedRichFile(file);
        int heard = 0;
        auto db = std::make_unique<TQuellixDB>(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, c.check);
        ASSERT_FALSE(db->SetAsideFileName().isEmpty());
        db->OnSettingsCopied = [&heard] { ++heard; };
        EXPECT_TRUE(db->AwaitCopiedRows(kCopyAwaitMs));
        EXPECT_EQ(QueryText(*db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'Language'")),
                  QStringLiteral("German"));
        if (!c.keep)
            db.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(heard, c.keep ? 1 : 0);
    }
}

TEST_F(QuellixDBTest, ACopyAnotherStartsSweepTakesBeforeItIsHeldIsMadeAgain)
{
    // Another start removes the copies no run holds; a copy just made and not yet
    // held looks like one of those. The sweep here comes at that very moment.
    struct Case {
        const char* what;
        bool damaged;  // the salvage's copy, else the full check's
    } cases[] = {{"the full check's copy", false}, {"the salvage's copy", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("sweep%1/Quellix.db3").arg(n++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        if (c.damaged)
            MakeDamagedRichFile(file);
        else
            MakeUsageFile(file);
        QStringList made;
        bool swept = false;
        SetCopyMadeHook([&](const QString& path) {
            made << path;
            if (made.size() == 1) {
                RemoveLeftCopies(QFileInfo(path).absolutePath());
                swept = !QFileInfo::exists(path);
            }
        });
        {
            TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
            if (c.damaged) {
                EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs)) << "the salvage's copy ran on past its bound";
                // Every row a copy can keep, and the one the damaged file gained.
                EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")).toInt(), kRichUsageRows + 1);
            } else {
                db.SaveMinute(OneBooking(QStringLiteral("bob")));
                EXPECT_TRUE(db.AwaitFullCheck()) << "the full check ran on past its bound";
                EXPECT_EQ(QueryText(db, QStringLiteral("SELECT PARAM_VALUE = date('now', 'localtime') FROM CONFIG "
                                                       "WHERE PARAM_NAME = 'FullCheckDay'")),
                          QStringLiteral("1"));
            }
            EXPECT_FALSE(db.IsFallback());
        }
        SetCopyMadeHook({});
        EXPECT_TRUE(swept) << "the sweep found the copy unheld";
        ASSERT_EQ(made.size(), 2) << "one copy made again after the sweep";
        EXPECT_FALSE(QFileInfo::exists(made.at(1))) << "the copy used is gone at the end";
    }
}

TEST_F(QuellixDBTest, ACopyCutOffByTheProgramsEndGoesOnAtTheNextStartsAndTakesEveryRowOnce)
{
    // Three starts end while the copy runs, each at a batch a seeded draw picks; the
    // fourth finishes it. Every readable row is then in the new file once, the hour
    // recorded meanwhile holds its own bytes and the old ones once, and the rows
    // copied after a cut found their parents again (the application's usage row).
    const QString file = Path("Quellix.db3");
    MakeDamagedRichFile(file);
    const TCopyBatches batchesOf(150);
    std::mt19937 random(72);
    std::uniform_int_distribution<int> draw(1, 8);
    QString aside;
    for (int cut = 0; cut < 3; ++cut) {
        const int stopAt = draw(random);
        std::atomic<int> batches{0};
        std::atomic<bool> release{false};
        TQuellixDB::SetCopyBatchHook([&] {
            if (++batches < stopAt)
                return;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        auto db = std::make_unique<TQuellixDB>(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside,
                                               TOpenCheck::Background);
        ASSERT_FALSE(db->IsFallback()) << db->FallbackReason().toStdString();
        if (cut == 0) {
            aside = db->SetAsideFileName();
            ASSERT_FALSE(aside.isEmpty());
            db->SaveMinute(OneBooking(QStringLiteral("alice")));
        } else {
            EXPECT_TRUE(db->SetAsideFileName().isEmpty());
        }
        EXPECT_TRUE(db->CopyingRows()) << "start " << cut;
        ASSERT_TRUE(test::WaitUntil([&] { return batches.load() >= stopAt || !db->CopyingRows(); }));
        EXPECT_TRUE(db->CopyingRows()) << "start " << cut << " finished before batch " << stopAt;
        std::printf("[ measure  ] start %d ended at batch %d\n", cut, stopAt);
        release = true;
        db.reset();
        TPlainDB onDisk(file);
        EXPECT_EQ(QueryText(onDisk, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
                  QStringLiteral("1"));
    }
    TQuellixDB::SetCopyBatchHook({});
    LogCapture log(true);
    {
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
        EXPECT_FALSE(db.CopyingRows());
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QString::number(kRichUsageRows + 1));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) || '/' || SUM(DATA_OUT) FROM USAGE")),
                  QStringLiteral("%1/%2").arg(12497500 + 5 + 1000 + 100).arg(12497500 + 6 + 100 + 10));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT DATA_IN || '/' || DATA_OUT FROM USAGE WHERE DAY = "
                                               "'2026-03-02' AND HOUR = 14")),
                  QStringLiteral("1100/110"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM ADAPTER")), QStringLiteral("2"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT P.FILE_NAME || '/' || PU.DATA_IN || '/' || U.DAY || '/' || "
                                               "A.NAME FROM PROCESS_USAGE PU JOIN PROCESS P ON P.ID = PU.PROCESS_ID "
                                               "JOIN USAGE U ON U.ID = PU.USAGE_ID JOIN ADAPTER A ON A.ID = "
                                               "U.ADAPTER_ID")),
                  QStringLiteral("/usr/bin/curl/5/2020-01-01/Applications"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM HOUR WHERE STATUS = 'I'")), QStringLiteral("24"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check")), QStringLiteral("0"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
                  QStringLiteral("0"));
        EXPECT_EQ(db.KeptUsageDays(), QueryText(db, QStringLiteral("SELECT COUNT(DISTINCT DAY) FROM USAGE")).toInt());
    }
    EXPECT_TRUE(log.Lines().join('\n').contains(QStringLiteral("goes on where it stopped")))
        << log.Lines().join('\n').toStdString();
    // Finished: the next start copies nothing.
    TQuellixDB again(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    EXPECT_FALSE(again.CopyingRows());
    EXPECT_EQ(QueryText(again, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QString::number(kRichUsageRows + 1));
    EXPECT_EQ(FileSha256(aside), FileSha256(aside));
}

TEST_F(QuellixDBTest, ASecondRowForAnHourIsLeftOutWhetherTheCopyWasCutBetweenThemOrNot)
{
    // A damaged file whose unique index was broken holds a second row for an hour it
    // copies and for the hour recorded at the start. The first row of each hour is
    // taken, the second left out, by a copy that runs through and by one cut off
    // between the two rows (at a batch of the usage rows) and taken up again.
    for (const int cutAt : {0, 8, 20}) {
        const QString file = dir.filePath(QStringLiteral("cut%1/Quellix.db3").arg(cutAt));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        MakeRichUsageFile(file);
        {
            TPlainDB old(file);
            old.Exec(QStringLiteral("DROP INDEX IDX_USAGE_UNIQUE;"
                                    "INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                    "(9500, 40, 70, '2026-03-02', 14, 1000, 100), "
                                    "(9600, 40, 70, '2020-01-01', 0, 1000000, 1000000), "
                                    "(9601, 40, 70, '2026-03-02', 14, 7, 7)"));
        }
        {
            ASSERT_TRUE(quellix::test::DamageHeader(file));
        }
        const TCopyBatches batchesOf(150);
        std::atomic<int> batches{0};
        std::atomic<bool> release{false};
        TQuellixDB::SetCopyBatchHook([&] {
            if (cutAt == 0 || ++batches < cutAt)
                return;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        {
            TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
            ASSERT_FALSE(db.SetAsideFileName().isEmpty());
            db.SaveMinute(OneBooking(QStringLiteral("alice")));
            if (cutAt > 0) {
                ASSERT_TRUE(test::WaitUntil([&] { return batches.load() >= cutAt || !db.CopyingRows(); }));
                ASSERT_TRUE(db.CopyingRows()) << "cut at " << cutAt;
                {
                    TPlainDB onDisk(file);
                    const QStringList progress = QueryText(onDisk, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG "
                                                                                  "WHERE PARAM_NAME = 'SalvageCopy'"))
                                                     .split(QLatin1Char('\t'));
                    ASSERT_EQ(progress.size(), 3);
                    // Before the second rows (the usage rows are read 10th).
                    EXPECT_TRUE(progress[0].toInt() < 10 || (progress[0].toInt() == 10 && progress[1].toLongLong() < 9600))
                        << "cut at " << cutAt << ": " << progress.join(QLatin1Char(' ')).toStdString();
                }
                release = true;
            } else {
                EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
            }
        }
        TQuellixDB::SetCopyBatchHook({});
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
                  QStringLiteral("0"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QString::number(kRichUsageRows + 1));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT DATA_IN || '/' || DATA_OUT FROM USAGE U JOIN ADAPTER A ON "
                                               "A.ID = U.ADAPTER_ID WHERE A.NAME = 'eth0' AND DAY = '2020-01-01' AND "
                                               "HOUR = 0")),
                  QStringLiteral("0/0"))
            << "cut at " << cutAt;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT DATA_IN || '/' || DATA_OUT FROM USAGE WHERE DAY = "
                                               "'2026-03-02' AND HOUR = 14")),
                  QStringLiteral("1100/110"))
            << "cut at " << cutAt;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE")),
                  QString::number(12497500 + 5 + 1000 + 100))
            << "cut at " << cutAt;
    }
}

TEST_F(QuellixDBTest, ACopyWhoseFileIsGoneSaysSoOnceAndEnds)
{
    // Cut off at its first batch; the damaged file is then removed (or made
    // unreadable): the next start says the copy cannot be finished, once.
    for (const bool removed : {true, false}) {
        const QString file = dir.filePath(QStringLiteral("%1/Quellix.db3").arg(removed ? "gone" : "unreadable"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        MakeDamagedRichFile(file);
        std::atomic<bool> release{false};
        TQuellixDB::SetCopyBatchHook([&] {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        struct TGuard {
            ~TGuard() { TQuellixDB::SetCopyBatchHook({}); }
        } guard;
        QString aside;
        {
            TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
            aside = db.SetAsideFileName();
            ASSERT_FALSE(aside.isEmpty());
            release = true;
        }
        TQuellixDB::SetCopyBatchHook({});
        if (removed)
            ASSERT_TRUE(QFile::remove(aside));
        else
            ASSERT_EQ(::chmod(QFile::encodeName(aside).constData(), 0), 0);
        if (!removed && ::geteuid() == 0)
            continue;  // root reads it all the same
        for (int start = 0; start < 2; ++start) {
            LogCapture log;
            TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
            EXPECT_FALSE(db.CopyingRows());
            EXPECT_EQ(db.UnfinishedCopyFileName(), start == 0 ? aside : QString()) << removed;
            EXPECT_EQ(log.Lines().join('\n').contains(QStringLiteral("cannot be finished")), start == 0)
                << log.Lines().join('\n').toStdString();
        }
    }
}

namespace {

// The copy's bounds set for one test, the defaults again at the end of the scope.
struct TCopyBounds {
    TCopyBounds(int batchRows, int lockWaitMs)
    {
        TQuellixDB::SetCopyBatchRows(batchRows);
        TQuellixDB::SetCopyLockWaitBound(lockWaitMs);
    }
    ~TCopyBounds()
    {
        TQuellixDB::SetCopyBatchHook({});
        TQuellixDB::SetCopyBatchRows(0);
        TQuellixDB::SetCopyLockWaitBound(0);
        TFaultVfs::FailReads({});
    }
    TCopyBounds(const TCopyBounds&) = delete;
    TCopyBounds& operator=(const TCopyBounds&) = delete;
};

// How many usage rows and bytes a file holds, as "rows/DATA_IN".
QString UsageSum(TQuellixDB& db)
{
    return QueryText(db, QStringLiteral("SELECT COUNT(*) || '/' || SUM(DATA_IN) FROM USAGE"));
}

// UsageSum after a copy of the damaged file that nothing disturbs, made from a copy
// of it in a folder of its own.
QString QuietCopySum(const QString& damaged, const QString& folder)
{
    const QString quiet = folder + QStringLiteral("/Quellix.db3");
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(QFile::copy(damaged, quiet));
    TQuellixDB db(quiet, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    db.AwaitCheck();
    EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
    return UsageSum(db);
}

}  // namespace

TEST_F(QuellixDBTest, AnotherConnectionHoldingTheNewFilesLockDuringTheCopyCostsNoRow)
{
    // At the tenth batch another connection takes the new file's lock (a writer, an
    // exclusive writer, a reader in a transaction) and holds it several times the
    // connection's busy time-out; the copy waits it out. Whether the rows come
    // through the list of tables or from the pages, every one is in the new file in
    // the end, nothing is said lost, and no other copy of the program is made up.
    constexpr int kBusyMs = 150;
    constexpr int kHeldMs = 6 * kBusyMs;
    struct Case {
        const char* what;
        const char* take;
        bool pages;  // USAGE's root damaged: its rows are found in its pages
    } cases[] = {
        {"a writer", "BEGIN IMMEDIATE", false},
        {"an exclusive writer", "BEGIN EXCLUSIVE", false},
        {"a reader", "BEGIN; SELECT COUNT(*) FROM USAGE", false},
        {"a writer, the rows in the pages", "BEGIN IMMEDIATE", true},
        {"an exclusive writer, the rows in the pages", "BEGIN EXCLUSIVE", true},
        {"a reader, the rows in the pages", "BEGIN; SELECT COUNT(*) FROM USAGE", true},
    };
    int n = 0;
    QString quietSums[2];  // the rows through the list, from the pages
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("held%1/Quellix.db3").arg(n));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        if (c.pages) {
            MakeUsageFile(file);
            ASSERT_TRUE(DamagePage(file, RootPage(file, "USAGE")));
        } else {
            MakeDamagedRichFile(file);
        }
        const TCopyBounds bounds(150, 0);
        QString& quietSum = quietSums[c.pages ? 1 : 0];
        if (quietSum.isEmpty())
            quietSum = QuietCopySum(file, dir.filePath(QStringLiteral("quiet%1").arg(n)));
        ++n;
        TCopyGate gate(10);
        LogCapture log(true);
        TQuellixDB db(file, kBusyMs, TDamagedFile::SetAside, TOpenCheck::Background);
        // Damage deep inside is found by the background check.
        db.AwaitCheck();
        ASSERT_FALSE(db.SetAsideFileName().isEmpty());
        {
            TPlainDB other(file);
            ASSERT_TRUE(gate.Reached()) << "the copy ended before its tenth batch";
            other.SetBusyTimeout(10000);
            other.Exec(QString::fromLatin1(c.take));
            gate.Open();
            std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
            EXPECT_TRUE(db.CopyingRows()) << "the copy did not wait for the lock";
            other.Exec(QStringLiteral("ROLLBACK"));
        }
        EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
        EXPECT_EQ(UsageSum(db), quietSum);
        EXPECT_TRUE(db.CopyStoppedReason().isEmpty()) << db.CopyStoppedReason().toStdString();
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
                  QStringLiteral("0"));
        const QString lines = log.Lines().join('\n');
        EXPECT_FALSE(lines.contains(QStringLiteral("not read"))) << lines.toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("not found in its pages"))) << lines.toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("another copy"))) << lines.toStdString();
    }
}

TEST_F(QuellixDBTest, ALockHeldPastTheCopysWaitStopsItWithItsProgressKeptForTheNextStart)
{
    const QString file = Path("Quellix.db3");
    MakeDamagedRichFile(file);
    const TCopyBounds bounds(150, 400);
    const QString quietSum = QuietCopySum(file, Path("quiet"));
    TCopyGate gate(10);
    LogCapture log(true);
    {
        TQuellixDB db(file, 100, TDamagedFile::SetAside, TOpenCheck::Background);
        ASSERT_FALSE(db.SetAsideFileName().isEmpty());
        TPlainDB other(file);
        ASSERT_TRUE(gate.Reached());
        other.SetBusyTimeout(10000);
        other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        gate.Open();
        EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
        EXPECT_TRUE(db.CopyStoppedReason().contains(QStringLiteral("database is locked")))
            << db.CopyStoppedReason().toStdString();
        EXPECT_GT(db.KeptRows(), 0);
        other.Exec(QStringLiteral("ROLLBACK"));
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
                  QStringLiteral("1"));
        EXPECT_LT(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")).toInt(), kRichUsageRows);
    }
    const QString lines = log.Lines().join('\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("the next start goes on with it"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("another copy"))) << lines.toStdString();
    TQuellixDB::SetCopyBatchHook({});
    TQuellixDB db(file, 100, TDamagedFile::SetAside, TOpenCheck::Background);
    EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
    EXPECT_TRUE(db.CopyStoppedReason().isEmpty());
    EXPECT_EQ(UsageSum(db), quietSum);
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
              QStringLiteral("0"));
}

TEST_F(QuellixDBTest, AnIOErrorReadingThePrivateCopyStopsTheCopyWithItsProgressKeptForTheNextStart)
{
    // No damage: the disk fails the reads of the private copy from the twelfth batch
    // on. Nothing is skipped as damaged, the copy stops and says why, and the next
    // start, whose reads go through, takes the rest.
    const QString file = Path("Quellix.db3");
    MakeDamagedRichFile(file);
    const TCopyBounds bounds(150, 0);
    const QString quietSum = QuietCopySum(file, Path("quiet"));
    std::atomic<int> batches{0};
    TQuellixDB::SetCopyBatchHook([&] {
        if (++batches == 12)
            TFaultVfs::FailReads(QStringLiteral(".Quellix-salvage-"));
    });
    LogCapture log(true);
    {
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        ASSERT_FALSE(db.SetAsideFileName().isEmpty());
        EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
        EXPECT_TRUE(db.CopyStoppedReason().contains(QStringLiteral("disk I/O error")))
            << db.CopyStoppedReason().toStdString();
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
                  QStringLiteral("1"));
        EXPECT_LT(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")).toInt(), kRichUsageRows);
    }
    const QString lines = log.Lines().join('\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("its private copy cannot be read"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("damaged parts skipped"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("found in its pages"))) << lines.toStdString();
    TFaultVfs::FailReads({});
    TQuellixDB::SetCopyBatchHook({});
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
    EXPECT_TRUE(db.CopyStoppedReason().isEmpty());
    EXPECT_EQ(UsageSum(db), quietSum);
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
              QStringLiteral("0"));
}

namespace {

// The test's own reading of a file's pages, kept apart from the program's: every
// cell of a table leaf page (type 13) whose record is a usage row's (the ID stored
// as NULL, two integers, a text, three integers), as DAY HOUR DATA_IN DATA_OUT.
// A cell or record that does not fit its page is left out; a cut page ends there.
std::multiset<QString> DecodeUsageCells(const QString& file)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const auto* bytes = reinterpret_cast<const uint8_t*>(all.constData());
    const int64_t size = all.size();
    std::multiset<QString> cells;
    const auto varint = [&](int64_t& at, int64_t end, uint64_t& v) {
        v = 0;
        for (int i = 0; i < 9; ++i) {
            if (at >= end)
                return false;
            const uint8_t b = bytes[at++];
            v = i == 8 ? (v << 8) | b : (v << 7) | (b & 0x7f);
            if (i == 8 || !(b & 0x80))
                return true;
        }
        return false;
    };
    for (int64_t page = 0; page * kPageSize < size; ++page) {
        const int64_t base = page * kPageSize;
        const int64_t end = std::min(size, base + kPageSize);
        const int64_t header = base + (page == 0 ? 100 : 0);
        if (header + 8 > end || bytes[header] != 13)
            continue;
        const int count = (bytes[header + 3] << 8) | bytes[header + 4];
        for (int i = 0; i < count; ++i) {
            const int64_t pointer = header + 8 + 2 * i;
            if (pointer + 2 > end)
                break;
            int64_t at = base + ((bytes[pointer] << 8) | bytes[pointer + 1]);
            uint64_t payload = 0;
            uint64_t rowid = 0;
            if (!varint(at, end, payload) || !varint(at, end, rowid) || at + int64_t(payload) > end)
                continue;
            const int64_t recordEnd = at + int64_t(payload);
            int64_t h = at;
            uint64_t headerSize = 0;
            if (!varint(h, recordEnd, headerSize))
                continue;
            std::vector<uint64_t> types;
            const int64_t headerEnd = at + int64_t(headerSize);
            while (h < headerEnd) {
                uint64_t t = 0;
                if (!varint(h, headerEnd, t))
                    break;
                types.push_back(t);
            }
            const uint64_t ints[] = {1, 2, 3, 4, 6, 8};
            const auto isInt = [](uint64_t t) { return (t >= 1 && t <= 6) || t == 8 || t == 9; };
            if (types.size() != 7 || types[0] != 0 || !isInt(types[1]) || !isInt(types[2]) || types[3] < 13
                || types[3] % 2 == 0 || !isInt(types[4]) || !isInt(types[5]) || !isInt(types[6]))
                continue;
            int64_t body = headerEnd;
            QStringList values;
            for (size_t k = 1; k < 7; ++k) {
                const uint64_t t = types[k];
                if (k == 3) {
                    const int64_t n = int64_t(t - 13) / 2;
                    values << QString::fromUtf8(reinterpret_cast<const char*>(bytes + body), n);
                    body += n;
                    continue;
                }
                const int64_t n = t >= 8 ? 0 : int64_t(ints[t - 1]);
                int64_t v = t == 9 ? 1 : 0;
                if (n > 0)
                    v = static_cast<int8_t>(bytes[body]);
                for (int64_t b = 1; b < n; ++b)
                    v = (v << 8) | bytes[body + b];
                body += n;
                if (k >= 4)
                    values << QString::number(v);
            }
            if (body != recordEnd)
                continue;
            cells.insert(values.join(' '));
        }
    }
    return cells;
}

std::multiset<QString> KeptUsageCells(TQuellixDB& db)
{
    std::multiset<QString> cells;
    for (const QString& row : QueryText(db, QStringLiteral("SELECT GROUP_CONCAT(DAY || ' ' || HOUR || ' ' || DATA_IN "
                                                           "|| ' ' || DATA_OUT, ',') FROM USAGE"))
                                  .split(',', Qt::SkipEmptyParts))
        cells.insert(row);
    return cells;
}

}  // namespace

TEST_F(QuellixDBTest, EveryUsageCellOnATableLeafPageComesBackAndNothingElse)
{
    // What the list of tables no longer leads to is read from the pages: the cells
    // kept are exactly those the test's own page reader decodes (less the row whose
    // day no program of ours writes), whatever the damage.
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
    } cases[] = {
        {"cut inside a page",
         [](const QString& f) {
             QFile file(f);
             ASSERT_TRUE(file.resize((file.size() / kPageSize) * 6 / 10 * kPageSize + 1234));
         }},
        {"a zeroed schema page", [](const QString& f) { OverwritePage(f, 1, '\0'); }},
        {"a zeroed table root page", [](const QString& f) { OverwritePage(f, RootPage(f, "USAGE"), '\0'); }},
        {"a zeroed table leaf page", [](const QString& f) { OverwritePage(f, LeafPages(f, "USAGE").at(7), '\0'); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("pages%1/Quellix.db3").arg(n++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        MakeRichUsageFile(file);
        c.damage(file);
        std::multiset<QString> decoded = DecodeUsageCells(file);
        decoded.erase(QStringLiteral("2020-13-45 1 1 1"));
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
        ASSERT_FALSE(db.SetAsideFileName().isEmpty()) << c.what;
        const std::multiset<QString> kept = KeptUsageCells(db);
        std::printf("[ measure  ] %s: %zu usage cells kept, %zu decoded by the test's page reader\n", c.what,
                    kept.size(), decoded.size());
        EXPECT_GT(decoded.size(), 1000u) << c.what;
        EXPECT_EQ(kept, decoded) << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check")), QStringLiteral("0"))
            << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE U JOIN ADAPTER A ON A.ID = U.ADAPTER_ID "
                                               "JOIN USER S ON S.ID = U.USER_ID WHERE A.NAME = 'eth0' AND S.NAME = "
                                               "'alice'")),
                  QString::number(kept.size() - kept.count(QStringLiteral("2020-01-01 0 5 6"))))
            << c.what;
    }
}

TEST_F(QuellixDBTest, AGeneratedKnownColumnIsNeverComputedAndItsStoredRowsComeBackFromThePages)
{
    // The damaged file declares DATA_OUT as its own expression: reading the table
    // through SQLite would run it for every row. The table is refused there, and
    // the rows as stored (their real DATA_OUT) come back from the pages.
    const QString file = Path("Quellix.db3");
    MakeRichUsageFile(file);
    {
        TPlainDB db(file);
        const QString sql = QueryText(db, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'USAGE'"));
        const QString generated = QString(sql).replace(
            QStringLiteral("DATA_OUT BIGINT NOT NULL"),
            QStringLiteral("DATA_OUT BIGINT GENERATED ALWAYS AS (DATA_IN * 1000 + length(hex(zeroblob(100000))))"));
        ASSERT_NE(generated, sql);
        db.Exec(QStringLiteral("PRAGMA writable_schema = ON"));
        db.Exec(QStringLiteral("UPDATE sqlite_master SET sql = '%1' WHERE name = 'USAGE'").arg(generated));
    }
    std::multiset<QString> decoded = DecodeUsageCells(file);
    decoded.erase(QStringLiteral("2020-13-45 1 1 1"));
    {
        ASSERT_TRUE(quellix::test::DamageHeader(file));
    }
    LogCapture log;
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    EXPECT_TRUE(log.Lines().join('\n').contains(QStringLiteral("its column DATA_OUT is generated")))
        << log.Lines().join('\n').toStdString();
    EXPECT_EQ(decoded.size(), size_t(kRichUsageRows));
    EXPECT_EQ(KeptUsageCells(db), decoded);
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT SUM(DATA_OUT) FROM USAGE")), QStringLiteral("12497506"));
}

TEST_F(QuellixDBTest, CopiedRowsAreHeldToEveryBoundOfARestore)
{
    // A damaged file whose rows each pass the value rules, but not as a whole: other
    // computers' hours above the exchange's hourly bound, and more usage than any sum
    // over the table can count.
    const QString file = Path("Quellix.db3");
    MakeRichUsageFile(file);
    constexpr int64_t kMaxHour = 100'000'000'000LL / 8 * 3600;  // the value rules' bound of an hour
    constexpr int64_t hours = 26'852;  // three years and three weeks
    {
        TPlainDB db(file);
        db.Exec(QStringLiteral("INSERT INTO PEER (ID, NAME) VALUES (5, 'mallory');"
                               "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < %1) "
                               "INSERT INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT 5, "
                               "date('now', '-' || (N / 24) || ' days'), N % 24, 45000000000000, 45000000000000 FROM H;"
                               "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < 109999) "
                               "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT 40, 70, "
                               "date('2005-01-01', '+' || (N / 24) || ' days'), N % 24, %2, %2 FROM H")
                    .arg(hours - 1)
                    .arg(kMaxHour));
        ASSERT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM PEER_USAGE")), QString::number(hours));
        // The file as it is: a sum of both columns cannot be taken.
        EXPECT_GT(QueryText(db, QStringLiteral("SELECT TOTAL(DATA_IN) + TOTAL(DATA_OUT) FROM USAGE")).toDouble(),
                  9.3e18);
    }
    {
        ASSERT_TRUE(quellix::test::DamageHeader(file));
    }
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    // Every hour is kept, each lowered to the bound.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM PEER_USAGE")), QString::number(hours));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT MAX(DATA_IN) FROM PEER_USAGE")),
              QString::number(kMaxPeerBytesPerHour));
    // Every sum over the tables can be taken, now and after the next start.
    const QString usage = QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) + SUM(DATA_OUT) FROM USAGE"));
    EXPECT_FALSE(usage.isEmpty());
    EXPECT_LT(QueryText(db, QStringLiteral("SELECT TOTAL(DATA_IN) FROM USAGE")).toDouble(), kMaxTableBytes);
    EXPECT_GT(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE WHERE DATA_IN = %1").arg(kMaxHour)).toInt(),
              100000);
    QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) + SUM(DATA_OUT) FROM PEER_USAGE"));
    std::vector<TPeerUsage> peers;
    EXPECT_NO_THROW(peers = db.GetPeerUsage(EncodeDate(2000, 1, 1), EncodeDate(2100, 1, 1)));
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].DataIn, hours * kMaxPeerBytesPerHour);
}

TEST_F(QuellixDBTest, AFileDamagedInsideItsUsageKeepsTheDaysAroundTheDamage)
{
    const QString file = Path("Quellix.db3");
    MakeRichUsageFile(file);
    OverwritePage(file, LeafPages(file, "USAGE").at(3), '\0');
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    EXPECT_GT(db.KeptUsageDays(), 150);
    EXPECT_LT(db.KeptUsageDays(), 209);
    EXPECT_GT(db.KeptRows(), 4000);
}

namespace {

// Rows added to USAGE while an index did not take them: the index misses them, the
// table is whole. SQLite's quick check does not see it.
void HideRowsFromIndex(const QString& file, const char* index, const QString& insert)
{
    TPlainDB db(file);
    const QString sql = QueryText(db, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'")
                                          .arg(QString::fromLatin1(index)));
    db.Exec(QStringLiteral("PRAGMA writable_schema = ON"));
    db.Exec(QStringLiteral("UPDATE sqlite_master SET sql = '%1 WHERE 0' WHERE name = '%2'")
                .arg(sql, QString::fromLatin1(index)));
    db.Exec(QStringLiteral("PRAGMA writable_schema = OFF"));
    {
        TPlainDB other(file);  // reads the changed schema
        other.Exec(insert);
        other.Exec(QStringLiteral("PRAGMA writable_schema = ON"));
        other.Exec(QStringLiteral("UPDATE sqlite_master SET sql = '%1' WHERE name = '%2'")
                       .arg(sql, QString::fromLatin1(index)));
    }
}

}  // namespace

TEST_F(QuellixDBTest, AnIndexThatMissesRowsIsRebuiltInPlaceAndTheFileAsItWasKept)
{
    // Found by the check at the open or by the background check before the first
    // write: either way the indexes are rebuilt, a copy as the file was is kept, and
    // recording goes on into the same file with all its rows.
    for (const TOpenCheck check : {TOpenCheck::Now, TOpenCheck::Background}) {
        const QString file = dir.filePath(QStringLiteral("check%1/Quellix.db3").arg(int(check)));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        MakeUsageFile(file);
        HideRowsFromIndex(file, "IDX_USAGE_DAY",
                          QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                         "VALUES (1, 1, '2021-06-01', 3, 7, 8)"));
        {
            TPlainDB plain(file);
            ASSERT_EQ(QueryText(plain, QStringLiteral("PRAGMA quick_check(1)")), QStringLiteral("ok"));
            ASSERT_NE(QueryText(plain, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            // A day query through the index misses the row.
            ASSERT_EQ(QueryText(plain, QStringLiteral("SELECT COUNT(*) FROM USAGE INDEXED BY IDX_USAGE_DAY WHERE "
                                                      "DAY = '2021-06-01'")),
                      QStringLiteral("0"));
        }
        const QByteArray digest = FileSha256(file);
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, check);
        int told = 0;
        db.OnCheckFailed = [&] { ++told; };
        db.SaveMinute(OneBooking(QStringLiteral("bob")));
        // In the background the quick check lets the write through (it matches no
        // index); the full check that follows at the first start finds the index.
        EXPECT_TRUE(db.AwaitFullCheck());
        EXPECT_FALSE(db.CheckPending());
        EXPECT_FALSE(db.FullCheckPending());
        EXPECT_EQ(told, 0);
        EXPECT_FALSE(db.IsFallback());
        EXPECT_TRUE(db.SetAsideFileName().isEmpty());
        EXPECT_EQ(db.FileName(), file);
        ASSERT_FALSE(db.RepairedCopyFileName().isEmpty());
        EXPECT_TRUE(db.RepairedCopyFileName().startsWith(file + QStringLiteral(".damaged-")));
        EXPECT_EQ(FileMode(db.RepairedCopyFileName()), 0600);
        {
            TPlainDB kept(db.RepairedCopyFileName());
            // The file as the check found it: in the background, after the first save.
            EXPECT_EQ(QueryText(kept, QStringLiteral("SELECT COUNT(*) FROM USAGE")),
                      check == TOpenCheck::Now ? QStringLiteral("5001") : QStringLiteral("5002"));
            EXPECT_NE(QueryText(kept, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        }
        EXPECT_EQ(QDir(QFileInfo(file).path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).size(), 1);
        TPlainDB onDisk(file);
        EXPECT_EQ(QueryText(onDisk, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        EXPECT_EQ(QueryText(onDisk, QStringLiteral("SELECT COUNT(*) FROM USAGE INDEXED BY IDX_USAGE_DAY WHERE DAY = "
                                                   "'2021-06-01'")),
                  QStringLiteral("1"));
        EXPECT_EQ(QueryText(onDisk, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QStringLiteral("5002"));
        EXPECT_NE(FileSha256(file), digest);
        QFile::remove(db.RepairedCopyFileName());
    }
}

TEST_F(QuellixDBTest, AnIndexThatCannotBeRebuiltSetsTheFileAsideWithItsRows)
{
    // A second row for an hour the unique index never took: the index cannot be
    // built again, so the file is set aside (and no copy of it made twice), and its
    // rows, the first of the two hours, are kept in the new file.
    const QString file = Path("Quellix.db3");
    MakeUsageFile(file);
    HideRowsFromIndex(file, "IDX_USAGE_UNIQUE",
                      QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                     "VALUES (1, 1, '2020-01-01', 0, 7, 8)"));
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    // The quick check matches no index: the first save goes into the file, and the
    // full check that follows finds the index.
    db.SaveMinute(OneBooking(QStringLiteral("bob")));
    EXPECT_TRUE(db.AwaitFullCheck());
    EXPECT_TRUE(db.RepairedCopyFileName().isEmpty());
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    {
        TPlainDB aside(db.SetAsideFileName());
        EXPECT_EQ(QueryText(aside, QStringLiteral("SELECT COUNT(*) FROM USAGE NOT INDEXED")), QStringLiteral("5002"));
    }
    EXPECT_EQ(FilesNamed(dir, QStringLiteral(".damaged-")), QStringList{QFileInfo(db.SetAsideFileName()).fileName()});
    EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QStringLiteral("5001"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT DATA_IN FROM USAGE WHERE DAY = '2020-01-01' AND HOUR = 0")),
              QStringLiteral("0"));
}

TEST_F(QuellixDBTest, AFileThatIsNotADatabaseAtTheProgramsPlaceIsSetAside)
{
    const QString file = Path("Quellix.db3");
    {
        QFile letter(file);
        ASSERT_TRUE(letter.open(QIODevice::WriteOnly));
        letter.write(QByteArray("This is not a database at all, it is a letter.\n").repeated(200));
    }
    const QByteArray digest = FileSha256(file);
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    EXPECT_FALSE(db.IsFallback());
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    EXPECT_TRUE(db.SetAsideReason().contains(QStringLiteral("file is not a database")))
        << db.SetAsideReason().toStdString();
    EXPECT_EQ(FileSha256(db.SetAsideFileName()), digest);
    EXPECT_EQ(db.KeptUsageDays(), 0);
    EXPECT_EQ(db.KeptRows(), 0);
    db.SaveMinute(OneBooking(QStringLiteral("bob")));
    TPlainDB onDisk(file);
    EXPECT_EQ(QueryText(onDisk, QStringLiteral("SELECT SUM(DATA_IN) FROM USAGE")), QStringLiteral("100"));
}

TEST_F(QuellixDBTest, AFileElsewhereWhoseIndexMissesRowsIsNeverWritten)
{
    const QString file = Path("other.db3");
    MakeUsageFile(file);
    HideRowsFromIndex(file, "IDX_USAGE_DAY",
                      QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                     "VALUES (1, 1, '2021-06-01', 3, 7, 8)"));
    const QByteArray digest = FileSha256(file);
    {
        TQuellixDB db(file);
        ExpectWorkingMemoryDatabase(db);
        EXPECT_TRUE(db.RepairedCopyFileName().isEmpty());
    }
    EXPECT_EQ(FileSha256(file), digest);
    EXPECT_TRUE(FilesNamed(dir, QStringLiteral(".damaged-")).isEmpty());
}

TEST_F(QuellixDBTest, AReadErrorInsideAQueryIsRaisedNotTheEndOfTheRows)
{
    const QString file = Path("damaged.db3");
    {
        // One table alone: every page after the root is one of its leaves.
        TPlainDB db(file);
        db.Exec(QStringLiteral("CREATE TABLE T (A); WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H "
                               "WHERE N < 4999) INSERT INTO T SELECT randomblob(200) FROM H"));
    }
    ASSERT_TRUE(DamagePage(file, 20));
    TPlainDB db(file);
    db.Prepare(QStringLiteral("SELECT A FROM T"));
    TSQLiteFinalizer finalizer(db);
    int rows = 0;
    EXPECT_THROW(
        {
            while (db.Step())
                ++rows;
        },
        ESQLiteException);
    EXPECT_LT(rows, 5000);
    EXPECT_EQ(db.Statement(), nullptr);
}

TEST_F(QuellixDBTest, ASchemaVersionBelowZeroIsUnusable)
{
    {
        TPlainDB db(Path("negative.db3"));
        db.Exec(QStringLiteral("PRAGMA user_version = -3"));
    }
    const QByteArray digest = FileSha256(Path("negative.db3"));
    {
        TQuellixDB db(Path("negative.db3"));
        ExpectWorkingMemoryDatabase(db);
        EXPECT_TRUE(db.FallbackReason().contains(QStringLiteral("-3"))) << db.FallbackReason().toStdString();
    }
    EXPECT_EQ(FileSha256(Path("negative.db3")), digest);
}

TEST_F(QuellixDBTest, AFileMadeThroughADanglingLinkIsPrivate)
{
    ASSERT_TRUE(QFile::link(Path("elsewhere.db3"), Path("Quellix.db3")));
    const mode_t previous = ::umask(022);
    {
        TQuellixDB db(Path("Quellix.db3"));
        EXPECT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
    }
    ::umask(previous);
    EXPECT_EQ(FileMode(Path("elsewhere.db3")), 0600);
}

TEST_F(QuellixDBTest, APathLongerThanSQLiteAcceptsNamesTheCause)
{
    QString folder = dir.path();
    while (folder.size() < 600)
        folder += QStringLiteral("/") + QString(100, QLatin1Char('f'));
    ASSERT_TRUE(QDir().mkpath(folder));
    TQuellixDB db(folder + QStringLiteral("/Quellix.db3"));
    EXPECT_TRUE(db.IsFallback());
    EXPECT_TRUE(db.FallbackReason().contains(QStringLiteral("SQLite accepts less than")))
        << db.FallbackReason().toStdString();
}

TEST_F(QuellixDBTest, ABusyFileWaitsAndIsUsedOnceFree)
{
    const QString file = Path("Quellix.db3");
    TPlainDB other(file);
    other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    SetTickCountFixed(1000000);
    {
        TQuellixDB db(file, /*busyTimeoutMs=*/50);
        EXPECT_FALSE(db.IsFallback()) << "busy is no reason to give the file up";
        EXPECT_TRUE(db.IsWaiting());
        EXPECT_EQ(db.WaitReason(), QStringLiteral("The database file is locked: database is locked"));
        EXPECT_FALSE(db.RetryOpen()) << "not tried again before its time";
        SetTickCountFixed(1000000 + TQuellixDB::kRetryOpenMs);
        EXPECT_FALSE(db.RetryOpen()) << "still busy";
        other.Exec(QStringLiteral("COMMIT"));
        EXPECT_FALSE(db.RetryOpen()) << "not tried again before its time";
        SetTickCountFixed(1000000 + 2 * TQuellixDB::kRetryOpenMs);
        EXPECT_TRUE(db.RetryOpen());
        EXPECT_FALSE(db.IsWaiting());
        EXPECT_FALSE(db.IsFallback());
        EXPECT_EQ(db.FileName(), file);
        EXPECT_EQ(Version(db), kQuellixSchemaVersion);
    }
    SetTickCountFixed(0);
}

TEST_F(QuellixDBTest, ANewFileWhoseWriteLockIsTakenWaitsForItToCreateTheSchema)
{
    // Another copy that started a moment earlier holds the write lock: a schema
    // set-up that read first and asked for the write lock later would be refused at
    // once, without the busy wait.
    const QString file = Path("Quellix.db3");
    TPlainDB other(file);
    other.Exec(QStringLiteral("BEGIN IMMEDIATE; CREATE TABLE OTHER (A)"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Exec(QStringLiteral("COMMIT"));
    });
    TQuellixDB db(file);
    release.join();
    EXPECT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
    EXPECT_FALSE(db.IsWaiting());
    EXPECT_EQ(Version(db), kQuellixSchemaVersion);
}

namespace {

constexpr int kPowerCutSaves = 6;

// Save k books 2^k bytes each way, so the sums tell exactly which saves a file
// holds; three saves update an hour's rows, three start the next hour's.
TMinuteBooking PowerCutBooking(int k)
{
    const int64_t bytes = k < 0 ? 0 : int64_t{1} << k;
    TMinuteBooking booking;
    booking.LastSeen = EncodeDate(2026, 3, 2) + 0.5;
    booking.User = QStringLiteral("alice");
    booking.Day = EncodeDate(2026, 3, 2);
    booking.Hour = 10 + std::max(k, 0) / 3;
    booking.Adapters = {{QStringLiteral("eth0"), QStringLiteral("Ethernet"), akInterface, true},
                        {ApplicationsAdapterName(), QStringLiteral("Applications"), akApplications, true}};
    booking.Usage = {{QStringLiteral("eth0"), bytes, bytes}};
    booking.ApplicationsAdapter = ApplicationsAdapterName();
    booking.Processes = {{QStringLiteral("/usr/bin/app"), QStringLiteral("App"), bytes, bytes}};
    return booking;
}

struct TPowerCutVerdict {
    int States = 0;
    int Damaged = 0;  // does not open, or fails the integrity check
    int Lost = 0;     // misses a save that had returned, or holds part of one
    std::string FirstProblem;
};

// Opens a crash state as the next start would (through the platform's own VFS, so
// a hot journal is played back) and judges it.
void Judge(const TCrashState& state, const QString& folder, TPowerCutVerdict& verdict)
{
    ++verdict.States;
    const std::string where = "cut before sync " + std::to_string(state.Point) + ", unsynced changes "
                              + state.Kind.toStdString() + ": ";
    auto problem = [&](int& counter, const std::string& what) {
        ++counter;
        if (verdict.FirstProblem.empty())
            verdict.FirstProblem = where + what;
    };
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("/Quellix.db3"));
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK) {
        problem(verdict.Damaged, "does not open");
        sqlite3_close(db);
        return;
    }
    auto text = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        QString result = QStringLiteral("<error>");
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW)
                result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            else if (rc == SQLITE_DONE)
                result = QStringLiteral("<no row>");
        }
        if (result == QLatin1String("<error>"))
            result += QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        return result;
    };
    // The next start's own sync setting plays no part in what the cut left: the
    // playback of a hot journal need not reach the disk here.
    text("PRAGMA synchronous = OFF");
    const QString check = text("PRAGMA integrity_check");
    if (check != QLatin1String("ok")) {
        problem(verdict.Damaged, "integrity check: " + check.toStdString());
        sqlite3_close(db);
        return;
    }
    // Every returned save, and whole saves only, in their order: the sums are 2^m - 1.
    const QString sums = text("SELECT TOTAL(U.DATA_IN) || ' ' || TOTAL(U.DATA_OUT) || ' ' || "
                              "(SELECT TOTAL(DATA_IN) FROM PROCESS_USAGE) FROM USAGE U JOIN ADAPTER A ON A.ID = "
                              "U.ADAPTER_ID WHERE A.NAME = 'eth0'");
    sqlite3_close(db);
    const QStringList parts = sums.split(QLatin1Char(' '));
    const auto in = static_cast<int64_t>(parts.value(0).toDouble());
    const bool whole = parts.size() == 3 && parts.value(1).toDouble() == in && parts.value(2).toDouble() == in
                       && ((in + 1) & in) == 0;
    const int64_t returned = (int64_t{1} << state.Marks.size()) - 1;
    if (!whole || in < returned)
        problem(verdict.Lost, "holds " + sums.toStdString() + " with " + std::to_string(state.Marks.size())
                                  + " saves returned");
}

// kPowerCutSaves minute saves with `synchronous`, then every crash state judged.
TPowerCutVerdict PowerCutDuringSaves(const QString& folder, const QString& synchronous)
{
    TFaultVfs& vfs = TFaultVfs::Install();
    TPowerCutVerdict verdict;
    {
        TQuellixDB db(folder + QStringLiteral("/Quellix.db3"));
        EXPECT_FALSE(db.IsFallback());
        if (!synchronous.isEmpty()) {
            TSQLiteLock lock(db);
            db.Exec(QStringLiteral("PRAGMA synchronous = ") + synchronous);
        }
        db.SaveMinute(PowerCutBooking(-1));  // the adapters' rows
        vfs.StartRecording(folder);
        for (int k = 0; k < kPowerCutSaves; ++k) {
            db.SaveMinute(PowerCutBooking(k));
            vfs.Mark(k);
        }
        vfs.StopRecording();
        EXPECT_TRUE(vfs.SawOpen()) << "the connection did not go through the power-cut VFS";
    }
    // One draw of each random kind per cut: a few hundred states, not every one.
    QTemporaryDir stateDir(folder + QStringLiteral("-states-XXXXXX"));
    for (const TCrashState& state : vfs.CrashStates(/*samples=*/1, /*seed=*/47)) {
        QDir folderOfState(stateDir.path());
        for (const QString& name : folderOfState.entryList(QDir::Files))
            folderOfState.remove(name);
        if (!stateDir.isValid() || !quellix::test::WriteCrashState(state, stateDir.path())) {
            ADD_FAILURE() << "cannot write a crash state";
            break;
        }
        Judge(state, stateDir.path(), verdict);
    }
    return verdict;
}

}  // namespace

TEST_F(QuellixDBTest, APowerCutAtAnySyncOfTheMinuteSaveKeepsEverySaveThatReturned)
{
    // The program's own setting first; NORMAL shows that the cuts find what they
    // are meant to find (its journal's removal is never synced).
    const struct {
        const char* synchronous;
        bool safe;
    } cases[] = {{"", true}, {"NORMAL", false}};
    // In memory where the system has it: the VFS models the disk, so the device's
    // own syncs would only cost time.
    QTemporaryDir shm(QStringLiteral("/dev/shm/qx-power-cut-XXXXXX"));
    const QDir base(shm.isValid() ? shm.path() : dir.path());
    for (const auto& c : cases) {
        const QString folder = base.filePath(QString::fromLatin1(*c.synchronous ? c.synchronous : "program"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const TPowerCutVerdict verdict = PowerCutDuringSaves(folder, QString::fromLatin1(c.synchronous));
        const std::string mode = *c.synchronous ? c.synchronous : "the program's setting";
        EXPECT_GT(verdict.States, 5 * kPowerCutSaves) << mode;
        if (c.safe) {
            EXPECT_EQ(verdict.Damaged, 0) << mode << ": " << verdict.FirstProblem;
            EXPECT_EQ(verdict.Lost, 0) << mode << ": " << verdict.FirstProblem;
        } else {
            EXPECT_GT(verdict.Lost + verdict.Damaged, 0) << mode << ": no state lost a save";
        }
        std::printf("%s: %d crash states, %d damaged, %d lost a returned save\n", mode.c_str(), verdict.States,
                    verdict.Damaged, verdict.Lost);
    }
}

// --- usage kept at a quit --------------------------------------------------------------

namespace {

TMinuteBooking HourBooking(int hour, int64_t bytes, bool applications)
{
    TMinuteBooking booking;
    booking.LastSeen = EncodeDate(2026, 3, 2) + hour / 24.0;
    booking.User = QStringLiteral("alice");
    booking.Day = EncodeDate(2026, 3, 2);
    booking.Hour = hour;
    booking.Adapters = {{QStringLiteral("eth0"), QStringLiteral("Ethernet"), akInterface, true},
                        {ApplicationsAdapterName(), QStringLiteral("Applications"), akApplications, true}};
    booking.Usage = {{QStringLiteral("eth0"), bytes, 2 * bytes}};
    if (applications) {
        booking.ApplicationsAdapter = ApplicationsAdapterName();
        booking.Processes = {{QStringLiteral("/usr/bin/app"), QStringLiteral("App"), bytes, 0}};
    }
    return booking;
}

// "in out" of eth0's row of the hour, and the applications' bytes in of that hour.
QString HourBytes(TQuellixDB& db, int hour)
{
    return QueryText(db, QStringLiteral("SELECT TOTAL(U.DATA_IN) || ' ' || TOTAL(U.DATA_OUT) || ' ' || "
                                        "(SELECT TOTAL(P.DATA_IN) FROM PROCESS_USAGE P JOIN USAGE V ON V.ID = "
                                        "P.USAGE_ID WHERE V.HOUR = %1) FROM USAGE U JOIN ADAPTER A ON A.ID = "
                                        "U.ADAPTER_ID WHERE A.NAME = 'eth0' AND U.HOUR = %1")
                                 .arg(hour));
}

QStringList KeptFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.unsaved-*")}, QDir::Files);
}

}  // namespace

TEST_F(QuellixDBTest, UsageKeptAtAQuitIsBookedIntoItsHoursExactlyOnce)
{
    const QString file = Path("Quellix.db3");
    TQuellixDB db(file);
    db.SaveMinute(HourBooking(10, 100, true));
    const QString kept = KeepBookings(file, {HourBooking(10, 5, true), HourBooking(11, 7, false)});
    EXPECT_TRUE(kept.startsWith(file + QStringLiteral(".unsaved-"))) << kept.toStdString();
    EXPECT_EQ(FileMode(kept), 0600);
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    const QByteArray keptBytes = keptFile.readAll();
    keptFile.close();
    const QString id = QFileInfo(kept).fileName().section(QStringLiteral(".unsaved-"), 1);

    EXPECT_EQ(db.BookKeptUsage(), 1);
    EXPECT_TRUE(KeptFiles(dir.path()).isEmpty());
    EXPECT_EQ(HourBytes(db, 10), QStringLiteral("105.0 210.0 105.0"));
    EXPECT_EQ(HourBytes(db, 11), QStringLiteral("7.0 14.0 0.0"));
    EXPECT_EQ(db.BookKeptUsage(), 0);

    // A crash between the booking's commit and the file's removal leaves both the
    // file and the booking's mark: the file goes, nothing is booked again.
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('KeptUsage:%1', 'x')").arg(id));
    }
    {
        QFile back(kept);
        ASSERT_TRUE(back.open(QIODevice::WriteOnly));
        back.write(keptBytes);
    }
    EXPECT_EQ(db.BookKeptUsage(), 0);
    EXPECT_TRUE(KeptFiles(dir.path()).isEmpty());
    EXPECT_EQ(HourBytes(db, 10), QStringLiteral("105.0 210.0 105.0"));
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME LIKE 'KeptUsage:%'")),
              QStringLiteral("0"));
}

// A start killed after it removed a booked file and before it forgot the file's
// mark leaves the mark alone in CONFIG; the next booking forgets it. A mark whose
// file is still there (the crash came before the removal) keeps guarding it until
// the file goes, and a row that names no file this program makes is left alone.
TEST_F(QuellixDBTest, AMarkLeftBehindByAStartKilledAfterItRemovedTheFileIsForgotten)
{
    const QString file = Path("Quellix.db3");
    TQuellixDB db(file);
    const QString kept = KeepBookings(file, {HourBooking(10, 5, false)});
    const QString id = QFileInfo(kept).fileName().section(QStringLiteral(".unsaved-"), 1);
    EXPECT_EQ(db.BookKeptUsage(), 1);
    const QString gone = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString waiting = KeepBookings(file, {HourBooking(11, 9, false)});
    const QString waitingId = QFileInfo(waiting).fileName().section(QStringLiteral(".unsaved-"), 1);
    {
        TSQLiteLock lock(db);
        // The first kept file's booking and a second one's, both with their files
        // gone; a third whose file is still there; and rows of no kept file.
        for (const QString& name : {id, gone, waitingId, QStringLiteral("../../x"), QStringLiteral("not-an-id")})
            db.Exec(QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('KeptUsage:%1', 'x')")
                        .arg(name));
    }
    const auto marks = [&db] {
        return QueryText(db, QStringLiteral("SELECT group_concat(substr(PARAM_NAME, 11), ' ') FROM (SELECT "
                                            "PARAM_NAME FROM CONFIG WHERE PARAM_NAME LIKE 'KeptUsage:%' ORDER BY "
                                            "PARAM_NAME)"));
    };
    ASSERT_EQ(marks().count(QLatin1Char(' ')), 4);

    EXPECT_EQ(db.BookKeptUsage(), 0) << "a marked file is not booked again";
    EXPECT_EQ(marks(), QStringLiteral("../../x not-an-id"));
    EXPECT_FALSE(QFileInfo::exists(waiting));
    EXPECT_EQ(HourBytes(db, 10), QStringLiteral("5.0 10.0 0.0"));
    EXPECT_EQ(HourBytes(db, 11), QStringLiteral("0.0 0.0 0.0"));
}

// The counter readings the booked usage ends at: one row per adapter, replaced or
// cleared in the booking's own transaction; a kept quit's booking clears them (that
// copy ended cleanly); a backup leaves them out and a restore drops them.
TEST_F(QuellixDBTest, CounterReadingsGoWithTheirBookingsAndStayOutOfBackups)
{
    const QString file = Path("Quellix.db3");
    TQuellixDB db(file);
    const QString boot = QStringLiteral("0b1e2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    TMinuteBooking booking = HourBooking(10, 100, false);
    booking.ReadingsChange = TReadingsChange::Replace;
    booking.Readings = {boot, {{QStringLiteral("eth0"), 2, 5000, 7000}, {QStringLiteral("wlan 0"), 3, 1, 2}}};
    db.SaveMinute(booking);
    TCounterReadings stored = db.ReadCounterReadings();
    EXPECT_EQ(stored.BootId, boot);
    ASSERT_EQ(stored.Adapters.size(), 2u);
    EXPECT_EQ(stored.Adapters[0].AdapterName, QStringLiteral("eth0"));
    EXPECT_EQ(stored.Adapters[0].IfIndex, 2u);
    EXPECT_EQ(stored.Adapters[0].In, 5000u);
    EXPECT_EQ(stored.Adapters[0].Out, 7000u);
    EXPECT_EQ(stored.Adapters[1].AdapterName, QStringLiteral("wlan 0"));

    // A booking that keeps them leaves them; one that replaces them drops the rows
    // of adapters it does not name.
    db.SaveMinute(HourBooking(10, 1, false));
    EXPECT_EQ(db.ReadCounterReadings().Adapters.size(), 2u);
    booking.Readings.Adapters.pop_back();
    db.SaveMinute(booking);
    EXPECT_EQ(db.ReadCounterReadings().Adapters.size(), 1u);

    // Rows that do not parse are none.
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('CounterReading:x', '%1 1 "
                               "-5 2'), ('CounterReading:y', 'not a boot 1 2 3')")
                    .arg(boot));
    }
    EXPECT_EQ(db.ReadCounterReadings().Adapters.size(), 1u);

    db.BackupTo(Path("now.bak"), true);
    {
        TQuellixDB backup(Path("now.bak"));
        EXPECT_EQ(QueryText(backup, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME LIKE 'Counter%'")),
                  QStringLiteral("0"));
        EXPECT_EQ(HourBytes(backup, 10), QStringLiteral("201.0 402.0 0.0")) << "the usage is in the backup";
    }
    // A file with readings of its own (another program's backup): the restore
    // drops them, and with them the live file's.
    {
        TQuellixDB other(Path("other.bak"));
        other.SaveMinute(booking);
        ASSERT_EQ(other.ReadCounterReadings().Adapters.size(), 1u);
    }
    db.RestoreFrom(Path("other.bak"));
    EXPECT_TRUE(db.ReadCounterReadings().Adapters.empty());
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME LIKE 'Counter%'")),
              QStringLiteral("0"));

    // A quit's kept bookings clear them when they are booked.
    db.SaveMinute(booking);
    ASSERT_EQ(db.ReadCounterReadings().Adapters.size(), 1u);
    KeepBookings(file, {HourBooking(11, 3, false)});
    EXPECT_EQ(db.BookKeptUsage(), 1);
    EXPECT_TRUE(db.ReadCounterReadings().Adapters.empty());
    // And the quit's own save clears them in its transaction.
    db.SaveMinute(booking);
    TMinuteBooking last = HourBooking(11, 1, false);
    last.ReadingsChange = TReadingsChange::Clear;
    db.SaveMinute(last);
    EXPECT_TRUE(db.ReadCounterReadings().Adapters.empty());
}

// The program's own rows of CONFIG go through each of the three copiers as their one
// list says (OwnConfigRows), entry by entry: a backup takes them or leaves them out,
// a restore keeps this computer's or drops them along with the backup's, the copy of
// a damaged file's rows takes them where the new file has none or leaves them out.
// Every entry has a row in every file ("<prefix>test" for a family of rows).
TEST_F(QuellixDBTest, TheProgramsOwnConfigRowsGoThroughEachCopierAsTheirListSays)
{
    ASSERT_GE(OwnConfigRows().size(), 8u);
    const auto rowName = [](const TOwnConfigRow& entry) {
        const QString name = QString::fromLatin1(entry.Name);
        return name.endsWith(QLatin1Char(':')) ? name + QStringLiteral("test") : name;
    };
    const auto insertAll = [&](TSQLiteDB& db, const char* value) {
        for (const TOwnConfigRow& entry : OwnConfigRows())
            db.Exec(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('%1', '%2')")
                        .arg(rowName(entry), QLatin1String(value)));
    };
    const auto valueOf = [&](TSQLiteDB& db, const TOwnConfigRow& entry) {
        return QueryText(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = '%1'").arg(rowName(entry)));
    };
    const QString none = QStringLiteral("<no row>");

    // A backup of a file holding every row.
    {
        TQuellixDB db(Path("backed.db3"));
        {
            TSQLiteLock lock(db);
            insertAll(db, "mine");
        }
        db.BackupTo(Path("backup.bak"), true);
        TPlainDB backup(Path("backup.bak"));
        for (const TOwnConfigRow& entry : OwnConfigRows())
            EXPECT_EQ(valueOf(backup, entry), entry.Backup == TBackupOfRow::Take ? QStringLiteral("mine") : none)
                << "backup: " << entry.Name;
    }
    // A restore over this computer's rows of a backup holding rows of its own.
    {
        {
            TQuellixDB theirs(Path("theirs.bak"));
            TSQLiteLock lock(theirs);
            insertAll(theirs, "theirs");
        }
        TQuellixDB db(Path("restored.db3"));
        {
            TSQLiteLock lock(db);
            insertAll(db, "mine");
        }
        db.RestoreFrom(Path("theirs.bak"));
        TSQLiteLock lock(db);
        for (const TOwnConfigRow& entry : OwnConfigRows())
            EXPECT_EQ(valueOf(db, entry),
                      entry.Restore == TRestoreOfRow::KeepThisComputers ? QStringLiteral("mine") : none)
                << "restore: " << entry.Name;
    }
    // The copy of a damaged file's rows into the new file.
    {
        const QString file = Path("Quellix.db3");
        MakeUsageFile(file);
        {
            TPlainDB plain(file);
            insertAll(plain, "damaged");
        }
        ASSERT_TRUE(DamagePage(file, RootPage(file, "USAGE")));
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
        ASSERT_FALSE(db.SetAsideFileName().isEmpty());
        EXPECT_TRUE(db.AwaitCopiedRows(kCopyAwaitMs));
        TSQLiteLock lock(db);
        for (const TOwnConfigRow& entry : OwnConfigRows())
            EXPECT_EQ(valueOf(db, entry),
                      entry.Salvage == TSalvageOfRow::TakeWhereNone ? QStringLiteral("damaged") : none)
                << "copy of a damaged file: " << entry.Name;
    }
}

TEST_F(QuellixDBTest, AKeptFileThatDoesNotCheckOutIsLeftAndNothingBooked)
{
    const QString file = Path("Quellix.db3");
    TQuellixDB db(file);
    const QString kept = KeepBookings(file, {HourBooking(9, 1000, true)});
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    const QByteArray good = keptFile.readAll();
    keptFile.close();
    // A flipped byte anywhere, the checksum cut off, and a partial write that
    // never got its final name.
    QByteArray flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    const struct {
        const char* what;
        QString name;
        QByteArray bytes;
    } cases[] = {
        {"flipped", kept, flipped},
        {"cut", kept, good.left(good.size() - 32)},
        {"part", kept + QStringLiteral(".part"), good},
    };
    ASSERT_TRUE(QFile::remove(kept));
    for (const auto& c : cases) {
        {
            QFile out(c.name);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.bytes);
        }
        EXPECT_EQ(db.BookKeptUsage(), 0) << c.what;
        EXPECT_TRUE(QFileInfo::exists(c.name)) << c.what;
        EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QStringLiteral("0")) << c.what;
        ASSERT_TRUE(QFile::remove(c.name));
    }
}

// --- backups made to do harm ------------------------------------------------------------------

namespace {

// A backup at the current version as the program writes one, with an hour of usage.
void MakeSoundBackup(const QString& file)
{
    MakeFileAtVersion(file, kQuellixSchemaVersion);
    TPlainDB db(file);
    db.Exec(QStringLiteral(
        "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, 'eth0', 0, 'Wired', 1);"
        "INSERT INTO USER (ID, NAME) VALUES (1, 'carol');"
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2024-03-04', 5, 7000, 3000);"
        "INSERT INTO PEER (ID, NAME) VALUES (1, 'box');"
        "INSERT INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, '2024-03-04', 6, 11, 12);"));
}

// A sound backup changed by one statement run on a plain connection.
std::function<void(const QString&)> SoundBackupWith(const char* sql)
{
    return [sql](const QString& file) {
        MakeSoundBackup(file);
        TPlainDB db(file);
        db.Exec(QString::fromLatin1(sql));
    };
}

void WriteBytes(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The rows a restore must carry over exactly.
QString UsageRows(TSQLiteDB& db)
{
    return QueryText(db, QStringLiteral("SELECT group_concat(R, ';') FROM (SELECT A.NAME || ',' || U.NAME || ',' || "
                                        "DAY || ',' || HOUR || ',' || DATA_IN || ',' || DATA_OUT AS R FROM USAGE JOIN "
                                        "ADAPTER A ON A.ID = ADAPTER_ID JOIN USER U ON U.ID = USER_ID ORDER BY R)"))
        + QLatin1Char('|')
        + QueryText(db, QStringLiteral("SELECT group_concat(DAY || ',' || HOUR || ',' || DATA_IN || ',' || DATA_OUT) "
                                       "FROM PEER_USAGE"));
}

// Files the restore leaves beside the database while it works.
QStringList RestoreLeftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".Quellix-restore-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

TEST_F(QuellixDBTest, AHostileBackupIsRefusedPromptlyAndChangesNothing)
{
    struct Case {
        const char* file;
        std::function<void(const QString&)> make;
        const char* reason;
    } cases[] = {
        // Ran after the restore, the trigger emptied the usage on the first save.
        {"trigger.bak",
         SoundBackupWith("CREATE TRIGGER WIPE AFTER INSERT ON USAGE BEGIN DELETE FROM USAGE; END"),
         "it holds trigger WIPE, which schema version 11 does not have"},
        {"view.bak", SoundBackupWith("CREATE VIEW EXTRA AS SELECT * FROM USAGE"),
         "it holds view EXTRA, which schema version 11 does not have"},
        {"index.bak", SoundBackupWith("CREATE INDEX IDX_EXTRA ON USAGE(DATA_IN)"),
         "it holds index IDX_EXTRA, which schema version 11 does not have"},
        {"future.bak", SoundBackupWith("PRAGMA user_version = 999"),
         "its schema version 999 is not one this program knows"},
        // A current version number over a table an older step made: every save failed.
        {"column.bak", SoundBackupWith("ALTER TABLE ADAPTER DROP COLUMN GRAPH_LOCKED"),
         "ADAPTER does not match schema version 11"},
        {"check.bak",
         SoundBackupWith("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'BETWEEN 0 AND 23', "
                         "'BETWEEN 0 AND 99') WHERE name = 'PEER_USAGE'"),
         "PEER_USAGE does not match schema version 11"},
        {"huge.bak", SoundBackupWith("UPDATE USAGE SET DATA_IN = 9223372036854775807"),
         "the column USAGE.DATA_IN holds a value out of range"},
        {"negative.bak", SoundBackupWith("UPDATE PEER_USAGE SET DATA_OUT = -5"),
         "the column PEER_USAGE.DATA_OUT holds a value out of range"},
        {"text.bak", SoundBackupWith("UPDATE USAGE SET DATA_OUT = 'lots'"),
         "the column USAGE.DATA_OUT holds a value out of range"},
        {"ancient.bak", SoundBackupWith("UPDATE USAGE SET DAY = '1899-12-30'"),
         "the column USAGE.DAY holds a value out of range"},
        {"feb30.bak", SoundBackupWith("UPDATE USAGE SET DAY = '2024-02-30'"),
         "the column USAGE.DAY holds a value out of range"},
        {"kind.bak", SoundBackupWith("UPDATE ADAPTER SET KIND = 200"),
         "the column ADAPTER.KIND holds a value out of range"},
        // Each hour below the bound, the whole table beyond what a SUM can hold.
        {"sum.bak",
         SoundBackupWith("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 110000) "
                         "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) "
                         "SELECT I, 1, 45000000000000, 0 FROM N"),
         "the values of PROCESS_USAGE.DATA_IN add up to more than the program can count"},
        {"fifo.bak",
         [](const QString& f) { ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0); },
         "it is not a regular file"},
        {"folder.bak", [](const QString& f) { ASSERT_TRUE(QDir().mkdir(f)); }, "it is not a regular file"},
        {"link.bak",
         [this](const QString& f) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo2")).constData(), 0600), 0);
             ASSERT_TRUE(QFile::link(Path("fifo2"), f));
         },
         "it is not a regular file"},
        {"empty.bak", [](const QString& f) { WriteBytes(f, {}); }, "the table CONFIG is missing"},
        {"text-file.bak", [](const QString& f) { WriteBytes(f, QByteArray(5000, 'x')); }, "file is not a database"},
        {"truncated.bak",
         [](const QString& f) {
             MakeUsageFile(f);
             QFile file(f);
             ASSERT_TRUE(file.resize(file.size() / 2));
         },
         "it is not a sound SQLite database: "},
    };

    MakeUsageFile(Path("Quellix.db3"));
    TQuellixDB db(Path("Quellix.db3"));
    const QByteArray before = FileSha256(Path("Quellix.db3"));
    ASSERT_FALSE(before.isEmpty());
    for (const Case& c : cases) {
        const QString file = Path(c.file);
        c.make(file);
        QString message;
        const auto started = std::chrono::steady_clock::now();
        try {
            db.RestoreFrom(file);
        } catch (const ERestoreRefused& e) {
            message = e.Message();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(10)) << c.file;
        EXPECT_TRUE(message.startsWith(file + QStringLiteral(" cannot be restored: "))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.reason))) << c.file << ": " << message.toStdString();
        EXPECT_EQ(FileSha256(Path("Quellix.db3")), before) << c.file;
        EXPECT_EQ(db.LockCount(), 0) << c.file;
        EXPECT_EQ(RestoreLeftovers(dir.path()), QStringList()) << c.file;
    }
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QStringLiteral("5000"));
}

TEST_F(QuellixDBTest, ASoundBackupIsRestoredExactly)
{
    MakeSoundBackup(Path("sound.bak"));
    QString expected;
    {
        TPlainDB backup(Path("sound.bak"));
        expected = UsageRows(backup);
    }
    // The same file in WAL form, as another tool may leave it (its log folded in).
    ASSERT_TRUE(QFile::copy(Path("sound.bak"), Path("wal.bak")));
    {
        TPlainDB wal(Path("wal.bak"));
        wal.Exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
    MakeUsageFile(Path("Quellix.db3"));
    TQuellixDB db(Path("Quellix.db3"));
    for (const char* name : {"wal.bak", "sound.bak"}) {
        const QByteArray backupBytes = FileSha256(Path(name));
        {
            TSQLiteLock lock(db);
            db.Exec(QStringLiteral("DELETE FROM USAGE"));
        }
        db.RestoreFrom(Path(name));
        {
            TSQLiteLock lock(db);
            EXPECT_EQ(UsageRows(db), expected) << name;
            EXPECT_EQ(db.GetUserVersion(), kQuellixSchemaVersion) << name;
            EXPECT_EQ(Schema(static_cast<TSQLiteDB&>(db)).size(), 23u) << name;
            EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("PRAGMA journal_mode")),
                      QStringLiteral("delete"));
        }
        EXPECT_EQ(FileSha256(Path(name)), backupBytes) << name;  // only read
        EXPECT_EQ(RestoreLeftovers(dir.path()), QStringList()) << name;
    }
    EXPECT_EQ(FileMode(Path("Quellix.db3")), 0600);
    // The restored file takes the next saves.
    db.AddHourUsage(QStringLiteral("carol"), EncodeDate(2024, 3, 4), 5, {{QStringLiteral("eth0"), 1, 2}});
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT DATA_IN || '/' || DATA_OUT FROM USAGE")),
              QStringLiteral("7001/3002"));
}

TEST_F(QuellixDBTest, ARestoreLeavesTheBackupsFreePagesBehind)
{
    // A backup that once held more: its free pages are not copied in.
    MakeUsageFile(Path("free.bak"));
    QString expected;
    int backupPages = 0;
    {
        TPlainDB backup(Path("free.bak"));
        backup.Exec(QStringLiteral("DELETE FROM USAGE WHERE ID % 4 <> 0"));
        ASSERT_GT(QueryText(backup, QStringLiteral("PRAGMA freelist_count")).toInt(), 20);
        backupPages = QueryText(backup, QStringLiteral("PRAGMA page_count")).toInt();
        expected = UsageRows(backup);
    }
    const QByteArray backupBytes = FileSha256(Path("free.bak"));
    TQuellixDB db(Path("Quellix.db3"));
    db.RestoreFrom(Path("free.bak"));
    {
        TSQLiteLock lock(db);
        EXPECT_EQ(UsageRows(db), expected);
        EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("PRAGMA freelist_count")), QStringLiteral("0"));
        EXPECT_LT(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("PRAGMA page_count")).toInt(), backupPages);
        EXPECT_EQ(QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("PRAGMA integrity_check")),
                  QStringLiteral("ok"));
    }
    EXPECT_EQ(FileSha256(Path("free.bak")), backupBytes);
    EXPECT_EQ(RestoreLeftovers(dir.path()), QStringList());
    db.AddUser(QStringLiteral("carol"));
    db.AddHourUsage(QStringLiteral("carol"), EncodeDate(2024, 3, 4), 5, {{QStringLiteral("eth0"), 1, 2}});
    TPlainDB onDisk(Path("Quellix.db3"));
    EXPECT_EQ(QueryText(onDisk, QStringLiteral("SELECT COUNT(*) FROM USAGE WHERE DAY = '2024-03-04'")),
              QStringLiteral("1"));
}

TEST_F(QuellixDBTest, ARestoreReportsProgressHoldsNoLockWhileReadingAndCanBeCancelled)
{
    MakeUsageFile(Path("big.bak"));  // some hundreds of KiB: a few copy steps
    TQuellixDB db(Path("Quellix.db3"));
    const QByteArray before = FileSha256(Path("Quellix.db3"));

    // Cancelled while the file is read: nothing changed.
    QString message;
    try {
        db.RestoreFrom(Path("big.bak"), [](int percent) { return percent < 20; });
    } catch (const ERestoreRefused& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, QStringLiteral("Restoring ") + Path("big.bak") + QStringLiteral(" was cancelled; nothing was changed."))
        << message.toStdString();
    EXPECT_EQ(FileSha256(Path("Quellix.db3")), before);
    EXPECT_EQ(RestoreLeftovers(dir.path()), QStringList());

    // Another thread holds the database lock while the file is copied, checked and
    // upgraded; it lets go only once the restore reports that all that is done.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder;
    std::vector<int> steps;
    bool lockedDuringReport = false;
    db.RestoreFrom(Path("big.bak"), [&](int percent) {
        steps.push_back(percent);
        if (!holder.joinable()) {
            holder = std::thread([&] {
                TSQLiteLock lock(db);
                held = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            while (!held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (db.HoldsLock())
            lockedDuringReport = true;
        if (percent >= 90)
            release = true;
        return true;
    });
    holder.join();
    EXPECT_FALSE(lockedDuringReport);
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.front(), 0);
    EXPECT_EQ(steps.back(), 100);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_GE(std::count_if(steps.begin(), steps.end(), [](int p) { return p > 0 && p < 60; }), 2);
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QStringLiteral("5000"));
}
