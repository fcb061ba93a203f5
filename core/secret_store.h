// Stored secrets (the SMTP password, SNMP communities and SNMPv3 passwords) in the
// desktop's keyring. The database then holds only a marker naming the keyring
// entry; where no keyring has ever answered (a machine without a desktop session)
// the secret stays in the private database file as before, and the log says so. The
// keyring is asked at every store; a file that once gave a secret to it never takes
// one in the clear again (core/db_settings.h).
#pragma once

#include "general/job_runner.h"

#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quellix {

class TSQLiteDBEx;

enum class TSecretStatus {
    Ok,
    NotFound,   // the keyring answered and holds no such entry
    Refused,    // the keyring answered but would not give or take the secret (a declined unlock)
    NoKeyring,  // nothing answered: no session bus, no Secret Service, or no answer in time
};

// One keyring: each call waits for its answer. The desktop's runs its jobs on the
// keyring's worker thread; a caller that is no worker of the program's (the main
// thread) uses ProtectSecretLater instead of waiting.
class TSecretStore {
public:
    virtual ~TSecretStore();
    // Whether a keyring answers, without asking the user anything.
    virtual TSecretStatus Probe() = 0;
    virtual TSecretStatus Read(const QString& key, QString& value) = 0;
    virtual TSecretStatus Write(const QString& key, const QString& value) = 0;
    virtual TSecretStatus Remove(const QString& key) = 0;
    // Answers come at once, whatever they are (nothing to reach).
    virtual bool AnswersAtOnce() const { return false; }
};

// The desktop keyring through QtKeychain (Secret Service or KWallet). A probe gives
// up after probeMs; a read or write, which may wait for the user to unlock the
// keyring in its own prompt, after promptMs (then taken as declined).
std::unique_ptr<TSecretStore> CreateKeychainStore(const QString& service, int probeMs, int promptMs);

// The store that keeps nothing: every call answers NoKeyring, so secrets stay in
// the database.
std::unique_ptr<TSecretStore> CreateDatabaseOnlyStore();

// The process's store: the desktop keyring under the program's name unless a test
// set another. Safe to call from any thread; the store is used by one call at a time.
TSecretStore& SecretStore();
void SetSecretStore(std::unique_ptr<TSecretStore> store);

// --- stored texts -------------------------------------------------------------------

// A stored text that names a keyring entry instead of holding the secret.
bool IsSecretMarker(const QString& stored);

// Puts a secret typed by the user where it belongs. The keyring entry's name is made
// from scope (what the secret belongs to, e.g. "smtp" or an SNMP source's target and
// field) and a fresh id carried by the marker. The keyring is asked anew at each call.
// Ok: stored is the marker. NoKeyring: stored is the plain secret, which only a file
// whose secrets never lived in the keyring may hold (SecretsLiveInKeyring). Refused:
// stored is empty, and nothing may be written. An empty secret or a marker is stored
// as it is.
TSecretStatus ProtectSecret(const QString& scope, const QString& secret, QString& stored);

// ProtectSecret without waiting: the keyring is asked on its own worker and the call
// returns at once (a prompt may be answered much later). onWorker runs on that worker
// with the outcome, while the keyring entry surely exists (to put the marker into a
// file); done follows on the main thread through post. When the quit has begun,
// nothing is asked and done hears NoKeyring with nothing stored.
using TSecretWritten = std::function<void(TSecretStatus status, const QString& stored)>;
void ProtectSecretLater(const QString& scope, const QString& secret, TSecretWritten onWorker, TResultPost post,
                        TSecretWritten done);
// A secret about to be written under a marker made beforehand (NewSecretMarker), so
// that the text holding the marker is stored at once and never changes for the write.
struct TSecretEntry {
    QString Scope;
    QString Marker;
    QString Secret;
};
QString NewSecretMarker();
// Writes the entries in one task on the keyring's worker and returns at once. Until
// the keyring took them, RevealSecret answers their markers from memory, for this run
// only. All or nothing: entries written before one the keyring did not take are
// removed again. onWorker runs on the worker with the outcome (Ok, Refused, or
// NoKeyring when nothing answered); done follows on the main thread through post.
// When the quit has begun, nothing is asked and neither runs.
using TSecretsWritten = std::function<void(TSecretStatus status)>;
void WriteSecretsLater(std::vector<TSecretEntry> entries, TSecretsWritten onWorker, TResultPost post,
                       TSecretsWritten done);
// True when nothing is queued for the keyring or under way by the end of waitMs.
bool WaitSecretWrites(int waitMs);
// Writes the keyring did not take in this run are offered again at the next save of
// the settings: the owner of such secrets (the routers') hands its retry here once,
// and the save has every retry run for its file. Main thread.
using TSecretsRetry = std::function<void(TSQLiteDBEx& db)>;
void AddDeclinedSecretsRetry(TSecretsRetry retry);
void RetryDeclinedSecrets(TSQLiteDBEx& db);
// At the quit, before the database goes: waits up to waitMs for what is queued for
// the keyring, then stops its worker: a job under way is abandoned, every caller
// waiting for the keyring hears NoKeyring at once, and nothing more is asked in
// this run.
void ShutdownKeyring(int waitMs);
inline constexpr int kKeyringQuitWaitMs = 2000;

// The secret behind a stored text: a plain text is the secret itself; a marker is
// read from the keyring under its scope, so a marker carried to another scope (a
// router at another address, say) finds nothing.
TSecretStatus RevealSecret(const QString& scope, const QString& stored, QString& secret);

// Removes the keyring entry behind a marker, if any; plain texts need nothing.
void ForgetSecret(const QString& scope, const QString& stored);
// The same in the background, never waiting.
void ForgetSecretLater(const QString& scope, const QString& stored);
// Whether the keyring's answers come at once (no session bus, or no keyring at all),
// so that waiting for one costs nothing.
bool KeyringAnswersAtOnce();

// Whether a keyring answered the last time it was asked in this run: the settings
// windows then say where a password goes. Never asked yet: asked in the background,
// and true meanwhile (a window never waits for the keyring to open).
bool KeyringAnsweredThisRun();

// The user's message for a secret that could not be read.
QString SecretErrorText(TSecretStatus status);
// The user's message for a secret the keyring did not take.
QString SecretStoreErrorText();
// The same for the e-mail password saved in the background: everything else was
// saved, the password serves this run from memory and is offered again at the next
// save (as a router's secrets are, core/monitoring.h).
QString SecretKeptForRunText();
// The user's message for a secret not saved because no keyring answers and the file
// keeps its secrets there.
QString KeyringOnlyErrorText();
// Beside a password field where no keyring has ever answered; a window's English
// text, translated with the window.
inline constexpr char kDatabaseStorageNote[] =
    "No keyring has answered on this computer: the password is stored in the private database file.";

// Thrown where a secret is needed and the keyring does not give it.
class ESecretUnavailable : public std::runtime_error {
public:
    explicit ESecretUnavailable(TSecretStatus status);
    TSecretStatus Status;
};

}  // namespace quellix
