// Usage filter lines; see usage_filter_sql.h.
#include "core/usage_filter_sql.h"

#include "general/sqlite_db.h"

namespace quellix {

namespace {

const QString kUserParam = QStringLiteral("USER_NAME");
const QString kAdapterParam = QStringLiteral("ADAPTER_NAME");

}  // namespace

QString UsageFilterSql(const TUsageFilter& filter)
{
    QString sql;
    switch (filter.Status) {
    case hsOnPeakHour: sql += QStringLiteral("AND STATUS = 'P'\n"); break;
    case hsOffPeakHour: sql += QStringLiteral("AND STATUS = 'N'\n"); break;
    case hsIgnoreHour: sql += QStringLiteral("AND STATUS <> 'I'\n"); break;
    }
    if (!filter.User.isEmpty())
        sql += QStringLiteral("AND USER_NAME = :USER_NAME\n");
    // With an adapter but no user, SQLite would walk the adapter's rows of every
    // year through IDX_USAGE_UNIQUE (ADAPTER_ID first, USER_ID before DAY) instead
    // of the range's days; the unary + keeps the name off its index so the day
    // index leads. With a user too, the unique index is searched on both ids and
    // the day range, which is better still.
    if (!filter.Adapter.isEmpty())
        sql += filter.User.isEmpty() ? QStringLiteral("AND +ADAPTER_NAME = :ADAPTER_NAME\n")
                                     : QStringLiteral("AND ADAPTER_NAME = :ADAPTER_NAME\n");
    return sql;
}

void BindUsageFilter(TSQLiteDB& db, const TUsageFilter& filter)
{
    if (!filter.User.isEmpty())
        db.BindTextByName(kUserParam, filter.User);
    if (!filter.Adapter.isEmpty())
        db.BindTextByName(kAdapterParam, filter.Adapter);
}

}  // namespace quellix
