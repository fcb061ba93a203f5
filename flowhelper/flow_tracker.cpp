// TCP totals are the kernel's own counters (sock_diag INFO), read at each poll and
// from the close notification; UDP totals are the capture's payload lengths, from
// the helper's start. A socket is reported once its owner is known; until then its
// bytes wait, and a socket that closes without an owner that can be named adds them
// to the unattributed total: an owner is never guessed, and no byte is dropped.
//
// Short outgoing connections race the owner search: the owner is only visible in
// /proc while the socket's descriptor is open, so each SYN is handled as it arrives
// (the SYN/FIN capture is never batched) and the owners of the last connections are
// asked first; the search of every process runs only for sockets still open, a part
// at a time between the SYNs, so that it never holds up the next connections.
#include "flowhelper/flow_tracker.h"

#include "flowhelper/packet_parse.h"
#include "flowhelper/privileges.h"
#include "wire/flow_protocol.h"

#include <linux/capability.h>
#include <pcap/pcap.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace quellix::flow {

namespace {

// Open TCP sockets still without an owner looked up again before every process is
// searched: each costs a sock_diag exchange (some 20 µs).
constexpr size_t kOrphanChecks = 32;

uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::string TupleKey(const TEndpoint& local, const TEndpoint& remote)
{
    std::string key;
    key.reserve(38);
    key += static_cast<char>(local.Family);
    key.append(reinterpret_cast<const char*>(local.Addr.data()), 16);
    key.append(reinterpret_cast<const char*>(&local.Port), 2);
    key.append(reinterpret_cast<const char*>(remote.Addr.data()), 16);
    key.append(reinterpret_cast<const char*>(&remote.Port), 2);
    return key;
}

// Payload sent: what the peer acknowledged, less the SYN of a connection opened here
// and our own FIN once acknowledged, which take a sequence number each. Bytes sent
// less retransmissions would not do: a segment the local queue drops is sent again as
// new data and counted twice.
uint64_t SentPayload(uint64_t acked, bool passive, bool finAcked)
{
    const uint64_t control = (passive ? 0 : 1) + (finAcked ? 1 : 0);
    return acked > control ? acked - control : 0;
}

// Payload received: less the peer's FIN, which takes a sequence number too.
uint64_t ReceivedPayload(uint64_t received, bool finReceived)
{
    return finReceived && received > 0 ? received - 1 : received;
}

bool PeerFinState(uint8_t state)
{
    return state == TCP_STATE_CLOSE_WAIT || state == TCP_STATE_LAST_ACK || state == TCP_STATE_CLOSING
           || state == TCP_STATE_TIME_WAIT;
}

bool OwnFinState(uint8_t state)
{
    return state == TCP_STATE_FIN_WAIT1 || state == TCP_STATE_FIN_WAIT2 || state == TCP_STATE_CLOSING
           || state == TCP_STATE_LAST_ACK || state == TCP_STATE_TIME_WAIT;
}

// Our FIN has been acknowledged (the states it leads to when the peer's ACK comes).
bool OwnFinAckedState(uint8_t state)
{
    return state == TCP_STATE_FIN_WAIT2 || state == TCP_STATE_TIME_WAIT;
}

}  // namespace

TFlowTracker::TFlowTracker(bool searchOwners, bool searchAccepted)
    : m_diag(*this),
      m_searchOwners(searchOwners),
      m_searchAccepted(searchAccepted),
      m_owners(static_cast<uint32_t>(getppid()))
{
}

TFlowTracker::~TFlowTracker()
{
    if (m_tcpCapture)
        pcap_close(m_tcpCapture);
    if (m_udpCapture)
        pcap_close(m_udpCapture);
}

bool TFlowTracker::Open()
{
    // The program waits for the ready line: long work on the way says so.
    m_awaited = true;
    m_progressAt = NowMs();
    if (!m_diag.Open(m_smallCloseBuffer))
        return false;
    // Two captures on one device: the kernel filters each, so the UDP stream's batching
    // never delays a SYN.
    m_tcpCapture = OpenCapture(
        "(ip and tcp and (tcp[13] & 3 != 0)) or (ip6 and ip6[6] == 6 and (ip6[53] & 3 != 0))", 2 << 20);
    m_udpCapture = OpenCapture("udp", 8 << 20);
    m_capture = m_tcpCapture && m_udpCapture;
    // Before the first dumps: a socket they list was either born under the probe or
    // is one of those open before, whose owners are searched as before. Accepted
    // sockets: programs note their owners at their release (and when accept() returns,
    // where the kernel allows); when the search of every owner is asked for, those are
    // left out too.
    m_births.Open(!m_searchOwners, !m_searchOwners && !m_searchAccepted, "the search in /proc was asked for");
    // The captures are open and the programs are attached: raw sockets, BPF, tracing
    // and network administration are not needed any more.
    KeepOnly(kHelperKeptCapabilities);
    const bool procs = HasCapability(CAP_DAC_READ_SEARCH) && HasCapability(CAP_SYS_PTRACE);
    if (!m_diag.DumpTcp(AF_INET) || !m_diag.DumpTcp(AF_INET6))
        return false;
    m_diag.DumpUdp(AF_INET);
    m_diag.DumpUdp(AF_INET6);
    // Sockets that closed before or during the dumps were open before us: not ours to
    // count, known or not.
    DrainDestroyed();
    m_baseline = false;
    ResolveOwners();
    // The sockets open now are reported with their totals at the first poll as the
    // base: their owners are all found before the helper says it is ready.
    while (m_owners.Searching())
        ContinueSearch();
    m_out.Ready(kProtocolVersion, m_capture && procs, m_births.Active(), m_births.Why(), m_births.AcceptedWay(),
                m_births.AcceptedWhy());
    m_out.Flush();
    m_awaited = false;
    return true;
}

pcap* TFlowTracker::OpenCapture(const char* filter, int bufferBytes)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_create("any", error);
    if (!capture)
        return nullptr;
    // Headers only: the link header, IPv6 and TCP fit in 96 bytes. Immediate mode
    // with a short snap length loses nothing in a burst (a full snap length does).
    pcap_set_snaplen(capture, 96);
    pcap_set_immediate_mode(capture, 1);
    pcap_set_buffer_size(capture, bufferBytes);
    if (pcap_activate(capture) < 0) {
        pcap_close(capture);
        return nullptr;
    }
    // SLL2 carries the interface index: loopback packets are told apart by it.
    if (pcap_set_datalink(capture, DLT_LINUX_SLL2) != 0)
        pcap_set_datalink(capture, DLT_LINUX_SLL);
    m_linkType = pcap_datalink(capture);
    bpf_program program{};
    if (pcap_compile(capture, &program, filter, 1, PCAP_NETMASK_UNKNOWN) != 0
        || pcap_setfilter(capture, &program) != 0) {
        pcap_freecode(&program);
        pcap_close(capture);
        return nullptr;
    }
    pcap_freecode(&program);
    pcap_setnonblock(capture, 1, error);
    return capture;
}

TSeqNotes TFlowTracker::SeqNotes(const TSocket& s) const
{
    if (s.SeqKept)
        return s.Seq;
    TSeqNotes notes;
    if (m_finSeen.empty() && m_finSent.empty() && m_peerIsn.empty() && m_ownBase.empty())
        return notes;
    const std::string key = TupleKey(s.Local, s.Remote);
    auto take = [&](const std::unordered_map<std::string, uint32_t>& numbers, bool& has, uint32_t& value) {
        const auto it = numbers.find(key);
        has = it != numbers.end();
        if (has)
            value = it->second;
    };
    take(m_finSeen, notes.HasFinSeen, notes.FinSeen);
    take(m_peerIsn, notes.HasPeerIsn, notes.PeerIsn);
    take(m_finSent, notes.HasFinSent, notes.FinSent);
    take(m_ownBase, notes.HasOwnBase, notes.OwnBase);
    return notes;
}

