// The adapter registry: the one-second reading, the once-a-minute booking into USAGE
// and PROCESS_USAGE, the ADAPTER rows; and the program's registry with the shell's
// windows. Remote devices and the per-application collector are only driven from here.
#include "core/adapters.h"

#include "core/db.h"
#include "core/net_selection.h"
#include "core/net_util.h"
#include "core/os_util.h"
#include "core/process_track.h"
#include "general/files.h"
#include "general/log.h"
#include "general/singleton.h"

#include <QFile>
#include <algorithm>

namespace quellix {

namespace {

TSingleton<TAdapterListEx> g_adapterList;

const QString kKernelBootIdPath = QStringLiteral("/proc/sys/kernel/random/boot_id");
QString g_bootIdPath;

// This boot's id, empty when it cannot be read (no readings are stored then).
QString ReadBootId()
{
    QFile file(g_bootIdPath.isEmpty() ? kKernelBootIdPath : g_bootIdPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(128)).trimmed();
}

}  // namespace

QString BookingUser()
{
    const QString user = GetOSUtil().GetUserName();
    // USER.NAME is NOT NULL and an empty text binds as NULL: without a name every
    // save would fail.
    return user.isEmpty() ? QStringLiteral("unknown") : user;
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

bool TAdapterList::Remove(TAdapterItem* item)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [item](const std::unique_ptr<TAdapterItem>& held) { return held.get() == item; });
    if (it == m_items.end())
        return false;
    Notify(item, TListNotification::lnRemoved);
    // Out of the list before it is freed: nothing reaches a half-destroyed item
    // through the registry.
    std::unique_ptr<TAdapterItem> gone = std::move(*it);
    m_items.erase(it);
    gone.reset();
    return true;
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
        std::vector<const TAdapterItem*> read;
        read.reserve(static_cast<size_t>(interfaces->Count()));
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
            const bool relinked = item->IfIndex != 0 && ifc->IfIndex != 0 && ifc->IfIndex != item->IfIndex;
            if (relinked) {
                if (item->CounterIn.Seen)
                    item->CounterIn = TCounterBase{0, 0, true};
                if (item->CounterOut.Seen)
                    item->CounterOut = TCounterBase{0, 0, true};
            } else if (item->Missing) {
                // The same link after a gap (renamed and back): counting from the old
                // base would book the gap's bytes a second time.
                item->CounterIn = {};
                item->CounterOut = {};
            }
            item->Missing = false;
            item->IfIndex = ifc->IfIndex;
            const bool base = !item->CounterIn.Seen && !item->CounterOut.Seen;
            item->Update(ifc->InOctets, ifc->OutOctets, ifc->InUcastPkts, ifc->OutUcastPkts);
            if (base)
                NoteCountedFrom(*item, item->CounterIn.Octets, item->CounterOut.Octets);
            else if (relinked)
                NoteCountedFrom(*item, 0, 0);
            read.push_back(item);
        }
        for (const auto& item : m_items)
            if (item->Kind == akInterface && std::find(read.begin(), read.end(), item.get()) == read.end())
                item->Missing = true;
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
    // One clock reading: the day and the hour booked (and LAST_SEEN) belong
    // together even when the save runs across an hour or midnight.
    SaveToDB(Now());
}

void TAdapterList::SaveToDB(TDateTime countedAt)
{
    TQuellixDB& db = Database();
    TSQLiteLock lock(db);
    std::vector<TBooked> booked;
    TProcessBooking processes;
    const std::vector<TMinuteBooking> bookings = PrepareBooking(countedAt, booked, processes);
    const TMinuteBooking& booking = bookings.front();
    if (bookings.size() == 1)
        db.SaveMinute(booking);
    else
        db.SaveMinutes(bookings);
    if (booking.ReadingsChange == TReadingsChange::Clear)
        m_clearReadings = false;
    // Only now is the minute in the file: take away exactly what was written, so
    // whatever was counted meanwhile stays for the next save.
    TakeBooked(booked, processes, !booking.ApplicationsAdapter.isEmpty());
}

