// The stored schema: every upgrade step from an empty file up to the current
// version. The texts are the stored schema itself: existing files were made by
// them, so they stay word for word. It opens no transaction and takes no lock
// (the opening does both), and it never decides whether a file is usable.
#include "core/db.h"

#include "general/files.h"

#include <utility>
#include <vector>

namespace quellix {

namespace {

// The Boolean column template.
QString BoolColumn(const char* name)
{
    // The name appears twice, as the column and inside its own CHECK: BoolColumn("ACTIVE") gives
    // "ACTIVE BOOLEAN NOT NULL CHECK (ACTIVE IN (0, 1)) DEFAULT 0". The default also lets ALTER
    // TABLE use the text, since SQLite refuses to add a NOT NULL column without a non-null
    // default. The name goes into the SQL unquoted, so pass only fixed identifiers.
    const QString n = QString::fromLatin1(name);
    return n + QStringLiteral(" BOOLEAN NOT NULL CHECK (") + n + QStringLiteral(" IN (0, 1)) DEFAULT 0");
}

// Runs the statements strictly in list order. The later steps depend on that, because a view has
// to be dropped before one of the same name can be created.
void ExecAll(TSQLiteDB& db, std::initializer_list<QString> statements)
{
    for (const QString& sql : statements)
        db.Exec(sql);
}

// Gives every hour of the week a row, 7 x 24 = 168 in all. The usage views reach STATUS through an
// inner join on this table, so usage in an hour without a row here would vanish from them.
void CreateHourTable(TSQLiteDB& db)
{
    db.Exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS HOUR (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 AND 6),"
        "HOUR_DAY INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23), STATUS CHAR(1) NOT NULL CHECK (STATUS IN "
        "('P', 'N', 'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY))"));
    // Prepared once and bound again for each row. OR IGNORE keeps a row that already exists for
    // the same day and hour, with the status it has.
    TSQLiteStatement insert(
        db, QStringLiteral("INSERT OR IGNORE INTO HOUR (WEEK_DAY, HOUR_DAY, STATUS) VALUES (?, ?, ?)"));
    // Days are numbered as SQLite's strftime('%w') numbers them, 0 for Sunday to 6 for Saturday,
    // because the views join on that value.
    for (int weekDay = 0; weekDay <= 6; ++weekDay) {
        for (int hour = 0; hour <= 23; ++hour) {
            insert.BindInt(1, weekDay);
            insert.BindInt(2, hour);
            // On every day, hours 0 to 8 start as N and hours 9 to 23 as P. The CHECK also allows
            // I, which is not seeded here.
            insert.BindText(3, hour >= 9 ? QStringLiteral("P") : QStringLiteral("N"));
            insert.Execute();
        }
    }
}

// Builds the base schema, version 0 to 1. Columns and tables added by later steps must stay out of
// it: a new file runs those steps too, and adding a column twice is an error in SQLite.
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
    // The insert statement lives inside this call and is finished before the next batch of
    // statements starts.
    CreateHourTable(db);
    // IDX_USAGE_UNIQUE allows one USAGE row per adapter, user, day and hour. The view matches each
    // of those with at most one HOUR row, so no traffic is counted twice: usage on a Sunday at 14
    // joins the row (0, 14). A DAY that strftime cannot parse yields NULL and drops out of the
    // view.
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

// PROCESS_USAGE splits a USAGE row by process and holds no adapter, user, day or hour of its own.
// The view takes those through USAGE_ID, and shows only adapters of KIND 3 that are active.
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

// UPTIME holds at most one row per hour of a day, while DOWNTIME is keyed by its start time, so
// one day can have several rows.
void Step4(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE UPTIME (DAY DATE NOT NULL, HOUR INTEGER NOT NULL, BEST_PING INTEGER NOT NULL, "
                       "PING_TOTAL INTEGER NOT NULL, PING_COUNT INTEGER NOT NULL, PRIMARY KEY (DAY, HOUR))"),
        QStringLiteral("CREATE TABLE DOWNTIME (DAY DATE NOT NULL, STARTED TIME NOT NULL, DURATION INTEGER NOT NULL, "
                       "PRIMARY KEY (DAY, STARTED))"),
    });
}

