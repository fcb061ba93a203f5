#include "flowhelper/seq_notes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quellix::flow {
namespace {

// Notes of a connection accepted here: the peer's SYN at peerIsn and its FIN after
// `in` bytes; our SYN-ACK at ownIsn and our FIN after `out` bytes.
TSeqNotes Accepted(uint32_t peerIsn, uint64_t in, uint32_t ownIsn, uint64_t out)
{
    TSeqNotes notes;
    notes.HasPeerIsn = notes.HasFinSeen = notes.HasOwnBase = notes.HasFinSent = true;
    notes.PeerIsn = peerIsn;
    notes.FinSeen = static_cast<uint32_t>(peerIsn + 1 + in);
    notes.OwnBase = ownIsn + 1;
    notes.FinSent = static_cast<uint32_t>(ownIsn + 1 + out);
    return notes;
}

// A count never books a FIN as a byte: what the rules leave of it is never more than
// the payload. Each case is a connection's final counts against the notes it was
// given: its own, or those of another connection of the same ends (a later one, or
// one whose close notification came out of turn), which may have moved more or less.
TEST(SeqNotes, AFinIsNeverBookedAsAByte)
{
    struct TCase {
        const char* Name;
        TSeqNotes Notes;
        uint64_t Received;  // the counts: payload, and 1 for each FIN they hold
        uint64_t Acked;
        uint64_t PayloadIn;  // what really moved
        uint64_t PayloadOut;
        TFin In;  // what the rules say
        TFin Out;
    };
    const uint32_t wraps = 0xffffff00u;  // numbers that go round during the connection
    const TCase cases[] = {
        {"own notes, both FINs counted", Accepted(1000, 108, 5000, 1500), 109, 1501, 108, 1500, TFin::Counted,
         TFin::Counted},
        {"own notes, neither FIN counted yet", Accepted(1000, 108, 5000, 1500), 108, 1500, 108, 1500,
         TFin::NotCounted, TFin::NotCounted},
        {"own notes, the numbers going round", Accepted(wraps, 1000, wraps, 4000), 1001, 4001, 1000, 4000,
         TFin::Counted, TFin::Counted},
        {"own notes, cut short", Accepted(1000, 108, 5000, 1500), 50, 700, 50, 700, TFin::NotCounted,
         TFin::NotCounted},
        // The two programs on a shared port answer 1 MiB and 1 MiB + 4 KiB.
        {"notes of a connection that moved less", Accepted(1000, 100, 5000, 1 << 20), 109, (1 << 20) + 4096 + 1,
         108, (1 << 20) + 4096, TFin::Unknown, TFin::Unknown},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFin in = PeerFinCounted(c.Notes, c.Received, false, false);
        const TFin out = OwnFinAcked(c.Notes, c.Acked, TFin::Unknown, false);
        EXPECT_EQ(in, c.In);
        EXPECT_EQ(out, c.Out);
        // Booked: the count less a FIN unless it is known not to hold one.
        const uint64_t bookedIn = in == TFin::NotCounted ? c.Received : c.Received - 1;
        const uint64_t bookedOut = out == TFin::NotCounted ? c.Acked : c.Acked - 1;
        EXPECT_LE(bookedIn, c.PayloadIn);
        EXPECT_LE(bookedOut, c.PayloadOut);
    }
    // A FIN state read with the count decides, whatever the notes.
    EXPECT_EQ(OwnFinAcked(Accepted(1000, 100, 5000, 1 << 20), (1 << 20) + 4096 + 1, TFin::Counted, false),
              TFin::Counted);
    EXPECT_EQ(PeerFinCounted(Accepted(1000, 100, 5000, 1 << 20), 200, true, false), TFin::Counted);
    // Notes known not to be this connection's tell nothing, lost packets or not.
    TSeqNotes unsure;
    unsure.Unsure = true;
    EXPECT_EQ(PeerFinCounted(unsure, 109, false, false), TFin::Unknown);
    EXPECT_EQ(OwnFinAcked(unsure, 1501, TFin::Unknown, false), TFin::Unknown);
    EXPECT_EQ(OwnFinAcked(unsure, 1501, TFin::NotCounted, false), TFin::NotCounted);
}

// Of the notes kept for one pair of ends, those whose numbers fit a closed
// connection's counts are its own.
TEST(SeqNotes, TheNotesThatFitAClosedConnectionsCounts)
{
    const TSeqNotes small = Accepted(1000, 108, 5000, 1 << 20);
    const TSeqNotes large = Accepted(90000, 108, 70000, (1 << 20) + 4096);
    struct TCase {
        const char* Name;
        TSeqNotes Notes;
        uint64_t Received;
        uint64_t Acked;
        TFit Fit;
    };
    const TCase cases[] = {
        {"its own, FINs counted", small, 109, (1 << 20) + 1, TFit::Exact},
        {"its own, our FIN not answered", small, 109, 1 << 20, TFit::Exact},
        {"its own, cut short", small, 109, 4000, TFit::Possible},
        {"one that answered more", large, 109, (1 << 20) + 1, TFit::Possible},
        {"one that answered less", small, 109, (1 << 20) + 4097, TFit::None},
        {"notes without a FIN fit any counts", TSeqNotes{}, 109, 77, TFit::Exact},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SeqNotesFit(c.Notes, c.Received, c.Acked), c.Fit) << c.Name;
}

}  // namespace
}  // namespace quellix::flow
