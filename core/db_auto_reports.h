// The automatic reports' SQL, part of the database module: the AUTOREPORT rows
// (read, written, deleted) and the five queries over a range of days that a report's
// tables are built from (usage, applications, speed tests, uptime, downtime).
#pragma once

#include "general/date_time.h"

#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quellix {

class TAutoReport;
class TQuellixDB;
class TSQLiteStatement;

// The tables a report can hold, each read by one query.
enum class TAutoReportQuery : uint8_t { Usage, Applications, SpeedTests, Uptime, Downtime };

// Prepares the table's query over firstDay..lastDay (whole days, both included) and
// hands the statement to read, which steps through it. Raises the database's error.
void QueryAutoReportTable(TQuellixDB& db, TAutoReportQuery query, TDateTime firstDay, TDateTime lastDay,
                          const std::function<void(TSQLiteStatement&)>& read);
// Every AUTOREPORT row, ordered by PERIOD; a row whose NAME is no GUID is logged and
// left out. Running, LastError and the back-off are left at their defaults.
std::vector<std::unique_ptr<TAutoReport>> LoadAutoReportRows(TQuellixDB& db);
// Writes each report's row (INSERT OR REPLACE).
void SaveAutoReportRows(TQuellixDB& db, const std::vector<std::unique_ptr<TAutoReport>>& reports);
// Deletes the row of name; the number of rows that went (0 or 1).
int DeleteAutoReportRow(TQuellixDB& db, const QUuid& name);

}  // namespace quellix
