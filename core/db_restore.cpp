// What the usage database takes from a backup: the checks of the restore's private
// copy (schema object by object against what the program's own steps make at the
// file's version, and the stored values against what the program can write) and the
// upgrade of that copy. Reading the file, the copy and the swap are the SQLite
// wrapper's; nothing here touches the live database.
#include "core/db.h"

#include "core/peer_caps.h"
#include "general/lang.h"
#include "general/sqlite_db.h"
#include "general/str_format.h"

#include <QFileInfo>
#include <QMap>
#include <cstdint>

namespace quellix {

namespace {

// What a 100 Gbit/s link moves in an hour, in bytes: no hour of any source the
// program records can hold more.
constexpr int64_t kMaxBytesPerHour = 100'000'000'000LL / 8 * 3600;
// A speed-test result above 100 Gbit/s, read as bits or bytes per second.
constexpr int64_t kMaxSpeed = 100'000'000'000LL;
// The accepted form of a stored value, as an SQL condition on the column (%1).
enum class TValueKind { Bytes, Day, Count, Large, Speed, AdapterKind };

QString Condition(TValueKind kind, const QString& column)
{
    switch (kind) {
    case TValueKind::Bytes:
        return QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN 0 AND %2").arg(column).arg(kMaxBytesPerHour);
    case TValueKind::Day:
        // The stored form exactly (a date shifted by nothing gives it back; date()
        // alone passes 2024-02-30 through), from before any recording to a year past
        // the clock (a clock set wrong).
        return QStringLiteral("typeof(%1) = 'text' AND length(%1) = 10 AND date(%1, '+0 days') IS %1 AND %1 BETWEEN "
                              "'%2' AND date('now', '+366 days')")
            .arg(column, SQLiteDateText(kFirstStoredDay));
    case TValueKind::Count:
        return QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN 0 AND 2147483647").arg(column);
    case TValueKind::Large:
        return QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN 0 AND 9007199254740992").arg(column);
    case TValueKind::Speed:
        return QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN 0 AND %2").arg(column).arg(kMaxSpeed);
    case TValueKind::AdapterKind:
        return QStringLiteral("typeof(%1) = 'integer' AND %1 BETWEEN 0 AND 3").arg(column);
    }
    return QStringLiteral("0");
}

struct TValueRule {
    const char* Column;
    TValueKind Kind;
};

struct TTableRules {
    const char* Table;
    std::initializer_list<TValueRule> Columns;
};

// The values the program reads as numbers it adds up or as days it walks. Text,
// settings and window places are read with their own fall-backs.
const TTableRules kValueRules[] = {
    {"ADAPTER", {{"KIND", TValueKind::AdapterKind}}},
    {"USAGE", {{"DAY", TValueKind::Day}, {"DATA_IN", TValueKind::Bytes}, {"DATA_OUT", TValueKind::Bytes}}},
    {"PROCESS_USAGE", {{"DATA_IN", TValueKind::Bytes}, {"DATA_OUT", TValueKind::Bytes}}},
    {"PEER_USAGE", {{"DAY", TValueKind::Day}, {"DATA_IN", TValueKind::Bytes}, {"DATA_OUT", TValueKind::Bytes}}},
    {"UPTIME",
     {{"DAY", TValueKind::Day},
      {"BEST_PING", TValueKind::Count},
      {"PING_TOTAL", TValueKind::Large},
      {"PING_COUNT", TValueKind::Count}}},
    {"DOWNTIME", {{"DAY", TValueKind::Day}, {"DURATION", TValueKind::Count}}},
    {"SPEEDTEST",
     {{"PING", TValueKind::Count},
      {"AVG_IN", TValueKind::Speed},
      {"AVG_OUT", TValueKind::Speed},
      {"MAX_IN", TValueKind::Speed},
      {"MAX_OUT", TValueKind::Speed}}},
};

// One schema object as sqlite_master holds it; SQLite's own automatic indexes have
// no text.
struct TSchemaObject {
    QString Type;
    QString Name;
    QString Table;
    QString Sql;
    bool HasSql = false;

