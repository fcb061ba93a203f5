// The helper's books: every TCP and UDP socket of the machine by its cookie, with its
// owner and its payload totals, kept from the sock_diag dumps and close notifications
// (TCP counters) and from two captures (TCP SYN and FIN segments, read as they come;
// UDP payloads, read in batches), and answered to the program as records, once for
// every poll request on standard input. It decides what each socket is owed; finding
// owners is owners.cpp's, reading the tables sock_diag.cpp's, taking packets apart
// packet_parse.cpp's.
#pragma once

#include "flowhelper/endpoint.h"
#include "flowhelper/owner_map.h"
#include "flowhelper/owners.h"
#include "flowhelper/record_writer.h"
#include "flowhelper/seq_notes.h"
#include "flowhelper/sock_diag.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct pcap;
struct pcap_pkthdr;

namespace quellix::flow {

class TFlowTracker final : public TSockDiagSink {
public:
    // searchOwners: owners are searched in /proc even where the kernel would name
    // them at each socket's birth (the fallback, exercised by tests); searchAccepted:
    // only those of accepted sockets, even where the kernel's programs would name them.
    explicit TFlowTracker(bool searchOwners = false, bool searchAccepted = false);
    ~TFlowTracker();
    TFlowTracker(const TFlowTracker&) = delete;
    TFlowTracker& operator=(const TFlowTracker&) = delete;

    // Opens the tables and the capture, drops cap_net_raw, takes the sockets open now
    // as existing and says it is ready. False when sock_diag cannot be used.
    bool Open();
    // Answers poll requests until standard input ends, and once more then.
    void Run();
    // Each answer waits this long first, saying it is at work meanwhile: a stand-in for
    // a machine too busy to answer soon, for tests.
    void SlowAnswers(uint64_t ms) { m_answerDelayMs = ms; }
    // The close notifications' buffer as small as the kernel allows: a stand-in for
    // a machine whose closes come faster than the helper reads them, for tests.
    void SmallCloseBuffer() { m_smallCloseBuffer = true; }
    // Each answer settles this many closed sockets at most (kAnswerClosed): small, a
    // stand-in for a burst far larger than one answer takes, for tests.
    void SmallAnswers() { m_answerClosed = kSmallAnswerClosed; }
    // Listening sockets read to tell whether a connection was accepted on one: what
    // those questions cost, which must not grow with the other sockets kept.
    uint64_t ListenerEntriesRead() const { return m_listenerEntriesRead; }

