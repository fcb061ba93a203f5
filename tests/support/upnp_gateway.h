// The tests' own Internet gateway (tests/support/py/upnp_gateway.py): SSDP answers,
// a device description and the WAN counter SOAP service, on loopback or inside a
// test's network namespace. Events come back as JSON lines, commands go to its stdin.
#pragma once

#include "support/python_process.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace quellix::test {

class TUPnPGateway {
public:
    // address: where it serves HTTP (and joins the SSDP group with --ssdp); netns:
    // the namespace it runs in, empty for this one.
    TUPnPGateway(const QString& address, const QStringList& args, const QString& netns = QString());

    bool Started() const { return m_server.Started(); }
    QString Error() const { return m_server.Error(); }
    int Port() const { return m_server.Port(); }
    // "http://address:port/rootDesc.xml".
    QString Location() const;
    // The next event named name, skipping others; empty after timeoutMs.
    QJsonObject WaitEvent(const QString& name, int timeoutMs = 10000) { return m_server.WaitEvent(name, timeoutMs); }
    // Events arriving within graceMs.
    QList<QJsonObject> Drain(int graceMs = 300) { return m_server.DrainEvents(graceMs); }
    // Sets the counters it answers with and waits until it took them.
    void SetCounters(const QJsonObject& counters);
    // Answers the next `requests` counter requests with HTTP 500, or as how says
    // ("empty", "notxml", "novalue", "zero", "slow": upnp_gateway.py), only those for
    // the counter name when given, and waits until it took that.
    void FailRequests(int requests, const QString& how = QStringLiteral("500"), const QString& name = QString());
    // Lets a held description request finish.
    void Release();

private:
    QString m_address;
    TPythonServer m_server;
};

}  // namespace quellix::test