void TFlowTracker::KeepSeqNotes(const TEndpoint& local, const TEndpoint& remote, uint32_t seq)
{
    const std::string key = TupleKey(local, remote);
    if (!m_finSeen.count(key) && !m_finSent.count(key) && !m_peerIsn.count(key) && !m_ownBase.count(key))
        return;
    TSocket probe;
    probe.Local = local;
    probe.Remote = remote;
    const TSeqNotes notes = SeqNotes(probe);
    // The same SYN again: the notes are this connection's own.
    if ((notes.HasPeerIsn && notes.PeerIsn == seq) || (notes.HasOwnBase && notes.OwnBase == seq))
        return;
    // The earlier connection of these ends has closed (they are free again): its close
    // notification is read first, so that it is known here.
    DrainDestroyed();
    const auto closed = m_closedByEnds.find(key);
    if (closed != m_closedByEnds.end()) {
        const auto it = m_sockets.find(closed->second);
        m_closedByEnds.erase(closed);
        if (it != m_sockets.end()) {
            TSocket& earlier = it->second;
            earlier.Seq = notes;
            earlier.SeqKept = true;
            // Counts that go beyond these numbers are another connection's: this one's
            // own notes are not known.
            if (earlier.FinPending && SeqNotesFit(notes, earlier.ClosedIn, earlier.ClosedAcked) == TFit::None) {
                earlier.Seq = TSeqNotes();
                earlier.Seq.Unsure = true;
            }
            return;
        }
    }
    // Its close notification is still on its way (the kernel sends it when the socket
    // is freed, which may come later): the notes wait for it, in the order the
    // connections came.
    auto& waiting = m_retiredNotes[key];
    waiting.push_back(notes);
    if (waiting.size() > kRetiredNotes) {
        // The connection these were for reads the notes under its ends, a later
        // connection's: what was forgotten counts as lost, so that a FIN its notes do
        // not show is not taken for none.
        waiting.pop_front();
        ++m_forgotten;
    }
}

uint64_t TFlowTracker::ProvenIn(const TSocket& s, uint64_t received, bool noDataIn, bool known, bool blind,
                                uint64_t& unsure) const
{
    unsure = 0;
    // No segment carried payload: what the count holds is the FIN.
    if (received <= 1 && noDataIn)
        return 0;
    const TFin fin = PeerFinCounted(SeqNotes(s), received, known, blind);
    if (fin == TFin::Unknown)
        unsure = received;
    return ReceivedPayload(received, fin != TFin::NotCounted);
}

uint64_t TFlowTracker::ProvenOut(const TSocket& s, uint64_t acked, uint64_t sentMax, TFin known, bool blind,
                                 uint64_t& unsure) const
{
    unsure = 0;
    TFin fin = OwnFinAcked(SeqNotes(s), acked, known, blind);
    const uint64_t whole = SentPayload(acked, s.Passive, false);
    // The peer cannot have acknowledged payload that never went out: a count above it
    // holds our FIN.
    if (whole > sentMax)
        fin = TFin::Counted;
    if (fin == TFin::Unknown)
        unsure = whole;
    return SentPayload(acked, s.Passive, fin != TFin::NotCounted);
}

uint64_t TFlowTracker::Losses() const
{
    pcap_stat stats{};
    const uint64_t dropped = m_tcpCapture && pcap_stats(m_tcpCapture, &stats) == 0 ? stats.ps_drop : 0;
    return dropped + m_forgotten;
}

void TFlowTracker::Progress()
{
    const uint64_t now = NowMs();
    // Close notifications that come during long work are taken out of the kernel's
    // buffer now and then, so that a burst of them does not overflow it.
    if (now - m_heldAt >= kHoldNoticesMs) {
        m_heldAt = now;
        m_diag.HoldDestroyed();
    }
    if (now - m_progressAt < kProgressMs)
        return;
    m_progressAt = now;
    if (!m_awaited) {
        // A request may have come while other work went on.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) != 1)
            return;
        m_awaited = true;
    }
    m_out.Progress();
}

void TFlowTracker::OnTcp(const TDiagEntry& entry, bool destroyed)
{
    Progress();
    auto it = m_sockets.find(entry.Cookie);
    if (it == m_sockets.end()) {
        // A look-up that came too late finds the TIME_WAIT remainder (no INFO, in state
        // TIME_WAIT or FIN_WAIT2): the socket has closed, and its close notification
        // books it (below); an entry made for it would never close.
        if (!destroyed && !entry.HasInfo)
            return;
        TSocket s;
        s.Proto = IPPROTO_TCP;
        s.Local = entry.Local;
        s.Remote = entry.Remote;
        s.Inode = entry.Inode;
        s.Listening = entry.State == TCP_STATE_LISTEN;
        s.Existing = m_baseline;
        s.LossBase = m_lossEarlier;
        // Whose SYN it acknowledged: the peer's SYN reached the capture before the
        // socket existed. For the sockets open before us, a listener on its port says
        // so (a dump lists the listeners first).
        if (!m_baseline && !m_synReceived.empty()) {
            const auto syn = m_synReceived.find(TupleKey(entry.Local, entry.Remote));
            if (syn != m_synReceived.end()) {
                s.Passive = true;
                m_synReceived.erase(syn);
            }
        } else if (m_baseline && !s.Listening) {
            s.Passive = Listener(entry.Local) != nullptr;
        }
        if (destroyed) {
            // Born and closed between two looks: its owner is the one the kernel
            // noted at its birth, or the listener's when it was accepted on a known
            // listening socket, else unknown. Open before the helper started when it
            // closed during the first dumps.
            if (m_baseline || !entry.HasInfo) {
                // Its close was seen: not a connection whose notification was lost.
                if (!m_baseline && m_capture)
                    ListFlow(TupleKey(entry.Local, entry.Remote), entry.Cookie, &entry);
                return;
            }
            // With no owner it is held, or counted as unattributed, when the poll is
            // answered.
            OwnerAtBirth(entry.Cookie, s);
        } else if (!OwnerAtBirth(entry.Cookie, s) && s.Inode != 0) {
            m_wanted.insert(s.Inode);
        }
        it = m_sockets.emplace(entry.Cookie, s).first;
        Indexed(entry.Cookie, it->second);
        if (!s.Listening && !s.Existing && m_capture && (destroyed || !m_flows.empty()))
            ListFlow(TupleKey(s.Local, s.Remote), entry.Cookie, destroyed ? &entry : nullptr);
    }
    TSocket& s = it->second;
    s.Generation = m_generation;
    // Its descriptor was closed: the socket lingers in FIN_WAIT or LAST_ACK, orphaned.
    if (!destroyed && entry.Inode == 0 && s.Inode != 0)
        s.Orphaned = true;
    if (s.Inode == 0 && entry.Inode != 0) {
        // Accepted since the last look: its inode names the process that accepted it.
        SetInode(entry.Cookie, s, entry.Inode);
        if (!s.HasOwner && !OwnerAtAccept(entry.Cookie, s))
            m_wanted.insert(s.Inode);
    }
    if (entry.HasInfo && !s.Listening) {
        const uint8_t state = entry.Info.tcpi_state;
        if (OwnFinState(state))
            s.FinSent = true;
        const bool noDataIn = entry.HasSegs && entry.Info.tcpi_data_segs_in == 0;
        const uint64_t sentMax =
            entry.HasSent && entry.Info.tcpi_bytes_sent >= entry.Info.tcpi_bytes_retrans
                ? entry.Info.tcpi_bytes_sent - entry.Info.tcpi_bytes_retrans
                : UINT64_MAX;
        if (destroyed) {
            // A close notification's state is CLOSE, and the FINs, if any came, may
            // have reached the capture after it was last read: its totals are settled
            // when the poll is answered.
            s.ClosedIn = entry.Info.tcpi_bytes_received;
            s.ClosedAcked = entry.Info.tcpi_bytes_acked;
            s.ClosedUnacked = entry.Info.tcpi_unacked;
            s.ClosedNoDataIn = noDataIn;
            s.ClosedSentMax = sentMax;
            s.FinPending = true;
        } else {
            // The kernel reads the state before it takes the socket's lock and the counts
            // under it: counts that already hold a FIN can come with a state from before
            // it, and the FIN may not have been read from the capture yet. Every segment
            // the counts hold passed the capture before the socket took it, so the totals
            // are settled once the poll has read the capture again after the dumps.
            s.LiveState = state;
            s.LiveIn = entry.Info.tcpi_bytes_received;
            s.LiveAcked = entry.Info.tcpi_bytes_acked;
            s.LiveNoDataIn = noDataIn;
            s.LiveSentMax = sentMax;
            s.LivePending = true;
        }
    }
    if (destroyed) {
        // The notes a later connection of the same ends took its place from.
        // They wait oldest first, but the kernel sends close notifications from a
        // work queue, not always in the order the sockets closed, and a lost one
        // leaves its notes for the next: the notes taken are the first whose numbers
        // fit this connection's counts, and where none does its own are not known.
        if (!s.SeqKept && !s.Listening && !m_retiredNotes.empty()) {
            const auto waiting = m_retiredNotes.find(TupleKey(s.Local, s.Remote));
            if (waiting != m_retiredNotes.end()) {
                auto& notes = waiting->second;
                auto taken = notes.end();
                for (const TFit wanted : {TFit::Exact, TFit::Possible}) {
                    for (auto n = notes.begin(); n != notes.end() && taken == notes.end(); ++n)
                        if (!entry.HasInfo
                            || SeqNotesFit(*n, entry.Info.tcpi_bytes_received, entry.Info.tcpi_bytes_acked) == wanted)
                            taken = n;
                    if (taken != notes.end())
                        break;
                }
                s.SeqKept = true;
                if (taken != notes.end()) {
                    s.Seq = *taken;
                    notes.erase(taken);
                } else {
                    s.Seq = TSeqNotes();
                    s.Seq.Unsure = true;
                }
                if (notes.empty())
                    m_retiredNotes.erase(waiting);
            }
        }
        SetClosed(entry.Cookie, s);
    }
}

