// One-value queries, usage rows, file digests and damaged headers for the database tests; see sqlite_helpers.h.
#include "support/sqlite_helpers.h"

#include <QCryptographicHash>
#include <QFile>

namespace quellix::test {

// Reads column 0 of the first row and steps no further, so a query that gives several rows needs
// an ORDER BY for a definite answer. It takes no lock itself.
QString QueryText(TSQLiteDB& db, const QString& sql)
{
    db.Prepare(sql);
    TSQLiteFinalizer finalizer(db);
    const QString value = db.Step() ? db.GetText(0) : QStringLiteral("<no row>");
    db.Finalize();
    return value;
}

QString QueryText(TQuellixDB& db, const QString& sql)
{
    TSQLiteLock lock(db);
    // The cast picks the TSQLiteDB overload. Without it the call would resolve to this same
    // function and recurse without end. The lock stays held until that overload has returned.
    return QueryText(static_cast<TSQLiteDB&>(db), sql);
}

QStringList UsageRows(TQuellixDB& db, const QString& adapter)
{
    TSQLiteStatement statement(db, QStringLiteral("SELECT U.DAY, U.HOUR, U.DATA_IN, U.DATA_OUT FROM USAGE U JOIN "
                                                  "ADAPTER A ON A.ID = U.ADAPTER_ID WHERE A.NAME = :NAME ORDER BY "
                                                  "U.DAY, U.HOUR"));
    statement.BindTextByName(QStringLiteral("NAME"), adapter);
    QStringList rows;
    while (statement.Step())
        rows << QStringLiteral("%1 %2 %3 %4").arg(statement.GetText(0), statement.GetText(1), statement.GetText(2),
                                                  statement.GetText(3));
    return rows;
}

QByteArray FileSha256(const QString& fileName)
{
    QFile file(fileName);
    // An empty result means the open failed: a file of no bytes still has a 32-byte digest.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

bool DamageHeader(const QString& fileName)
{
    QFile file(fileName);
    // ReadWrite keeps the bytes after the first 100, where WriteOnly alone would truncate the
    // file. SQLite's database header is exactly 100 bytes long.
    return file.open(QIODevice::ReadWrite) && file.write(QByteArray(100, '\xa5')) == 100;
}

}  // namespace quellix::test
