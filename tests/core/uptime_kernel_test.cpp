// The connection monitor with real ICMP echo between two network namespaces: the
// target answers, stops answering (the kernel told to ignore echo requests), then
// answers again. Exactly one DOWNTIME row, written when answers resume, whose length
// lies between what the test itself saw of the outage; best and average ping per hour.
#include "core/uptime.h"

#include "core/db.h"
#include "general/date_time.h"
#include "general/sqlite_db.h"
#include "support/netns.h"
#include "support/sqlite_helpers.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Waits for `ready` (up to timeoutMs), processing queued calls meanwhile.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = test::kStartBoundMs)
{
    const uint64_t end = GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    while (!ready()) {
        if (GetTickCount64() > end)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return true;
}

TEST(UptimeKernel, OneOutageOfItsLengthBetweenAnswers)
{
    QX_SKIP_WITHOUT_NETNS();
    test::TNetnsLab lab;
    const test::TNetnsLab::TLink link = lab.AddLink(QStringLiteral("10.78.31"), true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuellixDB db(dir.filePath(QStringLiteral("uptime.db3")));
    const auto count = [&](const char* sql) { return test::QueryText(db, QString::fromLatin1(sql)).toInt(); };

    TUptimeConfig config;
    TIPAddr target;
    ASSERT_TRUE(IPAddrFromStr(QStringLiteral("10.78.31.2"), target));
    config.Targets = {target};
    config.RoundMs = 300;
    config.PingTimeoutMs = 200;
    config.Db = &db;
    config.IsPrimary = [] { return true; };
    TUptime uptime(config);
    int notified = 0;
    uptime.Listeners().Add([&](TUptimeMonitor*) { ++notified; });
    // The monitor's thread is made inside namespace A, so its pings leave from there.
    ASSERT_TRUE(lab.RunIn(link.A, [&] { uptime.SetEnabled(true); }));
    TUptimeMonitor* monitor = uptime.Monitor();

    ASSERT_TRUE(WaitUntil([&] { return monitor->State() == usUp && count("SELECT COUNT(*) FROM UPTIME") > 0; }));
    EXPECT_LT(monitor->LastPing(), kNoPing);
    ASSERT_TRUE(WaitUntil([&] { return notified > 0; }));

    const uint64_t silentFrom = GetTickCount64();
    ASSERT_TRUE(lab.SetSysctl(link.B, QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("1")));
    ASSERT_TRUE(WaitUntil([&] { return monitor->State() == usDown; }));
    QThread::msleep(2200);  // the outage lasts; going down writes nothing
    EXPECT_EQ(count("SELECT COUNT(*) FROM DOWNTIME"), 0);
    const uint64_t answersAgain = GetTickCount64();
    ASSERT_TRUE(lab.SetSysctl(link.B, QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("0")));
    ASSERT_TRUE(WaitUntil([&] { return count("SELECT COUNT(*) FROM DOWNTIME") > 0; }));
    const uint64_t rowSeen = GetTickCount64();
    // The state follows the row's write within the same round.
    EXPECT_TRUE(WaitUntil([&] { return monitor->State() == usUp; }));

    // A few more answered rounds, then off: nothing more is written about the outage.
    const int rounds = monitor->Rounds();
    ASSERT_TRUE(WaitUntil([&] { return monitor->Rounds() >= rounds + 2; }));
    uptime.SetEnabled(false);

    EXPECT_EQ(count("SELECT COUNT(*) FROM DOWNTIME"), 1);
    // The outage runs from the last answer before the target fell silent (at most a
    // round before silentFrom) to the first answer after answersAgain, before the row
    // was seen: never shorter than the silence.
    const int duration = count("SELECT DURATION FROM DOWNTIME");
    EXPECT_GE(duration, static_cast<int>((answersAgain - silentFrom) / 1000));
    const uint64_t round = uint64_t(config.RoundMs) + config.PingTimeoutMs;
    EXPECT_LE(duration, static_cast<int>(std::ceil((rowSeen - silentFrom + round) / 1000.0)));

    // Per hour: the best is the lowest round best and never above the average.
    const int answered = count("SELECT SUM(PING_COUNT) FROM UPTIME");
    EXPECT_GE(answered, 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM UPTIME WHERE BEST_PING * PING_COUNT > PING_TOTAL OR BEST_PING < 0"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM UPTIME WHERE HOUR NOT BETWEEN 0 AND 23"), 0);
}

}  // namespace
}  // namespace quellix
