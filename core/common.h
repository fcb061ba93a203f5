// The small records that carry the usage database's answers to the windows, the
// quota and the adapter registry: an hour's peak status, a range's byte totals and
// one application's usage, and the day ranges of the usage periods. The records
// hold values only; the queries that fill them are in core/db.h.
#pragma once

#include "general/date_time.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace quellix {

// The status of an hour of the week, stored in HOUR.STATUS as 'P', 'N' and 'I'.
// As a filter of the usage queries hsIgnoreHour means "every hour not ignored".
enum THourStatus : uint8_t { hsOnPeakHour = 0, hsOffPeakHour = 1, hsIgnoreHour = 2 };

struct TUsageTotals {
    TDateTime DayLo = 0;       // first day with usage found in the range (0 when none)
    TDateTime DayHi = 0;       // last day with usage found (0 when none)
    TDateTime PeriodTo = 0;    // last day asked for
    TDateTime PeriodFrom = 0;  // first day asked for
    int64_t DataIn = 0;        // bytes received
    int64_t DataOut = 0;       // bytes sent

    // The sums saturate at the 64-bit limits instead of wrapping.
    int64_t Total() const;
    void Add(int64_t dataIn, int64_t dataOut);
    void AddFrom(const TUsageTotals& other);
    // DayLo and DayHi in the locale's short time format, joined by " - " (for rows
    // that carry the first and last hour of a range in those fields).
    QString ToString() const;
};

struct TProcessUsageItem {
    int64_t DataIn = 0;
    int64_t DataOut = 0;
    QString FileName;  // full path of the newest record of the application
    QString FileBase;  // file name without folder
    QString FileDesc;  // description; the file base when the description is blank
    bool Excluded = false;
};

using TProcessUsageList = std::vector<TProcessUsageItem>;

// a + b for byte counts, held at the 64-bit limits.
int64_t SaturatingAdd(int64_t a, int64_t b);

// The usage periods the statistics and the quota count over.
enum TPeriodKind : uint8_t { pkDay = 0, pkYesterday = 1, pkWeek = 2, pkMonth = 3, pkYear = 4 };

// The period calculation on explicit week and month starts (1 Monday .. 7 Sunday,
// 1 .. 31); values outside those ranges are taken at the nearest end.
QString CalcPeriod(TPeriodKind kind, TDateTime& dayLo, TDateTime& dayHi, TDateTime date,
                   int weekStartsOn, int monthStartsOn);

}  // namespace quellix
