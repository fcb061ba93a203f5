// The named writes of the adapter registry's minute save (adapters, users, the
// hour's usage and the Applications row with its applications) and the import of
// the previous version's usage. Each takes the database lock for its own
// duration; the transaction, and when and what to save, stay the caller's.
#include "core/db.h"

#include "general/files.h"

#include <utility>

namespace quellix {

// Saves one booking as a unit. That matters because the usage is added to what the hour already
// holds: if half of a booking stayed behind and the caller saved it again, that half would count
// twice.
void TQuellixDB::SaveMinute(const TMinuteBooking& booking)
{
    // The wait comes before the lock is taken; waiting with the lock held would keep other threads
    // out of the database for as long.
    AwaitCheck();
    TSQLiteLock lock(*this);
    TSQLiteTransaction transaction(*this);
    WriteBooking(booking);
    transaction.Commit();
}

// One transaction covers the whole list, so Commit is reached only when each booking went through.
// After an exception the list has to be treated as unsaved as a whole, not from the failed booking
// on.
void TQuellixDB::SaveMinutes(const std::vector<TMinuteBooking>& bookings)
{
    AwaitCheck();
    TSQLiteLock lock(*this);
    TSQLiteTransaction transaction(*this);
    for (const TMinuteBooking& booking : bookings)
        WriteBooking(booking);
    transaction.Commit();
}

// Opens no transaction and takes no lock itself; SaveMinute and SaveMinutes hold both around it.
// The lock is taken again further down, in UpsertAdapters and BookApplicationsHour, so it has to
// allow nested holds by one thread.
void TQuellixDB::WriteBooking(const TMinuteBooking& booking)
{
    // Adapters and user go first: the usage statements look up their ids by name, and a name not
    // stored yet would give NULL instead of an id.
    UpsertAdapters(booking.Adapters, booking.LastSeen);
    AddUser(booking.User);
    AddHourUsage(booking.User, booking.Day, booking.Hour, booking.Usage);
    // An empty adapter name means the booking has no Applications row; its Processes are then not
    // looked at.
    if (!booking.ApplicationsAdapter.isEmpty())
        BookApplicationsHour(booking.ApplicationsAdapter, booking.User, booking.Day, booking.Hour,
                             booking.Processes);
    // Written in the same transaction as the usage, so stored readings and booked usage cannot
    // drift apart when a save fails.
    WriteCounterReadings(booking.ReadingsChange, booking.Readings);
}

std::vector<TAdapterRecord> TQuellixDB::ReadAdapters()
{
    std::vector<TAdapterRecord> adapters;
    // The columns are read by position below, so a change to this list has to be made there too.
    // Ordering by ID keeps the sequence the same from one read to the next.
    TSQLiteStatement statement(*this, QStringLiteral("SELECT NAME, DESC, KIND, ACTIVE FROM ADAPTER ORDER BY ID"));
    while (statement.Step()) {
        TAdapterRecord record;
        record.Name = statement.GetText(0);
        record.Description = statement.GetText(1);
        record.Kind = static_cast<uint8_t>(statement.GetInt(2));
        record.Active = statement.GetInt(3) != 0;
        adapters.push_back(std::move(record));
    }
    return adapters;
}

void TQuellixDB::RenameAdapter(const QString& oldName, const QString& newName)
{
    // Usage rows refer to the adapter by its ID, so they stay with it under the new name. When no
    // adapter has the old name, nothing changes and no error is raised.
    TSQLiteStatement statement(*this, QStringLiteral("UPDATE ADAPTER SET NAME = :NEW WHERE NAME = :OLD"));
    statement.BindTextByName(QStringLiteral("OLD"), oldName);
    statement.BindTextByName(QStringLiteral("NEW"), newName);
    statement.Execute();
}

// Updates by name first and inserts only what the update did not find. KIND is written on
// insertion alone; for a known adapter the stored kind stays, whatever the record says.
void TQuellixDB::UpsertAdapters(const std::vector<TAdapterRecord>& adapters, TDateTime lastSeen)
{
    // One hold of the lock for both statements: the rows found missing are still
    // missing when they are inserted.
    TSQLiteLock lock(*this);
    // Points into the caller's vector, which stays unchanged until this method returns, so no
    // record is copied.
    std::vector<const TAdapterRecord*> missing;
    {
        TSQLiteStatement update(*this, QStringLiteral("UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE, "
                                                      "LAST_SEEN = :LAST_SEEN WHERE NAME = :NAME"));
        // Bound once for all adapters: the statement has to keep this value from one Execute to
        // the next, while the other three are bound anew in each round.
        update.BindDateTimeByName(QStringLiteral("LAST_SEEN"), lastSeen);
        for (const TAdapterRecord& adapter : adapters) {
            update.BindTextByName(QStringLiteral("NAME"), adapter.Name);
            update.BindTextByName(QStringLiteral("DESC"), adapter.Description);
            update.BindBoolByName(QStringLiteral("ACTIVE"), adapter.Active);
            update.Execute();
            // SQLite counts a matched row as changed even if its values stay the same, so 0 means
            // the name is not stored. The count belongs to the latest write and must be read
            // before another one. An unknown adapter that is not active gets no row.
            if (Changes() == 0 && adapter.Active)
                missing.push_back(&adapter);
        }
    }
    if (missing.empty())
        return;
    TSQLiteStatement insert(*this, QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES "
                                                  "(:NAME, :DESC, :KIND, :ACTIVE, :LAST_SEEN)"));
    insert.BindDateTimeByName(QStringLiteral("LAST_SEEN"), lastSeen);
    for (const TAdapterRecord* adapter : missing) {
        insert.BindTextByName(QStringLiteral("NAME"), adapter->Name);
        insert.BindTextByName(QStringLiteral("DESC"), adapter->Description);
        insert.BindIntByName(QStringLiteral("KIND"), adapter->Kind);
        insert.BindBoolByName(QStringLiteral("ACTIVE"), adapter->Active);
        insert.Execute();
    }
}

