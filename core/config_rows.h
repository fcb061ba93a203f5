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

// The program's own rows, by what they hold; each is one entry of OwnConfigRows,
// whose name the writers take from there (OwnConfigRowName).
enum class TOwnRow : uint8_t {
    CounterReading,   // per adapter
    SalvageProgress,  // one row
    KeptUsage,        // per kept file
    PeerAddress,      // per peer
    PeerHeard,        // per peer
    PeerFloor,        // per peer
    PeerConflict,     // per peer
    UPnPGatewayHost,  // per gateway
};

// What the copy of a damaged file's rows does with such a row of the damaged file:
// leaves it out, or takes it where the new file holds none of that name.
enum class TSalvageOfRow : uint8_t { Skip, TakeWhereNone };
// What a restore does with such rows: the backup's never come in, and this
// computer's are dropped as well, or kept. Only DropBoth is read: the restore keeps
// every row of this computer's that it does not carry over from the backup (settings
// and own rows alike, TQuellixDB::KeepLocalSettings), so KeepThisComputers names what
// happens to a row without asking for it.
enum class TRestoreOfRow : uint8_t { DropBoth, KeepThisComputers };
// What a backup does with such a row of the file it copies.
enum class TBackupOfRow : uint8_t { LeaveOut, Take };

struct TOwnConfigRow {
    TOwnRow Row;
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
// The name of a row: the entry's own, or for a family its prefix and then member
// (an adapter's name, a peer's, a gateway's). OwnConfigRowName(row) alone is a
// family's prefix.
QString OwnConfigRowName(TOwnRow row, const QString& member = QString());

}  // namespace quellix
