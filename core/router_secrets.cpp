// A router's secrets at its save and at the program's start, off the polling loop: the
// keyring's writes answered later, the texts whose secrets it has not taken yet, and
// the renames of a router's stored row and running source that follow an answer. It
// sits above the adapter registry, whose items it renames; the sources' own polls
// protect and reveal their secrets through core/monitoring.h and know nothing of it.
#include "core/router_secrets.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/db_settings.h"
#include "core/dialogs.h"
#include "core/monitoring.h"
#include "core/source_caption.h"
#include "general/lang.h"
#include "general/log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quellix {

namespace {

// The text with a fresh marker in place of each secret in the clear, and the keyring
// entries those markers are to name.
QString WithFreshMarkers(const QString& plain, std::vector<TSecretEntry>& entries)
{
    TSNMPConfig config;
    config.FromJSON(plain);
    TCommInfo& info = config.CommInfo;
    for (const TSnmpSecretField& field : SnmpSecretFields(info)) {
        QString& value = info.*field.Field;
        if (value.isEmpty() || IsSecretMarker(value))
            continue;
        const QString marker = NewSecretMarker();
        entries.push_back({SnmpSecretScope(info, field.Name), marker, value});
        value = marker;
    }
    return config.ToJSON();
}

// The entries of a stored text's markers, the secrets taken from its plain text.
std::vector<TSecretEntry> EntriesOf(const QString& stored, const QString& plain)
{
    TSNMPConfig marked;
    marked.FromJSON(stored);
    TSNMPConfig clear;
    clear.FromJSON(plain);
    std::vector<TSecretEntry> entries;
    for (const TSnmpSecretField& field : SnmpSecretFields(marked.CommInfo)) {
        const QString& marker = marked.CommInfo.*field.Field;
        const QString& secret = clear.CommInfo.*field.Field;
        if (IsSecretMarker(marker) && !secret.isEmpty() && !IsSecretMarker(secret))
            entries.push_back({SnmpSecretScope(marked.CommInfo, field.Name), marker, secret});
    }
    return entries;
}

// A source's stored name changes from one text to another, its history with it: the
// row and the item together (a row renamed behind its item would come back as a second
// row at the next save). A running source renames itself at its next poll.
void RenameSnmpSource(TQuellixDB& db, const QString& from, const QString& to)
{
    TAdapterItem* item = AdapterList().Find(akSnmpRouter, from);
    if (item) {
        if (auto* device = dynamic_cast<TSNMPDevice*>(item->Device())) {
            device->KeepStoredText(to);
            return;
        }
        item->Name = to;
    }
    TSQLiteLock lock(db);
    db.RenameAdapter(from, to);
}

// Router texts whose secrets the keyring did not take in this run, offered again at
// the next save; main thread.
struct TUnwrittenSnmp {
    TQuellixDB* Db = nullptr;
    QString FileName;
    QString Stored;     // with markers: the source's name
    QString Plain;      // with the secrets
    bool PlainAllowed;  // the file never kept its secrets in the keyring
};

std::vector<TUnwrittenSnmp>& UnwrittenSnmp()
{
    static std::vector<TUnwrittenSnmp> list;
    return list;
}

void DropUnwritten(const QString& stored)
{
    std::vector<TUnwrittenSnmp>& list = UnwrittenSnmp();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TUnwrittenSnmp& u) { return u.Stored == stored; }),
               list.end());
}

void SnmpSecretsAnswered(const TUnwrittenSnmp& source, TSecretStatus status)
{
    const QString caption = RemoteSourceCaption(akSnmpRouter, source.Stored);
    if (status == TSecretStatus::Ok) {
        DropUnwritten(source.Stored);
        qCInfo(lcNet).noquote() << "the keyring took the secrets of the router" << caption;
        return;
    }
    if (status == TSecretStatus::NoKeyring && source.PlainAllowed) {
        // A computer without a keyring: the private file keeps them, as ever.
        DropUnwritten(source.Stored);
        RenameSnmpSource(*source.Db, source.Stored, source.Plain);
        qCInfo(lcNet).noquote() << "no keyring answers: the secrets of the router" << caption
                                << "stay in the private database file";
        return;
    }
    if (std::none_of(UnwrittenSnmp().begin(), UnwrittenSnmp().end(),
                     [&](const TUnwrittenSnmp& u) { return u.Stored == source.Stored; }))
        UnwrittenSnmp().push_back(source);
    // The keyring offers them again at the next save of the settings.
    [[maybe_unused]] static const bool retried = (AddDeclinedSecretsRetry(RetrySnmpSecrets), true);
    const QString text = SnmpSecretKeptForRunText();
    qCWarning(lcNet).noquote() << "the secrets of the router" << caption << "are kept for this run only:" << text;
    ShowErrorMessage(text);
}

