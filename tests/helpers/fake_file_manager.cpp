// A stand-in for the desktop's file manager interface on a test's private bus.
// Usage: qx_fake_file_manager BUS-ADDRESS. Prints "ready" once registered, then one
// line per ShowItems call: the URIs joined by a blank.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <cstdio>

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        std::printf("%s\n", uris.join(QLatin1Char(' ')).toUtf8().constData());
        std::fflush(stdout);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fm"));
    FakeFileManager manager;
    if (!bus.isConnected()
        || !bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                               QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.FileManager1")))
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_file_manager.moc"
