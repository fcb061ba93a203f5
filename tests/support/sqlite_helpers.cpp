// One-value queries and file digests for the database tests; see sqlite_helpers.h.
#include "support/sqlite_helpers.h"

#include <QCryptographicHash>
#include <QFile>

namespace quellix::test {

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
    return QueryText(static_cast<TSQLiteDB&>(db), sql);
}

QByteArray FileSha256(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

}  // namespace quellix::test
