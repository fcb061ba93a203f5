// The Linux collector: the helper's records booked into the table (pure cases), and
// the real helper in a network namespace moving known payloads (the accuracy matrix,
// an upload through a queue that drops), short connections booked or counted as
// unattributed but never dropped, idle connections booked nothing while the capture
// drops, a helper at work waited for and open connections booked whole across a
// restart, accepted connections booked to the process that
// serves them, the search in /proc keeping up beside many idle sockets where the owner
// probe is refused, an old socket not back-counted, the program's own
// traffic booked once to itself (the update check at start too), the helper's last answer booked by the quit's
// save, a dead helper restarted, a helper started from a
// hostile environment, whether the helper would count (found without starting it), and what the user is told (the shell's alerts, never a box of
// the collector's own).
#include "core/linux/process_track.h"

#include "core/adapter_item.h"
#include "core/adapters.h"
#include "core/db.h"
#include "core/display_services.h"
#include "core/engine_services.h"
#include "core/monitoring.h"
#include "core/recorder.h"
#include "wire/flow_protocol.h"
#include "core/speed_test_worker.h"
#include "general/date_time.h"
#include "general/online_update.h"
#include "support/booked_bytes.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/own_request.h"
#include "support/python_process.h"
#include "support/recording_display.h"
#include "support/recording_env.h"
#include "support/sqlite_helpers.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <exception>
#include <functional>
#include <utility>
#include <vector>
#include <thread>

