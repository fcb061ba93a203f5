// The traffic engine's spine: an adapter item turns one source's cumulative
// counters into per-second deltas, unsaved and running totals and rate histories;
// the adapter registry reads every source once a second and books the unsaved
// bytes into the hourly USAGE rows (and per application into PROCESS_USAGE) once a
// minute. Windows onto an item (graph windows) belong to the shell, not here.
#pragma once

#include "core/common.h"
#include "core/rate_history.h"
#include "general/date_time.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quellix {

class TQuellixDB;
class TRemoteDevice;

// One byte, stored in ADAPTER.KIND.
enum TAdapterKind : uint8_t {
    akInterface = 0,     // a local network adapter
    akSnmpRouter = 1,    // a router read over SNMP
    akUPnPRouter = 2,    // a router read over UPnP
    akApplications = 3,  // the sum of the per-application traffic
};

// ADAPTER.NAME of the Applications source.
inline constexpr const char16_t kApplicationsAdapterName[] = u"{FD3C622F-5474-4170-962E-5109B8816378}";
QString ApplicationsAdapterName();

// --- counter arithmetic ----------------------------------------------------------

// Bytes between two readings of a cumulative counter `counterBits` wide (32 or 64),
// both within that width. A rise is the difference; a fall is a wrap past 2^bits
// when the way round the top is shorter than half the range; any other fall (a
// reset of the source) and no change give 0.
uint64_t CounterDelta(uint64_t oldValue, uint64_t newValue, int counterBits);

// One direction of a source as the previous reading left it.
struct TCounterBase {
    uint64_t Octets = 0;
    uint64_t Pkts = 0;
    bool Seen = false;  // a reading to count from exists
};

// How a source's readings are to be taken.
struct TCounterRules {
    int CounterBits = 64;
    // A zero octet reading means "no reading" (a remote source whose poll failed):
    // nothing is counted from or up to it.
    bool ZeroIsNoReading = false;
};

// Counts one reading against the base and makes it the new base. Nothing is
// counted at the first reading (no base yet). A 64-bit counter that went back
// started again from zero, so the whole reading counts; its reading of exactly 0
// after a higher one is no reading (the base stays). A 32-bit counter that went
// back is counted as a wrap when its packet counter did not go back and the way
// round the top is short, else the lower value becomes the base.
uint64_t CountReading(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules);

// --- the item ----------------------------------------------------------------------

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
    TRateHistory HistoryIn;     // bytes per second, newest first
    TRateHistory HistoryOut;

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
    TCounterRules CounterRules() const;

    // Counts one reading; pushes exactly one sample into each history.
    void Update(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts);
    // Update with the device's counters, then SyncDeviceName.
    void PollRemote();
    // Writes a changed device configuration back to ADAPTER.NAME and Name. Raises a
    // database error, Name unchanged then.
    void SyncDeviceName();
    void GetHistories(TRateHistory& in, TRateHistory& out) const;
    void SetUnsaved(uint64_t dataIn, uint64_t dataOut);
    void ClearUnsaved();
    // Takes away bytes that a committed save booked, keeping anything counted since.
    void TakeSaved(uint64_t dataIn, uint64_t dataOut);
    // Empties totals, bases and histories; the next reading only sets the base.
    void Reset();

private:
    bool m_active = false;
    std::unique_ptr<TRemoteDevice> m_device;
};

// --- the registry --------------------------------------------------------------------

class TAdapterList {
public:
    TAdapterList();
    virtual ~TAdapterList();
    TAdapterList(const TAdapterList&) = delete;
    TAdapterList& operator=(const TAdapterList&) = delete;

    bool DeviceError = false;  // an active remote source's last poll failed
    TRateHistory HistoryIn;    // the active items' histories summed, rebuilt by Refresh
    TRateHistory HistoryOut;
    TDateTime ResetTime = 0;   // when the running totals started

