// The usage exchange's wire formats and checks, byte by byte: the 280-byte
// announcement and its GUID layout, names cut without splitting a character, the
// request and the reply records, everything a peer may get wrong refused, and the
// subnets that receive announcements and may be contacted.
#include "core/peer_sync.h"

#include "core/db.h"
#include "general/date_time.h"
#include "general/sqlite_db.h"
#include "support/fake_net.h"
#include "support/sqlite_helpers.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <sqlite3.h>

namespace quellix {
namespace {

const TPeerInstanceId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

double DoubleAt(const QByteArray& bytes, int offset)
{
    const uint64_t bits = qFromLittleEndian<uint64_t>(bytes.constData() + offset);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(PeerWire, AnnouncementLayout)
{
    const QByteArray a = BuildAnnouncement(kId, 45000.0, QStringLiteral("desk"));
    ASSERT_EQ(a.size(), 280);
    EXPECT_EQ(std::memcmp(a.constData(), kId.data(), 16), 0);
    EXPECT_EQ(DoubleAt(a, 16), 45000.0);
    EXPECT_EQ(static_cast<uint8_t>(a[24]), 4);
    EXPECT_EQ(a.mid(25, 4), "desk");
    EXPECT_EQ(a.mid(29), QByteArray(280 - 29, '\0'));

    const auto parsed = ParseAnnouncement(a);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->InstanceId, kId);
    EXPECT_EQ(parsed->NewestDay, 45000.0);
    EXPECT_EQ(parsed->Name, QStringLiteral("desk"));
}

TEST(PeerWire, InstanceIdsAreRandomGuidsInTheUsualLayout)
{
    const TPeerInstanceId a = NewPeerInstanceId();
    const TPeerInstanceId b = NewPeerInstanceId();
    EXPECT_NE(a, b);
    // The version sits in the high nibble of the third field, stored little-endian;
    // the variant in the first of the eight plain bytes.
    EXPECT_EQ(a[7] >> 4, 4);
    EXPECT_EQ(a[8] & 0xC0, 0x80);
}

TEST(PeerWire, NamesAreCutTo255BytesOnACharacterBoundary)
{
    EXPECT_EQ(PeerNameBytes(QString(300, QLatin1Char('x'))).size(), 255);
    const QByteArray accents = PeerNameBytes(QString(200, QChar(0xE9)));  // two bytes each
    EXPECT_EQ(accents.size(), 254);
    EXPECT_EQ(QString::fromUtf8(accents), QString(127, QChar(0xE9)));
    const QByteArray a = BuildAnnouncement(kId, 1.0, QString(200, QChar(0xE9)));
    ASSERT_EQ(a.size(), 280);
    const auto parsed = ParseAnnouncement(a);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Name.size(), 127);
}

TEST(PeerWire, MalformedAnnouncementsAreRefused)
{
    const QByteArray good = BuildAnnouncement(kId, 45000.0, QStringLiteral("desk"));
    const auto withDay = [&](double day) {
        QByteArray a = good;
        uint64_t bits = 0;
        std::memcpy(&bits, &day, sizeof bits);
        qToLittleEndian(bits, a.data() + 16);
        return a;
    };
    const auto withName = [&](const QByteArray& name) {
        QByteArray a = good;
        a[24] = static_cast<char>(name.size());
        a.replace(25, name.size(), name);
        return a;
    };
    struct Case {
        const char* what;
        QByteArray datagram;
    };
    const Case cases[] = {
        {"279 bytes", good.left(279)},
        {"281 bytes", good + '\0'},
        {"empty", QByteArray()},
        {"empty name", withName(QByteArray())},
        {"NaN day", withDay(std::nan(""))},
        {"infinite day", withDay(std::numeric_limits<double>::infinity())},
        {"negative day", withDay(-1.0)},
        {"day after 9999", withDay(3e6)},
        {"broken UTF-8", withName(QByteArray("\xC3\x28 x"))},
        {"control character", withName(QByteArray("a\nb"))},
        {"NUL in the name", withName(QByteArray("a\0b", 3))},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ParseAnnouncement(c.datagram)) << c.what;
    EXPECT_TRUE(ParseAnnouncement(withDay(0.0)));  // a copy without usage yet
}

TEST(PeerWire, RequestAndReplyLayout)
{
    const QByteArray since = EncodePeerSince(45001.0);
    ASSERT_EQ(since.size(), 8);
    EXPECT_EQ(DoubleAt(since, 0), 45001.0);
    EXPECT_EQ(DecodePeerSince(since), 45001.0);
    EXPECT_TRUE(std::isnan(DecodePeerSince(since.left(7))));

    const std::vector<TPeerRecord> records = {{45000.0, 0, 1, 2}, {45001.0, 23, INT64_MAX, 0}};
    const QByteArray reply = EncodePeerReply(records);
    ASSERT_EQ(reply.size(), 4 + 2 * 28);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(reply.constData()), 2u);
    EXPECT_EQ(DoubleAt(reply, 4 + 28), 45001.0);
    EXPECT_EQ(qFromLittleEndian<int32_t>(reply.constData() + 4 + 28 + 8), 23);
    EXPECT_EQ(qFromLittleEndian<int64_t>(reply.constData() + 4 + 28 + 12), INT64_MAX);