std::vector<TAdapterHourUsage> TAdapterList::BookCounterGaps(bool bookGaps)
{
    // Until this commits, the saves leave the stored readings as an earlier run left
    // them: a booking that failed is made again (the recorder saves nothing before),
    // from the same readings each adapter's counting began from.
    m_keepsReadings = false;
    m_clearReadings = false;
    // Once this commits, everything up to the reading each adapter's counting began
    // from is booked; what it counted since stays for the minute save. Those are the
    // readings stored now, and only the gaps before them are written.
    const TCounterReadings now = CurrentReadings();
    const TDateTime at = Now();
    TMinuteBooking booking;
    booking.LastSeen = at;
    booking.Day = DateOf(at);
    booking.Hour = HourOf(at);
    booking.User = BookingUser();
    booking.ReadingsChange = TReadingsChange::Replace;
    booking.Readings.BootId = now.BootId;
    for (const TCounterReading& reading : now.Adapters) {
        for (const TCounterReading& from : m_countedFrom) {
            if (from.AdapterName != reading.AdapterName || from.IfIndex != reading.IfIndex)
                continue;
            booking.Readings.Adapters.push_back(from);
            if (const TAdapterItem* item = Find(akInterface, reading.AdapterName))
                booking.Adapters.push_back({item->Name, item->GetDisplayName(), item->Kind, item->Active()});
        }
    }
    TQuellixDB& db = Database();
    std::vector<TAdapterHourUsage> gaps;
    if (bookGaps) {
        gaps = db.BookCounterGaps(booking);
    } else {
        // This copy's own run again (after its pause or a cancelled quit): the
        // readings of now, where a base may be long past. Unsaved bytes of before
        // are lost should it end unseen before its next save, never booked twice.
        booking.Adapters.clear();
        booking.Readings = now;
        db.SaveMinute(booking);
    }
    m_keepsReadings = true;
    for (const TAdapterHourUsage& gap : gaps)
        qCWarning(lcApp).noquote() << QStringLiteral("after an unclean end of the recording, %1 bytes received and "
                                                     "%2 bytes sent on %3 that no save had booked are booked from "
                                                     "the kernel's counters")
                                          .arg(gap.DataIn)
                                          .arg(gap.DataOut)
                                          .arg(gap.AdapterName);
    return gaps;
}

void TAdapterList::NoteCountedFrom(const TAdapterItem& item, uint64_t in, uint64_t out)
{
    const TCounterReading reading{item.Name, item.IfIndex, in, out};
    for (TCounterReading& known : m_countedFrom) {
        if (known.AdapterName == item.Name) {
            known = reading;
            return;
        }
    }
    m_countedFrom.push_back(reading);
}

void TAdapterList::EndCounterReadings()
{
    m_keepsReadings = false;
    m_clearReadings = true;
}

void TAdapterList::ForgetCounterReadings()
{
    m_keepsReadings = false;
    m_clearReadings = false;
    TQuellixDB& db = Database();
    db.AwaitCheck();
    TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    DropCounterReadings(db);
    transaction.Commit();
}

TCounterReadings TAdapterList::CurrentReadings() const
{
    TCounterReadings readings;
    readings.BootId = ReadBootId();
    if (readings.BootId.isEmpty())
        return readings;
    for (const auto& item : m_items) {
        // Only a counter read now without a gap, under a known index, says where
        // the booking ends.
        if (item->Kind != akInterface || !item->Active() || item->Missing || item->IfIndex == 0
            || !item->CounterIn.Seen || !item->CounterOut.Seen)
            continue;
        readings.Adapters.push_back({item->Name, item->IfIndex, item->CounterIn.Octets, item->CounterOut.Octets});
    }
    return readings;
}

void TAdapterList::SetBootIdPath(const QString& path)
{
    g_bootIdPath = path;
}

QString TAdapterList::KeepUnsaved(TDateTime countedAt)
{
    TQuellixDB& db = Database();
    TSQLiteLock lock(db);
    std::vector<TBooked> booked;
    TProcessBooking processes;
    const std::vector<TMinuteBooking> bookings = PrepareBooking(countedAt, booked, processes);
    const QString kept = KeepBookings(db.FileName(), bookings);
    TakeBooked(booked, processes, !bookings.front().ApplicationsAdapter.isEmpty());
    return kept;
}