    void OnTcp(const TDiagEntry& entry, bool destroyed) override;
    void OnUdp(const TDiagEntry& entry, bool destroyed) override;

private:
    struct TSocket {
        uint8_t Proto = 0;
        TEndpoint Local;
        TEndpoint Remote;
        uint64_t Inode = 0;
        bool Listening = false;
        bool Existing = false;  // open before the helper started
        bool HasOwner = false;
        TOwner Owner;
        uint64_t In = 0;  // payload totals
        uint64_t Out = 0;
        uint64_t SentIn = 0;  // as last written
        uint64_t SentOut = 0;
        bool Announced = false;
        bool Closed = false;
        bool Orphaned = false;  // TCP: its descriptor is closed, the socket not yet
        bool Passive = false;  // TCP: accepted here, so the SYN it acknowledged was the peer's
        bool Born = false;  // TCP: the kernel noted its birth in socket(): opened here
        bool AcceptNoted = false;  // TCP: a program on the accept path saw accept() return it
        bool FinSent = false;  // TCP: a state after our own FIN was seen
        bool PeerFin = false;  // TCP: a state after the peer's FIN was seen
        // TCP: closed, its totals not yet settled: the FINs of both ends may reach the
        // capture after the close notification was read.
        bool FinPending = false;
        // A dump's counts, settled when the poll is answered (see OnTcp).
        bool LivePending = false;
        uint8_t LiveState = 0;
        uint64_t LiveIn = 0;
        uint64_t LiveAcked = 0;
        uint64_t ClosedIn = 0;  // bytes received, from the close notification
        uint64_t ClosedAcked = 0;  // bytes the peer acknowledged, from the close notification
        uint32_t ClosedUnacked = 0;  // segments still unacknowledged at the close
        // What the INFO proves beside the counts, from a dump and from the close
        // notification: no segment with payload came in, and no more payload than this
        // went out (bytes sent less those sent again; unbounded where the kernel does
        // not say).
        bool LiveNoDataIn = false;
        uint64_t LiveSentMax = UINT64_MAX;
        bool ClosedNoDataIn = false;
        uint64_t ClosedSentMax = UINT64_MAX;
        // TCP: the totals of the last dump's counts had they held no FIN, where that
        // could not be told: the next dump's state tells it (0: nothing pending).
        uint64_t InUnsure = 0;
        uint64_t OutUnsure = 0;
        uint64_t LossBase = 0;  // m_lossEarlier when it was first seen
        uint64_t Generation = 0;  // the last dump that listed it
        uint64_t ClosedAtMs = 0;  // when it was first found closed without an owner
        // A listener: the images of every process that holds it, as read at
        // HoldersAtMs (0: never).
        std::set<std::string> Holders;
        uint64_t HoldersAtMs = 0;
        // TCP: the notes of its ends, kept with it when a later connection took the
        // same ends before it was settled (SeqKept); else they are read under its ends.
        TSeqNotes Seq;
        bool SeqKept = false;
        // UDP: its close notification was read; datagrams it moved before may still
        // wait in the capture, so it is settled after the capture's next read.
        bool Gone = false;
    };
    // A TCP connection as the capture saw it, by its ends: the sequence numbers of
    // both SYNs and both FINs, from which its payload is known without its socket.
    // Where close notifications were lost, one that opened and closed between two
    // dumps was never in the books: its bytes are counted as unattributed from these.
    struct TFlowSeen {
        bool Passive = false;  // the peer's SYN came first
        bool HasPeerIsn = false;
        bool HasOwnIsn = false;
        bool HasPeerFin = false;
        bool HasOwnFin = false;
        uint32_t PeerIsn = 0;
        uint32_t OwnIsn = 0;
        uint32_t PeerFin = 0;  // the FINs' own numbers
        uint32_t OwnFin = 0;
        uint64_t Cookie = 0;  // the socket of the books with these ends (0: none)
        uint64_t FinUs = 0;  // the capture's time of its last FIN (CLOCK_REALTIME, µs)
        uint64_t SeenAt = 0;  // the poll (generation) when its SYN came
        uint64_t EndedAt = 0;  // the poll that first found both FINs (0: not yet)
        bool Complete() const { return HasPeerIsn && HasOwnIsn && HasPeerFin && HasOwnFin; }
        // Payload received and sent, from the numbers (each FIN and SYN takes one).
        uint64_t In() const { return static_cast<uint32_t>(PeerFin - PeerIsn - 1); }
        uint64_t Out() const { return static_cast<uint32_t>(OwnFin - OwnIsn - 1); }
    };
    static constexpr size_t kFlows = 65536;
    // An answer's cost is bounded whatever piled up since the last one: it settles
    // and reports this many closed sockets at most, and tells this many close
    // notifications' connections (TClosedListed); what is left goes in the next
    // answers, oldest notifications first. A burst of 60,000 short connections
    // between two polls is so answered in a few polls, each taking milliseconds,
    // where one answer took minutes and the program took the helper for dead.
    static constexpr size_t kAnswerClosed = 16384;
    static constexpr size_t kSmallAnswerClosed = 64;
    // A datagram whose socket was not found, neither open nor in a close notification
    // read so far: held until the notifications of its moment are read.
    struct THeldDatagram {
        TEndpoint Local;
        bool Sent = false;
        uint64_t Payload = 0;
        uint64_t AtMs = 0;
    };
    static constexpr uint64_t kDatagramHoldMs = 2000;
    static constexpr size_t kHeldDatagrams = 65536;
    // Unowned closed sockets whose owner may yet be known are held this long, and
    // this many at most, before their bytes count as unattributed.
    static constexpr uint64_t kHoldMs = 10000;
    static constexpr size_t kHoldSockets = 4096;

