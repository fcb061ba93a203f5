// The program's one usage database: where the file lives, how it is opened, its
// connection settings and the schema with every upgrade step up to version 11.
// A file that cannot be opened or upgraded is left untouched and the program runs
// on an in-memory database, saying so. The usage queries live here too, later.
#pragma once

#include "general/sqlite_db.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace quellix {

constexpr int kQuellixSchemaVersion = 11;

// The data folder: $XDG_DATA_HOME (when absolute, else ~/.local/share), then
// "Marvendolix" and "Quellix". Creates nothing.
QString QuellixDataFolder();
// The folder joined with "Quellix.db3".
QString QuellixDatabaseFileName();

// Runs the upgrade steps on db: for every version N below toVersion, when the user
// version read now is N, step N -> N+1 and user version N+1. Opens no transaction
// and takes no lock; the caller holds both.
void UpgradeQuellixSchema(TSQLiteDB& db, int toVersion = kQuellixSchemaVersion);

class TQuellixDB : public TSQLiteDBEx {
public:
    // The default file; its folder is created (mode 0700) when missing.
    TQuellixDB();
    // A given file (tests, tools); ":memory:" opens an in-memory database.
    explicit TQuellixDB(const QString& fileName);
    ~TQuellixDB() override;

    // True when the file could not be opened or brought to the current schema and
    // the program runs on an empty in-memory database, lost at exit.
    bool IsFallback() const { return m_fallback; }
    // The file that failed, and why.
    const QString& FallbackFileName() const { return m_fallbackFileName; }
    const QString& FallbackReason() const { return m_fallbackReason; }
    // One line for the shell to show; empty while the file is in use.
    QString StatusText() const;

protected:
    // Connection settings and the upgrade, in one transaction under the lock.
    void InitDatabase() override;
    // Tables present from schema version 1 on: a backup without them is refused.
    QStringList RequiredTables() const override;

private:
    void OpenOrFallBack(const QString& fileName);

    bool m_fallback = false;
    QString m_fallbackFileName;
    QString m_fallbackReason;
};

// The process's one database, opened on the default file at the first call (on the
// main thread during start-up; the call itself takes no lock).
TQuellixDB& Database();
// Installs db as the process's database (tests, start-up), freeing any previous one.
void SetDatabase(std::unique_ptr<TQuellixDB> db);
// Closes and frees the database; the next Database() opens it again.
void FreeDatabase();

}  // namespace quellix