namespace quellix {
namespace {

using test::TNetnsLab;

QString Helper()
{
    return QStringLiteral(QX_FLOWHELPER_PATH);
}

// A long run's size from the environment, or the suite's own.
int Setting(const char* name, int fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

struct TTotals {
    uint64_t In = 0;
    uint64_t Out = 0;
    int Processes = 0;
};

// The unsaved bytes of every process whose image is `path`.
TTotals Booked(const QString& path)
{
    TTotals totals;
    TProcessTrackLock lock(ProcessTrack());
    for (const auto& [key, process] : lock.Dict()) {
        if (process->ImagePath != path)
            continue;
        uint64_t in = 0;
        uint64_t out = 0;
        process->GetUnsaved(in, out);
        totals.In += in;
        totals.Out += out;
        ++totals.Processes;
    }
    return totals;
}

// What one process (by id) has booked, with the sent and received bytes of each of
// its connections.
struct TProcessBooking {
    uint64_t In = 0;
    uint64_t Out = 0;
    std::vector<std::pair<uint64_t, uint64_t>> Connections;  // in, out
};

TProcessBooking BookedBy(qint64 pid)
{
    TProcessBooking booking;
    TProcessTrackLock lock(ProcessTrack());
    for (const auto& [key, process] : lock.Dict()) {
        if (process->PID != static_cast<uint32_t>(pid))
            continue;
        for (const auto& [id, connection] : process->Connections) {
            booking.In += connection->UnsavedIn;
            booking.Out += connection->UnsavedOut;
            booking.Connections.emplace_back(connection->UnsavedIn, connection->UnsavedOut);
        }
    }
    return booking;
}

// This thread inside a namespace until the end of the scope: threads it starts
// meanwhile stay there, and what they queue to it still arrives.
class TJoinedNamespace {
public:
    explicit TJoinedNamespace(const QString& ns)
    {
        m_home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd = open(QByteArray("/run/netns/" + ns.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
        m_joined = m_home >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
    }
    ~TJoinedNamespace()
    {
        if (m_joined && setns(m_home, CLONE_NEWNET) != 0)
            abort();  // every later test would run in the wrong namespace
        if (m_home >= 0)
            close(m_home);
    }
    TJoinedNamespace(const TJoinedNamespace&) = delete;
    TJoinedNamespace& operator=(const TJoinedNamespace&) = delete;
    bool Joined() const { return m_joined; }

private:
    int m_home = -1;
    bool m_joined = false;
};

// The process has ended and waits to be reaped.
bool IsZombie(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

// Makes the next process id the one after `pid`, as when the ids go round at their
// limit; false where this process may not.
bool HandOutPidsAfter(uint32_t pid)
{
    QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    return last.open(QIODevice::WriteOnly) && last.write(QByteArray::number(pid)) > 0 && last.flush();
}

uint32_t PidLimit()
{
    QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
    return limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toUInt() : 0;
}

// --- records into the table (no helper) ----------------------------------------------

class FlowBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserRanges().Parse(QString(), false);
        ProcessTrack().Clear();
    }
    void TearDown() override
    {
        SetTickCountFixed(0);
        UserRanges().Parse(QString(), false);
        ProcessTrack().Clear();
    }
    void Apply(const std::vector<std::string>& lines)
    {
        TProcessTrackLock lock(ProcessTrack());
        m_book.Apply(lines, lock.Dict());
    }
    static std::string Path(const char* path)
    {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char* p = path; *p; ++p) {
            hex += digits[static_cast<uint8_t>(*p) >> 4];
            hex += digits[static_cast<uint8_t>(*p) & 15];
        }
        return hex;
    }
    TFlowBook m_book;
};

TEST_F(FlowBookTest, NewSocketsCountFromTheirStartExistingOnesFromNow)
{
    Apply({"P 10 500 " + Path("/usr/bin/a"), "O 1 6 10 500 c6336401 4000 08080808 443 0 100 200",
           "O 2 6 10 500 c6336401 4001 08080808 443 1 5000 7000"});
    EXPECT_EQ(Booked("/usr/bin/a").In, 100u);
    EXPECT_EQ(Booked("/usr/bin/a").Out, 200u);
    Apply({"U 1 150 260", "U 2 5010 7020"});
    const TTotals t = Booked("/usr/bin/a");
    EXPECT_EQ(t.In, 150u + 10u);
    EXPECT_EQ(t.Out, 260u + 20u);
}

// The collector does not trust its source: a second open record for a socket it
// holds (another owner, other ends, totals from zero) changes nothing.
TEST_F(FlowBookTest, ASecondOpenForAKnownSocketChangesNothing)
{
    Apply({"P 10 500 " + Path("/usr/bin/a"), "P 11 600 " + Path("/usr/bin/b"),
           "O 1 6 10 500 c6336401 4000 08080808 443 0 100 200"});
    Apply({"O 1 6 11 600 c6336401 5000 01010101 80 0 100 200", "O 1 17 10 500 00000000 53 00000000 0 0 40 40"});
    EXPECT_EQ(Booked("/usr/bin/a").In, 100u);
    EXPECT_EQ(Booked("/usr/bin/a").Out, 200u);
    EXPECT_EQ(Booked("/usr/bin/b").In, 0u);
    EXPECT_EQ(m_book.SocketCount(), 1);
    Apply({"U 1 130 210"});
    EXPECT_EQ(Booked("/usr/bin/a").In, 130u);
    EXPECT_EQ(Booked("/usr/bin/a").Out, 210u);
    TProcessTrackLock lock(ProcessTrack());
    EXPECT_EQ(lock.Dict().Count(), 1);
    for (const auto& [key, process] : lock.Dict()) {
        ASSERT_EQ(process->Connections.size(), 1u);
        EXPECT_EQ(process->Connections.begin()->second->ConnInfo.LocalPort, 4000);
    }
}

TEST_F(FlowBookTest, AReusedProcessIdIsANewApplication)
{
    Apply({"P 10 500 " + Path("/usr/bin/old"), "O 1 17 10 500 00000000 53 00000000 0 0 10 10"});
    // The old process ended; the system hands its id to another program.
    Apply({"C 1 12 12", "P 10 900 " + Path("/usr/bin/new"), "O 2 17 10 900 00000000 53 00000000 0 0 7 3"});
    EXPECT_EQ(Booked("/usr/bin/old").In, 12u);
    EXPECT_EQ(Booked("/usr/bin/old").Out, 12u);
    EXPECT_EQ(Booked("/usr/bin/new").In, 7u);
    EXPECT_EQ(Booked("/usr/bin/new").Out, 3u);
    TProcessTrackLock lock(ProcessTrack());
    EXPECT_EQ(lock.Dict().Count(), 2);
}

TEST_F(FlowBookTest, AConnectionSilentForAMinuteIsCountedAgainWhenUsed)
{
    SetTickCountFixed(1000000);
    Apply({"P 10 500 " + Path("/usr/bin/a"), "O 1 6 10 500 c6336401 4000 08080808 443 0 100 100"});
    {
        TProcessTrackLock lock(ProcessTrack());
        lock.Dict().ReadUnsaved();
        // The save books and purges; a minute later the silent connection goes.
        for (const auto& [key, process] : lock.Dict())
            process->Connections.begin()->second->ClearUnsaved();
    }
    SetTickCountFixed(1000000 + 61000);
    {
        TProcessTrackLock lock(ProcessTrack());
        lock.Dict().Purge();
        EXPECT_EQ(lock.Dict().Count(), 0);
    }
    // The socket lived on and carries more: exactly the new bytes count.
    Apply({"U 1 130 140"});
    EXPECT_EQ(Booked("/usr/bin/a").In, 30u);
    EXPECT_EQ(Booked("/usr/bin/a").Out, 40u);
    // A closed socket is forgotten: a late record for it books nothing.
    Apply({"C 1 130 140", "U 1 999 999"});
    EXPECT_EQ(Booked("/usr/bin/a").In, 30u);
}

TEST_F(FlowBookTest, ClearedTableNeverBooksTwice)
{
    Apply({"P 10 500 " + Path("/usr/bin/a"), "O 1 6 10 500 c6336401 4000 08080808 443 0 100 100"});
    ProcessTrack().Clear();
    Apply({"U 1 110 100"});
    EXPECT_EQ(Booked("/usr/bin/a").In, 10u);
    EXPECT_EQ(Booked("/usr/bin/a").Out, 0u);
}

// An owner is forgotten when the helper says it forgot it (F), never on the book's
// own: the helper announces an owner once while it holds anything of it (a listener
// that the book never sees, say), so a connection that comes after the owner's last
// one closed carries no announcement and would otherwise be lost.
TEST_F(FlowBookTest, OwnersAreForgottenWhenTheHelperForgetsThem)
{
    Apply({"P 10 500 " + Path("/usr/bin/a"), "P 11 600 " + Path("/usr/bin/b"),
           "O 1 6 10 500 c6336401 4000 08080808 443 0 1 1", "O 2 6 11 600 c6336401 4001 08080808 443 0 1 1"});
    Apply({"C 2 1 1"});
    for (int i = 0; i < 130; ++i)
        Apply({});
    EXPECT_EQ(m_book.OwnerCount(), 2);
    {
        // The table's entry goes after its silent minute; the owner's next connection
        // still finds its image.
        TProcessTrackLock lock(ProcessTrack());
        lock.Dict().Clear();
    }
    Apply({"O 3 6 11 600 c6336401 4002 08080808 443 0 40 50"});
    EXPECT_EQ(Booked("/usr/bin/b").In, 40u);
    EXPECT_EQ(Booked("/usr/bin/b").Out, 50u);
    Apply({"C 3 40 50", "F 11 600", "F 12 700", "F x"});
    EXPECT_EQ(m_book.OwnerCount(), 1);
    // A restarted helper announces every owner again.
    m_book.HelperRestarted();
    EXPECT_EQ(m_book.OwnerCount(), 0);
}

TEST_F(FlowBookTest, MalformedLinesAndUnknownOwnersAreSkipped)
{
    Apply({"O 1 6 10 500 zz 4000 08080808 443 0 100 100", "O x", "U", "P 1", "garbage",
           "O 2 6 11 1 c6336401 4000 08080808 443 0 100 100"});
    TProcessTrackLock lock(ProcessTrack());
    EXPECT_EQ(lock.Dict().Count(), 0);
}

// A poll's end line: unattributed bytes, lost packets and, from a helper that
// counts them, births its ring had no room for, and what its search for owners did;
// an older helper's two totals leave the third as it was. No other line ends a poll, and the records carry no totals.
TEST_F(FlowBookTest, TheEndLineCarriesTwoOrThreeTotals)
{
    TFlowBook::TStats stats;
    EXPECT_TRUE(TFlowBook::ReadEnd("E 5 7 9", stats));
    EXPECT_EQ(stats.Unattributed, 5u);
    EXPECT_EQ(stats.Dropped, 7u);
    EXPECT_EQ(stats.BirthsMissed, 9u);
    EXPECT_TRUE(TFlowBook::ReadEnd("E 6 8", stats));
    EXPECT_EQ(stats.Unattributed, 6u);
    EXPECT_EQ(stats.Dropped, 8u);
    EXPECT_EQ(stats.BirthsMissed, 9u);
    // A helper that says what its search in /proc did.
    EXPECT_TRUE(TFlowBook::ReadEnd("E 6 8 9 11 13 15 17", stats));
    EXPECT_EQ(stats.NewAsked, 11u);
    EXPECT_EQ(stats.NewPassed, 13u);
    EXPECT_EQ(stats.Searches, 15u);
    EXPECT_EQ(stats.SearchMs, 17u);
    // The bytes it holds unanswered: that answer's own figure, 0 where a helper leaves
    // it out.
    EXPECT_TRUE(TFlowBook::ReadEnd("E 6 8 9 11 13 15 17 1 2 3 4096", stats));
    EXPECT_EQ(stats.Held, 4096u);
    EXPECT_TRUE(TFlowBook::ReadEnd("E 6 8 9 11 13 15 17 1 2 3", stats));
    EXPECT_EQ(stats.Held, 0u);
    for (const char* line : {"U 1 2 3", "S 1 2 3", "K", "", "EE 1 2 3"})
        EXPECT_FALSE(TFlowBook::ReadEnd(line, stats)) << line;
    EXPECT_EQ(stats.Unattributed, 6u);
    Apply({"E 1 2 3", "S 1 2 3"});
    EXPECT_EQ(m_book.Stats.Unattributed, 0u);
    EXPECT_EQ(m_book.Stats.Dropped, 0u);
}

TEST_F(FlowBookTest, AfterARestartTcpGoesOnAndUdpBeginsAgain)
{
    Apply({"P 10 500 " + Path("/usr/bin/a"), "O 1 6 10 500 c6336401 4000 08080808 443 0 100 100",
           "O 2 17 10 500 00000000 53 00000000 0 0 50 50", "O 3 6 10 500 c6336401 4001 08080808 443 0 1 1"});
    m_book.HelperRestarted();
    // The new helper lists the TCP socket as old (its totals grew meanwhile) and
    // counts the UDP socket from zero; socket 3 closed while no helper ran.
    Apply({"P 10 500 " + Path("/usr/bin/a"), "O 1 6 10 500 c6336401 4000 08080808 443 1 120 100",
           "O 2 17 10 500 00000000 53 00000000 0 0 5 0"});
    EXPECT_EQ(Booked("/usr/bin/a").In, 100u + 50u + 1u + 20u + 5u);
    EXPECT_EQ(m_book.SocketCount(), 2);
}

TEST(UnattributedLogTest, GrowthIsLoggedAtMostOnceAMinute)
{
    struct Step {
        uint64_t total;
        uint64_t now;
        bool due;
        uint64_t grown;
    };
    const Step steps[] = {
        {0, 1000, false, 0},         // nothing yet
        {500, 2000, true, 500},      // the first growth, at once
        {800, 30000, false, 0},      // within the minute
        {800, 61999, false, 0},
        {900, 62000, true, 400},     // a minute later: all that came since
        {900, 70000, false, 0},      // no growth
        {50, 100000, false, 0},      // a restarted helper, within the minute
        {70, 122000, true, 70},      // counted from its zero
        {70, 500000, false, 0},      // no growth, however long
        {95, 510000, true, 25},
        {120, 520000, false, 0},     // within the minute: left to the end
    };
    TPlatformProcessCollector::TUnattributedLog log;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        uint64_t grown = 0;
        EXPECT_EQ(log.Due(step.total, step.now, grown), step.due);
        if (step.due) {
            EXPECT_EQ(grown, step.grown);
        }
    }
    // The end logs what its last minute added, however soon after the last time,
    // and only once.
    uint64_t grown = 0;
    EXPECT_TRUE(log.Final(120, grown));
    EXPECT_EQ(grown, 25u);
    EXPECT_FALSE(log.Final(120, grown));
    TPlatformProcessCollector::TUnattributedLog quiet;
    EXPECT_FALSE(quiet.Final(0, grown)) << "nothing without a known owner: nothing to say";
}

TEST(CountingRuleTest, PublicEndsCustomRangesAndOneSubnet)
{
    struct Case {
        const char* ranges;
        const char* local;
        const char* remote;
        bool counted;
    };
    const Case cases[] = {
        {"", "192.168.1.5", "192.168.1.9", false},  // a LAN copy
        {"", "192.168.1.5", "8.8.8.8", true},
        {"", "127.0.0.1", "127.0.0.1", false},
        {"", "2001:db8:a::1", "2001:db8:a::2", false},  // one /64
        {"", "2001:db8:a::1", "2001:db8:b::1", true},
        {"", "fd00::1", "fd00:1::1", false},
        {"10.0.0.0/8", "10.1.1.1", "10.2.2.2", false},
        {"10.0.0.0/8", "192.168.1.5", "192.168.1.9", true},  // private, but outside the ranges
        {"10.0.0.0/8", "127.0.0.1", "127.0.0.1", true},
        {"10.0.0.0/8", "10.1.1.1", "8.8.8.8", true},
    };
    for (const Case& c : cases) {
        UserRanges().Parse(QString::fromLatin1(c.ranges), false);
        TIPAddr local;
        TIPAddr remote;
        ASSERT_TRUE(IPAddrFromStr(QString::fromLatin1(c.local), local));
        ASSERT_TRUE(IPAddrFromStr(QString::fromLatin1(c.remote), remote));
        EXPECT_EQ(IsCountedConnection(local, remote), c.counted) << c.ranges << " " << c.local << " " << c.remote;
    }
    UserRanges().Parse(QString(), false);
}

// The collector made and attached, as the Applications source does it on two
// threads; what either step raises is passed on.
std::unique_ptr<TPlatformProcessCollector> AttachedCollector(const TPlatformProcessCollector::TOptions& options)
{
    auto collector = std::make_unique<TPlatformProcessCollector>(options);
    collector->Attach();
    return collector;
}

// A helper that cannot be run fails the construction; one that runs and ends
// without saying it is ready fails its attach with the same error. Either way
// nothing is counted and no helper is started again.
TEST(CollectorTest, AHelperThatDoesNotStartFailsCleanly)
{
    const struct {
        QString path;
        bool atOnce;
    } cases[] = {
        {QStringLiteral("/nonexistent/quellix-flowhelper"), true},
        {QStringLiteral("/bin/true"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        int stopped = 0;
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = c.path;
        options.ReplyTimeoutMs = 2000;
        options.FirstRestartDelayMs = 0;
        options.OnStopped = [&] { ++stopped; };
        std::unique_ptr<TPlatformProcessCollector> collector;
        try {
            collector = std::make_unique<TPlatformProcessCollector>(options);
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.atOnce);
            EXPECT_STREQ(e.what(), "The per-application helper could not be started");
            continue;
        }
        ASSERT_FALSE(c.atOnce) << "the construction waited for the start";
        try {
            collector->Attach();
            ADD_FAILURE() << "attached";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The per-application helper could not be started");
        }
        EXPECT_FALSE(collector->Attached());
        EXPECT_THROW(collector->Attach(), std::runtime_error);
        EXPECT_NO_THROW(collector->Poll());
        EXPECT_EQ(collector->HelperPid(), 0);
        EXPECT_EQ(stopped, 0);
    }
}

// A stand-in helper in dir: after `delay` it says it is ready with its capabilities
// (or never, when `ready` is false), then reads its input until it ends.
QString StandInHelper(const QTemporaryDir& dir, const char* delay, bool ready)
{
    const QString path = dir.filePath(QStringLiteral("slow-helper"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    const QByteArray line = "Q " + QByteArray::number(flow::kProtocolVersion) + " 1 1 - - -";
    script.write("#!/bin/sh\n/bin/sleep " + QByteArray(delay) + "\n"
                 + (ready ? "echo '" + line + "'\nexec /bin/cat >/dev/null\n" : QByteArray("exec /bin/sleep 600\n")));
    script.close();
    chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// The start waits for the ready line up to its own bound, not an answer's: on a busy
// machine the helper's first dumps and searches take seconds. A helper that never
// says it is ready is given up at the start's bound.
TEST(CollectorTest, TheStartWaitsForTheReadyLineUpToItsOwnBound)
{
    struct TCase {
        const char* delay;
        bool ready;
        int replyMs;
        int startMs;
        bool starts;
    } const cases[] = {
        {"1.5", true, 200, 60000, true},
        {"0", false, 60000, 1000, false},
    };
    for (const TCase& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = StandInHelper(dir, c.delay, c.ready);
        options.ReplyTimeoutMs = c.replyMs;
        options.StartTimeoutMs = c.startMs;
        options.OnStopped = [] {};
        if (c.starts) {
            const auto collector = AttachedCollector(options);
            EXPECT_GT(collector->HelperPid(), 0) << c.delay;
        } else {
            EXPECT_THROW(AttachedCollector(options), std::runtime_error) << c.delay;
        }
    }
}

// A stand-in helper in dir that waits for a line on the pipe "go" in dir before it
// says it is ready with its capabilities, or, with `ready` false, ends without a word.
// Ready, it answers nothing and keeps its output open until its input ends.
QString HeldBackHelper(const QTemporaryDir& dir, bool ready)
{
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString path = dir.filePath(QStringLiteral("held-back-helper"));
    QFile script(path);
    if (mkfifo(QFile::encodeName(go).constData(), 0600) != 0 || !script.open(QIODevice::WriteOnly))
        return {};
    const QByteArray line = "Q " + QByteArray::number(flow::kProtocolVersion) + " 1 1 - - -";
    script.write("#!/bin/sh\nread go <'" + QFile::encodeName(go) + "'\n"
                 + (ready ? "echo '" + line + "'\nexec 3>&1 /bin/cat >/dev/null\n" : QByteArray("exit 1\n")));
    script.close();
    chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// Lets the held-back helper in dir go on, once it waits for that; false when it never
// did within a minute.
bool LetGo(const QTemporaryDir& dir)
{
    const QByteArray go = QFile::encodeName(dir.filePath(QStringLiteral("go")));
    int fd = -1;
    // Without a reader yet, opening the pipe fails (ENXIO) instead of waiting.
    test::WaitUntil([&] { return (fd = open(go.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 60000);
    const bool sent = fd >= 0 && write(fd, "go\n", 3) == 3;
    if (fd >= 0)
        close(fd);
    return sent;
}

// A stand-in helper in dir that says it is ready, then answers a poll by saying it is
// at work ("K" every 50 ms) and never ends the answer, and goes on so after its input
// closed, until its output is closed or it is killed. Once it has read a request it
// makes the file "asked" in dir.
QString EndlessHelper(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("endless-helper"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    const QByteArray line = "Q " + QByteArray::number(flow::kProtocolVersion) + " 1 1 - - -";
    const QByteArray asked = QFile::encodeName(dir.filePath(QStringLiteral("asked")));
    script.write("#!/bin/bash\necho '" + line + "'\nwhile IFS= read -r -n 1 c; do : >'" + asked
                 + "'; break; done\nwhile :; do echo K || exit 0; sleep 0.05; done\n");
    script.close();
    chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// The stop has one bound in all (here two seconds), however much the helper writes
// meanwhile: here it never ends its answer, before or after its input closed. The
// stop comes once the helper has read the request (its answer under way); the
// device's thread, waiting for the answer, is let go, and ending the collector reads
// what it can within the bound, kills the helper and says so in the log with the
// bytes it held. A wait for half a second of silence, begun again at every line,
// would never end (the test kills the helper after 20 s then).
TEST(CollectorTest, AStopIsBoundedWhileTheHelperKeepsWritingAfterItsInputClosed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TPlatformProcessCollector::TOptions options;
    options.HelperPath = EndlessHelper(dir);
    ASSERT_FALSE(options.HelperPath.isEmpty());
    options.ReplyTimeoutMs = 60000;
    options.StopTimeoutMs = 2000;
    options.OnStopped = [] {};
    auto collector = AttachedCollector(options);
    const int pid = collector->HelperPid();
    ASSERT_GT(pid, 0);
    std::thread poller([&] { collector->Poll(); });
    const bool asked = test::WaitUntil([&] { return QFile::exists(dir.filePath(QStringLiteral("asked"))); }, 60000);
    std::atomic<bool> ended{false};
    // Against a stop that never ends: the helper killed, its output ends.
    std::thread watchdog([&] {
        for (int waited = 0; waited < 20000 && !ended; waited += 10)
            usleep(10000);
        if (!ended)
            kill(pid, SIGKILL);
    });
    QElapsedTimer stopping;
    stopping.start();
    test::LogCapture log;
    collector->Stop();
    poller.join();
    collector->End();
    const qint64 stopMs = stopping.elapsed();
    ended = true;
    watchdog.join();
    EXPECT_TRUE(asked) << "the helper never read the request";
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("its last answer did not come")), 1);
    EXPECT_LT(stopMs, 3000) << "the stop waited for a helper that never ends its answer";
    EXPECT_NE(kill(pid, 0), 0) << "the helper outlived its end";
    printf("a stop beside a helper that keeps writing: %lld ms\n", static_cast<long long>(stopMs));
}

// The helper's start takes seconds beside many sockets, and the thread that makes the
// collector is the main one: the construction returns while the helper has not said
// it is ready (here it cannot, until the test lets it), and Attach waits for that.
// A construction that waited would give up after the start's bound and raise.
TEST(CollectorTest, TheConstructionReturnsBeforeTheHelperIsReady)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TPlatformProcessCollector::TOptions options;
    options.HelperPath = HeldBackHelper(dir, true);
    ASSERT_FALSE(options.HelperPath.isEmpty());
    options.StartTimeoutMs = 20000;
    options.OnStopped = [] {};
    TPlatformProcessCollector collector(options);
    EXPECT_FALSE(collector.Attached());
    EXPECT_GT(collector.HelperPid(), 0);
    ASSERT_TRUE(LetGo(dir));
    collector.Attach();
    EXPECT_TRUE(collector.Attached());
    EXPECT_TRUE(collector.OwnersAtBirth());
    EXPECT_NO_THROW(collector.Attach());
}

// A test's program: its database in dir and the own-request gate's wait raised to a
// minute (with every core busy the helper may take longer to start than the program
// waits for it). The end sets them back and drops the factories of remote devices
// and collectors the test set.
class TProgramState {
public:
    explicit TProgramState(const QTemporaryDir& dir)
    {
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage.db3"))));
        OwnRequestGate().SetMaxWaitMs(60000);
    }
    ~TProgramState()
    {
        SetRemoteDeviceFactory({});
        TProcessCollector::SetPlatformFactory({});
        FreeDatabase();
        OwnRequestGate().SetMaxWaitMs(TOwnRequestGate::kMaxWaitMs);
    }
    TProgramState(const TProgramState&) = delete;
    TProgramState& operator=(const TProgramState&) = delete;
};

// The Applications source is made on the main thread (at start, or when the user
// switches it on) without waiting for its helper: its own thread attaches it, and
// the program's own requests wait meanwhile. A start that fails there is told as
// one that fails at once (the log's line, nothing else): the source then has no
// collector and nothing waits for it.
TEST(CollectorTest, TheApplicationsSourceIsMadeWithoutWaitingForItsHelper)
{
    QTemporaryDir dbDir;
    ASSERT_TRUE(dbDir.isValid());
    TProgramState program(dbDir);
    const struct {
        const char* name;
        const char* helper;  // "ready", "ends", or "none" (cannot be run)
    } cases[] = {{"ready later", "ready"}, {"fails later", "ends"}, {"fails at once", "none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const bool held = strcmp(c.helper, "none") != 0;
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = held ? HeldBackHelper(dir, strcmp(c.helper, "ready") == 0)
                                  : QStringLiteral("/nonexistent/quellix-flowhelper");
        options.StartTimeoutMs = 20000;
        int stopped = 0;
        options.OnStopped = [&] { ++stopped; };
        TProcessCollector::SetPlatformFactory([&] { return std::make_unique<TPlatformProcessCollector>(options); });
        test::LogCapture log;
        auto device = std::make_unique<TProcessDevice>([] { return true; });
        device->SetConfig(ApplicationsAdapterName());
        EXPECT_EQ(device->HasCollector(), held);
        EXPECT_EQ(test::OwnRequestWouldWait(), held);
        device->Start();
        if (held) {
            ASSERT_TRUE(LetGo(dir));
        }
        const bool ready = strcmp(c.helper, "ready") == 0;
        EXPECT_EQ(OwnRequestGate().Wait(), ready);
        EXPECT_FALSE(test::OwnRequestWouldWait());
        EXPECT_EQ(device->HasCollector(), ready);
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("creating the per-application collector failed: The "
                                                         "per-application helper could not be started")),
                  ready ? 0 : 1);
        device.reset();
        EXPECT_EQ(stopped, 0);
    }
}

TEST(CollectorTest, AvailableWhenTheHelperStartsWithItsCapabilities)
{
    EXPECT_FALSE(FlowHelperAvailable(QString()));
    EXPECT_FALSE(FlowHelperAvailable(QStringLiteral("/nonexistent/quellix-flowhelper")));
    EXPECT_FALSE(FlowHelperAvailable(QStringLiteral("/bin/true")));
    if (geteuid() != 0)
        GTEST_SKIP() << "the helper holds its capabilities when root starts it (CI runs as root)";
    EXPECT_TRUE(FlowHelperAvailable(Helper()));
}

// Whether the helper would count is answered from its file, its capabilities and the
// kernel, without starting it: the windows ask on the main thread, often. A stand-in
// under the helper's name notes whether it was run.
TEST(CollectorTest, TheAvailabilityCheckStartsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString standIn = dir.filePath(QStringLiteral("quellix-flowhelper"));
    QFile script(standIn);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho ran >'" + QFile::encodeName(marker) + "'\n");
    script.close();
    ASSERT_EQ(chmod(QFile::encodeName(standIn).constData(), 0755), 0);
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("sub"))).mkdir(QStringLiteral("quellix-flowhelper")));
    const QString notExecutable = dir.filePath(QStringLiteral("plain/quellix-flowhelper"));
    QDir(dir.path()).mkdir(QStringLiteral("plain"));
    QFile plain(notExecutable);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_EQ(chmod(QFile::encodeName(notExecutable).constData(), 0644), 0);
    const bool root = geteuid() == 0;
    struct TCase {
        QString path;
        bool available;
    } const cases[] = {
        {standIn, root},  // root's child gets every capability; anyone else's none from it
        {dir.filePath(QStringLiteral("sub/quellix-flowhelper")), false},  // a folder
        {notExecutable, false},
        {QStringLiteral("/bin/true"), false},  // not the helper
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FlowHelperAvailable(c.path), c.available) << c.path.toStdString();
    EXPECT_FALSE(QFile::exists(marker)) << "the check ran the helper";
}

// The capabilities the helper gets, as the kernel hands them out at exec: root's
// child the bounding set, anyone else's the file's own within it, none from a nosuid
// file system, and under no_new_privs nothing beyond what the program holds.
TEST(CollectorTest, TheHelpersCapabilitiesAreTheKernelsRules)
{
    const uint64_t all = ~uint64_t{0};
    const uint64_t needed = (uint64_t{1} << 13) | (uint64_t{1} << 2) | (uint64_t{1} << 19);
    const uint64_t installed = flow::kHelperCapabilities;
    struct TCase {
        const char* what;
        THelperRights rights;
        bool gets;
    } const cases[] = {
        {"root", {true, 0, false, all, false, all}, true},
        {"root with a bounding set without cap_sys_ptrace", {true, 0, false, all & ~(uint64_t{1} << 19), false, all}, false},
        {"a user, the installed file", {false, installed, false, all, false, 0}, true},
        {"a user, a file without capabilities", {false, 0, false, all, false, 0}, false},
        {"a user, a file with cap_net_raw only", {false, uint64_t{1} << 13, false, all, false, 0}, false},
        {"a user, the installed file on a nosuid file system", {false, installed, true, all, false, 0}, false},
        {"a user, the installed file under no_new_privs", {false, installed, false, all, true, 0}, false},
        {"root under no_new_privs, holding them", {true, 0, false, all, true, needed}, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HelperGetsItsCapabilities(c.rights), c.gets) << c.what;
}

// The file's capabilities as the install writes them, and as setcap does.
TEST(CollectorTest, TheHelpersFileCapabilitiesAreRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set a file's capabilities";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("quellix-flowhelper"));
    ASSERT_TRUE(QFile::copy(Helper(), copy));
    EXPECT_EQ(HelperRights(copy).FileCapabilities, 0u);
    const test::TProgramResult set =
        test::RunProgram(QStringLiteral("/usr/sbin/setcap"), {QStringLiteral("cap_net_raw,cap_dac_read_search,cap_sys_ptrace,cap_bpf+ep"), copy});
    ASSERT_TRUE(set.Ok()) << set.Errors.toStdString();
    const THelperRights rights = HelperRights(copy);
    EXPECT_EQ(rights.FileCapabilities,
              (uint64_t{1} << 13) | (uint64_t{1} << 2) | (uint64_t{1} << 19) | (uint64_t{1} << flow::kCapBpf));
    EXPECT_TRUE(rights.Root);
    THelperRights user = rights;
    user.Root = false;
    EXPECT_EQ(HelperGetsItsCapabilities(user), !rights.FileCapabilitiesIgnored);
}

// An ordinary user starting the helper that was never installed: it runs without
// capabilities, so it is not available and the collector refuses to count half of
// the traffic, saying once what to do.
// A wrapper in dir that starts the helper as an ordinary user without capabilities.
QString UnprivilegedHelper(const QTemporaryDir& dir)
{
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString wrapper = dir.filePath(QStringLiteral("unprivileged-helper"));
    QFile script(wrapper);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "
                 "--bounding-set=-all '" + QFile::encodeName(Helper()) + "'\n");
    script.close();
    chmod(QFile::encodeName(wrapper).constData(), 0755);
    return wrapper;
}

TEST(CollectorTest, AHelperWithoutItsCapabilitiesIsRefusedAndSaidOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wrapper = UnprivilegedHelper(dir);
    ASSERT_FALSE(wrapper.isEmpty());
    EXPECT_FALSE(FlowHelperAvailable(wrapper));
    int told = 0;
    TPlatformProcessCollector::TOptions options;
    options.HelperPath = wrapper;
    options.OnNoPrivileges = [&] { ++told; };
    EXPECT_THROW(AttachedCollector(options), std::runtime_error);
    EXPECT_EQ(told, 1);
}

// What the user is told is the shell's: without its own option the collector tells
// the alerts the shell set, and with none set it shows nothing itself.
TEST(CollectorTest, WithoutItsOwnOptionTheCollectorTellsTheShellsAlertOrOnlyLogs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wrapper = UnprivilegedHelper(dir);
    ASSERT_FALSE(wrapper.isEmpty());
    auto display = std::make_shared<test::DisplayLog>();
    SetDisplayServices(std::make_unique<test::RecordingDisplay>(display));
    for (bool shellSet : {false, true}) {
        int told = 0;
        if (shellSet)
            SetCollectorAlerts({[&] { ++told; }, [] {}});
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = wrapper;
        EXPECT_THROW(AttachedCollector(options), std::runtime_error);
        QCoreApplication::processEvents();
        EXPECT_EQ(told, shellSet ? 1 : 0);
        EXPECT_TRUE(display->Messages.empty()) << display->Texts().join(", ").toStdString();
        SetCollectorAlerts({});
    }
    SetDisplayServices(nullptr);
}

// --- the real helper in a namespace ---------------------------------------------------

class FlowLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        QX_SKIP_WITHOUT_NETNS();
        m_mover = QFileInfo(test::HelperPath(QStringLiteral("flow_mover"))).canonicalFilePath();
        m_a = m_lab.AddNamespace();
        m_b = m_lab.AddNamespace();
        ASSERT_FALSE(m_a.isEmpty() || m_b.isEmpty()) << m_lab.Error().toStdString();
        const auto veth = m_lab.AddVeth(m_a, m_b);
        ASSERT_FALSE(veth.Name1.isEmpty()) << m_lab.Error().toStdString();
        m_veth = veth;
        // Public addresses, and IPv6 ends in different /64s: the connections count.
        ASSERT_TRUE(m_lab.AddAddress(m_a, veth.Name1, QStringLiteral("198.51.100.1/24")));
        ASSERT_TRUE(m_lab.AddAddress(m_b, veth.Name2, QStringLiteral("198.51.100.2/24")));
        ASSERT_TRUE(m_lab.AddAddress(m_a, veth.Name1, QStringLiteral("2001:db8:a::1/64")));
        ASSERT_TRUE(m_lab.AddAddress(m_b, veth.Name2, QStringLiteral("2001:db8:b::1/64")));
        ASSERT_TRUE(m_lab.Ip(m_a, {"-6", "route", "add", "2001:db8:b::/64", "dev", veth.Name1}));
        ASSERT_TRUE(m_lab.Ip(m_b, {"-6", "route", "add", "2001:db8:a::/64", "dev", veth.Name2}));
        UserRanges().Parse(QString(), false);
        ProcessTrack().Clear();
    }
    void TearDown() override
    {
        m_collector.reset();
        m_servers.clear();
        ProcessTrack().Clear();
    }

    // A server in namespace B; answers its port. TCP servers answer after 20 ms by
    // default, as a peer across a real network does at the earliest: a connection that
    // opens, moves and closes within the helper's look-up time has no owner left to find.
    int Serve(const char* mode, const char* address, int reply, int delayMs = 20, const QStringList& more = {})
    {
        return ServeIn(m_b, mode, address, reply, delayMs, more);
    }
    int ServeIn(const QString& ns, const char* mode, const char* address, int reply, int delayMs,
                const QStringList& more, int port = 0)
    {
        auto process = m_lab.Start(ns, m_mover,
                                   QStringList{mode, address, QString::number(port), QString::number(reply),
                                               QString::number(delayMs)}
                                       + more);
        const QByteArray line = process ? ReadLine(process.get()) : QByteArray();
        if (!line.startsWith("ready ")) {
            ADD_FAILURE() << mode << " " << address << ": "
                          << (process ? process->readAllStandardError().toStdString() : "not started");
            return 0;
        }
        m_servers.push_back(std::move(process));
        return line.mid(6).toInt();
    }

    // A program's next whole line of output, trimmed; empty when none came within about
    // timeoutMs or the program ended first. A line may come in parts, and one read may
    // bring several lines: only a line's end makes it whole.
    static QByteArray ReadLine(QProcess* process, int timeoutMs = 60000)
    {
        for (int waited = 0; !process->canReadLine() && waited < timeoutMs; waited += 100)
            if (!process->waitForReadyRead(100) && process->state() == QProcess::NotRunning)
                break;
        return process->canReadLine() ? process->readLine().trimmed() : QByteArray();
    }

    // The collector, its helper started inside namespace A and attached. A helper
    // that does not start fails the test that wanted it, with what it said, and no
    // other: the exception ends this test's body, never the program (raised inside
    // the namespace's thread, it would end the program).
    void StartCollector(TPlatformProcessCollector::TOptions options = {})
    {
        if (options.HelperPath.isEmpty())
            options.HelperPath = Helper();
        if (!options.OnStopped)
            options.OnStopped = [] {};
        std::string failed;
        m_lab.RunIn(m_a, [&] {
            try {
                m_collector = std::make_unique<TPlatformProcessCollector>(options);
            } catch (const std::exception& e) {
                failed = e.what();
            }
        });
        if (m_collector) {
            try {
                m_collector->Attach();
            } catch (const std::exception& e) {
                failed = e.what();
            }
        }
        if (!m_collector || !failed.empty()) {
            m_collector.reset();
            throw std::runtime_error("the helper " + options.HelperPath.toStdString() + " did not start ("
                                     + (failed.empty() ? std::string("not in the namespace") : failed)
                                     + "); it said: " + HelperSaid().toStdString());
        }
    }
    // What the helper wrote on its standard error where the test keeps it; the
    // helper started as it is shares the test's own.
    virtual QString HelperSaid() const { return QStringLiteral("(on the test's standard error)"); }

    using TMoved = test::TMoverDone;
    static TMoved ParseDone(const QByteArray& output) { return test::ParseMoverDone(output); }
    // Starts a mover in namespace A that stays alive after moving; it ends with the test.
    QProcess* Move(const QStringList& args)
    {
        auto process = m_lab.Start(m_a, m_mover, args);
        if (!process)
            return nullptr;
        m_movers.push_back(std::move(process));
        return m_movers.back().get();
    }
    // Movers in namespace A that hold `idle` idle sockets, `each` a mover, until the
    // test ends; back once each says it holds them.
    void HoldIdleSockets(int idle, int each = 5000)
    {
        for (int left = idle; left > 0; left -= each) {
            const QString count = QString::number(std::min(left, each));
            QProcess* holder = Move({"hold", count});
            ASSERT_TRUE(holder);
            ASSERT_EQ(ReadLine(holder, 120000), "ready " + count.toLatin1())
                << holder->readAllStandardError().toStdString();
        }
    }
    // A server of short connections in A (its port: tcp) beside 21,000 idle sockets
    // whose holders get low ids, the helper's to come above them (the ids' limit:
    // pidLimit). The test is skipped where the ids cannot be laid out.
    void ServeBesideIdleSockets(int& tcp, uint32_t& pidLimit)
    {
        pidLimit = PidLimit();
        if (pidLimit < 16000)
            GTEST_SKIP() << "the process ids' limit (" << pidLimit << ") is too low to lay them out here";
        tcp = Serve("tcp-serve", "198.51.100.2", 1500);
        ASSERT_TRUE(tcp);
        if (!HandOutPidsAfter(pidLimit / 8))
            GTEST_SKIP() << "the process ids cannot be set here";
        ASSERT_NO_FATAL_FAILURE(HoldIdleSockets(21000, 10500));
    }
    // The collector with the probe refused, its owners searched in /proc, polled once:
    // what was open at its start is its base.
    void StartSearchingCollector()
    {
        TPlatformProcessCollector::TOptions options;
        options.SearchOwners = true;
        StartCollector(options);
        ASSERT_FALSE(m_collector->OwnersAtBirth());
        m_collector->Poll();
    }
    static TMoved WaitDone(QProcess* process)
    {
        QByteArray output;
        for (int i = 0; i < 600 && !output.contains("done"); ++i) {
            process->waitForReadyRead(100);
            output += process->readAllStandardOutput();
        }
        return ParseDone(output);
    }

    uint64_t Unattributed() const { return m_collector->Book().Stats.Unattributed; }
    // What the helper's search for owners in /proc did, for a failure that finds too
    // little booked: whether new processes were asked or passed, and how long the
    // passes of every process took.
    std::string SearchSaid() const
    {
        const TFlowBook::TStats& stats = m_collector->Book().Stats;
        return "the helper's search: new processes asked " + std::to_string(stats.NewAsked)
               + ", new ids given up unasked " + std::to_string(stats.NewPassed) + ", passes of every process "
               + std::to_string(stats.Searches) + " in " + std::to_string(stats.SearchMs) + " ms";
    }

    // Everything booked so far, to any process, and counted as unattributed.
    uint64_t Accounted() const { return Unattributed() + test::UnsavedBooked(); }
    // Polls until `moved` bytes more than `before` are booked or counted as
    // unattributed: the close notifications of the connections that moved them have
    // reached the helper and been read. A minute bounds it against a hang, and the
    // failure says how much was still missing.
    void PollUntilAccounted(uint64_t before, uint64_t moved, const char* what)
    {
        QElapsedTimer waited;
        waited.start();
        uint64_t accounted = 0;
        for (;;) {
            m_collector->Poll();
            accounted = Accounted() - before;
            if (accounted >= moved || waited.elapsed() > 60000)
                break;
            usleep(50000);
        }
        if (accounted < moved)
            ADD_FAILURE() << what << ": after a minute " << moved - accounted << " of the " << moved
                          << " bytes moved were neither booked nor counted as unattributed";
    }
    // Polls until the book holds no more than `open` sockets: the close notifications
    // of the others have reached the helper and their last totals are booked. A minute
    // bounds it against a hang, and the failure says how many were still open.
    void PollUntilClosed(int open, const char* what)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            m_collector->Poll();
            if (m_collector->Book().SocketCount() <= open || waited.elapsed() > 60000)
                break;
            usleep(50000);
        }
        if (m_collector->Book().SocketCount() > open)
            ADD_FAILURE() << what << ": after a minute " << m_collector->Book().SocketCount() - open
                          << " sockets were still open in the book";
    }

