// One traffic source of the registry: turns the source's cumulative counters into
// per-second deltas, unsaved and running totals and rate histories, and owns the
// remote device that reads a router or the applications. It neither reads the
// kernel nor books anything; the registry does both.
#pragma once

#include "core/adapter_kind.h"
#include "core/counters.h"
#include "core/rate_history.h"
#include "core/router_direction.h"

#include "general/date_time.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quellix {

class TRemoteDevice;

class TAdapterItem {
public:
    TAdapterItem();
    // Stops and frees the device.
    virtual ~TAdapterItem();
    TAdapterItem(const TAdapterItem&) = delete;
    TAdapterItem& operator=(const TAdapterItem&) = delete;

    // The source's identity and its ADAPTER.NAME: the interface name, a router's
    // configuration text, or kApplicationsAdapterName.
    QString Name;
    QString Description;        // ADAPTER.DESC
    uint64_t UnsavedIn = 0;     // bytes since the last save, counted while active
    uint64_t UnsavedOut = 0;
    uint64_t RunningIn = 0;     // bytes since the last reset
    uint64_t RunningOut = 0;
    TAdapterKind Kind = akInterface;
    TCounterBase CounterIn;     // the readings of the previous update
    TCounterBase CounterOut;
    uint32_t IfIndex = 0;       // a local interface's index at its last reading (0 = none)
    // A local interface absent from the last reading (renamed, moved or deleted): its
    // counter bases are void should the same link come back.
    bool Missing = false;
    TRateHistory HistoryIn;     // bytes per second, newest first
    TRateHistory HistoryOut;

    // Bytes of a router's rise that was held for its next reading across a save and
    // confirmed after it: they belong to the hour of the held reading (At), which a
    // save books them into; taken with TakeLate once kept.
    struct TLateBytes {
        TDateTime At = 0;
        uint64_t In = 0;
        uint64_t Out = 0;
    };
    const std::vector<TLateBytes>& Late() const { return m_late; }
    void TakeLate(size_t count);

    bool Active() const { return m_active; }
    // Starts or stops monitoring; a remote kind gets its device while active. An item
    // that becomes active books nothing of the time it was inactive.
    virtual void SetActive(bool value);

    // "Applications" in the interface language for the Applications source, else the
    // description, or the name when the description is empty.
    QString GetDisplayName() const;
    // The device's last poll failed (remote kinds with a device).
    bool GetDeviceError() const;
    TRemoteDevice* Device() const { return m_device.get(); }
    // For a router, readings more than its link can move in elapsedMs are resets: the
    // link at linkBitsPerSecond as the router reports it (twice over, with a poll's
    // time to spare), or kUnknownLinkBytesPerSecond when it reports nothing usable.
    TCounterRules CounterRules(uint64_t elapsedMs = 1000, uint64_t linkBitsPerSecond = 0) const;

