// The per-application table: what a connection counts (opened while counting, or
// already open when counting started), idleness and the purge, taking away exactly
// what a save booked, booking the program's own traffic, rates, the custom ranges
// parser as a table of cases, the collector's factory, and the gate that holds the
// program's own requests at start (against a loopback server) while the helper is
// on its way.
#include "core/process_track.h"

#include "core/settings.h"
#include "general/url_client.h"
#include "support/log_capture.h"
#include "support/python_process.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>

using namespace quellix;

namespace {

// The process table and the settings are shared by the whole test program, so each test ends by
// freeing both; rows or settings left behind would change what the next test sees.
class ProcessTrackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock stands still at this tick until a test moves it, so idleness in the purge test
        // depends only on the ticks set there.
        SetTickCountFixed(500000);
        // The rate test feeds two seconds, fewer than the five samples allowed here, so its mean
        // is taken over the seconds that exist and not over five.
        Settings().Hidden.MeanSamples = 5;
    }
    void TearDown() override
    {
        FreeProcessTrack();
        SetTickCountFixed(0);
        FreeSettings();
    }

    // The table takes ownership of the row. The returned pointer is only a view, good until a
    // purge or a clear removes the row.
    static TProcessItem* AddProcess(TProcessDict& dict, uint32_t pid, const QString& path)
    {
        auto item = std::make_unique<TProcessItem>();
        item->PID = pid;
        item->ImagePath = path;
        return dict.Add(std::move(item));
    }
    // Indexing creates the slot for a new id, while for a known id the assignment destroys the
    // connection held there. A second call with the same id therefore puts a fresh connection in
    // the old one's place, and pointers to the old one must no longer be used. The null argument
    // leaves out the collector's record.
    static TConnectionItem* AddConnection(TProcessItem* process, uint64_t id, TConnectionStart start)
    {
        auto& slot = process->Connections[id];
        slot = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{}, start);
        return slot.get();
    }
};

// A collector's own record that reports when it is freed.
class TTrackedData : public TConnectionData {
public:
    // The destructor writes through this reference, so the counter has to outlive the record.
    explicit TTrackedData(int& freed) : m_freed(freed) {}
    ~TTrackedData() override { ++m_freed; }

private:
    int& m_freed;
};

}  // namespace

TEST_F(ProcessTrackTest, ConnectionCountsFromItsStartOrFromTheFirstReport)
{
    // Reports are running totals, and what counts is the step from one to the next. An opened
    // connection starts from zero: 1500, then 1800, gives 1500 + 300. An existing one takes its
    // first report as the base, so only 5000000400 - 5000000000 = 400 is left. When totals fall
    // from 1000 to 10, that report adds nothing and the next adds 60 - 10, which makes 1050.
    struct Case {
        const char* what;
        TConnectionStart start;
        std::vector<std::pair<uint64_t, uint64_t>> totals;  // reported in, out
        uint64_t unsavedIn;
        uint64_t unsavedOut;
    } cases[] = {
        {"opened while counting: everything from its first byte", TConnectionStart::csOpened,
         {{1500, 200}, {1800, 200}}, 1800, 200},
        {"open before counting started: 5 GB carried before are no second's traffic", TConnectionStart::csExisting,
         {{5000000000ull, 70000000ull}, {5000000400ull, 70000100ull}}, 400, 100},
        {"totals that went down are the new base", TConnectionStart::csOpened,
         {{1000, 1000}, {10, 20}, {60, 25}}, 1050, 1005},
    };
    for (const Case& c : cases) {
        // Each case gets a new connection, since the base of the previous case would otherwise
        // decide what the first report counts.
        TConnectionItem connection(nullptr, TConnectionEndpoints{}, c.start);
        for (const auto& [in, out] : c.totals)
            connection.Update(in, out);
        EXPECT_EQ(connection.UnsavedIn, c.unsavedIn) << c.what;
        EXPECT_EQ(connection.UnsavedOut, c.unsavedOut) << c.what;
    }
}

