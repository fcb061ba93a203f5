// The limits on what the usage exchange keeps of other computers (PEER_USAGE), and
// how the sums over the table stay safe: every hour is kept, however old, so the
// bound is on each hour and on what a sum reads as, not on the number of hours.
#pragma once

#include <cstdint>

namespace quellix {

class TSQLiteDB;

// The first day a stored hour may name, 1990-01-01, a peer's as any other (a backup
// holding an earlier one is refused).
inline constexpr double kFirstStoredDay = 32874.0;
// Computers whose usage is kept; a name beyond them is refused (the ones known go
// on being updated).
inline constexpr int kMaxPeers = 16;
// Bytes a direction of one hour may hold: what a 10 Gbit/s link moves in an hour.
// A peer's hour above it is refused; one stored by an earlier version is lowered to it.
inline constexpr int64_t kMaxPeerBytesPerHour = 10'000'000'000LL / 8 * 3600;

// Every sum the program runs over PEER_USAGE is a TOTAL(), a REAL that cannot
// overflow however many hours are kept (a century of 16 computers at the hourly
// bound is 6.3e19 bytes a direction, beyond 64-bit integers), and is read through
// PeerSumAsRead: each computer's figure at most kMaxPeerReadBytes divided among the
// computers read, so the computers together stay below 2^62 a direction, and with
// this computer's own usage (held below 2^62 as well) any sum of the figures fits a
// 64-bit integer. A share is 2^58 bytes (288 PB) with 16 computers: 7 years of a
// 10 Gbit/s link kept busy, more than any real period shows.
inline constexpr int64_t kMaxPeerReadBytes = int64_t{1} << 62;

// A computer's TOTAL() of one direction as the program reads it: a whole number of
// bytes from 0 to kMaxPeerReadBytes / max(kMaxPeers, computers).
int64_t PeerSumAsRead(double total, int64_t computers);

// Brings PEER_USAGE to the limits (BoundPeerUsage) when a file is opened: skipped when
// CONFIG says (PeerUsageLimits) the table was brought to these limits already, since
// every store keeps them and a restore brings its copy to them (the check reads the
// whole table). The mark is written only where PEER_USAGE has rows. Answers the
// hours lowered. The caller holds a transaction.
int64_t EnsurePeerUsageLimits(TSQLiteDB& db);

}  // namespace quellix
