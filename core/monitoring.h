// The polling thread behind every counted source that is not a local adapter (a
// router read over SNMP or UPnP, the Applications total): it polls once a second
// and publishes cumulative counters that the owning adapter item reads on the main
// thread. Here are the thread base, the factory the adapter item creates devices
// through, the Applications source, and the two router sources with their
// configurations, whose compact JSON text is the source's ADAPTER.NAME. That text holds SNMP credentials: it is never logged
// nor shown; RemoteSourceCaption is what a window, log or report names a source by.
#pragma once

#include "core/adapter_kind.h"
#include "core/secret_store.h"
#include "core/snmp.h"
#include "core/source_caption.h"
#include "general/guard.h"
#include "general/threading.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quellix {

class TQuellixDB;
class TUPnPDiscovery;
class TUPnPServiceItem;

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
    // The speed the source reports for its own link, bits per second, received and
    // sent; 0 while unknown. A router's counters cannot honestly rise faster.
    std::atomic<uint64_t> LinkInBitsPerSecond{0};
    std::atomic<uint64_t> LinkOutBitsPerSecond{0};
    // Polls between two questions for the link speed (it changes rarely: a DSL line
    // that trains again).
    static constexpr uint32_t kLinkSpeedEveryPolls = 300;

    // One poll's counters with the times they were read between: the source was
    // asked at FromTick and had answered by ToTick (GetTickCount64). A router's
    // plausible rise is bounded by the time its readings can lie apart, which a poll
    // that stalled makes longer than the time between the owner's looks.
    struct TReading {
        uint64_t InOctets = 0;
        uint64_t OutOctets = 0;
        uint64_t InPkts = 0;
        uint64_t OutPkts = 0;
        uint64_t FromTick = 0;
        uint64_t ToTick = 0;  // 0: the source gave no times (the owner's clock counts)
        // The poll's number, from 1 on; 0: the counters come from no numbered poll.
        uint64_t Seq = 0;
        // The poll failed: its counters are no reading (the octets 0, the packets the
        // last ones published), and the readings before and after it are counted
        // across it. Why: the kind of failure, as the owner's log names it ("HTTP
        // status 500", "time-out", "unreadable answer", the source's own error).
        bool Failed = false;
        QString Why{};
        // Which source answered: it changes when another one answers under the same
        // configuration (another gateway adopted under the name, another address),
        // whose counters share nothing with the readings before.
        uint64_t Identity = 0;
    };
    // The published counters, all four from one poll, and their times.
    TReading Reading() const;
    // The polls published after the one numbered seq, oldest first: at most the
    // newest kKeptReadings. A failed poll is among them, marked Failed. An owner
    // that looks late still sees every poll in turn, each with its own times, so a
    // rise held for the polls after it is judged by those polls, not by whichever
    // one is newest when it looks.
    std::vector<TReading> ReadingsAfter(uint64_t seq) const;
    static constexpr size_t kKeptReadings = 16;

    // Reads the source and publishes its counters; runs on the device's thread only.
    virtual void Poll() = 0;
    // One poll as the device's thread makes it: a poll that raises is kept among the
    // polls as failed, with its kind, and sets PollError; the owner that reads the
    // polls says it. A source that has numbered no poll yet (it never answered, or
    // it keeps its counters without numbers) logs it itself, once until one answers.
    // Answers whether it answered.
    bool PollOnce();
    // What the log calls the source where its owner does not say it.
    virtual QString Caption() { return QStringLiteral("a remote source"); }
    // Called before the thread starts.
    virtual void SetConfig(const QString& text) = 0;
    // The configuration text, which is the source's ADAPTER.NAME; main thread.
    virtual QString GetConfig() = 0;
    // The octet counters become 0, so the owner's next reading only sets its base.
    virtual void Reset();
    // Width of the published counters: 32 for sources whose counters wrap at 2^32,
    // 64 for those that keep 64-bit counts.
    virtual int CounterBits() const { return 32; }
    // The program quits: a source that holds counts not yet handed over ends its
    // polling and hands them over now, on the owner's thread, so that the last save
    // books them; the owner frees it afterwards (or makes a new one, should the
    // program run on). The default keeps polling.
    virtual void EndForQuit() {}

protected:
    // Polls every kPollIntervalMs until terminated. A poll that raises zeroes the
    // octet counters (the packet counters keep their values), is kept among the
    // polls marked as failed, and sets PollError.
    void Run() override;
    // Publishes the four counters of one poll together with their times.
    void Publish(const TReading& reading);
    // Another source answers from now on under the same configuration: the readings
    // published after this carry a new Identity.
    void NewIdentity();
    // Keeps a failed poll among the polls (Run does so for a poll that raised), why
    // being its kind.
    void PublishFailed(const QString& why = QStringLiteral("no answer"));