    // Counts one reading, taken now; pushes exactly one sample into each history.
    void Update(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts);
    // Counts the device's counters as of the time the device read them, then
    // SyncDeviceName.
    void PollRemote();
    // Writes a changed device configuration back to ADAPTER.NAME and Name, and the
    // address a UPnP gateway answered from to its CONFIG row. Raises a database
    // error, Name (or the row) unchanged then.
    void SyncDeviceName();
    void GetHistories(TRateHistory& in, TRateHistory& out) const;
    void SetUnsaved(uint64_t dataIn, uint64_t dataOut);
    void ClearUnsaved();
    // Takes away bytes that a committed save booked, keeping anything counted since.
    void TakeSaved(uint64_t dataIn, uint64_t dataOut);
    // Empties totals, bases and histories; the next reading only sets the base.
    void Reset();
    // The next reading is a base: nothing moved before it is counted, nothing held is.
    void ForgetBases();

private:
    // A part of a confirmed held rise, with the hour it belongs to.
    struct TConfirmed {
        uint64_t Bytes = 0;
        TDateTime At = 0;
        bool Late = false;  // a save has booked that hour's minute already
    };
    // Counts one reading taken between fromTick and toTick (GetTickCount64), adding
    // what it shows to this second's samples (pushed by the caller). A direction
    // rebased already (after a gap it does not count across) counts nothing.
    void Count(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts, uint64_t fromTick,
               uint64_t toTick, uint64_t& sampleIn, uint64_t& sampleOut, bool rebasedIn = false,
               bool rebasedOut = false);
    // The first good reading after failed polls: whether each direction counts across
    // the gap (else the reading is its new base, said with the gap's time).
    void JudgeGap(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts, uint64_t fromTick,
                  uint64_t toTick, bool& rebasedIn, bool& rebasedOut);
    // The most polls that may fail in a row, and the longest time between the readings
    // around them, for the traffic across them to be counted.
    static constexpr uint32_t kMaxFailedPolls = 3;
    static constexpr uint64_t kMaxGapMs = 10000;
    // One direction of it: answers what this reading counts; the readings of a held
    // rise it confirms go each into its own second of the history and, through
    // confirmed, to its hour.
    uint64_t CountDirection(TCounterBase& base, TRouterDirection& direction, TRateHistory& history, uint64_t octets,
                            uint64_t pkts, const TCounterRules& rules, const TRouterDirection::TReadTimes& times,
                            uint64_t linkBitsPerSecond, uint64_t& sample, std::vector<TConfirmed>& confirmed);
    // Why readings went unbooked. The first of each kind in a run is said at once,
    // with its bytes; the later ones are summed by kind and said together once a
    // minute and at the stop, so every byte is said once without a line a second.
    // Resets and another source answering moved no traffic that was lost: summed
    // apart. Failed polls are said by their own kind of failure, the first of each
    // at once; the later ones are summed with what the gaps they left cost
    // (kToldGap).
    enum TTold : uint32_t {
        kToldImplausible,
        kToldFellBack,
        kToldNoReading,
        kToldUntold,
        kToldUntoldFall,
        kToldPacketsBack,
        kToldUnconfirmed,
        kToldGap,
        kToldRestart,
        kToldIdentity,
        kToldKinds,
    };
    // Logs words after the source's caption the first time for kind; later only adds
    // bytes to the kind's sum.
    void Tell(TTold kind, uint64_t bytes, const QString& words);
    // A failed poll of the kind why: the first of each kind said at once, the later
    // ones counted for the line of sums.
    void TellFailed(const QString& why);
    // Logs the sums since the last such line, if any.
    void TellSums();
    // Logs a held rise that a stop leaves unbooked, with its bytes, and forgets it;
    // then the sums.
    void TellHeldAtStop();
    // A paced step that waits is not borne out: said with its bytes.
    void TellUnconfirmed(uint64_t bytes, uint64_t ms);
    // Books what one direction's confirmed rises carry: bytes whose hour no save has
    // booked yet into unsaved, the others as late bytes of their hour.
    void BookConfirmed(const std::vector<TConfirmed>& confirmed, bool in, uint64_t& unsaved, uint64_t& running);

    bool m_active = false;
    std::unique_ptr<TRemoteDevice> m_device;
    uint64_t m_lastReadingTick = 0;  // when the previous reading was asked for
    bool m_hasReadingTick = false;
    // The kinds said at once in this run (a bit each), and what the later ones left
    // unbooked since the last line of sums, begun at m_sumsTick.
    uint32_t m_told = 0;
    struct TToldSum {
        uint64_t Bytes = 0;
        uint32_t Readings = 0;
    };
    TToldSum m_sums[kToldKinds];
    // Kinds of failed polls said at once in this run, and the later ones since the
    // last line of sums, by kind, in the order they came.
    QStringList m_toldFailures;
    std::vector<std::pair<QString, uint32_t>> m_failureSums;
    bool m_hasSums = false;
    uint64_t m_sumsTick = 0;
    // Polls that failed since the last good one, and the identity of the source that
    // answered the last good one.
    uint32_t m_failedPolls = 0;
    std::vector<std::pair<QString, uint32_t>> m_gapFailures;  // their kinds, in order
    uint64_t m_identity = 0;
    TRouterDirection m_in;  // a router's held rises and recent rates
    TRouterDirection m_out;
    // The number of the device's last poll looked at (TRemoteDevice::TReading::Seq),
    // and that poll.
    uint64_t m_lastSeq = 0;
    struct TPollCounters {
        uint64_t InOctets, OutOctets, InPkts, OutPkts;
        bool operator==(const TPollCounters&) const = default;
    };
    TPollCounters m_lastPoll{};
    bool m_hasLastPoll = false;
    uint32_t m_saves = 0;  // saves that took bytes of this item (TakeSaved)
    std::vector<TLateBytes> m_late;
    // A UPnP gateway's UDN and address as its CONFIG row holds them.
    QString m_keptGatewayUdn;
    QString m_keptGatewayHost;
};

}  // namespace quellix
