// What rows taken in from a file this program did not just write must meet (a
// backup's in a restore, a damaged file's in its copy): the stored values' ranges as
// SQL conditions, the bounds the rows are brought to after them, and the deletion of
// the program's own CONFIG rows a copy leaves behind (core/config_rows.h). Both the
// restore and the copy of a damaged file call these; neither calls the other.
#pragma once

#include "core/config_rows.h"

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace quellix {

class TSQLiteDB;

// The accepted form of a stored value.
enum class TValueKind { Bytes, Day, Count, Large, Speed, AdapterKind };
// The SQL condition a column's value of that kind meets.
QString ValueCondition(TValueKind kind, const QString& column);

struct TValueRule {
    const char* Column;
    TValueKind Kind;
};
struct TTableRules {
    const char* Table;
    std::initializer_list<TValueRule> Columns;
};
// The values the program reads as numbers it adds up or as days it walks, per table.
// Text, settings and window places are read with their own fall-backs.
std::span<const TTableRules> StoredValueRules();

// The condition (SQL on the table's own columns) every stored row of table must meet
// for a backup to be restored: its counts of bytes, days and kinds in the range the
// program itself can write; "1" for a table without such values.
QString StoredValueCondition(const QString& table);

// The bounds that rows taken in must be brought to after the per-row rules of
// StoredValueCondition: other computers' hours as the usage exchange keeps them
// (BoundPeerUsage). Answers the rows lowered. The caller holds a transaction.
int64_t LimitTakenRows(TSQLiteDB& db);

// The statement that deletes the progress of a copy of a damaged file's rows: it
// belongs to this file on this computer, never to a backup or a restored file.
QString DropSalvageProgressSql();
// The statement that deletes the program's own CONFIG rows whose entry (in
// OwnConfigRows) pick chooses; an empty statement where it chooses none.
QString DropOwnConfigRowsSql(bool (*pick)(const TOwnConfigRow& entry));

}  // namespace quellix