    // Movers started together in namespace A that exit once they have moved (so every
    // socket is closed), waited for; their pids and what each moved.
    struct TRun {
        qint64 Pid = 0;
        TMoved Moved;
    };
    // What the runs moved, both ways.
    static uint64_t MovedBy(const std::vector<TRun>& runs)
    {
        uint64_t moved = 0;
        for (const TRun& run : runs)
            moved += run.Moved.Sent + run.Moved.Received;
        return moved;
    }
    // What a run moved is booked to it at least `percent` %, never more than it moved,
    // and what is not booked is counted as unattributed, never lost; the share is printed.
    void CheckShare(const TRun& run, uint64_t unattributedBefore, uint64_t percent, const char* what)
    {
        const TProcessBooking booked = BookedBy(run.Pid);
        const uint64_t moved = run.Moved.Sent + run.Moved.Received;
        const uint64_t unattributed = Unattributed() - unattributedBefore;
        EXPECT_LE(booked.Out, run.Moved.Sent);
        EXPECT_LE(booked.In, run.Moved.Received);
        EXPECT_GE(100 * (booked.In + booked.Out), percent * moved) << SearchSaid();
        EXPECT_LE(booked.In + booked.Out + unattributed, moved);
        printf("%s: moved %llu, booked %llu (%.1f %%) in %zu sockets, unattributed %llu; %s\n", what,
               static_cast<unsigned long long>(moved), static_cast<unsigned long long>(booked.In + booked.Out),
               100.0 * static_cast<double>(booked.In + booked.Out) / static_cast<double>(moved),
               booked.Connections.size(), static_cast<unsigned long long>(unattributed), SearchSaid().c_str());
    }
    std::vector<TRun> MoveAndExit(const std::vector<QStringList>& movers)
    {
        std::vector<TRun> runs;
        qputenv("QX_MOVER_EXIT", "1");
        std::vector<QProcess*> started;
        for (const QStringList& args : movers)
            started.push_back(Move(args));
        qunsetenv("QX_MOVER_EXIT");
        for (QProcess* process : started) {
            TRun run;
            if (!process) {
                ADD_FAILURE() << "a mover did not start";
                runs.push_back(run);
                continue;
            }
            run.Pid = process->processId();
            run.Moved = WaitDone(process);
            EXPECT_TRUE(run.Moved.Ok) << process->readAllStandardError().toStdString();
            EXPECT_TRUE(process->waitForFinished(10000));
            runs.push_back(run);
        }
        return runs;
    }

    TNetnsLab m_lab;
    QString m_a;
    QString m_b;
    TNetnsLab::TVeth m_veth;
    QString m_mover;
    std::vector<std::unique_ptr<QProcess>> m_servers;
    std::vector<std::unique_ptr<QProcess>> m_movers;
    std::unique_ptr<TPlatformProcessCollector> m_collector;
};

TEST_F(FlowLab, AccuracyMatrix)
{
    const int tcpBig = Serve("tcp-serve", "198.51.100.2", 1000000);
    const int tcpSmall = Serve("tcp-serve", "198.51.100.2", 1500);
    const int tcp6 = Serve("tcp-serve", "2001:db8:b::1", 200000);
    const int udp = Serve("udp-serve", "198.51.100.2", 300);
    ASSERT_TRUE(tcpBig && tcpSmall && tcp6 && udp);
    StartCollector();
    // As root the kernel takes the owner probe.
    ASSERT_TRUE(m_collector->OwnersAtBirth());

    auto port = [](int p) { return QString::number(p); };
    // Every row exact: each socket's owner is read at its birth, so neither a socket
    // that closes nor a process that ends before the tick loses its bytes.
    struct Row {
        const char* name;
        std::vector<QStringList> movers;  // started together
        bool exitAtOnce;
    };
    const Row rows[] = {
        {"long TCP transfer", {{"tcp-send", "198.51.100.2", port(tcpBig), "8000000", "1"}}, false},
        {"many short TCP connections", {{"tcp-send", "198.51.100.2", port(tcpSmall), "2000", "40"}}, false},
        {"TCP over IPv6", {{"tcp-send", "2001:db8:b::1", port(tcp6), "1000000", "1"}}, false},
        {"UDP both ways", {{"udp-send", "198.51.100.2", port(udp), "1200", "30"}}, false},
        {"two processes of one executable",
         {{"tcp-send", "198.51.100.2", port(tcpBig), "500000", "1"},
          {"tcp-send", "198.51.100.2", port(tcpBig), "250000", "1"}},
         false},
        {"a child process started by the sender",
         {{"child", "tcp-send", "198.51.100.2", port(tcpBig), "300000", "1"}},
         false},
        {"a process that exits before the next tick",
         {{"tcp-send", "198.51.100.2", port(tcpBig), "400000", "1"}, {"udp-send", "198.51.100.2", port(udp), "700", "10"}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_collector->Poll();
        const TTotals before = Booked(m_mover);
        TMoved expected;
        std::vector<QProcess*> started;
        if (row.exitAtOnce)
            qputenv("QX_MOVER_EXIT", "1");
        for (const QStringList& args : row.movers)
            started.push_back(Move(args));
        qunsetenv("QX_MOVER_EXIT");
        for (QProcess* process : started) {
            ASSERT_TRUE(process);
            const TMoved moved = WaitDone(process);
            ASSERT_TRUE(moved.Ok) << process->readAllStandardError().toStdString();
            expected.Sent += moved.Sent;
            expected.Received += moved.Received;
            if (row.exitAtOnce) {
                ASSERT_TRUE(process->waitForFinished(10000));
            }
        }
        // The next tick books it all.
        m_collector->Poll();
        const TTotals after = Booked(m_mover);
        const uint64_t out = after.Out - before.Out;
        const uint64_t in = after.In - before.In;
        EXPECT_EQ(out, expected.Sent);
        EXPECT_EQ(in, expected.Received);
        printf("accuracy: %-42s sent %9llu booked %9llu   received %9llu booked %9llu\n", row.name,
               static_cast<unsigned long long>(expected.Sent), static_cast<unsigned long long>(out),
               static_cast<unsigned long long>(expected.Received), static_cast<unsigned long long>(in));
        for (auto& process : m_movers)
            process->closeWriteChannel();
        m_movers.clear();
    }
}

// Whether a short connection is booked depends on how fast the helper finds its
// owner; that booked and unattributed bytes add up to what was moved does not.
TEST_F(FlowLab, ShortConnectionsAreBookedOrCountedButNeverDropped)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1500, 0);
    ASSERT_TRUE(tcp);
    StartCollector();
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const std::vector<TRun> runs = MoveAndExit({{"tcp-send", "198.51.100.2", QString::number(tcp), "20000", "60"}});
    ASSERT_EQ(runs.size(), 1u);
    PollUntilAccounted(accountedBefore, MovedBy(runs), "short connections");
    const TProcessBooking booked = BookedBy(runs[0].Pid);
    const uint64_t moved = runs[0].Moved.Sent + runs[0].Moved.Received;
    const uint64_t unattributed = Unattributed() - unattributedBefore;
    EXPECT_EQ(booked.In + booked.Out + unattributed, moved);
    EXPECT_LE(booked.Out, runs[0].Moved.Sent);
    EXPECT_LE(booked.In, runs[0].Moved.Received);
    printf("short connections: moved %llu, booked %llu (%.1f %%), unattributed %llu\n",
           static_cast<unsigned long long>(moved), static_cast<unsigned long long>(booked.In + booked.Out),
           moved ? 100.0 * static_cast<double>(booked.In + booked.Out) / static_cast<double>(moved) : 0.0,
           static_cast<unsigned long long>(unattributed));
}

// The helper is held still while a process opens, uses and closes connections and
// ends: no owner can be found for them, and every byte is counted as unattributed,
// logged once and not again within the minute.
TEST_F(FlowLab, SocketsClosedBeforeTheirOwnerWasFoundAreStillCounted)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 3000, 0);
    ASSERT_TRUE(tcp);
    StartCollector();
    m_collector->Poll();
    test::LogCapture log;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const uint64_t before = Unattributed();
        const uint64_t accountedBefore = Accounted();
        const int helper = m_collector->HelperPid();
        ASSERT_EQ(kill(helper, SIGSTOP), 0);
        const std::vector<TRun> runs =
            MoveAndExit({{"tcp-send", "198.51.100.2", QString::number(tcp), "40000", "5"}});
        ASSERT_EQ(kill(helper, SIGCONT), 0);
        ASSERT_EQ(runs.size(), 1u);
        PollUntilAccounted(accountedBefore, MovedBy(runs), "connections of a process gone before it was found");
        EXPECT_EQ(BookedBy(runs[0].Pid).Connections.size(), 0u);
        EXPECT_EQ(Unattributed() - before, runs[0].Moved.Sent + runs[0].Moved.Received);
        EXPECT_GT(Unattributed() - before, runs[0].Moved.Sent);
        EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("without a known owner")), 1);
    }
    // The second round came within the minute: the end says the final figure.
    const uint64_t total = Unattributed();
    m_collector.reset();
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("without a known owner")), 2);
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("%1 since the helper started").arg(total)), 1);
}

// Two processes of one program alternate short connections of different sizes: every
// connection booked to one of them carries that one's sizes, and nothing is lost.
TEST_F(FlowLab, TwoProcessesTakingTurnsGetOnlyTheirOwnBytes)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1500, 0);
    ASSERT_TRUE(tcp);
    StartCollector();
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const QString port = QString::number(tcp);
    const uint64_t sizes[] = {30000, 7000};
    const std::vector<TRun> runs = MoveAndExit({{"tcp-send", "198.51.100.2", port, "30000", "25", "3"},
                                                {"tcp-send", "198.51.100.2", port, "7000", "25", "3"}});
    ASSERT_EQ(runs.size(), 2u);
    PollUntilAccounted(accountedBefore, MovedBy(runs), "two processes taking turns");
    uint64_t moved = 0;
    uint64_t booked = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        const TProcessBooking mine = BookedBy(runs[i].Pid);
        // A request and an answer are each an 8-byte length and their bytes.
        for (const auto& [in, out] : mine.Connections) {
            EXPECT_EQ(out, sizes[i] + 8);
            EXPECT_EQ(in, 1500u + 8);
        }
        EXPECT_LE(mine.Out, runs[i].Moved.Sent);
        moved += runs[i].Moved.Sent + runs[i].Moved.Received;
        booked += mine.In + mine.Out;
        printf("process %zu: moved %llu, booked %llu in %zu connections\n", i,
               static_cast<unsigned long long>(runs[i].Moved.Sent + runs[i].Moved.Received),
               static_cast<unsigned long long>(mine.In + mine.Out), mine.Connections.size());
    }
    EXPECT_EQ(booked + (Unattributed() - unattributedBefore), moved);
}

// A peer that answers and closes at once sends its FIN on the answer's last segment,
// and a client that shuts its end after the request does the same: the FIN's number
// follows the payload, and every connection is booked to the byte, both ways.
TEST_F(FlowLab, ConnectionsEndingWithAFinOnDataAreBookedExactly)
{
    const QStringList finOnData{QStringLiteral("1")};
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1500, 0, finOnData);
    ASSERT_TRUE(tcp);
    StartCollector();
    ASSERT_TRUE(m_collector->OwnersAtBirth());
    m_collector->Poll();
    const uint64_t accountedBefore = Accounted();
    // The sender stays until the tick: an owner is named only while it runs, and a
    // busy helper may read the SYNs after a sender that exits at once has gone.
    QProcess* sender = Move({"tcp-send", "198.51.100.2", QString::number(tcp), "20000", "30", "0", finOnData.first()});
    ASSERT_TRUE(sender);
    const TMoved moved = WaitDone(sender);
    ASSERT_TRUE(moved.Ok) << sender->readAllStandardError().toStdString();
    // The last connection, closed by both ends but held by its descriptor, drops out of
    // the dumps: its totals come with its close notification when the sender ends.
    // Its owner was named at its SYN, while the sender ran.
    const qint64 pid = sender->processId();
    sender->closeWriteChannel();
    ASSERT_TRUE(sender->waitForFinished(10000));
    PollUntilAccounted(accountedBefore, moved.Sent + moved.Received, "connections ending with a FIN on data");
    const TProcessBooking booked = BookedBy(pid);
    EXPECT_EQ(booked.Connections.size(), 30u);
    for (const auto& [in, out] : booked.Connections) {
        EXPECT_EQ(out, 20000u + 8);
        EXPECT_EQ(in, 1500u + 8);
    }
    EXPECT_EQ(booked.Out, moved.Sent);
    EXPECT_EQ(booked.In, moved.Received);
}

TEST_F(FlowLab, ASocketOpenBeforeCountingBeganIsNotBackCounted)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1000);
    ASSERT_TRUE(tcp);
    QProcess* mover = Move({"tcp-two", "198.51.100.2", QString::number(tcp), "700000", "250000"});
    ASSERT_TRUE(mover);
    ASSERT_TRUE(mover->waitForReadyRead(60000));
    ASSERT_TRUE(mover->readLine().startsWith("half"));
    StartCollector();
    m_collector->Poll();
    mover->write("\n");
    const TMoved moved = WaitDone(mover);
    ASSERT_TRUE(moved.Ok);
    m_collector->Poll();
    const TTotals booked = Booked(m_mover);
    // The part sent before counting began is not booked.
    EXPECT_EQ(booked.Out, 250000u);
    EXPECT_EQ(booked.In, moved.Received);
}

// A server here: connections accepted and closed between two ticks are never listed
// by a dump; they belong to whoever owns the listening socket.
TEST_F(FlowLab, ConnectionsAcceptedAndClosedBetweenTicksGoToTheListenersOwner)
{
    auto server = m_lab.Start(m_a, m_mover, {"tcp-serve", "198.51.100.1", "0", "3000", "0"});
    ASSERT_TRUE(server && server->waitForReadyRead(60000));
    const QByteArray ready = server->readLine().trimmed();
    ASSERT_TRUE(ready.startsWith("ready "));
    StartCollector();
    m_collector->Poll();
    const TTotals before = Booked(m_mover);
    const uint64_t accountedBefore = Accounted();
    qputenv("QX_MOVER_EXIT", "1");
    const test::TProgramResult client =
        m_lab.Exec(m_b, m_mover, {"tcp-send", "198.51.100.1", QString::fromLatin1(ready.mid(6)), "5000", "25"});
    qunsetenv("QX_MOVER_EXIT");
    const TMoved moved = ParseDone(client.Output);
    ASSERT_TRUE(moved.Ok) << client.Errors.toStdString();
    // Every connection has ended on the server's side, and its close notification read.
    PollUntilAccounted(accountedBefore, moved.Sent + moved.Received, "connections accepted between ticks");
    const TTotals after = Booked(m_mover);
    EXPECT_EQ(after.In - before.In, moved.Sent);
    EXPECT_EQ(after.Out - before.Out, moved.Received);
    server->closeWriteChannel();
}

// The token bucket's queue holds a few segments: a sender faster than the link
// overflows it, and TCP sends what the queue dropped again as new data, which the
// kernel's count of bytes sent counts twice. What the peer acknowledged is exact.
TEST_F(FlowLab, AnUploadThroughAQueueThatDropsIsBookedOnce)
{
    const QString tc = QStringLiteral("/usr/sbin/tc");
    const test::TProgramResult shaped =
        m_lab.Exec(m_a, tc, {"qdisc", "add", "dev", m_veth.Name1, "root", "tbf", "rate", "20mbit", "burst", "32kb",
                             "limit", "64kb"});
    ASSERT_TRUE(shaped.Ok()) << shaped.Errors.toStdString();
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1000);
    ASSERT_TRUE(tcp);
    StartCollector();
    m_collector->Poll();
    // 2 MB at 20 Mbit/s: a few seconds, with hundreds of segments dropped.
    QProcess* mover = Move({"tcp-send", "198.51.100.2", QString::number(tcp), "2000000", "1"});
    ASSERT_TRUE(mover);
    const TMoved moved = WaitDone(mover);
    ASSERT_TRUE(moved.Ok) << mover->readAllStandardError().toStdString();
    // The connection is still open: its totals are the live counters.
    m_collector->Poll();
    const TTotals booked = Booked(m_mover);
    EXPECT_EQ(booked.Out, moved.Sent);
    EXPECT_EQ(booked.In, moved.Received);
    // The queue dropped indeed (without drops the old count was exact too).
    const test::TProgramResult stats = m_lab.Exec(m_a, tc, {"-s", "qdisc", "show", "dev", m_veth.Name1});
    ASSERT_TRUE(stats.Ok());
    const qsizetype at = stats.Output.indexOf("dropped ");
    ASSERT_GE(at, 0) << stats.Output.toStdString();
    EXPECT_GT(stats.Output.mid(at + 8).split(',').value(0).toULongLong(), 0u) << stats.Output.toStdString();
}

// Request and answer on a socket of its own each time, closed at once, as resolvers
// and games do: the socket is gone before the datagrams are matched to it, and its
// close notification names it (its owner noted at its birth).
// The sender stays until the tick: an owner is named only while it runs, and a helper
// held back by a busy machine may read the last notifications after a sender that
// exits at once has gone.
TEST_F(FlowLab, ShortUdpExchangesOnNewSocketsAreBookedToTheirProgram)
{
    const int udp = Serve("udp-serve", "198.51.100.2", 300, 0);
    ASSERT_TRUE(udp);
    StartCollector();
    ASSERT_TRUE(m_collector->OwnersAtBirth());
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    QProcess* sender = Move({"udp-send", "198.51.100.2", QString::number(udp), "100", "500", "1"});
    ASSERT_TRUE(sender);
    std::vector<TRun> runs(1);
    runs[0].Pid = sender->processId();
    runs[0].Moved = WaitDone(sender);
    ASSERT_TRUE(runs[0].Moved.Ok) << sender->readAllStandardError().toStdString();
    ASSERT_EQ(runs[0].Moved.Sent, 500u * 100);
    ASSERT_EQ(runs[0].Moved.Received, 500u * 300);
    // Every socket but the last has closed, and its notification was sent before the
    // sender said it was done: the tick reads them all.
    m_collector->Poll();
    sender->closeWriteChannel();
    ASSERT_TRUE(sender->waitForFinished(10000));
    // The last socket closes with the sender; it was named at the tick before.
    PollUntilAccounted(accountedBefore, MovedBy(runs), "short UDP exchanges");
    CheckShare(runs[0], unattributedBefore, 99, "short UDP exchanges");
}

// The same exchanges by a sender that exits after its last answer, as a resolver or a
// command-line tool does: each birth reaches the helper as it happens, and the sender
// is named while it runs, so its sockets are booked to it after it has gone. The
// share booked is printed; what is not booked is counted, never lost.
TEST_F(FlowLab, ShortUdpExchangesOfASenderThatExitsAtOnceAreBookedToIt)
{
    const int udp = Serve("udp-serve", "198.51.100.2", 300, 0);
    ASSERT_TRUE(udp);
    StartCollector();
    ASSERT_TRUE(m_collector->OwnersAtBirth());
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const std::vector<TRun> runs =
        MoveAndExit({{"udp-send", "198.51.100.2", QString::number(udp), "100", "500", "1"}});
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].Moved.Sent, 500u * 100);
    ASSERT_EQ(runs[0].Moved.Received, 500u * 300);
    PollUntilAccounted(accountedBefore, MovedBy(runs), "short UDP exchanges, sender gone");
    CheckShare(runs[0], unattributedBefore, 95, "short UDP exchanges, sender gone");
}

