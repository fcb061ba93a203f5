/*
 * Sets up a private message bus and a fake service on it, and holds the code the fake's own
 * process runs to serve. The two sides meet over standard output: the daemon prints its address,
 * Start passes that to the helper, and the helper's ServeFakeService answers "ready" once it can
 * be called. Start therefore works strictly in that order, and each step needs the line read in
 * the one before.
 */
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
    // With unix:dir the daemon picks the socket's name in the folder itself, so the address has to
    // be read from its output. The allow rules matter because a system bus otherwise refuses name
    // ownership, and the fake could not take its name.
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
    // Notes the reason and answers false, so that each failing step is a single return. Processes
    // already started are left running until Stop or the object's end.
    const auto fail = [this](const QString& error) {
        m_error = error;
        return false;
    };
    QString busArg = QStringLiteral("--session");
    if (kind == kSystemBus) {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        if (!m_dir.isValid() || !WriteSystemBusConfig(config, m_dir.path()))
            return fail(QStringLiteral("cannot write the bus configuration"));
        busArg = QStringLiteral("--config-file=") + config;
    }
    // Each wait below ends when its line comes or its process ends; the bound is
    // only against a hang.
    if (!m_daemon.Start(QStringLiteral("dbus-daemon"),
                        {busArg, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                         QStringLiteral("--print-address=1")}))
        return fail(QStringLiteral("dbus-daemon did not start: ") + m_daemon.Process().errorString());
    // The argument --print-address=1 sends the address to descriptor 1, the standard output that
    // ReadLine reads.
    m_address = m_daemon.ReadLine();
    if (m_address.isEmpty())
        return fail(QStringLiteral("dbus-daemon printed no address within a minute (%1)").arg(m_daemon.Describe()));
    if (!m_fake.Start(HelperPath(helper), {m_address, mode}))
        return fail(helper + QStringLiteral(" did not start: ") + m_fake.Process().errorString());
    const QString line = m_fake.ReadLine();
    // An empty line, from a time-out or an early exit, fails here as well as a wrong one, and the
    // message quotes what came.
    if (line != QLatin1String("ready"))
        return fail(QStringLiteral("%1 did not say it was ready within a minute: it said \"%2\" (%3)")
                        .arg(helper, line, m_fake.Describe()));
    return true;
}

void TFakeServiceBus::Stop()
{
    // The fake goes first, while its bus is still there.
    m_fake.Stop();
    m_daemon.Stop();
}

int ServeFakeService(const QString& address, QObject& object, const QString& path, const QString& service)
{
    // The service name doubles as Qt's name for this connection. The object is registered before
    // the name is taken, so a caller that sees the name already finds the object.
    QDBusConnection bus = QDBusConnection::connectToBus(address, service);
    if (!bus.isConnected() || !bus.registerObject(path, &object, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(service))
        return 3;
    std::printf("ready\n");
    // Standard output to a pipe is buffered in full; without the flush "ready" would stay in this
    // process and Start would wait out its bound.
    std::fflush(stdout);
    // Calls from the bus are delivered by the event loop, so the helper must have created its
    // application object before coming here.
    return QCoreApplication::exec();
}

}  // namespace quellix::test
