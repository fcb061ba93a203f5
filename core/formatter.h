// Texts for byte counts, transfer rates, days and durations, in the units and
// separators the settings choose at the moment of the call. Stateless: it keeps no
// copy of any setting, so a changed setting applies to the next text. Rate texts
// carry no per-second suffix; the caller's label says it.
#pragma once

#include "general/date_time.h"

#include <QChar>
#include <QString>
#include <cstdint>

namespace quellix {

class TFormatter {
public:
    // A traffic amount in the unit VolumeUnit selects; empty (without the prefix)
    // when bytes is below minValue.
    QString FormatVolume(uint64_t bytes, const QString& prefix = {}, uint64_t minValue = 0) const;
    // A rate in bytes or bits per second as DisplayUnit selects.
    QString FormatRate(uint64_t bytesPerSecond, const QString& prefix = {}, uint64_t minValue = 0) const;
    // minDecimals raises the decimals of the number (a scale whose step needs them).
    QString FormatByteRate(uint64_t bytesPerSecond, int minDecimals = 0) const;
    QString FormatBitRate(uint64_t bitsPerSecond, int minDecimals = 0) const;
    // What FormatBitRate (bits) or FormatByteRate divides value by for its unit; 0
    // when it writes no text.
    double RateDivisor(uint64_t value, bool bits) const;
    // The decimals the rate text of value has at the least (the settings' number of
    // decimals, or one below 10 of its unit).
    int RateDecimals(uint64_t value, bool bits) const;
    // "Today" or "Yesterday" when relative and it is one of them, else the short date.
    QString FormatDay(TDateTime date, bool relative) const;
    QString FormatDayTime(TDateTime date, bool relative) const;
    QString FormatDuration(int32_t seconds) const;

    // 1024 or 1000 as VolumeMult says (0 for an unknown value).
    uint64_t GetKiloBase() const;
    // 'n' (with thousands separators) or 'f'.
    QChar GetNumberFormatChar() const;
    // The pattern for one number and one unit text, such as "%.1n %s".
    QString GetNumberFormat(double value) const;
    QString InsertThousandSeparators(const QString& digits) const;
};

// The one formatter, created on first call.
TFormatter& Formatter();
void FreeFormatter();

}  // namespace quellix
