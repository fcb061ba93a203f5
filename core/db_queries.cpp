// The shared usage queries: the ranges, periods and groupings the windows and the
// quota ask for, the current hour's status and the information window's totals.
// Each takes the database lock for its own duration. The filter lines they end
// with are core/usage_filter_sql.cpp's, the closed days' sums core/usage_sums.cpp's;
// nothing here writes a row.
#include "core/db.h"

#include "core/usage_sums.h"
#include "general/date_time.h"
#include "general/lang.h"

#include <QLocale>
#include <sqlite3.h>
#include <algorithm>
#include <cmath>
#include <utility>

namespace quellix {

namespace {

// The head shared by the range and the last-hours statements.
const QString kUsageSelect = QStringLiteral(
    "SELECT\n"
    "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
    "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
    "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
    "COALESCE(MAX(DAY), 0) AS DAY_HI\n"
    "FROM USAGE_WITH_STATUS\n");

// Reads the one row of a usage statement; a range without usage leaves zeros
// (the 0 of COALESCE reads as no date).
void ReadUsageRow(TSQLiteStatement& statement, TUsageTotals& totals)
{
    // COALESCE turns the sums and dates of an empty range into 0, so "no usage" arrives as a row
    // of zeros, not as a missing row. Without a row the totals stay as the caller left them, which
    // is why the caller resets them first.
    if (!statement.Step())
        return;
    totals.DayLo = statement.GetDateByName(QStringLiteral("DAY_LO"));
    totals.DayHi = statement.GetDateByName(QStringLiteral("DAY_HI"));
    totals.DataIn = statement.GetInt64ByName(QStringLiteral("DATA_IN"));
    totals.DataOut = statement.GetInt64ByName(QStringLiteral("DATA_OUT"));
}

// Blanks and control characters (everything up to the space) off both ends.
QString TrimControls(const QString& text)
{
    // lo and hi bound the part that is kept, hi excluded. For " \tab\n", 5 characters, lo stops at
    // 2 and hi at 4, so mid(2, 2) gives "ab". In a text of nothing but blanks lo runs up to hi,
    // the second loop does not start and the result is empty.
    qsizetype lo = 0;
    qsizetype hi = text.size();
    while (lo < hi && text.at(lo).unicode() <= 0x20)
        ++lo;
    while (hi > lo && text.at(hi - 1).unicode() <= 0x20)
        --hi;
    return text.mid(lo, hi - lo);
}

// Reads one named figure from the first row. No row gives 0, the same answer as a sum or count
// over nothing, so a caller cannot tell the two apart.
int64_t SelectInt64(TQuellixDB& db, const QString& sql, const QString& column)
{
    TSQLiteStatement statement(db, sql);
    return statement.Step() ? statement.GetInt64ByName(column) : 0;
}

}  // namespace

// Text only: the caller binds DAY_LO and DAY_HI, both days included, and applies the same filter
// the text was made from.
QString UsageRangeSql(const TUsageFilter& filter)
{
    return kUsageSelect + QStringLiteral("WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n") + UsageFilterSql(filter);
}

// -1 is no hour of the day, so the next GetCurrentHourStatus reads the HOUR table again. Without
// this call a changed table would go unnoticed until the hour changes.
void TQuellixDB::ResetHourStatusCache()
{
    m_cachedHour = -1;
    m_cachedStatus = hsIgnoreHour;
}

THourStatus TQuellixDB::GetCurrentHourStatus()
{
    const int hour = HourOf(Now());
    // Within the cached hour the answer comes from memory, without the lock and without a
    // statement.
    if (hour == m_cachedHour)
        return m_cachedStatus;
    m_cachedHour = hour;
    TSQLiteLock lock(*this);
    QString status;
    try {
        // SQLite's 'now' reads the program's clock through the clock VFS.
        GetTable(QStringLiteral("SELECT STATUS FROM HOUR WHERE\n"
                                "WEEK_DAY = strftime('%w', 'now', 'localtime') AND\n"
                                "HOUR_DAY = strftime('%H', 'now', 'localtime')\n"));
        // The result has one column, so index 0 is the header STATUS and index 1 the value of the
        // first row.
        status = GetTableValue(1);  // the header row comes first
    } catch (...) {
        FreeTable();
        // A failed look-up must not stay cached for the rest of the hour.
        m_cachedHour = -1;
        // The caller still gets the error. The table is already freed and the cache is marked
        // empty, so the next call tries the look-up again.
        throw;
    }
    FreeTable();
    // Only the first letter counts, and it is case-sensitive: N is off-peak, P is on-peak.
    // Everything else, an empty status included, means the hour is ignored.
    if (status.startsWith(QLatin1Char('N')))
        m_cachedStatus = hsOffPeakHour;
    else if (status.startsWith(QLatin1Char('P')))
        m_cachedStatus = hsOnPeakHour;
    else
        m_cachedStatus = hsIgnoreHour;
    return m_cachedStatus;
}

// Adds up the day sums of m_sums instead of running a range statement. The period asked for is
// noted even when no day has usage; DayLo and DayHi then stay 0, which GetUsageAllTime takes as
// "no data".
void TQuellixDB::GetUsage(TUsageTotals& totals, TDateTime from, TDateTime to, const TUsageFilter& filter)
{
    totals = TUsageTotals{};
    totals.PeriodFrom = from;
    totals.PeriodTo = to;
    TSQLiteLock lock(*this);
    m_sums->ForEachDay(from, to, filter, [&](int32_t day, int64_t dataIn, int64_t dataOut) {
        // The first day delivered becomes DayLo and the last one DayHi, so the days have to arrive
        // oldest first. With days 45000 and 45003, DayLo is set once to 45000 while DayHi moves on
        // to 45003. A DayLo of 0 stands for "no day yet".
        if (totals.DayLo == 0)
            totals.DayLo = day;
        totals.DayHi = day;
        totals.Add(dataIn, dataOut);
    });
}

std::vector<TDayUsage> TQuellixDB::GetUsagePerDay(TDateTime from, TDateTime to, const TUsageFilter& filter)
{
    std::vector<TDayUsage> days;
    TSQLiteLock lock(*this);
    m_sums->ForEachDay(from, to, filter, [&](int32_t day, int64_t dataIn, int64_t dataOut) {
        // The list keeps the order in which ForEachDay delivers, the one GetUsage relies on for
        // its first and last day.
        days.push_back({TDateTime(day), dataIn, dataOut});
    });
    return days;
}

std::vector<THourUsage> TQuellixDB::GetUsagePerHour(TDateTime day, const TUsageFilter& filter)
{
    std::vector<THourUsage> hours;
    TSQLiteLock lock(*this);
    // The time of day is cut off: 45000.75 becomes day 45000, which is then both the first and the
    // last day read.
    const auto d = int32_t(std::floor(day));
    m_sums->ReadHours(d, d, filter, [&](const TUsageSums::THourRow& row) {
        // ReadHours is given the filter, yet the status still has to be tested row by row here;
        // without the test, hours of another status would be listed too.
        if (m_sums->Passes(row, filter.Status))
            hours.push_back({row.Hour, row.DataIn, row.DataOut});
    });
    // Turns the delivered order round, so hours read earliest first are listed latest first, as
    // GetProcessUsagePerHour gets them with ORDER BY HOUR DESC.
    std::reverse(hours.begin(), hours.end());
    return hours;
}

void TQuellixDB::DropUsageSums()
{
    TSQLiteLock lock(*this);
    // The usage queries walk m_sums under this same lock, so a drop from another thread cannot
    // pull the sums away in the middle of a walk.
    m_sums->Drop();
}

void TQuellixDB::ReleaseMemory()
{
    TSQLiteLock lock(*this);
    m_sums->Drop();
    // Without an open connection there is only the kept sums to let go; SQLite's call needs a
    // valid handle.
    if (Handle())
        sqlite3_db_release_memory(Handle());
}

int TQuellixDB::KeptUsageSums()
{
    TSQLiteLock lock(*this);
    return m_sums->Kept();
}

bool TQuellixDB::BuildingUsageSums()
{
    TSQLiteLock lock(*this);
    return m_sums->Building();
}

void TQuellixDB::SetUsageSumsInPlaceLimits(int32_t days, int64_t rows)
{
    TSQLiteLock lock(*this);
    m_sums->SetInPlaceLimits(days, rows);
}

void TQuellixDB::GetUsageOfPeriod(TPeriodKind kind, int weekStartsOn, int monthStartsOn, TUsageTotals& totals,
                                  QString& caption, const TUsageFilter& filter)
{
    TDateTime from = 0;
    TDateTime to = 0;
    // Has to come before GetUsage, because CalcPeriod fills from and to besides returning the
    // caption. Until then both are day 0.
    caption = CalcPeriod(kind, from, to, 0, weekStartsOn, monthStartsOn);
    GetUsage(totals, from, to, filter);
}

// Today and the year do not depend on where weeks and months start.
void TQuellixDB::GetUsageToday(TUsageTotals& totals, QString& caption, const TUsageFilter& filter)
{
    GetUsageOfPeriod(pkDay, 1, 1, totals, caption, filter);
}

void TQuellixDB::GetUsageThisWeek(TUsageTotals& totals, QString& caption, const TUsageFilter& filter,
                                  int weekStartsOn)
{
    // The 1 only fills the month's place, as a week does not depend on where months start.
    // GetUsageThisMonth does the same with the week's start.
    GetUsageOfPeriod(pkWeek, weekStartsOn, 1, totals, caption, filter);
}

void TQuellixDB::GetUsageThisMonth(TUsageTotals& totals, QString& caption, const TUsageFilter& filter,
                                   int monthStartsOn)
{
    GetUsageOfPeriod(pkMonth, 1, monthStartsOn, totals, caption, filter);
}

void TQuellixDB::GetUsageThisYear(TUsageTotals& totals, QString& caption, const TUsageFilter& filter)
{
    GetUsageOfPeriod(pkYear, 1, 1, totals, caption, filter);
}

void TQuellixDB::GetUsageAllTime(TUsageTotals& totals, QString& caption, const TUsageFilter& filter)
{
    // Asks from day 0 up to today, so DayLo comes back as the first day with usage that passes the
    // filter. The caption shows that day, not the start of the range.
    GetUsage(totals, 0, Date(), filter);
    // Day 0 of the date scale is 1899; showing it as "since" would be a lie.
    if (totals.DayLo == 0)
        caption = Lang().Translate(QStringLiteral("no data"));
    else
        caption = QLocale().toString(ToQDate(totals.DayLo), QLocale::ShortFormat);
}

void TQuellixDB::GetUsageLastHours(TUsageTotals& totals, const TUsageFilter& filter, double hours)
{
    // Only the sums and the first and last day get filled afterwards. Unlike GetUsage, this leaves
    // the period's ends at their defaults.
    totals = TUsageTotals{};
    // The hour condition cannot use an index. The day range around it holds every
    // row the condition can accept (a day of slack at each end covers a clock that
    // moves on between here and the statement), so the day index does the walking
    // and the condition alone still decides.
    const TDateTime now = Now();
    // With now 45000.5 and 24 hours this is floor(44999.5) - 1 = 44998, and lastDay is 45001.
    // Negative hours count as 0 here, and the lower limit of 1 keeps a very long span from running
    // below the date scale.
    const TDateTime firstDay = std::max(1.0, std::floor(now - std::max(0.0, hours) / 24.0) - 1);
    const TDateTime lastDay = std::floor(now) + 1;
    // A row's age is counted from the start of its hour. At 12:30 with HOURS = 3, the rows of 12,
    // 11 and 10 o'clock are 0.5, 1.5 and 2.5 hours old and count; that of 9 o'clock, at 3.5, does
    // not. Hours still to come have a negative age and are refused.
    const QString sql = kUsageSelect
        + QStringLiteral("WHERE\n"
                         "(\n"
                         "julianday('now', 'localtime')\n"
                         " - \n"
                         "julianday(datetime(day, '+' || hour || ' hour'))\n"
                         ") * 24 BETWEEN 0 AND :HOURS\n"
                         "AND DAY BETWEEN :DAY_FROM AND :DAY_TO\n")
        + UsageFilterSql(filter);
    TSQLiteStatement statement(*this, sql);
    statement.BindDoubleByName(QStringLiteral("HOURS"), hours);
    statement.BindDateByName(QStringLiteral("DAY_FROM"), firstDay);
    statement.BindDateByName(QStringLiteral("DAY_TO"), lastDay);
    // Takes the same filter as UsageFilterSql above and goes before the first Step: the text and
    // the values must describe one filter.
    BindUsageFilter(*this, filter);
    ReadUsageRow(statement, totals);
}

// Sums the usage per pair of base name and description, then takes path and excluded flag from the
// pair's PROCESS row with the highest ID. An application that ran from two folders is thus one
// item with both usages added and the path of the later row. Pairs without traffic are dropped by
// HAVING; the largest come first.
TProcessUsageList TQuellixDB::GetProcessUsage(TDateTime from, TDateTime to, const TUsageFilter& filter)
{
    TProcessUsageList list;
    const QString sql = QStringLiteral("WITH\n"
                                       "LATEST_PROCESS AS (SELECT FILE_BASE, FILE_DESC, MAX(ID) AS MAX_ID\n"
                                       "FROM PROCESS GROUP BY FILE_BASE, FILE_DESC),\n"
                                       "USAGE_SUMMARY AS (SELECT PU.FILE_BASE, PU.FILE_DESC,\n"
                                       "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
                                       "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
                                       "COALESCE(SUM(DATA_IN + DATA_OUT), 0) AS DATA_BOTH,\n"
                                       "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
                                       "COALESCE(MAX(DAY), 0) AS DAY_HI\n"
                                       "FROM PROCESS_USAGE_WITH_STATUS AS PU\n"
                                       "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n")
        + UsageFilterSql(filter)
        + QStringLiteral("GROUP BY FILE_BASE, FILE_DESC\n"
                         "HAVING DATA_BOTH > 0)\n"
                         "SELECT P.FILE_NAME, US.FILE_BASE, US.FILE_DESC, P.EXCLUDED,\n"
                         "US.DATA_IN, US.DATA_OUT, US.DATA_BOTH, US.DAY_LO, US.DAY_HI\n"
                         "FROM USAGE_SUMMARY AS US JOIN LATEST_PROCESS AS LP\n"
                         "ON LP.FILE_BASE = US.FILE_BASE AND LP.FILE_DESC = US.FILE_DESC\n"
                         "JOIN PROCESS AS P ON P.ID = LP.MAX_ID\n"
                         "ORDER BY US.DATA_BOTH DESC\n");
    TSQLiteStatement statement(*this, sql);
    statement.BindDateByName(QStringLiteral("DAY_LO"), from);
    statement.BindDateByName(QStringLiteral("DAY_HI"), to);
    BindUsageFilter(*this, filter);
    while (statement.Step()) {
        TProcessUsageItem item;
        item.FileName = statement.GetTextByName(QStringLiteral("FILE_NAME"));
        item.FileBase = statement.GetTextByName(QStringLiteral("FILE_BASE"));
        item.FileDesc = statement.GetTextByName(QStringLiteral("FILE_DESC"));
        item.DataIn = statement.GetInt64ByName(QStringLiteral("DATA_IN"));
        item.DataOut = statement.GetInt64ByName(QStringLiteral("DATA_OUT"));
        item.Excluded = statement.GetIntByName(QStringLiteral("EXCLUDED")) != 0;
        // Replaces the text in the returned item only. The grouping was done in SQL on the stored
        // description, so a blank one has already formed its own group.
        if (TrimControls(item.FileDesc).isEmpty())
            item.FileDesc = item.FileBase;
        list.push_back(std::move(item));
    }
    return list;
}

// Sums the whole USAGE table, without filter or status. False means there is no usage to report,
// and days is then 0.
bool TQuellixDB::GetTotalUsage(int64_t& total, int64_t& dataIn, int64_t& dataOut, int32_t& days)
{
    total = dataIn = dataOut = 0;
    days = 0;
    TSQLiteStatement statement(*this, QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0) AS DATA_IN, "
                                                     "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT, COALESCE(MIN(DAY), 0) "
                                                     "AS DAY_LO, COALESCE(MAX(DAY), 0) AS DAY_HI FROM USAGE"));
    if (!statement.Step())
        return false;
    dataIn = statement.GetInt64ByName(QStringLiteral("DATA_IN"));
    dataOut = statement.GetInt64ByName(QStringLiteral("DATA_OUT"));
    total = SaturatingAdd(dataIn, dataOut);
    if (total <= 0)
        return false;
    const TDateTime lo = statement.GetDateByName(QStringLiteral("DAY_LO"));
    const TDateTime hi = statement.GetDateByName(QStringLiteral("DAY_HI"));
    // Counts calendar days with both ends included, also those without usage: 45000 to 45006 gives
    // 6 + 1 = 7. GetRecordedSpan would count 2 if only those two days had rows.
    days = static_cast<int32_t>(std::lround(hi - lo)) + 1;
    return true;
}