    std::vector<TPeerRecord> back;
    ASSERT_TRUE(DecodePeerRecords(reply.mid(4), 2, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].Hour, 23);
    EXPECT_EQ(back[1].DataIn, INT64_MAX);
    EXPECT_TRUE(EncodePeerReply({}) == QByteArray(4, '\0'));
}

// A bad record is skipped and counted, the others of the reply are taken; only a
// reply whose size does not match its count is refused whole.
TEST(PeerWire, ABadRecordIsSkippedAndTheRestOfTheReplyTaken)
{
    const TPeerRecord good{45000.0, 5, 100, 200};
    const TPeerRecord next{45000.0, 6, 300, 400};
    struct Case {
        const char* what;
        TPeerRecord bad;
    };
    const Case cases[] = {
        {"hour 24", {45000.0, 24, 1, 1}},
        {"hour -1", {45000.0, -1, 1, 1}},
        {"NaN day", {std::nan(""), 0, 1, 1}},
        {"infinite day", {std::numeric_limits<double>::infinity(), 0, 1, 1}},
        {"day with a time", {45000.5, 0, 1, 1}},
        {"day 0", {0.0, 0, 1, 1}},
        {"negative bytes in", {45000.0, 0, -1, 1}},
        {"negative bytes out", {45000.0, 0, 1, INT64_MIN}},
    };
    for (const Case& c : cases) {
        const QByteArray body = EncodePeerReply({good, c.bad, c.bad, next}).mid(4);
        std::vector<TPeerRecord> records = {next, next, next};
        size_t refused = 0;
        EXPECT_TRUE(DecodePeerRecords(body, 4, records, &refused)) << c.what;
        ASSERT_EQ(records.size(), 2u) << c.what;
        EXPECT_EQ(records[0].Hour, 5) << c.what;
        EXPECT_EQ(records[1].DataOut, 400) << c.what;
        EXPECT_EQ(refused, 2u) << c.what;
    }
    const QByteArray body = EncodePeerReply({good, good}).mid(4);
    std::vector<TPeerRecord> records = {good};
    size_t refused = 7;
    EXPECT_FALSE(DecodePeerRecords(body, 3, records, &refused));  // fewer bytes than the count
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(refused, 0u);
    EXPECT_FALSE(DecodePeerRecords(body + 'x', 2, records));
    EXPECT_TRUE(DecodePeerRecords(body, 2, records));
    EXPECT_EQ(records.size(), 2u);
}

