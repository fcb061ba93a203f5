// The quota in force: over which period usage counts, one allowance or peak and
// off-peak allowances, which direction counts, and the amounts; and the measure of
// the current period against them (bytes, percent, warning state, display texts).
// The fields are loaded and saved with the settings; nothing here caches usage or
// decides when to warn.
#pragma once

#include "core/quota_fields.h"
#include "general/date_time.h"

#include <QString>
#include <cstdint>

namespace quellix {

// How far a quota period has run at `now`: the elapsed time over the period's
// length (its first day 00:00 to the day after its last, local wall-clock time),
// 0 to 1, and the days left with today counted (the remaining time in whole days,
// rounded up; 1 on the last day). A last-hours window always lies wholly in the
// past: fraction 1, no days left. A period without days (dayHi before dayLo) is
// complete.
struct TQuotaElapsed {
    double TimeFraction = 1;
    int DaysLeft = 0;
};
// The stored fields (Period, Kind, Direction, AmountUnit, Amount, OffPeakAmount)
// are TQuotaFields'.
class TQuota : public TQuotaFields {
public:
    // Both allowances in bytes (the formatter's kilo base); held at the 64-bit
    // limit instead of wrapping; 0 for an unknown unit.
    void GetLimits(uint64_t& limit, uint64_t& offPeakLimit) const;
    // Bytes of the current period by Direction; the peak (or flat) count goes to
    // used, the off-peak count to usedOffPeak (0 for a flat quota). Both queries run
    // under one database lock.
    void GetUsage(uint64_t& used, uint64_t& usedOffPeak) const;
    // Day range of the current period (today for the last-hours period); an
    // unknown period leaves the outputs untouched.
    void GetPeriod(TDateTime& dayLo, TDateTime& dayHi) const;
    QString GetPeriodText() const;
    // QuotaElapsed of the current period at now.
    TQuotaElapsed GetElapsed(TDateTime now) const;
    // "Type: Per Month, Hours: Flat rate, Traffic: All traffic, 50 GB".
    QString GetSummaryText() const;
    // The percentage text ("80%", or "50% peak / 95% off-peak"); true when a
    // percentage has reached QuotaNotifyThreshold. A zero allowance counts as 100%.
    bool GetStatus(QString& text) const;
    // The share of the allowance used now, in percent: the higher of peak and
    // off-peak for a split quota (rounded as GetStatus shows it).
    int64_t GetUsedPercent() const;
    QString GetPeriodName() const;
    QString GetKindText() const;
    QString GetDirectionText() const;
    QString GetUnitText() const;
    QString GetLastHoursText() const;

private:
    // The peak (or flat) and the off-peak percentages of now, as GetStatus shows them.
    void GetPercents(int64_t& percent, int64_t& offPeakPercent) const;
};

TQuotaElapsed QuotaElapsed(TQuotaPeriod period, TDateTime dayLo, TDateTime dayHi, TDateTime now);

// Percent of used in limit, rounded half to even; 100 when limit is 0; held at the
// 64-bit limit.
int64_t QuotaPercent(uint64_t used, uint64_t limit);

// The one quota object, created on first call with every field zero.
TQuota& Quota();
void FreeQuota();

}  // namespace quellix