private:
    // Zeroes the octet counters; a failed poll is kept marked as failed (with why), a
    // reset's zero reading as a reading of zero. Answers whether the poll was kept.
    bool ZeroOctets(bool failed, const QString& why = {});

    // Keeps a reading's counters and times together for Reading(), and the polls
    // not yet outrun for ReadingsAfter().
    mutable std::mutex m_readingLock;
    uint64_t m_fromTick = 0;
    uint64_t m_toTick = 0;
    uint64_t m_seq = 0;
    uint64_t m_identity = 0;
    std::deque<TReading> m_kept;
    // A source that stays unreachable fails every second: logged once until it answers.
    TRecurringError m_failing;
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
    // Until the collector watches or has failed, the program's own requests wait
    // for it (TOwnRequestGate). A collector that does not watch at once (its helper
    // on its way) is attached by the device's thread: nothing here waits for it.
    explicit TProcessDevice(TIsPrimary isPrimary = {});
    // Stops the thread, frees the collector, empties the table; nothing waits for it,
    // not even a helper that hangs (the collector's waits end at the stop).
    ~TProcessDevice() override;

    void Poll() override;
    void SetConfig(const QString& text) override { m_configText = text; }
    QString GetConfig() override { return m_configText; }
    // Inherited, then the table is emptied.
    void Reset() override;
    // The running totals never wrap.
    int CounterBits() const override { return 64; }
    // Stops the thread, then ends the collector with its last answer read into the
    // table, whose unsaved bytes the last save books; bounded as the destructor is,
    // which then has nothing left to wait for.
    void EndForQuit() override;

    // Running sums of the applications that are not excluded; never reset.
    uint64_t TotalIn() const { return m_totalIn; }
    uint64_t TotalOut() const { return m_totalOut; }

    // --- The tests' view: what the program itself never calls ---
    bool HasCollector() const { return m_collector != nullptr; }

protected:
    // The stop also ends the collector's waits (TProcessCollector::Stop).
    void TerminatedSet() override;

private:
    void CreateCollector();
    // Attaches a collector that does not watch yet; a failure leaves the device
    // without one, as a collector that could not be made does.
    void AttachCollector();

    TIsPrimary m_isPrimary;
    QString m_configText;
    bool m_needCollector = false;
    // Set and dropped on the device's thread (and at construction), read by the
    // stop from another: under the lock for both.
    std::mutex m_collectorLock;
    std::unique_ptr<TProcessCollector> m_collector;
    bool m_attaching = false;  // made, not watching yet: the device's thread attaches it
    uint64_t m_totalIn = 0;
    uint64_t m_totalOut = 0;
};

// --- configurations ------------------------------------------------------------------

class TBaseConfig {
public:
    virtual ~TBaseConfig();
    // Compact JSON, members in a fixed order: the text is the source's identity.
    virtual QString ToJSON() const = 0;
    // Text that is not a JSON object leaves the configuration unchanged.
    virtual void FromJSON(const QString& text) = 0;
};

// Whether the text is a JSON object, which a configuration reads.
bool IsConfigObject(const QString& text);

class TSNMPConfig : public TBaseConfig {
public:
    TCommInfo CommInfo;
    QString WanIfName;  // ifDescr of the router's WAN interface

    QString ToJSON() const override;
    // Starts from a new connection record, so the row cache and bulk size start again.
    void FromJSON(const QString& text) override;
    // Target and WAN interface: what the source is called where its text may not go.
    QString ToString() const;
};

// The configuration text with its secrets (the community, or the SNMPv3 passwords)
// moved to the keyring and markers in their place. status: Ok (the text to store;
// unchanged when it held no plain secret or is not a configuration), NoKeyring (the
// text unchanged: the database keeps them), Refused (the text unchanged, and it must
// not be stored).
QString ProtectSnmpConfig(const QString& text, TSecretStatus& status);
// Whether the text holds a secret in the clear that a keyring could take.
bool HasPlainSnmpSecrets(const QString& text);
// Replaces the markers in the record by the secrets they stand for; throws
// ESecretUnavailable when the keyring does not give one.
void RevealSnmpSecrets(TCommInfo& info);

// A secret field of the SNMP record, by the name its configuration text gives it.
struct TSnmpSecretField {
    const char* Name;
    QString TCommInfo::*Field;
};
// The secrets a configuration of this version stores.
std::vector<TSnmpSecretField> SnmpSecretFields(const TCommInfo& info);
// A secret's keyring entry belongs to the router's address and the field: a marker
// copied into a configuration for another router (a restored backup's, say) or
// another field names an entry that does not exist.
QString SnmpSecretScope(const TCommInfo& info, const char* field);
// A router's secrets at its save and at the start, which rename its row and item,
// are core/router_secrets.h's.