TEST(PeerWire, RequestDays)
{
    EXPECT_TRUE(IsValidPeerSince(0.0));
    EXPECT_TRUE(IsValidPeerSince(45000.0));
    EXPECT_FALSE(IsValidPeerSince(-0.5));
    EXPECT_FALSE(IsValidPeerSince(std::nan("")));
    EXPECT_FALSE(IsValidPeerSince(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(IsValidPeerSince(kMaxPeerDay + 1));
}

// What a peer can have measured: days from what was asked (and 1990, before which no
// stored usage may lie) to tomorrow, at most what 10 Gbit/s moves in an hour each
// way. A computer never pulled before (since 0) gives its whole history.
TEST(PeerWire, OnlyWhatAPeerCanHaveMeasuredIsKept)
{
    const double today = 46000.0;
    EXPECT_EQ(kMaxPeerBytesPerHour, int64_t{10'000'000'000} / 8 * 3600);
    EXPECT_EQ(SQLiteDateText(kFirstStoredDay), QStringLiteral("1990-01-01"));

    struct Case {
        const char* what;
        TPeerRecord record;
        double since;
        bool kept;
    } cases[] = {
        {"an hour of today", {today, 5, 100, 200}, 0.0, true},
        {"tomorrow (a time zone ahead)", {today + 1, 0, 1, 1}, 0.0, true},
        {"the day after tomorrow", {today + 2, 0, 1, 1}, 0.0, false},
        {"9999-12-31", {kMaxPeerDay, 0, 1, 1}, 0.0, false},
        {"ten years ago", {today - 3653, 0, 1, 1}, 0.0, true},
        {"1990-01-01", {kFirstStoredDay, 0, 1, 1}, 0.0, true},
        {"1989-12-31", {kFirstStoredDay - 1, 23, 1, 1}, 0.0, false},
        {"1899-12-31", {1.0, 0, 1, 1}, 0.0, false},
        {"before the day asked for", {45995.0, 0, 1, 1}, 45996.0, false},
        {"the day asked for", {45996.0, 0, 1, 1}, 45996.0, true},
        {"10 Gbit/s for the whole hour", {today, 1, kMaxPeerBytesPerHour, kMaxPeerBytesPerHour}, 0.0, true},
        {"a byte more in", {today, 1, kMaxPeerBytesPerHour + 1, 0}, 0.0, false},
        {"a byte more out", {today, 1, 0, kMaxPeerBytesPerHour + 1}, 0.0, false},
        {"10^15 bytes", {today, 1, 1'000'000'000'000'000, 0}, 0.0, false},
        {"what earlier versions took (100 Gbit/s)", {today, 1, 45'000'000'000'000, 0}, 0.0, false},
        {"2^63-1 bytes", {today, 1, INT64_MAX, INT64_MAX}, 0.0, false},
    };
    for (const Case& c : cases) {
        std::vector<TPeerRecord> records = {{today, 0, 7, 7}, c.record, {today, 2, 9, 9}};
        EXPECT_EQ(KeepMeasurablePeerRecords(records, c.since, today), c.kept ? 0u : 1u) << c.what;
        ASSERT_EQ(records.size(), c.kept ? 3u : 2u) << c.what;
        EXPECT_EQ(records.front().DataIn, 7);  // the others kept, in order
        EXPECT_EQ(records.back().DataIn, 9);
    }
}

TEST(PeerSubnets, OneBroadcastPerAddressWithAMask)
{
    using test::FakeIPv4;
    test::TFakeInterfaces fake({
        {QStringLiteral("eth0"), {}, 0, 0, 0, 0, {FakeIPv4("192.168.1.20"), FakeIPv4("10.0.0.7")},
         {FakeIPv4("255.255.255.0"), FakeIPv4("255.255.0.0")}, {}, {}},
        // No mask, no address, and an address without a mask entry: no announcement.
        {QStringLiteral("eth1"), {}, 0, 0, 0, 0, {FakeIPv4("172.16.0.1"), FakeIPv4("0.0.0.0"), FakeIPv4("172.17.0.1")},
         {FakeIPv4("0.0.0.0"), FakeIPv4("255.255.255.0")}, {}, {}},
    });
    const std::vector<TPeerSubnet> subnets = PeerSubnets(*TIfList::CreatePlatform());
    ASSERT_EQ(subnets.size(), 2u);
    EXPECT_EQ(IPv4ToStr(subnets[0].Broadcast()), QStringLiteral("192.168.1.255"));
    EXPECT_EQ(IPv4ToStr(subnets[1].Broadcast()), QStringLiteral("10.0.255.255"));

    struct Case {
        const char* address;
        bool contacted;
    };
    const Case cases[] = {
        {"192.168.1.21", true}, {"10.0.200.1", true}, {"192.168.1.0", false}, {"192.168.1.255", false},
        {"192.168.2.1", false}, {"172.16.0.2", false}, {"8.8.8.8", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InPeerSubnet(FakeIPv4(c.address), subnets), c.contacted) << c.address;
    // A point-to-point link has no network or broadcast address of its own.
    const std::vector<TPeerSubnet> p2p = {{FakeIPv4("10.9.9.0"), FakeIPv4("255.255.255.254")}};
    EXPECT_TRUE(InPeerSubnet(FakeIPv4("10.9.9.1"), p2p));
}

}  // namespace
// --- the limits of PEER_USAGE ------------------------------------------------------------

QString PeerRows(TQuellixDB& db, const char* peer)
{
    return test::QueryText(db, QStringLiteral("SELECT COALESCE(GROUP_CONCAT(R, ' '), '') FROM (SELECT DAY || '/' || "
                                              "HOUR || '/' || DATA_IN AS R FROM PEER_USAGE JOIN PEER ON PEER_ID = ID "
                                              "WHERE NAME = '%1' ORDER BY DAY, HOUR)")
                                   .arg(QString::fromLatin1(peer)));
}

// A computer's TOTAL() as read: a whole number of bytes within its share of 2^62.
TEST(PeerUsageCaps, ASumIsReadWithinItsShare)
{
    const int64_t share = (int64_t{1} << 62) / kMaxPeers;
    struct Case {
        const char* what;
        double total;
        int64_t computers;
        int64_t read;
    } cases[] = {
        {"nothing", 0.0, 3, 0},
        {"a day at 10 Gbit/s", 24.0 * 4.5e12, 3, 108'000'000'000'000},
        {"rounded to a byte", 1234.6, 1, 1235},
        {"just below the share", static_cast<double>(share) - 1024.0, 16, share - 1024},
        {"a century at 10 Gbit/s", 876'600.0 * 4.5e12, 16, share},
        {"beyond 64 bits", 1e30, 16, share},
        {"infinity", std::numeric_limits<double>::infinity(), 16, share},
        {"NaN", std::nan(""), 16, 0},
        {"negative (a damaged file)", -5.0, 16, 0},
        {"32 computers share the same 2^62", 1e30, 32, share / 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerSumAsRead(c.total, c.computers), c.read) << c.what;
}

// A century of hours of 16 computers, each at the hourly bound both ways: 6.3e19
// bytes a direction, beyond what a 64-bit integer holds (the rows are made by a view
// in the table's place: 14 million of them would take most of a gigabyte). The
// program's sum over them works, each computer's figure held at its share of 2^62,
// so the figures add up without overflow; hours beyond any bound that a damaged file
// might hold read the same way.
TEST(PeerUsageCaps, ACenturyOfSixteenComputersAtTheHourlyBoundSumsWithoutOverflow)
{
    QTemporaryDir dir;
    TQuellixDB db(dir.filePath(QStringLiteral("peers.db3")));
    const int64_t share = (int64_t{1} << 62) / kMaxPeers;
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < %1) "
                               "INSERT INTO PEER (NAME) SELECT 'peer' || I FROM N;"
                               "CREATE TEMP VIEW PEER_USAGE AS WITH RECURSIVE D(DAY) AS (SELECT date('now', '-36524 "
                               "days') UNION ALL SELECT date(DAY, '+1 day') FROM D WHERE DAY < date('now')), H(HOUR) "
                               "AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM H WHERE HOUR < 23) SELECT P.ID AS "
                               "PEER_ID, D.DAY, H.HOUR, %2 AS DATA_IN, %2 AS DATA_OUT FROM PEER P, D, H")
                    .arg(kMaxPeers)
                    .arg(kMaxPeerBytesPerHour));
    }
    ASSERT_EQ(test::QueryText(db, QStringLiteral("SELECT COUNT(*) FROM PEER_USAGE")),
              QString::number(int64_t{kMaxPeers} * 36525 * 24));
    // What an integer sum makes of it.
    EXPECT_THROW(test::QueryText(db, QStringLiteral("SELECT SUM(DATA_IN) FROM PEER_USAGE")), ESQLiteException);

    const std::vector<TPeerUsage> peers = db.GetPeerUsage(Date() - 36524, Date());
    ASSERT_EQ(peers.size(), static_cast<size_t>(kMaxPeers));
    uint64_t in = 0;
    uint64_t out = 0;
    for (const TPeerUsage& peer : peers) {
        EXPECT_EQ(peer.DataIn, share) << peer.Name.toStdString();
        EXPECT_EQ(peer.DataOut, share) << peer.Name.toStdString();
        in += static_cast<uint64_t>(peer.DataIn);
        out += static_cast<uint64_t>(peer.DataOut);
    }
    EXPECT_EQ(in, uint64_t{1} << 62);
    EXPECT_EQ(in + out, uint64_t{1} << 63);
    // A day of it is read exactly.
    const std::vector<TPeerUsage> day = db.GetPeerUsage(Date(), Date());
    ASSERT_EQ(day.size(), static_cast<size_t>(kMaxPeers));
    EXPECT_EQ(day.front().DataIn, 24 * kMaxPeerBytesPerHour);

    // The table itself, with hours no bound allows (a damaged file's): read, held.
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("DROP VIEW temp.PEER_USAGE;"
                               "INSERT INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT ID, date('now'), "
                               "H, 9223372036854775807, 0 FROM PEER, (SELECT 0 AS H UNION ALL SELECT 1 UNION ALL "
                               "SELECT 2) WHERE NAME IN ('peer1', 'peer2')"));
    }
    const std::vector<TPeerUsage> hostile = db.GetPeerUsage(Date(), Date());
    ASSERT_EQ(hostile.size(), 2u);
    for (const TPeerUsage& peer : hostile) {
        EXPECT_EQ(peer.DataIn, share);
        EXPECT_EQ(peer.DataOut, 0);
    }
}

// Every hour is kept: five years of a computer's hours come in pulls of a year and
// stay, through a backup and its restore and the file's next open; a 17th computer is
// refused.
TEST(PeerUsageCaps, EveryHourIsKeptThroughStoresRestoresAndOpens)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("peers.db3"));
    const uint32_t host = inet_addr("10.0.0.2");
    const double tomorrow = Date() + 1;
    const int64_t hours = 5 * 8766;
    auto db = std::make_unique<TQuellixDB>(file);
    std::vector<TPeerRecord> records;
    for (int64_t back = hours - 1; back >= 0; --back) {
        records.push_back({tomorrow - static_cast<double>(back / 24), static_cast<int32_t>(23 - back % 24),
                           kMaxPeerBytesPerHour, 1});
        if (records.size() == kMaxPeerRecordsPerPull || back == 0) {
            ASSERT_EQ(StorePeerUsage(*db, QStringLiteral("peer0"), host, ClockNowUtcMSecs(), records, kMaxPeers),
                      TPeerStore::psStored);
            records.clear();
        }
    }
    {
        TSQLiteLock lock(*db);
        db->Exec(QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < %1) "
                                "INSERT INTO PEER (NAME) SELECT 'peer' || I FROM N")
                     .arg(kMaxPeers - 1));
    }
    EXPECT_EQ(StorePeerUsage(*db, QStringLiteral("one more"), host, ClockNowUtcMSecs(), {{Date(), 0, 1, 1}},
                             kMaxPeers),
              TPeerStore::psTooManyPeers);
    const QString all = QString::number(hours) + QLatin1Char('/') +
                        SQLiteDateText(tomorrow - static_cast<double>((hours - 1) / 24)) + QLatin1Char('/') +
                        QString::number(hours * kMaxPeerBytesPerHour);
    const QString counted = QStringLiteral("SELECT COUNT(*) || '/' || MIN(DAY) || '/' || SUM(DATA_IN) FROM PEER_USAGE");
    EXPECT_EQ(test::QueryText(*db, counted), all);

    const QString backup = dir.filePath(QStringLiteral("peers.bak"));
    db->BackupTo(backup, false);
    TQuellixDB restored(dir.filePath(QStringLiteral("restored.db3")));
    ASSERT_NO_THROW(restored.RestoreFrom(backup));
    EXPECT_EQ(test::QueryText(restored, counted), all);
    db.reset();
    TQuellixDB reopened(file);
    EXPECT_EQ(test::QueryText(reopened, counted), all);
}

