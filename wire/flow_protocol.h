// The line protocol between the program and its flow helper, with the helper's name,
// group and capabilities. It lives in wire/, the lowest folder, because both sides
// include it (the helper writes, core/linux/ reads and installs) and neither may
// include the other: plain C++ with no Qt and nothing of the program's own. The
// helper writes; the program only sends poll requests (any byte on the helper's
// standard input) and reads.
//
// Lines, fields separated by one blank, numbers in decimal, addresses in hex:
//   Q <version> <capture> <birth> <why-hex> <accept-way> <accept-why-hex>
//                                                once, when the helper is ready and
//                                                watching (attached); capture 1 when UDP
//                                                capture and other users' processes are
//                                                open to it; birth 1 when each socket's
//                                                owner is read at its birth (eBPF), 0
//                                                when owners are searched in /proc, why
//                                                (text in hex) the kernel refused, "-"
//                                                when birth is 1; accept-way the socket
//                                                programs that read accepted sockets'
//                                                owners, when accept() returns or at the
//                                                socket's release (their sections' names
//                                                joined by "+", one word, e.g.
//                                                "kretprobe/inet_csk_accept+cgroup/sock_release"), "-" when they
//                                                are searched in /proc, and accept-why
//                                                why the ways tried before it (all of
//                                                them with "-") were refused, "-" when
//                                                none was. A helper older than these two
//                                                fields leaves them out: searched.
//   P <pid> <start> <path-hex>                   an owner, before its first socket
//   F <pid> <start>                              an owner announced before that no
//                                                socket belongs to any more: forgotten,
//                                                and announced again (P) before its
//                                                next socket
//   O <cookie> <proto> <pid> <start> <laddr-hex> <lport> <raddr-hex> <rport> <existing> <in> <out>
//                                                a socket first seen; existing 1 when it
//                                                was open before the helper started
//   U <cookie> <in> <out>                        new cumulative totals of a socket
//   C <cookie> <in> <out>                        a socket closed, with its final totals
//   E <unattributed> <dropped> <missed> <asked> <passed> <searches> <search-ms> <closes-lost> <lost-connections> <lost-bytes> <held>
//                                                the end of one poll's answer: payload
//                                                bytes of sockets that closed with no
//                                                owner the helper could name, packets
//                                                its captures lost, and socket births
//                                                its ring had no room for (their owners
//                                                read from the probe's map, if still
//                                                there), all since it started; a helper
//                                                older than the third leaves it out.
//                                                Then what its search for owners in
//                                                /proc did since it started, to tell
//                                                why too little was found: processes
//                                                started since a look that it asked,
//                                                ids handed out since a look that it
//                                                gave up before looking at them, the
//                                                passes of every process and their time
//                                                in all (ms); an older helper leaves
//                                                these out. Then the times close
//                                                notifications were lost (the kernel
//                                                does not say how many), the
//                                                connections known since only from the
//                                                capture's SYNs and FINs (opened and
//                                                closed between two dumps, their close
//                                                notification lost), and their payload
//                                                bytes, counted in <unattributed>; an
//                                                older helper leaves these out. Last
//                                                the payload bytes it holds unanswered
//                                                now: of sockets whose owner is not
//                                                known yet, and of closed sockets left
//                                                for the next answers (an answer
//                                                settles a bounded number of them);
//                                                what the program cannot have if the
//                                                helper ends without another answer.
//                                                An older helper leaves it out
//   K                                            progress: the helper is still at work
//                                                on the answer (or its start) the
//                                                program waits for, written every
//                                                quarter of a second of that work; it
//                                                stands for nothing else
// When its standard input ends, the helper answers once more, as to a poll, with what
// it still held for owners not known yet counted in the end line's unattributed
// total, and then ends.
// A helper's silence, not the time its answer takes, tells the program it hangs.
// Totals are payload bytes received and sent: TCP since the socket began, UDP since
// the helper saw the socket. Start is the owner's start time in clock ticks since
// boot (/proc/PID/stat field 22): pid and start together name one process.
#pragma once

#include <cstdint>

namespace quellix::flow {

inline constexpr int kProtocolVersion = 2;
inline constexpr const char* kHelperName = "quellix-flowhelper";
// The group whose members may run the installed helper.
inline constexpr const char* kHelperGroup = "quellix";
// The capabilities the helper's file carries, bit n for capability n. It keeps
// CAP_DAC_READ_SEARCH 2 and CAP_SYS_PTRACE 19 (other users' /proc/PID/fd and exe)
// and drops the others once used: CAP_NET_RAW 13 when its captures are open,
// CAP_BPF 39 and CAP_NET_ADMIN 12 when its owner probe is loaded and linked,
// CAP_PERFMON 38 (with CAP_BPF) when its tracing program for accepted sockets is.
inline constexpr uint64_t kCapNetAdmin = 12;
inline constexpr uint64_t kCapPerfmon = 38;
inline constexpr uint64_t kCapBpf = 39;
inline constexpr uint64_t kHelperKeptCapabilities = (uint64_t{1} << 2) | (uint64_t{1} << 19);
inline constexpr uint64_t kHelperCapabilities = kHelperKeptCapabilities | (uint64_t{1} << 13)
                                                | (uint64_t{1} << kCapNetAdmin) | (uint64_t{1} << kCapPerfmon)
                                                | (uint64_t{1} << kCapBpf);

}  // namespace quellix::flow