    void DumpAll();
    pcap* OpenCapture(const char* filter, int bufferBytes);
    int Drain(pcap* capture);
    // The SYN and FIN segments first, then the close notifications: a FIN must be
    // known before the close that follows it is booked.
    void DrainClosed();
    void OnPacket(const pcap_pkthdr* header, const uint8_t* bytes);
    void OnUdpPacket(bool outgoing, bool loopback, const TEndpoint& src, const TEndpoint& dst, uint64_t payload);
    TSocket* FindUdp(const TEndpoint& local);
    // Books the held datagrams whose socket is known by now; those held too long (all
    // of them, `last`) count as unattributed.
    void RetryHeldDatagrams(bool last = false);
    TSocket* Listener(const TEndpoint& local);
    using TSockets = std::unordered_map<uint64_t, TSocket>;
    // The sockets by what is asked of them (see m_listeners): a socket new in the
    // books, its inode learnt, closed, or gone from the books.
    void Indexed(uint64_t cookie, const TSocket& s);
    void SetInode(uint64_t cookie, TSocket& s, uint64_t inode);
    void SetClosed(uint64_t cookie, TSocket& s);
    TSockets::iterator Forget(TSockets::iterator it);
    TSockets::iterator FindByInode(uint64_t inode);
    void SettleDirection(TSocket& s);
    void DrainDestroyed();
    // The capture's record of a connection: a SYN (or SYN-ACK) or a FIN, sent or
    // received, for the connection of these ends.
    void SeeSyn(const std::string& key, bool received, bool ack, uint32_t seq);
    void SeeFin(const std::string& key, bool received, uint32_t number, uint64_t atUs);
    // Connections the capture saw end and no socket of the books had: after close
    // notifications were lost, their bytes are counted as unattributed.
    void SettleFlows(bool last);
    // A socket new in the books takes the connection the capture saw with its ends:
    // an open one the last, a closed one the one whose numbers fit its counts.
    void ListFlow(const std::string& key, uint64_t cookie, const TDiagEntry* closed);
    // A socket known only from its close notification, its connection to be told.
    struct TClosedListed {
        std::string Key;
        bool HasInfo = false;
        uint64_t Received = 0;
        uint64_t Acked = 0;
        uint64_t At = 0;  // the poll (generation) that read it
        uint64_t ReadUs = 0;  // when (CLOCK_REALTIME, µs, as the capture's time stamps)
    };
    // Tells the connections of an answer's worth of them, the oldest first; true
    // when some are left for the next answer.
    bool ResolveClosedListed(bool last);
    // The owner the kernel noted at the socket's birth or for its accept, else, for a
    // socket accepted on a listener that closed before it was found, the listener's
    // owner where one program alone listens on its port. False when none is known (yet).
    bool OwnerAtBirth(uint64_t cookie, TSocket& s);
    // The owner the kernel noted for an accepted connection: the process that released
    // it, by its cookie; for one still open, the process whose accept() returned it
    // (noted under its ends) while that process still holds it. False when none was
    // noted (or no program attached), or the socket was handed on: it is then
    // searched for.
    bool OwnerAtAccept(uint64_t cookie, TSocket& s);
    // How many programs (images) hold listening sockets that a connection to `local`
    // may have been accepted on.
    size_t ListenerPrograms(const TEndpoint& local);
    // The process a note names; false when it cannot be told apart from a later one
    // with the same id.
    bool NamedOwner(const TBirthNote& note, TOwner& owner);
    // The births the ring brought, kept by cookie until their sockets are seen.
    void ReadBirths();
    // A closed socket without an owner whose owner may still be found: accepted on a
    // listener whose own owner is still being searched for.
    bool MayBeKnownYet(const TSocket& s);
    // The owners of the wanted sockets from the recent owners at once; the others
    // are handed to the search of every process.
    void ResolveOwners();
    void Assign(const std::unordered_map<uint64_t, TOwner>& found);
    // One part of the search of every process.
    void ContinueSearch();
    // A socket's sequence notes: kept with it, else those under its ends.
    TSeqNotes SeqNotes(const TSocket& s) const;
    // A SYN (its sequence number `seq`) takes these ends for a new connection: the
    // notes under them go with the earlier connection, now when its close is known,
    // else when its close notification comes. Keyed by ends, they would be read for
    // the wrong one of the two.
    void KeepSeqNotes(const TEndpoint& local, const TEndpoint& remote, uint32_t seq);
    // The payload a socket's counts prove, received and sent; `unsure` the higher value
    // where a FIN could not be told (else 0).
    uint64_t ProvenIn(const TSocket& s, uint64_t received, bool noDataIn, bool known, bool blind,
                      uint64_t& unsure) const;
    uint64_t ProvenOut(const TSocket& s, uint64_t acked, uint64_t sentMax, TFin known, bool blind,
                       uint64_t& unsure) const;
    // The losses a socket's FIN rules must allow for: the SYN/FIN capture's dropped
    // packets and the times its sequence numbers were forgotten.
    uint64_t Losses() const;
    // Says the helper is at work while the program waits for it (a poll's answer, or
    // the start), at most every kProgressMs.
    void Progress();
    // `last`: the answer at the program's stop, in which nothing is held any more.
    void AnswerPoll(bool last = false);
    // Whether the program closed standard input (it stops): an answer under way then
    // makes haste, for the last answer comes after it and the program's stop is bounded.
    bool StopAsked();