// Where the probe is refused, owners are searched in /proc beside other processes that
// hold 21,000 idle sockets: connections 200 ms apart are booked to their program (the
// share is printed), and what is not booked is counted as unattributed, never lost or
// booked to another. How much is booked depends on how soon the helper runs after each
// SYN: a connection closed before it looked has no holder left to find. Once one is
// found, its program is asked first. A connection still open when it looks is found
// however busy the machine is, and booked whole.
// The holders get ids just below the ids' limit, the sender a small one, as when the
// ids have gone round between them: the search asks the newest processes first, and
// taken by its id alone the sender would come after all 21,000 idle descriptors, long
// after each of its connections had closed (none was booked).
// Two holders of 10,500 each: a process's hard limit of open files may be 20,000, and
// raising it takes cap_sys_resource, which a container may lack.
TEST_F(FlowLab, WithoutTheProbeSpacedConnectionsBesideManyIdleSocketsAreBooked)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1500);
    ASSERT_TRUE(tcp);
    const uint32_t pidLimit = PidLimit();
    const bool goneRound = pidLimit > 10000 && HandOutPidsAfter(pidLimit - 3000);
    ASSERT_NO_FATAL_FAILURE(HoldIdleSockets(21000, 10500));
    ASSERT_NO_FATAL_FAILURE(StartSearchingCollector());
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    if (!goneRound || !HandOutPidsAfter(2000))
        printf("the process ids could not be set here: the sender's id is not below the holders'\n");
    const std::vector<TRun> runs =
        MoveAndExit({{"tcp-send", "198.51.100.2", QString::number(tcp), "2000", "100", "200"}});
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].Moved.Ok);
    PollUntilAccounted(accountedBefore, MovedBy(runs), "spaced connections beside idle sockets");
    const TProcessBooking booked = BookedBy(runs[0].Pid);
    const uint64_t moved = runs[0].Moved.Sent + runs[0].Moved.Received;
    const uint64_t unattributed = Unattributed() - unattributedBefore;
    // Once one connection is found open, the rest are found at once: a busy machine
    // may cost the first few (98-100 % are booked on a quiet one, 87 % beside four
    // builds on eight processors).
    EXPECT_GE(100 * (booked.In + booked.Out), 60 * moved)
        << "moved " << moved << ", booked " << booked.In + booked.Out << ", unattributed " << unattributed << "; "
        << SearchSaid();
    // A request and an answer are each an 8-byte length and their bytes.
    for (const auto& [in, out] : booked.Connections) {
        EXPECT_EQ(out, 2000u + 8);
        EXPECT_EQ(in, 1500u + 8);
    }
    EXPECT_EQ(booked.In + booked.Out + unattributed, moved);
    EXPECT_LE(booked.Out, runs[0].Moved.Sent);
    EXPECT_LE(booked.In, runs[0].Moved.Received);
    printf("spaced connections beside 21,000 idle sockets: moved %llu, booked %llu (%.1f %%) in %zu connections, "
           "unattributed %llu; %s\n",
           static_cast<unsigned long long>(moved), static_cast<unsigned long long>(booked.In + booked.Out),
           moved ? 100.0 * static_cast<double>(booked.In + booked.Out) / static_cast<double>(moved) : 0.0,
           booked.Connections.size(), static_cast<unsigned long long>(unattributed), SearchSaid().c_str());

    const uint64_t heldBefore = Accounted();
    QProcess* held = Move({"tcp-two", "198.51.100.2", QString::number(tcp), "3000", "4000"});
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->waitForReadyRead(60000));
    ASSERT_TRUE(held->readLine().startsWith("half"));
    const qint64 heldPid = held->processId();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            m_collector->Poll();
            return BookedBy(heldPid).Out > 0;
        },
        60000, 100));
    held->write("\n");
    const TMoved heldMoved = WaitDone(held);
    ASSERT_TRUE(heldMoved.Ok) << held->readAllStandardError().toStdString();
    held->closeWriteChannel();
    ASSERT_TRUE(held->waitForFinished(10000));
    PollUntilAccounted(heldBefore, heldMoved.Sent + heldMoved.Received, "a connection held open");
    const TProcessBooking heldBooked = BookedBy(heldPid);
    EXPECT_EQ(heldBooked.Connections.size(), 1u);
    EXPECT_EQ(heldBooked.Out, heldMoved.Sent);
    EXPECT_EQ(heldBooked.In, heldMoved.Received);
}

// The probe refused, beside 21,000 idle sockets and a thousand older processes: a
// program starts, and before its first connection the ids go round, thousands handed
// out between two looks of the helper (a machine starting hundreds of processes a
// second hands out more than a look asks). The program stays in the quick look's line
// however many came after it, the older processes whose ids it passes are not asked
// as new, and its short connections are booked. The search of every process would
// come to it only after the holders' idle sockets (their ids are the newest once the
// ids went round), long after each of its connections closed: passed by the quick
// look, it was booked nothing.
TEST_F(FlowLab, WithoutTheProbeANewProgramPassedByThousandsOfNewIdsIsBooked)
{
    // The holders get low ids, the helper ids above them, the sender ids near the
    // limit; then the ids go round to below the helper's.
    int tcp = 0;
    uint32_t pidLimit = 0;
    ASSERT_NO_FATAL_FAILURE(ServeBesideIdleSockets(tcp, pidLimit));
    if (IsSkipped())
        return;
    // A thousand processes older than the helper, with ids below the program's once
    // the ids have gone round, as a busy machine runs: each was tried in a look as a
    // new one, and the program waited behind them while its first connections closed
    // (85 % booked beside 300, 60 % beside 1,000).
    QProcess* older = Move({"idle", "1000"});
    ASSERT_TRUE(older);
    ASSERT_EQ(ReadLine(older, 120000), "ready 1000") << older->readAllStandardError().toStdString();
    ASSERT_TRUE(HandOutPidsAfter(pidLimit / 2));
    ASSERT_NO_FATAL_FAILURE(StartSearchingCollector());
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    ASSERT_TRUE(HandOutPidsAfter(pidLimit - 500));
    qputenv("QX_MOVER_EXIT", "1");
    qputenv("QX_MOVER_WAIT", "1");
    QProcess* sender = Move({"tcp-send", "198.51.100.2", QString::number(tcp), "2000", "20", "100"});
    qunsetenv("QX_MOVER_WAIT");
    qunsetenv("QX_MOVER_EXIT");
    ASSERT_TRUE(sender);
    ASSERT_EQ(ReadLine(sender), "waiting") << sender->readAllStandardError().toStdString();
    const qint64 senderPid = sender->processId();
    ASSERT_TRUE(HandOutPidsAfter(pidLimit / 4));
    sender->write("\n");
    const TMoved sent = WaitDone(sender);
    ASSERT_TRUE(sent.Ok) << sender->readAllStandardError().toStdString();
    EXPECT_TRUE(sender->waitForFinished(10000));
    const uint64_t moved = sent.Sent + sent.Received;
    PollUntilAccounted(accountedBefore, moved, "a new program passed by thousands of new ids");
    const TProcessBooking booked = BookedBy(senderPid);
    const uint64_t unattributed = Unattributed() - unattributedBefore;
    // The first connection may close before the look that asks the program comes.
    EXPECT_GE(100 * (booked.In + booked.Out), 80 * moved)
        << "moved " << moved << ", booked " << booked.In + booked.Out << ", unattributed " << unattributed << "; "
        << SearchSaid();
    EXPECT_EQ(booked.In + booked.Out + unattributed, moved);
    for (const auto& [in, out] : booked.Connections) {
        EXPECT_EQ(out, 2000u + 8);
        EXPECT_EQ(in, 1500u + 8);
    }
    EXPECT_GT(m_collector->Book().Stats.NewAsked, 0u);
    printf("a new program passed by thousands of ids: moved %llu, booked %llu (%.1f %%) in %zu connections, "
           "unattributed %llu; %s\n",
           static_cast<unsigned long long>(moved), static_cast<unsigned long long>(booked.In + booked.Out),
           100.0 * static_cast<double>(booked.In + booked.Out) / static_cast<double>(moved),
           booked.Connections.size(), static_cast<unsigned long long>(unattributed), SearchSaid().c_str());
}

// The probe refused, beside 21,000 idle sockets and a loop starting 300 processes a
// second, with an older program downloading every half second (its connections make
// the helper look for owners all the time): two programs start, and their first
// connections come 35 s and 90 s later, as an agent's or a daemon's that polls with
// fresh short connections. Each waits in the quick look's line however long, and is
// found while its connections are open. The ids are laid out as a busy machine's
// may be: the holders of the idle sockets newest to the search of every process, the
// programs oldest, so that the search reaches a program only after every idle
// descriptor, long after each short connection closed (left to it, a program was
// booked nothing).
TEST_F(FlowLab, WithoutTheProbeProgramsWhoseFirstConnectionComesLateAreBooked)
{
    int tcp = 0;
    uint32_t pidLimit = 0;
    ASSERT_NO_FATAL_FAILURE(ServeBesideIdleSockets(tcp, pidLimit));
    if (IsSkipped())
        return;
    ASSERT_TRUE(HandOutPidsAfter(pidLimit / 2));
    ASSERT_NO_FATAL_FAILURE(StartSearchingCollector());
    const uint64_t accountedBefore = Accounted();
    QProcess* loop = Move({"starts", "300"});
    ASSERT_TRUE(loop);
    qputenv("QX_MOVER_EXIT", "1");
    QProcess* older = Move({"tcp-send", "198.51.100.2", QString::number(tcp), "100", "200", "500"});
    qunsetenv("QX_MOVER_EXIT");
    ASSERT_TRUE(older);
    // The late programs get ids near the limit.
    ASSERT_TRUE(HandOutPidsAfter(pidLimit - 2000));
    struct TLate {
        qint64 AfterMs = 0;
        QProcess* Process = nullptr;
        qint64 Pid = 0;
        TMoved Moved;
        uint64_t UnattributedBefore = 0;
        uint64_t AccountedBefore = 0;
    };
    TLate late[2];
    late[0].AfterMs = 35000;
    late[1].AfterMs = 90000;
    qputenv("QX_MOVER_EXIT", "1");
    qputenv("QX_MOVER_WAIT", "1");
    for (TLate& program : late) {
        program.Process = Move({"tcp-send", "198.51.100.2", QString::number(tcp), "2000", "40", "100"});
        ASSERT_TRUE(program.Process);
        program.Pid = program.Process->processId();
    }
    qunsetenv("QX_MOVER_WAIT");
    qunsetenv("QX_MOVER_EXIT");
    QElapsedTimer started;
    started.start();
    for (TLate& program : late) {
        ASSERT_EQ(ReadLine(program.Process), "waiting") << program.Process->readAllStandardError().toStdString();
        // Polled once a second meanwhile, as the program does.
        // A poll may end past the time on a loaded machine: the sleep is never below 0
        // (as an unsigned count it slept for 71 minutes).
        while (started.elapsed() < program.AfterMs) {
            m_collector->Poll();
            const qint64 leftMs = std::clamp<qint64>(program.AfterMs - started.elapsed(), 0, 1000);
            usleep(static_cast<useconds_t>(1000 * leftMs));
        }
        // The ids go round meanwhile: the holders are the newest to the search.
        ASSERT_TRUE(HandOutPidsAfter(pidLimit / 4));
        program.UnattributedBefore = Unattributed();
        program.AccountedBefore = Accounted();
        program.Process->write("\n");
        QElapsedTimer moving;
        moving.start();
        QByteArray output;
        while (!output.contains("done") && moving.elapsed() < 120000) {
            m_collector->Poll();
            program.Process->waitForReadyRead(1000);
            output += program.Process->readAllStandardOutput();
        }
        program.Moved = ParseDone(output);
        ASSERT_TRUE(program.Moved.Ok) << program.Process->readAllStandardError().toStdString();
        EXPECT_TRUE(program.Process->waitForFinished(10000));
        const uint64_t moved = program.Moved.Sent + program.Moved.Received;
        // What the older program moved meanwhile is booked or counted too: the whole
        // run is checked at the end.
        PollUntilAccounted(program.AccountedBefore, moved, "a program whose first connection comes late");
        const TProcessBooking booked = BookedBy(program.Pid);
        for (const auto& [in, out] : booked.Connections) {
            EXPECT_EQ(out, 2000u + 8);
            EXPECT_EQ(in, 1500u + 8);
        }
        EXPECT_GE(100 * (booked.In + booked.Out), 25 * moved)
            << program.AfterMs / 1000 << " s late: moved " << moved << ", booked " << booked.In + booked.Out
            << ", unattributed " << Unattributed() - program.UnattributedBefore << "; " << SearchSaid();
        EXPECT_LE(booked.In, program.Moved.Received);
        EXPECT_LE(booked.Out, program.Moved.Sent);
        printf("first connection %lld s late: moved %llu, booked %llu (%.1f %%) in %zu connections; %s\n",
               static_cast<long long>(program.AfterMs / 1000), static_cast<unsigned long long>(moved),
               static_cast<unsigned long long>(booked.In + booked.Out),
               100.0 * static_cast<double>(booked.In + booked.Out) / static_cast<double>(moved),
               booked.Connections.size(), SearchSaid().c_str());
    }
    loop->closeWriteChannel();
    const QByteArray loopSaid = ReadLine(loop);
    printf("the loop: %s in %lld ms\n", loopSaid.constData(), static_cast<long long>(started.elapsed()));
    const TMoved olderMoved = WaitDone(older);
    ASSERT_TRUE(olderMoved.Ok) << older->readAllStandardError().toStdString();
    EXPECT_TRUE(older->waitForFinished(10000));
    // Everything moved in the run is booked to its program or counted as unattributed.
    uint64_t moved = olderMoved.Sent + olderMoved.Received;
    for (const TLate& program : late)
        moved += program.Moved.Sent + program.Moved.Received;
    PollUntilAccounted(accountedBefore, moved, "the whole run");
    EXPECT_EQ(Accounted() - accountedBefore, moved);
}

// Connections accepted here and served by a process other than the listener's owner,
// each kept open until the helper has seen it, from namespace B: clients started
// together, each with one connection; they close once `Close` is called.
struct TOpenClients {
    std::vector<std::unique_ptr<QProcess>> Processes;
    uint64_t Sent = 0;
    uint64_t Received = 0;
};

// Whether tracefs is mounted in this process's mount namespace (systemd mounts it
// at boot; a bare machine or a container may not have it).
bool TracefsMounted()
{
    struct stat st {};
    return stat("/sys/kernel/tracing/events/syscalls", &st) == 0
           || stat("/sys/kernel/debug/tracing/events/syscalls", &st) == 0;
}

// An executable script of that name in dir, holding text: its path, or empty when it
// could not be written.
QString WriteScript(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(text);
    script.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Accepted connections, read by a program that only an accept runs (the first way the
// kernel takes, with tracefs mounted: where the test starts without it, it is mounted
// in a mount namespace of the helper's own, since the helper never mounts it) and
// searched in /proc with it refused: the same bytes to the same processes.
class FlowLabAccepted : public FlowLab, public ::testing::WithParamInterface<bool> {
protected:
    bool Traced() const { return GetParam(); }
    // The helper with tracefs: as it is where tracefs is mounted already (mounting it
    // again fails), else started in a mount namespace of its own with tracefs
    // mounted there. What the script and the helper say on standard error is kept
    // for a start that fails.
    QString HelperWithTracefs()
    {
        const QByteArray helper = QFile::encodeName(Helper());
        const QByteArray said = QFile::encodeName(m_scripts.filePath(QStringLiteral("helper-said")));
        QByteArray text = "#!/bin/sh\nexec 2>>'" + said + "'\n";
        if (TracefsMounted()) {
            text += "exec '" + helper + "' \"$@\"\n";
        } else {
            text += "exec /usr/bin/unshare -m --propagation private /bin/sh -c "
                    "'/bin/mount -t tracefs nodev /sys/kernel/tracing && exec \"$0\" \"$@\"' '"
                    + helper + "' \"$@\"\n";
        }
        return WriteScript(m_scripts, QStringLiteral("helper-with-tracefs"), text);
    }
    QString HelperSaid() const override
    {
        QFile said(m_scripts.filePath(QStringLiteral("helper-said")));
        return said.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(said.readAll()) : FlowLab::HelperSaid();
    }
    void TearDown() override
    {
        if (HasFailure() && Traced())
            printf("the helper said: %s\n", qPrintable(HelperSaid()));
        FlowLab::TearDown();
    }
    // The collector, a way of noting accepts attached or refused as the case asks; the
    // log says once which way accepted connections are read, and why the ways before
    // it were refused.
    void StartAccepting(const test::LogCapture& log)
    {
        TPlatformProcessCollector::TOptions options;
        options.SearchAccepted = !Traced();
        if (Traced())
            options.HelperPath = HelperWithTracefs();
        StartCollector(options);
        if (Traced()) {
            EXPECT_FALSE(m_collector->AcceptedWay().isEmpty());
            EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("read by a socket program (")
                                               + m_collector->AcceptedWay() + ")"),
                      1);
            // Never a program that every system call runs.
            EXPECT_NE(m_collector->AcceptedWay(), QStringLiteral("tp_btf/sys_exit"));
            if (m_collector->AcceptedWay().startsWith(QStringLiteral("tracepoint/"))) {
                EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("refused before it: fexit/inet_csk_accept: ")), 1);
            }
            EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("searched in /proc (the listening socket's owner")), 0);
        } else {
            EXPECT_TRUE(m_collector->AcceptedWay().isEmpty());
            EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("accepted connections: booked to the process that holds "
                                                          "them, searched in /proc (the listening socket's owner "
                                                          "for one that closed before it was found): the search in "
                                                          "/proc was asked for")),
                      1);
            EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("by a tracing program")), 0);
        }
    }
    TOpenClients Connect(int port, int clients, int bytes)
    {
        TOpenClients open;
        for (int i = 0; i < clients; ++i) {
            auto process = m_lab.Start(m_b, m_mover,
                                       {"tcp-send", "198.51.100.1", QString::number(port), QString::number(bytes), "1"});
            if (!process) {
                ADD_FAILURE() << "a client did not start";
                continue;
            }
            const TMoved moved = WaitDone(process.get());
            EXPECT_TRUE(moved.Ok) << process->readAllStandardError().toStdString();
            open.Sent += moved.Sent;
            open.Received += moved.Received;
            open.Processes.push_back(std::move(process));
        }
        return open;
    }
    static void Close(TOpenClients& open)
    {
        for (auto& process : open.Processes) {
            process->closeWriteChannel();
            process->waitForFinished(10000);
        }
        open.Processes.clear();
    }
    // Polls until the image has booked `in` and `out`, or a minute has passed: the
    // search for an accepted socket's holder runs in its own time.
    void PollUntilBooked(const QString& image, uint64_t in, uint64_t out)
    {
        for (int i = 0; i < 600; ++i) {
            m_collector->Poll();
            const TTotals booked = Booked(image);
            if (booked.In >= in && booked.Out >= out)
                return;
            usleep(100000);
        }
    }
    // Serves through a launcher in namespace A that accepts each connection and starts
    // a worker on it (the mover's `tcp-handle`, run from the image `worker`); each
    // connection is booked to its worker, never to the launcher, and the log says once
    // how accepted connections are read. `handed` returns once the launcher has closed
    // its own copies of the three connections, where it says so.
    void CheckLauncher(std::unique_ptr<QProcess> launcher, int port, const test::LogCapture& log,
                       const QString& worker, const std::function<bool()>& handed = {})
    {
        ASSERT_TRUE(launcher);
        StartAccepting(log);
        m_collector->Poll();
        const int openBefore = m_collector->Book().SocketCount();
        TOpenClients open = Connect(port, 3, 5000);
        ASSERT_EQ(open.Processes.size(), 3u);
        if (handed) {
            ASSERT_TRUE(handed()) << launcher->readAllStandardError().toStdString();
        }
        // Seen open at a tick, found with the process that holds it.
        PollUntilBooked(worker, open.Sent, open.Received);
        Close(open);
        PollUntilClosed(openBefore, "connections served by workers");
        const TTotals served = Booked(worker);
        EXPECT_EQ(served.In, open.Sent);
        EXPECT_EQ(served.Out, open.Received);
        EXPECT_EQ(served.Processes, 3);
        const TProcessBooking launcherBooked = BookedBy(launcher->processId());
        EXPECT_EQ(launcherBooked.In + launcherBooked.Out, 0u);
        launcher->closeWriteChannel();
        launcher->kill();
        launcher->waitForFinished(10000);
    }
    // Waits until something listens on the port in namespace A.
    bool WaitListening(int port)
    {
        return test::WaitUntil(
            [&] {
                const test::TProgramResult ss = m_lab.Exec(m_a, QStringLiteral("/usr/bin/ss"), {"-Hltn"});
                return ss.Output.contains(":" + QByteArray::number(port) + " ");
            },
            60000, 100);
    }
    // A client in namespace B that makes `count` downloads of `reply` bytes one after
    // the other and exits at once: every connection ends before the next tick.
    // QX_FLOW_CLIENTS spreads a long run over that many such clients at once: one
    // client waits out every step of each connection in turn, and on a busy machine
    // each of its wake-ups may wait for a processor, so that alone it made as few as
    // 50 to 200 connections a second there, not the 1,000 a long run is for.
    // QX_FLOW_RATE holds them to that many connections a second in all.
    TMoved Download(int port, int count)
    {
        const int clients = std::clamp(Setting("QX_FLOW_CLIENTS", 1), 1, std::max(count, 1));
        const int rate = Setting("QX_FLOW_RATE", 0);
        const auto paceClient = [&](int i) {
            if (rate > 0)
                qputenv("QX_MOVER_RATE",
                        QByteArray::number(std::max(1, rate / clients + (i < rate % clients ? 1 : 0))));
        };
        qputenv("QX_MOVER_EXIT", "1");
        QElapsedTimer took;
        took.start();
        TMoved moved;
        if (clients == 1) {
            paceClient(0);
            // Ten minutes for a long run.
            const test::TProgramResult client = m_lab.Exec(
                m_b, m_mover, {"tcp-send", "198.51.100.1", QString::number(port), "100", QString::number(count), "0"},
                600000);
            moved = ParseDone(client.Output);
            EXPECT_TRUE(moved.Ok) << client.Errors.toStdString();
        } else {
            std::vector<std::unique_ptr<QProcess>> started;
            for (int i = 0; i < clients; ++i) {
                const int share = count / clients + (i < count % clients ? 1 : 0);
                paceClient(i);
                started.push_back(m_lab.Start(m_b, m_mover,
                                              {"tcp-send", "198.51.100.1", QString::number(port), "100",
                                               QString::number(share), "0"}));
                EXPECT_TRUE(started.back()) << m_lab.Error().toStdString();
            }
            moved.Ok = true;
            for (const auto& client : started) {
                if (!client) {
                    moved.Ok = false;
                    continue;
                }
                // Ten minutes for the whole run.
                client->waitForFinished(static_cast<int>(std::max<qint64>(1, 600000 - took.elapsed())));
                const TMoved one = ParseDone(client->readAllStandardOutput());
                EXPECT_TRUE(one.Ok) << client->readAllStandardError().toStdString();
                moved.Ok = moved.Ok && one.Ok;
                moved.Sent += one.Sent;
                moved.Received += one.Received;
            }
        }
        qunsetenv("QX_MOVER_EXIT");
        qunsetenv("QX_MOVER_RATE");
        const qint64 ms = std::max<qint64>(took.elapsed(), 1);
        printf("%d downloads by %d client(s) in %lld ms: %lld connections a second\n", count, clients,
               static_cast<long long>(ms), static_cast<long long>(count * 1000LL / ms));
        return moved;
    }
    void CheckPreFork(int downloads, bool blind);
    QTemporaryDir m_scripts;
};