// A computer that moved adds the hours after its last one stored and never rewrites
// the earlier ones; from its own address the newest day is replaced as before. The
// address and when it was last heard stay beside the computer, in CONFIG.
TEST(PeerUsageCaps, ANewAddressOnlyAddsHoursAfterTheLastOneStored)
{
    QTemporaryDir dir;
    TQuellixDB db(dir.filePath(QStringLiteral("a.db3")));
    const double day = Date();
    const uint32_t wired = inet_addr("10.0.0.2");
    const uint32_t wireless = inet_addr("10.0.1.7");
    const auto hours = [&](int from, int to, int64_t bytes) {
        std::vector<TPeerRecord> records;
        for (int hour = from; hour <= to; ++hour)
            records.push_back({day, hour, bytes, bytes});
        return records;
    };
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), wired, 1000, hours(0, 2, 5), kMaxPeers),
              TPeerStore::psStored);
    const QString d = SQLiteDateText(day);
    EXPECT_EQ(PeerRows(db, "laptop"), QStringLiteral("%1/0/5 %1/1/5 %1/2/5").arg(d));
    // Moved: the same hours with other figures, and two more.
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), wireless, 2000, hours(0, 4, 9), kMaxPeers),
              TPeerStore::psStored);
    EXPECT_EQ(PeerRows(db, "laptop"), QStringLiteral("%1/0/5 %1/1/5 %1/2/5 %1/3/9 %1/4/9").arg(d));
    const TStoredPeerAddress stored = StoredPeerAddress(db, QStringLiteral("laptop"));
    EXPECT_EQ(stored.V4, wireless);
    EXPECT_EQ(stored.HeardMs, 2000);
    // From the address it now has, its newest day is its own again.
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), wireless, 3000, hours(3, 5, 11), kMaxPeers),
              TPeerStore::psStored);
    EXPECT_EQ(PeerRows(db, "laptop"), QStringLiteral("%1/0/5 %1/1/5 %1/2/5 %1/3/11 %1/4/11 %1/5/11").arg(d));
    EXPECT_EQ(StoredPeerAddress(db, QStringLiteral("laptop")).HeardMs, 3000);
    EXPECT_EQ(StoredPeerAddress(db, QStringLiteral("unknown")).V4, 0u);
    EXPECT_EQ(StoredPeerFloor(db, QStringLiteral("laptop")), PeerHourIndex(day, 2));

    // Its later pulls, too, never reach back before the hour it was taken at: the
    // whole day at 10^12 bytes an hour changes only the hours it gave itself.
    size_t keptAsStored = 0;
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), wireless, 4000, hours(0, 5, 1'000'000'000'000), kMaxPeers,
                             &keptAsStored),
              TPeerStore::psStored);
    EXPECT_EQ(keptAsStored, 3u);
    EXPECT_EQ(PeerRows(db, "laptop"),
              QStringLiteral("%1/0/5 %1/1/5 %1/2/5 %1/3/1000000000000 %1/4/1000000000000 %1/5/1000000000000").arg(d));

    // Back at the first address: it in turn adds only after the newest hour stored now.
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), wired, 5000, hours(0, 7, 1), kMaxPeers, &keptAsStored),
              TPeerStore::psStored);
    EXPECT_EQ(keptAsStored, 6u);
    EXPECT_EQ(StoredPeerFloor(db, QStringLiteral("laptop")), PeerHourIndex(day, 5));
    EXPECT_TRUE(PeerRows(db, "laptop").endsWith(QStringLiteral("%1/5/1000000000000 %1/6/1 %1/7/1").arg(d)))
        << PeerRows(db, "laptop").toStdString();
    EXPECT_EQ(StoredPeerFloor(db, QStringLiteral("unknown")), -1);
}