void TFlowTracker::OnUdp(const TDiagEntry& entry, bool destroyed)
{
    Progress();
    auto it = m_sockets.find(entry.Cookie);
    if (it == m_sockets.end()) {
        // Closed before we started, or never bound to a port (it moved nothing).
        if (destroyed && (m_baseline || entry.Local.Port == 0))
            return;
        TSocket s;
        s.Proto = IPPROTO_UDP;
        s.Local = entry.Local;
        s.Remote = entry.Remote;
        s.Inode = entry.Inode;
        // Its totals are the capture's, which begin with the helper: nothing to skip.
        s.Existing = false;
        // Born and closed between two dumps, its owner is the one noted at its birth;
        // an open one is searched for when the kernel noted none.
        if (!OwnerAtBirth(entry.Cookie, s) && s.Inode != 0 && !destroyed)
            m_wanted.insert(s.Inode);
        it = m_sockets.emplace(entry.Cookie, s).first;
        Indexed(entry.Cookie, it->second);
        // A closed one never takes an open socket's place on the same end.
        const auto at = m_udpByLocal.find(s.Local);
        const auto holder = at == m_udpByLocal.end() ? m_sockets.end() : m_sockets.find(at->second);
        if (!destroyed || holder == m_sockets.end() || holder->second.Gone || holder->second.Closed)
            m_udpByLocal[s.Local] = entry.Cookie;
    }
    if (destroyed)
        it->second.Gone = true;
    else
        it->second.Generation = m_generation;
}

void TFlowTracker::Indexed(uint64_t cookie, const TSocket& s)
{
    if (s.Listening)
        m_listeners[s.Local.Port].push_back(cookie);
    if (s.Inode != 0)
        m_byInode[s.Inode] = cookie;
    if (s.Proto == IPPROTO_TCP && !s.Listening && !s.Existing)
        m_openByEnds[TupleKey(s.Local, s.Remote)] = cookie;
}

void TFlowTracker::ListFlow(const std::string& key, uint64_t cookie, const TDiagEntry* closed)
{
    if (!closed) {
        const auto current = m_flows.find(key);
        if (current != m_flows.end() && current->second.Cookie == 0)
            current->second.Cookie = cookie;
        return;
    }
    // The notification may be read while the capture is read, before its own SYN is
    // (the helper reads the capture behind the packets): which connection it closed
    // is told once the capture has been read through.
    TClosedListed listed;
    listed.Key = key;
    listed.HasInfo = closed->HasInfo;
    listed.Received = closed->Info.tcpi_bytes_received;
    listed.Acked = closed->Info.tcpi_bytes_acked;
    listed.At = m_generation;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    listed.ReadUs = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
    m_closedListed.push_back(std::move(listed));
}

bool TFlowTracker::ResolveClosedListed(bool last)
{
    const auto notes = [](const TFlowSeen& f) {
        TSeqNotes n;
        n.HasPeerIsn = f.HasPeerIsn;
        n.PeerIsn = f.PeerIsn;
        n.HasFinSeen = f.HasPeerFin;
        n.FinSeen = f.PeerFin;
        n.HasOwnBase = f.HasOwnIsn;
        n.OwnBase = f.Passive ? f.OwnIsn + 1 : f.OwnIsn;
        n.HasFinSent = f.HasOwnFin;
        n.FinSent = f.OwnFin;
        return n;
    };
    // The oldest notifications first, as many as an answer tells (all of them in the
    // last): the others wait for the next answer.
    const size_t told = last ? m_closedListed.size() : std::min(m_closedListed.size(), m_answerClosed);
    std::vector<TClosedListed> still;
    for (size_t i = 0; i < told; ++i) {
        Progress();
        TClosedListed& listed = m_closedListed[i];
        // Of the connections of its ends not listed yet, the one whose numbers fit its
        // counts best is its (connections that fit alike moved alike), and of those
        // the one that ended last before the notification was read: older ones are
        // those whose notifications were lost. It is accounted for by its socket.
        const auto fit = [&](const TFlowSeen& f) {
            return listed.HasInfo ? SeqNotesFit(notes(f), listed.Received, listed.Acked) : TFit::Exact;
        };
        int bestRank = -1;
        uint64_t bestFinUs = 0;
        TFlowsByFin* bestIn = nullptr;
        TFlowsByFin::iterator best;
        const auto replaced = m_flowsReplaced.find(listed.Key);
        if (replaced != m_flowsReplaced.end()) {
            // Each side of the moment the notification was read, newest first: the
            // first exact fit is the best of its side, and before it the first fit
            // at all. Those that ended before it rank above those that ended after.
            TFlowsByFin& flows = replaced->second;
            const auto split = flows.upper_bound(listed.ReadUs);
            const auto scan = [&](TFlowsByFin::iterator first, TFlowsByFin::iterator end, bool before) {
                for (auto f = end; f != first;) {
                    --f;
                    const TFit fitted = fit(f->second);
                    if (fitted == TFit::None)
                        continue;
                    const int rank = (fitted == TFit::Exact ? 2 : 0) + (before ? 1 : 0);
                    if (rank > bestRank) {
                        bestRank = rank;
                        bestFinUs = f->second.FinUs;
                        bestIn = &flows;
                        best = f;
                    }
                    if (fitted == TFit::Exact)
                        return;
                }
            };
            scan(flows.begin(), split, true);
            if (bestRank < 3)
                scan(split, flows.end(), false);
        }
        const auto current = m_flows.find(listed.Key);
        if (current != m_flows.end() && current->second.Cookie == 0) {
            const TFlowSeen& f = current->second;
            const TFit fitted = fit(f);
            const int rank =
                fitted == TFit::None ? -1 : (fitted == TFit::Exact ? 2 : 0) + (f.FinUs <= listed.ReadUs ? 1 : 0);
            if (rank >= 0 && (rank > bestRank || (rank == bestRank && f.FinUs > bestFinUs))) {
                m_flows.erase(current);
                continue;
            }
        }
        if (bestRank >= 0) {
            bestIn->erase(best);
            --m_flowsReplacedCount;
            if (bestIn->empty())
                m_flowsReplaced.erase(replaced);
            continue;
        }
        // Its SYN not read yet: asked again at the next answers, for a while.
        if (!last && m_generation < listed.At + 2)
            still.push_back(std::move(listed));
    }
    const bool more = told < m_closedListed.size();
    still.insert(still.end(), std::make_move_iterator(m_closedListed.begin() + static_cast<std::ptrdiff_t>(told)),
                 std::make_move_iterator(m_closedListed.end()));
    m_closedListed.swap(still);
    return more;
}

