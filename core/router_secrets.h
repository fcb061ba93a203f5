// A router's secrets at its save and at the program's start: moved to the keyring in
// the background, offered again where it did not take them, and the router's stored
// row and running source renamed with the text that changes. Above the adapter
// registry, whose items it renames; a source's own poll protects and reveals its
// secrets through core/monitoring.h, which knows nothing of this.
#pragma once

#include <QString>

namespace quellix {

class TQuellixDB;
class TSQLiteDBEx;
enum class TSecretStatus;

// At start, once the sources are loaded, never waiting for the keyring: moves the
// secrets of every SNMP source stored in the clear that does not run (a running one
// moves its own at its first poll) to the keyring in the background, renaming each row
// and its item in place when the keyring took them, so its history stays with it.
// Where the keyring declines or does not answer, nothing changes.
void MoveRouterSecretsToKeyring(TQuellixDB& db);
// The router dialog's save, never waiting for the keyring: answers at once the text
// to store as the source's name, with markers for its secrets, while the secrets go
// to the keyring in the background and serve this run from memory meanwhile. So the
// stored text, the key of the source's history, stays as it is when the keyring takes
// them. When no keyring answers and the file has never kept its secrets in one, the
// source is renamed to the plain text, which the file then keeps. When the keyring
// refuses them, or does not answer where the file keeps its secrets there, the user
// is told that they serve this run only, and they are offered again at the next save
// (RetrySnmpSecrets). Where the keyring answers at once (no session bus), as
// ProtectSnmpConfig; status then tells its outcome, otherwise it is Ok.
QString ProtectSnmpConfigLater(const QString& text, TQuellixDB& db, TSecretStatus& status);
// Offers the keyring again the secrets of the file's routers it did not take in this
// run: at a router's save, and (handed to the keyring, AddDeclinedSecretsRetry) at a
// save of the settings.
void RetrySnmpSecrets(TSQLiteDBEx& db);
// The user's message for router secrets the keyring did not take.
QString SnmpSecretKeptForRunText();
// Removes the keyring entries the configuration's markers name (a deleted source's).
void ForgetSnmpSecrets(const QString& text);

}  // namespace quellix
