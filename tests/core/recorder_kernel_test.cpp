// The recorder against the real kernel: datagrams cross a veth pair between two
// network namespaces while the program's clock passes the end of an hour, a day and
// a month, and the USAGE rows hold the bytes of each side of the change in the hour
// they were counted in, equal to the kernel's own counters over the same readings.
// Needs root; skips with a message otherwise.
#include "core/recorder.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/engine_services.h"
#include "general/date_time.h"
#include "support/netns.h"
#include "support/qt_print.h"
#include "support/recording_env.h"
#include "support/sqlite_helpers.h"

#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::KernelCounters;
using quellix::test::TKernelCounters;
using quellix::test::TNetnsLab;
using quellix::test::TRecordingEnv;
using quellix::test::TUdpLink;
using quellix::test::UsageRows;

namespace {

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
    TNetnsLab lab;
    TUdpLink link(lab, QStringLiteral("10.78.7"), 9121, 9122);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.Link.A;
    const QString& veth = link.Veth();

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
        TRecordingEnv env;
        ASSERT_TRUE(env.Valid());
        ASSERT_TRUE(env.OpenElected()) << c.what;
        const std::unique_ptr<TEngineServices> services = CreateProgramEngineServices();
        TRecorder recorder(*services);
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
        link.SendAToB(100, 1000);
        link.SendBToA(40, 1200);
        tickAt(c.before, 1);
        const TKernelCounters k1 = KernelCounters(a, veth);
        link.SendAToB(30, 900);
        link.SendBToA(70, 1300);
        tickAt(c.after, 2);
        const TKernelCounters k2 = KernelCounters(a, veth);
        tickAt(c.after.addSecs(58), 60);  // the minute's save
        ASSERT_TRUE(k0.Ok && k1.Ok && k2.Ok);

        EXPECT_EQ(UsageRows(Database(), veth), (QStringList{Row(c.before, k0, k1), Row(c.after, k1, k2)}))
            << c.what;
        EXPECT_TRUE(errors.isEmpty()) << c.what << ": " << errors.join('\n').toStdString();
    }
}
