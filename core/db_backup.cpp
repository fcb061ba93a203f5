// What a backup of the usage database leaves out of its copy: the program's own rows
// that stand for this file on this computer (core/config_rows.h) and secrets kept in
// the clear. Copying the file and its VACUUM are the SQLite wrapper's (BackupTo).
#include "core/db.h"

#include "core/config_rows.h"
#include "core/db_settings.h"
#include "core/db_taken_rows.h"

namespace quellix {

QString TQuellixDB::BackupCopyCleanup() const
{
    // The program's own rows a backup leaves out (OwnConfigRows), and clear secrets.
    const QString own =
        DropOwnConfigRowsSql([](const TOwnConfigRow& row) { return row.Backup == TBackupOfRow::LeaveOut; });
    return (own.isEmpty() ? QString() : own + QStringLiteral(";\n")) + ClearPlainSecretsSql();
}

}  // namespace quellix
