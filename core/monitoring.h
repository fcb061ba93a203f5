// The polling thread behind every counted source that is not a local adapter (a
// router read over SNMP or UPnP, the Applications total): it polls once a second
// and publishes cumulative counters that the owning adapter item reads on the main
// thread. Only the thread base and the factory the adapter item creates devices
// through live here; the concrete sources register themselves with the factory.
#pragma once

#include "general/threading.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

enum TAdapterKind : uint8_t;

class TRemoteDevice : public TSignalledThread {
public:
    static constexpr int kPollIntervalMs = 1000;

    TRemoteDevice();
    // Subclasses call StopAndWait() first, before their own fields go.
    ~TRemoteDevice() override;

    // Published counters, received and sent. Written by the device's thread, read by
    // the main thread without a lock: each value is whole, the four need not come
    // from one poll.
    std::atomic<uint64_t> InOctets{0};
    std::atomic<uint64_t> OutOctets{0};
    std::atomic<uint64_t> InPkts{0};
    std::atomic<uint64_t> OutPkts{0};
    // The last Poll raised.
    std::atomic<bool> PollError{false};

    // Reads the source and publishes its counters; runs on the device's thread only.
    virtual void Poll() = 0;
    // Called before the thread starts.
    virtual void SetConfig(const QString& text) = 0;
    // The configuration text, which is the source's ADAPTER.NAME; main thread.
    virtual QString GetConfig() = 0;
    // The octet counters become 0, so the owner's next reading only sets its base.
    virtual void Reset();
    // Width of the published counters: 32 for sources whose counters wrap at 2^32,
    // 64 for those that keep 64-bit counts.
    virtual int CounterBits() const { return 32; }

protected:
    // Polls every kPollIntervalMs until terminated. A poll that raises zeroes the
    // octet counters (the packet counters keep their values) and sets PollError.
    void Run() override;
};

class TProcessCollector;

// The Applications source: the traffic of every application that is not excluded,
// counted like an adapter. Only the recording instance polls the collector; an
// instance that is not (yet) recording creates it at its first poll as the
// recording one, once.
class TProcessDevice : public TRemoteDevice {
public:
    using TIsPrimary = std::function<bool()>;

    // Empties the table; creates the collector now when this is the recording
    // instance (a failure leaves it without one). isPrimary: empty asks MultiSync.
    explicit TProcessDevice(TIsPrimary isPrimary = {});
    // Stops the thread, frees the collector, empties the table.
    ~TProcessDevice() override;

    void Poll() override;
    void SetConfig(const QString& text) override { m_configText = text; }
    QString GetConfig() override { return m_configText; }
    // Inherited, then the table is emptied.
    void Reset() override;
    // The running totals never wrap.
    int CounterBits() const override { return 64; }

    // Running sums of the applications that are not excluded; never reset.
    uint64_t TotalIn() const { return m_totalIn; }
    uint64_t TotalOut() const { return m_totalOut; }
    bool HasCollector() const { return m_collector != nullptr; }

private:
    void CreateCollector();

    TIsPrimary m_isPrimary;
    QString m_configText;
    bool m_needCollector = false;
    std::unique_ptr<TProcessCollector> m_collector;
    uint64_t m_totalIn = 0;
    uint64_t m_totalOut = 0;
};

// Makes the device of a remote kind, created suspended: the caller sets its
// configuration and starts it. Without an installed factory the Applications kind
// gets a TProcessDevice; null when no device of that kind is available.
using TRemoteDeviceFactory = std::function<std::unique_ptr<TRemoteDevice>(TAdapterKind kind)>;
std::unique_ptr<TRemoteDevice> CreateRemoteDevice(TAdapterKind kind);
// Installs the factory (the sources at start-up, tests); empty removes it. Main thread.
void SetRemoteDeviceFactory(TRemoteDeviceFactory factory);

}  // namespace quellix
