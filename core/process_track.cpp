// The per-application table, its booking of the program's own traffic, the custom
// ranges parser and the collector's factory. The platform collector is elsewhere.
#include "core/process_track.h"

#include "general/date_time.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/str_format.h"
#include "general/url_client.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace quellix {

namespace {

// Connections hold unsaved byte counts and rate windows. A collector feeds them cumulative totals
// through Update, while the program's own traffic arrives as increments through AddTraffic. A save
// copies the pending amounts with ReadUnsaved and, once committed, subtracts just those with
// TakeSaved, so bytes that arrive in between stay for the next save; Purge then drops what is idle
// and fully booked. The table's items are only valid under its re-entrant lock. The request gate
// and the custom ranges are independent of the table and have a mutex each.
constexpr uint64_t kIdleMs = 60000;

TSingleton<TProcessTrack> g_processTrack;
TSingleton<TCustomRanges> g_userRanges;
TPlatformFactory<TProcessCollector> g_collectors{CreatePlatformProcessCollector};

// Stops at 0 instead of wrapping: 5 less 8 gives 0, where plain unsigned subtraction would give a
// count near 2^64.
uint64_t SaturatingSub(uint64_t value, uint64_t amount)
{
    return value > amount ? value - amount : 0;
}

// Drops characters at or below the blank at both ends (control characters too).
QString TrimLow(const QString& text)
{
    // last is one past the last kept character. Both loops stop at first == last, so text of
    // nothing but blanks gives an empty string.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

// The address's bytes in network order: 4 for IPv4, 16 for IPv6.
uint8_t* AddressBytes(TIPAddr& addr, int& count)
{
    // The result points into addr itself, so writing through it changes the caller's address.
    if (addr.AddrType == atIPv4) {
        count = 4;
        return reinterpret_cast<uint8_t*>(&addr.V4);
    }
    count = 16;
    return addr.V6.Bytes;
}

// The range of a prefix: host bits cleared, then set. Bits count from the most
// significant bit of the first byte.
TIPAddrPair PrefixRange(const TIPAddr& addr, int prefixLength)
{
    TIPAddrPair pair{addr, addr};
    int count = 0;
    uint8_t* low = AddressBytes(pair.First, count);
    uint8_t* high = AddressBytes(pair.Last, count);
    for (int bit = prefixLength; bit < count * 8; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        low[bit / 8] = static_cast<uint8_t>(low[bit / 8] & ~mask);
        high[bit / 8] = static_cast<uint8_t>(high[bit / 8] | mask);
    }
    return pair;
}

// Tries the prefix form first, then first-last; blanks around each part are allowed. On false,
// range may be half filled and must not be used.
bool ParseRange(const QString& piece, TIPAddrPair& range)
{
    range = TIPAddrPair{};
    if (const qsizetype slash = piece.indexOf(QLatin1Char('/')); slash >= 0) {
        TIPAddr addr;
        if (!IPAddrFromStr(TrimLow(piece.left(slash)), addr))
            return false;
        bool ok = false;
        const int prefix = TrimLow(piece.mid(slash + 1)).toInt(&ok);
        const int maxPrefix = addr.AddrType == atIPv4 ? 32 : 128;
        // A negative length would widen the range past the whole address space.
        if (!ok || prefix < 0 || prefix > maxPrefix)
            return false;
        range = PrefixRange(addr, prefix);
    } else if (const qsizetype hyphen = piece.indexOf(QLatin1Char('-')); hyphen >= 0) {
        if (!IPAddrFromStr(TrimLow(piece.left(hyphen)), range.First)
            || !IPAddrFromStr(TrimLow(piece.mid(hyphen + 1)), range.Last))
            return false;
    }
    return IPAddrPairIsValid(range);
}

}  // namespace

// --- connections -------------------------------------------------------------------------

TConnectionData::~TConnectionData() = default;

// With csOpened the Update(0, 0) counts nothing but sets LastActivity, which marks the base as
// known. With csExisting LastActivity stays 0, so the first report only sets the base. A first
// report of 5000 bytes therefore counts 5000 for the one and 0 for the other.
TConnectionItem::TConnectionItem(std::unique_ptr<TConnectionData> platformData,
                                 const TConnectionEndpoints& endpoints, TConnectionStart start)
    : PlatformData(std::move(platformData)), ConnInfo(endpoints)
{
    // Zero bases with a stamp: the first reported totals count in full.
    if (start == TConnectionStart::csOpened)
        Update(0, 0);
}

// LastActivity above 0 means that a base exists. With a base of 1000, a total of 1500 counts 500;
// a following 200 counts nothing and becomes the base; 300 after that counts 100.
void TConnectionItem::Update(uint64_t totalIn, uint64_t totalOut)
{
    if (LastActivity > 0 && totalIn > LastIn) {
        const uint64_t d = totalIn - LastIn;
        UnsavedIn += d;
        RateIn.Add(static_cast<int64_t>(d));
    }
    LastIn = totalIn;
    if (LastActivity > 0 && totalOut > LastOut) {
        const uint64_t d = totalOut - LastOut;
        UnsavedOut += d;
        RateOut.Add(static_cast<int64_t>(d));
    }
    LastOut = totalOut;
    // Set last, since both directions test it above: set earlier, the first report of an existing
    // connection would count its outgoing total in full. It is stamped even when nothing grew, so
    // a caller that wants connections to become idle has to ask HasChanged first.
    LastActivity = GetTickCount64();
}

// Only growth is a change. A total that fell answers false, and a caller that then skips Update
// keeps the old, higher base.
bool TConnectionItem::HasChanged(uint64_t totalIn, uint64_t totalOut) const
{
    return totalIn > LastIn || totalOut > LastOut;
}

// Leaves LastIn and LastOut alone, because these amounts are increments and not totals. No base is
// needed, so the first call already counts in full.
void TConnectionItem::AddTraffic(uint64_t dataIn, uint64_t dataOut)
{
    UnsavedIn += dataIn;
    RateIn.Add(static_cast<int64_t>(dataIn));
    UnsavedOut += dataOut;
    RateOut.Add(static_cast<int64_t>(dataOut));
    LastActivity = GetTickCount64();
}

void TConnectionItem::NextSecond(int64_t& secIn, int64_t& secOut)
{
    secIn = RateIn.NextSecond();
    secOut = RateOut.NextSecond();
}

// A connection never stamped is not idle, so Purge keeps an existing one that has not reported
// yet. Testing now > LastActivity first keeps the unsigned difference from wrapping.
bool TConnectionItem::IsIdle() const
{
    const uint64_t now = GetTickCount64();
    return LastActivity != 0 && now > LastActivity && now - LastActivity >= kIdleMs;
}

// Forgets everything pending, including bytes added since a save read the counters; TakeSaved is
// the way to keep those.
void TConnectionItem::ClearUnsaved()
{
    UnsavedIn = 0;
    UnsavedOut = 0;
}

// --- processes ---------------------------------------------------------------------------

void TProcessItem::GetRates(int64_t& rateIn, int64_t& rateOut) const
{
    rateIn = 0;
    rateOut = 0;
    for (const auto& [id, connection] : Connections) {
        rateIn += connection->GetRateIn();
        rateOut += connection->GetRateOut();
    }
}

// Sums over the connections present now; a process without any gives 0 for both.
void TProcessItem::GetUnsaved(uint64_t& dataIn, uint64_t& dataOut) const
{
    dataIn = 0;
    dataOut = 0;
    for (const auto& [id, connection] : Connections) {
        dataIn += connection->UnsavedIn;
        dataOut += connection->UnsavedOut;
    }
}

// The dictionary keeps ownership. The pointer holds only under the table's lock and until the
// entry is removed, replaced, purged or cleared.
TProcessItem* TProcessDict::Find(const TProcessKey& key) const
{
    const auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : it->second.get();
}

// The key is copied from the item here, so PID and StartTime must be set before the call and left
// alone afterwards. An item already under that key is destroyed along with its unsaved bytes.
TProcessItem* TProcessDict::Add(std::unique_ptr<TProcessItem> item)
{
    TProcessItem* raw = item.get();
    m_items[TProcessKey(raw->PID, raw->StartTime)] = std::move(item);
    return raw;
}

void TProcessDict::Remove(const TProcessKey& key)
{
    m_items.erase(key);
}

// Only copies; the counters stay as they are, so a save that fails loses nothing and the next one
// reads the same bytes again.
TProcessBooking TProcessDict::ReadUnsaved() const
{
    TProcessBooking booking;
    for (const auto& [pid, process] : m_items)
        for (const auto& [id, connection] : process->Connections)
            if (connection->UnsavedIn != 0 || connection->UnsavedOut != 0)
                booking.Entries.push_back({pid, id, connection->UnsavedIn, connection->UnsavedOut});
    return booking;
}

// If 1000 bytes were read and 300 more came in during the save, 1300 - 1000 leaves 300 for the
// next one. Entries are looked up again by key, since the table may have changed since the read;
// those that are gone are skipped.
void TProcessDict::TakeSaved(const TProcessBooking& booking)
{
    for (const TProcessBooking::TEntry& entry : booking.Entries) {
        TProcessItem* process = Find(entry.PID);
        if (!process)
            continue;
        const auto it = process->Connections.find(entry.ConnectionId);
        if (it == process->Connections.end())
            continue;
        TConnectionItem& connection = *it->second;
        connection.UnsavedIn = SaturatingSub(connection.UnsavedIn, entry.In);
        connection.UnsavedOut = SaturatingSub(connection.UnsavedOut, entry.Out);
    }
}

// erase returns the next iterator, so the loops step forward only when nothing was erased. The
// program's own entry can go too; BookOwnTraffic makes it again when needed.
void TProcessDict::Purge()
{
    for (auto process = m_items.begin(); process != m_items.end();) {
        TConnectionMap& connections = process->second->Connections;
        for (auto it = connections.begin(); it != connections.end();) {
            const TConnectionItem& connection = *it->second;
            // Bytes a failed save left behind keep their connection until booked.
            if (connection.IsIdle() && connection.UnsavedIn == 0 && connection.UnsavedOut == 0)
                it = connections.erase(it);
            else
                ++it;
        }
        if (connections.empty())
            process = m_items.erase(process);
        else
            ++process;
    }
}

// --- the table ---------------------------------------------------------------------------

TProcessDict& TProcessTrack::Lock()
{
    // The mutex is recursive: a thread that holds it may lock again, but needs one Unlock for each
    // Lock.
    m_guard.lock();
    return m_processes;
}

void TProcessTrack::Unlock()
{
    m_guard.unlock();
}

// Every item pointer taken earlier dangles after this, also for a caller that already holds the
// lock.
void TProcessTrack::Clear()
{
    TProcessTrackLock lock(*this);
    lock.Dict().Clear();
}

TProcessTrack& ProcessTrack()
{
    return g_processTrack.Get();
}

void FreeProcessTrack()
{
    g_processTrack.Free();
}

// The bare pid converts to a key with start time 0, and the new item leaves StartTime at 0, so
// Find meets the same entry next time.
TProcessItem* OwnProcessItem(TProcessDict& dict)
{
    const auto pid = static_cast<uint32_t>(QCoreApplication::applicationPid());
    if (TProcessItem* process = dict.Find(pid))
        return process;
    auto item = std::make_unique<TProcessItem>();
    item->ImagePath = QCoreApplication::applicationFilePath();
    item->Description = QStringLiteral("Quellix");
    item->PID = pid;
    return dict.Add(std::move(item));
}

void BookOwnTraffic(uint64_t dataIn, uint64_t dataOut)
{
    TProcessTrackLock lock(ProcessTrack());
    TProcessItem* process = OwnProcessItem(lock.Dict());
    auto& connection = process->Connections[0];
    // The lookup above inserts an empty pointer on first use. csExisting does no harm here,
    // because AddTraffic does not ask for a base.
    if (!connection)
        connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{}, TConnectionStart::csExisting);
    connection->AddTraffic(dataIn, dataOut);
}

