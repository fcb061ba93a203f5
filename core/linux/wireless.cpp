// Wireless facts about one interface: the sysfs mark and the joined network's name
// from nl80211. Both are asked per interface; nothing is cached here.
#include "core/linux/wireless.h"

#include "core/linux/netlink.h"

#include <algorithm>

#include <unistd.h>

// After the C library's headers.
#include <linux/genetlink.h>
#include <linux/nl80211.h>

namespace quellix {

bool IsWirelessInterface(const QString& name)
{
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return false;
    // The kernel adds the "wireless" group to every cfg80211 device (and to old
    // wireless-extensions drivers); one access() per adapter and second.
    const QByteArray path = "/sys/class/net/" + name.toUtf8() + "/wireless";
    return ::access(path.constData(), F_OK) == 0;
}

QString WirelessNetworkName(uint32_t ifIndex)
{
    TNetlinkSocket nl(NETLINK_GENERIC);
    if (!nl.IsOpen() || ifIndex == 0)
        return QString();
    TNlRequest<genlmsghdr> lookUp(GENL_ID_CTRL, NLM_F_ACK);
    lookUp->cmd = CTRL_CMD_GETFAMILY;
    lookUp->version = 1;
    mnl_attr_put_strz(lookUp.Message(), CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME);
    uint16_t family = 0;
    // Refused (EINVAL) where no cfg80211 driver is loaded: no wireless, no name.
    if (!nl.Request(lookUp, [&](const nlmsghdr* m) {
            TNlAttrTable<CTRL_ATTR_MAX> tb;
            if (tb.Parse(m, sizeof(genlmsghdr)))
                NlAttrU16(tb[CTRL_ATTR_FAMILY_ID], family);
            return MNL_CB_OK;
        })
        || family == 0)
        return QString();

    TNlRequest<genlmsghdr> request(family, NLM_F_ACK);
    request->cmd = NL80211_CMD_GET_INTERFACE;
    request->version = 0;
    mnl_attr_put_u32(request.Message(), NL80211_ATTR_IFINDEX, ifIndex);
    QByteArray ssid;
    nl.Request(request, [&](const nlmsghdr* m) {
        TNlAttrTable<NL80211_ATTR_MAX> tb;
        if (tb.Parse(m, sizeof(genlmsghdr)) && tb[NL80211_ATTR_SSID] != nullptr) {
            const nlattr* a = tb[NL80211_ATTR_SSID];
            ssid = QByteArray(static_cast<const char*>(mnl_attr_get_payload(a)),
                              static_cast<qsizetype>(std::min<size_t>(mnl_attr_get_payload_len(a), 32)));
        }
        return MNL_CB_OK;
    });
    // The SSID is bytes; nearly every network names itself in UTF-8.
    return QString::fromUtf8(ssid);
}

}  // namespace quellix
