// The drill-down of the usage report's Applications page (an application row's
// days and hours) and the Computers page's usage of other computers. Read-only;
// each takes the database lock for its own duration.
#include "core/db.h"

#include "core/peer_caps.h"

#include <cmath>

namespace quellix {

namespace {

// An application row of the page: its base name and description, a blank stored
// description read as the base (as GetProcessUsage shows it).
const QString kRowMatch = QStringLiteral(
    "AND FILE_BASE = :FILE_BASE AND (FILE_DESC = :FILE_DESC OR (TRIM(FILE_DESC) = '' AND FILE_BASE = :FILE_DESC))\n");

}  // namespace

std::vector<TDayUsage> TQuellixDB::GetProcessUsagePerDay(TDateTime from, TDateTime to, const QString& fileBase,
                                                         const QString& fileDesc, const TUsageFilter& filter)
{
    std::vector<TDayUsage> days;
    TSQLiteLock lock(*this);
    TSQLiteStatement statement(*this, QStringLiteral("SELECT DAY, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT\n"
                                                     "FROM PROCESS_USAGE_WITH_STATUS\n"
                                                     "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n")
                                          + kRowMatch + UsageFilterSql(filter)
                                          + QStringLiteral("GROUP BY DAY\nORDER BY DAY DESC\n"));
    statement.BindDateByName(QStringLiteral("DAY_LO"), from);
    statement.BindDateByName(QStringLiteral("DAY_HI"), to);
    statement.BindTextByName(QStringLiteral("FILE_BASE"), fileBase);
    statement.BindTextByName(QStringLiteral("FILE_DESC"), fileDesc);
    BindUsageFilter(*this, filter);
    while (statement.Step()) {
        TDayUsage day{statement.GetDateByName(QStringLiteral("DAY")), statement.GetInt64ByName(QStringLiteral("DATA_IN")),
                      statement.GetInt64ByName(QStringLiteral("DATA_OUT"))};
        if (SaturatingAdd(day.DataIn, day.DataOut) != 0)
            days.push_back(day);
    }
    return days;
}

std::vector<THourUsage> TQuellixDB::GetProcessUsagePerHour(TDateTime day, const QString& fileBase,
                                                           const QString& fileDesc, const TUsageFilter& filter)
{
    std::vector<THourUsage> hours;
    TSQLiteLock lock(*this);
    // Grouped by hour: several paths or users of one hour are one row, as on the
    // period pages.
    TSQLiteStatement statement(*this, QStringLiteral("SELECT HOUR, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT\n"
                                                     "FROM PROCESS_USAGE_WITH_STATUS\n"
                                                     "WHERE DAY = :DAY\n")
                                          + kRowMatch + UsageFilterSql(filter)
                                          + QStringLiteral("GROUP BY HOUR\nORDER BY HOUR DESC\n"));
    statement.BindDateByName(QStringLiteral("DAY"), std::floor(day));
    statement.BindTextByName(QStringLiteral("FILE_BASE"), fileBase);
    statement.BindTextByName(QStringLiteral("FILE_DESC"), fileDesc);
    BindUsageFilter(*this, filter);
    while (statement.Step()) {
        THourUsage hour{statement.GetIntByName(QStringLiteral("HOUR")), statement.GetInt64ByName(QStringLiteral("DATA_IN")),
                        statement.GetInt64ByName(QStringLiteral("DATA_OUT"))};
        if (SaturatingAdd(hour.DataIn, hour.DataOut) != 0)
            hours.push_back(hour);
    }
    return hours;
}

std::vector<TPeerUsage> TQuellixDB::GetPeerUsage(TDateTime from, TDateTime to)
{
    std::vector<TPeerUsage> peers;
    TSQLiteLock lock(*this);
    // TOTAL, not SUM: every hour of a computer is kept, and an integer sum over enough
    // of them overflows; the figures are read within their bound (peer_caps.h).
    TSQLiteStatement statement(
        *this, QStringLiteral("SELECT IFNULL((SELECT NAME FROM PEER WHERE ID = PEER_ID), '') AS NAME, TOTAL(DATA_IN) "
                              "AS DATA_IN, TOTAL(DATA_OUT) AS DATA_OUT, (SELECT COUNT(*) FROM PEER) AS COMPUTERS FROM "
                              "PEER_USAGE WHERE DAY BETWEEN :DATE_LO AND :DATE_HI GROUP BY PEER_ID ORDER BY "
                              "TOTAL(DATA_IN) + TOTAL(DATA_OUT) DESC"));
    statement.BindDateByName(QStringLiteral("DATE_LO"), from);
    statement.BindDateByName(QStringLiteral("DATE_HI"), to);
    while (statement.Step()) {
        const int64_t computers = statement.GetInt64ByName(QStringLiteral("COMPUTERS"));
        TPeerUsage peer{statement.GetTextByName(QStringLiteral("NAME")),
                        PeerSumAsRead(statement.GetDoubleByName(QStringLiteral("DATA_IN")), computers),
                        PeerSumAsRead(statement.GetDoubleByName(QStringLiteral("DATA_OUT")), computers)};
        if (SaturatingAdd(peer.DataIn, peer.DataOut) != 0)
            peers.push_back(peer);
    }
    return peers;
}

}  // namespace quellix