// --- the program's own requests at start ----------------------------------------------

void TOwnRequestGate::Expect()
{
    // Expect may run many times, but the hook is set once per process. It waits on the process's
    // gate, whichever object Expect was called on.
    static std::once_flag installed;
    std::call_once(installed, [] {
        TUrlClient::SetRequestGate([](const std::function<bool()>& cancelled) { OwnRequestGate().Wait(cancelled); });
    });
    std::lock_guard guard(m_lock);
    // A helper started anew (counting switched on again) gets its own wait.
    m_state = TState::Expected;
    // Makes the next Wait set a fresh deadline; with the old one, possibly long past, requests
    // would not be held at all.
    m_waited = false;
    m_toldLate = false;
}

// The state changes under the lock, so a waiter cannot miss it between its check and its sleep.
// Notifying after the unlock spares woken threads from running into a held mutex.
void TOwnRequestGate::Attached()
{
    {
        std::lock_guard guard(m_lock);
        m_state = TState::Attached;
    }
    m_changed.notify_all();
}

// Wakes the waiters as Attached does, but their Wait answers false.
void TOwnRequestGate::Off()
{
    {
        std::lock_guard guard(m_lock);
        m_state = TState::Off;
    }
    m_changed.notify_all();
}

// Call with m_lock held. Before the first wait there is no deadline, so m_waited is tested before
// m_deadline is read.
bool TOwnRequestGate::HoldingLocked(std::chrono::steady_clock::time_point now) const
{
    return m_state == TState::Expected && (!m_waited || now < m_deadline);
}

