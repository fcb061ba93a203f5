// quellix-flowhelper: the privileged half of per-application counting. It watches
// the machine's TCP and UDP sockets and writes their owners and byte totals to its
// standard output for the program that started it (wire/flow_protocol.h), once for
// every byte it reads on standard input. It ends when standard input ends.
//
// It takes no arguments and no environment, reads no file a caller can name and
// sends no traffic: what it reads is the kernel's socket tables (sock_diag), a
// capture of UDP datagrams and TCP SYN/FIN segments (libpcap on "any"), and /proc.
// Of its file capabilities it keeps only cap_dac_read_search and cap_sys_ptrace
// (other users' /proc/PID/fd and exe), and cap_net_raw only until the capture is open.
#include "flowhelper/flow_tracker.h"
#include "flowhelper/privileges.h"

int main(int argc, char**)
{
    quellix::flow::Isolate();
    // Nothing on the command line means anything; a caller who passes something has
    // the wrong program in mind.
    if (argc > 1)
        return 2;
    quellix::flow::TFlowTracker tracker;
    if (!tracker.Open())
        return 1;
    tracker.Run();
    return 0;
}
