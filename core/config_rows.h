// The names of CONFIG's rows. The table holds the settings (the keys of SettingKeys,
// core/settings.h) and, beside them, rows of the program's own state that are no
// settings: a counter reading, the mark of a quit's kept usage booked, what the peer exchange
// learnt of an address, a gateway's last address, the progress of a damaged file's
// copy. Each of the three that copy a file's rows elsewhere (the copy of a damaged
// file, the restore, the backup) reads from the one list here what it does with
// such a row; none keeps a list of its own. Nothing here reads or writes a file.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace quellix {

// Whether name is the key of a setting, spelt as the settings write it (answered by
// the settings' own table, core/settings.cpp).
bool IsSettingKey(const QString& name);

// The row that keeps the progress of the copy of a damaged file's rows.
inline constexpr char kSalvageProgressRow[] = "SalvageCopy";

// What the copy of a damaged file's rows does with such a row of the damaged file:
// leaves it out, or takes it where the new file holds none of that name.
enum class TSalvageOfRow : uint8_t { Skip, TakeWhereNone };
// What a restore does with such rows: the backup's never come in, and this
// computer's are dropped as well, or kept.
enum class TRestoreOfRow : uint8_t { DropBoth, KeepThisComputers };
// What a backup does with such a row of the file it copies.
enum class TBackupOfRow : uint8_t { LeaveOut, Take };

struct TOwnConfigRow {
    const char* Name;  // the whole name; ending in ':', the prefix of a family of rows
    TSalvageOfRow Salvage;
    TRestoreOfRow Restore;
    TBackupOfRow Backup;
    const char* Why;  // for readers of the list
};
const std::vector<TOwnConfigRow>& OwnConfigRows();
// Whether name is entry's row (or one of its family's).
bool IsOwnConfigRow(const TOwnConfigRow& entry, const QString& name);
// The entry for a row of that name; null for a setting or any other row.
const TOwnConfigRow* OwnConfigRowOf(const QString& name);

}  // namespace quellix
