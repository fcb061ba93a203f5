// Counts are compared in the sequence numbers' own arithmetic (modulo 2^32): a
// connection may move more than 4 GiB, and its numbers start anywhere.
#include "flowhelper/seq_notes.h"

namespace quellix::flow {

namespace {

// Where a count stands against the one that holds the FIN (`withFin`): the same, one
// below (everything but the FIN), further below (the FIN not reached), or beyond it.
enum class TPlace { AtFin, BeforeFin, Below, Beyond };

TPlace Place(uint64_t count, uint32_t withFin)
{
    const auto short_ = static_cast<int32_t>(withFin - static_cast<uint32_t>(count));
    if (short_ == 0)
        return TPlace::AtFin;
    if (short_ == 1)
        return TPlace::BeforeFin;
    return short_ > 0 ? TPlace::Below : TPlace::Beyond;
}

}  // namespace

TFin PeerFinCounted(const TSeqNotes& notes, uint64_t received, bool known, bool blind)
{
    if (known)
        return TFin::Counted;
    if (notes.Unsure)
        return TFin::Unknown;
    if (!notes.HasFinSeen)
        return blind ? TFin::Unknown : TFin::NotCounted;
    if (!notes.HasPeerIsn)
        return TFin::Counted;
    // The count runs from the SYN's number + 1; with the FIN it reaches the FIN's + 1.
    switch (Place(received, notes.FinSeen - notes.PeerIsn)) {
    case TPlace::AtFin:
        return TFin::Counted;
    case TPlace::BeforeFin:
    case TPlace::Below:
        return TFin::NotCounted;
    case TPlace::Beyond:
        break;
    }
    return TFin::Unknown;
}

TFin OwnFinAcked(const TSeqNotes& notes, uint64_t acked, TFin known, bool blind)
{
    // The peer acknowledged up to the FIN's number + 1 once it took the FIN.
    if (!notes.Unsure && notes.HasFinSent && notes.HasOwnBase) {
        switch (Place(acked, notes.FinSent + 1 - notes.OwnBase)) {
        case TPlace::AtFin:
            return TFin::Counted;
        case TPlace::BeforeFin:
        case TPlace::Below:
            return TFin::NotCounted;
        case TPlace::Beyond:
            return known;
        }
    }
    if (known != TFin::Unknown)
        return known;
    if (notes.Unsure || notes.HasFinSent || blind)
        return TFin::Unknown;
    return TFin::NotCounted;
}

TFit SeqNotesFit(const TSeqNotes& notes, uint64_t received, uint64_t acked)
{
    TFit fit = TFit::Exact;
    const auto check = [&fit](uint64_t count, uint32_t withFin) {
        const TPlace place = Place(count, withFin);
        if (place == TPlace::Beyond)
            fit = TFit::None;
        else if (place == TPlace::Below && fit == TFit::Exact)
            fit = TFit::Possible;
    };
    if (notes.HasPeerIsn && notes.HasFinSeen)
        check(received, notes.FinSeen - notes.PeerIsn);
    if (notes.HasOwnBase && notes.HasFinSent)
        check(acked, notes.FinSent + 1 - notes.OwnBase);
    return fit;
}

}  // namespace quellix::flow