// Applies from the next deadline set; one already running is not moved.
void TOwnRequestGate::SetMaxWaitMs(int value)
{
    std::lock_guard guard(m_lock);
    m_maxWaitMs = value;
}

// With the default 2000 ms, a first request at 0 sets the deadline, and one arriving at 1500 waits
// 500 ms at most. The hook set in Expect ignores the answer, so running out of time only ends the
// wait.
bool TOwnRequestGate::Wait(const std::function<bool()>& cancelled)
{
    // The cancel check is a plain function: it is asked between short waits.
    constexpr auto kCancelPoll = std::chrono::milliseconds(50);
    std::unique_lock guard(m_lock);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The first request to wait for this helper (also one started anew meanwhile)
        // sets the time all of them wait at most.
        if (m_state == TState::Expected && !m_waited) {
            m_waited = true;
            m_deadline = now + std::chrono::milliseconds(m_maxWaitMs);
        }
        // cancelled runs with m_lock held, so it must not call back into the gate.
        if (!HoldingLocked(now) || (cancelled && cancelled()))
            break;
        // A state change, the end of a poll interval, the deadline and a spurious wake-up all just
        // lead to another round of checks.
        m_changed.wait_until(guard, std::min(m_deadline, now + kCancelPoll));
    }
    // In the Expected state the loop has already set m_deadline. A wait cancelled before it logs
    // nothing.
    if (m_state == TState::Expected && !m_toldLate && std::chrono::steady_clock::now() >= m_deadline) {
        m_toldLate = true;
        qCInfo(lcNet) << "the program's own requests go out before per-application counting has started: their "
                         "traffic may be booked to no application";
    }
    return m_state == TState::Attached;
}

