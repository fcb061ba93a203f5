// The connection monitor's writes of its tables UPTIME (one row per hour: best ping,
// sum and count of the rounds) and DOWNTIME (one row per outage). Part of the
// database module: the SQL lives with the database; the windows' reads and the
// clearing are declared in core/uptime.h and defined beside these.
#pragma once

#include "core/uptime.h"
#include "general/date_time.h"

#include <cstdint>
#include <functional>

namespace quellix {

class TSQLiteDBEx;

// Books one answered round into the hour of `now` (day and hour from that one
// reading of the clock): the best ping kept, the sum and count grown.
void InsertUptimeRound(TSQLiteDBEx& db, int32_t best, TDateTime now);
// The outage that began at `began` (local date and time), unless one that began
// then is stored already.
void InsertUptimeOutage(TSQLiteDBEx& db, TDateTime began, int32_t seconds);
// Prepares the export's statement (every row of the kind's table in day order)
// and calls read while it is the connection's statement, to step through it.
void ReadUptimeExportRows(TSQLiteDBEx& db, TUptimeExportKind kind, const std::function<void()>& read);

}  // namespace quellix
