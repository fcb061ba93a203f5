// The SPEEDTEST rows of the usage database: the speed test writes one per complete
// test, its window lists and clears them.
#include "core/db.h"

#include "general/sqlite_db.h"

namespace quellix {

// The stored time comes from at alone; row.Timestamp is not read here, so a caller that sets only
// that field does not affect the row.
void TQuellixDB::InsertSpeedTest(TDateTime at, const TSpeedTestItem& row)
{
    // OR REPLACE makes a row that collides with a stored one on a unique key take its place
    // instead of failing the insert.
    TSQLiteStatement statement(*this, QStringLiteral("INSERT OR REPLACE INTO SPEEDTEST (TIMESTAMP, PING, AVG_IN, "
                                                     "AVG_OUT, MAX_IN, MAX_OUT, IP_ADDRESS, ISP_NAME, LOCATION) "
                                                     "VALUES (:TIMESTAMP, :PING, :AVG_IN, :AVG_OUT, :MAX_IN, "
                                                     ":MAX_OUT, :IP_ADDRESS, :ISP_NAME, :LOCATION)"));
    // Parameters are bound by name, without the colon the SQL puts before them, so each name here
    // must match one in the VALUES list.
    statement.BindDateTimeByName(QStringLiteral("TIMESTAMP"), at);
    statement.BindIntByName(QStringLiteral("PING"), row.Ping);
    statement.BindInt64ByName(QStringLiteral("AVG_IN"), row.AvgIn);
    statement.BindInt64ByName(QStringLiteral("AVG_OUT"), row.AvgOut);
    statement.BindInt64ByName(QStringLiteral("MAX_IN"), row.MaxIn);
    statement.BindInt64ByName(QStringLiteral("MAX_OUT"), row.MaxOut);
    statement.BindTextByName(QStringLiteral("IP_ADDRESS"), row.IpAddress);
    statement.BindTextByName(QStringLiteral("ISP_NAME"), row.IspName);
    statement.BindTextByName(QStringLiteral("LOCATION"), row.Location);
    // An INSERT yields no rows, so a single step runs it to its end.
    statement.Step();
}

// Returns the newest test first, and an empty vector when the table holds no rows.
std::vector<TSpeedTestItem> TQuellixDB::GetSpeedTests()
{
    std::vector<TSpeedTestItem> rows;
    // The columns are read by name below, so SELECT * does not tie this loop to their order in the
    // table.
    TSQLiteStatement statement(*this, QStringLiteral("SELECT * FROM SPEEDTEST ORDER BY TIMESTAMP DESC"));
    while (statement.Step()) {
        TSpeedTestItem row;
        row.Timestamp = statement.GetDateTimeByName(QStringLiteral("TIMESTAMP"));
        row.Ping = statement.GetIntByName(QStringLiteral("PING"));
        row.AvgIn = statement.GetInt64ByName(QStringLiteral("AVG_IN"));
        row.AvgOut = statement.GetInt64ByName(QStringLiteral("AVG_OUT"));
        row.MaxIn = statement.GetInt64ByName(QStringLiteral("MAX_IN"));
        row.MaxOut = statement.GetInt64ByName(QStringLiteral("MAX_OUT"));
        row.IpAddress = statement.GetTextByName(QStringLiteral("IP_ADDRESS"));
        row.Location = statement.GetTextByName(QStringLiteral("LOCATION"));
        row.IspName = statement.GetTextByName(QStringLiteral("ISP_NAME"));
        rows.push_back(std::move(row));
    }
    return rows;
}

void TQuellixDB::ClearSpeedTests()
{
    TSQLiteStatement statement(*this, QStringLiteral("DELETE FROM SPEEDTEST"));
    // Without a WHERE clause this one step deletes every row; the table itself stays for later
    // inserts.
    statement.Step();
}

}  // namespace quellix