TEST_F(ProcessTrackTest, RatesAndSecondsOfAConnection)
{
    TConnectionItem connection(nullptr, TConnectionEndpoints{}, TConnectionStart::csOpened);
    // The arguments are totals to compare with the last ones reported, which are zero for a new
    // connection.
    EXPECT_TRUE(connection.HasChanged(1, 0));
    EXPECT_FALSE(connection.HasChanged(0, 0));
    connection.Update(300, 100);
    int64_t secIn = 0, secOut = 0;
    // Closing a second hands out what arrived since the previous close and adds it to the samples
    // behind the rate. The first close yields 300 in and 100 out.
    connection.NextSecond(secIn, secOut);
    EXPECT_EQ(secIn, 300);
    EXPECT_EQ(secOut, 100);
    connection.Update(400, 100);
    // The total of 400 is only 100 more than before, so the samples are 300 and 100 inbound, and
    // 100 and 0 outbound; the outbound mean is 50.
    connection.NextSecond(secIn, secOut);
    EXPECT_EQ(connection.GetRateIn(), 200);  // (300 + 100) / 2
    EXPECT_EQ(connection.GetRateOut(), 50);

    TProcessItem process;
    // Starting from -1 shows that a process without connections has its rates written as zero and
    // not left untouched.
    int64_t rateIn = -1, rateOut = -1;
    process.GetRates(rateIn, rateOut);
    EXPECT_EQ(rateIn, 0);
    EXPECT_EQ(rateOut, 0);
}

TEST_F(ProcessTrackTest, SaveTakesAwayOnlyWhatItBookedAndPurgeDropsIdleConnections)
{
    int freed = 0;
    // The table is reached through this lock, which stays held until the end of the test while
    // rows and connections are used by plain pointer.
    TProcessTrackLock track(ProcessTrack());
    TProcessDict& dict = track.Dict();
    TProcessItem* browser = AddProcess(dict, 100, QStringLiteral("/usr/bin/firefox"));
    // This is a reference to the map's own entry, so it may be read only until the purge erases
    // connection 1.
    auto& slot = browser->Connections[1];
    slot = std::make_unique<TConnectionItem>(std::make_unique<TTrackedData>(freed), TConnectionEndpoints{},
                                             TConnectionStart::csOpened);
    TConnectionItem* busy = AddConnection(browser, 2, TConnectionStart::csOpened);
    slot->Update(1000, 100);
    busy->Update(50, 5);

    // The booking is a snapshot with one entry per connection: 1000 in and 100 out for the first,
    // 50 in and 5 out for the second. Reading it takes nothing away from the counters, so a save
    // that fails loses no bytes.
    const TProcessBooking booking = dict.ReadUnsaved();
    ASSERT_EQ(booking.Entries.size(), 2u);
    // Traffic that arrives while the save is being committed stays for the next one.
    busy->Update(80, 5);
    // Only the booked amounts are subtracted. The second connection stands at 80 by now, and 80 -
    // 50 leaves 30; resetting the counter to zero would lose those bytes.
    dict.TakeSaved(booking);
    EXPECT_EQ(slot->UnsavedIn, 0u);
    EXPECT_EQ(busy->UnsavedIn, 30u);

    // A minute later only the busy connection showed activity.
    SetTickCountFixed(500000 + 60000);
    // This report does two things: it marks the connection active at the new tick, and it raises
    // its unsaved bytes from 30 to 40. Connection 1 has been idle since the first tick and has
    // nothing unsaved, so it meets both conditions for being dropped.
    busy->Update(90, 5);
    dict.Purge();
    EXPECT_EQ(browser->Connections.size(), 1u);
    EXPECT_EQ(freed, 1);  // the collector's record went with its connection

    // Idle but holding bytes a failed save left: kept until they are booked.
    SetTickCountFixed(500000 + 200000);
    // The remaining connection has been idle for 140 seconds, longer than the minute that was
    // enough for connection 1. Its 40 unsaved bytes alone keep it, and through it the process row.
    dict.Purge();
    ASSERT_EQ(dict.Count(), 1);
    EXPECT_EQ(browser->Connections.size(), 1u);
    // Booking the last 40 bytes removes the reason to keep the connection. The purge then drops it
    // together with the process left empty, after which the pointer to the process is no longer
    // valid.
    dict.TakeSaved(dict.ReadUnsaved());
    dict.Purge();
    EXPECT_EQ(dict.Count(), 0);
}

TEST_F(ProcessTrackTest, TakeSavedNeverGoesBelowZeroForAReplacedConnection)
{
    TProcessTrackLock track(ProcessTrack());
    TProcessItem* process = AddProcess(track.Dict(), 7, QStringLiteral("/bin/app"));
    AddConnection(process, 1, TConnectionStart::csOpened)->Update(900, 900);
    // This booking holds 900 in and 900 out under process 7, connection 1. An entry is matched by
    // those ids, so it will also hit a connection that has taken over the id in the meantime.
    const TProcessBooking booking = track.Dict().ReadUnsaved();
    AddConnection(process, 1, TConnectionStart::csOpened)->Update(10, 0);  // same id, new connection
    // The replacement holds only 10 bytes in and none out. The counters are unsigned, so a plain
    // 10 - 900 would wrap to an enormous amount and be booked by the next save; the subtraction
    // has to stop at zero.
    track.Dict().TakeSaved(booking);
    EXPECT_EQ(process->Connections.at(1)->UnsavedIn, 0u);
    EXPECT_EQ(process->Connections.at(1)->UnsavedOut, 0u);
}