TEST_P(FlowLabAccepted, AnAcceptingLaunchersChildBooksItsOwnBytes)
{
    const QString launcher = QStringLiteral("/usr/bin/systemd-socket-activate");
    if (!QFileInfo::exists(launcher))
        GTEST_SKIP() << "systemd-socket-activate is not installed";
    const int port = 7071;  // the namespace is ours alone
    auto process = m_lab.Start(m_a, launcher, {"-l", QStringLiteral("198.51.100.1:%1").arg(port), "--accept", m_mover,
                                               "tcp-handle", "3000"});
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitListening(port)) << "nothing listened on port " << port << " after a minute";
    test::LogCapture log;
    CheckLauncher(std::move(process), port, log, m_mover);
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("per-application owners of accepted connections: booked to")), 1);
}

// A server whose workers are another program: it accepts each connection, forks, and
// the child execs the worker with the connection. The worker books its bytes, not the
// parent that accepted them and held them until the fork.
TEST_P(FlowLabAccepted, AServerThatExecsAWorkerPerConnectionBooksTheWorker)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString worker = dir.filePath(QStringLiteral("qx_flow_worker"));
    ASSERT_TRUE(QFile::copy(m_mover, worker));
    ASSERT_TRUE(QFile::setPermissions(worker, QFile::permissions(m_mover)));
    auto parent = m_lab.Start(m_a, m_mover, {"tcp-exec", "198.51.100.1", "0", "3000", worker});
    ASSERT_TRUE(parent);
    const QByteArray ready = ReadLine(parent.get());
    ASSERT_TRUE(ready.startsWith("ready ")) << ready.toStdString() << parent->readAllStandardError().toStdString();
    QProcess* said = parent.get();
    test::LogCapture log;
    CheckLauncher(std::move(parent), ready.mid(6).toInt(), log, worker, [said] {
        for (QByteArray line = ReadLine(said); !line.isEmpty(); line = ReadLine(said))
            if (line == "handed 3")
                return true;
        return false;
    });
    // The parent's image booked nothing either.
    const TTotals parentImage = Booked(m_mover);
    EXPECT_EQ(parentImage.In + parentImage.Out, 0u);
}

// Two servers share a port (SO_REUSEPORT), answering different sizes: each connection
// is booked to the one that served it, whichever listener a search meets first.
TEST_P(FlowLabAccepted, TwoProgramsSharingAPortBookEachTheirOwnBytes)
{
    const QStringList shared{QStringLiteral("0"), QStringLiteral("1")};
    const int port = ServeIn(m_a, "tcp-serve", "198.51.100.1", 1000, 0, shared);
    ASSERT_TRUE(port);
    ASSERT_EQ(ServeIn(m_a, "tcp-serve", "198.51.100.1", 3000, 0, shared, port), port);
    test::LogCapture log;
    StartAccepting(log);
    m_collector->Poll();
    const int openBefore = m_collector->Book().SocketCount();
    TOpenClients open = Connect(port, 12, 5000);
    ASSERT_EQ(open.Processes.size(), 12u);
    PollUntilBooked(m_mover, open.Sent, open.Received);
    Close(open);
    PollUntilClosed(openBefore, "connections to two programs sharing a port");
    const uint64_t replies[] = {1000, 3000};
    uint64_t in = 0;
    uint64_t out = 0;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(replies[i]);
        const TProcessBooking booked = BookedBy(m_servers[i]->processId());
        for (const auto& [connectionIn, connectionOut] : booked.Connections) {
            EXPECT_EQ(connectionIn, 5000u + 8);
            EXPECT_EQ(connectionOut, replies[i] + 8);
        }
        in += booked.In;
        out += booked.Out;
    }
    EXPECT_EQ(in, open.Sent);
    EXPECT_EQ(out, open.Received);
}

// A pre-fork server whose workers are another program, each accepting on the shared
// listener: `downloads` downloads of 1 MiB, each ended before the next tick, so that
// the helper learns of them only from their close notifications. Where accepts are
// noted, every byte goes to the worker that accepted it, none to the parent; searched
// in /proc, such connections go to a holder of the listener, and nothing is lost. With
// `blind`, the helper is held still while the downloads run, its capture's ring filled
// first, so that it sees none of their SYNs and FINs: the kernel's notes must say how
// each count is made up.
void FlowLabAccepted::CheckPreFork(int downloads, bool blind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString worker = dir.filePath(QStringLiteral("qx_flow_prefork_worker"));
    ASSERT_TRUE(QFile::copy(m_mover, worker));
    ASSERT_TRUE(QFile::setPermissions(worker, QFile::permissions(m_mover)));
    constexpr int kReply = 1 << 20;
    auto parent = m_lab.Start(m_a, m_mover, {"tcp-prefork", "198.51.100.1", "0", QString::number(kReply), worker, "3"});
    ASSERT_TRUE(parent);
    const QByteArray ready = ReadLine(parent.get());
    ASSERT_TRUE(ready.startsWith("ready ")) << ready.toStdString() << parent->readAllStandardError().toStdString();
    test::LogCapture log;
    StartAccepting(log);
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const uint64_t droppedBefore = m_collector->Book().Stats.Dropped;
    const int helper = m_collector->HelperPid();
    if (blind) {
        ASSERT_EQ(kill(helper, SIGSTOP), 0);
        // The capture's ring (2 MiB, some 11,000 packets) filled with SYNs.
        const test::TProgramResult noise =
            m_lab.Exec(m_a, test::SystemPython(),
                       {test::PythonScriptPath(QStringLiteral("idle_sockets.py")), QStringLiteral("refused"),
                        QStringLiteral("198.51.100.2"), QStringLiteral("9"), QStringLiteral("30000")},
                       600000);
        EXPECT_TRUE(noise.Ok()) << noise.Errors.toStdString();
    }
    const TMoved moved = Download(ready.mid(6).toInt(), downloads);
    if (blind) {
        ASSERT_EQ(kill(helper, SIGCONT), 0);
    }
    ASSERT_EQ(moved.Received, static_cast<uint64_t>(downloads) * (kReply + 8));
    PollUntilAccounted(accountedBefore, moved.Sent + moved.Received, "short downloads");
    if (blind) {
        // Each download's SYN, its FINs and more were lost.
        ASSERT_GE(m_collector->Book().Stats.Dropped - droppedBefore, 3u * static_cast<uint64_t>(downloads))
            << "the capture did not drop the downloads' packets";
    }
    // The workers say what each served once the parent's input closes.
    parent->closeWriteChannel();
    std::vector<std::pair<qint64, TMoved>> served;
    for (QByteArray line = ReadLine(parent.get()); !line.isEmpty(); line = ReadLine(parent.get())) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 4 && parts[0] == "served")
            served.push_back({parts[1].toLongLong(), TMoved{parts[3].toULongLong(), parts[2].toULongLong(), true}});
    }
    ASSERT_EQ(served.size(), 3u) << parent->readAllStandardError().toStdString();
    uint64_t booked = 0;
    for (const auto& [pid, bytes] : served) {
        const TProcessBooking mine = BookedBy(pid);
        booked += mine.In + mine.Out;
        printf("worker %lld: served in %llu out %llu, booked in %llu out %llu\n", static_cast<long long>(pid),
               static_cast<unsigned long long>(bytes.Received), static_cast<unsigned long long>(bytes.Sent),
               static_cast<unsigned long long>(mine.In), static_cast<unsigned long long>(mine.Out));
        if (Traced()) {
            EXPECT_EQ(mine.In, bytes.Received);
            EXPECT_EQ(mine.Out, bytes.Sent);
        }
    }
    const TProcessBooking parentBooked = BookedBy(parent->processId());
    booked += parentBooked.In + parentBooked.Out;
    if (Traced()) {
        EXPECT_EQ(parentBooked.In + parentBooked.Out, 0u);
    }
    EXPECT_EQ(booked + (Unattributed() - unattributedBefore), moved.Sent + moved.Received);
    // The parent ends once its workers have.
    parent->waitForFinished(60000);
    EXPECT_EQ(parent->state(), QProcess::NotRunning);
}

TEST_P(FlowLabAccepted, APreForkServersWorkersBookEveryShortDownloadTheyAccepted)
{
    CheckPreFork(50, false);
}

// The same downloads while the capture drops every packet of theirs: whether a
// connection was accepted here (so that its acknowledged count holds no SYN of ours)
// comes from the kernel, not from a SYN the capture may have lost, and every byte is
// still booked exactly.
TEST_P(FlowLabAccepted, APreForkServersShortDownloadsAreBookedExactlyWhileTheCaptureDrops)
{
    CheckPreFork(20, true);
}

// Two programs share a port (SO_REUSEPORT), answering 1 MiB and 1 MiB + 4 KiB: 50
// downloads each ended before the next tick. Where accepts are noted, every
// connection is booked to the program that accepted it, with that program's size.
// QX_FLOW_DOWNLOADS and QX_FLOW_REPLY set the downloads and the first program's
// answer for a long run, QX_FLOW_CLIENTS how many clients make them at once and
// QX_FLOW_RATE how many connections they open a second (10000, 1000, 16 and 1000).
TEST_P(FlowLabAccepted, TwoProgramsSharingAPortBookEveryShortDownloadTheyAccepted)
{
    const QStringList shared{QStringLiteral("0"), QStringLiteral("1")};
    const int downloads = Setting("QX_FLOW_DOWNLOADS", 50);
    const uint64_t reply = static_cast<uint64_t>(Setting("QX_FLOW_REPLY", 1 << 20));
    const uint64_t replies[] = {reply, reply + 4096};
    const int port = ServeIn(m_a, "tcp-serve", "198.51.100.1", static_cast<int>(replies[0]), 0, shared);
    ASSERT_TRUE(port);
    ASSERT_EQ(ServeIn(m_a, "tcp-serve", "198.51.100.1", static_cast<int>(replies[1]), 0, shared, port), port);
    test::LogCapture log;
    StartAccepting(log);
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const TMoved moved = Download(port, downloads);
    PollUntilAccounted(accountedBefore, moved.Sent + moved.Received, "short downloads from two programs");
    uint64_t in = 0;
    uint64_t out = 0;
    size_t connections = 0;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(replies[i]);
        const TProcessBooking booked = BookedBy(m_servers[i]->processId());
        // Searched, a connection may go to the other holder of the port, but never with
        // more than a download moves.
        size_t others = 0;
        size_t over = 0;
        for (const auto& [connectionIn, connectionOut] : booked.Connections) {
            if (Traced()) {
                EXPECT_EQ(connectionIn, 100u + 8);
                EXPECT_EQ(connectionOut, replies[i] + 8);
            }
            if (connectionIn != 100u + 8 || connectionOut != replies[i] + 8)
                ++others;
            if (connectionIn > 100u + 8 || connectionOut > replies[1] + 8)
                ++over;
        }
        EXPECT_EQ(over, 0u);
        printf("server %zu: %zu connections (%zu not as it served, %zu over a download), booked in %llu out %llu\n",
               i, booked.Connections.size(), others, over, static_cast<unsigned long long>(booked.In),
               static_cast<unsigned long long>(booked.Out));
        connections += booked.Connections.size();
        in += booked.In;
        out += booked.Out;
    }
    if (Traced()) {
        EXPECT_EQ(connections, static_cast<size_t>(downloads));
        EXPECT_EQ(in, moved.Sent);
        EXPECT_EQ(out, moved.Received);
    }
    EXPECT_EQ(in + out + (Unattributed() - unattributedBefore), moved.Sent + moved.Received);
    const TFlowBook::TStats& stats = m_collector->Book().Stats;
    printf("%d downloads: moved %llu, booked %llu, unattributed %llu; close notifications lost %llu times, %llu "
           "connections known only from the capture\n",
           downloads, static_cast<unsigned long long>(moved.Sent + moved.Received),
           static_cast<unsigned long long>(in + out),
           static_cast<unsigned long long>(Unattributed() - unattributedBefore),
           static_cast<unsigned long long>(stats.CloseLosses), static_cast<unsigned long long>(stats.LostConnections));
}

INSTANTIATE_TEST_SUITE_P(Ways, FlowLabAccepted, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Traced" : "Searched");
                         });

// Only this process's entry with its id, the one the program books its own traffic to.
const TProcessItem* OwnEntry(TProcessDict& dict, int& entries)
{
    entries = 0;
    const auto pid = static_cast<uint32_t>(QCoreApplication::applicationPid());
    for (const auto& [key, process] : dict)
        if (process->PID == pid)
            ++entries;
    return dict.Find(TProcessKey(pid));
}

// This process started the helper: it stands for the program, whose own connections
// (the speed test, the update check, e-mail, the peer exchange) are booked once, to
// the program's own entry.
TEST_F(FlowLab, TheProgramsOwnDatagramsAreBookedToItself)
{
    const int udp = Serve("udp-serve", "198.51.100.2", 100, 0);
    ASSERT_TRUE(udp);
    StartCollector();
    m_lab.RunIn(m_a, [&] {
        const int fd = test::BoundUdpSocket("198.51.100.1", 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(test::SendDatagrams(fd, "198.51.100.2", static_cast<uint16_t>(udp), 20, 500), 10000u);
        // Every answer in before the socket closes.
        int answers = 0;
        char buffer[1024];
        for (int waited = 0; answers < 20 && waited < 300; ++waited) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1 && recv(fd, buffer, sizeof buffer, 0) == 100)
                ++answers;
        }
        EXPECT_EQ(answers, 20);
        // A socket that lives a few milliseconds may close before any owner search
        // has run (it is then counted without an owner, see the short-connection
        // tests); this one is open at a poll, as the program's own sockets are.
        m_collector->Poll();
        close(fd);
    });
    m_collector->Poll();
    TProcessTrackLock lock(ProcessTrack());
    int entries = 0;
    const TProcessItem* own = OwnEntry(lock.Dict(), entries);
    ASSERT_TRUE(own);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(own->Description, QStringLiteral("Quellix"));
    EXPECT_EQ(own->ImagePath, QCoreApplication::applicationFilePath());
    uint64_t in = 0;
    uint64_t out = 0;
    own->GetUnsaved(in, out);
    EXPECT_EQ(out, 10000u);
    EXPECT_EQ(in, 2000u);
}

TEST_F(FlowLab, TheProgramsOwnSpeedTestIsBookedOnceToItself)
{
    // Paced, so each transfer lasts seconds: its connection's owner is found while it
    // is open, however busy the machine.
    test::TPythonServer server(QStringLiteral("speed_server.py"), {"--bind", "198.51.100.2", "--rate", "200000"}, m_b);
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    StartCollector();
    m_collector->Poll();
    const int openBefore = m_collector->Book().SocketCount();
    TSpeedTestConfig config;
    config.Root = QStringLiteral("http://198.51.100.2:%1").arg(server.Port());
    config.MinPassBytes = 131072;
    config.MaxPassBytes = 524288;
    config.PassPauseMs = 50;
    config.Timeout = 10;
    config.PingAttempts = 1;
    config.Ping = [](const QString&, uint32_t, uint32_t&) { return false; };
    std::unique_ptr<TSpeedTest> worker;
    {
        // The worker's thread, and its connections, in the helper's namespace.
        TJoinedNamespace joined(m_a);
        ASSERT_TRUE(joined.Joined());
        worker = std::make_unique<TSpeedTest>(config);
    }
    bool ready = false;
    bool finished = false;
    int64_t upload = 0;
    int64_t download = 0;
    worker->OnServerInfo = [&](const TSpeedServerInfo&) { ready = true; };
    worker->OnUpload = [&](int64_t average, int64_t) { upload = average; };
    worker->OnDownload = [&](int64_t average, int64_t) { download = average; };
    worker->OnFinished = [&] { finished = true; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 20000));
    worker->StartTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 120000));
    EXPECT_GT(upload, 0);
    EXPECT_GT(download, 0);
    worker.reset();
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    for (const QJsonObject& event : server.DrainEvents(1000)) {
        if (event.value(QStringLiteral("event")).toString() != QStringLiteral("done"))
            continue;
        const auto bytes = static_cast<uint64_t>(event.value(QStringLiteral("bytes")).toDouble());
        (event.value(QStringLiteral("method")).toString() == QStringLiteral("POST") ? uploaded : downloaded) += bytes;
    }
    ASSERT_GT(uploaded, 0u);
    ASSERT_GT(downloaded, 0u);
    // Every connection closed and its close notification read.
    PollUntilClosed(openBefore, "the speed test's connections");
    TProcessTrackLock lock(ProcessTrack());
    int entries = 0;
    const TProcessItem* own = OwnEntry(lock.Dict(), entries);
    ASSERT_TRUE(own);
    EXPECT_EQ(entries, 1);
    uint64_t in = 0;
    uint64_t out = 0;
    own->GetUnsaved(in, out);
    // The bodies and, beside them, the requests' and answers' headers and the server
    // information: a few hundred bytes per request, far from a second count.
    EXPECT_GE(out, uploaded);
    EXPECT_LE(out, uploaded + 16384);
    EXPECT_GE(in, downloaded);
    EXPECT_LE(in, downloaded + 16384);
    printf("speed test: uploaded %llu booked %llu, downloaded %llu booked %llu\n",
           static_cast<unsigned long long>(uploaded), static_cast<unsigned long long>(out),
           static_cast<unsigned long long>(downloaded), static_cast<unsigned long long>(in));
}

