// Adapter items and the adapter registry: counter arithmetic, the one-second
// reading, the once-a-minute booking into USAGE and PROCESS_USAGE, the ADAPTER
// rows. Remote devices and the per-application collector are only driven from here.
#include "core/adapters.h"

#include "core/db.h"
#include "core/monitoring.h"
#include "core/net_selection.h"
#include "core/net_util.h"
#include "core/os_util.h"
#include "core/process_track.h"
#include "general/files.h"
#include "general/lang.h"
#include "general/singleton.h"

#include <algorithm>

namespace quellix {

namespace {

TSingleton<TAdapterListEx> g_adapterList;

uint64_t SaturatingSub(uint64_t value, uint64_t amount)
{
    return value > amount ? value - amount : 0;
}

QString BookingUser()
{
    const QString user = GetOSUtil().GetUserName();
    // USER.NAME is NOT NULL and an empty text binds as NULL: without a name every
    // save would fail.
    return user.isEmpty() ? QStringLiteral("unknown") : user;
}

}  // namespace

QString ApplicationsAdapterName()
{
    return QString::fromUtf16(kApplicationsAdapterName);
}

// --- counter arithmetic ----------------------------------------------------------------

uint64_t CounterDelta(uint64_t oldValue, uint64_t newValue, int counterBits)
{
    if (newValue > oldValue)
        return newValue - oldValue;
    if (newValue == oldValue)
        return 0;
    const int bits = std::clamp(counterBits, 2, 64);
    // The way round the top: (2^bits - old) + new, in unsigned arithmetic.
    const uint64_t wrapped = bits == 64 ? newValue - oldValue : (uint64_t{1} << bits) - oldValue + newValue;
    // Only a short way round is a wrap. A long one (3,000,000,000 -> 2,000,000,000
    // on 32 bits) is a reset, and counting it would book gigabytes that never moved.
    return wrapped < (uint64_t{1} << (bits - 1)) ? wrapped : 0;
}

uint64_t CountReading(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules)
{
    const int bits = std::clamp(rules.CounterBits, 2, 64);
    if (bits < 64) {
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        octets &= mask;
        pkts &= mask;
    }
    const bool reading = !(rules.ZeroIsNoReading && octets == 0);
    if (bits == 64 && reading && base.Seen) {
        // A 64-bit counter never wraps, so a fall means it started again from zero:
        // a link deleted and made again under the same name (a VPN or USB adapter
        // reconnecting), whose new counters may already carry traffic. The kernel's
        // counters of a new link start at zero, so the whole new reading is counted.
        // A reading of exactly zero from a counter that stood higher is no reading:
        // the base stays, so a momentary zero never turns the whole counter into
        // traffic at the next reading (a new link that read zero loses nothing, as
        // its next reading still falls below the base and counts from zero).
        if (octets == 0 && base.Octets > 0)
            return 0;
        const uint64_t delta = octets >= base.Octets ? octets - base.Octets : octets;
        base.Octets = octets;
        base.Pkts = pkts;
        return delta;
    }
    // A 32-bit octet counter that falls may have wrapped or been reset; its packet
    // counter tells.
    const bool reset = bits < 64 && pkts < base.Pkts;
    uint64_t delta = 0;
    if (base.Seen && reading && !reset)
        delta = CounterDelta(base.Octets, octets, bits);
    base.Octets = octets;
    base.Pkts = pkts;
    base.Seen = reading;
    return delta;
}

// --- the item ----------------------------------------------------------------------------

TAdapterItem::TAdapterItem() = default;

TAdapterItem::~TAdapterItem() = default;

void TAdapterItem::SetActive(bool value)
{
    if (value == m_active)
        return;
    m_active = value;
    // Bytes left from before a deactivation belong to hours long past.
    if (value)
        ClearUnsaved();
    if (Kind == akInterface)
        return;
    if (!value) {
        m_device.reset();
        return;
    }
    // A new device publishes from its own start; the old base would book the whole
    // inactive time as one second.
    CounterIn = {};
    CounterOut = {};
    m_device = CreateRemoteDevice(Kind);
    if (m_device) {
        m_device->SetConfig(Name);
        m_device->Start();
    }
}

QString TAdapterItem::GetDisplayName() const
{
    if (Kind == akApplications)
        return Lang().Translate(QStringLiteral("Applications"));
    // A router's name is its configuration text, credentials included.
    return Description.isEmpty() ? RemoteSourceCaption(Kind, Name) : Description;
}

bool TAdapterItem::GetDeviceError() const
{
    return Kind != akInterface && m_device && m_device->PollError.load(std::memory_order_relaxed);
}

TCounterRules TAdapterItem::CounterRules() const
{
    if (Kind == akInterface)
        return TCounterRules{64, false};
    // A failed poll publishes zero octets.
    return TCounterRules{m_device ? m_device->CounterBits() : 32, true};
}

void TAdapterItem::Update(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts)
{
    const TCounterRules rules = CounterRules();
    const uint64_t dIn = CountReading(CounterIn, inOctets, inPkts, rules);
    const uint64_t dOut = CountReading(CounterOut, outOctets, outPkts, rules);
    if (m_active) {
        UnsavedIn += dIn;
        UnsavedOut += dOut;
    }
    RunningIn += dIn;
    RunningOut += dOut;
    HistoryIn.Push(dIn);
    HistoryOut.Push(dOut);
}

void TAdapterItem::PollRemote()
{
    if (!m_device) {
        Update(0, 0, 0, 0);
        return;
    }
    Update(m_device->InOctets.load(std::memory_order_relaxed), m_device->OutOctets.load(std::memory_order_relaxed),
           m_device->InPkts.load(std::memory_order_relaxed), m_device->OutPkts.load(std::memory_order_relaxed));
    SyncDeviceName();
}

void TAdapterItem::SyncDeviceName()
{
    if (!m_device)
        return;
    const QString config = m_device->GetConfig();
    if (config == Name)
        return;
    Database().RenameAdapter(Name, config);
    Name = config;
}

void TAdapterItem::GetHistories(TRateHistory& in, TRateHistory& out) const
{
    in = HistoryIn;
    out = HistoryOut;
}

void TAdapterItem::SetUnsaved(uint64_t dataIn, uint64_t dataOut)
{
    UnsavedIn = dataIn;
    UnsavedOut = dataOut;
}

void TAdapterItem::ClearUnsaved()
{
    UnsavedIn = 0;
    UnsavedOut = 0;
}

void TAdapterItem::TakeSaved(uint64_t dataIn, uint64_t dataOut)
{
    UnsavedIn = SaturatingSub(UnsavedIn, dataIn);
    UnsavedOut = SaturatingSub(UnsavedOut, dataOut);
}

void TAdapterItem::Reset()
{
    UnsavedIn = UnsavedOut = 0;
    RunningIn = RunningOut = 0;
    CounterIn = {};
    CounterOut = {};
    HistoryIn.Clear();
    HistoryOut.Clear();
    if (Kind != akInterface && m_active && m_device)
        m_device->Reset();
}

// --- the registry ------------------------------------------------------------------------

TAdapterList::TAdapterList() : ResetTime(Now()) {}

TAdapterList::~TAdapterList() = default;

TAdapterItem* TAdapterList::Add(std::unique_ptr<TAdapterItem> item)
{
    TAdapterItem* raw = item.get();
    m_items.push_back(std::move(item));
    Notify(raw, TListNotification::lnAdded);
    return raw;
}

void TAdapterList::Clear()
{
    for (const auto& item : m_items)
        Notify(item.get(), TListNotification::lnRemoved);
    m_items.clear();
}

TAdapterItem* TAdapterList::Find(TAdapterKind kind, const QString& name) const
{
    for (const auto& item : m_items)
        if (item->Kind == kind && item->Name == name)
            return item.get();
    return nullptr;
}

void TAdapterList::Notify(TAdapterItem*, TListNotification) {}

std::unique_ptr<TAdapterItem> TAdapterList::CreateItem() const
{
    return std::make_unique<TAdapterItem>();
}

void TAdapterList::LoadFromDB()
{
    Clear();
    for (const TAdapterRecord& record : Database().ReadAdapters()) {
        std::unique_ptr<TAdapterItem> item = CreateItem();
        item->Name = record.Name;
        item->Description = record.Description;
        item->Kind = static_cast<TAdapterKind>(record.Kind);
        // After Kind, Name and Description: a remote item starts its device here.
        item->SetActive(record.Active);
        Add(std::move(item));
    }
    if (!HasKind(akApplications)) {
        std::unique_ptr<TAdapterItem> item = CreateItem();
        item->Kind = akApplications;
        item->Description = QStringLiteral("Applications");
        item->Name = ApplicationsAdapterName();
        Add(std::move(item));
    }
}

void TAdapterList::Refresh()
{
    if (const std::unique_ptr<TIfList> interfaces = TIfList::CreatePlatform()) {
        for (const auto& ifc : *interfaces) {
            TAdapterItem* item = Find(akInterface, ifc->Name);
            if (!item) {
                std::unique_ptr<TAdapterItem> added = CreateItem();
                added->Kind = akInterface;
                added->Name = ifc->Name;
                added->Description = ifc->GetDisplayName();
                // Only the first sighting decides; afterwards it is the user's choice.
                added->SetActive(!ifc->Gateways.isEmpty());
                item = Add(std::move(added));
            }
            // Another index under the same name: the link was deleted and made again
            // between two readings, and its counters started at zero.
            if (item->IfIndex != 0 && ifc->IfIndex != 0 && ifc->IfIndex != item->IfIndex) {
                if (item->CounterIn.Seen)
                    item->CounterIn = TCounterBase{0, 0, true};
                if (item->CounterOut.Seen)
                    item->CounterOut = TCounterBase{0, 0, true};
            }
            item->IfIndex = ifc->IfIndex;
            item->Update(ifc->InOctets, ifc->OutOctets, ifc->InUcastPkts, ifc->OutUcastPkts);
        }
        // The network monitor looks at the same second's addresses instead of
        // reading the kernel a second time.
        OfferToNetConfigMonitor(*interfaces);
    }
    DeviceError = false;
    for (const auto& item : m_items) {
        if (!item->Active() || item->Kind == akInterface)
            continue;
        item->PollRemote();
        if (item->GetDeviceError())
            DeviceError = true;
    }
    UpdateHistories();
}

void TAdapterList::UpdateHistories()
{
    HistoryIn.Clear();
    HistoryOut.Clear();
    for (const auto& item : m_items) {
        if (!item->Active())
            continue;
        HistoryIn.AddFrom(item->HistoryIn);
        HistoryOut.AddFrom(item->HistoryOut);
    }
}

void TAdapterList::SaveToDB()
{
    TQuellixDB& db = Database();
    // One clock reading: the day and the hour booked (and LAST_SEEN) belong
    // together even when the save runs across an hour or midnight.
    const TDateTime now = Now();
    const TDateTime day = DateOf(now);
    const int hour = HourOf(now);
    const QString user = BookingUser();

    std::vector<TAdapterRecord> adapters;
    std::vector<TAdapterHourUsage> usage;
    // Every item gives up what it holds now once the save commits; only the active
    // ones that counted something write it.
    std::vector<TBooked> booked;
    adapters.reserve(m_items.size());
    booked.reserve(m_items.size());
    const TAdapterItem* applications = nullptr;
    for (const auto& item : m_items) {
        adapters.push_back({item->Name, item->GetDisplayName(), item->Kind, item->Active()});
        booked.push_back({item.get(), item->UnsavedIn, item->UnsavedOut});
        if (!item->Active())
            continue;
        if (item->Kind == akApplications) {
            if (!applications)
                applications = item.get();
            continue;
        }
        if (item->UnsavedIn != 0 || item->UnsavedOut != 0)
            usage.push_back(
                {item->Name, static_cast<int64_t>(item->UnsavedIn), static_cast<int64_t>(item->UnsavedOut)});
    }

    TSQLiteLock lock(db);
    TProcessBooking processes;
    std::vector<TProcessHourUsage> processUsage;
    if (applications) {
        TProcessTrackLock track(ProcessTrack());
        // Every connection's bytes, written or not: an application without an image
        // path cannot be booked, and its bytes go as they would with a clear.
        processes = track.Dict().ReadUnsaved();
        for (const auto& [pid, process] : track.Dict()) {
            if (process->ImagePath.isEmpty() || process->Connections.empty())
                continue;
            uint64_t dataIn = 0;
            uint64_t dataOut = 0;
            process->GetUnsaved(dataIn, dataOut);
            processUsage.push_back({process->ImagePath, process->Description, static_cast<int64_t>(dataIn),
                                    static_cast<int64_t>(dataOut)});
        }
    }
    TSQLiteTransaction transaction(db);
    db.UpsertAdapters(adapters, now);
    db.AddUser(user);
    db.AddHourUsage(user, day, hour, usage);
    if (applications)
        db.BookApplicationsHour(applications->Name, user, day, hour, processUsage);
    transaction.Commit();

    // Only now is the minute in the file: take away exactly what was written, so
    // whatever was counted meanwhile stays for the next save.
    for (const TBooked& entry : booked)
        entry.Item->TakeSaved(entry.In, entry.Out);
    if (applications) {
        TProcessTrackLock track(ProcessTrack());
        track.Dict().TakeSaved(processes);
        track.Dict().Purge();
    }
}

bool TAdapterList::HasKind(TAdapterKind kind) const
{
    return std::any_of(m_items.begin(), m_items.end(), [kind](const auto& item) { return item->Kind == kind; });
}

int TAdapterList::GetActiveCount() const
{
    return static_cast<int>(
        std::count_if(m_items.begin(), m_items.end(), [](const auto& item) { return item->Active(); }));
}

void TAdapterList::GetRunningTotals(TUsageTotals& totals) const
{
    totals = TUsageTotals{};
    for (const auto& item : m_items)
        if (item->Active())
            totals.Add(static_cast<int64_t>(item->RunningIn), static_cast<int64_t>(item->RunningOut));
}

void TAdapterList::GetUnsavedTotals(TUsageTotals& totals) const
{
    totals = TUsageTotals{};
    for (const auto& item : m_items)
        if (item->Active())
            totals.Add(static_cast<int64_t>(item->UnsavedIn), static_cast<int64_t>(item->UnsavedOut));
}

void TAdapterList::ResetAll()
{
    for (const auto& item : m_items)
        item->Reset();
    ResetTime = Now();
}

void TAdapterList::ClearUnsaved()
{
    for (const auto& item : m_items)
        item->ClearUnsaved();
}

// --- the shell's classes -------------------------------------------------------------------

void TAdapterListEx::Notify(TAdapterItem* item, TListNotification action)
{
    TAdapterList::Notify(item, action);
    if (action == TListNotification::lnAdded)
        static_cast<TAdapterItemEx*>(item)->OnChange = OnChange;
}

std::unique_ptr<TAdapterItem> TAdapterListEx::CreateItem() const
{
    return std::make_unique<TAdapterItemEx>();
}

TAdapterListEx& AdapterList()
{
    return g_adapterList.Get();
}

void FreeAdapterList()
{
    g_adapterList.Free();
}

}  // namespace quellix
