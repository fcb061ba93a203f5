// The settings' rows of table CONFIG, and which of them the saves of this run
// changed; see db_settings.h.
#include "core/db_settings.h"

#include "core/adapter_kind.h"
#include "core/db.h"
#include "general/date_time.h"

#include <QStringList>
#include <cmath>

namespace quellix {

// What the settings saves of this run changed, for the copy of a damaged file that
// puts the file's own settings over the new file's defaults (TQuellixDB).
void TQuellixDB::NoteChangedSettings(const QStringList& keys)
{
    const std::lock_guard<std::mutex> lock(m_changedSettingsLock);
    for (const QString& key : keys)
        m_changedSettings.insert(key);
}

bool TQuellixDB::SettingChangedInThisRun(const QString& key) const
{
    const std::lock_guard<std::mutex> lock(m_changedSettingsLock);
    return m_changedSettings.contains(key);
}

TConfigReader::TConfigReader(TSQLiteDBEx& db)
    : m_statement(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?"))
{
}

TSettingValue TConfigReader::Read(const QString& key, const TSettingValue& def)
{
    TSettingValue v = def;
    m_statement.BindText(1, key);
    if (m_statement.Step() && !m_statement.IsNull(0)) {
        switch (def.Kind) {
        case TSettingKind::Bool:
            v.Int = m_statement.GetBool(0) ? 1 : 0;
            break;
        case TSettingKind::Int:
            v.Int = m_statement.GetInt(0);
            break;
        case TSettingKind::UInt32:
            v.Int = static_cast<uint32_t>(m_statement.GetInt(0));
            break;
        case TSettingKind::Enum:
        case TSettingKind::IntReadInt64:
            v.Int = m_statement.GetInt64(0);
            break;
        case TSettingKind::DateTime:
            v.Date = m_statement.GetDateTime(0);
            break;
        case TSettingKind::Text:
            v.Text = m_statement.GetText(0);
            break;
        }
    }
    m_statement.Reset();
    return v;
}

TConfigWriter::TConfigWriter(TSQLiteDBEx& db)
    : m_statement(db, QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) SELECT ?1, ?2 WHERE ?3 "
                                     "OR NOT EXISTS (SELECT 1 FROM CONFIG WHERE PARAM_NAME = ?1)"))
{
}

void TConfigWriter::Write(const QString& key, const TSettingValue& value, bool overwrite)
{
    m_statement.BindText(1, key);
    m_statement.BindBool(3, overwrite);
    switch (value.Kind) {
    case TSettingKind::Bool:
        m_statement.BindBool(2, value.Int != 0);
        break;
    case TSettingKind::Int:
    case TSettingKind::IntReadInt64:
        m_statement.BindInt(2, static_cast<int32_t>(value.Int));
        break;
    case TSettingKind::UInt32:
    case TSettingKind::Enum:
        m_statement.BindInt64(2, value.Int);
        break;
    case TSettingKind::DateTime:
        if (std::fabs(TimeOf(value.Date)) < 1e-12)
            m_statement.BindDate(2, value.Date);
        else
            m_statement.BindDateTime(2, value.Date);
        break;
    case TSettingKind::Text:
        m_statement.BindText(2, value.Text);  // empty text goes in as NULL: the usage database says so
        break;
    }
    m_statement.Execute();
}

QString StoredConfigText(TSQLiteDBEx& db, const QString& key)
{
    TSQLiteStatement statement(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?"));
    statement.BindText(1, key);
    return statement.Step() && !statement.IsNull(0) ? statement.GetText(0) : QString();
}

bool SecretsLiveInKeyring(TSQLiteDBEx& db)
{
    TSQLiteLock lock(db);
    {
        // A marker is "$keyring$" and 32 hex digits (core/secret_store.h).
        TSQLiteStatement config(
            db, QStringLiteral("SELECT 1 FROM CONFIG WHERE (PARAM_NAME = ? AND PARAM_VALUE = 1) OR (PARAM_NAME = "
                               "'SmtpPass' AND PARAM_VALUE GLOB '$keyring$*')"));
        config.BindText(1, QString::fromLatin1(kSecretsInKeyringKey));
        if (config.Step())
            return true;
    }
    // A router's secrets are fields of its ADAPTER row's name.
    {
        // Ended before the next statement: the connection holds one at a time.
        TSQLiteStatement table(db,
                               QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ADAPTER'"));
        if (!table.Step())
            return false;
    }
    TSQLiteStatement routers(db, QStringLiteral("SELECT 1 FROM ADAPTER WHERE instr(NAME, '\"$keyring$') > 0"));
    return routers.Step();
}

void MarkSecretsInKeyring(TSQLiteDBEx& db)
{
    TSQLiteStatement statement(db, QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, 1)"));
    statement.BindText(1, QString::fromLatin1(kSecretsInKeyringKey));
    statement.Execute();
}

QString ClearPlainSecretsSql()
{
    QStringList statements{
        QStringLiteral("UPDATE CONFIG SET PARAM_VALUE = NULL WHERE PARAM_NAME = 'SmtpPass' AND PARAM_VALUE NOT GLOB "
                       "'$keyring$*'")};
    // Two rows that differ in nothing else would be one name once emptied: the second
    // gets a marker of its own instead, which names no keyring entry (so the restored
    // source asks for the password again). Should even that collide the backup fails;
    // it never keeps the secret.
    for (const char* field : {"community", "authpass", "privpass"}) {
        const QString plain = QStringLiteral("KIND = %2 AND json_valid(NAME) AND json_type(NAME, '$.%1') = 'text' AND "
                                             "json_extract(NAME, '$.%1') NOT GLOB '$keyring$*' AND "
                                             "json_extract(NAME, '$.%1') <> ''")
                                  .arg(QLatin1String(field))
                                  .arg(int(akSnmpRouter));
        statements << QStringLiteral("UPDATE OR IGNORE ADAPTER SET NAME = json_set(NAME, '$.%1', '') WHERE %2")
                          .arg(QLatin1String(field), plain);
        statements << QStringLiteral("UPDATE ADAPTER SET NAME = json_set(NAME, '$.%1', '$keyring$' || "
                                     "lower(hex(randomblob(16)))) WHERE %2")
                          .arg(QLatin1String(field), plain);
    }
    return statements.join(QStringLiteral(";\n"));
}

void StoreConfigText(TSQLiteDBEx& db, const QString& key, const QString& value)
{
    TSQLiteLock lock(db);
    TSQLiteStatement statement(db,
                               QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)"));
    statement.BindText(1, key);
    statement.BindText(2, value);
    statement.Execute();
}

void ReplaceConfigText(TSQLiteDBEx& db, const QString& key, const QString& expected, const QString& value)
{
    TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    TSQLiteStatement statement(
        db, QStringLiteral("UPDATE CONFIG SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND COALESCE(PARAM_VALUE, '') = "
                           "COALESCE(?, '')"));
    statement.BindText(1, value);
    statement.BindText(2, key);
    statement.BindText(3, expected);
    statement.Execute();
    transaction.Commit();
}

}  // namespace quellix
