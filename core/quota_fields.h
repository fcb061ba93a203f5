// The quota's stored fields as the settings load and save them: the period, the
// kind, the direction and the allowances. Data only: the measure of a period
// against them is core/quota.h's, which the settings do not include, so the
// settings and the quota (a reader of the settings) stay one-way.
#pragma once

#include <cstdint>

namespace quellix {

enum TQuotaPeriod : uint8_t { qpDay = 0, qpWeek = 1, qpMonth = 2, qpLastHours = 3 };
enum TQuotaKind : uint8_t { qkFlatRate = 0, qkPeakOffPeak = 1 };
enum TQuotaDirection : uint8_t { qdAll = 0, qdDownloads = 1, qdUploads = 2 };
enum TQuotaUnit : uint8_t { quMB = 0, quGB = 1, quTB = 2 };

struct TQuotaFields {
    TQuotaPeriod Period = qpDay;
    TQuotaKind Kind = qkFlatRate;
    TQuotaDirection Direction = qdAll;
    TQuotaUnit AmountUnit = quMB;
    uint32_t OffPeakAmount = 0;  // in AmountUnit, used when Kind is qkPeakOffPeak
    uint32_t Amount = 0;         // in AmountUnit; the peak allowance when Kind is qkPeakOffPeak
};

// The fields of the one quota object (Quota() in core/quota.h), created on first call.
TQuotaFields& QuotaFields();

}  // namespace quellix