void WriteSnmpSecrets(const TUnwrittenSnmp& source, std::vector<TSecretEntry> entries)
{
    TQuellixDB* db = source.Db;
    WriteSecretsLater(
        std::move(entries),
        [db](TSecretStatus status) {
            if (status != TSecretStatus::Ok)
                return;
            // Once a keyring took a secret of this file, no later one goes in the clear.
            TSQLiteLock lock(*db);
            TSQLiteTransaction transaction(*db);
            MarkSecretsInKeyring(*db);
            transaction.Commit();
        },
        TResultPost(), [source](TSecretStatus status) { SnmpSecretsAnswered(source, status); });
}

}  // namespace

QString SnmpSecretKeptForRunText()
{
    return Tr("The keyring did not take the router's community or password: it did not answer, stayed locked or "
              "declined the access. The router was saved; its secret is kept only for this run of Quellix and "
              "offered to the keyring again at the next save.");
}

QString ProtectSnmpConfigLater(const QString& text, TQuellixDB& db, TSecretStatus& status)
{
    status = TSecretStatus::Ok;
    // What the keyring did not take at an earlier save gets another chance first.
    RetrySnmpSecrets(db);
    if (!HasPlainSnmpSecrets(text))
        return text;
    if (KeyringAnswersAtOnce())
        return ProtectSnmpConfig(text, status);
    TSNMPConfig config;
    config.FromJSON(text);
    const QString plain = config.ToJSON();
    std::vector<TSecretEntry> entries;
    TUnwrittenSnmp source;
    source.Db = &db;
    source.FileName = db.FileName();
    source.Stored = WithFreshMarkers(plain, entries);
    source.Plain = plain;
    // Asked before the marked text is stored, which would answer it.
    source.PlainAllowed = !SecretsLiveInKeyring(db);
    WriteSnmpSecrets(source, std::move(entries));
    return source.Stored;
}

void RetrySnmpSecrets(TSQLiteDBEx& db)
{
    std::vector<TUnwrittenSnmp> again;
    for (const TUnwrittenSnmp& source : UnwrittenSnmp())
        if (static_cast<TSQLiteDBEx*>(source.Db) == &db && source.FileName == db.FileName())
            again.push_back(source);
    for (const TUnwrittenSnmp& source : again)
        WriteSnmpSecrets(source, EntriesOf(source.Stored, source.Plain));
}

void MoveRouterSecretsToKeyring(TQuellixDB& db)
{
    std::vector<TAdapterRecord> rows;
    {
        TSQLiteLock lock(db);
        rows = db.ReadAdapters();
    }
    for (const TAdapterRecord& row : rows) {
        if (row.Kind != akSnmpRouter || !HasPlainSnmpSecrets(row.Name))
            continue;
        // A running source moves its own at its first poll, off this thread.
        if (const TAdapterItem* item = AdapterList().Find(akSnmpRouter, row.Name); item && item->Active())
            continue;
        const QString plain = row.Name;
        std::vector<TSecretEntry> entries;
        const QString marked = WithFreshMarkers(plain, entries);
        std::vector<TSecretEntry> written = entries;
        TQuellixDB* file = &db;
        WriteSecretsLater(
            std::move(entries), {}, TResultPost(), [file, plain, marked, written](TSecretStatus status) {
                // Declined or unanswered: the row keeps its text, asked again at the next start.
                if (status != TSecretStatus::Ok)
                    return;
                const TAdapterItem* item = AdapterList().Find(akSnmpRouter, plain);
                if (item && item->Device()) {
                    // Switched on meanwhile: its own poll moves them.
                    for (const TSecretEntry& entry : written)
                        ForgetSecretLater(entry.Scope, entry.Marker);
                    return;
                }
                {
                    TSQLiteLock lock(*file);
                    TSQLiteTransaction transaction(*file);
                    MarkSecretsInKeyring(*file);
                    transaction.Commit();
                }
                RenameSnmpSource(*file, plain, marked);
                qCInfo(lcNet).noquote() << "the secrets of the router" << RemoteSourceCaption(akSnmpRouter, plain)
                                        << "moved to the keyring";
            });
    }
}

void ForgetSnmpSecrets(const QString& text)
{
    DropUnwritten(text);
    if (!IsConfigObject(text))
        return;
    TSNMPConfig config;
    config.FromJSON(text);
    for (const TSnmpSecretField& field : SnmpSecretFields(config.CommInfo))
        ForgetSecret(SnmpSecretScope(config.CommInfo, field.Name), config.CommInfo.*field.Field);
}

}  // namespace quellix