bool TQuellixDB::GetRecordedSpan(const QString& user, int32_t& adapters, TDateTime& firstDay, int32_t& days)
{
    adapters = 0;
    firstDay = 0;
    days = 0;
    TSQLiteStatement statement(
        *this, QStringLiteral("SELECT COUNT(DISTINCT U.ADAPTER_ID) AS ADAPTERS, COALESCE(MIN(U.DAY), 0) AS DAY_LO, "
                              "COUNT(DISTINCT U.DAY) AS DAYS FROM USAGE U JOIN USER US ON US.ID = U.USER_ID "
                              "WHERE :ALL_USERS <> 0 OR US.NAME = :NAME"));
    // An empty name asks for all users. It needs a flag of its own because empty texts bind as
    // NULL, and a comparison with NULL is never true in SQL.
    statement.BindIntByName(QStringLiteral("ALL_USERS"), user.isEmpty() ? 1 : 0);
    statement.BindTextByName(QStringLiteral("NAME"), user);
    if (!statement.Step())
        return false;
    days = static_cast<int32_t>(statement.GetInt64ByName(QStringLiteral("DAYS")));
    // The counts come back as one row even when nothing matches, so "no usage" shows as 0 days
    // here, not as a failed Step.
    if (days <= 0) {
        days = 0;
        return false;
    }
    adapters = static_cast<int32_t>(statement.GetInt64ByName(QStringLiteral("ADAPTERS")));
    firstDay = statement.GetDateByName(QStringLiteral("DAY_LO"));
    return true;
}