// The program's start: the Applications source is made before the election is over,
// its collector follows at the source's first poll, and the update check goes out
// meanwhile. Its connection lasts milliseconds, less than the helper takes to start;
// it waits for the helper and is booked to the program's own entry, the version
// file's request and answer in full.
TEST_F(FlowLab, TheUpdateCheckAtStartWaitsForTheHelperAndIsBookedToTheProgram)
{
    test::TPythonServer server(QStringLiteral("url_server.py"), {"--bind", "198.51.100.2"}, m_b);
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The helper's start is given a minute: the booking is what counts here (the
    // limit is tested on its own).
    TProgramState program(dir);
    std::atomic<bool> starting{false};
    TProcessCollector::SetPlatformFactory([&]() -> std::unique_ptr<TProcessCollector> {
        starting = true;
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = Helper();
        options.OnStopped = [] {};
        std::unique_ptr<TProcessCollector> collector;
        std::exception_ptr failed;
        m_lab.RunIn(m_a, [&] {
            try {
                collector = std::make_unique<TPlatformProcessCollector>(options);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        if (failed)
            std::rethrow_exception(failed);
        return collector;
    });

    std::atomic<bool> elected{false};
    auto device = std::make_unique<TProcessDevice>([&] { return elected.load(); });
    elected = true;
    device->Start();
    // A version file of 1,505 bytes behind a path of 4,511 characters.
    const QString padding = QStringLiteral("%20").repeated(1500);
    const QString path = QStringLiteral("/body/") + padding + QStringLiteral("9.9.9");
    TOnlineUpdate update(QStringLiteral("http://198.51.100.2:%1%2").arg(server.Port()).arg(path), QString());
    update.LocalVersion = [] { return QStringLiteral("1.2.3"); };
    QString found;
    update.OnUpdateFound = [&](const TUpdateCheckResult& result) { found = result.RemoteVersion; };
    ASSERT_TRUE(test::WaitUntil([&] { return starting.load(); }, 20000));
    {
        // The check's thread, and its connection, in the helper's namespace.
        TJoinedNamespace joined(m_a);
        ASSERT_TRUE(joined.Joined());
        update.Check(true);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return update.RunningChecks() == 0; }, 30000));
    EXPECT_EQ(found, QStringLiteral("9.9.9"));
    ASSERT_FALSE(server.WaitRequest(QStringLiteral("/body/")).isEmpty());

    // Booked at one of the source's next polls, once the connection has closed.
    constexpr uint64_t kBody = 1505;
    const uint64_t requestLine = static_cast<uint64_t>(path.size());
    uint64_t in = 0;
    uint64_t out = 0;
    int entries = 0;
    QString image;
    const bool booked = QTest::qWaitFor([&] {
        TProcessTrackLock lock(ProcessTrack());
        if (const TProcessItem* own = OwnEntry(lock.Dict(), entries)) {
            own->GetUnsaved(in, out);
            image = own->ImagePath;
        }
        return in >= kBody && out >= requestLine;
    }, 20000);
    EXPECT_TRUE(booked) << "booked " << in << " received, " << out << " sent";
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(image, QCoreApplication::applicationFilePath());
    // Beside the body and the address: the status line, the request line's rest and
    // the headers, a few hundred bytes.
    EXPECT_LE(in, kBody + 1024);
    EXPECT_LE(out, requestLine + 1024);
}

// Whether a request waits unread at the helper's input: the device's thread has
// asked and waits for the answer.
bool RequestPending(int pid)
{
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return false;
    const int input = static_cast<int>(syscall(SYS_pidfd_getfd, process, STDIN_FILENO, 0));
    int waiting = 0;
    const bool pending = input >= 0 && ioctl(input, FIONREAD, &waiting) == 0 && waiting > 0;
    if (input >= 0)
        close(input);
    close(process);
    return pending;
}

// Whether a thread of this process waits in poll() on two descriptors, a pipe and
// then an eventfd: the collector's wait for its helper, which also waits on its stop.
// A poll that a signal woke without a handler to run (a SIGCHLD for the stopped
// helper, queued while the thread it was meant for blocked it: the main thread
// starting the device's thread, say) goes on as restart_syscall, with the poll's
// arguments: that is the same wait.
bool WaitsForTheHelper()
{
    auto kind = [](int fd) { return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget(); };
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile syscalls(tasks.filePath(task + QStringLiteral("/syscall")));
        if (!syscalls.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = syscalls.readAll().trimmed().split(' ');
        // poll, ppoll or a restarted poll, with two descriptors: its array lives on
        // that thread's stack.
        if (fields.size() < 3 || (fields[0] != "7" && fields[0] != "271" && fields[0] != "219")
            || fields[2].toULongLong(nullptr, 16) != 2)
            continue;
        const auto* fds = reinterpret_cast<const pollfd*>(fields[1].toULongLong(nullptr, 16));
        if (kind(fds[0].fd).contains(QStringLiteral("pipe:")) && kind(fds[1].fd).contains(QStringLiteral("eventfd")))
            return true;
    }
    return false;
}

// A helper that hangs (stopped here) holds neither the switch that turns the
// Applications source off nor the quit, which frees it with its adapter item: the
// stop ends the device thread's wait for the helper's answer, or for its start, at
// once, where its silence bound is a minute; the helper is ended and the user told
// nothing. Unhindered it takes about a second (the helper's grace to end before it
// is killed); the bound checked is a third of the minute, which no load reaches.
TEST_F(FlowLab, AHungHelperHoldsNeitherTheSourcesSwitchNorTheQuit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TProgramState program(dir);
    // This copy of the program records.
    SetRemoteDeviceFactory([](TAdapterKind) { return std::make_unique<TProcessDevice>([] { return true; }); });
    std::atomic<int> helper{0};
    std::atomic<int> told{0};
    bool stopAtStart = false;
    TProcessCollector::SetPlatformFactory([&]() -> std::unique_ptr<TProcessCollector> {
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = Helper();
        options.OnStopped = [&] { ++told; };
        std::unique_ptr<TPlatformProcessCollector> collector;
        m_lab.RunIn(m_a, [&] {
            try {
                collector = std::make_unique<TPlatformProcessCollector>(options);
            } catch (...) {
            }
        });
        if (collector) {
            helper = collector->HelperPid();
            // Before it could say it is ready.
            if (stopAtStart)
                kill(helper, SIGSTOP);
        }
        return collector;
    });
    const struct {
        const char* name;
        bool atStart;
        bool quit;  // the item freed, as at the quit; else switched off
    } cases[] = {
        {"answering, switched off", false, false},
        {"answering, quit", false, true},
        {"starting, switched off", true, false},
        {"starting, quit", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stopAtStart = c.atStart;
        helper = 0;
        auto item = std::make_unique<TAdapterItem>();
        item->Kind = akApplications;
        item->Name = ApplicationsAdapterName();
        item->SetActive(true);
        ASSERT_GT(helper.load(), 0) << "the helper did not start";
        if (c.atStart) {
            ASSERT_TRUE(test::WaitUntil(WaitsForTheHelper, 60000))
                << "the device's thread did not wait for the start within a minute";
        } else {
            ASSERT_TRUE(OwnRequestGate().Wait()) << "the helper was not attached within a minute";
            // Stopped while its request waits unread. One stopped in the middle of an
            // answer has read it already: it is given a second to finish and stopped
            // again.
            bool asked = false;
            for (int attempt = 0; attempt < 30 && !asked; ++attempt) {
                ASSERT_EQ(kill(helper, SIGSTOP), 0);
                asked = test::WaitUntil([&] { return RequestPending(helper); }, 3000);
                if (!asked) {
                    kill(helper, SIGCONT);
                    usleep(1000000);
                }
            }
            ASSERT_TRUE(asked) << "the device asked the stopped helper nothing";
        }
        QElapsedTimer stopping;
        stopping.start();
        if (c.quit)
            item.reset();
        else
            item->SetActive(false);
        EXPECT_LT(stopping.elapsed(), 20000);
        printf("%s: stopped in %lld ms\n", c.name, static_cast<long long>(stopping.elapsed()));
        EXPECT_NE(kill(helper, 0), 0) << "the helper outlived its source";
        EXPECT_EQ(told, 0);
    }
}

TEST_F(FlowLab, ADeadHelperIsRestartedWithBackOffAndSaidOnce)
{
    const int udp = Serve("udp-serve", "198.51.100.2", 100);
    ASSERT_TRUE(udp);
    int told = 0;
    TPlatformProcessCollector::TOptions options;
    options.FirstRestartDelayMs = 1000;
    options.OnStopped = [&] { ++told; };
    StartCollector(options);
    for (int round = 0; round < 2; ++round) {
        const int pid = m_collector->HelperPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        // Dead for sure, its descriptors closed: the next request meets no reader
        // (and must not raise SIGPIPE in the program).
        ASSERT_TRUE(test::WaitUntil([&] { return IsZombie(pid); }, 60000, 10))
            << "the killed helper had not ended after a minute";
        QElapsedTimer sinceDeath;
        sinceDeath.start();
        m_lab.RunIn(m_a, [&] { m_collector->Poll(); });
        EXPECT_EQ(m_collector->HelperPid(), 0);
        EXPECT_EQ(told, 1) << "said once, not at every death";
        // Not at once: the back-off holds the next start, a second from the death
        // the poll found.
        m_lab.RunIn(m_a, [&] { m_collector->Poll(); });
        EXPECT_EQ(m_collector->HelperPid(), 0);
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                m_lab.RunIn(m_a, [&] { m_collector->Poll(); });
                return m_collector->HelperPid() > 0;
            },
            60000, 50))
            << "no helper started again within a minute";
        // (Two clocks read to the millisecond: a millisecond's rounding apart.)
        EXPECT_GE(sinceDeath.elapsed(), 999);
        EXPECT_NE(m_collector->HelperPid(), pid);
    }
    // Counting goes on with the new helper.
    QProcess* mover = Move({"udp-send", "198.51.100.2", QString::number(udp), "400", "10"});
    ASSERT_TRUE(mover);
    const TMoved moved = WaitDone(mover);
    ASSERT_TRUE(moved.Ok);
    m_collector->Poll();
    EXPECT_EQ(Booked(m_mover).Out, moved.Sent);
    EXPECT_EQ(Booked(m_mover).In, moved.Received);
}

// A helper whose answer takes longer than five seconds (thousands of new sockets on a
// busy machine) says meanwhile that it is at work, and is waited for: it is not taken
// for a hung one and restarted, which would lose what it counted. Only silence ends it.
TEST_F(FlowLab, AHelperAtWorkIsWaitedForOnlySilenceEndsIt)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1000);
    ASSERT_TRUE(tcp);
    test::LogCapture log;
    TPlatformProcessCollector::TOptions options;
    options.SlowAnswers = true;
    options.ReplyTimeoutMs = 2500;
    StartCollector(options);
    const int pid = m_collector->HelperPid();
    ASSERT_GT(pid, 0);
    QProcess* mover = Move({"tcp-two", "198.51.100.2", QString::number(tcp), "300000", "1"});
    ASSERT_TRUE(mover);
    ASSERT_EQ(ReadLine(mover), "half") << mover->readAllStandardError().toStdString();
    QElapsedTimer waited;
    waited.start();
    m_collector->Poll();
    ASSERT_GE(waited.elapsed(), 5000) << "the answer came sooner than the old bound";
    EXPECT_EQ(m_collector->HelperPid(), pid);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("stopped answering")), 0);
    // A request's 8-byte length and the first part.
    EXPECT_EQ(Booked(m_mover).Out, 300008u);
    // One that hangs says nothing: it is given up after the silence and restarted later.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    m_collector->Poll();
    EXPECT_EQ(m_collector->HelperPid(), 0);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("stopped answering")), 1);
    mover->write("\n");
}

// The program restarts a helper that died: the connections open across the restart
// are booked whole, the bytes they moved while no helper ran included, and none twice.
// The book keeps each socket's last totals by its cookie, from which the new helper's
// first readings go on.
TEST_F(FlowLab, AcrossARestartOpenConnectionsAreBookedWhole)
{
    // The answer comes three seconds after the request: while no helper runs.
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1000000, 3000);
    ASSERT_TRUE(tcp);
    const int quick = Serve("tcp-serve", "198.51.100.2", 20000, 0);
    ASSERT_TRUE(quick);
    TPlatformProcessCollector::TOptions options;
    options.FirstRestartDelayMs = 0;
    StartCollector(options);
    m_collector->Poll();
    const int openBefore = m_collector->Book().SocketCount();
    // One connection whose answer is still to come, one that has moved all and stays.
    QProcess* waiting = Move({"tcp-send", "198.51.100.2", QString::number(tcp), "400000", "1"});
    QProcess* done = Move({"tcp-send", "198.51.100.2", QString::number(quick), "50000", "1"});
    ASSERT_TRUE(waiting && done);
    const TMoved doneMoved = WaitDone(done);
    ASSERT_TRUE(doneMoved.Ok) << done->readAllStandardError().toStdString();
    const qint64 waitingPid = waiting->processId();
    const qint64 donePid = done->processId();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            m_collector->Poll();
            return BookedBy(waitingPid).Out == 400008 && BookedBy(donePid).In == doneMoved.Received;
        },
        60000, 50))
        << "booked before the restart: " << BookedBy(waitingPid).Out << " sent";
    const int pid = m_collector->HelperPid();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return IsZombie(pid); }, 60000, 10))
        << "the killed helper had not ended after a minute";
    m_lab.RunIn(m_a, [&] { m_collector->Poll(); });
    ASSERT_EQ(m_collector->HelperPid(), 0);
    const TMoved waitingMoved = WaitDone(waiting);
    ASSERT_TRUE(waitingMoved.Ok) << waiting->readAllStandardError().toStdString();
    // The new helper lists both as open before it started; then one more reading.
    m_lab.RunIn(m_a, [&] { m_collector->Poll(); });
    ASSERT_GT(m_collector->HelperPid(), 0);
    m_collector->Poll();
    const TProcessBooking waitingBooked = BookedBy(waitingPid);
    EXPECT_EQ(waitingBooked.Out, waitingMoved.Sent);
    EXPECT_EQ(waitingBooked.In, waitingMoved.Received);
    EXPECT_EQ(BookedBy(donePid).Out, doneMoved.Sent);
    EXPECT_EQ(BookedBy(donePid).In, doneMoved.Received);
    // Their ends, read by the new helper, add nothing.
    for (QProcess* process : {waiting, done}) {
        process->closeWriteChannel();
        ASSERT_TRUE(process->waitForFinished(10000));
    }
    PollUntilClosed(openBefore, "connections open across a restart");
    EXPECT_EQ(BookedBy(waitingPid).Out, waitingMoved.Sent);
    EXPECT_EQ(BookedBy(waitingPid).In, waitingMoved.Received);
    EXPECT_EQ(BookedBy(donePid).Out, doneMoved.Sent);
    EXPECT_EQ(BookedBy(donePid).In, doneMoved.Received);
}

// Idle connections closed while the capture drops every packet (the helper held
// still, its ring filled by refused connection attempts first): their FINs never
// reach it, and their holder, which sent and received nothing, is booked nothing. The
// log says how many packets were lost.
TEST_F(FlowLab, AnIdleSocketsHolderIsBookedNothingWhileTheCaptureDrops)
{
    constexpr int kIdle = 300;
    const QString python = test::SystemPython();
    const QString script = test::PythonScriptPath(QStringLiteral("idle_sockets.py"));
    auto server = m_lab.Start(m_b, python, {script, QStringLiteral("serve"), QStringLiteral("198.51.100.2")});
    ASSERT_TRUE(server);
    const QByteArray ready = ReadLine(server.get());
    ASSERT_TRUE(ready.startsWith("ready ")) << server->readAllStandardError().toStdString();
    StartCollector();
    m_collector->Poll();
    test::LogCapture log;
    auto holder = m_lab.Start(m_a, python,
                              {script, QStringLiteral("hold"), QStringLiteral("198.51.100.2"),
                               QString::fromLatin1(ready.mid(6)), QString::number(kIdle)});
    ASSERT_TRUE(holder);
    ASSERT_EQ(ReadLine(holder.get()), "ready " + QByteArray::number(kIdle)) << holder->readAllStandardError().toStdString();
    const qint64 holderPid = holder->processId();
    // Every idle connection known to the book.
    const int before = m_collector->Book().SocketCount();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            m_collector->Poll();
            return m_collector->Book().SocketCount() >= before + kIdle;
        },
        60000, 50))
        << m_collector->Book().SocketCount() - before << " of " << kIdle << " idle connections known";
    const uint64_t droppedBefore = m_collector->Book().Stats.Dropped;
    const int helper = m_collector->HelperPid();
    ASSERT_EQ(kill(helper, SIGSTOP), 0);
    // The capture's ring (2 MiB, some 11,000 packets) filled with SYNs, then the closes.
    const test::TProgramResult noise = m_lab.Exec(
        m_a, python, {script, QStringLiteral("refused"), QStringLiteral("198.51.100.2"), QStringLiteral("9"),
                      QStringLiteral("30000")},
        600000);
    holder->write("\n");
    const QByteArray closed = ReadLine(holder.get());
    // The server says how many have gone each time all it saw closing have.
    const QByteArray allGone = "gone " + QByteArray::number(kIdle);
    QByteArray gone;
    do
        gone = ReadLine(server.get());
    while (gone.startsWith("gone ") && gone != allGone);
    ASSERT_EQ(kill(helper, SIGCONT), 0);
    ASSERT_TRUE(noise.Ok()) << noise.Errors.toStdString();
    ASSERT_EQ(closed, "closed");
    // The server has closed its ends and its FINs were answered: every idle socket here
    // has closed.
    ASSERT_EQ(gone, allGone) << server->readAllStandardError().toStdString();
    m_collector->Poll();
    const uint64_t dropped = m_collector->Book().Stats.Dropped - droppedBefore;
    // Each connection's two FINs were lost, and more.
    ASSERT_GE(dropped, 2u * kIdle) << "the capture did not drop the closes";
    const TProcessBooking booked = BookedBy(holderPid);
    EXPECT_EQ(booked.In, 0u);
    EXPECT_EQ(booked.Out, 0u);
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("packets more lost, %1 since the helper started")
                                       .arg(m_collector->Book().Stats.Dropped)),
              1);
    holder->closeWriteChannel();
    server->closeWriteChannel();
    ASSERT_TRUE(holder->waitForFinished(10000));
    ASSERT_TRUE(server->waitForFinished(10000));
}

// Sockets born faster than the helper reads their births (it is held still here) find
// the ring full: their owners are read from the kernel's map, whose oldest entries
// make room for new ones, so owners may be missing. How many births the ring had no
// room for is counted and logged, at most once a minute and at the helper's end.
TEST_F(FlowLab, BirthsTheRingHadNoRoomForAreCountedAndLogged)
{
    StartCollector();
    ASSERT_TRUE(m_collector->OwnersAtBirth());
    m_collector->Poll();
    EXPECT_EQ(m_collector->Book().Stats.BirthsMissed, 0u);
    test::LogCapture log;
    // The ring holds some 21,800 births (1 MiB, 48 bytes each).
    constexpr int kSockets = 40000;
    const QString burst = QStringLiteral("import socket\nfor _ in range(%1):\n"
                                         "    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close()\n")
                              .arg(kSockets);
    const int helper = m_collector->HelperPid();
    uint64_t missed = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(kill(helper, SIGSTOP), 0);
        const test::TProgramResult made = m_lab.Exec(m_a, test::SystemPython(), {"-c", burst}, 600000);
        ASSERT_EQ(kill(helper, SIGCONT), 0);
        ASSERT_TRUE(made.Ok()) << made.Errors.toStdString();
        m_collector->Poll();
        const uint64_t grown = m_collector->Book().Stats.BirthsMissed - missed;
        EXPECT_GE(grown, static_cast<uint64_t>(kSockets - (1 << 20) / 48));
        EXPECT_LE(grown, static_cast<uint64_t>(kSockets));
        missed = m_collector->Book().Stats.BirthsMissed;
        // Said at once the first time, and not again within the minute.
        EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("socket births more came faster than the helper read them")),
                  1);
    }
    // The end says the final figure.
    m_collector.reset();
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("per-application owners at the helper's end: ")), 1);
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("came faster than the helper read them, %1 since it started")
                                       .arg(missed)),
              1);
}

// Where the kernel refuses the owner probe (no BPF, no cgroup v2, a container), owners
// are searched in /proc as before, and the log says once why; a restarted helper is
// not said again. The switch that leaves the probe out stands in for the refusal.
TEST_F(FlowLab, WithoutTheProbeOwnersAreSearchedAndTheLogSaysWhyOnce)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1000);
    ASSERT_TRUE(tcp);
    test::LogCapture log;
    TPlatformProcessCollector::TOptions options;
    options.SearchOwners = true;
    options.FirstRestartDelayMs = 0;
    StartCollector(options);
    EXPECT_FALSE(m_collector->OwnersAtBirth());
    const QString said =
        QStringLiteral("per-application owners: searched in /proc, not read at socket birth: the search in /proc was asked for");
    EXPECT_EQ(log.Count(QtInfoMsg, said), 1);
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("read at each socket's birth")), 0);
    m_collector->Poll();
    // The search still finds the owner of a living sender's open connection, in its
    // own time: on a busy machine it walks every process a part at a time.
    QProcess* mover = Move({"tcp-send", "198.51.100.2", QString::number(tcp), "600000", "1"});
    ASSERT_TRUE(mover);
    const TMoved moved = WaitDone(mover);
    ASSERT_TRUE(moved.Ok) << mover->readAllStandardError().toStdString();
    m_collector->Poll();
    for (int i = 0; i < 600 && Booked(m_mover).Out != moved.Sent; ++i) {
        usleep(100000);
        m_collector->Poll();
    }
    EXPECT_EQ(Booked(m_mover).Out, moved.Sent);
    EXPECT_EQ(Booked(m_mover).In, moved.Received);
    // A restarted helper searches again, unsaid.
    const int pid = m_collector->HelperPid();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return IsZombie(pid); }, 60000, 10))
        << "the killed helper had not ended after a minute";
    m_lab.RunIn(m_a, [&] { m_collector->Poll(); });
    m_lab.RunIn(m_a, [&] { m_collector->Poll(); });
    EXPECT_GT(m_collector->HelperPid(), 0);
    EXPECT_EQ(log.Count(QtInfoMsg, said), 1);
    // Without the switch the probe is taken, and that is said instead.
    m_collector.reset();
    StartCollector();
    EXPECT_TRUE(m_collector->OwnersAtBirth());
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("per-application owners: read at each socket's birth (eBPF)")), 1);
}

