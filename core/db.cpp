// The usage database file, its schema and its upgrades. The statement texts are
// the stored schema itself: existing files were made by them, so they stay word for
// word. The queries over the usage rows are not here.
#include "core/db.h"

#include "core/os_util.h"

#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace quellix {

namespace {

// The Boolean column template.
QString BoolColumn(const char* name)
{
    const QString n = QString::fromLatin1(name);
    return n + QStringLiteral(" BOOLEAN NOT NULL CHECK (") + n + QStringLiteral(" IN (0, 1)) DEFAULT 0");
}

// Everything after the last backslash, slash or colon: paths recorded on any
// system keep their file name.
QString FileBase(const QString& fileName)
{
    for (int i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            return fileName.mid(i + 1);
    }
    return fileName;
}

void ExecAll(TSQLiteDB& db, std::initializer_list<QString> statements)
{
    for (const QString& sql : statements)
        db.Exec(sql);
}

void CreateHourTable(TSQLiteDB& db)
{
    db.Exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS HOUR (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 AND 6),"
        "HOUR_DAY INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23), STATUS CHAR(1) NOT NULL CHECK (STATUS IN "
        "('P', 'N', 'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY))"));
    db.Prepare(QStringLiteral("INSERT OR IGNORE INTO HOUR (WEEK_DAY, HOUR_DAY, STATUS) VALUES (?, ?, ?)"));
    TSQLiteFinalizer finalizer(db);
    for (int weekDay = 0; weekDay <= 6; ++weekDay) {
        for (int hour = 0; hour <= 23; ++hour) {
            db.BindInt(1, weekDay);
            db.BindInt(2, hour);
            db.BindText(3, hour >= 9 ? QStringLiteral("P") : QStringLiteral("N"));
            db.Execute();
        }
    }
    db.Finalize();
}

void Step0(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE IF NOT EXISTS CONFIG (PARAM_NAME TEXT NOT NULL PRIMARY KEY, PARAM_VALUE VARIANT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ADAPTER (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, KIND INTEGER "
                       "NOT NULL, DESC TEXT NOT NULL, ")
            + BoolColumn("ACTIVE")
            + QStringLiteral(", LAST_SEEN DATETIME, GRAPH_LEFT INTEGER, GRAPH_TOP INTEGER, GRAPH_WIDTH INTEGER, "
                             "GRAPH_HEIGHT INTEGER)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS USER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS USAGE(ID INTEGER PRIMARY KEY, ADAPTER_ID INTEGER NOT NULL, USER_ID "
                       "INTEGER NOT NULL, DAY DATE NOT NULL, HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND "
                       "23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FOREIGN KEY(ADAPTER_ID) REFERENCES "
                       "ADAPTER(ID) ON UPDATE CASCADE ON DELETE CASCADE, FOREIGN KEY(USER_ID) REFERENCES USER(ID) ON "
                       "UPDATE CASCADE ON DELETE CASCADE)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GATEWAY (HWADDR CHAR(12) PRIMARY KEY, ") + BoolColumn("ENABLED")
            + QStringLiteral(", LAST_SEEN DATETIME NOT NULL, NAME TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS AUTOREPORT (NAME GUID NOT NULL PRIMARY KEY, OUTPUT INTEGER NOT "
                       "NULL, PERIOD INTEGER NOT NULL, FORMAT INTEGER NOT NULL, TARGET TEXT NOT NULL, LAST_RUN DATE NOT "
                       "NULL)"),
    });
    CreateHourTable(db);
    ExecAll(db, {
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_ADAPTER_NAME ON ADAPTER(NAME)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_USER_NAME ON USER(NAME)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY ON USAGE(DAY)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_HOUR ON USAGE(HOUR)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_USAGE_UNIQUE ON USAGE(ADAPTER_ID, USER_ID, DAY, HOUR)"),
        QStringLiteral("CREATE VIEW IF NOT EXISTS USAGE_WITH_STATUS AS SELECT A.NAME AS ADAPTER_NAME, US.NAME AS "
                       "USER_NAME, U.DAY, U.HOUR, U.DATA_IN, U.DATA_OUT, H.STATUS FROM USAGE U JOIN HOUR H ON "
                       "strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY JOIN ADAPTER A ON A.ID = U.ADAPTER_ID "
                       "JOIN USER US ON US.ID = U.USER_ID WHERE A.ACTIVE = 1"),
        QStringLiteral("CREATE TABLE SPEEDTEST (TIMESTAMP DATETIME PRIMARY KEY NOT NULL, PING INTEGER NOT NULL, AVG_IN "
                       "INTEGER NOT NULL, AVG_OUT INTEGER NOT NULL, MAX_IN INTEGER NOT NULL, MAX_OUT INTEGER NOT NULL, "
                       "IP_ADDRESS TEXT, LOCATION TEXT, ISP_NAME TEXT)"),
    });
}

