/*
 * Brings up a dbus-daemon from a configuration written into the test's own folder, then a helper
 * program on that bus, and last points DBUS_SYSTEM_BUS_ADDRESS at it. Each step feeds the next:
 * the daemon prints its address, the helper is given that address and prints "ready", and then the
 * variable changes. The constructor saves the variable, and the destructor puts it back.
 */
#include "support/login1_bus.h"

#include "support/test_env.h"

#include <QFile>

namespace quellix::test {

// qgetenv gives an empty array for an unset variable and for an empty one alike, so whether it was
// set is kept separately.
Login1Bus::Login1Bus()
    : m_savedAddress(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")),
      m_hadAddress(qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS"))
{
}

Login1Bus::~Login1Bus()
{
    // The helper is a client of the bus, so it stops before the daemon does.
    m_fake.Stop();
    m_daemon.Stop();
    if (m_hadAddress)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedAddress);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool Login1Bus::Start(const QString& mode)
{
    if (!m_dir.isValid())
        return false;
    // A bus of the system type that anyone on it may use; it listens in the test's folder.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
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
                   .arg(m_dir.path())
                   .toUtf8());
    // Flushes the text to disk before the daemon reads it.
    file.close();
    if (!m_daemon.Start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")}))
        return false;
    m_address = m_daemon.ReadLine();
    if (m_address.isEmpty())
        return false;
    if (!m_fake.Start(HelperPath(QStringLiteral("fake_login1")), {m_address, mode}))
        return false;
    if (m_fake.ReadLine() != QLatin1String("ready"))
        return false;
    // Set last, so that a failed start leaves the variable as it was.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLocal8Bit());
    return true;
}

QStringList Login1Bus::Requests(int timeoutMs)
{
    return m_fake.DrainLines(timeoutMs);
}

}  // namespace quellix::test