void TFlowTracker::SetInode(uint64_t cookie, TSocket& s, uint64_t inode)
{
    s.Inode = inode;
    m_byInode[inode] = cookie;
}

void TFlowTracker::SetClosed(uint64_t cookie, TSocket& s)
{
    // A later connection of the same ends takes the notes under them for it, unless
    // it has its own already.
    if (!s.Closed && s.Proto == IPPROTO_TCP && !s.Listening) {
        const std::string key = TupleKey(s.Local, s.Remote);
        if (!s.SeqKept)
            m_closedByEnds.emplace(key, cookie);
        const auto open = m_openByEnds.find(key);
        if (open != m_openByEnds.end() && open->second == cookie)
            m_openByEnds.erase(open);
    }
    s.Closed = true;
}

TFlowTracker::TSockets::iterator TFlowTracker::Forget(TSockets::iterator it)
{
    const uint64_t cookie = it->first;
    const TSocket& s = it->second;
    if (s.Listening) {
        const auto port = m_listeners.find(s.Local.Port);
        if (port != m_listeners.end()) {
            auto& cookies = port->second;
            cookies.erase(std::remove(cookies.begin(), cookies.end(), cookie), cookies.end());
            if (cookies.empty())
                m_listeners.erase(port);
        }
    }
    if (s.Inode != 0) {
        const auto inode = m_byInode.find(s.Inode);
        if (inode != m_byInode.end() && inode->second == cookie)
            m_byInode.erase(inode);
    }
    if (s.Proto == IPPROTO_TCP && !s.Listening && (!m_openByEnds.empty() || !m_flows.empty())) {
        const std::string key = TupleKey(s.Local, s.Remote);
        const auto open = m_openByEnds.find(key);
        if (open != m_openByEnds.end() && open->second == cookie)
            m_openByEnds.erase(open);
        const auto flow = m_flows.find(key);
        if (flow != m_flows.end() && flow->second.Cookie == cookie)
            m_flows.erase(flow);
    }
    if (s.Closed && s.Proto == IPPROTO_TCP && !s.Listening && !m_closedByEnds.empty()) {
        const auto [first, last] = m_closedByEnds.equal_range(TupleKey(s.Local, s.Remote));
        for (auto e = first; e != last; ++e)
            if (e->second == cookie) {
                m_closedByEnds.erase(e);
                break;
            }
    }
    return m_sockets.erase(it);
}

TFlowTracker::TSockets::iterator TFlowTracker::FindByInode(uint64_t inode)
{
    const auto at = m_byInode.find(inode);
    return at == m_byInode.end() ? m_sockets.end() : m_sockets.find(at->second);
}

namespace {

// Whether a listener bound to `listener` takes connections to `local`: its address,
// or every address.
bool ListensFor(const TEndpoint& listener, const TEndpoint& local)
{
    const bool any = std::all_of(listener.Addr.begin(), listener.Addr.end(), [](uint8_t b) { return b == 0; });
    return any || (listener.Family == local.Family && listener.Addr == local.Addr);
}

}  // namespace

TFlowTracker::TSocket* TFlowTracker::Listener(const TEndpoint& local)
{
    const auto port = m_listeners.find(local.Port);
    if (port == m_listeners.end())
        return nullptr;
    for (const uint64_t cookie : port->second) {
        ++m_listenerEntriesRead;
        const auto it = m_sockets.find(cookie);
        if (it != m_sockets.end() && !it->second.Closed && ListensFor(it->second.Local, local))
            return &it->second;
    }
    return nullptr;
}

size_t TFlowTracker::ListenerPrograms(const TEndpoint& local)
{
    constexpr uint64_t kHoldersMs = 5000;
    const uint64_t now = NowMs();
    std::set<std::string> programs;
    const auto port = m_listeners.find(local.Port);
    if (port == m_listeners.end())
        return 0;
    for (const uint64_t cookie : port->second) {
        ++m_listenerEntriesRead;
        const auto it = m_sockets.find(cookie);
        if (it == m_sockets.end() || it->second.Closed || !ListensFor(it->second.Local, local))
            continue;
        TSocket& s = it->second;
        if (s.HasOwner)
            programs.insert(m_owners.Path(s.Owner));
        // A listener is shared by every process that inherited it: each of them may
        // accept on it. Read again now and then: workers come and go.
        if (s.Inode != 0 && (s.HoldersAtMs == 0 || now - s.HoldersAtMs >= kHoldersMs)) {
            s.Holders = m_owners.HolderPaths(s.Inode);
            s.HoldersAtMs = now;
        }
        programs.insert(s.Holders.begin(), s.Holders.end());
    }
    return programs.size();
}

// Whether a socket was accepted here decides whether its acknowledged count holds our
// SYN. The capture's SYN says so, but the capture can lose it: then the kernel's own
// notes say it, a birth in socket() (opened here) or a return from accept(); without
// either, a socket on a listener's port was accepted on it (a connect() never picks a
// port a listener holds: only an explicit bind beside a listener sharing its port
// could).
void TFlowTracker::SettleDirection(TSocket& s)
{
    if (s.Proto != IPPROTO_TCP || s.Listening || s.Passive || s.Born || s.Existing)
        return;
    s.Passive = s.AcceptNoted || Listener(s.Local) != nullptr;
}

bool TFlowTracker::OwnerAtBirth(uint64_t cookie, TSocket& s)
{
    // Read from the ring as it came, else from the map (the ring was full).
    TBirthNote note;
    const auto born = m_bornOwners.find(cookie);
    bool noted = born != m_bornOwners.end();
    if (noted) {
        note = born->second;
        m_bornOwners.erase(born);
    } else {
        noted = m_births.Lookup(cookie, note);
    }
    if (noted)
        s.Born = true;
    if (noted && NamedOwner(note, s.Owner)) {
        s.HasOwner = true;
        return true;
    }
    if (OwnerAtAccept(cookie, s))
        return true;
    // An accepted socket never passes through socket(), and the process that opened
    // the listener is often not the one that serves it (an inetd-style launcher, a
    // server that hands each connection to another program, processes sharing a port):
    // one still open that no program noted is searched for in /proc like any other.
    // Only one that closed before it was found is given its listener's owner, and only
    // where one program alone holds listeners on its port: where several do (workers
    // of another program on a shared listener, programs sharing the port), which of
    // them served it is not known, and it is booked to none.
    // Before the first dumps are through, the listeners' owners are not known yet.
    if (m_baseline || s.Proto != IPPROTO_TCP || s.Listening || (!s.Closed && !s.Orphaned && s.Inode != 0))
        return false;
    const TSocket* listener = Listener(s.Local);
    if (!listener || !listener->HasOwner)
        return false;
    if (ListenerPrograms(s.Local) > 1) {
        if (!m_toldShared) {
            m_toldShared = true;
            fprintf(stderr,
                    "%s: connections accepted on a port where more than one program listens, closed before the "
                    "process that served them was found, are counted as unattributed\n",
                    kHelperName);
        }
        return false;
    }
    s.HasOwner = true;
    s.Owner = listener->Owner;
    return true;
}

