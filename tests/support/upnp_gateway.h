// The tests' own Internet gateway (tests/support/py/upnp_gateway.py): SSDP answers,
// a device description and the WAN counter SOAP service, on loopback or inside a
// test's network namespace. Events come back as JSON lines, commands go to its stdin.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace quellix::test {

class TUPnPGateway {
public:
    // address: where it serves HTTP (and joins the SSDP group with --ssdp); netns:
    // the namespace it runs in, empty for this one.
    TUPnPGateway(const QString& address, const QStringList& args, const QString& netns = QString());
    ~TUPnPGateway();
    TUPnPGateway(const TUPnPGateway&) = delete;
    TUPnPGateway& operator=(const TUPnPGateway&) = delete;

    bool Started() const { return m_port > 0; }
    QString Error() const { return m_error; }
    int Port() const { return m_port; }
    // "http://address:port/rootDesc.xml".
    QString Location() const;
    // The next event named name, skipping others; empty after timeoutMs.
    QJsonObject WaitEvent(const QString& name, int timeoutMs = 10000);
    // Events arriving within graceMs.
    QList<QJsonObject> Drain(int graceMs = 300);
    // Sets the counters it answers with and waits until it took them.
    void SetCounters(const QJsonObject& counters);
    // Lets a held description request finish.
    void Release();

private:
    QJsonObject NextEvent(int timeoutMs);
    void Send(const QJsonObject& command);

    std::unique_ptr<QProcess> m_process;
    QString m_address;
    int m_port = 0;
    QString m_error;
};

}  // namespace quellix::test