class TUPnPConfig : public TBaseConfig {
public:
    QString UDN;   // the device that declares the counter service
    QString Name;  // the gateway's friendly name

    QString ToJSON() const override;
    void FromJSON(const QString& text) override;
};

// --- the router sources -----------------------------------------------------------------

class TSNMPDevice final : public TRemoteDevice {
public:
    TSNMPDevice();
    ~TSNMPDevice() override;

    // Set before the thread starts; the poll changes only the record's walk state and
    // fills in the secrets that the keyring holds.
    TSNMPConfig Config;

    // A router that does not answer, refuses, or has no interface of that name is a
    // failed poll (PollError), tried again a second later. The first poll moves
    // secrets stored in the clear to the keyring (the stored text then changes, and
    // the source's row is renamed with it) and reads those the keyring holds; a
    // keyring that does not give them fails the poll, asked again after a while.
    void Poll() override;
    void SetConfig(const QString& text) override;
    // The configuration as stored: markers where the keyring holds the secrets.
    QString GetConfig() override;
    // The text the source is stored under from now on (its secrets moved elsewhere);
    // the source's row follows at its next poll.
    void KeepStoredText(const QString& text);
    QString ToString() const { return Config.ToString(); }
    QString Caption() override { return Config.ToString().trimmed(); }

private:
    void TakeSecrets();

    std::mutex m_storedLock;
    QString m_stored;
    bool m_protectPending = false;
    bool m_revealPending = false;
    bool m_revealFailed = false;
    TSecretStatus m_revealStatus = TSecretStatus::Ok;
    uint64_t m_revealRetryTick = 0;

    QString m_speedRow;  // the ifDescr OID of the row the link speed was read for
    uint32_t m_pollsSinceSpeed = 0;
};

class TUPnPDevice final : public TRemoteDevice {
public:
    using TDiscoveryProvider = std::function<TUPnPDiscovery&()>;
    // The discovery defaults to the program's single one (created on the first poll).
    explicit TUPnPDevice(TDiscoveryProvider discovery = {});
    ~TUPnPDevice() override;

    // Looks the configured UDN up (or adopts a new UDN announced under the configured
    // name, publishing nothing that poll), then queries the four counters without the
    // table's lock. A gateway still missing once the discovery has settled publishes
    // nothing and is no error; the log says so once. Anyone on the LAN can announce
    // any UDN or name, so the address counts: before the gateway has answered in this
    // run, the UDN is taken only from the address it answered from before
    // (SetKnownHost) or from this machine's default gateway, and a new UDN under the
    // name (changed while the program was off) only from the default gateway; once it
    // has answered, both only from that address.
    // An announcement from anywhere else is logged once and ignored.
    void Poll() override;
    // The address the gateway answered from in an earlier run; before the thread starts.
    void SetKnownHost(const QString& host);
    // The address the gateway answered from in this run, empty before; any thread.
    QString GatewayHost();
    void SetConfig(const QString& text) override;
    QString GetConfig() override;
    QString ToString();
    QString Caption() override { return ToString(); }
    // A copy, taken under the configuration's lock (the poll may change the UDN).
    TUPnPConfig ConfigCopy();

private:
    void QueryLinkSpeeds(const TUPnPServiceItem& service);

    TDiscoveryProvider m_discovery;
    std::mutex m_configLock;
    TUPnPConfig m_config;   // under m_configLock
    QString m_answeredHost;  // m_host for other threads, under m_configLock
    QString m_knownHost;     // set before the thread starts
    // The device thread's own (Poll only).
    QString m_host;
    uint32_t m_pollsSinceSpeed = 0;
    bool m_toldForeign = false;
    bool m_toldMissing = false;
};

// The CONFIG row that keeps the address a UPnP gateway last answered from, by the
// UDN it answered under (written when it answers, and when the user picks it).
QString UPnPGatewayHostKey(const QString& udn);
// That address; empty when none is kept. Raise database errors.
QString StoredUPnPGatewayHost(TQuellixDB& db, const QString& udn);
void StoreUPnPGatewayHost(TQuellixDB& db, const QString& udn, const QString& host);


// Makes the device of a remote kind, created suspended: the caller sets its
// configuration and starts it. Without an installed factory each remote kind gets
// its source (TProcessDevice, TSNMPDevice, TUPnPDevice); null for local adapters.
using TRemoteDeviceFactory = std::function<std::unique_ptr<TRemoteDevice>(TAdapterKind kind)>;
std::unique_ptr<TRemoteDevice> CreateRemoteDevice(TAdapterKind kind);
// Installs the factory (the sources at start-up, tests); empty removes it. Main thread.
void SetRemoteDeviceFactory(TRemoteDeviceFactory factory);

}  // namespace quellix