bool TFlowTracker::NamedOwner(const TBirthNote& note, TOwner& owner)
{
    if (note.StartNs != 0) {
        owner = m_owners.Named(note.Pid, note.StartNs);
        return true;
    }
    // A kernel that did not say when the process started: the one with this id now,
    // if it existed then.
    return m_owners.Born(note.Pid, note.BootNs, owner);
}

bool TFlowTracker::OwnerAtAccept(uint64_t cookie, TSocket& s)
{
    if (s.Proto != IPPROTO_TCP || s.Listening || !m_births.AcceptedActive())
        return false;
    TBirthNote note;
    TOwner owner;
    // Released already: the process that dropped its last reference, the one that
    // served it last, named by the socket's own cookie.
    if (m_births.LookupReleased(cookie, note)) {
        if (!NamedOwner(note, owner))
            return false;
        s.Owner = owner;
        s.HasOwner = true;
        return true;
    }
    // The accept path's note is kept under the connection's ends, which an earlier
    // connection may have had: it is this one's only while this one is open and
    // accepted already (it has its inode: accept() returned it after the note was
    // made), and names its server only while the process that accepted it still
    // holds it (a launcher hands the socket to a child it starts). The search finds
    // whoever holds it otherwise; once closed, its release names it.
    if (s.Inode == 0 || s.Closed || s.Orphaned || !m_births.LookupAccepted(s.Local, s.Remote, note))
        return false;
    s.AcceptNoted = true;
    if (!NamedOwner(note, owner) || !m_owners.Holds(owner, s.Inode))
        return false;
    s.Owner = owner;
    s.HasOwner = true;
    return true;
}

void TFlowTracker::ReadBirths()
{
    m_births.ReadBirths([this](uint64_t cookie, const TBirthNote& note) {
        // Named now, while the process most likely still runs.
        if (note.StartNs != 0)
            m_owners.Named(note.Pid, note.StartNs);
        m_bornOwners[cookie] = note;
    });
    // Births of sockets never listed nor closed in sight (never bound, say) would
    // pile up: past a bound, those older than a minute go.
    if (m_bornOwners.size() > kBornOwners) {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
        for (auto it = m_bornOwners.begin(); it != m_bornOwners.end();)
            it = now - it->second.BootNs > 60000000000ull ? m_bornOwners.erase(it) : std::next(it);
    }
}

bool TFlowTracker::MayBeKnownYet(const TSocket& s)
{
    if (s.Proto != IPPROTO_TCP || !s.Passive)
        return false;
    const TSocket* listener = Listener(s.Local);
    return listener && !listener->HasOwner && listener->Inode != 0
           && (m_wanted.count(listener->Inode) || m_searchWanted.count(listener->Inode));
}

void TFlowTracker::DrainDestroyed()
{
    if (m_diag.DrainDestroyed()) {
        m_destroyLost = true;
        ++m_noticeLosses;
    }
}

void TFlowTracker::SeeSyn(const std::string& key, bool received, bool ack, uint32_t seq)
{
    const auto it = m_flows.find(key);
    if (ack) {
        // The answer to our SYN, or ours to the peer's: the other end's first number.
        if (it != m_flows.end()) {
            TFlowSeen& f = it->second;
            if (received && !f.HasPeerIsn) {
                f.HasPeerIsn = true;
                f.PeerIsn = seq;
            } else if (!received && !f.HasOwnIsn) {
                f.HasOwnIsn = true;
                f.OwnIsn = seq;
            }
        }
        return;
    }
    if (it != m_flows.end()) {
        const TFlowSeen& f = it->second;
        // The same SYN sent again.
        if (received ? f.HasPeerIsn && f.PeerIsn == seq : f.HasOwnIsn && f.OwnIsn == seq)
            return;
        if (f.Cookie == 0 && f.Complete() && m_flowsReplacedCount < kFlows) {
            TFlowSeen ended = f;
            if (ended.EndedAt == 0)
                ended.EndedAt = m_generation;
            m_flowsReplaced[key].emplace(ended.FinUs, ended);
            ++m_flowsReplacedCount;
        }
        m_flows.erase(it);
    } else if (m_flows.size() >= kFlows) {
        return;
    }
    TFlowSeen f;
    f.Passive = received;
    if (received) {
        f.HasPeerIsn = true;
        f.PeerIsn = seq;
    } else {
        f.HasOwnIsn = true;
        f.OwnIsn = seq;
    }
    f.SeenAt = m_generation;
    // Listed before its SYN was read (a dump came between).
    const auto open = m_openByEnds.find(key);
    if (open != m_openByEnds.end())
        f.Cookie = open->second;
    m_flows.emplace(key, f);
}

void TFlowTracker::SeeFin(const std::string& key, bool received, uint32_t number, uint64_t atUs)
{
    const auto it = m_flows.find(key);
    if (it == m_flows.end())
        return;
    TFlowSeen& f = it->second;
    f.FinUs = std::max(f.FinUs, atUs);
    if (received) {
        f.HasPeerFin = true;
        f.PeerFin = number;
    } else {
        f.HasOwnFin = true;
        f.OwnFin = number;
    }
}

void TFlowTracker::SettleFlows(bool last)
{
    // While notifications wait to be told, the connections they may be are not
    // settled: taken for lost, they would be counted twice.
    if (ResolveClosedListed(last) && !last)
        return;
    // A close notification may come a little after the capture saw the last FIN (the
    // kernel sends it from a work queue): a connection is taken as never listed once
    // two polls have passed since then. Notifications found lost after its FIN may
    // have been its own: only then is it one of theirs (the helper may read the
    // capture long after the packets came, so the capture's time stamps tell).
    const auto due = [&](TFlowSeen& f) {
        if (f.EndedAt == 0)
            f.EndedAt = m_generation;
        return last || m_generation >= f.EndedAt + 2;
    };
    const auto lost = [&](const TFlowSeen& f) {
        if (m_diag.LossSeenUs() < f.FinUs || f.FinUs == 0)
            return;
        const uint64_t bytes = f.In() + f.Out();
        m_unattributed += bytes;
        m_lostBytes += bytes;
        ++m_lostConnections;
    };
    for (auto ends = m_flowsReplaced.begin(); ends != m_flowsReplaced.end();) {
        TFlowsByFin& flows = ends->second;
        for (auto it = flows.begin(); it != flows.end();) {
            Progress();
            if (!due(it->second)) {
                ++it;
                continue;
            }
            lost(it->second);
            it = flows.erase(it);
            --m_flowsReplacedCount;
        }
        ends = flows.empty() ? m_flowsReplaced.erase(ends) : std::next(ends);
    }
    for (auto it = m_flows.begin(); it != m_flows.end();) {
        Progress();
        TFlowSeen& f = it->second;
        if (f.Cookie != 0) {
            ++it;
            continue;
        }
        if (f.Complete()) {
            if (!due(f)) {
                ++it;
                continue;
            }
            lost(f);
            it = m_flows.erase(it);
            continue;
        }
        // Never listed and not ended by FINs (refused, or reset): its bytes cannot be
        // told from the capture.
        if (last || m_generation > f.SeenAt + 60)
            it = m_flows.erase(it);
        else
            ++it;
    }
}

