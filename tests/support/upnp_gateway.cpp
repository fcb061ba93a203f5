/*
 * Runs upnp_gateway.py through TPythonServer and turns method calls into JSON commands for it.
 * SetCounters and FailRequests wait for the event named like their command before they return, so
 * the requests a test makes next come after the change; Release only sends.
 */
#include "support/upnp_gateway.h"

namespace quellix::test {

// The address is used twice: kept for Location, and passed as --address ahead of the caller's own
// arguments.
TUPnPGateway::TUPnPGateway(const QString& address, const QStringList& args, const QString& netns)
    : m_address(address),
      m_server(QStringLiteral("upnp_gateway.py"), QStringList{QStringLiteral("--address"), address} + args, netns)
{
}

QString TUPnPGateway::Location() const
{
    return QStringLiteral("http://%1:%2/rootDesc.xml").arg(m_address).arg(m_server.Port());
}

void TUPnPGateway::SetCounters(const QJsonObject& counters)
{
    m_server.Send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("set")}, {QStringLiteral("counters"), counters}});
    m_server.WaitEvent(QStringLiteral("set"));
}

void TUPnPGateway::FailRequests(int requests, const QString& how, const QString& name)
{
    m_server.Send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("fail")},
                              {QStringLiteral("requests"), requests},
                              {QStringLiteral("how"), how},
                              {QStringLiteral("name"), name}});
    m_server.WaitEvent(QStringLiteral("fail"));
}

void TUPnPGateway::Release()
{
    m_server.Send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("release")}});
}

}  // namespace quellix::test
