// Stand-in for a program our code starts (opener, sound player): appends its
// argument vector as one JSON line to the file named by QX_ARGV_LOG, then exits.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

int main(int argc, char** argv)
{
    const QByteArray log = qgetenv("QX_ARGV_LOG");
    if (log.isEmpty())
        return 2;
    QJsonArray args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QJsonObject record{{"pid", qint64(getpid())}, {"argv", args}};
    QFile file(QString::fromLocal8Bit(log));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return 3;
    file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
    return 0;
}