int32_t TQuellixDB::GetProcessCount()
{
    // Counts stored paths, excluded ones included. The number can exceed the items of
    // GetProcessUsage, which merges paths of the same base and description.
    return static_cast<int32_t>(SelectInt64(*this, QStringLiteral("SELECT COUNT(*) AS CNT FROM PROCESS"),
                                            QStringLiteral("CNT")));
}

QStringList TQuellixDB::GetExcludedProcesses()
{
    QStringList paths;
    TSQLiteStatement statement(*this, QStringLiteral("SELECT FILE_NAME FROM PROCESS WHERE EXCLUDED <> 0"));
    while (statement.Step())
        paths << statement.GetText(0);
    return paths;
}

bool TQuellixDB::GetMaxSpeeds(int64_t& maxIn, int64_t& maxOut)
{
    maxIn = maxOut = 0;
    // The two maxima are taken separately and may stem from different tests. One of them above 0
    // is enough for a true result.
    TSQLiteStatement statement(*this, QStringLiteral("SELECT COALESCE(MAX(MAX_IN), 0) AS MAX_IN, "
                                                     "COALESCE(MAX(MAX_OUT), 0) AS MAX_OUT FROM SPEEDTEST"));
    if (statement.Step()) {
        maxIn = statement.GetInt64ByName(QStringLiteral("MAX_IN"));
        maxOut = statement.GetInt64ByName(QStringLiteral("MAX_OUT"));
    }
    return maxIn > 0 || maxOut > 0;
}