void Step2(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE PROCESS (ID INTEGER PRIMARY KEY NOT NULL, FILE_NAME TEXT NOT NULL UNIQUE, "
                       "FILE_DESC TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE PROCESS_USAGE(ID INTEGER PRIMARY KEY, USAGE_ID INTEGER NOT NULL, PROCESS_ID "
                       "INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FOREIGN KEY(PROCESS_ID) "
                       "REFERENCES PROCESS(ID) ON UPDATE CASCADE ON DELETE CASCADE, FOREIGN KEY(USAGE_ID) REFERENCES "
                       "USAGE(ID) ON UPDATE CASCADE ON DELETE CASCADE, UNIQUE(USAGE_ID, PROCESS_ID))"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, "
                       "A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, H.STATUS "
                       "FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY JOIN "
                       "ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID JOIN PROCESS_USAGE PU ON "
                       "PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE A.ACTIVE = 1 AND A.KIND = 3"),
    });
}

void Step4(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE UPTIME (DAY DATE NOT NULL, HOUR INTEGER NOT NULL, BEST_PING INTEGER NOT NULL, "
                       "PING_TOTAL INTEGER NOT NULL, PING_COUNT INTEGER NOT NULL, PRIMARY KEY (DAY, HOUR))"),
        QStringLiteral("CREATE TABLE DOWNTIME (DAY DATE NOT NULL, STARTED TIME NOT NULL, DURATION INTEGER NOT NULL, "
                       "PRIMARY KEY (DAY, STARTED))"),
    });
}

void Step5(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE PEER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE PEER_USAGE (PEER_ID INTEGER NOT NULL, DAY DATE NOT NULL, HOUR INTEGER DEFAULT 0 "
                       "NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, "
                       "FOREIGN KEY(PEER_ID) REFERENCES PEER(ID) ON UPDATE CASCADE ON DELETE CASCADE)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_NAME_UNIQUE ON PEER(NAME)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_USAGE_UNIQUE ON PEER_USAGE(PEER_ID, DAY, HOUR)"),
        QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN GRAPH_DOCK INTEGER NOT NULL DEFAULT 0"),
    });
}

void Step6(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("ALTER TABLE PROCESS ADD COLUMN ") + BoolColumn("EXCLUDED"),
        QStringLiteral("DROP VIEW PROCESS_USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, "
                       "A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, H.STATUS, "
                       "P.EXCLUDED FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY "
                       "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID JOIN PROCESS_USAGE PU ON "
                       "PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE A.ACTIVE = 1 AND A.KIND = 3"),
    });
}

void Step9(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("DROP VIEW USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW USAGE_WITH_STATUS AS SELECT A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, "
                       "U.HOUR, U.DATA_IN, U.DATA_OUT, H.STATUS FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = "
                       "H.WEEK_DAY AND U.HOUR = H.HOUR_DAY JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID "
                       "= U.USER_ID"),
        QStringLiteral("DROP VIEW PROCESS_USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, "
                       "A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, H.STATUS, "
                       "P.EXCLUDED FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY "
                       "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID JOIN PROCESS_USAGE PU ON "
                       "PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE A.KIND = 3"),
    });
}

void Step10(TSQLiteDB& db)
{
    db.Exec(QStringLiteral("ALTER TABLE PROCESS ADD COLUMN FILE_BASE TEXT NOT NULL DEFAULT ''"));
    // The file names are read first and written through a bound statement: a name
    // is data, never part of the SQL text.
    std::vector<std::pair<int64_t, QString>> bases;
    db.Prepare(QStringLiteral("SELECT ID, FILE_NAME FROM PROCESS"));
    {
        TSQLiteFinalizer finalizer(db);
        while (db.Step())
            bases.emplace_back(db.GetInt64(0), FileBase(db.GetText(1)));
        db.Finalize();
    }
    if (!bases.empty()) {
        // FILE_BASE is NOT NULL; a name ending in a separator has an empty base,
        // which the database's EmptyStringAsNull would bind as NULL.
        db.Prepare(QStringLiteral("UPDATE PROCESS SET FILE_BASE = COALESCE(:FILE_BASE, '') WHERE ID = :ID"));
        TSQLiteFinalizer finalizer(db);
        for (const auto& [id, base] : bases) {
            db.BindTextByName(QStringLiteral("FILE_BASE"), base);
            db.BindInt64ByName(QStringLiteral("ID"), id);
            db.Execute();
        }
        db.Finalize();
    }
    ExecAll(db, {
        QStringLiteral("DROP VIEW PROCESS_USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_BASE, "
                       "P.FILE_DESC, A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, "
                       "PU.DATA_OUT, H.STATUS, P.EXCLUDED FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY "
                       "AND U.HOUR = H.HOUR_DAY JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID "
                       "JOIN PROCESS_USAGE PU ON PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE "
                       "A.KIND = 3"),
    });
}