TEST_F(FlowLab, TheHelperEndsWithTheCollector)
{
    StartCollector();
    const int pid = m_collector->HelperPid();
    ASSERT_GT(pid, 0);
    m_collector.reset();
    EXPECT_NE(kill(pid, 0), 0) << "the helper outlived the collector";
}

// The program starts its helper with nothing of its own environment or folder: a
// preloaded library, library and plugin paths, locale files and look-alikes in the
// current folder all stay unused.
TEST_F(FlowLab, AHostileEnvironmentReachesNothing)
{
    QTemporaryDir evil;
    ASSERT_TRUE(evil.isValid());
    const QString marker = evil.filePath(QStringLiteral("loaded"));
    const QString library = QStringLiteral(QX_EVIL_LIBRARY);
    for (const char* name : {"libpcap.so.0.8", "libmnl.so.0", "libc.so.6", "libqxevil.so"})
        ASSERT_TRUE(QFile::copy(library, evil.filePath(QString::fromLatin1(name))));
    QFile(evil.filePath(QStringLiteral("quellix-flowhelper"))).open(QIODevice::WriteOnly);
    const QByteArray dir = QFile::encodeName(evil.path());
    const std::pair<const char*, QByteArray> hostile[] = {
        {"LD_PRELOAD", dir + "/libqxevil.so"}, {"LD_LIBRARY_PATH", dir}, {"LD_AUDIT", dir + "/libqxevil.so"},
        {"QT_PLUGIN_PATH", dir}, {"LOCPATH", dir}, {"GCONV_PATH", dir}, {"QX_EVIL_MARKER", QFile::encodeName(marker)},
        {"PATH", dir}};
    const QString oldPath = qEnvironmentVariable("PATH");
    for (const auto& [name, value] : hostile)
        qputenv(name, value);
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(evil.path());
    StartCollector();
    QDir::setCurrent(oldDir);
    for (const auto& [name, value] : hostile)
        qunsetenv(name);
    qputenv("PATH", oldPath.toLocal8Bit());
    const int pid = m_collector->HelperPid();
    ASSERT_GT(pid, 0);
    m_collector->Poll();
    EXPECT_FALSE(QFile::exists(marker)) << "the helper loaded a library from the hostile environment";
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    EXPECT_EQ(environ.readAll(), QByteArray());
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), QStringLiteral("/"));
    // The environment was hostile indeed: a plain program started with it loads the library.
    QProcess control;
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_PRELOAD"), evil.filePath(QStringLiteral("libqxevil.so")));
    env.insert(QStringLiteral("QX_EVIL_MARKER"), marker);
    control.setProcessEnvironment(env);
    control.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(control.waitForFinished(10000));
    EXPECT_TRUE(QFile::exists(marker));
    // Of its capabilities it kept only those it uses (root starts it with all of them).
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:") || line.startsWith("CapPrm:")) {
            EXPECT_EQ(line.mid(7).trimmed().toULongLong(nullptr, 16) & ~uint64_t((1u << 2) | (1u << 19)), 0u)
                << line.toStdString();
        }
    }
}

// --- owners of accepted connections named by socket cookie, and the helper's end ---

// Accepted connections with and without the kernel's notes: the process that served
// each is named by the socket's cookie (its release), never by its ends, which the
// next connection may have again; searched in /proc, a connection is given its
// listener's owner only where one program alone listens on its port.
// The kernel's notes are read the same with tracefs mounted as without (nothing reads
// it): the helper is started both ways, tracefs mounted in a mount namespace of its
// own where the machine has not mounted it.
enum class TCookieWay { Noted, NotedWithTracefs, Searched };

class FlowLabCookies : public FlowLab, public ::testing::WithParamInterface<TCookieWay> {
protected:
    bool Noted() const { return GetParam() != TCookieWay::Searched; }
    // The helper, started in a mount namespace of its own with tracefs mounted there
    // unless it is mounted already.
    QString HelperWithTracefs()
    {
        return WriteScript(m_scripts, QStringLiteral("helper-with-tracefs"),
                           "#!/bin/sh\nexec /usr/bin/unshare -m --propagation private /bin/sh -c "
                           "'/bin/mountpoint -q /sys/kernel/tracing || /bin/mount -t tracefs nodev /sys/kernel/tracing "
                           "|| exit 1; exec \"$0\" \"$@\"' "
                               + QFile::encodeName(Helper()) + " \"$@\"\n");
    }
    // smallAnswers: each answer settles a few dozen closed sockets at most.
    void StartNoting(bool smallAnswers = false)
    {
        TPlatformProcessCollector::TOptions options;
        options.SearchAccepted = !Noted();
        options.SmallAnswers = smallAnswers;
        if (GetParam() == TCookieWay::NotedWithTracefs)
            options.HelperPath = HelperWithTracefs();
        StartCollector(options);
        if (GetParam() == TCookieWay::NotedWithTracefs) {
            QFile mounts(QStringLiteral("/proc/%1/mountinfo").arg(m_collector->HelperPid()));
            ASSERT_TRUE(mounts.open(QIODevice::ReadOnly));
            EXPECT_TRUE(mounts.readAll().contains(" - tracefs ")) << "tracefs is not mounted where the helper runs";
        }
        EXPECT_EQ(m_collector->AcceptedWay().isEmpty(), !Noted());
        if (Noted()) {
            // No program on a system call's path.
            EXPECT_FALSE(m_collector->AcceptedWay().contains(QStringLiteral("tracepoint/")))
                << m_collector->AcceptedWay().toStdString();
        }
    }
    // `count` downloads of `reply` bytes, one after the other, by a client in namespace
    // B that exits at once, `pauseMs` apart: each ends before the next tick. With
    // `polled` the collector is polled once a second meanwhile, as the program does.
    TMoved Downloads(int port, int count, int request = 100, int pauseMs = 0, bool polled = false)
    {
        qputenv("QX_MOVER_EXIT", "1");
        const QStringList args = {"tcp-send", "198.51.100.1", QString::number(port), QString::number(request),
                                  QString::number(count), QString::number(pauseMs)};
        // Ten minutes, and for a long run five milliseconds more for each connection
        // beside its pause.
        const int boundMs = 600000 + count * (pauseMs + 5);
        QByteArray output;
        QByteArray errors;
        if (!polled) {
            const test::TProgramResult client = m_lab.Exec(m_b, m_mover, args, boundMs);
            output = client.Output;
            errors = client.Errors;
        } else if (auto client = m_lab.Start(m_b, m_mover, args)) {
            QElapsedTimer waited;
            waited.start();
            while (client->state() != QProcess::NotRunning && !client->waitForFinished(1000)
                   && waited.elapsed() < boundMs)
                m_collector->Poll();
            output = client->readAllStandardOutput();
            errors = client->readAllStandardError();
        }
        qunsetenv("QX_MOVER_EXIT");
        const TMoved moved = ParseDone(output);
        EXPECT_TRUE(moved.Ok) << errors.toStdString();
        return moved;
    }
    // A copy of the mover under another name: another program.
    QString OtherProgram(const QTemporaryDir& dir, const char* name)
    {
        const QString copy = dir.filePath(QString::fromLatin1(name));
        if (!QFile::copy(m_mover, copy) || !QFile::setPermissions(copy, QFile::permissions(m_mover)))
            return {};
        return copy;
    }
    QTemporaryDir m_scripts;
};

// The client's namespace hands out four ports only, and the server closes first (it
// keeps the TIME_WAIT, the client's port is free at once): each port carries one
// connection after another, most of them between two ticks. Every connection is
// booked to the server with exactly what it moved, none to another, none lost.
// QX_FLOW_CONNECTIONS, QX_FLOW_PORTS and QX_FLOW_PAUSE_MS set the number of
// connections, of client ports and the pause between connections for a long run
// (60,000 at about 1,000 a second: 60000, 4, 1); with QX_FLOW_POLL=1 the collector
// is polled once a second while they move, as the program does.
TEST_P(FlowLabCookies, ShortConnectionsReusingTheirEndsAreEachBookedExactly)
{
    const int kConnections = Setting("QX_FLOW_CONNECTIONS", 400);
    const int ports = Setting("QX_FLOW_PORTS", 4);
    const int pauseMs = Setting("QX_FLOW_PAUSE_MS", 0);
    const test::TProgramResult range =
        m_lab.Exec(m_b, QStringLiteral("/usr/sbin/sysctl"),
                   {"-qw", QStringLiteral("net.ipv4.ip_local_port_range=40000 %1").arg(40000 + ports - 1)});
    ASSERT_TRUE(range.Ok()) << range.Errors.toStdString();
    const int port = ServeIn(m_a, "tcp-serve", "198.51.100.1", 1500, 0, {"1"});
    ASSERT_TRUE(port);
    StartNoting();
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const TMoved moved = Downloads(port, kConnections, 100, pauseMs, Setting("QX_FLOW_POLL", 0) == 1);
    ASSERT_EQ(moved.Sent, kConnections * (100u + 8));
    PollUntilAccounted(accountedBefore, moved.Sent + moved.Received, "connections reusing their ends");
    const TProcessBooking booked = BookedBy(m_servers[0]->processId());
    EXPECT_EQ(booked.Connections.size(), static_cast<size_t>(kConnections));
    size_t wrong = 0;
    for (const auto& [in, out] : booked.Connections)
        wrong += in != 100u + 8 || out != 1500u + 8 ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(booked.In, moved.Sent);
    EXPECT_EQ(booked.Out, moved.Received);
    EXPECT_EQ(Unattributed() - unattributedBefore, 0u);
    printf("%d connections on %d client ports: booked in %llu out %llu of %llu %llu, %zu connections booked "
           "wrong, unattributed %llu\n",
           kConnections, ports, static_cast<unsigned long long>(booked.In), static_cast<unsigned long long>(booked.Out),
           static_cast<unsigned long long>(moved.Sent), static_cast<unsigned long long>(moved.Received), wrong,
           static_cast<unsigned long long>(Unattributed() - unattributedBefore));
}

// A burst between two polls larger than an answer takes (here each answer settles
// 64 closed sockets at most, as at 16,384 a burst of 60,000 between two polls): the
// first poll books a part, its end line says the bytes held for the next answers, and
// the polls after book the rest, every connection exactly, none lost. One answer that
// took the whole burst grew with it: 60,000 connections took minutes of silence, and
// the program took the helper for dead and lost everything it held. Then the helper
// is killed with part of another burst unanswered: the next poll finds it ended, and
// what it held at its last answer is counted as unattributed and said in the log with
// its bytes, not dropped with it.
TEST_P(FlowLabCookies, ABurstLargerThanAnAnswerIsBookedOverSeveralAnswers)
{
    constexpr int kConnections = 400;
    const test::TProgramResult range = m_lab.Exec(m_b, QStringLiteral("/usr/sbin/sysctl"),
                                                  {"-qw", QStringLiteral("net.ipv4.ip_local_port_range=40000 40003")});
    ASSERT_TRUE(range.Ok()) << range.Errors.toStdString();
    const int port = ServeIn(m_a, "tcp-serve", "198.51.100.1", 1500, 0, {"1"});
    ASSERT_TRUE(port);
    StartNoting(true);
    m_collector->Poll();
    const qint64 server = m_servers[0]->processId();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    // Booked, counted as unattributed and held for the next answers since `booked`
    // and `unattributed` were.
    const auto answered = [&](uint64_t booked, uint64_t unattributed) {
        const TProcessBooking now = BookedBy(server);
        return now.In + now.Out - booked + (Unattributed() - unattributed) + m_collector->Book().Stats.Held;
    };
    const TMoved moved = Downloads(port, kConnections, 100);
    ASSERT_EQ(moved.Sent, kConnections * (100u + 8));
    m_collector->Poll();
    const TProcessBooking first = BookedBy(server);
    EXPECT_GT(first.Connections.size(), 0u);
    EXPECT_LE(first.Connections.size(), 64u) << "one answer settled more than its bound";
    EXPECT_GT(m_collector->Book().Stats.Held, 0u) << "the end line did not say the bytes held for the next answers";
    EXPECT_LE(answered(0, unattributedBefore), moved.Sent + moved.Received);
    PollUntilAccounted(accountedBefore, moved.Sent + moved.Received, "a burst over several answers");
    const TProcessBooking booked = BookedBy(server);
    EXPECT_EQ(booked.Connections.size(), static_cast<size_t>(kConnections));
    size_t wrong = 0;
    for (const auto& [in, out] : booked.Connections)
        wrong += in != 100u + 8 || out != 1500u + 8 ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(booked.In, moved.Sent);
    EXPECT_EQ(booked.Out, moved.Received);
    EXPECT_EQ(Unattributed() - unattributedBefore, 0u);
    EXPECT_EQ(m_collector->Book().Stats.Held, 0u);

    // The helper ends with part of a burst unanswered: polled until every close is
    // booked or said held, the rest of it for the answers it will not give.
    const uint64_t bookedBefore = booked.In + booked.Out;
    const uint64_t unattributedThen = Unattributed();
    const TMoved more = Downloads(port, kConnections, 100);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            m_collector->Poll();
            return answered(bookedBefore, unattributedThen) == more.Sent + more.Received;
        },
        60000, 50));
    const uint64_t held = m_collector->Book().Stats.Held;
    ASSERT_GT(held, 0u) << "every close was answered before the helper could be ended";
    const int pid = m_collector->HelperPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    test::LogCapture log;
    m_collector->Poll();
    EXPECT_FALSE(m_collector->Attached());
    const TProcessBooking after = BookedBy(server);
    EXPECT_EQ(after.In + after.Out - bookedBefore + (Unattributed() - unattributedThen), more.Sent + more.Received);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("the %1 bytes it held unanswered").arg(held)), 1);
}

// Two programs (two images) share a port (SO_REUSEPORT), and a pre-fork server's
// workers are another program than the parent: short downloads that end between two
// ticks. Where the releases are noted, each goes to the process that served it;
// searched in /proc, which of the programs listening on the port served one is not
// known, and none gets it: nothing goes to the wrong program, nothing is lost.
TEST_P(FlowLabCookies, ShortDownloadsFromAPortSeveralProgramsListenOnGoToNoWrongProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString other = OtherProgram(dir, "qx_flow_other_server");
    const QString worker = OtherProgram(dir, "qx_flow_prefork_worker");
    ASSERT_FALSE(other.isEmpty() || worker.isEmpty());
    constexpr uint64_t kReply = 1 << 16;
    const uint64_t replies[] = {kReply, kReply + 4096};
    const int shared = ServeIn(m_a, "tcp-serve", "198.51.100.1", static_cast<int>(replies[0]), 0, {"0", "1"});
    ASSERT_TRUE(shared);
    auto second = m_lab.Start(m_a, other,
                              {"tcp-serve", "198.51.100.1", QString::number(shared),
                               QString::number(replies[1]), "0", "0", "1"});
    ASSERT_TRUE(second);
    ASSERT_EQ(ReadLine(second.get()), "ready " + QByteArray::number(shared));
    auto prefork = m_lab.Start(m_a, m_mover, {"tcp-prefork", "198.51.100.1", "0", QString::number(kReply), worker, "2"});
    ASSERT_TRUE(prefork);
    const QByteArray ready = ReadLine(prefork.get());
    ASSERT_TRUE(ready.startsWith("ready ")) << prefork->readAllStandardError().toStdString();
    StartNoting();
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const TMoved toShared = Downloads(shared, 30);
    const TMoved toPrefork = Downloads(ready.mid(6).toInt(), 30);
    const uint64_t moved = toShared.Sent + toShared.Received + toPrefork.Sent + toPrefork.Received;
    PollUntilAccounted(accountedBefore, moved, "short downloads from shared ports");
    // Each server's connections carry its own answer's size.
    const qint64 servers[] = {m_servers[0]->processId(), second->processId()};
    uint64_t booked = 0;
    size_t connections = 0;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(replies[i]);
        const TProcessBooking mine = BookedBy(servers[i]);
        for (const auto& [in, out] : mine.Connections) {
            EXPECT_EQ(in, 100u + 8);
            EXPECT_EQ(out, replies[i] + 8);
        }
        connections += mine.Connections.size();
        booked += mine.In + mine.Out;
    }
    // The pre-fork parent never accepts: nothing is its.
    const TProcessBooking parent = BookedBy(prefork->processId());
    EXPECT_EQ(parent.In + parent.Out, 0u);
    const TTotals workers = Booked(worker);
    EXPECT_EQ(workers.In + workers.Out, Noted() ? toPrefork.Sent + toPrefork.Received : 0u);
    booked += workers.In + workers.Out;
    if (Noted()) {
        EXPECT_EQ(connections, 30u);
        EXPECT_EQ(booked, moved);
    }
    EXPECT_EQ(booked + (Unattributed() - unattributedBefore), moved);
    printf("shared ports: moved %llu, booked %llu, unattributed %llu\n", static_cast<unsigned long long>(moved),
           static_cast<unsigned long long>(booked),
           static_cast<unsigned long long>(Unattributed() - unattributedBefore));
    for (auto* process : {second.get(), prefork.get()}) {
        process->closeWriteChannel();
        process->waitForFinished(10000);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, FlowLabCookies,
                         ::testing::Values(TCookieWay::Noted, TCookieWay::NotedWithTracefs, TCookieWay::Searched),
                         [](const ::testing::TestParamInfo<TCookieWay>& info) {
                             return std::string(info.param == TCookieWay::Noted             ? "Noted"
                                                : info.param == TCookieWay::NotedWithTracefs ? "NotedWithTracefs"
                                                                                             : "Searched");
                         });

// Close notifications lost: the helper's buffer for them is as small as the kernel
// allows, and the helper is held still while 150 downloads open and close, so that
// it learns of them neither from a dump nor from their notifications. Two programs
// share the port (answering 2,000 and 6,000 bytes) and the client has eight ports, so
// that each pair of ends carries one connection after another. What the capture saw
// of them (both SYNs and both FINs) tells what each moved: every byte is booked to its
// program or counted as unattributed, the log says the loss with its connections and
// bytes, and no connection is booked a byte more than it moved (another connection's
// sequence numbers, left for its ends, are never taken as its own). Then 150 more
// with the helper running, its buffer still small.
TEST_F(FlowLab, ConnectionsWhoseCloseNotificationsWereLostAreCountedNotDropped)
{
    const test::TProgramResult range = m_lab.Exec(m_b, QStringLiteral("/usr/sbin/sysctl"),
                                                  {"-qw", QStringLiteral("net.ipv4.ip_local_port_range=40000 40007")});
    ASSERT_TRUE(range.Ok()) << range.Errors.toStdString();
    const QStringList shared{QStringLiteral("1"), QStringLiteral("1")};
    const uint64_t replies[] = {2000, 6000};
    const int port = ServeIn(m_a, "tcp-serve", "198.51.100.1", static_cast<int>(replies[0]), 0, shared);
    ASSERT_TRUE(port);
    ASSERT_EQ(ServeIn(m_a, "tcp-serve", "198.51.100.1", static_cast<int>(replies[1]), 0, shared, port), port);
    QTemporaryDir scripts;
    const QString helper = WriteScript(scripts, QStringLiteral("helper-small-buffer"),
                                       "#!/bin/sh\nexec '" + QFile::encodeName(Helper()) + "' --small-close-buffer\n");
    ASSERT_FALSE(helper.isEmpty());
    test::LogCapture log;
    TPlatformProcessCollector::TOptions options;
    options.HelperPath = helper;
    StartCollector(options);
    m_collector->Poll();
    const uint64_t unattributedBefore = Unattributed();
    const uint64_t accountedBefore = Accounted();
    const auto download = [&](int count) {
        qputenv("QX_MOVER_EXIT", "1");
        // Ten minutes for a long run.
        const test::TProgramResult client = m_lab.Exec(
            m_b, m_mover, {"tcp-send", "198.51.100.1", QString::number(port), "100", QString::number(count), "0"},
            600000);
        qunsetenv("QX_MOVER_EXIT");
        const TMoved moved = ParseDone(client.Output);
        EXPECT_TRUE(moved.Ok) << client.Errors.toStdString();
        return moved;
    };
    const int helperPid = m_collector->HelperPid();
    ASSERT_EQ(kill(helperPid, SIGSTOP), 0);
    const TMoved still = download(150);
    ASSERT_EQ(kill(helperPid, SIGCONT), 0);
    const TMoved running = download(150);
    const uint64_t moved = still.Sent + still.Received + running.Sent + running.Received;
    PollUntilAccounted(accountedBefore, moved, "connections whose close notifications were lost");
    uint64_t booked = 0;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(replies[i]);
        const TProcessBooking mine = BookedBy(m_servers[i]->processId());
        size_t over = 0;
        for (const auto& [in, out] : mine.Connections)
            over += in > 100u + 8 || out > replies[i] + 8 ? 1 : 0;
        EXPECT_EQ(over, 0u) << "connections booked more than they moved";
        booked += mine.In + mine.Out;
        printf("server %zu: booked %zu connections, in %llu out %llu\n", i, mine.Connections.size(),
               static_cast<unsigned long long>(mine.In), static_cast<unsigned long long>(mine.Out));
    }
    const uint64_t unattributed = Unattributed() - unattributedBefore;
    EXPECT_EQ(booked + unattributed, moved);
    const TFlowBook::TStats& stats = m_collector->Book().Stats;
    EXPECT_GT(stats.CloseLosses, 0u);
    EXPECT_GT(stats.LostConnections, 0u);
    EXPECT_LE(stats.LostBytes, unattributed);
    EXPECT_GE(log.Count(QtInfoMsg, QStringLiteral("per-application close notifications: lost ")), 1);
    printf("moved %llu, booked %llu, unattributed %llu; close notifications lost %llu times, %llu connections "
           "known only from the capture, %llu bytes\n",
           static_cast<unsigned long long>(moved), static_cast<unsigned long long>(booked),
           static_cast<unsigned long long>(unattributed), static_cast<unsigned long long>(stats.CloseLosses),
           static_cast<unsigned long long>(stats.LostConnections), static_cast<unsigned long long>(stats.LostBytes));
}

