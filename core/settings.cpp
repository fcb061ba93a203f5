// The settings object: the one instance, Load and Save over the key table
// (settings_keys.cpp) and the CONFIG rows (db_settings.cpp), the SMTP password
// moved to the keyring, and the mail record made from the Smtp keys.
#include "core/settings.h"

#include "core/color_schemes.h"
#include "core/db.h"
#include "core/db_settings.h"
#include "core/desktop_facts.h"
#include "core/dialogs.h"
#include "core/secret_store.h"
#include "general/email.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/sqlite_db.h"

#include <QCoreApplication>
#include <atomic>
#include <memory>

namespace quellix {

// --- the settings object -----------------------------------------------------

namespace {
TSingleton<TSettings> g_settings;
}

TSettings& Settings()
{
    return g_settings.Get();
}

void FreeSettings()
{
    g_settings.Free();
}

void InitSettingsModule()
{
    ColorSchemes();
    EmailSender().SetMaxPerHour(12);
    EmailSender().SetDefaultFromName(QStringLiteral("Quellix"));
}

void FinalizeSettingsModule()
{
    FreeSettings();
}

bool FindCmdLineSwitch(const QStringList& args, const QString& name)
{
    // args[0] is the program itself.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a.size() == name.size() + 1 && (a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/')))
            && QStringView(a).mid(1) == name)
            return true;
    }
    return false;
}

TSettings::TSettings()
    : TSettings(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList())
{
}

TSettings::TSettings(QStringList arguments) : Arguments(std::move(arguments)) {}

// --- load and save -----------------------------------------------------------

void TSettings::Load()
{
    Load(Database());
}

void TSettings::Load(TSQLiteDBEx& db)
{
    const TDesktopScope desktop;
    const std::vector<TSettingKey>& keys = SettingKeys();
    // A load that fails part way leaves nothing to compare with: saves write every key.
    m_storedDb = nullptr;
    m_stored.assign(keys.size(), {});
    TConfigReader reader(db);
    for (size_t i = 0; i < keys.size(); ++i) {
        const TSettingKey& key = keys[i];
        const TSettingValue def = key.DefaultFor(*this);
        m_stored[i] = reader.Read(QLatin1String(key.Name), def);
        key.Set(*this, key.Limit(m_stored[i], def));
        if (key.AfterLoad)
            key.AfterLoad(*this);
    }
    NoteStored(db);
}

void TSettings::NoteStored(const TSQLiteDBEx& db)
{
    const std::vector<TSettingKey>& keys = SettingKeys();
    m_held.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        m_held[i] = keys[i].Get(*this);
    m_storedDb = &db;
}

void TSettings::Reload(TSQLiteDBEx& db)
{
    const std::vector<TSettingKey>& keys = SettingKeys();
    if (m_storedDb != &db || m_held.size() != keys.size() || m_stored.size() != keys.size()) {
        Load(db);
        return;
    }
    // Looked at before anything is read: a correction of one key may touch another.
    std::vector<bool> unsaved(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        unsaved[i] = !(keys[i].Get(*this) == m_held[i]);
    const TDesktopScope desktop;
    TConfigReader reader(db);
    for (size_t i = 0; i < keys.size(); ++i) {
        const TSettingKey& key = keys[i];
        if (unsaved[i])
            continue;
        const TSettingValue def = key.DefaultFor(*this);
        m_stored[i] = reader.Read(QLatin1String(key.Name), def);
        key.Set(*this, key.Limit(m_stored[i], def));
        if (key.AfterLoad)
            key.AfterLoad(*this);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!unsaved[i])
            m_held[i] = keys[i].Get(*this);
    }
}

void TSettings::Save()
{
    // A damaged file is set aside before the settings go into a file.
    Database().AwaitCheck();
    Save(Database());
}

void TSettings::SaveTellingRefusalIn(const QString& keptForRunText)
{
    m_keptForRunText = keptForRunText;
    struct TReset {
        QString& Text;
        ~TReset() { Text.clear(); }
    } reset{m_keptForRunText};
    Save();
}

void TSettings::Save(TQuellixDB& db)
{
    SaveTo(db, &db);
}

void TSettings::Save(TSQLiteDBEx& db)
{
    SaveTo(db, nullptr);
}

