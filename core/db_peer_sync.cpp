// The peer exchange's statements of USAGE, PEER, PEER_USAGE and the peers'
// addresses in CONFIG: what an announcement and a reply are made of, and the store
// of a computer's hours (core/peer_sync.h declares the store). Each takes the
// database lock for its own duration.
#include "core/db_peer_sync.h"

#include "core/net_util.h"
#include "core/peer_caps.h"
#include "core/peer_sync.h"
#include "general/sqlite_db.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quellix {

namespace {

uint32_t ParseV4(const QString& text)
{
    in_addr address{};
    return ::inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1 ? address.s_addr : 0;
}

}  // namespace

double NewestUsageDay(TSQLiteDBEx& db)
{
    TSQLiteStatement statement(db, QStringLiteral("SELECT MAX(DAY) AS DAY FROM USAGE"));
    return statement.Step() ? statement.GetDate(0) : 0.0;
}

double NewestPeerDay(TSQLiteDBEx& db, const QString& name)
{
    TSQLiteStatement statement(
        db, QStringLiteral("SELECT MAX(DAY) AS DAY FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = :NAME"));
    statement.BindTextByName(QStringLiteral("NAME"), name);
    return statement.Step() ? statement.GetDate(0) : 0.0;
}

std::vector<TPeerRecord> UsageSince(TSQLiteDBEx& db, double since, uint32_t limit)
{
    std::vector<TPeerRecord> records;
    TSQLiteStatement statement(
        db, QStringLiteral("SELECT DAY, HOUR, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT FROM USAGE WHERE DAY "
                           ">= :DAY GROUP BY DAY, HOUR ORDER BY DAY, HOUR LIMIT :LIMIT"));
    statement.BindDateByName(QStringLiteral("DAY"), since);
    statement.BindInt64ByName(QStringLiteral("LIMIT"), limit);
    while (statement.Step()) {
        TPeerRecord r;
        r.Day = statement.GetDate(0);
        r.Hour = statement.GetInt(1);
        r.DataIn = statement.GetInt64(2);
        r.DataOut = statement.GetInt64(3);
        // A row our own checks would refuse from a peer is not sent to one either.
        if (IsValidPeerRecord(r))
            records.push_back(r);
    }
    return records;
}

void KnownPeers(TSQLiteDBEx& db, const QString& name, bool& known, int64_t& peers)
{
    TSQLiteStatement statement(
        db, QStringLiteral("SELECT (SELECT COUNT(*) FROM PEER WHERE NAME = :NAME), (SELECT COUNT(*) FROM PEER)"));
    statement.BindTextByName(QStringLiteral("NAME"), name);
    known = false;
    peers = 0;
    if (statement.Step()) {
        known = statement.GetInt64(0) != 0;
        peers = statement.GetInt64(1);
    }
}

TStoredPeerAddress StoredPeerAddress(TSQLiteDBEx& db, const QString& name)
{
    TSQLiteStatement statement(
        db, QStringLiteral("SELECT (SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = :KEY), (SELECT PARAM_VALUE FROM "
                           "CONFIG WHERE PARAM_NAME = :HEARD) WHERE EXISTS (SELECT 1 FROM PEER WHERE NAME = :NAME)"));
    statement.BindTextByName(QStringLiteral("KEY"), PeerAddressKey(name));
    statement.BindTextByName(QStringLiteral("HEARD"), PeerHeardKey(name));
    statement.BindTextByName(QStringLiteral("NAME"), name);
    TStoredPeerAddress stored;
    if (statement.Step()) {
        stored.V4 = statement.IsNull(0) ? 0 : ParseV4(statement.GetText(0));
        bool ok = false;
        const qint64 heard = statement.IsNull(1) ? 0 : statement.GetText(1).toLongLong(&ok);
        stored.HeardMs = ok && heard > 0 ? heard : 0;
    }
    return stored;
}

