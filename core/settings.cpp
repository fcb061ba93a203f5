// The settings object: the one instance, Load and Save over the key table
// (settings_keys.cpp) and the CONFIG rows (db_settings.cpp), the SMTP password
// moved to the keyring, and the mail record made from the Smtp keys.
#include "core/settings.h"

#include "core/color_schemes.h"
#include "core/db.h"
#include "core/db_settings.h"
#include "core/desktop_facts.h"
#include "core/secret_store.h"
#include "general/email.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/sqlite_db.h"

#include <QCoreApplication>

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
    TConfigReader reader(db);
    for (const TSettingKey& key : SettingKeys()) {
        const TSettingValue def = key.DefaultFor(*this);
        key.Set(*this, key.Limit(reader.Read(QLatin1String(key.Name), def), def));
        if (key.AfterLoad)
            key.AfterLoad(*this);
    }
}

void TSettings::Save()
{
    // A damaged file is set aside before the settings go into a file.
    Database().AwaitCheck();
    Save(Database());
}

void TSettings::Save(TSQLiteDBEx& db)
{
    // The keyring is asked at each save, before the database is locked: its unlock
    // prompt waits for the user. A password it declined is not written at all; the
    // stored text stays.
    const QString previousPass = StoredConfigText(db, QStringLiteral("SmtpPass"));
    QString filePass = SmtpPass;
    if (!SmtpPass.isEmpty() && !IsSecretMarker(SmtpPass)) {
        QString stored;
        const TSecretStatus status = ProtectSecret(QLatin1String(kSmtpSecretScope), SmtpPass, stored);
        if (status == TSecretStatus::Refused) {
            qCWarning(lcApp).noquote() << "the SMTP password was not saved:" << SecretStoreErrorText();
            SmtpPass = filePass = previousPass;
        } else if (status == TSecretStatus::NoKeyring && SecretsLiveInKeyring(db)) {
            // Never in the clear into a file whose secrets live in the keyring: the
            // password serves this run from memory, the file keeps what it held.
            if (previousPass != SmtpPass) {
                qCWarning(lcApp).noquote() << "the SMTP password was not saved:" << KeyringOnlyErrorText();
                filePass = IsSecretMarker(previousPass) ? previousPass : QString();
            }
        } else {
            SmtpPass = filePass = stored;
        }
    }
    SaveKeys(db, filePass);
    if (previousPass != filePass)
        ForgetSecret(QLatin1String(kSmtpSecretScope), previousPass);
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
    QString marker;
    if (ProtectSecret(QLatin1String(kSmtpSecretScope), stored, marker) != TSecretStatus::Ok)
        return;
    {
        TSQLiteLock lock(db);
        TSQLiteTransaction transaction(db);
        MarkSecretsInKeyring(db);
        transaction.Commit();
    }
    ReplaceConfigText(db, QStringLiteral("SmtpPass"), stored, marker);
    if (StoredConfigText(db, QStringLiteral("SmtpPass")) != marker) {
        // Changed meanwhile by another copy: this entry stands for nothing.
        ForgetSecret(QLatin1String(kSmtpSecretScope), marker);
        return;
    }
    if (SmtpPass == stored)
        SmtpPass = marker;
    qCInfo(lcApp) << "the SMTP password moved to the keyring";
}

void TSettings::SaveKeys(TSQLiteDBEx& db, const QString& filePass)
{
    TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    {
        TConfigWriter writer(db);
        for (const TSettingKey& key : SettingKeys()) {
            if (qstrcmp(key.Name, "SmtpPass") == 0)
                writer.Write(QLatin1String(key.Name), TSettingValue::String(filePass));
            else
                writer.Write(QLatin1String(key.Name), key.Get(*this));
        }
    }
    // Once a keyring took a secret of this file, no later one goes in the clear,
    // even after every marker is gone.
    if (IsSecretMarker(filePass) || SecretsLiveInKeyring(db))
        MarkSecretsInKeyring(db);
    transaction.Commit();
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
