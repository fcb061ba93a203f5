// What several benchmarks share: ten fake adapters whose counters move on with every
// list made, installed as the platform's adapter list for a scope. No kernel, no
// database: each benchmark sets up what else it measures itself.
#pragma once

#include "core/net_util.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace quellix::bench {

constexpr int kBenchAdapters = 10;

class TBenchIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    QString GetNetworkName() const override { return {}; }
};

// The list as it reads at the given tick: adapter i has moved 125 000 (i + 1) bytes in
// and 12 500 (i + 1) out per tick, and has the gateway 192.168.i.1.
class TBenchIfList : public TIfList {
public:
    explicit TBenchIfList(uint64_t tick)
    {
        for (int i = 0; i < kBenchAdapters; ++i) {
            auto item = std::make_unique<TBenchIfItem>(QStringLiteral("eth%1").arg(i));
            item->DisplayName = QStringLiteral("Adapter %1").arg(i);
            item->InOctets = tick * 125000 * static_cast<uint64_t>(i + 1);
            item->OutOctets = tick * 12500 * static_cast<uint64_t>(i + 1);
            item->InUcastPkts = tick * 90;
            item->OutUcastPkts = tick * 40;
            TIPAddr gateway;
            IPAddrFromStr(QStringLiteral("192.168.%1.1").arg(i), gateway);
            item->Gateways.append(gateway);
            Add(std::move(item));
        }
    }
};

// Installs the moving list as TIfList::CreatePlatform for its lifetime; every list
// made is one tick later than the one before.
class TBenchInterfaces {
public:
    TBenchInterfaces()
    {
        TIfList::SetPlatformFactory([this] { return std::unique_ptr<TIfList>(new TBenchIfList(++m_tick)); });
    }
    ~TBenchInterfaces() { TIfList::SetPlatformFactory({}); }
    TBenchInterfaces(const TBenchInterfaces&) = delete;
    TBenchInterfaces& operator=(const TBenchInterfaces&) = delete;

private:
    uint64_t m_tick = 0;
};

}  // namespace quellix::bench
