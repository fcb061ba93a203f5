// The limits on what the usage exchange keeps of other computers (PEER_USAGE), and
// the step that brings a database to them: they bound every sum the program runs
// over the table, whatever peers send.
#pragma once

#include <cstdint>

namespace quellix {

class TSQLiteDB;

// Computers whose usage is kept; a name beyond them is refused (the ones known go
// on being updated).
inline constexpr int kMaxPeers = 16;
// Bytes a direction of one hour may hold: what a 10 Gbit/s link moves in an hour.
// A peer's hour above it is refused.
inline constexpr int64_t kMaxPeerBytesPerHour = 10'000'000'000LL / 8 * 3600;
// Hours kept per computer, three years of them: a store beyond them removes the
// computer's oldest hours.
inline constexpr int64_t kMaxPeerHours = 24 * 366 * 3;

// Every sum the program runs over PEER_USAGE adds at most every row's DATA_IN and
// DATA_OUT. With at most kMaxPeers computers of at most kMaxPeerHours rows each (the
// unique index on PEER_ID, DAY, HOUR leaves one row per hour), each direction at
// most kMaxPeerBytesPerHour:
//   16 x 26,352 x 2 x 4.5e12 = 3.79e18 < 2^62 = 4.61e18,
// so no such sum overflows SQLite's 64-bit integers, and neither does the sum of a
// column's total with the usage tables' (each held below 2^62 as well).
inline constexpr int64_t kMaxPeerUsageSum = kMaxPeers * kMaxPeerHours * 2 * kMaxPeerBytesPerHour;
static_assert(kMaxPeers * kMaxPeerHours * 2 <= INT64_MAX / kMaxPeerBytesPerHour, "the bound itself fits");
static_assert(kMaxPeerUsageSum < (int64_t{1} << 62), "sums over PEER_USAGE stay below 2^62");

// What CapPeerUsage changed.
struct TPeerUsageCapped {
    int64_t HoursRemoved = 0;   // hours beyond a computer's newest kMaxPeerHours
    int64_t ValuesLowered = 0;  // hours holding more than kMaxPeerBytesPerHour a direction
};

// Brings PEER_USAGE to the limits on hours and bytes: each computer's oldest hours
// beyond kMaxPeerHours go, and an hour above kMaxPeerBytesPerHour is lowered to it
// (what earlier versions took: they allowed ten times as much, and more hours).
// Only reads when nothing is beyond them. The caller holds a transaction.
TPeerUsageCapped CapPeerUsage(TSQLiteDB& db);
// CapPeerUsage for a file opened: skipped when CONFIG says (PeerUsageLimits) the table
// was brought to these limits already, since every store keeps them and a restore
// brings its copy to them (the check reads the whole table: a few hundred
// milliseconds at the limits). The mark is written only where PEER_USAGE has rows.
TPeerUsageCapped EnsurePeerUsageLimits(TSQLiteDB& db);
// Removes the computer's hours beyond its newest kMaxPeerHours; the count removed.
int64_t TrimPeerHours(TSQLiteDB& db, int64_t peerId);

}  // namespace quellix
