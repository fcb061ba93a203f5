// The automatic reports' SQL: the AUTOREPORT rows and the tables' queries; see
// db_auto_reports.h.
#include "core/db_auto_reports.h"

#include "core/auto_reports.h"
#include "core/db.h"
#include "general/log.h"
#include "general/sqlite_db.h"

namespace quellix {

namespace {

// Picks the SQL text for one table. Each query uses the same two parameters, :DATE_FROM and
// :DATE_TO, because QueryAutoReportTable binds both by name whatever the table.
QString TableQuery(TAutoReportQuery query)
{
    switch (query) {
    case TAutoReportQuery::Usage:
        // The numbers in GROUP BY and ORDER BY are column positions: 3 is USER_NAME and 4 is DAY,
        // giving one row per user and day. A column added before them shifts both clauses. A row
        // whose STATUS is NULL fails the <> test and is left out too.
        return QStringLiteral("SELECT SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT, "
                              "USER_NAME, DAY FROM USAGE_WITH_STATUS WHERE DAY BETWEEN "
                              ":DATE_FROM AND :DATE_TO AND STATUS <> 'I' GROUP BY 3, 4 "
                              "ORDER BY 3, 4");
    case TAutoReportQuery::Applications:
        // Here position 3 is DATA_BOTH and 5 is FILE_DESC, so the largest total comes first and
        // equal totals sort by description.
        return QStringLiteral("SELECT SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT, "
                              "SUM(DATA_IN + DATA_OUT) AS DATA_BOTH, FILE_BASE, FILE_DESC FROM "
                              "PROCESS_USAGE_WITH_STATUS WHERE DAY BETWEEN :DATE_FROM AND "
                              ":DATE_TO AND STATUS <> 'I' AND EXCLUDED = 0 GROUP BY FILE_BASE, "
                              "FILE_DESC ORDER BY 3 DESC, 5 ASC");
    case TAutoReportQuery::SpeedTests:
        // date() cuts off the time of day, so a test at 14:30 on the last day still counts as that
        // day.
        return QStringLiteral("SELECT * FROM SPEEDTEST WHERE date(TIMESTAMP) BETWEEN "
                              ":DATE_FROM AND :DATE_TO ORDER BY TIMESTAMP");
    case TAutoReportQuery::Uptime:
        return QStringLiteral("SELECT * FROM UPTIME WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO ORDER BY DAY, HOUR");
    case TAutoReportQuery::Downtime:
        return QStringLiteral("SELECT * FROM DOWNTIME WHERE DAY BETWEEN "
                              ":DATE_FROM AND :DATE_TO ORDER BY DAY, STARTED");
    }
    // Reached only by a value that matches no case above; a new enumerator needs its own case.
    return QString();
}

}  // namespace

void QueryAutoReportTable(TQuellixDB& db, TAutoReportQuery query, TDateTime firstDay, TDateTime lastDay,
                          const std::function<void(TSQLiteStatement&)>& read)
{
    TSQLiteStatement statement(db, TableQuery(query));
    statement.BindDateByName(QStringLiteral("DATE_FROM"), firstDay);
    statement.BindDateByName(QStringLiteral("DATE_TO"), lastDay);
    // The statement ends with this call, so read must take out what it needs and keep no reference
    // to it.
    read(statement);
}

std::vector<std::unique_ptr<TAutoReport>> LoadAutoReportRows(TQuellixDB& db)
{
    std::vector<std::unique_ptr<TAutoReport>> items;
    TSQLiteStatement statement(db, QStringLiteral("SELECT * FROM AUTOREPORT ORDER BY PERIOD"));
    while (statement.Step()) {
        auto report = std::make_unique<TAutoReport>();
        const QString name = statement.GetTextByName(QStringLiteral("NAME"));
        report->Name = QUuid::fromString(name);
        // fromString gives a null QUuid for text it cannot parse. The skipped row stays in the
        // table.
        if (report->Name.isNull()) {
            qCWarning(lcReport) << "an automatic report with the name" << name << "is not a GUID: left out";
            continue;
        }
        report->Output = static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("OUTPUT")));
        report->Period = static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("PERIOD")));
        report->Format = static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("FORMAT")));
        report->SetContent(static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("CONTENT"))));
        report->Target = statement.GetTextByName(QStringLiteral("TARGET"));
        report->LastRun = statement.GetDateByName(QStringLiteral("LAST_RUN"));
        items.push_back(std::move(report));
    }
    return items;
}

// Reports missing from the vector keep their rows; removal goes through DeleteAutoReportRow. No
// transaction is opened here, so a caller that needs all rows or none must hold one.
void SaveAutoReportRows(TQuellixDB& db, const std::vector<std::unique_ptr<TAutoReport>>& reports)
{
    TSQLiteStatement statement(db,
                               QStringLiteral("INSERT OR REPLACE INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, "
                                              "TARGET, LAST_RUN, CONTENT) VALUES (:NAME, :OUTPUT, :PERIOD, "
                                              ":FORMAT, :TARGET, :LAST_RUN, :CONTENT)"));
    // One prepared statement serves all reports; each pass binds all seven parameters again, so no
    // value carries over from the previous report.
    for (const auto& report : reports) {
        statement.BindTextByName(QStringLiteral("NAME"), report->NameText());
        statement.BindIntByName(QStringLiteral("OUTPUT"), report->Output);
        statement.BindIntByName(QStringLiteral("PERIOD"), report->Period);
        statement.BindIntByName(QStringLiteral("FORMAT"), report->Format);
        statement.BindIntByName(QStringLiteral("CONTENT"), report->GetContent());
        statement.BindTextByName(QStringLiteral("TARGET"), report->Target);
        statement.BindDateByName(QStringLiteral("LAST_RUN"), report->LastRun);
        statement.Execute();
    }
}

int DeleteAutoReportRow(TQuellixDB& db, const QUuid& name)
{
    TSQLiteStatement statement(db, QStringLiteral("DELETE FROM AUTOREPORT WHERE NAME = :NAME"));
    // SQLite compares text case-sensitively by default, so the name is put in braces and upper
    // case: {ab12...} would not match a stored {AB12...}.
    statement.BindTextByName(QStringLiteral("NAME"), name.toString(QUuid::WithBraces).toUpper());
    statement.Step();
    // Read straight after Step, since SQLite's count is that of the connection's latest write.
    return statement.DB().Changes();
}

}  // namespace quellix
