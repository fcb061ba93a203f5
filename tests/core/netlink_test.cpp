// The netlink request helper: a reply the caller stops reading, a request the kernel
// refuses, or a callback that throws leaves the socket ready for the next request.
// Read-only queries of the test's own namespace; no privilege needed.
#include "core/linux/netlink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <linux/genetlink.h>
#include <linux/rtnetlink.h>

using namespace quellix;

namespace {

int CountLinks(TNetlinkSocket& nl, int stopAfter = -1)
{
    TNlRequest<ifinfomsg> request(RTM_GETLINK, NLM_F_DUMP);
    request->ifi_family = AF_UNSPEC;
    int count = 0;
    const bool ok = nl.Request(request, [&](const nlmsghdr* m) {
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

TEST(Netlink, AnExceptionInTheCallbackReachesTheCallerAndTheSocketStaysUsable)
{
    TNetlinkSocket nl(NETLINK_ROUTE);
    ASSERT_TRUE(nl.IsOpen()) << nl.LastError();
    const int all = CountLinks(nl);
    ASSERT_GE(all, 1);
    TNlRequest<ifinfomsg> request(RTM_GETLINK, NLM_F_DUMP);
    int seen = 0;
    // It unwinds past libmnl's C frames only as a kept exception, rethrown once the
    // reply is read.
    EXPECT_THROW(nl.Request(request,
                            [&](const nlmsghdr*) -> int {
                                ++seen;
                                throw std::runtime_error("callback failed");
                            }),
                 std::runtime_error);
    EXPECT_EQ(seen, 1) << "no further message after the throw";
    EXPECT_EQ(CountLinks(nl), all);
}

TEST(Netlink, AKernelErrorIsReportedAndTheSocketStaysUsable)
{
    TNetlinkSocket nl(NETLINK_GENERIC);
    ASSERT_TRUE(nl.IsOpen());
    TNlRequest<genlmsghdr> unknown(GENL_ID_CTRL, NLM_F_ACK);
    unknown->cmd = CTRL_CMD_GETFAMILY;
    unknown->version = 1;
    mnl_attr_put_strz(unknown.Message(), CTRL_ATTR_FAMILY_NAME, "qx-no-such-family");
    EXPECT_FALSE(nl.Request(unknown, [](const nlmsghdr*) { return MNL_CB_OK; }));
    EXPECT_NE(nl.LastError(), 0);  // EINVAL from this kernel

    // The controller itself always exists.
    TNlRequest<genlmsghdr> request(GENL_ID_CTRL, NLM_F_ACK);
    request->cmd = CTRL_CMD_GETFAMILY;
    request->version = 1;
    mnl_attr_put_strz(request.Message(), CTRL_ATTR_FAMILY_NAME, "nlctrl");
    nlmsghdr* nlh = request.Message();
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