bool TQuellixDB::DeleteAdapter(const QString& name)
{
    TSQLiteStatement statement(*this, QStringLiteral("DELETE FROM ADAPTER WHERE NAME = :NAME"));
    statement.BindTextByName(QStringLiteral("NAME"), name);
    statement.Execute();
    // False means that no adapter had this name; that is not treated as an error.
    return Changes() > 0;
}

QStringList TQuellixDB::GetUserNames()
{
    QStringList names;
    TSQLiteStatement statement(*this, QStringLiteral("SELECT NAME FROM USER ORDER BY NAME"));
    while (statement.Step())
        names << statement.GetTextByName(QStringLiteral("NAME"));
    return names;
}

void TQuellixDB::AddUser(const QString& name)
{
    // A name already stored is passed over and keeps its ID, so this can run with each booking.
    TSQLiteStatement statement(*this, QStringLiteral("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)"));
    statement.BindTextByName(QStringLiteral("NAME"), name);
    statement.Execute();
}

// Adds to the hour, it does not set it: a row holding 100 bytes in and a booking of 20 give 120,
// and the same booking again gives 140. "excluded" in the SQL is the row that could not be
// inserted. The conflict clause needs a unique index over adapter, user, day and hour.
void TQuellixDB::AddHourUsage(const QString& user, TDateTime day, int hour,
                              const std::vector<TAdapterHourUsage>& usage)
{
    if (usage.empty())
        return;
    TSQLiteStatement statement(
        *this, QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT "
                              "ID FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE "
                              "USER.NAME = :USER_NAME),:DAY, :HOUR, :DATA_IN, :DATA_OUT) ON CONFLICT(ADAPTER_ID, "
                              "USER_ID, DAY, HOUR) DO UPDATE SET DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = "
                              "DATA_OUT + excluded.DATA_OUT"));
    statement.BindDateByName(QStringLiteral("DAY"), day);
    statement.BindIntByName(QStringLiteral("HOUR"), hour);
    statement.BindTextByName(QStringLiteral("USER_NAME"), user);
    for (const TAdapterHourUsage& row : usage) {
        statement.BindInt64ByName(QStringLiteral("DATA_IN"), row.DataIn);
        statement.BindInt64ByName(QStringLiteral("DATA_OUT"), row.DataOut);
        statement.BindTextByName(QStringLiteral("ADAPTER_NAME"), row.AdapterName);
        statement.Execute();
    }
}

