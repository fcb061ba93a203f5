// Restarts itself through GetOSUtil().RestartApplication: each start appends its
// pid and argument vector to QX_ARGV_LOG; a start whose first parameter is
// "/restart" stops there. Exit 3 when the restart failed.
#include "core/os_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QJsonArray args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QFile file(qEnvironmentVariable("QX_ARGV_LOG"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    file.write(QJsonDocument(QJsonObject{{"pid", qint64(getpid())}, {"argv", args}}).toJson(QJsonDocument::Compact)
               + '\n');
    file.close();
    if (argc > 1 && QByteArray(argv[1]) == "/restart")
        return 0;
    try {
        quellix::GetOSUtil().RestartApplication();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "restart failed: %s\n", e.what());
    }
    return 3;
}
