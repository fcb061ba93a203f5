// The usage reset: the initial amounts the user types (unit, sign and range
// checked), the booking they make for the active sources, and the reset's
// order of steps: the unsaved minute is saved first, then the usage is deleted
// and the amounts booked in one transaction, then the session starts anew.
// Which user and which amounts are the dialog's business.
#pragma once

#include "general/date_time.h"

#include <QString>
#include <cstdint>

namespace quellix {

class TAdapterList;
class TQuellixDB;
struct TMinuteBooking;

// The largest initial amount in bytes: 2^53 (8 PiB), the range in which a double
// holds every byte count exactly, so the displays and percentages built from
// these sums stay exact, and thousands of hours of it still add up in 64 bits.
constexpr uint64_t kMaxResetAmount = uint64_t(1) << 53;

// The unit list of the reset dialog: KB, MB, GB (index 0..2), by the kilo base
// (THidden.VolumeMult: 0 binary, 1 decimal). 0 for an unknown index.
uint64_t ResetUnitMultiplier(int unitIndex, int volumeMult);

enum class TAmountCheck : uint8_t { Ok, NotANumber, Negative, TooLarge };
// The amount text as bytes: blank is 0; a whole decimal number of the unit,
// neither negative nor above kMaxResetAmount once multiplied.
TAmountCheck ParseResetAmount(const QString& text, int unitIndex, int volumeMult, uint64_t& bytes);

// What a reset books: dataIn and dataOut for each active source of the list in
// the hour of `at`, for `user`; the applications source books them as traffic
// of the program itself (ownImage, described "Quellix"). Nothing when both are 0.
TMinuteBooking ResetBooking(const TAdapterList& list, uint64_t dataIn, uint64_t dataOut, TDateTime at,
                            const QString& user, const QString& ownImage);

// The reset: list's unsaved bytes are booked (their own transaction), then the
// usage of user (every user when empty) is deleted and the initial amounts
// booked for that user (for the user recording now when every user is reset),
// in one transaction; only then are the registry's running totals,
// counters and histories zeroed. A failure of either database step raises and
// leaves the registry as it was.
void ResetUsage(TAdapterList& list, TQuellixDB& db, const QString& user, uint64_t dataIn, uint64_t dataOut);

}  // namespace quellix
