#include "support/python_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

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

TPythonServer::TPythonServer(const QString& script, const QStringList& args)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProgram(SystemPython());
    m_process->setArguments(QStringList{QStringLiteral("-u"), PythonScriptPath(script)} + args);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_error = m_process->errorString();
        return;
    }
    const QJsonObject ready = NextEvent(20000);
    if (ready.value(QStringLiteral("event")).toString() == QStringLiteral("ready"))
        m_port = ready.value(QStringLiteral("port")).toInt();
    else
        m_error = QString::fromUtf8(m_process->readAllStandardError());
}

TPythonServer::~TPythonServer()
{
    if (m_process->state() != QProcess::NotRunning) {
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

QList<QJsonObject> TPythonServer::DrainEvents(int graceMs)
{
    QList<QJsonObject> events;
    QByteArray line;
    while (ReadLine(line, graceMs))
        events.append(QJsonDocument::fromJson(line).object());
    return events;
}

}  // namespace quellix::test