TFlowTracker::TSocket* TFlowTracker::FindUdp(const TEndpoint& local)
{
    auto find = [&](const TEndpoint& e) -> TSocket* {
        const auto it = m_udpByLocal.find(e);
        if (it == m_udpByLocal.end())
            return nullptr;
        const auto s = m_sockets.find(it->second);
        return s == m_sockets.end() || s->second.Closed ? nullptr : &s->second;
    };
    if (TSocket* s = find(local))
        return s;
    TEndpoint any = local;
    any.Addr.fill(0);
    if (TSocket* s = find(any))
        return s;
    if (local.Family == AF_INET) {
        // A dual-stack socket: the IPv4 address mapped, or the IPv6 wildcard.
        TEndpoint mapped;
        mapped.Family = AF_INET6;
        mapped.Port = local.Port;
        mapped.Addr[10] = 0xff;
        mapped.Addr[11] = 0xff;
        memcpy(&mapped.Addr[12], local.Addr.data(), 4);
        if (TSocket* s = find(mapped))
            return s;
        mapped.Addr.fill(0);
        return find(mapped);
    }
    return nullptr;
}

void TFlowTracker::OnUdpPacket(bool outgoing, bool loopback, const TEndpoint& src, const TEndpoint& dst,
                               uint64_t payload)
{
    auto book = [&](const TEndpoint& local, bool sent) {
        TSocket* s = FindUdp(local);
        if (!s && NowMs() != m_udpDumpedAt) {
            // A socket newer than the last dump: look again, at most once a millisecond.
            m_udpDumpedAt = NowMs();
            m_diag.DumpUdp(AF_INET);
            m_diag.DumpUdp(AF_INET6);
            s = FindUdp(local);
        }
        if (!s) {
            // Closed already, most likely, its close notification not read yet.
            if (m_heldDatagrams.size() < kHeldDatagrams)
                m_heldDatagrams.push_back({local, sent, payload, NowMs()});
            else
                m_unattributed += payload;
            return;
        }
        (sent ? s->Out : s->In) += payload;
    };
    // On loopback both ends are ours and the capture sees each datagram once.
    if (loopback) {
        book(src, true);
        book(dst, false);
    } else {
        book(outgoing ? src : dst, outgoing);
    }
}

void TFlowTracker::RetryHeldDatagrams(bool last)
{
    if (m_heldDatagrams.empty())
        return;
    const uint64_t now = NowMs();
    std::vector<THeldDatagram> still;
    for (const THeldDatagram& d : m_heldDatagrams) {
        Progress();
        if (TSocket* s = FindUdp(d.Local))
            (d.Sent ? s->Out : s->In) += d.Payload;
        else if (last || now - d.AtMs >= kDatagramHoldMs)
            m_unattributed += d.Payload;
        else
            still.push_back(d);
    }
    m_heldDatagrams.swap(still);
}

void TFlowTracker::OnPacket(const pcap_pkthdr* header, const uint8_t* bytes)
{
    Progress();
    TPacket packet;
    if (!ParsePacket(m_linkType, bytes, header->caplen, packet))
        return;
    const bool loopback = packet.IfIndex == m_loopbackIndex;
    if (packet.Protocol == IPPROTO_UDP) {
        OnUdpPacket(packet.Outgoing, loopback, packet.Src, packet.Dst, packet.UdpPayload);
        return;
    }
    const uint8_t flags = packet.TcpFlags;
    const bool syn = flags & 2;
    const bool ack = flags & 16;
    // On loopback both ends are ours: each segment is sent and received here.
    const bool received = loopback || !packet.Outgoing;
    const bool sent = loopback || packet.Outgoing;
    if (syn) {
        // The peer's first sequence number: where its byte count begins. Ours: where
        // our acknowledged count begins, which counts our SYN, not our SYN-ACK.
        // A FIN noted before belongs to an earlier connection of the same ends.
        // A new connection's SYN: notes under these ends from an earlier connection go
        // with it first.
        if (!ack) {
            if (received)
                KeepSeqNotes(packet.Dst, packet.Src, packet.TcpSeq);
            if (sent && !(received && packet.Src == packet.Dst))
                KeepSeqNotes(packet.Src, packet.Dst, packet.TcpSeq);
        }
        if (received) {
            const std::string key = TupleKey(packet.Dst, packet.Src);
            m_peerIsn[key] = packet.TcpSeq;
            m_finSeen.erase(key);
        }
        if (sent) {
            const std::string key = TupleKey(packet.Src, packet.Dst);
            m_ownBase[key] = ack ? packet.TcpSeq + 1 : packet.TcpSeq;
            m_finSent.erase(key);
        }
    }
    const bool self = received && sent && packet.Src == packet.Dst;
    if (syn) {
        if (received)
            SeeSyn(TupleKey(packet.Dst, packet.Src), true, ack, packet.TcpSeq);
        if (sent && !self)
            SeeSyn(TupleKey(packet.Src, packet.Dst), false, ack, packet.TcpSeq);
    }
    if (flags & 1) {
        // A FIN takes a sequence number that the receiver's byte count includes, and
        // the sender's acknowledged count once it is answered. One riding on data
        // takes the number after the payload (after the SYN's too, on a SYN-FIN).
        const uint32_t number = packet.TcpSeq + (syn ? 1 : 0) + packet.TcpPayload;
        const uint64_t atUs =
            static_cast<uint64_t>(header->ts.tv_sec) * 1000000 + static_cast<uint64_t>(header->ts.tv_usec);
        if (received) {
            m_finSeen[TupleKey(packet.Dst, packet.Src)] = number;
            SeeFin(TupleKey(packet.Dst, packet.Src), true, number, atUs);
        }
        if (sent) {
            m_finSent[TupleKey(packet.Src, packet.Dst)] = number;
            if (!self)
                SeeFin(TupleKey(packet.Src, packet.Dst), false, number, atUs);
        }
    }
    if (syn && !ack) {
        // A connection opened by the peer: its socket's acknowledged count holds no SYN.
        if (loopback || !packet.Outgoing)
            m_synReceived.insert(TupleKey(packet.Dst, packet.Src));
        // A connection being opened here: find its owner while it is still open.
        if (packet.Outgoing || loopback)
            m_diag.LookUpTcp(packet.Src, packet.Dst);
    }
}

