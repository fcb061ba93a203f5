// What the capture's SYN and FIN segments prove about a TCP socket's byte counters:
// tcpi_bytes_received counts the peer's FIN once the socket took it, and
// tcpi_bytes_acked our SYN (a connection opened here) and our FIN once the peer
// answered it. Each takes a sequence number, never a byte of payload. These rules
// say whether a count holds a FIN; the tracker keeps the notes and books.
#pragma once

#include <cstdint>

namespace quellix::flow {

// The sequence numbers the capture noted for one connection: its peer's SYN and FIN,
// our own count's base (our SYN's number, which the acknowledged count counts, or the
// one after our SYN-ACK's, which it does not) and our FIN.
struct TSeqNotes {
    bool HasPeerIsn = false;
    bool HasFinSeen = false;
    bool HasFinSent = false;
    bool HasOwnBase = false;
    // Notes were kept for this connection's ends, but none of them fits its counts:
    // they are another connection's, and its own are not known.
    bool Unsure = false;
    uint32_t PeerIsn = 0;
    uint32_t FinSeen = 0;
    uint32_t FinSent = 0;
    uint32_t OwnBase = 0;
};

// Whether a count holds a FIN's sequence number on top of the payload, or whether
// that cannot be told (the count is then booked without it until it can).
enum class TFin { Counted, NotCounted, Unknown };

// Whether `received` (tcpi_bytes_received) holds the peer's FIN: `known` (a state
// read before the count), else exactly, from the sequence numbers of the peer's SYN
// and FIN when the capture saw both (the capture sees a FIN before the socket takes
// it, and a socket closed in FIN_WAIT2 never takes it), else a FIN seen at all. A FIN
// not seen is none only where the capture lost nothing (`blind` false). A count
// beyond the FIN's number cannot be this connection's: such notes tell nothing.
TFin PeerFinCounted(const TSeqNotes& notes, uint64_t received, bool known, bool blind);

// Whether `acked` (tcpi_bytes_acked) holds our own FIN: exactly, from the numbers of
// our SYN and FIN when the capture saw both (the socket's state is read apart from
// its counters, so an ACK arriving between the two reads would add a byte); else
// `known` where it is (a state, or what was left unanswered at the close). A FIN seen
// sent and not known answered cannot be told; one not seen is none only where the
// capture lost nothing. A count beyond our FIN's number + 1 cannot be this
// connection's: such notes tell nothing.
TFin OwnFinAcked(const TSeqNotes& notes, uint64_t acked, TFin known, bool blind);

// How well the notes fit a closed connection with these final counts, where they hold
// both numbers of a direction: Exact, each count ends at its FIN's number (with or
// without the FIN); Possible, a count falls short of it (the connection was cut);
// None, a count goes beyond it, so the notes are another connection's with the same
// ends (a later one, or one whose close notification came out of turn).
enum class TFit { None, Possible, Exact };
TFit SeqNotesFit(const TSeqNotes& notes, uint64_t received, uint64_t acked);

}  // namespace quellix::flow
