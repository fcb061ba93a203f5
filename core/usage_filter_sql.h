// The SQL a usage filter turns into: the lines every usage statement ends with and
// the binding of their names. Below the usage queries (core/db.h) and the closed
// days' sums (core/usage_sums.h), which both end their statements so; it builds no
// whole statement.
#pragma once

#include "core/usage_filter.h"

#include <QString>

namespace quellix {

class TSQLiteDB;

// The filter lines every usage statement ends with, each followed by a line break:
// the status line ("AND STATUS = 'P'", "AND STATUS = 'N'", "AND STATUS <> 'I'";
// none for any other value), then "AND USER_NAME = :USER_NAME" when the user is
// not empty and "AND ADAPTER_NAME = :ADAPTER_NAME" when the adapter is not empty
// (written "+ADAPTER_NAME" without a user, to keep the day index leading). The
// names are bound, never written into the text: an adapter's name may be a
// router's whole configuration.
QString UsageFilterSql(const TUsageFilter& filter);
// Binds the names UsageFilterSql asked for on the connection's prepared statement.
void BindUsageFilter(TSQLiteDB& db, const TUsageFilter& filter);

}  // namespace quellix
