// The usage reset against a real usage file, the clock at Wednesday 15 May 2024,
// 14:20 in Berlin: the amount check (units, both kilo bases, sign, range, text),
// the booking for each active source, and the whole reset of every user and of
// one, with the unsaved minute booked before the delete and the kept sums of
// closed days dropped.
#include "core/usage_reset.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/monitoring.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace quellix;
using namespace quellix::test;

namespace {

// The rows in name order whatever the recording user is called.
QStringList Sorted(const QString& rows)
{
    QStringList list = rows.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "adapter/user/day hour=..." splits at the blank inside the day and hour.
    QStringList joined;
    for (int i = 0; i + 1 < list.size(); i += 2)
        joined << list.at(i) + QLatin1Char(' ') + list.at(i + 1);
    joined.sort();
    return joined;
}

TEST(ResetAmount, UnitsSignRangeAndText)
{
    struct Case {
        const char* text;
        int unit;
        int volumeMult;
        TAmountCheck check;
        uint64_t bytes;
    } cases[] = {
        {"", 1, 0, TAmountCheck::Ok, 0},
        {"  ", 2, 0, TAmountCheck::Ok, 0},
        {"5", 1, 0, TAmountCheck::Ok, 5242880},
        {"1", 1, 0, TAmountCheck::Ok, 1048576},
        {" 5 ", 1, 1, TAmountCheck::Ok, 5000000},
        {"3", 0, 0, TAmountCheck::Ok, 3072},
        {"3", 0, 1, TAmountCheck::Ok, 3000},
        {"2", 2, 0, TAmountCheck::Ok, 2147483648ull},
        {"2", 2, 1, TAmountCheck::Ok, 2000000000ull},
        {"0", 2, 0, TAmountCheck::Ok, 0},
        // 8 PiB is the limit: 8388608 GiB exactly, one more is refused.
        {"8388608", 2, 0, TAmountCheck::Ok, uint64_t(1) << 53},
        {"8388609", 2, 0, TAmountCheck::TooLarge, 0},
        {"9223372036854775807", 0, 0, TAmountCheck::TooLarge, 0},
        {"18446744073709551615", 0, 0, TAmountCheck::TooLarge, 0},
        {"99999999999999999999999", 0, 0, TAmountCheck::NotANumber, 0},
        {"-1", 1, 0, TAmountCheck::Negative, 0},
        {"-0", 1, 0, TAmountCheck::Ok, 0},
        {"-99999999999999999999999", 1, 0, TAmountCheck::Negative, 0},
        {"abc", 1, 0, TAmountCheck::NotANumber, 0},
        {"1.5", 1, 0, TAmountCheck::NotANumber, 0},
        {"0x10", 1, 0, TAmountCheck::NotANumber, 0},
        {"5", 3, 0, TAmountCheck::Ok, 0},  // an unknown unit books nothing
    };
    for (const Case& c : cases) {
        uint64_t bytes = 77;
        EXPECT_EQ(ParseResetAmount(QString::fromUtf8(c.text), c.unit, c.volumeMult, bytes), c.check) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

// A registry of two active adapters, an inactive one and the applications
// source over a file with history of two users.
class Scene {
public:
    Scene()
    {
        // The applications source's device would start the flow helper.
        SetRemoteDeviceFactory([](TAdapterKind) { return std::unique_ptr<TRemoteDevice>(); });
        SetLocalClock(2024, 5, 15, 14, 20);
        db_ = &env_.NewDatabase();
        me_ = BookingUser();
        eth0_ = AddItem(QStringLiteral("eth0"), akInterface, true);
        wlan0_ = AddItem(QStringLiteral("wlan0"), akInterface, true);
        AddItem(QStringLiteral("docker0"), akInterface, false);
        apps_ = AddItem(QStringLiteral("Applications"), akApplications, true);
        // The first save writes the adapters' rows; the history below goes under them.
        list_.SaveToDB();
        const int64_t eth0 = Id("ADAPTER", QStringLiteral("eth0"));
        const int64_t apps = Id("ADAPTER", QStringLiteral("Applications"));
        const int64_t me = Id("USER", me_);
        const int64_t bob = AddUser(*db_, QStringLiteral("bob"));
        AddUsage(*db_, eth0, me, EncodeDate(2024, 5, 10), 9, 100, 10);
        AddUsage(*db_, eth0, bob, EncodeDate(2024, 5, 10), 9, 200, 20);
        const int64_t bobApps = AddUsage(*db_, apps, bob, EncodeDate(2024, 5, 11), 9, 40, 4);
        AddProcessUsage(*db_, bobApps, AddProcess(*db_, "/usr/bin/foo", "foo", "Foo"), 40, 4);
    }
    ~Scene() { SetRemoteDeviceFactory({}); }

    TAdapterItem* AddItem(const QString& name, TAdapterKind kind, bool active)
    {
        auto item = list_.NewItem();
        item->Name = name;
        item->Kind = kind;
        item->SetActive(active);
        return list_.Add(std::move(item));
    }

    int64_t Id(const char* table, const QString& name)
    {
        TSQLiteStatement s(*db_, QStringLiteral("SELECT ID FROM %1 WHERE NAME = :NAME").arg(QLatin1String(table)));
        s.BindTextByName(QStringLiteral("NAME"), name);
        return s.Step() ? s.GetInt64(0) : 0;
    }

    // "adapter/user/day hour=in,out" for every USAGE row with bytes (the minute
    // save keeps an empty Applications row for the hour), in a fixed order.
    QString Rows()
    {
        TSQLiteStatement s(*db_, QStringLiteral(
            "SELECT GROUP_CONCAT(R, ' ') FROM (SELECT A.NAME || '/' || U.NAME || '/' || U2.DAY || ' ' || U2.HOUR || "
            "'=' || U2.DATA_IN || ',' || U2.DATA_OUT AS R FROM USAGE AS U2 JOIN ADAPTER AS A ON A.ID = "
            "U2.ADAPTER_ID JOIN USER AS U ON U.ID = U2.USER_ID WHERE U2.DATA_IN + U2.DATA_OUT > 0 ORDER BY A.NAME, U.NAME, U2.DAY, U2.HOUR)"));
        return s.Step() ? s.GetText(0) : QString();
    }

    QString ProcessRows()
    {
        TSQLiteStatement s(*db_, QStringLiteral(
            "SELECT GROUP_CONCAT(R, ' ') FROM (SELECT P.FILE_DESC || '=' || PU.DATA_IN || ',' || PU.DATA_OUT AS R "
            "FROM PROCESS_USAGE AS PU JOIN PROCESS AS P ON P.ID = PU.PROCESS_ID ORDER BY P.FILE_DESC)"));
        return s.Step() ? s.GetText(0) : QString();
    }

    TUsageTotals ClosedDays()
    {
        TUsageTotals totals;
        db_->GetUsage(totals, EncodeDate(2024, 5, 1), EncodeDate(2024, 5, 14), {});
        return totals;
    }

    TUsageEnv env_;
    TQuellixDB* db_ = nullptr;
    TAdapterList list_;
    QString me_;
    TAdapterItem* eth0_ = nullptr;
    TAdapterItem* wlan0_ = nullptr;
    TAdapterItem* apps_ = nullptr;
};

TEST(UsageReset, BookingGivesEveryActiveSourceTheFullAmounts)
{
    Scene scene;
    TAdapterList& list_ = scene.list_;
    const TDateTime at = EncodeDateTime(2024, 5, 15, 14, 20, 0);
    const TMinuteBooking booking = ResetBooking(list_, 5, 7, at, QStringLiteral("bob"), QStringLiteral("/opt/q"));
    EXPECT_EQ(booking.User, QStringLiteral("bob"));
    EXPECT_EQ(booking.Day, EncodeDate(2024, 5, 15));
    EXPECT_EQ(booking.Hour, 14);
    ASSERT_EQ(booking.Usage.size(), 2u);  // not the inactive docker0
    EXPECT_EQ(booking.Usage[0].AdapterName, QStringLiteral("eth0"));
    EXPECT_EQ(booking.Usage[1].AdapterName, QStringLiteral("wlan0"));
    for (const TAdapterHourUsage& usage : booking.Usage) {
        EXPECT_EQ(usage.DataIn, 5);
        EXPECT_EQ(usage.DataOut, 7);
    }
    EXPECT_EQ(booking.ApplicationsAdapter, QStringLiteral("Applications"));
    ASSERT_EQ(booking.Processes.size(), 1u);
    EXPECT_EQ(booking.Processes[0].ImagePath, QStringLiteral("/opt/q"));
    EXPECT_EQ(booking.Processes[0].Description, QStringLiteral("Quellix"));
    EXPECT_EQ(booking.Processes[0].DataIn, 5);

    const TMinuteBooking none = ResetBooking(list_, 0, 0, at, QStringLiteral("bob"), QStringLiteral("/opt/q"));
    EXPECT_TRUE(none.Usage.empty());
    EXPECT_TRUE(none.ApplicationsAdapter.isEmpty());
}

TEST(UsageReset, EveryUserOrOneUserWithTheMinuteSavedFirst)
{
    const QString me = BookingUser();
    const QString day = QStringLiteral("2024-05-15 14");
    const QString own = QCoreApplication::applicationFilePath();
    struct Case {
        const char* what;
        QString user;
        uint64_t in, out;
        QString rows;
        QString processes;
    } cases[] = {
        {"every user, no amounts", {}, 0, 0, {}, {}},
        {"every user, 5 MB received and 1 MB sent", {}, 5242880, 1048576,
         QStringLiteral("Applications/%1/%2=5242880,1048576 eth0/%1/%2=5242880,1048576 "
                        "wlan0/%1/%2=5242880,1048576").arg(me, day),
         QStringLiteral("Quellix=5242880,1048576")},
        // The recording user's minute stays, booked before the delete.
        {"one user", QStringLiteral("bob"), 0, 0,
         QStringLiteral("eth0/%1/2024-05-10 9=100,10 eth0/%1/%2=1000,2000").arg(me, day), {}},
        {"one user with amounts: they start that user's record", QStringLiteral("bob"), 3, 4,
         QStringLiteral("Applications/bob/%2=3,4 eth0/%1/2024-05-10 9=100,10 eth0/%1/%2=1000,2000 "
                        "eth0/bob/%2=3,4 wlan0/bob/%2=3,4").arg(me, day),
         QStringLiteral("Quellix=3,4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        TAdapterItem* eth0_ = scene.eth0_;
        TAdapterList& list_ = scene.list_;
        TQuellixDB* db_ = scene.db_;
        eth0_->SetUnsaved(1000, 2000);
        eth0_->RunningIn = 5000;
        EXPECT_GT(scene.ClosedDays().Total(), 0);  // the kept sums are filled
        EXPECT_GT(db_->KeptUsageSums(), 0);

        ResetUsage(list_, *db_, c.user, c.in, c.out);

        EXPECT_EQ(Sorted(scene.Rows()), Sorted(c.rows));
        EXPECT_EQ(scene.ProcessRows(), c.processes);
        EXPECT_EQ(eth0_->UnsavedIn, 0u);
        EXPECT_EQ(eth0_->RunningIn, 0u);
        // Closed days read what the file holds now, not sums kept from before.
        EXPECT_EQ(scene.ClosedDays().Total(), c.user.isEmpty() ? 0 : 110);
        EXPECT_FALSE(own.isEmpty());
        // Nothing waits to be booked twice.
        list_.SaveToDB();
        EXPECT_EQ(Sorted(scene.Rows()), Sorted(c.rows));
    }
}

TEST(UsageReset, AFailedDeleteBooksNothingAndLeavesTheSession)
{
    Scene scene;
    TAdapterItem* eth0_ = scene.eth0_;
    TQuellixDB* db_ = scene.db_;
    eth0_->SetUnsaved(1000, 2000);
    eth0_->RunningIn = 5000;
    // A trigger refusing the delete stands for any failure inside the transaction.
    ExecSql(*db_, QStringLiteral("CREATE TRIGGER NO_DELETE BEFORE DELETE ON USER BEGIN "
                                 "SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_THROW(ResetUsage(scene.list_, *db_, {}, 5, 5), ESQLiteException);
    // The minute was saved before (its own transaction); the reset left nothing.
    const QString before = scene.Rows();
    EXPECT_TRUE(before.contains(QStringLiteral("2024-05-15 14=1000,2000")));
    EXPECT_TRUE(before.contains(QStringLiteral("eth0/bob/2024-05-10 9=200,20")));
    EXPECT_TRUE(scene.ProcessRows().contains(QStringLiteral("Foo=40,4")));
    EXPECT_EQ(eth0_->RunningIn, 5000u);
}

}  // namespace