// Another address announcing a known name is kept beside it for the Computers page,
// with when it was last heard; names without kept usage, and conflicts heard before
// the time asked about, are left out.
TEST(PeerUsageCaps, AnotherAnnouncerOfANameIsKeptForTheComputersPage)
{
    QTemporaryDir dir;
    TQuellixDB db(dir.filePath(QStringLiteral("a.db3")));
    const double day = Date();
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("alice"), inet_addr("10.0.0.2"), 1000, {{day, 1, 5, 5}}, kMaxPeers),
              TPeerStore::psStored);
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("bob"), inet_addr("10.0.0.5"), 1000, {{day, 1, 5, 5}}, kMaxPeers),
              TPeerStore::psStored);
    EXPECT_TRUE(PeerConflicts(db, 0).empty());
    NotePeerConflict(db, QStringLiteral("alice"), inet_addr("10.0.0.3"), 50'000);
    NotePeerConflict(db, QStringLiteral("bob"), inet_addr("10.0.0.9"), 10'000);
    NotePeerConflict(db, QStringLiteral("nobody"), inet_addr("10.0.0.4"), 50'000);
    const std::vector<TPeerConflict> all = PeerConflicts(db, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Name, QStringLiteral("alice"));
    EXPECT_EQ(all[0].OtherV4, inet_addr("10.0.0.3"));
    EXPECT_EQ(all[0].HeardMs, 50'000);
    EXPECT_EQ(all[1].Name, QStringLiteral("bob"));
    const std::vector<TPeerConflict> recent = PeerConflicts(db, 20'000);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].Name, QStringLiteral("alice"));
}

// A computer that changed its address was heard at the new one while the old one
// still held its name; once its hours are taken from the new address, the page names
// no other computer: neither when the note came before the move nor when it was
// written just after it. The address the name left, heard again, is the other one.
TEST(PeerUsageCaps, AComputerThatMovedIsNotNamedAsAnotherAnnouncerOfItsName)
{
    QTemporaryDir dir;
    TQuellixDB db(dir.filePath(QStringLiteral("a.db3")));
    const double day = Date();
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), inet_addr("10.0.0.2"), 1000, {{day, 1, 5, 5}}, kMaxPeers),
              TPeerStore::psStored);
    NotePeerConflict(db, QStringLiteral("laptop"), inet_addr("10.0.0.3"), 50'000);
    ASSERT_EQ(PeerConflicts(db, 0).size(), 1u);

    // The move is taken.
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), inet_addr("10.0.0.3"), 60'000, {{day, 2, 5, 5}}, kMaxPeers),
              TPeerStore::psStored);
    EXPECT_TRUE(PeerConflicts(db, 0).empty());
    EXPECT_EQ(test::QueryText(db, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'PeerConflict:laptop'")),
              QStringLiteral("0"));
    // A note of the new address that crossed the store.
    NotePeerConflict(db, QStringLiteral("laptop"), inet_addr("10.0.0.3"), 61'000);
    EXPECT_TRUE(PeerConflicts(db, 0).empty());

    // The old address announces the name again: that one is the other computer now.
    NotePeerConflict(db, QStringLiteral("laptop"), inet_addr("10.0.0.2"), 70'000);
    const std::vector<TPeerConflict> conflicts = PeerConflicts(db, 0);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].OtherV4, inet_addr("10.0.0.2"));
    // A store from the address that already held the name leaves that note alone.
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("laptop"), inet_addr("10.0.0.3"), 80'000, {{day, 3, 5, 5}}, kMaxPeers),
              TPeerStore::psStored);
    EXPECT_EQ(PeerConflicts(db, 0).size(), 1u);
}

