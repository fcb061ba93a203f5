// What Linux tells about an interface being wireless: the sysfs mark and, through
// nl80211, the network it is joined to. Below both the adapter reader
// (core/linux/rtnetlink.h) and the adapter list (core/linux/net_util.h), which ask
// it per link; it knows neither.
#pragma once

#include <QString>
#include <cstdint>

namespace quellix {

// True when sysfs marks the interface as wireless. Sysfs shows the interfaces of the
// namespace it was mounted in, so a thread that moved into another network
// namespace with setns() reads the mounting namespace's view.
bool IsWirelessInterface(const QString& name);

// The SSID of the network a wireless interface is joined to, from nl80211; empty
// when the interface is not joined, not wireless, or nl80211 is not available.
QString WirelessNetworkName(uint32_t ifIndex);

}  // namespace quellix
