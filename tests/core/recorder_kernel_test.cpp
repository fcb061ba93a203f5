// The recorder against the real kernel: datagrams cross a veth pair between two
// network namespaces while the program's clock passes the end of an hour, a day and
// a month, and the USAGE rows hold the bytes of each side of the change in the hour
// they were counted in, equal to the kernel's own counters over the same readings.
// Needs root; skips with a message otherwise.
#include "core/recorder.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/multi_sync.h"
#include "general/date_time.h"
#include "support/netns.h"
#include "support/qt_print.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>

using namespace quellix;
using quellix::test::KernelCounters;
using quellix::test::SendDatagrams;
using quellix::test::TKernelCounters;
using quellix::test::TNetnsLab;

namespace {

// "DAY HOUR IN OUT" of every USAGE row of an adapter, in day and hour order.
QStringList UsageRows(const QString& adapter)
{
    TQuellixDB& db = Database();
    TSQLiteLock lock(db);
    db.Prepare(QStringLiteral("SELECT U.DAY, U.HOUR, U.DATA_IN, U.DATA_OUT FROM USAGE U JOIN ADAPTER A ON "
                              "A.ID = U.ADAPTER_ID WHERE A.NAME = :NAME ORDER BY U.DAY, U.HOUR"));
    TSQLiteFinalizer finalizer(db);
    db.BindTextByName(QStringLiteral("NAME"), adapter);
    QStringList rows;
    while (db.Step())
        rows << QStringLiteral("%1 %2 %3 %4").arg(db.GetText(0), db.GetText(1), db.GetText(2), db.GetText(3));
    db.Finalize();
    return rows;
}

QString Row(const QDateTime& at, const TKernelCounters& from, const TKernelCounters& to)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(at.date().toString(Qt::ISODate))
        .arg(at.time().hour())
        .arg(to.RxBytes - from.RxBytes)
        .arg(to.TxBytes - from.TxBytes);
}

}  // namespace

TEST(RecorderKernel, BytesCountedBeforeAnHourEndsAreBookedIntoThatHour)
{
    QX_SKIP_WITHOUT_NETNS();
    qputenv("TZ", "UTC");
    tzset();
    TNetnsLab lab;
    const auto link = lab.AddLink(QStringLiteral("10.78.7"), /*quiet=*/true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.A;
    const QString& veth = link.Veth.Name1;
    const int inA = lab.UdpSocketIn(a, "10.78.7.1", 9121);
    const int inB = lab.UdpSocketIn(link.B, "10.78.7.2", 9122);
    ASSERT_GE(inA, 0) << lab.Error().toStdString();
    ASSERT_GE(inB, 0) << lab.Error().toStdString();

    struct Case {
        const char* what;
        QDateTime before;  // the last tick of the ending hour
        QDateTime after;   // the first tick of the next
    };
    const Case cases[] = {
        {"hour", QDateTime(QDate(2026, 3, 10), QTime(13, 59, 47)), QDateTime(QDate(2026, 3, 10), QTime(14, 0, 0))},
        {"day", QDateTime(QDate(2026, 3, 10), QTime(23, 59, 59)), QDateTime(QDate(2026, 3, 11), QTime(0, 0, 1))},
        {"month", QDateTime(QDate(2026, 3, 31), QTime(23, 59, 30)), QDateTime(QDate(2026, 4, 1), QTime(0, 0, 30))},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage.db3"))));
        for (int i = 0; i < 200 && !MultiSync().IsPrimary(); ++i)
            QThread::msleep(10);
        ASSERT_TRUE(MultiSync().IsPrimary()) << c.what;
        const std::unique_ptr<TRecorderEngine> engine = CreateProgramEngine();
        TRecorder recorder(*engine);
        QStringList errors;
        recorder.OnError = [&](const QString& e) { errors << e; };
        const auto tickAt = [&](const QDateTime& at, uint32_t tick) {
            SetClockFixed(at);
            recorder.SetTickCount(tick - 1);
            ASSERT_TRUE(lab.RunIn(a, [&] { recorder.Tick(); }));
        };

        SetClockFixed(c.before.addSecs(-30));
        ASSERT_TRUE(lab.RunIn(a, [&] { recorder.Start(); }));  // the base
        const TKernelCounters k0 = KernelCounters(a, veth);
        SendDatagrams(inA, "10.78.7.2", 9122, 100, 1000);
        SendDatagrams(inB, "10.78.7.1", 9121, 40, 1200);
        tickAt(c.before, 1);
        const TKernelCounters k1 = KernelCounters(a, veth);
        SendDatagrams(inA, "10.78.7.2", 9122, 30, 900);
        SendDatagrams(inB, "10.78.7.1", 9121, 70, 1300);
        tickAt(c.after, 2);
        const TKernelCounters k2 = KernelCounters(a, veth);
        tickAt(c.after.addSecs(58), 60);  // the minute's save
        ASSERT_TRUE(k0.Ok && k1.Ok && k2.Ok);

        EXPECT_EQ(UsageRows(veth), (QStringList{Row(c.before, k0, k1), Row(c.after, k1, k2)})) << c.what;
        EXPECT_TRUE(errors.isEmpty()) << c.what << ": " << errors.join('\n').toStdString();
        FreeAdapterList();
        FreeMultiSync();
        FreeDatabase();
    }
    ::close(inA);
    ::close(inB);
    ResetClock();
    qunsetenv("XDG_DATA_HOME");
}
