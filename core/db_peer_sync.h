// The peer exchange's reads of the usage database: the newest day of this
// computer's and of a peer's hours, the hours a reply serves and what PEER holds.
// Part of the database module: the SQL lives with the database; what is sent and
// stored when stays core/peer_sync.cpp's.
#pragma once

#include "core/peer_sync.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace quellix {

class TSQLiteDBEx;

// The newest day with usage rows; a NULL maximum (no row) reads as day 0.
double NewestUsageDay(TSQLiteDBEx& db);
// The newest day stored of the named computer's hours; 0 when there is none.
double NewestPeerDay(TSQLiteDBEx& db, const QString& name);
// The hours from `since` on, summed over adapters and users, oldest first, at most
// `limit` of them; hours a peer's checks would refuse are left out.
std::vector<TPeerRecord> UsageSince(TSQLiteDBEx& db, double since, uint32_t limit);
// Whether a name has a PEER row, and how many rows PEER has.
void KnownPeers(TSQLiteDBEx& db, const QString& name, bool& known, int64_t& peers);

}  // namespace quellix