// The helper itself, spoken to as the program does: what it booked to one process,
// by the last totals of each of that process's sockets, and its unattributed total.
struct THelperBooks {
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> Sockets;  // cookie: in, out
    std::set<uint64_t> Closed;
    std::map<uint64_t, uint32_t> Owners;  // cookie: pid
    uint64_t Unattributed = 0;
    bool Ended = false;  // an end line was read
    uint64_t BookedTo(uint32_t pid) const
    {
        uint64_t total = 0;
        for (const auto& [cookie, totals] : Sockets)
            if (Owners.count(cookie) && Owners.at(cookie) == pid)
                total += totals.first + totals.second;
        return total;
    }
    // One answer's lines, up to its end line.
    void Read(QProcess* helper, int timeoutMs)
    {
        Ended = false;
        QElapsedTimer waited;
        waited.start();
        while (!Ended && waited.elapsed() < timeoutMs) {
            if (!helper->canReadLine() && !helper->waitForReadyRead(100))
                continue;
            while (helper->canReadLine()) {
                const QList<QByteArray> f = helper->readLine().trimmed().split(' ');
                if (f[0] == "O" && f.size() == 12) {
                    Owners[f[1].toULongLong()] = f[3].toUInt();
                    Sockets[f[1].toULongLong()] = {f[10].toULongLong(), f[11].toULongLong()};
                } else if ((f[0] == "U" || f[0] == "C") && f.size() == 4) {
                    Sockets[f[1].toULongLong()] = {f[2].toULongLong(), f[3].toULongLong()};
                } else if (f[0] == "E" && f.size() >= 2) {
                    Unattributed = f[1].toULongLong();
                    Ended = true;
                    break;
                }
            }
        }
    }
};

// The probe refused beside many idle sockets: the search for a new listener's owner
// takes long, and the connections accepted on it and closed meanwhile are held for
// that owner. A stop right after them (the helper's input closed) books what was
// held as unattributed in one last answer: what the helper booked and what it counted
// unattributed add up to what moved.
// The server starts before the holders and the helper and listens only later: it is
// not new to the helper's quick look, and the search of every process asks the
// holders, newer, first. The helper is held still while the downloads run, so that
// at its next answer the listener is new to it and its owner is searched for while
// every connection accepted on it has closed: that answer holds them. Held still again
// at once, its search goes no further before the stop.
// QX_FLOW_IDLE_SOCKETS, QX_FLOW_DOWNLOADS and QX_FLOW_PAUSE_MS set the idle sockets,
// the downloads and the pause between them for a long run (21000, 100, 200).
TEST_F(FlowLab, AtAStopWhatWasHeldForAnOwnerIsCountedAsUnattributed)
{
    const int idle = Setting("QX_FLOW_IDLE_SOCKETS", 20000);
    const int downloads = Setting("QX_FLOW_DOWNLOADS", 20);
    const int pauseMs = Setting("QX_FLOW_PAUSE_MS", 0);
    qputenv("QX_MOVER_WAIT", "1");
    auto serverProcess =
        m_lab.Start(m_a, m_mover, {"tcp-serve", "198.51.100.1", "0", QString::number(1 << 16), "0"});
    qunsetenv("QX_MOVER_WAIT");
    ASSERT_TRUE(serverProcess);
    ASSERT_EQ(ReadLine(serverProcess.get()), "waiting") << serverProcess->readAllStandardError().toStdString();
    m_servers.push_back(std::move(serverProcess));
    QProcess* serving = m_servers.back().get();
    const auto server = static_cast<uint32_t>(serving->processId());
    ASSERT_NO_FATAL_FAILURE(HoldIdleSockets(idle));
    auto helper = m_lab.Start(m_a, Helper(), {"--search-owners"});
    ASSERT_TRUE(helper);
    ASSERT_TRUE(ReadLine(helper.get()).startsWith("Q ")) << helper->readAllStandardError().toStdString();
    const auto helperPid = static_cast<pid_t>(helper->processId());
    THelperBooks books;
    helper->write("p");
    books.Read(helper.get(), 60000);
    ASSERT_TRUE(books.Ended);
    const uint64_t unattributedBefore = books.Unattributed;
    serving->write("\n");
    const QByteArray ready = ReadLine(serving);
    ASSERT_TRUE(ready.startsWith("ready ")) << serving->readAllStandardError().toStdString();
    const int port = ready.mid(6).toInt();
    ASSERT_EQ(kill(helperPid, SIGSTOP), 0);
    qputenv("QX_MOVER_EXIT", "1");
    auto client = m_lab.Start(m_b, m_mover,
                              {"tcp-send", "198.51.100.1", QString::number(port), "100", QString::number(downloads),
                               QString::number(pauseMs)});
    qunsetenv("QX_MOVER_EXIT");
    const bool clientEnded = client && client->waitForFinished(600000 + qint64(downloads) * pauseMs);
    ASSERT_EQ(kill(helperPid, SIGCONT), 0);
    ASSERT_TRUE(clientEnded);
    const TMoved moved = ParseDone(client->readAllStandardOutput());
    ASSERT_TRUE(moved.Ok) << client->readAllStandardError().toStdString();
    // One tick sees them closed and the listener new, its owner not known yet; then
    // the stop.
    ASSERT_EQ(kill(helperPid, SIGSTOP), 0);
    helper->write("p");
    ASSERT_TRUE(helper->waitForBytesWritten(10000));
    ASSERT_EQ(kill(helperPid, SIGCONT), 0);
    books.Read(helper.get(), 60000);
    kill(helperPid, SIGSTOP);
    ASSERT_TRUE(books.Ended);
    const uint64_t bookedBefore = books.BookedTo(server);
    const uint64_t unattributedAtTick = books.Unattributed - unattributedBefore;
    const uint64_t held = moved.Sent + moved.Received - bookedBefore - unattributedAtTick;
    EXPECT_GT(held, 0u) << "nothing was held for the listener's owner at the tick: booked " << bookedBefore
                        << ", unattributed " << unattributedAtTick;
    // The last answer is cheap (no new dump, no search): the program's stop, bounded
    // at two seconds in all, has it well within that.
    helper->closeWriteChannel();
    ASSERT_TRUE(helper->waitForBytesWritten(10000) || helper->bytesToWrite() == 0);
    QElapsedTimer answered;
    answered.start();
    ASSERT_EQ(kill(helperPid, SIGCONT), 0);
    books.Read(helper.get(), 60000);
    EXPECT_TRUE(books.Ended) << "the helper ended without a last answer";
    const qint64 answeredMs = answered.elapsed();
    EXPECT_LT(answeredMs, 2000) << "the last answer took as long as the program's whole stop may";
    EXPECT_TRUE(helper->waitForFinished(10000));
    const uint64_t booked = books.BookedTo(server);
    const uint64_t unattributed = books.Unattributed - unattributedBefore;
    EXPECT_EQ(booked + unattributed, moved.Sent + moved.Received);
    EXPECT_LE(booked, moved.Sent + moved.Received);
    printf("at the stop: moved %llu; at the last tick booked %llu, unattributed %llu, held %llu; at the end booked "
           "%llu, unattributed %llu; the last answer in %lld ms\n",
           static_cast<unsigned long long>(moved.Sent + moved.Received),
           static_cast<unsigned long long>(bookedBefore), static_cast<unsigned long long>(unattributedAtTick),
           static_cast<unsigned long long>(held), static_cast<unsigned long long>(booked),
           static_cast<unsigned long long>(unattributed), static_cast<long long>(answeredMs));
}

// The stop comes while the helper answers a poll slowly (a busy machine; here every
// answer is six seconds late): the answer under way is cut short and read, then the
// last one, within the stop's one bound, and everything the connections moved is
// booked or counted as unattributed. Read up to the first end line, and the helper
// killed then, the last answer was lost; waited for, the quit took the whole answer.
TEST_F(FlowLab, AStopWhileTheHelperAnswersReadsItsLastAnswerWithinOneBound)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1 << 16);
    ASSERT_TRUE(tcp);
    TPlatformProcessCollector::TOptions options;
    options.SlowAnswers = true;
    StartCollector(options);
    const int pid = m_collector->HelperPid();
    ASSERT_GT(pid, 0);
    m_collector->Poll();
    const uint64_t accountedBefore = Accounted();
    // Closed before the next answer: that answer or the last one reports them.
    const std::vector<TRun> runs =
        MoveAndExit({{"tcp-send", "198.51.100.2", QString::number(tcp), "100", "20", "0"}});
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].Moved.Ok);
    // The device's thread asks, and the stop comes a second into the answer's delay
    // (a stop before the helper read the request cuts it short the same).
    std::thread poller([&] { m_collector->Poll(); });
    usleep(1000000);
    QElapsedTimer stopping;
    stopping.start();
    m_collector->Stop();
    poller.join();
    m_collector->End();
    const qint64 stopMs = stopping.elapsed();
    EXPECT_LT(stopMs, 3000) << "the stop waited for the slow answer";
    EXPECT_NE(kill(pid, 0), 0) << "the helper outlived its end";
    const uint64_t moved = MovedBy(runs);
    const uint64_t accounted = Accounted() - accountedBefore;
    EXPECT_EQ(accounted, moved) << "booked " << BookedBy(runs[0].Pid).In + BookedBy(runs[0].Pid).Out
                                << ", unattributed " << Unattributed();
    printf("a stop during a slow answer: %lld ms; moved %llu, booked or unattributed %llu\n",
           static_cast<long long>(stopMs), static_cast<unsigned long long>(moved),
           static_cast<unsigned long long>(accounted));
}

// The program quits beside many idle sockets with the probe refused, right after
// downloads from a server started after the helper (its owner is still searched for
// while they run): the device's thread polls once a second and is stopped as at the
// quit, then the collector ends. The quit stays within the stop's bound (on a quiet
// machine it takes milliseconds; beside stress-ng the helper was not run for two
// seconds), and what the downloads moved is all booked or counted as unattributed.
// QX_FLOW_IDLE_SOCKETS, QX_FLOW_DOWNLOADS and QX_FLOW_PAUSE_MS set the idle sockets,
// the downloads (100 KiB each) and the pause between them for a long run (21000,
// 100, 200).
TEST_F(FlowLab, AQuitBesideIdleSocketsWithoutTheProbeIsBoundedAndLosesNothing)
{
    const int idle = Setting("QX_FLOW_IDLE_SOCKETS", 2000);
    const int downloads = Setting("QX_FLOW_DOWNLOADS", 20);
    const int pauseMs = Setting("QX_FLOW_PAUSE_MS", 0);
    ASSERT_NO_FATAL_FAILURE(HoldIdleSockets(idle));
    TPlatformProcessCollector::TOptions options;
    options.SearchOwners = true;
    StartCollector(options);
    m_collector->Poll();
    const uint64_t accountedBefore = Accounted();
    const int port = ServeIn(m_a, "tcp-serve", "198.51.100.1", 100 * 1024, 0, {});
    ASSERT_TRUE(port);
    // The device's thread: a poll a second until the stop.
    std::atomic<bool> stopping{false};
    std::thread device([&] {
        while (!stopping.load()) {
            m_collector->Poll();
            for (int i = 0; i < 20 && !stopping.load(); ++i)
                usleep(50000);
        }
    });
    qputenv("QX_MOVER_EXIT", "1");
    const test::TProgramResult client =
        m_lab.Exec(m_b, m_mover,
                   {"tcp-send", "198.51.100.1", QString::number(port), "100", QString::number(downloads),
                    QString::number(pauseMs)},
                   600000 + downloads * (pauseMs + 5));
    qunsetenv("QX_MOVER_EXIT");
    const TMoved moved = ParseDone(client.Output);
    // The quit: the device is told to stop, its thread joined, the collector ended.
    QElapsedTimer quitting;
    quitting.start();
    stopping = true;
    m_collector->Stop();
    device.join();
    const uint64_t bookedBeforeEnd = BookedBy(m_servers[0]->processId()).In + BookedBy(m_servers[0]->processId()).Out;
    m_collector->End();
    const qint64 quitMs = quitting.elapsed();
    ASSERT_TRUE(moved.Ok) << client.Errors.toStdString();
    EXPECT_LT(quitMs, options.StopTimeoutMs + 1000);
    const TProcessBooking booked = BookedBy(m_servers[0]->processId());
    const uint64_t unattributed = Unattributed();
    const uint64_t all = moved.Sent + moved.Received;
    EXPECT_EQ(Accounted() - accountedBefore, all);
    EXPECT_LE(booked.In + booked.Out, all);
    printf("a quit beside %d idle sockets without the probe after %d downloads: %lld ms; moved %llu, booked %llu "
           "(%llu of it before the last answer), unattributed %llu\n",
           idle, downloads, static_cast<long long>(quitMs), static_cast<unsigned long long>(all),
           static_cast<unsigned long long>(booked.In + booked.Out), static_cast<unsigned long long>(bookedBeforeEnd),
           static_cast<unsigned long long>(unattributed));
}

// At the quit the machine does not run the helper for three seconds (a busy one did
// not run it for two, beside stress-ng and other programs' work): its last answer,
// which books what moved since the last poll, comes that late and is waited for,
// within the stop's bound. Given two seconds in all, the stop killed the helper
// unread and those bytes were neither booked nor counted as unattributed.
TEST_F(FlowLab, AQuitWaitsForTheLastAnswerOfAHelperTheMachineDoesNotRun)
{
    const int tcp = Serve("tcp-serve", "198.51.100.2", 1 << 16);
    ASSERT_TRUE(tcp);
    StartCollector();
    const int pid = m_collector->HelperPid();
    ASSERT_GT(pid, 0);
    m_collector->Poll();
    const uint64_t accountedBefore = Accounted();
    // Closed since the last poll: only the last answer books them.
    const std::vector<TRun> runs =
        MoveAndExit({{"tcp-send", "198.51.100.2", QString::number(tcp), "100", "20", "0"}});
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].Moved.Ok);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    std::thread machine([pid] {
        usleep(3000000);
        kill(pid, SIGCONT);
    });
    QElapsedTimer quitting;
    quitting.start();
    m_collector->Stop();
    m_collector->End();
    const qint64 quitMs = quitting.elapsed();
    machine.join();
    EXPECT_GE(quitMs, 2900) << "the helper answered while it was not run";
    EXPECT_LT(quitMs, TPlatformProcessCollector::TOptions().StopTimeoutMs + 1000);
    const uint64_t moved = MovedBy(runs);
    EXPECT_EQ(Accounted() - accountedBefore, moved)
        << "booked " << BookedBy(runs[0].Pid).In + BookedBy(runs[0].Pid).Out << ", unattributed " << Unattributed();
    EXPECT_NE(kill(pid, 0), 0) << "the helper outlived its end";
    printf("a quit while the helper is not run for 3 s: %lld ms; moved %llu, booked or unattributed %llu\n",
           static_cast<long long>(quitMs), static_cast<unsigned long long>(moved),
           static_cast<unsigned long long>(Accounted() - accountedBefore));
}

// The program's quit (the recorder's last save through the program's services, into
// a real database file) ends the Applications source's collector before it books:
// downloads that closed after the source's last poll come only in the helper's last
// answer, and what that answer books reaches PROCESS_USAGE, booked plus unattributed
// equal to what moved, nothing twice. Saved first and ended after, as the quit did,
// the table was cleared with those bytes in it.
// QX_FLOW_IDLE_SOCKETS, QX_FLOW_DOWNLOADS and QX_FLOW_SEARCH_OWNERS (1: the probe
// refused) set the idle sockets beside, the downloads (100 KiB each) and the way
// owners are found for a long run (21000, 100, 1).
TEST_F(FlowLab, WhatTheHelpersLastAnswerBooksReachesTheDatabaseAtTheQuit)
{
    const int idle = Setting("QX_FLOW_IDLE_SOCKETS", 0);
    const int downloads = Setting("QX_FLOW_DOWNLOADS", 20);
    const bool searchOwners = Setting("QX_FLOW_SEARCH_OWNERS", 0) != 0;
    ASSERT_NO_FATAL_FAILURE(HoldIdleSockets(idle));
    // The construction makes the collector and the first poll attaches it and polls
    // it; from the second poll on the source polls no more, as if the last poll
    // before the quit had just been.
    std::atomic<int> asked{0};
    TPlatformProcessCollector* collector = nullptr;
    test::TRecordingEnv env;
    ASSERT_TRUE(env.Valid());
    ASSERT_TRUE(env.OpenElected());
    const auto restore = qScopeGuard([] {
        FreeAdapterList();
        SetRemoteDeviceFactory({});
        TProcessCollector::SetPlatformFactory({});
    });
    SetRemoteDeviceFactory([&](TAdapterKind) { return std::make_unique<TProcessDevice>([&] { return ++asked <= 2; }); });
    TProcessCollector::SetPlatformFactory([&]() -> std::unique_ptr<TProcessCollector> {
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = Helper();
        options.OnStopped = [] {};
        options.SearchOwners = searchOwners;
        std::unique_ptr<TPlatformProcessCollector> made;
        m_lab.RunIn(m_a, [&] {
            try {
                made = std::make_unique<TPlatformProcessCollector>(options);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the helper did not start: " << e.what();
            }
        });
        collector = made.get();
        return made;
    });
    const int port = ServeIn(m_a, "tcp-serve", "198.51.100.1", 100 * 1024, 0, {});
    ASSERT_TRUE(port);
    TAdapterItem* apps = AdapterList().Add(AdapterList().NewItem());
    apps->Kind = akApplications;
    apps->Name = ApplicationsAdapterName();
    apps->SetActive(true);
    ASSERT_TRUE(collector);
    ASSERT_TRUE(test::WaitUntil([&] { return asked.load() >= 3; }))
        << "the source did not poll its collector within a minute";
    ASSERT_GT(collector->HelperPid(), 0) << "the helper was not attached";
    const uint64_t unattributedBefore = collector->Book().Stats.Unattributed;
    const std::unique_ptr<TEngineServices> services = CreateProgramEngineServices();
    TRecorder recorder(*services);
    QStringList errors;
    recorder.OnError = [&](const QString& e) { errors << e; };
    recorder.Elect();
    ASSERT_TRUE(recorder.LastPrimary());
    recorder.Start();

    qputenv("QX_MOVER_EXIT", "1");
    const test::TProgramResult client = m_lab.Exec(
        m_b, m_mover, {"tcp-send", "198.51.100.1", QString::number(port), "100", QString::number(downloads), "0"},
        600000 + downloads * 5);
    qunsetenv("QX_MOVER_EXIT");
    const TMoved moved = ParseDone(client.Output);
    ASSERT_TRUE(moved.Ok) << client.Errors.toStdString();

    QElapsedTimer quitting;
    quitting.start();
    recorder.SaveOnExit();
    const qint64 quitMs = quitting.elapsed();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_LT(quitMs, 3000);
    const QString sum = QStringLiteral(
                            "SELECT IFNULL(SUM(PU.DATA_IN + PU.DATA_OUT), 0) FROM PROCESS_USAGE PU JOIN PROCESS P ON "
                            "P.ID = PU.PROCESS_ID WHERE P.FILE_NAME = '%1'")
                            .arg(m_mover);
    const uint64_t booked = test::QueryText(Database(), sum).toULongLong();
    const uint64_t all = moved.Sent + moved.Received;
    const uint64_t unattributed = collector->Book().Stats.Unattributed - unattributedBefore;
    EXPECT_GT(booked, 0u) << "nothing the last answer booked reached the database";
    EXPECT_EQ(booked + unattributed, all) << "booked " << booked << ", unattributed " << unattributed;
    // The table was handed over whole: its end after the save has nothing left to book.
    {
        TProcessTrackLock track(ProcessTrack());
        uint64_t left = 0;
        for (const auto& [key, process] : track.Dict()) {
            uint64_t in = 0;
            uint64_t out = 0;
            process->GetUnsaved(in, out);
            left += in + out;
        }
        EXPECT_EQ(left, 0u);
    }
    // A quit that does not come after all (a session end cancelled): the next tick
    // makes the source anew, which counts again.
    // (The new source may be made at the ended one's address: its thread tells them apart.)
    ASSERT_TRUE(apps->Device());
    EXPECT_TRUE(apps->Device()->Finished());
    recorder.Tick();
    ASSERT_TRUE(apps->Device());
    EXPECT_FALSE(apps->Device()->Finished());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    printf("a quit beside %d idle sockets%s after %llu bytes moved since the source's last poll: %lld ms; in the "
           "database %llu, unattributed %llu\n",
           idle, searchOwners ? " without the probe" : "", static_cast<unsigned long long>(all), static_cast<long long>(quitMs),
           static_cast<unsigned long long>(booked), static_cast<unsigned long long>(unattributed));
}

}  // namespace
}  // namespace quellix