namespace {

void WriteConfigText(TSQLiteDBEx& db, const QString& key, const QString& value)
{
    TSQLiteStatement write(db,
                           QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:KEY, :VALUE)"));
    write.BindTextByName(QStringLiteral("KEY"), key);
    write.BindTextByName(QStringLiteral("VALUE"), value);
    write.Execute();
}

void DeleteConfigText(TSQLiteDBEx& db, const QString& key)
{
    TSQLiteStatement remove(db, QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME = :KEY"));
    remove.BindTextByName(QStringLiteral("KEY"), key);
    remove.Execute();
}

// The computer's last hour stored, as (day, hour); false when it has none.
bool LastPeerHour(TSQLiteDBEx& db, int64_t peerId, double& day, int& hour)
{
    TSQLiteStatement last(db, QStringLiteral("SELECT DAY, HOUR FROM PEER_USAGE WHERE PEER_ID = :ID ORDER BY DAY DESC, "
                                             "HOUR DESC LIMIT 1"));
    last.BindInt64ByName(QStringLiteral("ID"), peerId);
    if (!last.Step())
        return false;
    day = last.GetDate(0);
    hour = last.GetInt(1);
    return true;
}

}  // namespace

TPeerStore StorePeerUsage(TSQLiteDBEx& db, const QString& name, uint32_t hostV4, int64_t heardMs,
                          const std::vector<TPeerRecord>& records, int maxPeers, size_t* keptAsStored)
{
    TSQLiteLock lock(db);
    {
        bool known = false;
        int64_t peers = 0;
        KnownPeers(db, name, known, peers);
        if (!known && peers >= maxPeers)
            return TPeerStore::psTooManyPeers;
    }
    TSQLiteTransaction transaction(db);
    {
        TSQLiteStatement insert(db, QStringLiteral("INSERT OR IGNORE INTO PEER (NAME) VALUES (:NAME)"));
        insert.BindTextByName(QStringLiteral("NAME"), name);
        insert.Execute();
    }
    int64_t peerId = 0;
    {
        TSQLiteStatement id(db, QStringLiteral("SELECT ID FROM PEER WHERE NAME = :NAME"));
        id.BindTextByName(QStringLiteral("NAME"), name);
        if (id.Step())
            peerId = id.GetInt64(0);
    }
    // An address taken over from another one adds only what comes after the newest
    // hour stored when it was taken, at this pull and every later one: what an earlier
    // address gave is never rewritten. The mark stays until the next address change.
    const uint32_t storedV4 = StoredPeerAddress(db, name).V4;
    int64_t floor = StoredPeerFloor(db, name);
    if (storedV4 != 0 && storedV4 != hostV4) {
        double lastDay = 0;
        int lastHour = 0;
        floor = LastPeerHour(db, peerId, lastDay, lastHour) ? PeerHourIndex(lastDay, lastHour) : -1;
        if (floor >= 0)
            WriteConfigText(db, PeerFloorKey(name), QString::number(floor));
        else
            DeleteConfigText(db, PeerFloorKey(name));
    }
    size_t kept = 0;
    {
        TSQLiteStatement insert(
            db, QStringLiteral("INSERT OR REPLACE INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                               "(:ID, :DAY, :HOUR, :DATA_IN, :DATA_OUT)"));
        insert.BindInt64ByName(QStringLiteral("ID"), peerId);
        for (const TPeerRecord& r : records) {
            if (PeerHourIndex(r.Day, r.Hour) <= floor) {
                ++kept;
                continue;
            }
            insert.BindDateByName(QStringLiteral("DAY"), r.Day);
            insert.BindIntByName(QStringLiteral("HOUR"), r.Hour);
            insert.BindInt64ByName(QStringLiteral("DATA_IN"), r.DataIn);
            insert.BindInt64ByName(QStringLiteral("DATA_OUT"), r.DataOut);
            insert.Execute();
        }
    }
    WriteConfigText(db, PeerAddressKey(name), IPv4ToStr(hostV4));
    WriteConfigText(db, PeerHeardKey(name), QString::number(heardMs));
    // The address is the computer's now: a note that it announced the name besides
    // the one that held it is over.
    if (storedV4 != hostV4) {
        TSQLiteStatement remove(db, QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME = :KEY AND "
                                                   "substr(PARAM_VALUE, 1, instr(PARAM_VALUE, ' ') - 1) = :ADDRESS"));
        remove.BindTextByName(QStringLiteral("KEY"), PeerConflictKey(name));
        remove.BindTextByName(QStringLiteral("ADDRESS"), IPv4ToStr(hostV4));
        remove.Execute();
    }
    transaction.Commit();
    if (keptAsStored)
        *keptAsStored = kept;
    return TPeerStore::psStored;
}

int64_t StoredPeerFloor(TSQLiteDBEx& db, const QString& name)
{
    TSQLiteStatement statement(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = :KEY"));
    statement.BindTextByName(QStringLiteral("KEY"), PeerFloorKey(name));
    if (!statement.Step() || statement.IsNull(0))
        return -1;
    bool ok = false;
    const qint64 floor = statement.GetText(0).toLongLong(&ok);
    return ok && floor >= 0 ? floor : -1;
}

void NotePeerConflict(TSQLiteDBEx& db, const QString& name, uint32_t otherV4, int64_t heardMs)
{
    TSQLiteLock lock(db);
    WriteConfigText(db, PeerConflictKey(name), IPv4ToStr(otherV4) + QLatin1Char(' ') + QString::number(heardMs));
}

std::vector<TPeerConflict> PeerConflicts(TSQLiteDBEx& db, int64_t sinceMs)
{
    // Only names whose usage is kept: a conflict of a computer removed since says nothing,
    // and neither does one that names the address the usage comes from now (the other
    // announcer was the computer itself, which has moved there since).
    TSQLiteStatement statement(
        db, QStringLiteral("SELECT NAME, (SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = :PREFIX || NAME) AS OTHER, "
                           "(SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = :ADDRESS || NAME) AS HOLDER FROM PEER "
                           "ORDER BY NAME"));
    statement.BindTextByName(QStringLiteral("PREFIX"), PeerConflictKey(QString()));
    statement.BindTextByName(QStringLiteral("ADDRESS"), PeerAddressKey(QString()));
    std::vector<TPeerConflict> conflicts;
    while (statement.Step()) {
        if (statement.IsNull(1))
            continue;
        const QStringList parts = statement.GetText(1).split(QLatin1Char(' '));
        bool ok = false;
        const qint64 heard = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        const uint32_t v4 = parts.isEmpty() ? 0 : ParseV4(parts[0]);
        const uint32_t holder = statement.IsNull(2) ? 0 : ParseV4(statement.GetText(2));
        if (ok && v4 != 0 && v4 != holder && heard >= sinceMs)
            conflicts.push_back({statement.GetText(0), v4, heard});
    }
    return conflicts;
}

}  // namespace quellix