TEST_F(ProcessTrackTest, OwnTrafficIsBookedToConnectionZeroOfTheProgram)
{
    // Repeated bookings add up on a single connection: 1000 + 500 in and 20 + 5 out.
    BookOwnTraffic(1000, 20);
    BookOwnTraffic(500, 5);
    TProcessTrackLock track(ProcessTrack());
    ASSERT_EQ(track.Dict().Count(), 1);
    // The row is filed under the running process's own id, so the program appears in the table
    // like any other application.
    const TProcessItem* own = track.Dict().Find(static_cast<uint32_t>(QCoreApplication::applicationPid()));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Description, QStringLiteral("Quellix"));
    EXPECT_EQ(own->ImagePath, QCoreApplication::applicationFilePath());
    ASSERT_EQ(own->Connections.size(), 1u);
    const TConnectionItem& booked = *own->Connections.at(0);
    EXPECT_EQ(booked.UnsavedIn, 1500u);
    EXPECT_EQ(booked.UnsavedOut, 25u);
    // No real connection stands behind these bytes, hence no protocol and no collector's record.
    // Code that reads the record must cope with null.
    EXPECT_EQ(booked.ConnInfo.Protocol, 0);
    EXPECT_EQ(booked.PlatformData, nullptr);
}

TEST_F(ProcessTrackTest, ClearEmptiesTheTable)
{
    // A row has to exist first, or an empty table would prove nothing about clearing.
    BookOwnTraffic(1, 1);
    ProcessTrack().Clear();
    TProcessTrackLock track(ProcessTrack());
    EXPECT_EQ(track.Dict().Count(), 0);
}

// --- custom ranges --------------------------------------------------------------------------

TEST(CustomRanges, ParseTable)
{
    struct Case {
        const char* text;
        bool ok;
        QStringList ranges;  // "first last"
        QString bad;         // the piece named in the error
    } cases[] = {
        {"", true, {}, {}},
        {"  \t ", true, {}, {}},
        {"10.0.0.0/8", true, {QStringLiteral("10.0.0.0 10.255.255.255")}, {}},
        {"192.168.1.7/32", true, {QStringLiteral("192.168.1.7 192.168.1.7")}, {}},
        {"10.1.2.3/24", true, {QStringLiteral("10.1.2.0 10.1.2.255")}, {}},
        {"2001:db8::/32", true, {QStringLiteral("2001:db8:: 2001:db8:ffff:ffff:ffff:ffff:ffff:ffff")}, {}},
        {" 10.0.0.1 - 10.0.0.9 ,172.16.0.0/12", true,
         {QStringLiteral("10.0.0.1 10.0.0.9"), QStringLiteral("172.16.0.0 172.31.255.255")}, {}},
        {"10.0.0.1-::5", true, {QStringLiteral("10.0.0.1 ::5")}, {}},  // accepted, matches nothing
        {"0.0.0.0/0", false, {}, QStringLiteral("0.0.0.0/0")},
        {"10.0.0.1", false, {}, QStringLiteral("10.0.0.1")},
        {"10.0.0.9-10.0.0.1", false, {}, QStringLiteral("10.0.0.9-10.0.0.1")},
        {"10.0.0.0/33", false, {}, QStringLiteral("10.0.0.0/33")},
        {"::/129", false, {}, QStringLiteral("::/129")},
        {"10.0.0.0/-1", false, {}, QStringLiteral("10.0.0.0/-1")},
        {"::5-10.0.0.1", false, {}, QStringLiteral("::5-10.0.0.1")},
        {"10.0.0.0/8,", false, {}, QString()},
        {"10.0.0.0/8, bogus", false, {}, QStringLiteral(" bogus")},
    };
    for (const Case& c : cases) {
        // A new parser for each case, so that the check for no ranges after an error isn't
        // disturbed by ranges from an earlier row.
        TCustomRanges ranges;
        const QString text = QString::fromLatin1(c.text);
        if (!c.ok) {
            try {
                ranges.Parse(text, false);
                // Reached only when the parser didn't throw. The failure is recorded without
                // leaving the loop, so the remaining cases still run.
                ADD_FAILURE() << "accepted: " << c.text;
            } catch (const EParserError& e) {
                // The message is compared whole, so both its wording and the quoted piece are
                // fixed here.
                EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Erroneus string: ") + c.bad) << c.text;
            }
            EXPECT_FALSE(ranges.HasRanges);
            continue;
        }
        ranges.Parse(text, false);
        QStringList got;
        for (const TIPAddrPair& pair : ranges.Ranges())
            got << IPAddrToStr(pair.First) + QLatin1Char(' ') + IPAddrToStr(pair.Last);
        EXPECT_EQ(got, c.ranges) << c.text;
        // Blank text is valid but yields no ranges, so success in parsing doesn't imply that the
        // flag is set.
        EXPECT_EQ(ranges.HasRanges.load(), !c.ranges.isEmpty()) << c.text;
    }
}

