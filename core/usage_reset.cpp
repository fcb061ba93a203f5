#include "core/usage_reset.h"

#include "core/adapters.h"
#include "core/db.h"

#include <QCoreApplication>

namespace quellix {

uint64_t ResetUnitMultiplier(int unitIndex, int volumeMult)
{
    const uint64_t base = volumeMult == 1 ? 1000 : 1024;
    switch (unitIndex) {
    case 0: return base;
    case 1: return base * base;
    case 2: return base * base * base;
    }
    return 0;
}

TAmountCheck ParseResetAmount(const QString& text, int unitIndex, int volumeMult, uint64_t& bytes)
{
    bytes = 0;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return TAmountCheck::Ok;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok) {
        // A minus sign before digits too many for 64 bits is still a negative amount.
        if (trimmed.startsWith(QLatin1Char('-')) && trimmed.size() > 1) {
            bool digits = true;
            for (int i = 1; i < trimmed.size(); ++i)
                digits = digits && trimmed.at(i).isDigit();
            if (digits)
                return TAmountCheck::Negative;
        }
        bool huge = false;
        trimmed.toULongLong(&huge);
        return huge ? TAmountCheck::TooLarge : TAmountCheck::NotANumber;
    }
    if (value < 0)
        return TAmountCheck::Negative;
    const uint64_t multiplier = ResetUnitMultiplier(unitIndex, volumeMult);
    uint64_t product = 0;
    if (__builtin_mul_overflow(uint64_t(value), multiplier, &product) || product > kMaxResetAmount)
        return TAmountCheck::TooLarge;
    bytes = product;
    return TAmountCheck::Ok;
}

TMinuteBooking ResetBooking(const TAdapterList& list, uint64_t dataIn, uint64_t dataOut, TDateTime at,
                            const QString& user, const QString& ownImage)
{
    TMinuteBooking booking;
    booking.LastSeen = at;
    booking.User = user;
    booking.Day = DateOf(at);
    booking.Hour = HourOf(at);
    if (dataIn == 0 && dataOut == 0)
        return booking;
    const auto in = static_cast<int64_t>(dataIn);
    const auto out = static_cast<int64_t>(dataOut);
    for (const auto& item : list) {
        booking.Adapters.push_back({item->Name, item->GetDisplayName(), item->Kind, item->Active()});
        if (!item->Active())
            continue;
        // Every active source gets the full amounts: the meter being matched is the
        // source's own.
        if (item->Kind == akApplications) {
            if (booking.ApplicationsAdapter.isEmpty()) {
                booking.ApplicationsAdapter = item->Name;
                booking.Processes.push_back({ownImage, QStringLiteral("Quellix"), in, out});
            }
            continue;
        }
        booking.Usage.push_back({item->Name, in, out});
    }
    return booking;
}

void ResetUsage(TAdapterList& list, TQuellixDB& db, const QString& user, uint64_t dataIn, uint64_t dataOut)
{
    // The minute counted so far is booked first, as the recorder would have: a
    // reset of another user must not lose it, and a reset of everyone deletes it
    // with the rest instead of booking it into the new record a minute later.
    list.SaveToDB();
    // The amounts start the record of the user being reset; with every user reset,
    // that of the user recording now.
    const QString bookedUser = user.isEmpty() ? BookingUser() : user;
    db.ResetUsage(user, ResetBooking(list, dataIn, dataOut, Now(), bookedUser,
                                     QCoreApplication::applicationFilePath()));
    list.ResetAll();
}

}  // namespace quellix