void TSettings::SaveTo(TSQLiteDBEx& db, TQuellixDB* usage)
{
    const QString previousPass = StoredConfigText(db, QStringLiteral("SmtpPass"));
    const QString keptForRunText = m_keptForRunText.isEmpty() ? SecretKeptForRunText() : m_keptForRunText;
    QString filePass = SmtpPass;
    bool queueWrite = false;
    // No password here and none typed in this run, where the file holds one written
    // since it was read (a damaged file's, copied in): the file's stays, and so does
    // its keyring entry.
    bool filePassNewer = false;
    if (m_storedDb == &db && SmtpPass.isEmpty()) {
        const std::vector<TSettingKey>& keys = SettingKeys();
        for (size_t i = 0; i < keys.size() && i < m_held.size() && i < m_stored.size(); ++i) {
            if (qstrcmp(keys[i].Name, "SmtpPass") == 0)
                filePassNewer = m_held[i].Text.isEmpty() && previousPass != m_stored[i].Text;
        }
    }
    if (filePassNewer) {
        filePass = previousPass;
    } else if (!SmtpPass.isEmpty() && !IsSecretMarker(SmtpPass)) {
        const QString secret = SmtpPass;
        if (KeyringAnswersAtOnce()) {
            // Nothing to wait for: the outcome is here now.
            QString stored;
            const TSecretStatus status = ProtectSecret(QLatin1String(kSmtpSecretScope), secret, stored);
            filePass = status == TSecretStatus::Ok ? stored
                       : status == TSecretStatus::NoKeyring && !SecretsLiveInKeyring(db)
                           ? secret
                           : (IsSecretMarker(previousPass) ? previousPass : QString());
            if (status == TSecretStatus::Ok)
                SmtpPass = stored;
            else if (status == TSecretStatus::NoKeyring && filePass != secret && previousPass != secret)
                TellKeptForRun(KeyringOnlyText());
            else if (status == TSecretStatus::Refused)
                TellKeptForRun(keptForRunText);
        } else {
            // The file keeps what it held (never a password in the clear where its
            // secrets live in the keyring) until the keyring has answered.
            filePass = previousPass == secret || IsSecretMarker(previousPass) || !SecretsLiveInKeyring(db)
                           ? previousPass
                           : QString();
            queueWrite = true;
        }
    }
    SaveKeys(db, filePass, usage);
    // Secrets the keyring did not take earlier in this run (routers') are offered again.
    RetryDeclinedSecrets(db);
    if (previousPass != filePass)
        ForgetSecretLater(QLatin1String(kSmtpSecretScope), previousPass);
    if (queueWrite) {
        // Only once the file holds what this save wrote: the worker puts the marker
        // over exactly that text.
        const QString secret = SmtpPass;
        TSQLiteDBEx* file = &db;
        // Whether the file keeps its secrets in the keyring, as the worker found it.
        auto keyringFile = std::make_shared<std::atomic<bool>>(false);
        ProtectSecretLater(
            QLatin1String(kSmtpSecretScope), secret,
            [file, filePass, secret, keyringFile](TSecretStatus status, const QString& stored) {
                TSQLiteLock lock(*file);
                *keyringFile = SecretsLiveInKeyring(*file);
                SmtpSecretStored(*file, filePass, secret, status, stored);
            },
            TResultPost(m_alive),
            [this, secret, keyringFile, keptForRunText](TSecretStatus status, const QString& stored) {
                SmtpSecretAnswered(secret, status, stored, *keyringFile, keptForRunText);
            });
    }
}

TSettings::~TSettings()
{
    m_alive.Cancel();
}

void TSettings::SmtpSecretStored(TSQLiteDBEx& db, const QString& previous, const QString& secret,
                                 TSecretStatus status, const QString& stored)
{
    if (status == TSecretStatus::Ok) {
        {
            TSQLiteLock lock(db);
            TSQLiteTransaction transaction(db);
            MarkSecretsInKeyring(db);
            transaction.Commit();
        }
        // Only over the text this save left: a later save (or another copy) wins.
        ReplaceConfigText(db, QStringLiteral("SmtpPass"), previous, stored);
        if (StoredConfigText(db, QStringLiteral("SmtpPass")) != stored)
            ForgetSecretLater(QLatin1String(kSmtpSecretScope), stored);
        else if (previous != stored)
            ForgetSecretLater(QLatin1String(kSmtpSecretScope), previous);
    } else if (status == TSecretStatus::NoKeyring && !SecretsLiveInKeyring(db)) {
        // A machine without a keyring: the private file keeps it, as ever.
        ReplaceConfigText(db, QStringLiteral("SmtpPass"), previous, secret);
    }
}

void TSettings::SmtpSecretAnswered(const QString& secret, TSecretStatus status, const QString& stored,
                                   bool keyringFile, const QString& keptForRunText)
{
    if (SmtpPass != secret)
        return;  // typed anew meanwhile: the next save's answer counts
    if (status == TSecretStatus::Ok) {
        SmtpPass = stored;
        return;
    }
    // No keyring where the file keeps none: the password went into the file.
    if (status == TSecretStatus::NoKeyring && !keyringFile)
        return;
    TellKeptForRun(status == TSecretStatus::NoKeyring ? KeyringOnlyText() : keptForRunText);
}