// What an earlier version took from a flood of peers (13 names of a year of hours at
// 45e12 bytes, one computer with more hours than it kept): SUM over it fails with an
// integer overflow. Its backup restores with every hour, each brought to the hourly
// bound, and the file itself is brought to it when this version opens it.
TEST(PeerUsageCaps, WhatEarlierVersionsStoredRestoresWithinTheLimits)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.db3"));
    const QString backup = dir.filePath(QStringLiteral("old.bak"));
    const auto fill = [](TQuellixDB& db) {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral(
            "WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < 29999) "
            "INSERT INTO PEER (NAME) SELECT 'flood' || I FROM N WHERE I < 13 UNION ALL SELECT 'old friend';"
            "WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < 29999) "
            "INSERT INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT P.ID, date('now', '-' || (I / 24) "
            "|| ' days'), I % 24, 45000000000000, 45000000000000 FROM PEER P, N WHERE P.NAME LIKE 'flood%' AND I < 8784 "
            "UNION ALL SELECT P.ID, date('now', '-' || (I / 24) || ' days'), I % 24, 1, 1 FROM PEER P, N "
            "WHERE P.NAME = 'old friend'"));
        // Marked as an earlier version marked what it had checked.
        db.Exec(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('PeerUsageLimits', "
                               "'26352 hours, 4500000000000 bytes')"));
    };
    {
        auto db = std::make_unique<TQuellixDB>(file);
        fill(*db);
        EXPECT_THROW(test::QueryText(*db, QStringLiteral("SELECT SUM(DATA_IN + DATA_OUT) FROM PEER_USAGE")),
                     ESQLiteException);
        db->BackupTo(backup, false);
    }
    const QString expected = QString::number(int64_t{13} * 8784 * 2 * kMaxPeerBytesPerHour + 30000 * 2);
    TQuellixDB restored(dir.filePath(QStringLiteral("restored.db3")));
    ASSERT_NO_THROW(restored.RestoreFrom(backup));
    EXPECT_EQ(test::QueryText(restored, QStringLiteral("SELECT SUM(DATA_IN + DATA_OUT) FROM PEER_USAGE")), expected);
    EXPECT_EQ(test::QueryText(restored, QStringLiteral("SELECT COUNT(*) FROM PEER_USAGE JOIN PEER ON ID = PEER_ID "
                                                       "WHERE NAME = 'old friend'")),
              QStringLiteral("30000"));

    TQuellixDB reopened(file);
    EXPECT_EQ(test::QueryText(reopened, QStringLiteral("SELECT SUM(DATA_IN + DATA_OUT) FROM PEER_USAGE")), expected);
}