double TQuellixDB::GetUptimePercent()
{
    // Both sums under one hold of the lock, as one answer.
    TSQLiteLock lock(*this);
    const int64_t pings = SelectInt64(*this, QStringLiteral("SELECT COALESCE(SUM(PING_COUNT), 0) AS TOTAL FROM UPTIME"),
                                      QStringLiteral("TOTAL"));
    // -1 tells "nothing measured" from 0 percent, and leaving here avoids a division by zero
    // below.
    if (pings <= 0)
        return -1;
    const int64_t down = SelectInt64(*this, QStringLiteral("SELECT COALESCE(SUM(DURATION), 0) AS TOTAL FROM DOWNTIME"),
                                     QStringLiteral("TOTAL"));
    // One ping every 10 seconds: the pings give the monitored time in seconds.
    const float monitored = static_cast<float>(pings) * 10.0f;
    // 8640 pings stand for 86400 monitored seconds; with 864 seconds of downtime the result is (1
    // - 0.01) * 100 = 99.
    const float percent = (1.0f - static_cast<float>(down) / monitored) * 100.0f;
    // Downtime can exceed the monitored time: 10 pings and 150 seconds down give -50. The answer
    // is then 0, as a negative one would be mistaken for "nothing measured".
    return percent < 0 ? 0.0 : static_cast<double>(percent);
}

}  // namespace quellix