QString TSettings::KeyringOnlyText()
{
    return KeyringOnlyErrorText() + QLatin1Char(' ') + Tr("It is used until Quellix ends.");
}

void TSettings::TellKeptForRun(const QString& text)
{
    qCWarning(lcApp).noquote() << "the SMTP password is kept for this run only:" << text;
    if (OnSecretKeptForRun)
        OnSecretKeptForRun(text);
    else
        ShowErrorMessage(text);
}

void TSettings::MoveSecretsToKeyring()
{
    MoveSecretsToKeyring(Database());
}

void TSettings::MoveSecretsToKeyring(TSQLiteDBEx& db)
{
    const QString stored = StoredConfigText(db, QStringLiteral("SmtpPass"));
    if (stored.isEmpty() || IsSecretMarker(stored))
        return;
    // In the background: the start never waits for the keyring. A keyring that
    // declines or does not answer leaves the file as it is, asked again at the next
    // start.
    TSQLiteDBEx* file = &db;
    auto moved = std::make_shared<std::atomic<bool>>(false);
    ProtectSecretLater(
        QLatin1String(kSmtpSecretScope), stored,
        [file, stored, moved](TSecretStatus status, const QString& marker) {
            if (status != TSecretStatus::Ok)
                return;
            {
                TSQLiteLock lock(*file);
                TSQLiteTransaction transaction(*file);
                MarkSecretsInKeyring(*file);
                transaction.Commit();
            }
            ReplaceConfigText(*file, QStringLiteral("SmtpPass"), stored, marker);
            if (StoredConfigText(*file, QStringLiteral("SmtpPass")) != marker) {
                // Changed meanwhile (a save, or another copy): this entry stands for nothing.
                ForgetSecretLater(QLatin1String(kSmtpSecretScope), marker);
                return;
            }
            *moved = true;
            qCInfo(lcApp) << "the SMTP password moved to the keyring";
        },
        TResultPost(m_alive),
        [this, stored, moved](TSecretStatus, const QString& marker) {
            if (*moved && SmtpPass == stored)
                SmtpPass = marker;
        });
}

void TSettings::SaveKeys(TSQLiteDBEx& db, const QString& filePass, TQuellixDB* usage)
{
    const std::vector<TSettingKey>& keys = SettingKeys();
    const bool known = m_storedDb == &db && m_stored.size() == keys.size() && m_held.size() == keys.size();
    std::vector<TSettingValue> written(keys.size());
    QStringList changed;
    TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    {
        TConfigWriter writer(db);
        for (size_t i = 0; i < keys.size(); ++i) {
            const TSettingKey& key = keys[i];
            const bool pass = qstrcmp(key.Name, "SmtpPass") == 0;
            written[i] = pass ? TSettingValue::String(filePass) : key.Get(*this);
            if (!known || !(key.Get(*this) == m_held[i]))
                changed << QString::fromLatin1(key.Name);
            // The password's own rules above decide what the file gets.
            const bool overwrite = pass || !known || !(written[i] == m_stored[i]);
            writer.Write(QLatin1String(key.Name), written[i], overwrite);
        }
    }
    // Once a keyring took a secret of this file, no later one goes in the clear,
    // even after every marker is gone.
    if (IsSecretMarker(filePass) || SecretsLiveInKeyring(db))
        MarkSecretsInKeyring(db);
    transaction.Commit();
    // Told under the lock that the copy of a damaged file's settings takes too.
    if (usage)
        usage->NoteChangedSettings(changed);
    if (known) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!(written[i] == m_stored[i]))
                m_stored[i] = written[i];
        }
        NoteStored(db);
    }
}

bool TSettings::NoWidget() const
{
    return FindCmdLineSwitch(Arguments, QStringLiteral("nowidget"));
}

void TSettings::GetEmailSettings(TEmailSettings& mail) const
{
    GetEmailSettingsUnrevealed(mail);
    RevealEmailPassword(mail);
}

void TSettings::GetEmailSettingsUnrevealed(TEmailSettings& mail) const
{
    mail = TEmailSettings();
    mail.UseAutomatic = SmtpAuto;
    mail.SetHost(SmtpHost);
    mail.Connection = SmtpConn;
    mail.User = SmtpUser;
    mail.Password = SmtpPass;
}

void RevealEmailPassword(TEmailSettings& mail)
{
    // The relay logs in with nothing of the user's: its password is not asked for.
    if (mail.UseAutomatic || !IsSecretMarker(mail.Password))
        return;
    const QString stored = mail.Password;
    const TSecretStatus status = RevealSecret(QLatin1String(kSmtpSecretScope), stored, mail.Password);
    if (status != TSecretStatus::Ok)
        mail.PasswordError = SecretErrorText(status);
}

}  // namespace quellix