std::vector<TMinuteBooking> TAdapterList::PrepareBooking(TDateTime countedAt, std::vector<TBooked>& booked,
                                                         TProcessBooking& processes)
{
    std::vector<TMinuteBooking> late;
    TMinuteBooking booking;
    if (m_keepsReadings) {
        booking.ReadingsChange = TReadingsChange::Replace;
        booking.Readings = CurrentReadings();
    } else if (m_clearReadings) {
        booking.ReadingsChange = TReadingsChange::Clear;
    }
    booking.LastSeen = countedAt;
    booking.Day = DateOf(countedAt);
    booking.Hour = HourOf(countedAt);
    booking.User = BookingUser();

    // Every item gives up what it holds now once the booking is kept; only the
    // active ones that counted something write it.
    booking.Adapters.reserve(m_items.size());
    booked.reserve(m_items.size());
    const TAdapterItem* applications = nullptr;
    for (const auto& item : m_items) {
        booking.Adapters.push_back({item->Name, item->GetDisplayName(), item->Kind, item->Active()});
        booked.push_back({item.get(), item->UnsavedIn, item->UnsavedOut, item->Late().size()});
        if (!item->Active())
            continue;
        if (item->Kind == akApplications) {
            if (!applications)
                applications = item.get();
            continue;
        }
        uint64_t dataIn = item->UnsavedIn;
        uint64_t dataOut = item->UnsavedOut;
        for (const TAdapterItem::TLateBytes& bytes : item->Late()) {
            if (DateOf(bytes.At) == booking.Day && HourOf(bytes.At) == booking.Hour) {
                dataIn += bytes.In;
                dataOut += bytes.Out;
                continue;
            }
            TMinuteBooking other;
            other.LastSeen = countedAt;
            other.Day = DateOf(bytes.At);
            other.Hour = HourOf(bytes.At);
            other.User = booking.User;
            other.Usage.push_back({item->Name, static_cast<int64_t>(bytes.In), static_cast<int64_t>(bytes.Out)});
            late.push_back(std::move(other));
        }
        if (dataIn != 0 || dataOut != 0)
            booking.Usage.push_back({item->Name, static_cast<int64_t>(dataIn), static_cast<int64_t>(dataOut)});
    }
    if (applications) {
        booking.ApplicationsAdapter = applications->Name;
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
            booking.Processes.push_back({process->ImagePath, process->Description, static_cast<int64_t>(dataIn),
                                         static_cast<int64_t>(dataOut)});
        }
    }
    // The minute first: it writes the adapters' rows that the other hours' name.
    late.insert(late.begin(), std::move(booking));
    return late;
}

void TAdapterList::TakeBooked(const std::vector<TBooked>& booked, const TProcessBooking& processes,
                              bool applications)
{
    for (const TBooked& entry : booked) {
        entry.Item->TakeSaved(entry.In, entry.Out);
        entry.Item->TakeLate(entry.Late);
    }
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

bool TAdapterList::GetUnsavedUsage(const TUsageFilter& filter, THourStatus hourStatus, TUsageTotals& totals) const
{
    totals = TUsageTotals{};
    const auto booked = [](const auto& item) { return item->Active() && item->Kind != akApplications; };
    for (const auto& item : m_items)
        if (booked(item) && !item->Late().empty())
            return false;
    // An ignored hour is in no figure; a peak or off-peak filter takes only its own.
    if (hourStatus == hsIgnoreHour || (filter.Status != hsIgnoreHour && filter.Status != hourStatus))
        return true;
    if (!filter.User.isEmpty() && filter.User != BookingUser())
        return true;
    for (const auto& item : m_items)
        if (booked(item) && (filter.Adapter.isEmpty() || filter.Adapter == item->Name))
            totals.Add(static_cast<int64_t>(item->UnsavedIn), static_cast<int64_t>(item->UnsavedOut));
    return true;
}

void TAdapterList::ResetAll()
{
    for (const auto& item : m_items)
        item->Reset();
    ResetTime = Now();
}

void TAdapterList::ForgetCounterBases()
{
    for (const auto& item : m_items)
        item->ForgetBases();
}

void TAdapterList::ClearUnsaved()
{
    for (const auto& item : m_items)
        item->ClearUnsaved();
}

// --- the shell's classes -------------------------------------------------------------------

namespace {
TGraphWindowMaker g_graphWindowMaker;
}  // namespace

TAdapterWindow::~TAdapterWindow() = default;

void SetGraphWindowMaker(TGraphWindowMaker maker)
{
    g_graphWindowMaker = std::move(maker);
}

TAdapterItemEx::~TAdapterItemEx()
{
    m_graph.reset();
}

void TAdapterItemEx::ShowGraph()
{
    if (m_graph) {
        m_graph->BringToFront();
        return;
    }
    if (!g_graphWindowMaker)
        return;
    m_graph = g_graphWindowMaker(*this);
    if (m_graph)
        NotifyChange();
}

void TAdapterItemEx::CloseGraph()
{
    if (!m_graph)
        return;
    // Out of the member first: the window's own destruction report finds no window
    // then and does not notify a second time.
    std::unique_ptr<TAdapterWindow> graph = std::move(m_graph);
    graph.reset();
    NotifyChange();
}

void TAdapterItemEx::GraphDestroyed()
{
    if (!m_graph)
        return;
    m_graph.reset();
    NotifyChange();
}

void TAdapterItemEx::SetActive(bool value)
{
    TAdapterItem::SetActive(value);
    if (!value)
        CloseGraph();
}

void TAdapterItemEx::NotifyChange()
{
    if (OnChange)
        OnChange(this);
}

bool TAdapterListEx::AnyGraphOpen() const
{
    for (int i = 0; i < Count(); ++i)
        if (ItemsEx(i)->HasGraph())
            return true;
    return false;
}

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
