// quellix-flowhelper: the privileged half of per-application counting. It watches
// the machine's TCP and UDP sockets and writes their owners and byte totals to its
// standard output for the program that started it (wire/flow_protocol.h), once for
// every byte it reads on standard input. When standard input ends it answers once
// more, with what it held for owners not known yet counted as unattributed, and ends.
//
// It takes no environment and one argument at most, reads no file a caller can name
// and sends no traffic: what it reads is the kernel's socket tables (sock_diag), a
// capture of UDP datagrams and TCP SYN/FIN segments (libpcap on "any"), the map of
// its eBPF probe that notes each socket's owner at socket() and of its programs that
// note an accepted socket's at its release (and at accept() where the kernel allows),
// and /proc. Of its file capabilities it keeps only cap_dac_read_search and
// cap_sys_ptrace (other users' /proc/PID/fd and exe), cap_net_raw only until the
// capture is open, cap_bpf and cap_net_admin only until the probe is loaded and
// linked, cap_perfmon only until the programs for accepted sockets are.
//
// Its arguments, each at most once: --search-owners leaves the probe out and searches
// /proc for every owner, as where the kernel refuses the probe; --search-accepted
// leaves out only the programs for accepted sockets, as where the kernel refuses
// those; --slow-answers makes every answer six seconds late, saying meanwhile that it
// is at work, as on a machine too busy to answer soon (for tests);
// --small-close-buffer leaves the close notifications' buffer as small as the kernel
// allows, so that a burst of closes overflows it (for tests); --small-answers has
// each answer settle a few dozen closed sockets at most, so that a burst of a few
// hundred takes several answers (for tests). Each can only take away.
#include "flowhelper/flow_tracker.h"
#include "flowhelper/privileges.h"

#include <cstring>

int main(int argc, char** argv)
{
    quellix::flow::Isolate();
    const char* const known[] = {"--search-owners", "--search-accepted", "--slow-answers", "--small-close-buffer",
                                 "--small-answers"};
    constexpr int kKnown = sizeof known / sizeof known[0];
    bool given[kKnown] = {};
    // Anything else on the command line means the caller has the wrong program in mind.
    for (int i = 1; i < argc; ++i) {
        int which = 0;
        while (which < kKnown && strcmp(argv[i], known[which]) != 0)
            ++which;
        if (which == kKnown || given[which])
            return 2;
        given[which] = true;
    }
    const bool searchOwners = given[0];
    const bool searchAccepted = given[1];
    quellix::flow::TFlowTracker tracker(searchOwners, searchAccepted);
    if (given[2])
        tracker.SlowAnswers(6000);
    if (given[3])
        tracker.SmallCloseBuffer();
    if (given[4])
        tracker.SmallAnswers();
    if (!tracker.Open())
        return 1;
    tracker.Run();
    return 0;
}
