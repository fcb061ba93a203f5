// The kinds of traffic source the registry holds, and the Applications source's fixed
// name: the one thing both the adapter item and the remote devices need, kept here so
// neither includes the other.
#pragma once

#include <QString>
#include <cstdint>

namespace quellix {

// One byte, stored in ADAPTER.KIND.
enum TAdapterKind : uint8_t {
    akInterface = 0,     // a local network adapter
    akSnmpRouter = 1,    // a router read over SNMP
    akUPnPRouter = 2,    // a router read over UPnP
    akApplications = 3,  // the sum of the per-application traffic
};

// ADAPTER.NAME of the Applications source.
inline constexpr const char16_t kApplicationsAdapterName[] = u"{FD3C622F-5474-4170-962E-5109B8816378}";
inline QString ApplicationsAdapterName()
{
    return QString::fromUtf16(kApplicationsAdapterName);
}

}  // namespace quellix
