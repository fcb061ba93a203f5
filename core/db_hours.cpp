// The weekly peak-hours schedule's rows (table HOUR) as the settings' grid reads and
// writes them. Which hour is which status right now is the usage queries' business
// (GetCurrentHourStatus); this file only moves whole rows.
#include "core/db.h"

namespace quellix {

namespace {

THourStatus StatusOfLetter(const QString& text)
{
    // Only the first letter counts; anything unknown is peak, the safe default for
    // a quota that must not under-count.
    const QChar letter = text.isEmpty() ? QChar() : text.at(0);
    if (letter == QLatin1Char('I'))
        return hsIgnoreHour;
    if (letter == QLatin1Char('N'))
        return hsOffPeakHour;
    return hsOnPeakHour;
}

QString LetterOfStatus(THourStatus status)
{
    switch (status) {
    case hsOffPeakHour:
        return QStringLiteral("N");
    case hsIgnoreHour:
        return QStringLiteral("I");
    case hsOnPeakHour:
        break;
    }
    return QStringLiteral("P");
}

}  // namespace

std::vector<TQuellixDB::THourRow> TQuellixDB::ReadHourStatuses()
{
    std::vector<THourRow> rows;
    TSQLiteStatement statement(*this, QStringLiteral("SELECT WEEK_DAY, HOUR_DAY, STATUS FROM HOUR"));
    while (statement.Step()) {
        THourRow row;
        row.WeekDay = statement.GetInt(0);
        row.Hour = statement.GetInt(1);
        row.Status = StatusOfLetter(statement.GetText(2));
        rows.push_back(row);
    }
    return rows;
}

int TQuellixDB::WriteHourStatuses(const std::vector<THourRow>& rows)
{
    int changed = 0;
    {
        TSQLiteLock lock(*this);
        TSQLiteTransaction transaction(*this);
        {
            // "STATUS <> :STATUS" leaves rows that are already right untouched, so
            // a save after a few clicks rewrites only those hours.
            TSQLiteStatement update(*this, QStringLiteral("UPDATE HOUR SET STATUS = :STATUS WHERE WEEK_DAY = :WEEK_DAY "
                                                          "AND HOUR_DAY = :HOUR_DAY AND STATUS <> :STATUS"));
            for (const THourRow& row : rows) {
                update.BindTextByName(QStringLiteral("STATUS"), LetterOfStatus(row.Status));
                update.BindIntByName(QStringLiteral("WEEK_DAY"), row.WeekDay);
                update.BindIntByName(QStringLiteral("HOUR_DAY"), row.Hour);
                update.Execute();
                changed += Changes();
            }
        }
        transaction.Commit();
    }
    ResetHourStatusCache();
    return changed;
}

}  // namespace quellix
