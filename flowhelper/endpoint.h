// One end of a socket as the helper keys it: family, address and port. A value type
// shared by the packet parser, the sock_diag reader and the record writer; no
// behaviour of its own beyond ordering.
#pragma once

#include <array>
#include <cstdint>

namespace quellix::flow {

struct TEndpoint {
    uint8_t Family = 0;  // AF_INET or AF_INET6
    std::array<uint8_t, 16> Addr{};  // IPv4 in the first 4 bytes, network order
    uint16_t Port = 0;  // host order
    bool operator<(const TEndpoint& o) const
    {
        if (Family != o.Family)
            return Family < o.Family;
        if (Port != o.Port)
            return Port < o.Port;
        return Addr < o.Addr;
    }
    bool operator==(const TEndpoint& o) const { return Family == o.Family && Port == o.Port && Addr == o.Addr; }
};

}  // namespace quellix::flow
