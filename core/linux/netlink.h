// A netlink socket over libmnl for request/reply exchanges (rtnetlink, sock_diag,
// generic netlink) and for reading the kernel's change announcements of the
// multicast groups it joined, and a table of a message's attributes by type (the
// request message itself is in nl_request.h). Linux only.
#pragma once

#include "wire/nl_request.h"

#include <QString>
#include <libmnl/libmnl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

class TNetlinkSocket {
public:
    // Called for each data message; return MNL_CB_OK to go on, MNL_CB_STOP to see no
    // more of it, MNL_CB_ERROR to fail the request. The whole reply is read in every
    // case, so the socket is ready for the next request. An exception thrown here
    // is caught before it reaches libmnl's C code and rethrown by Request once the
    // reply has been read.
    using TOnMessage = std::function<int(const nlmsghdr*)>;

    // Opens a socket of the given netlink family (NETLINK_ROUTE, ...) and binds it,
    // joining the multicast groups of the `groups` bit mask (RTMGRP_LINK, ...).
    // Replies that do not come within 2 s fail the request instead of hanging; a
    // socket whose time-out cannot be set is not opened.
    explicit TNetlinkSocket(int bus, unsigned groups = 0);
    ~TNetlinkSocket();
    TNetlinkSocket(const TNetlinkSocket&) = delete;
    TNetlinkSocket& operator=(const TNetlinkSocket&) = delete;

    bool IsOpen() const { return m_nl != nullptr; }
    // errno of the last failure (0 when none).
    int LastError() const { return m_error; }
    // Asks the kernel to filter dumps by the request's header fields (kernel 4.20+);
    // false when it cannot, in which case the caller filters by itself as well.
    bool EnableStrictChecking();

    // Sends `request` (sequence number and port are filled in) and runs onMessage
    // on every reply until the dump ends or the request is acknowledged. Single
    // requests should carry NLM_F_ACK so that the acknowledgement ends the exchange.
    // False on any failure, with LastError set.
    bool Request(nlmsghdr* request, const TOnMessage& onMessage);
    template <typename THeader>
    bool Request(TNlRequest<THeader>& request, const TOnMessage& onMessage)
    {
        return Request(request.Message(), onMessage);
    }

    // Hands every announcement queued so far to onMessage (its result is ignored)
    // without waiting for more. False when the kernel had to drop announcements
    // because the queue was full (LastError ENOBUFS: what was missed is unknown), or
    // on another failure; the queue is read to its end either way.
    bool ReadAnnouncements(const std::function<void(const nlmsghdr*)>& onMessage);

private:
    void Drain();

    static constexpr size_t kBufferSize = 32768;  // the kernel's largest dump chunk
    mnl_socket* m_nl = nullptr;
    unsigned m_portId = 0;
    unsigned m_seq = 0;
    int m_error = 0;
    std::unique_ptr<char[]> m_buffer;
};

// The attributes of one message (or one nested attribute) by type. Types above Max
// are ignored; a later attribute of the same type replaces an earlier one.
template <int Max>
class TNlAttrTable {
public:
    bool Parse(const nlmsghdr* nlh, unsigned headerSize)
    {
        return mnl_attr_parse(nlh, headerSize, &Store, this) >= 0;
    }
    bool ParsePayload(const void* payload, size_t length)
    {
        return mnl_attr_parse_payload(payload, length, &Store, this) >= 0;
    }
    const nlattr* operator[](int type) const { return (type >= 0 && type <= Max) ? m_items[type] : nullptr; }

private:
    // Called from libmnl's C code: must not throw.
    static int Store(const nlattr* attr, void* data) noexcept
    {
        auto* self = static_cast<TNlAttrTable*>(data);
        const int type = mnl_attr_get_type(attr);
        if (type <= Max)
            self->m_items[type] = attr;
        return MNL_CB_OK;
    }
    const nlattr* m_items[Max + 1] = {};
};

// Checked readers: false (and the out value untouched) when the attribute is absent
// or too short for the type.
bool NlAttrU8(const nlattr* attr, uint8_t& value);
bool NlAttrU16(const nlattr* attr, uint16_t& value);
bool NlAttrU32(const nlattr* attr, uint32_t& value);
// A NUL-terminated string attribute as UTF-8 text; empty when absent or malformed.
QString NlAttrString(const nlattr* attr);

}  // namespace quellix