TOwnRequestGate& OwnRequestGate()
{
    static TOwnRequestGate gate;
    return gate;
}

// --- custom ranges -----------------------------------------------------------------------

EParserError::EParserError(const QString& message) : std::runtime_error(message.toStdString()) {}

// Throws before m_ranges is touched, so the old ranges survive bad input. Blank text is valid and
// clears them.
void TCustomRanges::Parse(const QString& text, bool checkOnly)
{
    const QString trimmed = TrimLow(text);
    TIPAddrPairList ranges;
    if (!trimmed.isEmpty()) {
        for (const QString& piece : trimmed.split(QLatin1Char(','))) {
            TIPAddrPair range;
            if (!ParseRange(piece, range))
                throw EParserError(Format(QStringLiteral("Erroneus string: %s"), {piece}));
            ranges.append(range);
        }
    }
    if (checkOnly)
        return;
    std::lock_guard<std::mutex> lock(m_guard);
    m_ranges = ranges;
    // Stored under the lock, so two concurrent calls cannot leave the flag of one beside the list
    // of the other.
    HasRanges.store(!m_ranges.isEmpty(), std::memory_order_release);
}

bool TCustomRanges::Contains(const TIPAddr& addr) const
{
    std::lock_guard<std::mutex> lock(m_guard);
    return std::any_of(m_ranges.begin(), m_ranges.end(),
                       [&](const TIPAddrPair& range) { return IPAddrInRange(addr, range.First, range.Last); });
}

// Hands out a copy, which the caller can walk without the lock while Parse replaces the list.
TIPAddrPairList TCustomRanges::Ranges() const
{
    std::lock_guard<std::mutex> lock(m_guard);
    return m_ranges;
}

TCustomRanges& UserRanges()
{
    return g_userRanges.Get();
}

void FreeUserRanges()
{
    g_userRanges.Free();
}

// --- the collector -----------------------------------------------------------------------

TProcessCollector::~TProcessCollector() = default;

bool TProcessCollector::IsAvailable()
{
    return g_collectors.Installed() || PlatformProcessCollectorAvailable();
}

std::unique_ptr<TProcessCollector> TProcessCollector::CreatePlatform()
{
    return g_collectors.Create();
}

void TProcessCollector::SetPlatformFactory(TFactory factory)
{
    g_collectors.Set(std::move(factory));
}

namespace {
// Has no lock of its own, so it has to be set before collector threads can read it.
TCollectorAlerts g_collectorAlerts;
}  // namespace

void SetCollectorAlerts(TCollectorAlerts alerts)
{
    g_collectorAlerts = std::move(alerts);
}

const TCollectorAlerts& CollectorAlerts()
{
    return g_collectorAlerts;
}

}  // namespace quellix
