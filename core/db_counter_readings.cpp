// The kernel counters the booked usage ends at, one CONFIG row per local adapter (its
// name the adapter's under TOwnRow::CounterReading, the value "<boot id> <index> <in>
// <out>"), and the booking of what a copy that ended without its last save left
// behind: the rise of each counter since, exactly once. Which readings to store and
// when is the registry's and the recorder's.
#include "core/db.h"

#include "core/config_rows.h"
#include "general/log.h"

#include <QStringList>

namespace quellix {

namespace {

const QString kPrefix = OwnConfigRowName(TOwnRow::CounterReading);

// A boot id is a UUID; anything else in the row is not ours to trust.
bool PlausibleBootId(const QString& id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id)
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || c == QLatin1Char('-')))
            return false;
    return true;
}

}  // namespace

std::vector<TAdapterHourUsage> CounterGaps(const TCounterReadings& stored, const TCounterReadings& current)
{
    std::vector<TAdapterHourUsage> gaps;
    if (stored.BootId.isEmpty() || stored.BootId != current.BootId)
        return gaps;
    for (const TCounterReading& now : current.Adapters) {
        for (const TCounterReading& then : stored.Adapters) {
            if (then.AdapterName != now.AdapterName)
                continue;
            // Another link under the old name, or counters that went back (a driver
            // that reset them): what moved in between cannot be told.
            if (then.IfIndex == 0 || then.IfIndex != now.IfIndex || now.In < then.In || now.Out < then.Out)
                break;
            if (now.In != then.In || now.Out != then.Out)
                gaps.push_back({now.AdapterName, static_cast<int64_t>(now.In - then.In),
                                static_cast<int64_t>(now.Out - then.Out)});
            break;
        }
    }
    return gaps;
}

QString DropCounterReadingsSql()
{
    return QStringLiteral("DELETE FROM CONFIG WHERE substr(PARAM_NAME, 1, %1) = '%2'")
        .arg(kPrefix.size())
        .arg(kPrefix);
}

void DropCounterReadings(TSQLiteDB& db)
{
    db.Exec(DropCounterReadingsSql());
}

TCounterReadings TQuellixDB::ReadCounterReadings()
{
    TSQLiteLock lock(*this);
    TCounterReadings readings;
    TSQLiteStatement statement(
        *this, QStringLiteral("SELECT PARAM_NAME, PARAM_VALUE FROM CONFIG WHERE substr(PARAM_NAME, 1, :LENGTH) = "
                              ":PREFIX ORDER BY PARAM_NAME"));
    statement.BindIntByName(QStringLiteral("LENGTH"), static_cast<int32_t>(kPrefix.size()));
    statement.BindTextByName(QStringLiteral("PREFIX"), kPrefix);
    while (statement.Step()) {
        const QString name = statement.GetText(0).mid(kPrefix.size());
        const QStringList parts = statement.GetText(1).split(QLatin1Char(' '));
        if (name.isEmpty() || parts.size() != 4 || !PlausibleBootId(parts[0]))
            continue;
        bool okIndex = false;
        bool okIn = false;
        bool okOut = false;
        TCounterReading reading{name, parts[1].toUInt(&okIndex), parts[2].toULongLong(&okIn),
                                parts[3].toULongLong(&okOut)};
        if (!okIndex || !okIn || !okOut)
            continue;
        // One boot per set: rows of two boots are none this boot can use.
        if (readings.BootId.isEmpty())
            readings.BootId = parts[0];
        else if (readings.BootId != parts[0])
            return {};
        readings.Adapters.push_back(std::move(reading));
    }
    return readings;
}

void TQuellixDB::WriteCounterReadings(TReadingsChange change, const TCounterReadings& readings)
{
    if (change == TReadingsChange::Keep)
        return;
    DropCounterReadings(*this);
    if (change == TReadingsChange::Clear || !PlausibleBootId(readings.BootId))
        return;
    TSQLiteStatement insert(*this,
                            QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, :VALUE)"));
    for (const TCounterReading& reading : readings.Adapters) {
        insert.BindTextByName(QStringLiteral("NAME"), kPrefix + reading.AdapterName);
        insert.BindTextByName(QStringLiteral("VALUE"), QStringLiteral("%1 %2 %3 %4")
                                                           .arg(readings.BootId)
                                                           .arg(reading.IfIndex)
                                                           .arg(reading.In)
                                                           .arg(reading.Out));
        insert.Execute();
    }
}

std::vector<TAdapterHourUsage> TQuellixDB::BookCounterGaps(TMinuteBooking booking)
{
    AwaitCheck();
    TSQLiteLock lock(*this);
    TSQLiteTransaction transaction(*this, TTransactionMode::Immediate);
    const std::vector<TAdapterHourUsage> gaps = CounterGaps(ReadCounterReadings(), booking.Readings);
    // Only the rows the gaps go to: nothing else of the registry is saved here.
    std::vector<TAdapterRecord> adapters;
    for (const TAdapterRecord& adapter : booking.Adapters)
        for (const TAdapterHourUsage& gap : gaps)
            if (gap.AdapterName == adapter.Name)
                adapters.push_back(adapter);
    booking.Adapters = std::move(adapters);
    booking.Usage = gaps;
    booking.ApplicationsAdapter.clear();
    booking.Processes.clear();
    booking.ReadingsChange = TReadingsChange::Replace;
    WriteBooking(booking);
    transaction.Commit();
    return gaps;
}

}  // namespace quellix
