// The statements of the closed days' sums (core/usage_sums.h): the temporary
// triggers that report changed rows, the reads of the change counter, the peak
// hours and the extent of the usage rows, and the grouped hour read the sums are
// made of. Part of the database module: the SQL lives with the database, when and
// what to keep stays TUsageSums' decision.
#pragma once

#include "core/usage_filter.h"
#include "core/usage_sums.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace quellix {

class TSQLiteDB;

// Registers the aggregates of the hour reads on the connection. Every connection
// that ReadUsageHours or ScanUsageHours reads through needs them once; again is
// harmless while no statement of the connection runs.
void RegisterUsageHourSums(TSQLiteDB& db);
// Creates the temporary triggers that call quellix_usage_changed(day) for every
// changed USAGE row and quellix_usage_changed(NULL) for a change of HOUR or of an
// adapter's or user's name or row. Raises when a table is missing.
void CreateUsageSumsTriggers(TSQLiteDB& db);
void DropUsageSumsTriggers(TSQLiteDB& db);
// PRAGMA data_version: changes with every commit of another connection; -1 when
// it answers nothing.
int64_t ReadDataVersion(TSQLiteDB& db);
// Every HOUR row: f(week day, hour of the day, status letter).
void ReadHourStatusRows(TSQLiteDB& db, const std::function<void(int weekDay, int hour, const QString& status)>& f);
// The first day with any usage row; false when there is none.
bool ReadFirstUsageDay(TSQLiteDB& db, int32_t& day);
// How many usage rows the file holds at most (from the row ids: no count).
int64_t ReadUsageRowsAtMost(TSQLiteDB& db);
// The usage rows of the days From to To (day numbers) under the filter's user and
// adapter (its status is not applied), summed per day and hour, oldest first, the
// hours of a day in order. Rows whose adapter or user row is missing do not count.
void ReadUsageHours(TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter,
                    const TUsageSums::THourFn& f);
// The same hours from one pass over the whole table in row order, in chunks of
// rows, each its own statement (the file's shared lock is held for one chunk at a
// time): what a long range costs least, since it reads no index and sorts nothing.
// The rows are summed once every chunk is read, then passed to f. False, with
// nothing passed, when a row holds a value this pass does not sum exactly as SQL
// (then ReadUsageHours is the way); true with nothing passed when stopped answered
// true between two chunks.
bool ScanUsageHours(TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter,
                    const std::function<bool()>& stopped, const TUsageSums::THourFn& f);

}  // namespace quellix
