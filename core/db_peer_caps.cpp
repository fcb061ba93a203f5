// The limits of PEER_USAGE as a file is opened and as its sums are read; see
// peer_caps.h. The bound on each hour is the restore's (db_restore.cpp).
#include "core/peer_caps.h"

#include "core/db.h"
#include "general/sqlite_db.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace quellix {

int64_t PeerSumAsRead(double total, int64_t computers)
{
    const int64_t share = kMaxPeerReadBytes / std::max<int64_t>(kMaxPeers, computers);
    if (!(total > 0))
        return 0;  // NaN too
    if (total >= static_cast<double>(share))
        return share;
    return static_cast<int64_t>(std::llround(total));
}

namespace {

const QString kLimitsMark = QStringLiteral("PeerUsageLimits");

// Earlier marks named an hour count too (the hours were trimmed then): a file marked
// so is checked once more against the bound on bytes alone.
QString LimitsText()
{
    return QStringLiteral("%1 bytes an hour, every hour kept").arg(kMaxPeerBytesPerHour);
}

}  // namespace

int64_t EnsurePeerUsageLimits(TSQLiteDB& db)
{
    {
        TSQLiteStatement mark(db, QStringLiteral("SELECT (SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = :NAME) IS "
                                                 ":VALUE OR NOT EXISTS (SELECT 1 FROM PEER_USAGE)"));
        mark.BindTextByName(QStringLiteral("NAME"), kLimitsMark);
        mark.BindTextByName(QStringLiteral("VALUE"), LimitsText());
        if (mark.Step() && mark.GetInt64(0) != 0)
            return 0;
    }
    const int64_t lowered = BoundPeerUsage(db);
    TSQLiteStatement write(db,
                           QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, :VALUE)"));
    write.BindTextByName(QStringLiteral("NAME"), kLimitsMark);
    write.BindTextByName(QStringLiteral("VALUE"), LimitsText());
    write.Execute();
    return lowered;
}

}  // namespace quellix
