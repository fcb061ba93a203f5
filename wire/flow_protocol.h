// The line protocol between the program and its flow helper, with the helper's name,
// group and capabilities. It lives in wire/, the lowest folder, because both sides
// include it (the helper writes, core/linux/ reads and installs) and neither may
// include the other: plain C++ with no Qt and nothing of the program's own. The
// helper writes; the program only sends poll requests (any byte on the helper's
// standard input) and reads.
//
// Lines, fields separated by one blank, numbers in decimal, addresses in hex:
//   Q <version> <capture>                        once, when the helper is ready; capture 1
//                                                when UDP capture and other users'
//                                                processes are open to it
//   P <pid> <start> <path-hex>                   an owner, before its first socket
//   O <cookie> <proto> <pid> <start> <laddr-hex> <lport> <raddr-hex> <rport> <existing> <in> <out>
//                                                a socket first seen; existing 1 when it
//                                                was open before the helper started
//   U <cookie> <in> <out>                        new cumulative totals of a socket
//   C <cookie> <in> <out>                        a socket closed, with its final totals
//   E <unattributed> <dropped>                   the end of one poll's answer: payload
//                                                bytes of sockets that closed with no
//                                                owner the helper could name, and
//                                                packets its captures lost, both since
//                                                it started
// Totals are payload bytes received and sent: TCP since the socket began, UDP since
// the helper saw the socket. Start is the owner's start time in clock ticks since
// boot (/proc/PID/stat field 22): pid and start together name one process.
#pragma once

#include <cstdint>

namespace quellix::flow {

inline constexpr int kProtocolVersion = 1;
inline constexpr const char* kHelperName = "quellix-flowhelper";
// The group whose members may run the installed helper.
inline constexpr const char* kHelperGroup = "quellix";
// The capabilities the helper's file carries and keeps, and nothing else.
// CAP_NET_RAW 13, CAP_DAC_READ_SEARCH 2, CAP_SYS_PTRACE 19.
inline constexpr uint32_t kHelperCapabilities = (1u << 13) | (1u << 2) | (1u << 19);

}  // namespace quellix::flow
