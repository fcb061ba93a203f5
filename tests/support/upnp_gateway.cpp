#include "support/upnp_gateway.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

namespace quellix::test {

TUPnPGateway::TUPnPGateway(const QString& address, const QStringList& args, const QString& netns)
    : m_process(std::make_unique<QProcess>()), m_address(address)
{
    const QStringList script = QStringList{QStringLiteral("/usr/bin/python3"), QStringLiteral("-u"),
                                           QStringLiteral(QX_SOURCE_DIR "/tests/support/py/upnp_gateway.py"),
                                           QStringLiteral("--address"), address} +
                               args;
    if (netns.isEmpty()) {
        m_process->setProgram(script.first());
        m_process->setArguments(script.mid(1));
    } else {
        m_process->setProgram(QStringLiteral("ip"));
        m_process->setArguments(QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns} + script);
    }
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_error = m_process->errorString();
        return;
    }
    const QJsonObject ready = WaitEvent(QStringLiteral("ready"), 20000);
    m_port = ready.value(QStringLiteral("port")).toInt();
    if (!m_port)
        m_error = QString::fromUtf8(m_process->readAllStandardError());
}

TUPnPGateway::~TUPnPGateway()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

QString TUPnPGateway::Location() const
{
    return QStringLiteral("http://%1:%2/rootDesc.xml").arg(m_address).arg(m_port);
}

QJsonObject TUPnPGateway::NextEvent(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_process->canReadLine()) {
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired())
            return QJsonObject();
        m_process->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    return QJsonDocument::fromJson(m_process->readLine().trimmed()).object();
}

QJsonObject TUPnPGateway::WaitEvent(const QString& name, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QJsonObject event = NextEvent(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (event.isEmpty())
            break;
        if (event.value(QStringLiteral("event")).toString() == name)
            return event;
    }
    return QJsonObject();
}

QList<QJsonObject> TUPnPGateway::Drain(int graceMs)
{
    QList<QJsonObject> events;
    for (QJsonObject event = NextEvent(graceMs); !event.isEmpty(); event = NextEvent(graceMs))
        events.append(event);
    return events;
}

void TUPnPGateway::Send(const QJsonObject& command)
{
    m_process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process->waitForBytesWritten(3000);
}

void TUPnPGateway::SetCounters(const QJsonObject& counters)
{
    Send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("set")}, {QStringLiteral("counters"), counters}});
    WaitEvent(QStringLiteral("set"));
}

void TUPnPGateway::Release()
{
    Send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("release")}});
}

}  // namespace quellix::test