TEST(CustomRanges, ContainsAndFailedParseKeepsTheRangesInForce)
{
    TCustomRanges ranges;
    ranges.Parse(QStringLiteral("10.0.0.0/8,fd00::/8,10.0.0.1-::5"), false);
    // A mistyped address is reported as a failure of its own; otherwise it could pass for one that
    // simply isn't in the ranges.
    auto contains = [&](const char* text) {
        TIPAddr addr;
        EXPECT_TRUE(IPAddrFromStr(QString::fromLatin1(text), addr));
        return ranges.Contains(addr);
    };
    EXPECT_TRUE(contains("10.20.30.40"));
    EXPECT_TRUE(contains("fd12::1"));
    EXPECT_FALSE(contains("11.0.0.1"));
    EXPECT_FALSE(contains("::3"));  // the mixed range matches no address

    // The first piece is valid and only the second fails, so ranges may be put in force only once
    // the whole text has parsed.
    EXPECT_THROW(ranges.Parse(QStringLiteral("192.168.0.0/16,nonsense"), false), EParserError);
    EXPECT_TRUE(contains("10.20.30.40"));
    ranges.Parse(QStringLiteral("192.168.0.0/16"), true);  // a check changes nothing
    EXPECT_FALSE(contains("192.168.1.1"));
    ranges.Parse(QString(), false);
    EXPECT_FALSE(ranges.HasRanges);
    EXPECT_FALSE(contains("10.20.30.40"));
}

// --- the collector's factory ---------------------------------------------------------------------

TEST(ProcessCollector, PlatformAndInstalledFactory)
{
    // With no factory, creation throws and doesn't return null, so a caller has to ask for
    // availability first or be ready to catch.
    EXPECT_FALSE(TProcessCollector::IsAvailable());
    EXPECT_THROW(TProcessCollector::CreatePlatform(), std::runtime_error);

    class TFakeCollector : public TProcessCollector {
    public:
        void Poll() override {}
    };
    // The factory is state of the class, shared by the whole program. The empty function set below
    // uninstalls it again, so later tests find it as it was.
    TProcessCollector::SetPlatformFactory([] { return std::make_unique<TFakeCollector>(); });
    EXPECT_TRUE(TProcessCollector::IsAvailable());
    EXPECT_NE(TProcessCollector::CreatePlatform(), nullptr);
    TProcessCollector::SetPlatformFactory({});
    EXPECT_FALSE(TProcessCollector::IsAvailable());
}

// --- the program's own requests at start --------------------------------------------

namespace {

// The loopback server is the witness here: whether a request was really held shows in what the
// server hears, not only in what the gate answers.
class OwnRequestGateTest : public ::testing::Test {
protected:
    // A fatal failure in this place skips the test body, so no test runs against a server that
    // isn't there.
    void SetUp() override { ASSERT_TRUE(server.Started()) << server.Error().toStdString(); }
    // The gate is shared by the whole program; left expecting a helper, it would hold requests of
    // later tests.
    void TearDown() override { OwnRequestGate().Off(); }

    // A request on a thread of its own, as the program's checks and transfers go.
    struct TRequest {
        // Destroying a thread that can still be joined ends the program, so each test joins before
        // its request leaves scope. The join also makes the plain fields below readable; only Done
        // is read while the thread runs, and so only it is atomic.
        std::thread Thread;
        std::atomic<bool> Done{false};
        bool Ok = false;
        QString Error;
    };
    void Send(TRequest& request, std::function<bool()> cancelled = {})
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/body/1.0").arg(server.Port());
        // The request is captured by reference and filled in from the new thread, so it must stay
        // in place until the join. The address and the cancel check are captured by value.
        request.Thread = std::thread([&request, url, cancelled = std::move(cancelled)] {
            TUrlClient client;
            client.Timeout = 5;
            client.Cancelled = cancelled;
            QByteArray body;
            request.Ok = client.Get(url, body);
            request.Error = client.ErrorText();
            request.Done = true;
        });
    }
    // An empty answer means that nothing came within the time. Tests use a long bound where a
    // request must arrive and a short one where silence is expected, as silence costs the full
    // time.
    bool Heard(int timeoutMs) { return !server.WaitRequest(QStringLiteral("/body/"), timeoutMs).isEmpty(); }