// The bound applied to a table within it changes nothing and writes nothing.
TEST(PeerUsageCaps, ATableWithinTheLimitsIsOnlyRead)
{
    QTemporaryDir dir;
    TQuellixDB db(dir.filePath(QStringLiteral("a.db3")));
    ASSERT_EQ(StorePeerUsage(db, QStringLiteral("desk"), inet_addr("10.0.0.2"), ClockNowUtcMSecs(),
                             {{Date(), 1, kMaxPeerBytesPerHour, 0}, {Date(), 2, 5, 6}}, kMaxPeers),
              TPeerStore::psStored);
    TSQLiteLock lock(db);
    const int before = sqlite3_total_changes(db.Handle());
    EXPECT_EQ(BoundPeerUsage(db), 0);
    EXPECT_EQ(sqlite3_total_changes(db.Handle()), before);
    // At an open: checked once, then marked, and from then on not even read.
    EnsurePeerUsageLimits(db);
    EXPECT_EQ(sqlite3_total_changes(db.Handle()), before + 1);
    EXPECT_EQ(test::QueryText(static_cast<TSQLiteDB&>(db), QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE "
                                                                          "PARAM_NAME = 'PeerUsageLimits'")),
              QStringLiteral("4500000000000 bytes an hour, every hour kept"));
    EnsurePeerUsageLimits(db);
    EXPECT_EQ(sqlite3_total_changes(db.Handle()), before + 1);
}

}  // namespace quellix
