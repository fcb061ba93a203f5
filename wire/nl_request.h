// One netlink request message, the one way every request is started: by the program's
// netlink sockets (core/linux/netlink.h) and by the per-application helper
// (flowhelper/), which links no Qt. It lives in wire/, the lowest folder, because both
// sides use it and neither may include the other: plain C++ over libmnl, no Qt and
// nothing of the program's own. It builds the message only; sending it and reading
// the answers is each side's own business. Linux only.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <cstdint>

namespace quellix {

// One request message: the netlink header with its type and flags (NLM_F_REQUEST
// always set) followed by the zeroed family header THeader (ifinfomsg, rtmsg,
// genlmsghdr, inet_diag_req_v2, ...). Attributes go after it through
// mnl_attr_put_*(Message(), ...).
template <typename THeader>
class TNlRequest {
public:
    TNlRequest(uint16_t type, uint16_t flags)
    {
        m_nlh = mnl_nlmsg_put_header(m_buffer);
        m_nlh->nlmsg_type = type;
        m_nlh->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
        m_header = static_cast<THeader*>(mnl_nlmsg_put_extra_header(m_nlh, sizeof(THeader)));
    }
    TNlRequest(const TNlRequest&) = delete;
    TNlRequest& operator=(const TNlRequest&) = delete;

    THeader* operator->() { return m_header; }
    nlmsghdr* Message() { return m_nlh; }

private:
    // Every request here is a family header and at most a name or a number.
    alignas(nlmsghdr) char m_buffer[256];
    nlmsghdr* m_nlh;
    THeader* m_header;
};

}  // namespace quellix
