// Small helpers for tests on real SQLite files: a connection that builds no schema,
// a one-value query, an adapter's usage rows, a file's digest to prove a file was left as it was,
// and a header damaged the way the salvage tests need it. They
// assert nothing themselves; the tests compare what they answer.
#pragma once

#include "core/db.h"
#include "general/sqlite_db.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quellix::test {

// A connection with nothing to set up and no lock of its own: builds files at older
// schema versions, or files of another program, and reads any file as it is.
class TPlainDB : public TSQLiteDB {
public:
    explicit TPlainDB(const QString& fileName) : TSQLiteDB(fileName) { InitDatabase(); }

protected:
    void InitDatabase() override {}
};

// The first column of the first row as text, "<no row>" when the query has none.
QString QueryText(TSQLiteDB& db, const QString& sql);
// The same on the shared connection, holding its lock.
QString QueryText(TQuellixDB& db, const QString& sql);

// "DAY HOUR IN OUT" of every USAGE row of an adapter, in day and hour order.
QStringList UsageRows(TQuellixDB& db, const QString& adapter);

// The SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray FileSha256(const QString& fileName);

// Writes 100 bytes of 0xA5 over the file's first page: SQLite no longer knows it as a
// database, while every row on its later pages stays readable. True when all were written.
bool DamageHeader(const QString& fileName);

}  // namespace quellix::test