int TFlowTracker::Drain(pcap* capture)
{
    int total = 0;
    if (!capture)
        return total;
    for (;;) {
        const int n = pcap_dispatch(
            capture, 256,
            [](u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
                reinterpret_cast<TFlowTracker*>(user)->OnPacket(h, bytes);
            },
            reinterpret_cast<u_char*>(this));
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

void TFlowTracker::DrainClosed()
{
    ReadBirths();
    Drain(m_tcpCapture);
    DrainDestroyed();
}

void TFlowTracker::ResolveOwners()
{
    if (m_wanted.empty())
        return;
    std::unordered_map<uint64_t, TOwner> found;
    if (m_births.AcceptedActive()) {
        // Seen accepted just before its accept() returned, when the program had not
        // noted it yet: one map look-up each before any search.
        for (auto w = m_wanted.begin(); w != m_wanted.end();) {
            const auto it = FindByInode(*w);
            const bool noted = it != m_sockets.end() && !it->second.HasOwner && it->second.Proto == IPPROTO_TCP
                               && OwnerAtAccept(it->first, it->second);
            w = noted ? m_wanted.erase(w) : std::next(w);
        }
        if (m_wanted.empty())
            return;
    }
    m_owners.ResolveRecent(m_wanted, found);
    if (!m_wanted.empty()) {
        // A socket whose descriptor is closed already (the socket closed, or lives on
        // orphaned until its FIN is answered) cannot be found any more: searching every
        // process for it would only hold up the next SYNs. Closes are read first; a
        // few open TCP sockets are looked up again, as an orphan shows inode 0.
        DrainClosed();
        std::vector<std::pair<TEndpoint, TEndpoint>> recheck;
        for (const uint64_t inode : m_wanted) {
            const auto it = FindByInode(inode);
            if (recheck.size() >= kOrphanChecks)
                break;
            if (it != m_sockets.end() && !it->second.HasOwner && !it->second.Closed
                && it->second.Proto == IPPROTO_TCP)
                recheck.emplace_back(it->second.Local, it->second.Remote);
        }
        for (const auto& [local, remote] : recheck)
            m_diag.LookUpTcp(local, remote);
        for (auto w = m_wanted.begin(); w != m_wanted.end();) {
            const auto it = FindByInode(*w);
            const bool gone =
                it != m_sockets.end() && !it->second.HasOwner && (it->second.Closed || it->second.Orphaned);
            w = gone ? m_wanted.erase(w) : std::next(w);
        }
        // SYNs read just now belong to recent owners as likely as the others did.
        m_owners.ResolveRecent(m_wanted, found);
    }
    Assign(found);
    if (m_wanted.empty())
        return;
    // The rest go to the search of every process, which runs a part at a time
    // between the SYNs. One that joins a search under way may belong to a process
    // asked already: the search then runs once more.
    if (m_owners.Searching())
        m_searchAgain = true;
    else
        m_owners.BeginSearch();
    m_searchWanted.insert(m_wanted.begin(), m_wanted.end());
    m_wanted.clear();
}

void TFlowTracker::Assign(const std::unordered_map<uint64_t, TOwner>& found)
{
    for (const auto& [inode, owner] : found) {
        const auto it = FindByInode(inode);
        if (it != m_sockets.end() && !it->second.HasOwner) {
            it->second.HasOwner = true;
            it->second.Owner = owner;
        }
    }
}

void TFlowTracker::ContinueSearch()
{
    Progress();
    // A socket closed meanwhile, or found since, is not searched for any more. Looked
    // at every few steps only: at the start every socket open is searched for.
    constexpr uint64_t kPruneMs = 20;
    if (NowMs() - m_searchPrunedAt >= kPruneMs) {
        m_searchPrunedAt = NowMs();
        for (auto w = m_searchWanted.begin(); w != m_searchWanted.end();) {
            const auto it = FindByInode(*w);
            const bool done =
                it != m_sockets.end() && (it->second.HasOwner || it->second.Closed || it->second.Orphaned);
            w = done ? m_searchWanted.erase(w) : std::next(w);
        }
    }
    std::unordered_map<uint64_t, TOwner> found;
    constexpr uint64_t kSearchStepUs = 1000;
    const bool more = !m_searchWanted.empty() && m_owners.SearchStep(m_searchWanted, found, kSearchStepUs);
    Assign(found);
    if (more)
        return;
    if (m_searchAgain && !m_searchWanted.empty()) {
        m_searchAgain = false;
        m_owners.BeginSearch();
        return;
    }
    // One not found is not searched again: its owner is gone or out of sight.
    m_owners.EndSearch();
    m_searchWanted.clear();
    m_searchAgain = false;
}

void TFlowTracker::DumpAll()
{
    ReadBirths();
    m_diag.DumpTcp(AF_INET);
    m_diag.DumpTcp(AF_INET6);
    m_diag.DumpUdp(AF_INET);
    m_diag.DumpUdp(AF_INET6);
}

void TFlowTracker::AnswerPoll(bool last)
{
    // The last answer is cheap, so that the program's stop need not wait: what came
    // since the last answer is read, but the tables are not dumped again and no owner
    // is looked for; what has no owner by now is counted as unattributed at once. An
    // answer under way when the stop comes is cut as short, the last one following it.
    if (m_answerDelayMs != 0 && !last) {
        const uint64_t until = NowMs() + m_answerDelayMs;
        while (NowMs() < until && !StopAsked()) {
            usleep(20000);
            Progress();
        }
    }
    const bool ending = last || StopAsked();
    DrainClosed();
    // Every FIN and every datagram before a close notification read just now is in
    // the captures by now: a closed UDP socket is settled below with all it moved.
    Drain(m_tcpCapture);
    Drain(m_udpCapture);
    RetryHeldDatagrams(last);
    if (!ending) {
        ++m_generation;
        DumpAll();
        ResolveOwners();
    }
    // The FINs the dumps' counts hold are in the capture now, and so is the count of
    // those it lost.
    Drain(m_tcpCapture);
    m_lossEarlier = m_lossBefore;
    m_lossBefore = m_lossNow;
    m_lossNow = Losses();
    const uint64_t now = NowMs();
    size_t held = 0;
    // Closed sockets settled in this answer: past m_answerClosed the others wait for
    // the next (the last answer takes them all).
    size_t closedTold = 0;
    // The bytes it holds unanswered after this answer, for the end line.
    uint64_t unanswered = 0;
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        Progress();
        TSocket& s = it->second;
        // UDP sockets have closed when the dump no longer lists them. A TCP socket can
        // drop out of the dumps while its descriptor is still open (both ends sent
        // their FIN): its final counts come with its close notification, unless
        // notifications were lost.
        if (s.Generation != m_generation && (s.Proto == IPPROTO_UDP || m_destroyLost || s.Listening)) {
            // A connection whose close notification was lost: what it moved after the
            // last dump is known where the capture saw both its SYNs and both FINs.
            if (s.Proto == IPPROTO_TCP && !s.Listening && !s.Closed && !s.Existing && !m_flows.empty()) {
                const auto flow = m_flows.find(TupleKey(s.Local, s.Remote));
                if (flow != m_flows.end() && flow->second.Cookie == it->first && flow->second.Complete()) {
                    s.In = std::max(s.In, flow->second.In());
                    s.Out = std::max(s.Out, flow->second.Out());
                }
            }
            SetClosed(it->first, s);
        }
        // Where the capture lost packets in the socket's time, a FIN it did not see may
        // still have come: the counts are then booked as far as they prove.
        const bool blind = s.Proto == IPPROTO_TCP && m_lossNow > s.LossBase;
        if (s.LivePending || s.FinPending)
            SettleDirection(s);
        if (s.LivePending) {
            // The state is read after the last dump's counts: showing no FIN, it proves
            // those counts held none.
            if (s.InUnsure != 0 && !PeerFinState(s.LiveState))
                s.In = std::max(s.In, s.InUnsure);
            if (s.OutUnsure != 0 && !OwnFinAckedState(s.LiveState))
                s.Out = std::max(s.Out, s.OutUnsure);
            if (PeerFinState(s.LiveState))
                s.PeerFin = true;
            // Totals only grow; a late FIN correction never takes a counted byte back.
            s.In = std::max(s.In, ProvenIn(s, s.LiveIn, s.LiveNoDataIn, s.PeerFin, blind, s.InUnsure));
            s.Out = std::max(s.Out, ProvenOut(s, s.LiveAcked, s.LiveSentMax,
                                              OwnFinAckedState(s.LiveState) ? TFin::Counted : TFin::Unknown, blind,
                                              s.OutUnsure));
            s.LivePending = false;
        }
        if (s.FinPending) {
            uint64_t unsure = 0;
            s.In = std::max(s.In, ProvenIn(s, s.ClosedIn, s.ClosedNoDataIn, s.PeerFin, blind, unsure));
            // Something left unanswered at the close: our FIN, if sent, was not
            // acknowledged. Nothing left, and our FIN went out: it was.
            const TFin known = s.ClosedUnacked != 0                        ? TFin::NotCounted
                               : s.FinSent || SeqNotes(s).HasFinSent ? TFin::Counted
                                                                           : TFin::Unknown;
            s.Out = std::max(s.Out, ProvenOut(s, s.ClosedAcked, s.ClosedSentMax, known, blind, unsure));
            s.FinPending = false;
        }
        // Settled once, in the answer after its close; reported (and forgotten) in
        // the first answer with room for it.
        if (s.Closed && !last && closedTold >= m_answerClosed) {
            if (!s.Existing && !s.Listening && !(s.HasOwner && m_owners.Excluded(s.Owner)))
                unanswered += s.Announced ? s.In - s.SentIn + s.Out - s.SentOut : s.In + s.Out;
            ++it;
            continue;
        }
        if (s.Closed)
            ++closedTold;
        // A UDP socket known only from its close notification that moved nothing.
        if (s.Closed && s.Gone && !s.Announced && s.In == 0 && s.Out == 0) {
            const auto u = m_udpByLocal.find(s.Local);
            if (u != m_udpByLocal.end() && u->second == it->first)
                m_udpByLocal.erase(u);
            it = Forget(it);
            continue;
        }
        if (s.Closed && !s.HasOwner && !s.Existing && !s.Listening && !OwnerAtBirth(it->first, s)
            && MayBeKnownYet(s)) {
            // Its bytes wait for the owner, for a while: they are written off only
            // once it can no longer be known.
            if (s.ClosedAtMs == 0)
                s.ClosedAtMs = now;
            // The last answer holds nothing: there is no later one to book it in.
            if (!last && now - s.ClosedAtMs < kHoldMs && held < kHoldSockets) {
                ++held;
                unanswered += s.In + s.Out;
                ++it;
                continue;
            }
        }
        // The helper's own sockets are left out, not unattributed.
        const bool excluded = s.HasOwner && m_owners.Excluded(s.Owner);
        const bool named = s.HasOwner && !m_owners.Path(s.Owner).empty();
        const bool report = named && !excluded && !s.Listening;
        if (report) {
            if (!m_owners.Announced(s.Owner)) {
                m_out.Owner(s.Owner.Pid, s.Owner.Start, m_owners.Path(s.Owner));
                m_owners.SetAnnounced(s.Owner);
            }
            if (!s.Announced) {
                m_out.Opened(it->first, s.Proto, s.Owner.Pid, s.Owner.Start, s.Local, s.Remote, s.Existing, s.In,
                             s.Out);
                s.Announced = true;
                s.SentIn = s.In;
                s.SentOut = s.Out;
            }
            if (s.In != s.SentIn || s.Out != s.SentOut || s.Closed)
                m_out.Totals(s.Closed, it->first, s.In, s.Out);
        } else if ((s.Closed || last) && !s.Existing && !excluded && !s.Listening) {
            // No owner found, or one whose image cannot be read: nobody to book it to.
            // At the last answer, one still open whose owner is still being looked
            // for is given up as well: there is no later answer to book it in.
            m_unattributed += s.In + s.Out;
        } else if (!s.Existing && !excluded && !s.Listening) {
            unanswered += s.In + s.Out;
        }
        s.SentIn = s.In;
        s.SentOut = s.Out;
        if (s.Closed) {
            if (s.Proto == IPPROTO_UDP) {
                const auto u = m_udpByLocal.find(s.Local);
                if (u != m_udpByLocal.end() && u->second == it->first)
                    m_udpByLocal.erase(u);
            } else if (!s.SeqKept
                       && (!m_finSeen.empty() || !m_finSent.empty() || !m_peerIsn.empty() || !m_ownBase.empty())) {
                // Notes kept with the socket: those under its ends are a later
                // connection's.
                const std::string key = TupleKey(s.Local, s.Remote);
                m_finSeen.erase(key);
                m_finSent.erase(key);
                m_peerIsn.erase(key);
                m_ownBase.erase(key);
            }
            it = Forget(it);
        } else {
            ++it;
        }
    }
    // Notes waiting for close notifications that were lost would go to later ones.
    if ((m_destroyLost || m_retiredNotes.size() > 65536) && !m_retiredNotes.empty()) {
        m_retiredNotes.clear();
        ++m_forgotten;
    }
    SettleFlows(last);
    m_destroyLost = false;
    if (m_generation % 60 == 0) {
        std::set<TOwner> live;
        for (const auto& [cookie, socket] : m_sockets)
            if (socket.HasOwner)
                live.insert(socket.Owner);
        // Born lately and not seen yet: their owners' images were read for them.
        for (const auto& [cookie, note] : m_bornOwners)
            if (note.StartNs != 0)
                live.insert(TOwners::Identity(note.Pid, note.StartNs));
        // The program keeps an announced owner's image until told: it is announced
        // again before its next socket.
        for (const TOwner& owner : m_owners.Retain(live))
            m_out.OwnerGone(owner.Pid, owner.Start);
    }
    // FINs and SYNs of connections never followed would pile up.
    if (m_synReceived.size() > 65536)
        m_synReceived.clear();
    for (auto* numbers : {&m_finSeen, &m_finSent, &m_peerIsn, &m_ownBase})
        if (numbers->size() > 65536) {
            // What was forgotten counts as lost.
            numbers->clear();
            ++m_forgotten;
        }
    uint64_t dropped = 0;
    for (pcap* capture : {m_tcpCapture, m_udpCapture}) {
        pcap_stat stats{};
        if (capture && pcap_stats(capture, &stats) == 0)
            dropped += stats.ps_drop;
    }
    m_out.End(m_unattributed, dropped, m_births.BirthsMissed(), m_owners.Stats(), m_noticeLosses, m_lostConnections,
              m_lostBytes, unanswered);
    m_out.Flush();
}

bool TFlowTracker::StopAsked()
{
    if (!m_stopAsked) {
        // A socket pair says it by POLLRDHUP, a pipe by POLLHUP, also while a request
        // waits unread before the end.
        pollfd in{STDIN_FILENO, POLLRDHUP, 0};
        m_stopAsked = poll(&in, 1, 0) == 1 && (in.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    return m_stopAsked;
}

void TFlowTracker::Run()
{
    constexpr uint64_t kUdpBatchMs = 20;
    uint64_t lastUdp = 0;
    for (;;) {
        // Under a stream of datagrams the UDP capture is read at most every 20 ms; the
        // SYN/FIN capture and the close notifications are read as they come.
        const uint64_t now = NowMs();
        const bool udpDue = m_udpCapture && now - lastUdp >= kUdpBatchMs;
        pollfd fds[5] = {{STDIN_FILENO, POLLIN, 0},
                         {m_diag.DestroyedFd(), POLLIN, 0},
                         {m_tcpCapture ? pcap_get_selectable_fd(m_tcpCapture) : -1, POLLIN, 0},
                         {udpDue ? pcap_get_selectable_fd(m_udpCapture) : -1, POLLIN, 0},
                         {m_births.RingFd(), POLLIN, 0}};
        int timeout = m_udpCapture && !udpDue ? static_cast<int>(kUdpBatchMs - (now - lastUdp)) : -1;
        // A search under way goes on between the events.
        if (m_owners.Searching())
            timeout = 0;
        if (poll(fds, 5, timeout) < 0 && errno != EINTR)
            return;
        // A request: the program waits from now on, whatever is done first.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            m_awaited = true;
        // Births first: the sockets the other events name may be among them.
        if (fds[4].revents & POLLIN)
            ReadBirths();
        if (fds[2].revents & POLLIN) {
            Drain(m_tcpCapture);
            ResolveOwners();
        }
        if (m_udpCapture && ((fds[3].revents & POLLIN) || NowMs() - lastUdp >= kUdpBatchMs)) {
            // Idle again once a read finds nothing: then the capture wakes us at once.
            lastUdp = Drain(m_udpCapture) > 0 ? NowMs() : 0;
            ResolveOwners();
        }
        if (fds[1].revents & POLLIN) {
            DrainClosed();
            RetryHeldDatagrams();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char request[64];
            const ssize_t n = read(STDIN_FILENO, request, sizeof request);
            if (n == 0) {
                // The program stops counting: one last answer, which books what was
                // held for an owner not known yet as unattributed, so that nothing it
                // moved is lost at a stop. A program that no longer reads it ends
                // this process at the write.
                m_awaited = true;
                AnswerPoll(true);
                return;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;  // the program ended
            if (n > 0) {
                AnswerPoll();
                m_awaited = false;
            }
        }
        if (m_owners.Searching())
            ContinueSearch();
    }
}

}  // namespace quellix::flow
