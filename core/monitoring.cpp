// The remote sources' polling loop and the device factory. The sources themselves
// (SNMP, UPnP, Applications) are not here.
#include "core/monitoring.h"

#include "core/adapters.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/log.h"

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
    return factory ? factory(kind) : nullptr;
}

void SetRemoteDeviceFactory(TRemoteDeviceFactory factory)
{
    Factory() = std::move(factory);
}

}  // namespace quellix