    TSockDiag m_diag;
    TOwnerMap m_births;
    std::unordered_map<uint64_t, TBirthNote> m_bornOwners;  // by cookie, from the ring
    static constexpr size_t kBornOwners = 65536;
    bool m_searchOwners;
    bool m_searchAccepted;
    TOwners m_owners;
    TRecordWriter m_out;
    pcap* m_tcpCapture = nullptr;  // SYN and FIN segments
    pcap* m_udpCapture = nullptr;
    int m_linkType = 0;  // the same for both
    int m_loopbackIndex = 1;
    bool m_capture = false;
    bool m_baseline = true;  // the first dumps: what they list was open before us
    uint64_t m_generation = 0;
    TSockets m_sockets;  // by cookie
    // Kept as sockets come and go, so that a connection's questions cost what it
    // changed, never a walk through every socket of the machine: the listening TCP
    // sockets by port, every socket by its inode (the newest with that inode), and
    // the closed TCP connections whose sequence notes are still read under their ends.
    std::unordered_map<uint16_t, std::vector<uint64_t>> m_listeners;
    std::unordered_map<uint64_t, uint64_t> m_byInode;
    std::unordered_multimap<std::string, uint64_t> m_closedByEnds;
    std::map<TEndpoint, uint64_t> m_udpByLocal;
    std::unordered_map<std::string, uint32_t> m_finSeen;  // TCP tuples whose peer sent its FIN: the FIN's number
    std::unordered_map<std::string, uint32_t> m_peerIsn;  // TCP tuples: the sequence number of the peer's SYN
    std::unordered_map<std::string, uint32_t> m_finSent;  // TCP tuples whose local end sent its FIN: its number
    // TCP tuples: our own sequence number where the acknowledged count begins (our
    // SYN's, which it counts, or the one after our SYN-ACK's, which it does not).
    std::unordered_map<std::string, uint32_t> m_ownBase;
    // TCP tuples: the notes of earlier connections a SYN took the ends from before
    // their close notifications came, oldest first.
    std::unordered_map<std::string, std::deque<TSeqNotes>> m_retiredNotes;
    static constexpr size_t kRetiredNotes = 16;
    std::unordered_set<std::string> m_synReceived;  // TCP tuples opened by the peer, not yet seen
    std::unordered_set<uint64_t> m_wanted;  // inodes whose owner is to be searched
    std::unordered_set<uint64_t> m_searchWanted;  // inodes the search of every process looks for
    bool m_searchAgain = false;
    uint64_t m_searchPrunedAt = 0;  // when the sockets searched for were last looked at
    uint64_t m_unattributed = 0;  // payload bytes of sockets closed with no owner to name
    bool m_destroyLost = false;
    bool m_toldShared = false;  // said that a shared port's connections go unattributed
    // Losses (see Losses()) when the last three polls were answered, newest first. A
    // socket first seen since the last was born after the dump of the one before it
    // (every socket open at a dump is listed by it, and one that closed before the
    // dump is read from its close notification when that poll begins), so losses
    // since the earliest of the three may be its own.
    uint64_t m_lossNow = 0;
    uint64_t m_lossBefore = 0;
    uint64_t m_lossEarlier = 0;
    uint64_t m_forgotten = 0;  // times the sequence numbers were forgotten
    static constexpr uint64_t kProgressMs = 250;
    bool m_awaited = false;  // the program waits for an answer
    bool m_stopAsked = false;
    uint64_t m_progressAt = 0;
    static constexpr uint64_t kHoldNoticesMs = 5;
    uint64_t m_heldAt = 0;  // when close notifications were last taken out to hold
    // Open TCP connections of the books by their ends.
    std::unordered_map<std::string, uint64_t> m_openByEnds;
    std::unordered_map<std::string, TFlowSeen> m_flows;  // by ends, the last connection of each
    // Ended, not in the books when a later connection took their ends: by ends, and
    // for each by the capture's time of the last FIN, so that a close notification
    // finds the one that ended last before it was read without a walk through every
    // connection its ends carried (thousands, where a client reuses its ports).
    using TFlowsByFin = std::multimap<uint64_t, TFlowSeen>;
    std::unordered_map<std::string, TFlowsByFin> m_flowsReplaced;
    size_t m_flowsReplacedCount = 0;
    std::vector<TClosedListed> m_closedListed;
    uint64_t m_noticeLosses = 0;  // times close notifications were lost
    uint64_t m_lostConnections = 0;  // connections known only from the capture after those losses
    uint64_t m_lostBytes = 0;  // their payload, counted as unattributed
    uint64_t m_answerDelayMs = 0;
    bool m_smallCloseBuffer = false;
    size_t m_answerClosed = kAnswerClosed;
    uint64_t m_listenerEntriesRead = 0;
    std::vector<THeldDatagram> m_heldDatagrams;
    uint64_t m_udpDumpedAt = 0;
};

}  // namespace quellix::flow
