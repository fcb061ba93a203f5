// The rules for rows taken in from a file this program did not just write, shared
// by the restore and the copy of a damaged file; see db_taken_rows.h.
#include "core/db_taken_rows.h"

#include "core/db.h"
#include "core/peer_caps.h"
#include "general/sqlite_db.h"

#include <QStringList>

namespace quellix {

namespace {

// What a 100 Gbit/s link moves in an hour, in bytes: no hour of any source the
// program records can hold more.
constexpr int64_t kMaxBytesPerHour = 100'000'000'000LL / 8 * 3600;
// A speed-test result above 100 Gbit/s, read as bits or bytes per second.
constexpr int64_t kMaxSpeed = 100'000'000'000LL;

}  // namespace

QString ValueCondition(TValueKind kind, const QString& column)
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

namespace {

// The table of StoredValueRules.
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

}  // namespace

std::span<const TTableRules> StoredValueRules()
{
    return kValueRules;
}

int64_t LimitTakenRows(TSQLiteDB& db)
{
    return BoundPeerUsage(db);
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
    for (const TTableRules& rules : StoredValueRules()) {
        if (table.compare(QLatin1String(rules.Table), Qt::CaseInsensitive) != 0)
            continue;
        for (const TValueRule& rule : rules.Columns)
            conditions << QLatin1Char('(') + ValueCondition(rule.Kind, QString::fromLatin1(rule.Column))
                              + QLatin1Char(')');
    }
    return conditions.isEmpty() ? QStringLiteral("1") : conditions.join(QStringLiteral(" AND "));
}

QString DropSalvageProgressSql()
{
    return QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME = %1")
        .arg(SQLiteStringLiteral(OwnConfigRowName(TOwnRow::SalvageProgress)));
}

QString DropOwnConfigRowsSql(bool (*pick)(const TOwnConfigRow& entry))
{
    QStringList conditions;
    for (const TOwnConfigRow& entry : OwnConfigRows()) {
        if (!pick(entry))
            continue;
        const QString name = QString::fromLatin1(entry.Name);
        const QString literal = SQLiteStringLiteral(name);
        conditions << (name.endsWith(QLatin1Char(':'))
                           ? QStringLiteral("substr(PARAM_NAME, 1, %1) = %2").arg(name.size()).arg(literal)
                           : QStringLiteral("PARAM_NAME = %1").arg(literal));
    }
    if (conditions.isEmpty())
        return {};
    return QStringLiteral("DELETE FROM CONFIG WHERE ") + conditions.join(QStringLiteral(" OR "));
}

}  // namespace quellix
