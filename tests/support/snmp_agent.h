// Debian's real snmpd for tests: a configuration with a v1/v2c community and an
// SNMPv3 authPriv user written into a temporary folder, the agent started on
// loopback (or inside a test's own network namespace) and stopped with this object.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

namespace quellix::test {

class TSnmpAgent {
public:
    static constexpr const char* kCommunity = "qx-community";
    static constexpr const char* kUser = "qxuser";
    static constexpr const char* kAuthPass = "qx-auth-pass";
    static constexpr const char* kPrivPass = "qx-priv-pass";

    // address: where the agent listens ("127.0.0.1" on loopback); netns: the
    // namespace it runs in (empty: this one). port 0 picks a free loopback port.
    // refuseV1: the community answers SNMPv2c only (v1 requests go unanswered), as
    // routers with SNMPv1 switched off do.
    // fakeWan: the ifTable and ifXTable hold one interface "wan0" whose counters and
    // speeds SetWan sets (tests/support/py/snmp_wan_table.py), in place of the
    // machine's own interfaces.
    TSnmpAgent(const QString& address = QStringLiteral("127.0.0.1"), uint16_t port = 0,
               const QString& netns = QString(), bool refuseV1 = false, bool fakeWan = false);
    ~TSnmpAgent();
    TSnmpAgent(const TSnmpAgent&) = delete;
    TSnmpAgent& operator=(const TSnmpAgent&) = delete;

    // The agent answers; Error() tells why not.
    bool Started() const { return m_started; }
    QString Error() const { return m_error; }
    // "address:port", a TCommInfo target.
    QString Target() const;
    uint16_t Port() const { return m_port; }
    // What "wan0" answers from the next request on (fakeWan): octets and packets as
    // the 32-bit counters show them (modulo 2^32), ifSpeed in bit/s, ifHighSpeed in
    // Mbit/s.
    void SetWan(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts, uint64_t speed,
                uint64_t highSpeed);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_address;
    uint16_t m_port = 0;
    bool m_started = false;
    QString m_error;
};

// Why snmpd tests cannot run here (no snmpd), or empty.
QString SnmpdUnavailableReason();

}  // namespace quellix::test
