// The adapter registry: reads every source once a second and books the unsaved
// bytes into the hourly USAGE rows (and per application into PROCESS_USAGE) once a
// minute; and the program's registry, whose items carry the shell's graph windows.
// The counting itself is the item's (core/adapter_item.h); windows onto an item
// belong to the shell, not here.
#pragma once

#include "core/adapter_item.h"
#include "core/common.h"
#include "core/rate_history.h"
#include "core/usage_filter.h"
#include "general/date_time.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quellix {

struct TAdapterHourUsage;
struct TCounterReading;
struct TCounterReadings;
struct TMinuteBooking;
struct TProcessBooking;

// The user a booking goes to: the login name, "unknown" when it cannot be had.
QString BookingUser();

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
    // Takes the item out of the list and frees it (its device stops, its window
    // closes); false when it is not in the list. Callers look an item up again by
    // kind and name rather than keep its address: it may be gone.
    bool Remove(TAdapterItem* item);
    // The first item of `kind` named `name` (exact), or null.
    TAdapterItem* Find(TAdapterKind kind, const QString& name) const;

    // Rebuilds the list from ADAPTER, adding an inactive Applications item when the
    // table has none. Database errors propagate.
    void LoadFromDB();
    // One reading of every source: the local adapters (new ones are added, active
    // when they have a gateway), then the active remote sources; then UpdateHistories.
    // A counter base holds only while its link is read without a gap: a local adapter
    // missing from a reading counts nothing at its first reading after the gap (the
    // bytes of the gap were counted under another name, or not at all), unless it
    // comes back with another index (a new link, whose counters started at zero).
    void Refresh();
    void UpdateHistories();
    // Saves the adapters and books the unsaved bytes into the rows of the current
    // hour, all in one transaction. Only what was committed is taken from the items
    // and the per-application table; on any error nothing is, and the error is
    // raised again after the rollback.
    void SaveToDB();
    // The same, booked into the day and hour of `countedAt` (the time of the readings
    // that counted the bytes; also the adapters' LAST_SEEN): the save that ends an
    // hour runs in the next one.
    void SaveToDB(TDateTime countedAt);
    // What SaveToDB(countedAt) would book, kept in a file beside the database
    // instead (KeepBookings) and taken from the items; answers the file's name.
    // For the quit whose save could not get the database's lock.
    QString KeepUnsaved(TDateTime countedAt);
    // The next reading of every item is a base: nothing moved before it is counted
    // (recording starts only now).
    void ForgetCounterBases();

    // --- the counter readings the booked usage ends at, so that a copy that ends
    // without its last save (killed, a power button held) loses nothing of this boot.
    // Stored with every save of a copy that keeps them (from its first reading on),
    // for the active local adapters only: routers and the Applications source start
    // from their next reading, as they always do.

    // The recording copy's first reading of a run: once it is booked, every save
    // stores the readings; when `bookGaps`, what the stored readings of this boot
    // leave unbooked (another copy or run that ended without its last save) up to
    // where this run's counting began is booked into the current hour, and the stored
    // readings become those, in one transaction. The unsaved bytes stay for the minute
    // save. Answers what was booked for the gaps. Raises a database error (nothing
    // booked, and the saves leave the stored readings alone until a call gets through).
    std::vector<TAdapterHourUsage> BookCounterGaps(bool bookGaps);
    // The next save is the quit's: it clears the stored readings in its transaction,
    // and no later save stores them again until BookCounterGaps.
    void EndCounterReadings();
    // Deletes the stored readings (recording pauses: what moves now is nobody's) and
    // stores none until BookCounterGaps. Raises a database error.
    void ForgetCounterReadings();
    // The readings a save would store now: the active local adapters read last time
    // (with their index), under this boot's id.
    TCounterReadings CurrentReadings() const;
    // Where this boot's id is read (tests point it elsewhere); empty: the kernel's.
    static void SetBootIdPath(const QString& path);

    bool HasKind(TAdapterKind kind) const;
    int GetActiveCount() const;
    // Sums over the active items, every other field zero.
    void GetRunningTotals(TUsageTotals& totals) const;
    void GetUnsavedTotals(TUsageTotals& totals) const;
    // What a save would book now into the current hour for the filter's adapter,
    // user and hours (`hourStatus` the current hour's): the active adapters'
    // unsaved bytes, applications apart. False, with nothing summed, while a rise
    // confirmed late still waits to be booked into an earlier hour: only a save
    // puts that where it belongs.
    bool GetUnsavedUsage(const TUsageFilter& filter, THourStatus hourStatus, TUsageTotals& totals) const;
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
        size_t Late;  // entries of the item's Late()
    };
    // What a save of `countedAt` books, with what each item and the applications
    // give up once it is kept: the minute's booking first, then one for each other
    // hour that a router's late confirmed rise belongs to. The caller holds the
    // database lock (taken before the applications' lock).
    std::vector<TMinuteBooking> PrepareBooking(TDateTime countedAt, std::vector<TBooked>& booked,
                                               TProcessBooking& processes);
    static void TakeBooked(const std::vector<TBooked>& booked, const TProcessBooking& processes, bool applications);
    // The item's counting starts from these readings (a base, or zero on a new link).
    void NoteCountedFrom(const TAdapterItem& item, uint64_t in, uint64_t out);

    std::vector<std::unique_ptr<TAdapterItem>> m_items;
    // The reading each local adapter's counting started from (its last base), by
    // name: what a gap reaches up to, the bytes after it being counted already.
    std::vector<TCounterReading> m_countedFrom;
    // Saves store the counter readings (BookCounterGaps ran, no quit or pause since).
    bool m_keepsReadings = false;
    // The next committed save clears them (the quit's).
    bool m_clearReadings = false;
};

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
