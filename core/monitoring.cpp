// The remote sources' polling loop, the device factory and the Applications source.
// The router sources (SNMP, UPnP) are not here.
#include "core/monitoring.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/multi_sync.h"
#include "core/process_track.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/log.h"

#include <QSet>

namespace quellix {

namespace {

TRemoteDeviceFactory& Factory()
{
    static TRemoteDeviceFactory factory;
    return factory;
}

}  // namespace

TRemoteDevice::TRemoteDevice() = default;

TRemoteDevice::~TRemoteDevice()
{
    StopAndWait();
}

void TRemoteDevice::Reset()
{
    InOctets.store(0, std::memory_order_relaxed);
    OutOctets.store(0, std::memory_order_relaxed);
}

void TRemoteDevice::Run()
{
    // A source that stays unreachable fails every second: logged once until it answers.
    TRecurringError failing;
    while (!Terminated()) {
        const uint64_t started = GetTickCount64();
        const bool polled = Guard(lcNet, "polling a remote source", [this] { Poll(); }, {}, &failing);
        if (!polled) {
            InOctets.store(0, std::memory_order_relaxed);
            OutOctets.store(0, std::memory_order_relaxed);
        }
        PollError.store(!polled, std::memory_order_relaxed);
        const uint64_t elapsed = GetTickCount64() - started;
        // A poll that took the whole interval is followed at once by the next one.
        if (elapsed < static_cast<uint64_t>(kPollIntervalMs))
            Wake().WaitFor(kPollIntervalMs - static_cast<int>(elapsed));
    }
}

std::unique_ptr<TRemoteDevice> CreateRemoteDevice(TAdapterKind kind)
{
    const TRemoteDeviceFactory& factory = Factory();
    if (factory)
        return factory(kind);
    if (kind == akApplications)
        return std::make_unique<TProcessDevice>();
    return nullptr;
}

// --- the Applications source ---------------------------------------------------------

TProcessDevice::TProcessDevice(TIsPrimary isPrimary) : m_isPrimary(std::move(isPrimary))
{
    if (!m_isPrimary)
        m_isPrimary = [] { return MultiSync().IsPrimary(); };
    ProcessTrack().Clear();
    if (m_isPrimary())
        CreateCollector();
    else
        m_needCollector = true;
}

TProcessDevice::~TProcessDevice()
{
    StopAndWait();
    m_collector.reset();
    ProcessTrack().Clear();
}

void TProcessDevice::CreateCollector()
{
    // A collector that cannot be made leaves the source publishing nothing, and that
    // is no error.
    Guard(lcNet, "creating the per-application collector", [this] { m_collector = TProcessCollector::CreatePlatform(); });
}

void TProcessDevice::Reset()
{
    TRemoteDevice::Reset();
    ProcessTrack().Clear();
}

void TProcessDevice::Poll()
{
    if (!m_isPrimary())
        return;
    if (m_needCollector) {
        m_needCollector = false;
        CreateCollector();
    }
    if (!m_collector)
        return;
    m_collector->Poll();

    // The excluded images first, under the database lock alone: the table's lock is
    // then taken with no other held.
    const QStringList excludedList = Database().GetExcludedProcesses();
    const QSet<QString> excluded(excludedList.begin(), excludedList.end());
    {
        TProcessTrackLock track(ProcessTrack());
        for (const auto& [key, process] : track.Dict()) {
            if (!process->ImagePath.isEmpty())
                process->Excluded = excluded.contains(process->ImagePath);
            for (const auto& [id, connection] : process->Connections) {
                int64_t secIn = 0;
                int64_t secOut = 0;
                connection->NextSecond(secIn, secOut);
                if (!process->Excluded) {
                    m_totalIn += static_cast<uint64_t>(secIn);
                    m_totalOut += static_cast<uint64_t>(secOut);
                }
            }
        }
        InOctets.store(m_totalIn, std::memory_order_relaxed);
        OutOctets.store(m_totalOut, std::memory_order_relaxed);
    }
}

void SetRemoteDeviceFactory(TRemoteDeviceFactory factory)
{
    Factory() = std::move(factory);
}

}  // namespace quellix