    int Count() const { return static_cast<int>(m_items.size()); }
    TAdapterItem* Items(int index) const { return m_items[static_cast<size_t>(index)].get(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    // A new item of the registry's item class, all zero, not yet in the list.
    std::unique_ptr<TAdapterItem> NewItem() const { return CreateItem(); }
    TAdapterItem* Add(std::unique_ptr<TAdapterItem> item);
    // Frees every item (remote items stop their devices).
    void Clear();
    // The first item of `kind` named `name` (exact), or null.
    TAdapterItem* Find(TAdapterKind kind, const QString& name) const;

    // Rebuilds the list from ADAPTER, adding an inactive Applications item when the
    // table has none. Database errors propagate.
    void LoadFromDB();
    // One reading of every source: the local adapters (new ones are added, active
    // when they have a gateway), then the active remote sources; then UpdateHistories.
    void Refresh();
    void UpdateHistories();
    // Saves the adapters and books the unsaved bytes into the rows of the current
    // hour, all in one transaction. Only what was committed is taken from the items
    // and the per-application table; on any error nothing is, and the error is
    // raised again after the rollback.
    void SaveToDB();

    bool HasKind(TAdapterKind kind) const;
    int GetActiveCount() const;
    // Sums over the active items, every other field zero.
    void GetRunningTotals(TUsageTotals& totals) const;
    void GetUnsavedTotals(TUsageTotals& totals) const;
    void ResetAll();
    void ClearUnsaved();

protected:
    enum class TListNotification { lnAdded, lnRemoved };
    // Called after an item was added and before one is freed.
    virtual void Notify(TAdapterItem* item, TListNotification action);
    virtual std::unique_ptr<TAdapterItem> CreateItem() const;

private:
    struct TBooked {
        TAdapterItem* Item;
        uint64_t In;
        uint64_t Out;
    };

    std::vector<std::unique_ptr<TAdapterItem>> m_items;
};

// --- the graph window's row -----------------------------------------------------

// What a graph window keeps in its adapter's ADAPTER row. A bound that was never
// written is empty; Found is false when no row has the name.
struct TGraphRow {
    bool Found = false;
    std::optional<int64_t> Left;
    std::optional<int64_t> Top;
    std::optional<int64_t> Width;
    std::optional<int64_t> Height;
    bool Pinned = false;   // GRAPH_PINNED: reopened at start-up
    double Font = 1.0;     // GRAPH_FONT: the graph's zoom
    int Dock = 0;          // GRAPH_DOCK: 0 floating, 1 top, 2 bottom
    bool Locked = false;   // GRAPH_LOCKED
};

// Each takes the database lock around its statement; database errors propagate.
TGraphRow LoadGraphRow(TQuellixDB& db, const QString& name);
void SaveGraphBounds(TQuellixDB& db, const QString& name, int32_t left, int32_t top, int32_t width,
                     int32_t height);
void SaveGraphFlags(TQuellixDB& db, const QString& name, bool pinned, double font, int dock, bool locked);
// Those of names whose row has GRAPH_PINNED set, in the order given; one statement,
// reset between names, finalized and unlocked before it answers.
QStringList PinnedGraphNames(TQuellixDB& db, const QStringList& names);

// --- the shell's classes -----------------------------------------------------------

// A window the shell shows onto one item. The core only raises it and frees it:
// freeing the handle closes the window. The shell tells the item when the window
// went away by itself (TAdapterItemEx::GraphDestroyed).
class TAdapterWindow {
public:
    TAdapterWindow() = default;
    virtual ~TAdapterWindow();
    TAdapterWindow(const TAdapterWindow&) = delete;
    TAdapterWindow& operator=(const TAdapterWindow&) = delete;
    virtual void BringToFront() = 0;
};

class TAdapterItemEx;
// Makes and shows the graph window of an item; installed by the shell. Without one
// an item opens no window.
using TGraphWindowMaker = std::function<std::unique_ptr<TAdapterWindow>(TAdapterItemEx& item)>;
void SetGraphWindowMaker(TGraphWindowMaker maker);

// The program's item: the shell hangs the item's graph window on it and hears of
// changes. Its window lives from ShowGraph until the user closes it, CloseGraph,
// the item's deactivation or its destruction.
class TAdapterItemEx : public TAdapterItem {
public:
    // Frees the graph window without notifying (the registry is going away).
    ~TAdapterItemEx() override;

    // Fired after the graph window was opened or closed.
    std::function<void(TAdapterItemEx* item)> OnChange;

    // Raises the window when it exists; otherwise has the maker open it, then notifies.
    void ShowGraph();
    // Frees the window when there is one, then notifies.
    void CloseGraph();
    bool HasGraph() const { return m_graph != nullptr; }
    TAdapterWindow* Graph() const { return m_graph.get(); }
    // The base operation; an item that becomes inactive loses its window.
    void SetActive(bool value) override;
    // Called by the shell when the window was destroyed by itself: forgets the
    // handle (which must not free the window again) and notifies.
    void GraphDestroyed();

private:
    void NotifyChange();

    std::unique_ptr<TAdapterWindow> m_graph;
};

// The program's registry: items are TAdapterItemEx and get the list's OnChange when
// they are added.
class TAdapterListEx : public TAdapterList {
public:
    std::function<void(TAdapterItemEx* item)> OnChange;

    TAdapterItemEx* ItemsEx(int index) const { return static_cast<TAdapterItemEx*>(Items(index)); }
    // At least one item has its graph window open.
    bool AnyGraphOpen() const;

protected:
    void Notify(TAdapterItem* item, TListNotification action) override;
    std::unique_ptr<TAdapterItem> CreateItem() const override;
};

// The program's registry, created on the first call (main thread, start-up).
TAdapterListEx& AdapterList();
// Frees the registry and its items; the next call makes a new one.
void FreeAdapterList();

}  // namespace quellix