    bool operator==(const TSchemaObject& other) const
    {
        return Type == other.Type && Name == other.Name && Table == other.Table && Sql == other.Sql
            && HasSql == other.HasSql;
    }
};

// Keyed by the name in lower case: SQLite's names ignore case.
QMap<QString, TSchemaObject> SchemaObjects(TSQLiteDB& db)
{
    QMap<QString, TSchemaObject> objects;
    TSQLiteStatement statement(db, QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master"));
    while (statement.Step()) {
        TSchemaObject object{statement.GetText(0), statement.GetText(1), statement.GetText(2), statement.GetText(3),
                             !statement.IsNull(3)};
        objects.insert(object.Name.toLower(), object);
    }
    return objects;
}

// The schema the program's own steps make at a version, in memory.
class TReferenceSchema : public TSQLiteDB {
public:
    explicit TReferenceSchema(int version) : TSQLiteDB(QStringLiteral(":memory:"))
    {
        TSQLiteTransaction transaction(*this);
        UpgradeQuellixSchema(*this, version);
        transaction.Commit();
    }

protected:
    void InitDatabase() override {}
};

void CheckSchema(TSQLiteDB& copy, int version, QMap<QString, TSchemaObject>& reference)
{
    {
        TReferenceSchema made(version);
        reference = SchemaObjects(made);
    }
    const QMap<QString, TSchemaObject> found = SchemaObjects(copy);
    // What the file adds first: a trigger or view of its own is the dangerous case.
    for (const TSchemaObject& object : found) {
        if (!reference.contains(object.Name.toLower()))
            throw ERestoreRefused(Format(Tr("it holds %s, which schema version %d does not have"),
                                         {object.Type + QLatin1Char(' ') + object.Name, version}));
    }
    for (auto it = reference.cbegin(); it != reference.cend(); ++it) {
        if (!found.contains(it.key()) || !(found.value(it.key()) == it.value()))
            throw ERestoreRefused(Format(Tr("%s does not match schema version %d"), {it.value().Name, version}));
    }
}

void CheckValues(TSQLiteDB& copy, const QMap<QString, TSchemaObject>& schema)
{
    for (const TTableRules& rules : kValueRules) {
        const QString table = QString::fromLatin1(rules.Table);
        if (!schema.contains(table.toLower()))
            continue;  // not yet at the file's version
        // One pass over the table: per column whether every row holds a good value
        // (MIN of an empty table is NULL), then the byte totals.
        QStringList parts;
        QStringList byteColumns;
        for (const TValueRule& rule : rules.Columns) {
            const QString column = QString::fromLatin1(rule.Column);
            parts << QStringLiteral("MIN(CASE WHEN %1 THEN 1 ELSE 0 END)").arg(Condition(rule.Kind, column));
            if (rule.Kind == TValueKind::Bytes)
                byteColumns << column;
        }
        for (const QString& column : byteColumns)
            parts << QStringLiteral("TOTAL(%1)").arg(column);
        TSQLiteStatement statement(copy, QStringLiteral("SELECT %1 FROM %2").arg(parts.join(QStringLiteral(", ")), table));
        if (!statement.Step())
            continue;
        int index = 0;
        for (const TValueRule& rule : rules.Columns) {
            if (!statement.IsNull(index) && statement.GetInt(index) != 1)
                throw ERestoreRefused(Format(Tr("the column %s holds a value out of range"),
                                             {table + QLatin1Char('.') + QString::fromLatin1(rule.Column)}));
            ++index;
        }
        for (const QString& column : byteColumns) {
            // Other computers' hours are kept however many there are: their sums are
            // read in a way that cannot overflow (peer_caps.h), and an hour beyond
            // their own bound is lowered to it after the upgrade (BoundPeerUsage).
            if (table == QLatin1String("PEER_USAGE"))
                break;
            if (statement.GetDouble(index) >= kMaxTableBytes)
                throw ERestoreRefused(Format(Tr("the values of %s add up to more than the program can count"),
                                             {table + QLatin1Char('.') + column}));
            ++index;
        }
    }
}

}  // namespace

int64_t LimitTakenRows(TSQLiteDB& db)
{
    return BoundPeerUsage(db);
}

void TQuellixDB::CheckRestoreCopy(TSQLiteDB& copy)
{
    // Version 0 is an empty file, not a backup; a later one is a program this one
    // does not know, whose changes it would write over.
    const int version = copy.GetUserVersion();
    if (version < 1 || version > kQuellixSchemaVersion)
        throw ERestoreRefused(Format(Tr("its schema version %d is not one this program knows"), {version}));
    QMap<QString, TSchemaObject> schema;
    CheckSchema(copy, version, schema);
    CheckValues(copy, schema);
}

int64_t BoundPeerUsage(TSQLiteDB& db)
{
    // A table within the bound is only read: the update finds no row.
    TSQLiteStatement lower(db, QStringLiteral("UPDATE PEER_USAGE SET DATA_IN = MIN(DATA_IN, :MAX), DATA_OUT = "
                                              "MIN(DATA_OUT, :MAX) WHERE DATA_IN > :MAX OR DATA_OUT > :MAX"));
    lower.BindInt64ByName(QStringLiteral("MAX"), kMaxPeerBytesPerHour);
    lower.Execute();
    return db.Changes();
}

QString StoredValueCondition(const QString& table)
{
    QStringList conditions;
    for (const TTableRules& rules : kValueRules) {
        if (table.compare(QLatin1String(rules.Table), Qt::CaseInsensitive) != 0)
            continue;
        for (const TValueRule& rule : rules.Columns)
            conditions << QLatin1Char('(') + Condition(rule.Kind, QString::fromLatin1(rule.Column)) + QLatin1Char(')');
    }
    return conditions.isEmpty() ? QStringLiteral("1") : conditions.join(QStringLiteral(" AND "));
}

namespace {

class TBackupReader : public TSQLiteDB {
public:
    explicit TBackupReader(const QString& fileName) { OpenUntrusted(fileName); }

protected:
    void InitDatabase() override {}
};

}  // namespace

QString TQuellixDB::NewestUsageDayIn(const QString& fileName)
{
    // Only a regular file is opened: a FIFO or device would hang the question.
    if (!QFileInfo(fileName).isFile())
        return {};
    try {
        TBackupReader backup(fileName);
        TSQLiteStatement newest(backup, QStringLiteral("SELECT MAX(DAY) FROM USAGE WHERE %1")
                                            .arg(Condition(TValueKind::Day, QStringLiteral("DAY"))));
        if (newest.Step() && !newest.IsNull(0))
            return newest.GetText(0);
    } catch (const std::exception&) {
    }
    return {};
}

void TQuellixDB::UpgradeRestoreCopy(TSQLiteDB& copy)
{
    // A file written in WAL mode is one file again before anything is written.
    copy.Exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    copy.SetEmptyStringAsNull(true);
    TSQLiteTransaction transaction(copy, TTransactionMode::Immediate);
    UpgradeQuellixSchema(copy);
    KeepLocalSettings(copy);
    SwitchOffRestoredRouters(copy);
    DropCounterReadings(copy);
    copy.Exec(DropSalvageProgressSql());
    LimitTakenRows(copy);
    transaction.Commit();
}

}  // namespace quellix
