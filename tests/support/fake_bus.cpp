#include "support/fake_bus.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <cstdio>

namespace quellix::test {

namespace {

// A bus of the system type that anyone on it may use; it listens in the given folder.
bool WriteSystemBusConfig(const QString& config, const QString& folder)
{
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>system</type>\n"
                   "  <listen>unix:dir=%1</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow user=\"*\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "    <allow send_destination=\"*\"/>\n"
                   "    <allow receive_sender=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n")
                   .arg(folder)
                   .toUtf8());
    return true;
}

}  // namespace

bool TFakeServiceBus::Start(TBusKind kind, const QString& helper, const QString& mode)
{
    QString busArg = QStringLiteral("--session");
    if (kind == kSystemBus) {
        if (!m_dir.isValid())
            return false;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        if (!WriteSystemBusConfig(config, m_dir.path()))
            return false;
        busArg = QStringLiteral("--config-file=") + config;
    }
    if (!m_daemon.Start(QStringLiteral("dbus-daemon"),
                        {busArg, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                         QStringLiteral("--print-address=1")}))
        return false;
    m_address = m_daemon.ReadLine();
    if (m_address.isEmpty())
        return false;
    if (!m_fake.Start(HelperPath(helper), {m_address, mode}))
        return false;
    return m_fake.ReadLine() == QLatin1String("ready");
}

void TFakeServiceBus::Stop()
{
    m_fake.Stop();
    m_daemon.Stop();
}

int ServeFakeService(const QString& address, QObject& object, const QString& path, const QString& service)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, service);
    if (!bus.isConnected() || !bus.registerObject(path, &object, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(service))
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

}  // namespace quellix::test
