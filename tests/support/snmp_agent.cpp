/*
 * Runs a real snmpd for tests from a configuration written into a temporary folder. The
 * constructor picks the port, writes the access rules and, for a fake WAN, installs a handler
 * script with a zeroed state file; then it starts the agent, directly or in a network namespace,
 * and polls its log until it is up. SetWan may be called again while the agent runs: the counters
 * travel through the state file, not through the process. An early failure in the constructor
 * leaves its reason in m_error and m_started unset.
 */
#include "support/snmp_agent.h"

#include "support/python_process.h"
#include "support/wait_until.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix::test {

namespace {

const char* const kSnmpd = "/usr/sbin/snmpd";

// Binds a UDP socket to port 0 so that the kernel picks a free port, reads the number back and
// releases it. Returns 0 when any of these calls fails.
uint16_t FreeLoopbackUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

QString SnmpdUnavailableReason()
{
    // An empty string means the agent can be used, so a test can show any other result as its
    // reason for skipping.
    return QFileInfo::exists(QString::fromLatin1(kSnmpd)) ? QString() : QStringLiteral("snmpd is not installed");
}

TSnmpAgent::TSnmpAgent(const QString& address, uint16_t port, const QString& netns, bool refuseV1, bool fakeWan)
    : m_address(address)
{
    // Port 0 asks for a free one. The choice is made on the loopback address of the test's own
    // namespace, whatever address and netns say.
    m_port = port ? port : FreeLoopbackUdpPort();
    const QString folder = m_dir.path();
    const QString conf = folder + QStringLiteral("/snmpd.conf");
    const QString log = folder + QStringLiteral("/snmpd.log");
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the agent's configuration");
        return;
    }
    // The access control behind "rocommunity", spelled out for v2c alone.
    QString community = refuseV1 ? QStringLiteral("com2sec qxsec default %3\n"
                                                        "group qxgroup v2c qxsec\n"
                                                        "view qxall included .1\n"
                                                        "access qxgroup \"\" v2c noauth exact qxall none none\n")
                                       : QStringLiteral("rocommunity %3 default\n");
    if (fakeWan) {
        // The handler runs from the agent's folder, its state file beside it; ahead of
        // the agent's own tables (priority 1).
        const QString handler = folder + QStringLiteral("/snmp_wan_table.py");
        if (!QFile::copy(PythonScriptPath(QStringLiteral("snmp_wan_table.py")), handler) ||
            !QFile::setPermissions(handler, QFileDevice::ReadOwner | QFileDevice::ExeOwner)) {
            m_error = QStringLiteral("cannot copy the interface table's handler");
            return;
        }
        // The state file is there before the agent starts, so the handler has zero counters to
        // read until the test sets others.
        SetWan(0, 0, 0, 0, 0, 0);
        // One handler serves both subtrees, as arg() replaces both %1 marks with its path. This
        // arg() applies to the new text alone; the %3 already in community waits for the final
        // pass below.
        community += QStringLiteral("pass_persist -p 1 .1.3.6.1.2.1.2.2 %1\n"
                                    "pass_persist -p 1 .1.3.6.1.2.1.31.1.1 %1\n")
                         .arg(handler);
    }
    // The access rules must be joined in before the arg() calls, since they carry %3. The address
    // fills %1, the port %2, and the last call fills the community, user and two passphrases as %3
    // to %6 in one pass, so a percent sign in one of those is not taken for another mark.
    file.write((QStringLiteral("agentAddress udp:%1:%2\n") + community +
                QStringLiteral("createUser %4 SHA \"%5\" AES \"%6\"\n"
                               "rouser %4 priv\n"
                               "sysName qx-router\n"
                               "sysLocation lab\n"))
                   .arg(address)
                   .arg(m_port)
                   .arg(QLatin1String(kCommunity), QLatin1String(kUser), QLatin1String(kAuthPass),
                        QLatin1String(kPrivPass))
                   .toUtf8());
    // Closing flushes the text, which must be on disk before snmpd reads it.
    file.close();

    // No MIB files (Debian ships none of the IETF ones) and persistent state in the
    // temporary folder, never /var/lib/snmp.
    const QStringList agentArgs = {QStringLiteral("MIBS="), QStringLiteral("SNMP_PERSISTENT_DIR=") + folder,
                                   QString::fromLatin1(kSnmpd), QStringLiteral("-f"), QStringLiteral("-C"),
                                   QStringLiteral("-c"), conf, QStringLiteral("-Lf"), log, QStringLiteral("-p"),
                                   folder + QStringLiteral("/snmpd.pid")};
    // With -f snmpd stays in the foreground, so the process held here is the agent itself and the
    // destructor can stop it. -C with -c makes it read this configuration alone and not the
    // system's.
    m_process = std::make_unique<QProcess>();
    if (netns.isEmpty()) {
        // env takes the leading NAME=value entries of agentArgs as environment settings and runs
        // the rest as the command. The namespace branch goes through env too, so the agent gets
        // the same settings either way.
        m_process->setProgram(QStringLiteral("/usr/bin/env"));
        m_process->setArguments(agentArgs);
    } else {
        m_process->setProgram(QStringLiteral("ip"));
        m_process->setArguments(QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns,
                                            QStringLiteral("/usr/bin/env")} +
                                agentArgs);
    }
    m_process->start();
    if (!m_process->waitForStarted(kStartBoundMs)) {
        m_error = m_process->errorString();
        return;
    }
    // The agent logs its version line once it listens; the wait ends with that line
    // or with the agent, the bound is against a hang.
    QDeadlineTimer deadline(kStartBoundMs);
    while (!deadline.hasExpired()) {
        // The log may not exist yet in the first rounds, so it is opened afresh and read from the
        // start each time.
        QFile logFile(log);
        if (logFile.open(QIODevice::ReadOnly) && logFile.readAll().contains("NET-SNMP version")) {
            m_started = true;
            return;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    QFile logFile(log);
    logFile.open(QIODevice::ReadOnly);
    m_error = (m_process->state() == QProcess::NotRunning ? QStringLiteral("snmpd ended before it listened: ")
                                                           : QStringLiteral("snmpd did not listen within a minute: "))
        + QString::fromUtf8(logFile.readAll()) +
              QString::fromUtf8(m_process->readAllStandardError());
}

TSnmpAgent::~TSnmpAgent()
{
    // m_process is still null when the constructor gave up before starting the agent.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The agent gets 5 s to end in its own way before it is killed. The temporary folder is a
        // member, so it outlives this body and the agent's files stay in place until then.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

void TSnmpAgent::SetWan(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts, uint64_t speed,
                        uint64_t highSpeed)
{
    // Written beside and renamed over, so the handler never reads half a file.
    const QString state = m_dir.path() + QStringLiteral("/wan_state");
    QFile file(state + QStringLiteral(".new"));
    // When the new file cannot be opened, the earlier state stays in place and the handler keeps
    // reading the old counters.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QStringLiteral("in=%1\nout=%2\ninpkts=%3\noutpkts=%4\nspeed=%5\nhighspeed=%6\n")
                   .arg(inOctets)
                   .arg(outOctets)
                   .arg(inPkts)
                   .arg(outPkts)
                   .arg(speed)
                   .arg(highSpeed)
                   .toLatin1());
    // The data must be flushed before the rename makes the file visible under its final name.
    file.close();
    ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(state).constData());
}

QString TSnmpAgent::Target() const
{
    return m_address + QLatin1Char(':') + QString::number(m_port);
}

}  // namespace quellix::test
