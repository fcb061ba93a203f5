// Which usage rows a query counts: the hour status, the user and the adapter. The
// usage queries of core/db.h take it, and the usage report's window builds it
// from its choices. It holds values only; the SQL it turns into is in
// core/usage_filter_sql.h.
#pragma once

#include "core/common.h"

#include <QString>

namespace quellix {

// The hour status (hsIgnoreHour: every hour not ignored), the user (USER.NAME) and
// the adapter (ADAPTER.NAME); empty names mean all.
struct TUsageFilter {
    THourStatus Status = hsIgnoreHour;
    QString User;
    QString Adapter;
};

}  // namespace quellix