void RunStep(TSQLiteDB& db, int from)
{
    switch (from) {
    case 0: Step0(db); break;
    case 1: db.Exec(QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN ") + BoolColumn("GRAPH_PINNED")); break;
    case 2: Step2(db); break;
    case 3: db.Exec(QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN GRAPH_FONT DOUBLE NOT NULL DEFAULT 1")); break;
    case 4: Step4(db); break;
    case 5: Step5(db); break;
    case 6: Step6(db); break;
    case 7: db.Exec(QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN ") + BoolColumn("GRAPH_LOCKED")); break;
    case 8: db.Exec(QStringLiteral("ALTER TABLE AUTOREPORT ADD COLUMN CONTENT NOT NULL DEFAULT 3")); break;
    case 9: Step9(db); break;
    case 10: Step10(db); break;
    default: break;
    }
}

bool IsMemoryName(const QString& fileName)
{
    return fileName.isEmpty() || fileName == QLatin1String(":memory:");
}

// Each missing level is made private (0700), as the XDG base directories ask;
// existing levels are left as they are. Failures show up when the file is opened.
void MakePrivatePath(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    int from = clean.startsWith(QLatin1Char('/')) ? 1 : 0;
    while (from <= clean.size()) {
        int slash = clean.indexOf(QLatin1Char('/'), from);
        if (slash < 0)
            slash = clean.size();
        const QString level = clean.left(slash);
        if (!level.isEmpty() && !QFileInfo::exists(level))
            ::mkdir(QFile::encodeName(level).constData(), 0700);
        from = slash + 1;
    }
}

std::unique_ptr<TQuellixDB>& Instance()
{
    static std::unique_ptr<TQuellixDB> instance;
    return instance;
}

}  // namespace

QString QuellixDataFolder()
{
    return GetOSUtil().GetDataFolder(QStringLiteral("Marvendolix"), QStringLiteral("Quellix"));
}

QString QuellixDatabaseFileName()
{
    const QString folder = QuellixDataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Quellix.db3");
}

void UpgradeQuellixSchema(TSQLiteDB& db, int toVersion)
{
    for (int version = 0; version < toVersion; ++version) {
        if (db.GetUserVersion() != version)
            continue;
        RunStep(db, version);
        db.SetUserVersion(version + 1);
    }
}

// --- TQuellixDB --------------------------------------------------------------------------

TQuellixDB::TQuellixDB()
{
    const QString folder = QuellixDataFolder();
    if (!folder.isEmpty())
        MakePrivatePath(folder);
    OpenOrFallBack(QuellixDatabaseFileName());
}

TQuellixDB::TQuellixDB(const QString& fileName)
{
    OpenOrFallBack(fileName);
}

TQuellixDB::~TQuellixDB() = default;

void TQuellixDB::OpenOrFallBack(const QString& fileName)
{
    try {
        if (fileName.isEmpty())  // no home folder to keep it in
            throw ESQLiteException(QStringLiteral("No data folder for the usage database"));
        // Only a missing file is created; an existing one is never rewritten here.
        if (!IsMemoryName(fileName) && !QFileInfo::exists(fileName) && !QFileInfo(fileName).isSymLink())
            MakePrivateFile(fileName);
        Open(fileName);
        // SQLite quietly opens a file it may not write read-only; every save would fail.
        if (sqlite3_db_readonly(Handle(), "main") == 1)
            throw ESQLiteException(SQLiteResultText(SQLITE_READONLY) + QStringLiteral(": ") + fileName);
        InitDatabase();
        return;
    } catch (const std::exception& e) {
        m_fallback = true;
        m_fallbackFileName = fileName;
        m_fallbackReason = QString::fromUtf8(e.what());
    }
    qCCritical(lcDb).noquote() << Format(QStringLiteral("cannot use the usage database %s (%s); usage is "
                                                       "recorded in memory only and lost at exit"),
                                        {fileName, m_fallbackReason});
    Close();
    // Nothing is left to fall back to when even this fails: the error goes to the caller.
    Open(QStringLiteral(":memory:"));
    InitDatabase();
}

QString TQuellixDB::StatusText() const
{
    if (!m_fallback)
        return {};
    return Format(Lang().Translate(QStringLiteral(
                      "The usage database %s cannot be used (%s). Usage is kept in memory and lost when the "
                      "program ends.")),
                  {m_fallbackFileName, m_fallbackReason});
}

void TQuellixDB::InitDatabase()
{
    TSQLiteLock lock(*this);
    SetEmptyStringAsNull(true);
    SetBusyTimeout(10000);
    Exec(QStringLiteral("PRAGMA temp_store = 2"));
    Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    Exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    Exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    TSQLiteTransaction transaction(*this);
    UpgradeQuellixSchema(*this);
    transaction.Commit();
}

QStringList TQuellixDB::RequiredTables() const
{
    return {QStringLiteral("CONFIG"),     QStringLiteral("ADAPTER"),    QStringLiteral("USER"),
            QStringLiteral("USAGE"),      QStringLiteral("GATEWAY"),    QStringLiteral("AUTOREPORT"),
            QStringLiteral("HOUR"),       QStringLiteral("SPEEDTEST")};
}

// --- the singleton ------------------------------------------------------------------------

TQuellixDB& Database()
{
    auto& instance = Instance();
    if (!instance)
        instance = std::make_unique<TQuellixDB>();
    return *instance;
}

void SetDatabase(std::unique_ptr<TQuellixDB> db)
{
    Instance() = std::move(db);
}

void FreeDatabase()
{
    Instance().reset();
}

}  // namespace quellix
