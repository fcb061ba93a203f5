// The helper's records (wire/flow_protocol.h) gathered for one poll's answer and
// written to standard output in one go. It formats and writes; what to say is the
// tracker's. A write that fails means the program is gone: the helper ends.
#pragma once

#include "flowhelper/endpoint.h"
#include "flowhelper/owners.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quellix::flow {

class TRecordWriter {
public:
    // atBirth: owners are read at each socket's birth; else why not (searched in /proc).
    void Ready(int version, bool capture, bool atBirth, const std::string& why, const std::string& acceptWay,
               const std::string& acceptWhy);
    void Owner(uint32_t pid, uint64_t start, const std::string& path);
    void OwnerGone(uint32_t pid, uint64_t start);
    void Opened(uint64_t cookie, uint8_t proto, uint32_t pid, uint64_t start, const TEndpoint& local,
                const TEndpoint& remote, bool existing, uint64_t in, uint64_t out);
    // "U" with new totals, or "C" when the socket closed.
    void Totals(bool closed, uint64_t cookie, uint64_t in, uint64_t out);
    void End(uint64_t unattributed, uint64_t dropped, uint64_t birthsMissed, const TSearchStats& search,
             uint64_t closeLosses, uint64_t lostConnections, uint64_t lostBytes, uint64_t held);
    // "K", written at once (not gathered): the helper is still at work on what the
    // program waits for.
    void Progress();
    // Writes what was gathered; ends the process when standard output is closed.
    void Flush();

private:
    void Hex(const uint8_t* bytes, size_t count);
    void Num(uint64_t value);

    std::string m_out;
};

}  // namespace quellix::flow
