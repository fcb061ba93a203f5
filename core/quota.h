// The quota in force: over which period usage counts, one allowance or peak and
// off-peak allowances, which direction counts, and the amounts. This file holds the
// stored fields that the settings load and save; measuring usage against them is
// not here yet.
#pragma once

#include <cstdint>

namespace quellix {

enum TQuotaPeriod : uint8_t { qpDay = 0, qpWeek = 1, qpMonth = 2, qpLastHours = 3 };
enum TQuotaKind : uint8_t { qkFlatRate = 0, qkPeakOffPeak = 1 };
enum TQuotaDirection : uint8_t { qdAll = 0, qdDownloads = 1, qdUploads = 2 };
enum TQuotaUnit : uint8_t { quMB = 0, quGB = 1, quTB = 2 };

class TQuota {
public:
    TQuotaPeriod Period = qpDay;
    TQuotaKind Kind = qkFlatRate;
    TQuotaDirection Direction = qdAll;
    TQuotaUnit AmountUnit = quMB;
    uint32_t OffPeakAmount = 0;  // in AmountUnit, used when Kind is qkPeakOffPeak
    uint32_t Amount = 0;         // in AmountUnit; the peak allowance when Kind is qkPeakOffPeak
};

// The one quota object, created on first call with every field zero.
TQuota& Quota();
void FreeQuota();

}  // namespace quellix
