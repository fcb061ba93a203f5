// A stand-in for logind's manager on a test's private bus.
// Usage: qx_fake_login1 BUS-ADDRESS MODE, MODE "accept" (every request succeeds) or
// "refuse" (every request fails with AccessDenied). Prints "ready" once registered,
// then one line per request: the method and its interactive flag ("Suspend false").
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <cstdio>

class FakeLogin1 : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit FakeLogin1(QString mode) : m_mode(std::move(mode)) {}

public slots:
    void PowerOff(bool interactive) { Handle("PowerOff", interactive); }
    void Reboot(bool interactive) { Handle("Reboot", interactive); }
    void Suspend(bool interactive) { Handle("Suspend", interactive); }
    void Hibernate(bool interactive) { Handle("Hibernate", interactive); }

private:
    void Handle(const char* method, bool interactive)
    {
        std::printf("%s %s\n", method, interactive ? "true" : "false");
        std::fflush(stdout);
        if (m_mode == QLatin1String("refuse"))
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                           QStringLiteral("Access denied by the test"));
    }

    QString m_mode;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("login1"));
    FakeLogin1 manager{QString::fromLocal8Bit(argv[2])};
    if (!bus.isConnected()
        || !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.login1")))
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_login1.moc"
