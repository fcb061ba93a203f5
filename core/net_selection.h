// Counting restricted to chosen networks, a network being known by its gateway's
// MAC: the known networks (table GATEWAY) and the question the main loop asks each
// second, plus the watcher thread that resolves the current gateways' MACs when
// the adapters' addresses change. What the user sees of it is the shell's dialog.
#pragma once

#include "core/net_util.h"
#include "general/date_time.h"
#include "general/job_runner.h"
#include "general/threading.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quellix {

class TNetSelectionItem {
public:
    QString Name;           // the user's label; empty for a network recorded automatically
    THWAddr HWAddr;         // the gateway MAC, the key
    bool Enabled = false;   // counting is allowed while this gateway is present
    TDateTime LastSeen = 0; // the day the gateway was last present
};

// The known networks by gateway MAC, owning the items. Main thread only.
class TNetSelectionDict {
public:
    TNetSelectionDict() = default;
    TNetSelectionDict(const TNetSelectionDict&) = delete;
    TNetSelectionDict& operator=(const TNetSelectionDict&) = delete;

    // Replaces the contents with the GATEWAY rows (rows whose MAC does not parse are
    // skipped). Database errors propagate.
    void Load();
    // Writes every item to GATEWAY; rows of networks no longer here stay.
    void Save();
    // Records every gateway not seen before (disabled, unnamed), stamps known ones
    // with today once a day, and answers whether an enabled one is present. Asks the
    // network monitor for the gateways (starting it on the first call).
    bool IsCurrentNetworkSelected();
    // The same over the given gateways, in order.
    bool IsCurrentNetworkSelected(const QList<THWAddr>& gateways);

    QList<TNetSelectionItem*> GetValues() const;
    TNetSelectionItem* Find(const THWAddr& mac) const;
    TNetSelectionItem* Add(std::unique_ptr<TNetSelectionItem> item);  // under item->HWAddr, replacing
    int Count() const { return static_cast<int>(m_items.size()); }
    void Clear() { m_items.clear(); }

private:
    std::map<uint64_t, std::unique_ptr<TNetSelectionItem>> m_items;
};

TNetSelectionDict& NetSelection();
void FreeNetSelection();

// CRC-32 over every adapter's IPv4 addresses, IPv4 masks, IPv6 addresses and
// gateways, adapter by adapter: what the monitor watches for change.
uint32_t AddressChecksum(const TIfList& interfaces);

// Looks at the adapters' addresses once a second; when they change it resolves the
// gateways' MACs again and tells OnChange (on the main thread, through a TResultPost:
// the monitor never waits for the main thread). While the registry reads the adapters every
// second anyway it hands each reading over (Offer), and the monitor reads the
// kernel itself only when no reading came for two intervals (counting paused).
class TNetConfigMonitor final : public TSignalledThread {
public:
    static constexpr int kIntervalMs = 1000;

    // Starts the thread; create it on the main thread. Tests may stretch the
    // interval to keep the monitor from reading by itself after its first pass.
    explicit TNetConfigMonitor(int intervalMs = kIntervalMs);
    // On the main thread: OnChange calls still queued are dropped.
    ~TNetConfigMonitor() override;

    // Set and cleared on the main thread; called there with the monitor.
    std::function<void(TNetConfigMonitor*)> OnChange;

    // A list just read by someone else: the monitor takes its addresses and
    // gateways now and looks at them on its own thread. Any thread.
    void Offer(const TIfList& interfaces);
    // A copy of the current gateways' MACs, in adapter and gateway order; gateways
    // that do not resolve are left out, one found on two adapters is listed twice.
    QList<THWAddr> GetGateways() const;
    // Passes made so far, failed ones included (tests wait on it).
    int Passes() const { return m_passes.load(std::memory_order_acquire); }

protected:
    void Run() override;

private:
    // What the monitor needs of one reading.
    struct TReading {
        uint32_t Checksum = 0;
        TIPAddrList Gateways;  // adapter by adapter, in the adapters' order
    };
    static TReading ReadingOf(const TIfList& interfaces);
    // True when the pass used an offered reading. A pass that throws does not take
    // its addresses as seen: the next pass resolves them again.
    bool Pass();

    const int m_intervalMs;
    uint32_t m_checksum = 0;  // monitor thread only
    std::mutex m_offerLock;
    std::optional<TReading> m_offer;
    mutable std::mutex m_gatewayLock;
    QList<THWAddr> m_gateways;
    std::atomic<int> m_passes{0};
    // OnChange's way to the main thread; its token is set when the monitor goes, so a
    // call still queued then is dropped.
    const TResultPost m_news;
};

// Hands the registry's reading of this second to the monitor when it runs, so that
// the adapters are read from the kernel once a second, not twice. Main thread.
void OfferToNetConfigMonitor(const TIfList& interfaces);

// The process's monitor, created and started on the first call (main thread).
TNetConfigMonitor& NetConfigMonitor();
// Stops and frees the monitor; harmless when never made.
void FreeNetConfigMonitor();

}  // namespace quellix
