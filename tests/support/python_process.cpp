/*
 * Runs Python scripts for tests, either to their end through RunProgram or as a live server whose
 * stdout is read as one JSON object per line. The server's constructor blocks until a "ready"
 * event gives the port; after that the test mixes Send with the waiting calls. WaitRequest filters
 * what WaitEvent returns, which filters NextEvent, which parses a line from ReadLine. They all
 * consume the same stream, so an event that one call skips is gone for the next.
 */
#include "support/python_process.h"

#include "support/wait_until.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix::test {

QString SystemPython()
{
    const QString debian = QStringLiteral("/usr/bin/python3");
    if (QFileInfo(debian).isExecutable())
        return debian;
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

QString PythonScriptPath(const QString& name)
{
    return QDir(QStringLiteral(QX_SOURCE_DIR "/tests/support/py")).filePath(name);
}

TProgramResult RunPythonScript(const QString& script, const QStringList& args, int timeoutMs)
{
    return RunProgram(SystemPython(), QStringList{PythonScriptPath(script)} + args, timeoutMs);
}

TPythonServer::TPythonServer(const QString& script, const QStringList& args, const QString& netns)
    : m_process(std::make_unique<QProcess>())
{
    // With stdout on a pipe Python would buffer its output; -u makes the ready line and each event
    // arrive when printed instead of when a buffer fills.
    const QStringList command = QStringList{SystemPython(), QStringLiteral("-u"), PythonScriptPath(script)} + args;
    if (netns.isEmpty()) {
        m_process->setProgram(command.first());
        m_process->setArguments(command.mid(1));
    } else {
        m_process->setProgram(QStringLiteral("ip"));
        m_process->setArguments(QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns} + command);
    }
    // Tracebacks and warnings stay out of the JSON lines on stdout, and stderr remains available
    // for the error text below.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start();
    if (!m_process->waitForStarted(kStartBoundMs)) {
        m_error = m_process->errorString();
        return;
    }
    // A server may report events it saw while setting up before it is ready. The
    // wait ends with the line or with the script; the bound is against a hang.
    m_port = WaitEvent(QStringLiteral("ready"), kStartBoundMs).value(QStringLiteral("port")).toInt();
    // A timeout, an early end and a ready line without a numeric port all give 0 here, so this one
    // test covers them.
    if (!m_port)
        m_error = QStringLiteral("%1 did not say it was ready (%2): %3")
                      .arg(script,
                           m_process->state() == QProcess::NotRunning
                               ? QStringLiteral("it ended with exit code %1").arg(m_process->exitCode())
                               : QStringLiteral("still silent after a minute"),
                           QString::fromUtf8(m_process->readAllStandardError()));
}

TPythonServer::~TPythonServer()
{
    if (m_process->state() != QProcess::NotRunning) {
        // End of input asks the script to stop by itself; kill follows only after 3 s, so
        // destruction can block for about 6 s at worst.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

bool TPythonServer::ReadLine(QByteArray& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Buffered lines are looked for before the process state, so what a script printed just before
    // it ended is still delivered.
    while (!m_process->canReadLine()) {
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        m_process->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    line = m_process->readLine().trimmed();
    return true;
}

QJsonObject TPythonServer::NextEvent(int timeoutMs)
{
    QByteArray line;
    if (!ReadLine(line, timeoutMs))
        return QJsonObject();
    return QJsonDocument::fromJson(line).object();
}

QJsonObject TPythonServer::WaitEvent(const QString& name, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QJsonObject event = NextEvent(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        // Empty means no line in time, an ended script, or a line that does not hold a JSON
        // object; each of them ends the wait.
        if (event.isEmpty())
            break;
        if (event.value(QStringLiteral("event")).toString() == name)
            return event;
    }
    return QJsonObject();
}

void TPythonServer::Send(const QJsonObject& command)
{
    // Compact JSON holds no line breaks, so the added newline ends exactly one command.
    m_process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process->waitForBytesWritten(3000);
}

QList<QJsonObject> TPythonServer::DrainEvents(int graceMs)
{
    QList<QJsonObject> events;
    QByteArray line;
    // The grace period starts anew for each line: with 300, lines arriving 200 ms apart are all
    // collected, and 300 ms of silence ends the drain.
    while (ReadLine(line, graceMs))
        events.append(QJsonDocument::fromJson(line).object());
    return events;
}

QJsonObject TPythonServer::WaitRequest(const QString& pathPrefix, int timeoutMs)
{
    for (;;) {
        const QJsonObject e = WaitEvent(QStringLiteral("request"), timeoutMs);
        if (e.isEmpty() || e.value(QStringLiteral("path")).toString().startsWith(pathPrefix))
            return e;
    }
}

int ClosedLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    // Binding with port 0 lets the kernel pick a free port, and getsockname reads which one. The
    // socket never listens; on failure the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

}  // namespace quellix::test
