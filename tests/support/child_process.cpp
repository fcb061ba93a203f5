/*
 * Runs a helper program for a test and talks to it over its standard streams. Start launches it
 * with separate channels, Write feeds its input, ReadLine and DrainLines take complete lines from
 * its output, and Describe tells how it stands, with its error output. The waits are bounded, and
 * Stop, which the destructor calls too, ends a child that still runs.
 */
#include "support/child_process.h"

#include <QElapsedTimer>

namespace quellix::test {

bool WaitForEnd(QProcess& process, int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && process.waitForFinished(timeoutMs))
        return true;
    // waitForFinished returns false for a process that has already ended, so the state decides; a
    // failed start does not count as an end.
    return process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart;
}

ChildProcess::~ChildProcess()
{
    Stop();
}

bool ChildProcess::Start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                         int timeoutMs)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.start(program, args);
    return m_process.waitForStarted(timeoutMs);
}

QString ChildProcess::ReadLine(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!m_process.canReadLine()) {
        // The timeout covers the whole call: output without a line end does not start it afresh.
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0 || m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(left);
    }
    if (!m_process.canReadLine())
        return QString();
    return QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

QStringList ChildProcess::DrainLines(int timeoutMs)
{
    QStringList lines;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Drained before the state check, so lines that came in just before the child ended are
        // still taken.
        while (m_process.canReadLine())
            lines << QString::fromLocal8Bit(m_process.readLine()).trimmed();
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0 || m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(left);
    }
    return lines;
}

QString ChildProcess::Describe()
{
    QString state;
    if (m_process.state() == QProcess::NotRunning)
        state = m_process.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("it crashed")
            : QStringLiteral("it ended with exit code %1").arg(m_process.exitCode());
    else
        state = QStringLiteral("it still runs");
    // Reading empties the buffer, so a second call reports only newer error output.
    const QByteArray errors = m_process.readAllStandardError().trimmed();
    if (!errors.isEmpty())
        state += QStringLiteral("; it said: ") + QString::fromLocal8Bit(errors);
    return state;
}

void ChildProcess::Write(const QByteArray& data)
{
    m_process.write(data);
    m_process.waitForBytesWritten(5000);
}

void ChildProcess::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A child that has not ended 5 seconds after terminate is killed.
    if (!WaitForEnd(m_process, 5000)) {
        m_process.kill();
        WaitForEnd(m_process, 5000);
    }
}

}  // namespace quellix::test
