// A stand-in for the desktop portal's settings interface on a test's private bus.
// Usage: qx_fake_portal BUS-ADDRESS MODE, MODE being a colour-scheme number, "text"
// (answers a string) or "silent" (never answers). Prints "ready" once registered.
#include "support/fake_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(QString mode) : m_mode(std::move(mode)) {}

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        if (m_mode == QLatin1String("silent")) {
            setDelayedReply(true);  // and never reply
            return {};
        }
        if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        const QVariant inner = m_mode == QLatin1String("text") ? QVariant(QStringLiteral("dark"))
                                                               : QVariant(m_mode.toUInt());
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(inner)));
    }

private:
    QString m_mode;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    FakePortal portal{QString::fromLocal8Bit(argv[2])};
    return quellix::test::ServeFakeService(QString::fromLocal8Bit(argv[1]), portal,
                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("org.freedesktop.portal.Desktop"));
}

#include "fake_portal.moc"
