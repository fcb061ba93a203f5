// The limits of PEER_USAGE and the statements that keep them; see peer_caps.h.
#include "core/peer_caps.h"

#include "general/sqlite_db.h"

#include <QString>

#include <vector>

namespace quellix {

TPeerUsageCapped CapPeerUsage(TSQLiteDB& db)
{
    TPeerUsageCapped capped;
    bool beyond = false;
    {
        // The hour counts come from the unique index alone.
        TSQLiteStatement check(
            db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM PEER_USAGE WHERE DATA_IN > :MAX OR DATA_OUT > :MAX) OR "
                               "EXISTS (SELECT 1 FROM PEER_USAGE GROUP BY PEER_ID HAVING COUNT(*) > :HOURS)"));
        check.BindInt64ByName(QStringLiteral("MAX"), kMaxPeerBytesPerHour);
        check.BindInt64ByName(QStringLiteral("HOURS"), kMaxPeerHours);
        beyond = check.Step() && check.GetInt64(0) != 0;
    }
    if (!beyond)
        return capped;
    {
        TSQLiteStatement lower(db, QStringLiteral("UPDATE PEER_USAGE SET DATA_IN = MIN(DATA_IN, :MAX), DATA_OUT = "
                                                  "MIN(DATA_OUT, :MAX) WHERE DATA_IN > :MAX OR DATA_OUT > :MAX"));
        lower.BindInt64ByName(QStringLiteral("MAX"), kMaxPeerBytesPerHour);
        lower.Execute();
        capped.ValuesLowered = db.Changes();
    }
    std::vector<int64_t> peers;
    {
        TSQLiteStatement many(
            db, QStringLiteral("SELECT PEER_ID FROM PEER_USAGE GROUP BY PEER_ID HAVING COUNT(*) > :HOURS"));
        many.BindInt64ByName(QStringLiteral("HOURS"), kMaxPeerHours);
        while (many.Step())
            peers.push_back(many.GetInt64(0));
    }
    for (const int64_t peer : peers)
        capped.HoursRemoved += TrimPeerHours(db, peer);
    return capped;
}

namespace {

const QString kLimitsMark = QStringLiteral("PeerUsageLimits");

QString LimitsText()
{
    return QStringLiteral("%1 hours, %2 bytes").arg(kMaxPeerHours).arg(kMaxPeerBytesPerHour);
}

}  // namespace

TPeerUsageCapped EnsurePeerUsageLimits(TSQLiteDB& db)
{
    {
        TSQLiteStatement mark(db, QStringLiteral("SELECT (SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = :NAME) IS "
                                                 ":VALUE OR NOT EXISTS (SELECT 1 FROM PEER_USAGE)"));
        mark.BindTextByName(QStringLiteral("NAME"), kLimitsMark);
        mark.BindTextByName(QStringLiteral("VALUE"), LimitsText());
        if (mark.Step() && mark.GetInt64(0) != 0)
            return {};
    }
    const TPeerUsageCapped capped = CapPeerUsage(db);
    TSQLiteStatement write(db,
                           QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, :VALUE)"));
    write.BindTextByName(QStringLiteral("NAME"), kLimitsMark);
    write.BindTextByName(QStringLiteral("VALUE"), LimitsText());
    write.Execute();
    return capped;
}

int64_t TrimPeerHours(TSQLiteDB& db, int64_t peerId)
{
    // The oldest hour still kept, then everything before it, through the unique index.
    TSQLiteStatement trim(
        db, QStringLiteral("DELETE FROM PEER_USAGE WHERE PEER_ID = :ID AND (DAY, HOUR) < (SELECT DAY, HOUR FROM "
                           "PEER_USAGE WHERE PEER_ID = :ID ORDER BY DAY DESC, HOUR DESC LIMIT 1 OFFSET :KEEP)"));
    trim.BindInt64ByName(QStringLiteral("ID"), peerId);
    trim.BindInt64ByName(QStringLiteral("KEEP"), kMaxPeerHours - 1);
    trim.Execute();
    return db.Changes();
}

}  // namespace quellix
