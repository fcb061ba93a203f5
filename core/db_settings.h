// The CONFIG table as the settings read and write it: one value per key name. Part
// of the database module: the SQL lives with the database. What a key means, its
// kind and its default are the settings' key table's (core/settings.h).
#pragma once

#include "core/settings.h"
#include "general/sqlite_db.h"

#include <QString>

namespace quellix {

// Reads keys one after the other over one prepared statement.
class TConfigReader {
public:
    explicit TConfigReader(TSQLiteDBEx& db);
    // The stored value read as def's kind; def when the row is missing or NULL.
    TSettingValue Read(const QString& key, const TSettingValue& def);

private:
    TSQLiteStatement m_statement;
};

// Writes keys (a row made or replaced each) over one prepared statement; the caller
// holds the lock and the transaction.
class TConfigWriter {
public:
    explicit TConfigWriter(TSQLiteDBEx& db);
    // overwrite false: only where the file holds no row for the key yet.
    void Write(const QString& key, const TSettingValue& value, bool overwrite = true);

private:
    TSQLiteStatement m_statement;
};

// The key's stored text, empty for a missing row or NULL.
QString StoredConfigText(TSQLiteDBEx& db, const QString& key);
// Whether this file's secrets live in the keyring: it holds a marker (the SMTP
// password's or a router's) or the row saying a keyring once took one. Such a file
// never gets a secret in the clear.
bool SecretsLiveInKeyring(TSQLiteDBEx& db);
// Writes that row; the caller holds the lock and the transaction.
void MarkSecretsInKeyring(TSQLiteDBEx& db);
// The restore keeps this computer's row (core/db_restore_kept.cpp), and a backup
// never carries a secret stored in the clear.
inline constexpr char kSecretsInKeyringKey[] = "SecretsInKeyring";

// Statements that empty every secret stored in the clear (the SMTP password, a
// router's community and SNMPv3 passwords), markers left as they are: run on a
// backup's copy, so a backup made where no keyring answers carries no password.
QString ClearPlainSecretsSql();

// Makes or replaces the key's row with value; takes the lock.
void StoreConfigText(TSQLiteDBEx& db, const QString& key, const QString& value);
// Sets the key to value in one transaction, only where it still holds expected: a
// change made meanwhile by another copy of the program is kept. An empty expected
// text stands for a NULL as well (a password never saved).
void ReplaceConfigText(TSQLiteDBEx& db, const QString& key, const QString& expected, const QString& value);

}  // namespace quellix
