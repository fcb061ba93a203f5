// What the usage database takes from a backup: the checks of the restore's private
// copy (schema object by object against what the program's own steps make at the
// file's version, and the stored values against what the program can write) and the
// upgrade of that copy. Reading the file, the copy and the swap are the SQLite
// wrapper's; nothing here touches the live database.
#include "core/db.h"

#include "core/db_taken_rows.h"
#include "general/lang.h"
#include "general/sqlite_db.h"
#include "general/str_format.h"

#include <QFileInfo>
#include <QMap>
#include <sqlite3.h>
#include <cstdint>

namespace quellix {

namespace {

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
    for (const TTableRules& rules : StoredValueRules()) {
        const QString table = QString::fromLatin1(rules.Table);
        if (!schema.contains(table.toLower()))
            continue;  // not yet at the file's version
        // One pass over the table: per column whether every row holds a good value
        // (MIN of an empty table is NULL), then the byte totals.
        QStringList parts;
        QStringList byteColumns;
        for (const TValueRule& rule : rules.Columns) {
            const QString column = QString::fromLatin1(rule.Column);
            parts << QStringLiteral("MIN(CASE WHEN %1 THEN 1 ELSE 0 END)").arg(ValueCondition(rule.Kind, column));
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

namespace {

class TBackupReader : public TSQLiteDB {
public:
    explicit TBackupReader(const QString& fileName) { OpenUntrusted(fileName); }

protected:
    void InitDatabase() override {}
};

}  // namespace

QString TQuellixDB::NewestUsageDayIn(const QString& fileName, QString* unreadable)
{
    if (unreadable)
        unreadable->clear();
    // Only a regular file is opened: a FIFO or device would hang the question.
    if (!QFileInfo(fileName).isFile())
        return {};
    try {
        TBackupReader backup(fileName);
        TSQLiteStatement newest(backup, QStringLiteral("SELECT MAX(DAY) FROM USAGE WHERE %1")
                                            .arg(ValueCondition(TValueKind::Day, QStringLiteral("DAY"))));
        if (newest.Step() && !newest.IsNull(0))
            return newest.GetText(0);
    } catch (const ESQLiteException& e) {
        // Held by another connection, or not read this time: the backup may well
        // hold usage, and is never told as one without. What is no usage database
        // at all is for the restore's own checks to say.
        const int code = e.Code() & 0xff;
        if (unreadable && (e.IsBusy() || code == SQLITE_IOERR || code == SQLITE_NOMEM || code == SQLITE_CANTOPEN))
            *unreadable = e.Message();
    } catch (const std::exception& e) {
        if (unreadable)
            *unreadable = QString::fromUtf8(e.what());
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
    // This computer's own rows the list keeps from no file.
    if (const QString drop = DropOwnConfigRowsSql([](const TOwnConfigRow& row) {
            return row.Restore == TRestoreOfRow::DropBoth;
        });
        !drop.isEmpty())
        copy.Exec(drop);
    LimitTakenRows(copy);
    transaction.Commit();
}

}  // namespace quellix
