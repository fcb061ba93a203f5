// Stand-ins for the operating system's adapter list and neighbour look-up, so the
// engine's readers (adapter registry, network monitor) can be driven by hand:
// installed as the TIfList / TPing factories for the lifetime of the object, the
// platform's restored afterwards. Thread-safe: worker threads may read them.
#pragma once

#include "core/net_util.h"

#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace quellix::test {

struct TFakeAdapter {
    QString Name;
    QString DisplayName;
    uint64_t InOctets = 0;
    uint64_t OutOctets = 0;
    uint64_t InPkts = 0;
    uint64_t OutPkts = 0;
    QList<uint32_t> IPv4Addrs;  // network order
    QList<uint32_t> IPv4Masks;
    QList<TIn6_addr> IPv6Addrs;
    TIPAddrList Gateways;
    uint32_t IfIndex = 0;
};

// An address from its text; the zero IPv4 address when it does not parse.
TIPAddr FakeAddr(const char* text);
// An IPv4 address in network order, as TIfItem keeps them.
uint32_t FakeIPv4(const char* text);

class TFakeInterfaces {
public:
    explicit TFakeInterfaces(std::vector<TFakeAdapter> adapters = {});
    ~TFakeInterfaces();
    TFakeInterfaces(const TFakeInterfaces&) = delete;
    TFakeInterfaces& operator=(const TFakeInterfaces&) = delete;

    void Set(std::vector<TFakeAdapter> adapters);
    // Changes the adapters under the lock (counters, addresses).
    void Change(const std::function<void(std::vector<TFakeAdapter>&)>& fn);
    // Adds to one adapter's counters (octets and one packet per call per direction
    // with traffic).
    void AddTraffic(const QString& name, uint64_t in, uint64_t out);
    // While set, making a list throws std::runtime_error("adapters unreadable").
    void FailReads(bool fail);
    // Lists made or attempted so far.
    int Reads() const;

private:
    mutable std::mutex m_lock;
    std::vector<TFakeAdapter> m_adapters;
    int m_reads = 0;
    bool m_fail = false;
};

// Neighbour look-up from a table; every address not in it fails to resolve. Ping
// answers nothing.
class TFakeNeighbours {
public:
    TFakeNeighbours();
    ~TFakeNeighbours();
    TFakeNeighbours(const TFakeNeighbours&) = delete;
    TFakeNeighbours& operator=(const TFakeNeighbours&) = delete;

    void Set(const QString& address, const THWAddr& mac);
    bool Resolve(const TIPAddr& address, THWAddr& mac) const;

private:
    mutable std::mutex m_lock;
    QMap<QString, THWAddr> m_table;
};

}  // namespace quellix::test