// Works in a fixed order: make sure the hour's row exists, get its ID, store unknown applications,
// add their usage, then compute the row's sums. Each step needs what the one before it left. With
// no processes the row is still created and its sums are computed again.
void TQuellixDB::BookApplicationsHour(const QString& applicationsAdapter, const QString& user, TDateTime day,
                                      int hour, const std::vector<TProcessHourUsage>& processes)
{
    // The row's id stays valid only while no other thread writes in between.
    TSQLiteLock lock(*this);
    // Shared by the insert and the select below, so both name the same adapter, user, day and
    // hour.
    auto bindRow = [&](TSQLiteStatement& statement) {
        statement.BindDateByName(QStringLiteral("DAY"), day);
        statement.BindIntByName(QStringLiteral("HOUR"), hour);
        statement.BindTextByName(QStringLiteral("USER_NAME"), user);
        statement.BindTextByName(QStringLiteral("ADAPTER_NAME"), applicationsAdapter);
    };
    {
        // The zeros only hold the place, as the last update sets the figures. IGNORE leaves an
        // existing row alone, and with it the ID that its PROCESS_USAGE rows refer to.
        TSQLiteStatement insert(
            *this, QStringLiteral("INSERT OR IGNORE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                  "VALUES ((SELECT ID FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID "
                                  "FROM USER WHERE USER.NAME = :USER_NAME),:DAY, :HOUR, 0, 0)"));
        bindRow(insert);
        insert.Execute();
    }
    int64_t usageId = 0;
    {
        TSQLiteStatement select(
            *this, QStringLiteral("SELECT ID FROM USAGE WHERE ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE "
                                  "ADAPTER.NAME = :ADAPTER_NAME) AND USER_ID = (SELECT ID FROM USER WHERE USER.NAME "
                                  "= :USER_NAME) AND DAY = :DAY AND HOUR = :HOUR"));
        bindRow(select);
        // An unknown adapter or user makes its subselect NULL, the comparison is then never true
        // and no row comes back. Stopping here keeps usage from being booked under ID 0.
        if (!select.Step() || select.IsNull(0))
            throw ESQLiteException(QStringLiteral("Failed to get USAGE.ID"));
        usageId = select.GetInt64(0);
    }
    if (!processes.empty()) {
        {
            // A path already stored keeps its base and description; a new description for it is
            // not taken over. All paths are stored before the next statement looks up their IDs.
            TSQLiteStatement insert(*this, QStringLiteral("INSERT OR IGNORE INTO PROCESS (FILE_NAME, FILE_BASE, "
                                                          "FILE_DESC) VALUES (:FILE_NAME, :FILE_BASE, :FILE_DESC)"));
            for (const TProcessHourUsage& process : processes) {
                // Both columns are NOT NULL and empty texts bind as NULL: a path
                // ending in a separator, or a missing description, must not fail
                // every save.
                QString base = FileBase(process.ImagePath);
                if (base.isEmpty())
                    base = process.ImagePath;
                insert.BindTextByName(QStringLiteral("FILE_NAME"), process.ImagePath);
                insert.BindTextByName(QStringLiteral("FILE_BASE"), base);
                insert.BindTextByName(QStringLiteral("FILE_DESC"),
                                      process.Description.isEmpty() ? base : process.Description);
                insert.Execute();
            }
        }
        TSQLiteStatement insert(
            *this, QStringLiteral("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES "
                                  "(:USAGE_ID, (SELECT ID FROM PROCESS WHERE FILE_NAME = :FILE_NAME), :DATA_IN, "
                                  ":DATA_OUT) ON CONFLICT(USAGE_ID, PROCESS_ID) DO UPDATE SET DATA_IN = DATA_IN + "
                                  "excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT"));
        // The row ID is the same for the whole list. An application listed twice is added up by
        // the conflict clause.
        insert.BindInt64ByName(QStringLiteral("USAGE_ID"), usageId);
        for (const TProcessHourUsage& process : processes) {
            insert.BindInt64ByName(QStringLiteral("DATA_IN"), process.DataIn);
            insert.BindInt64ByName(QStringLiteral("DATA_OUT"), process.DataOut);
            insert.BindTextByName(QStringLiteral("FILE_NAME"), process.ImagePath);
            insert.Execute();
        }
    }
    // The Applications row of the hour is always the sum of its applications that
    // are not excluded.
    TSQLiteStatement update(
        *this, QStringLiteral("UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(DATA_IN), 0) FROM PROCESS_USAGE JOIN "
                              "PROCESS ON PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND "
                              "EXCLUDED = 0), DATA_OUT = (SELECT IFNULL(SUM(DATA_OUT), 0) FROM PROCESS_USAGE JOIN "
                              "PROCESS ON PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND "
                              "EXCLUDED = 0) WHERE ID = :ID"));
    // Computed from the stored parts, not added to: with applications of 30 and 20 bytes and an
    // excluded one of 50, the row gets 50. A changed EXCLUDED flag therefore takes effect on this
    // hour with its next booking. Without counted applications IFNULL gives 0.
    update.BindInt64ByName(QStringLiteral("ID"), usageId);
    update.Execute();
}

// Copies the old table row by row and opens no transaction, so the caller decides what remains
// when an exception ends it half way. The lock covers this database, not the old one.
void TQuellixDB::ImportOldUsage(TSQLiteDB& old)
{
    static const QStringList kOldUsageColumns = {QStringLiteral("USER_NAME"), QStringLiteral("DAY"),
                                                 QStringLiteral("HOUR"), QStringLiteral("DATA_IN"),
                                                 QStringLiteral("DATA_OUT")};
    TSQLiteLock lock(*this);
    // Users are collected and stored before the copy, because the insert below finds their IDs by
    // name.
    QStringList users;
    {
        TSQLiteStatement select(old, QStringLiteral("SELECT DISTINCT USER_NAME FROM USAGE"));
        while (select.Step())
            users.append(select.GetText(0));
    }
    for (const QString& user : users)
        AddUser(user);

    // REPLACE overwrites an hour that is already there, where AddHourUsage would add to it, so a
    // second import does not double the figures. All the old usage goes to an active adapter,
    // which must exist beforehand.
    TSQLiteStatement target(
        *this, QStringLiteral("INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                              "VALUES ((SELECT ID FROM ADAPTER WHERE ACTIVE = 1 LIMIT 1), (SELECT ID FROM USER WHERE "
                              "NAME = ?), ?, ?, ?, ?)"));
    // SELECT * leaves the column order to the old table, so the values are fetched by name.
    TSQLiteStatement source(old, QStringLiteral("SELECT * FROM USAGE"));
    // A missing column would read as 0 and book every hour to day 0.
    for (const QString& column : kOldUsageColumns)
        if (!source.ColumnNames().contains(column, Qt::CaseInsensitive))
            throw ESQLiteException(QStringLiteral("no such column: ") + column);
    while (source.Step()) {
        // The numbers 1 to 5 follow the question marks of the insert: user, day, hour, data in,
        // data out. The adapter is found by the statement itself.
        target.BindText(1, source.GetTextByName(QStringLiteral("USER_NAME")));
        // A NULL stays NULL, which the NOT NULL columns refuse.
        if (source.IsNullByName(QStringLiteral("DAY")))
            target.BindNull(2);
        else
            target.BindDate(2, static_cast<TDateTime>(source.GetInt64ByName(QStringLiteral("DAY"))));
        target.BindInt(3, source.GetIntByName(QStringLiteral("HOUR")));
        target.BindInt64(4, source.GetInt64ByName(QStringLiteral("DATA_IN")));
        target.BindInt64(5, source.GetInt64ByName(QStringLiteral("DATA_OUT")));
        target.Execute();
    }
}

}  // namespace quellix