// PEER_USAGE has no ID column; its unique index on peer, day and hour is what identifies a row.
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

// The view lists its columns by name, so the new EXCLUDED column stays invisible until the view is
// made again. SQLite cannot alter a view, hence the drop first. The view only passes EXCLUDED on
// and still returns excluded processes, so filtering is left to the query that reads it.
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

// Both views lose the condition A.ACTIVE = 1, so usage of inactive adapters now shows up as well.
// The process view keeps KIND = 3, and the columns and their order stay as they were.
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

// The order matters: the column must exist before it can be filled, and both come before the view
// that selects it. The values are computed by FileBase in C++, so the rows make a round trip
// through memory instead of one UPDATE.
void Step10(TSQLiteDB& db)
{
    db.Exec(QStringLiteral("ALTER TABLE PROCESS ADD COLUMN FILE_BASE TEXT NOT NULL DEFAULT ''"));
    // The file names are read first and written through a bound statement: a name
    // is data, never part of the SQL text.
    std::vector<std::pair<int64_t, QString>> bases;
    {
        // The inner scope ends this SELECT before the UPDATE is prepared, so PROCESS is not
        // changed while it is still being read.
        TSQLiteStatement select(db, QStringLiteral("SELECT ID, FILE_NAME FROM PROCESS"));
        while (select.Step())
            bases.emplace_back(select.GetInt64(0), FileBase(select.GetText(1)));
    }
    // A new file passes through here with PROCESS still empty and needs no UPDATE.
    if (!bases.empty()) {
        // FILE_BASE is NOT NULL; a name ending in a separator has an empty base,
        // which the database's EmptyStringAsNull would bind as NULL.
        TSQLiteStatement update(
            db, QStringLiteral("UPDATE PROCESS SET FILE_BASE = COALESCE(:FILE_BASE, '') WHERE ID = :ID"));
        for (const auto& [id, base] : bases) {
            update.BindTextByName(QStringLiteral("FILE_BASE"), base);
            update.BindInt64ByName(QStringLiteral("ID"), id);
            update.Execute();
        }
    }
    // FILE_BASE comes right after FILE_NAME, which moves FILE_DESC and all columns behind it one
    // place: FILE_DESC goes from index 2 to 3. A query reading this view by position has to allow
    // for that.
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

// Takes the schema from version "from" to from + 1. A number without a case changes nothing, yet
// the caller still raises the version, so a new step needs its case here before toVersion is
// raised.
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
    // CONTENT is declared without a type, so SQLite converts nothing stored in it. Reports that
    // already exist read as 3.
    case 8: db.Exec(QStringLiteral("ALTER TABLE AUTOREPORT ADD COLUMN CONTENT NOT NULL DEFAULT 3")); break;
    case 9: Step9(db); break;
    case 10: Step10(db); break;
    default: break;
    }
}
}  // namespace

// A file at version 4 with toVersion 11 skips rounds 0 to 3, then runs steps 4 to 10 and ends at
// 11. A file already at toVersion or above is left untouched.
void UpgradeQuellixSchema(TSQLiteDB& db, int toVersion)
{
    for (int version = 0; version < toVersion; ++version) {
        // The version is read from the file again each round, so a step runs only when the file
        // stands exactly at its starting version.
        if (db.GetUserVersion() != version)
            continue;
        RunStep(db, version);
        // Raised only after the step has run, so the number never claims a step that was not
        // reached. Step and number belong in the caller's one transaction: repeating a finished
        // step would fail on a plain CREATE TABLE or ADD COLUMN.
        db.SetUserVersion(version + 1);
    }
}

}  // namespace quellix
