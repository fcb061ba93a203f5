// The netlink request helper: a reply the caller stops reading, or a request the
// kernel refuses, leaves the socket ready for the next request. Read-only queries
// of the test's own namespace; no privilege needed.
#include "core/linux/netlink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <linux/genetlink.h>
#include <linux/rtnetlink.h>

using namespace quellix;

namespace {

int CountLinks(TNetlinkSocket& nl, int stopAfter = -1)
{
    char request[256];
    nlmsghdr* nlh = mnl_nlmsg_put_header(request);
    nlh->nlmsg_type = RTM_GETLINK;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)))->ifi_family = AF_UNSPEC;
    int count = 0;
    const bool ok = nl.Request(nlh, [&](const nlmsghdr* m) {
        EXPECT_EQ(m->nlmsg_type, RTM_NEWLINK);
        ++count;
        return count == stopAfter ? MNL_CB_STOP : MNL_CB_OK;
    });
    return ok ? count : -1;
}

}  // namespace

TEST(Netlink, StoppingEarlyLeavesTheSocketReady)
{
    TNetlinkSocket nl(NETLINK_ROUTE);
    ASSERT_TRUE(nl.IsOpen()) << nl.LastError();
    const int all = CountLinks(nl);
    ASSERT_GE(all, 1);  // lo at least
    EXPECT_EQ(CountLinks(nl, 1), 1);
    EXPECT_EQ(CountLinks(nl), all);
}

TEST(Netlink, AKernelErrorIsReportedAndTheSocketStaysUsable)
{
    TNetlinkSocket nl(NETLINK_GENERIC);
    ASSERT_TRUE(nl.IsOpen());
    char request[256];
    nlmsghdr* nlh = mnl_nlmsg_put_header(request);
    nlh->nlmsg_type = GENL_ID_CTRL;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    auto* genl = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    genl->cmd = CTRL_CMD_GETFAMILY;
    genl->version = 1;
    mnl_attr_put_strz(nlh, CTRL_ATTR_FAMILY_NAME, "qx-no-such-family");
    EXPECT_FALSE(nl.Request(nlh, [](const nlmsghdr*) { return MNL_CB_OK; }));
    EXPECT_NE(nl.LastError(), 0);  // EINVAL from this kernel

    // The controller itself always exists.
    nlh = mnl_nlmsg_put_header(request);
    nlh->nlmsg_type = GENL_ID_CTRL;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    genl = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    genl->cmd = CTRL_CMD_GETFAMILY;
    genl->version = 1;
    mnl_attr_put_strz(nlh, CTRL_ATTR_FAMILY_NAME, "nlctrl");
    uint16_t id = 0;
    EXPECT_TRUE(nl.Request(nlh, [&](const nlmsghdr* m) {
        TNlAttrTable<CTRL_ATTR_MAX> tb;
        EXPECT_TRUE(tb.Parse(m, sizeof(genlmsghdr)));
        EXPECT_TRUE(NlAttrU16(tb[CTRL_ATTR_FAMILY_ID], id));
        EXPECT_EQ(NlAttrString(tb[CTRL_ATTR_FAMILY_NAME]), "nlctrl");
        return MNL_CB_OK;
    })) << nl.LastError();
    EXPECT_EQ(id, GENL_ID_CTRL);

    // A callback that fails the request: false, and the socket still works.
    EXPECT_FALSE(nl.Request(nlh, [](const nlmsghdr*) { return MNL_CB_ERROR; }));
    EXPECT_TRUE(nl.Request(nlh, [](const nlmsghdr*) { return MNL_CB_OK; })) << nl.LastError();
}