    test::TPythonServer server{QStringLiteral("url_server.py"), {}};
};

}  // namespace

// Whether a request made now would wait: the gate asks a request's cancel check
// only while it holds the request. The first such ask starts the wait's clock.
bool WouldWait()
{
    bool asked = false;
    // Returning true ends the wait at once, so the probe doesn't sit out the limit. An open gate
    // never calls the check, and the flag stays false.
    OwnRequestGate().Wait([&asked] {
        asked = true;
        return true;
    });
    return asked;
}

TEST_F(OwnRequestGateTest, ARequestWaitsUntilTheHelperIsAttached)
{
    OwnRequestGate().Expect();
    EXPECT_TRUE(WouldWait());
    TRequest request;
    Send(request);
    // The 300 ms of silence lie well inside the two-second limit, so the request can't have been
    // let go by the limit running out.
    EXPECT_FALSE(Heard(300)) << "sent before the helper was attached";
    EXPECT_FALSE(request.Done);
    OwnRequestGate().Attached();
    EXPECT_TRUE(Heard(10000));
    request.Thread.join();
    EXPECT_TRUE(request.Ok) << request.Error.toStdString();
    EXPECT_FALSE(WouldWait());
    EXPECT_TRUE(OwnRequestGate().Wait());
}

TEST_F(OwnRequestGateTest, NothingWaitsWhereNoHelperIsComing)
{
    // The result of a wait tells whether the helper is attached, not whether the request may go:
    // with counting off it is false, and the request is still sent. The cases run in turn on the
    // same gate, so each state must also replace the one before.
    const struct {
        const char* name;
        std::function<void()> state;
        bool attached;
    } cases[] = {
        {"counting off", [] { OwnRequestGate().Off(); }, false},
        {"the helper could not start",
         [] {
             OwnRequestGate().Expect();
             OwnRequestGate().Off();
         },
         false},
        {"attached",
         [] {
             OwnRequestGate().Expect();
             OwnRequestGate().Attached();
         },
         true},
    };
    for (const auto& c : cases) {
        c.state();
        EXPECT_FALSE(WouldWait()) << c.name;
        EXPECT_EQ(OwnRequestGate().Wait(), c.attached) << c.name;
        TRequest request;
        Send(request);
        EXPECT_TRUE(Heard(10000)) << c.name;
        request.Thread.join();
        EXPECT_TRUE(request.Ok) << c.name << ": " << request.Error.toStdString();
    }
}

// A helper that never attaches holds the first request two seconds, and no later
// one; the log says so once.
TEST_F(OwnRequestGateTest, TheWaitEndsAfterTwoSecondsForEveryRequest)
{
    test::LogCapture log;
    OwnRequestGate().Expect();
    QElapsedTimer waited;
    waited.start();
    // No cancel check is passed, so only the limit can end this wait, and false says that the
    // helper never attached.
    EXPECT_FALSE(OwnRequestGate().Wait());
    // One millisecond of slack allows for rounding to whole milliseconds.
    EXPECT_GE(waited.elapsed(), TOwnRequestGate::kMaxWaitMs - 1);
    // The gate itself remembers that the limit has run out, so later requests pass without a wait
    // of their own.
    EXPECT_FALSE(WouldWait());
    TRequest request;
    Send(request);
    EXPECT_TRUE(Heard(10000));
    request.Thread.join();
    EXPECT_TRUE(request.Ok) << request.Error.toStdString();
    // Three passes went through the gate by now, the wait, the probe and the real request, yet
    // only one line may be logged.
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("before per-application counting has started")), 1);
    // A helper started anew gets a wait of its own.
    OwnRequestGate().Expect();
    EXPECT_TRUE(WouldWait());
}

TEST_F(OwnRequestGateTest, ACancelledRequestStopsWaitingAndIsNotSent)
{
    OwnRequestGate().Expect();
    // Written here while the request's thread reads it, hence atomic.
    std::atomic<bool> cancelled{false};
    TRequest request;
    Send(request, [&] { return cancelled.load(); });
    // The pause gives the request time to reach the gate, so that the cancel meets one that is
    // being held, still far from the two-second limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelled = true;
    request.Thread.join();
    EXPECT_FALSE(request.Ok);
    EXPECT_EQ(request.Error, QStringLiteral("cancelled"));
    // The thread has ended by now, so this wait only allows for a request that was already on its
    // way.
    EXPECT_FALSE(Heard(300));
}
