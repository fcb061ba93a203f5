// The speed test worker: its arithmetic by tables, and whole tests against a loopback
// stand-in for the service (tests/support/py/speed_server.py) at small pass sizes.
#include "core/speed_test_worker.h"

#include "support/python_process.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::ClosedLoopbackPort;
using quellix::test::kStartBoundMs;
using quellix::test::TPythonServer;

namespace {

// --- arithmetic ---------------------------------------------------------------------------

TEST(IoSampler, SamplesAtTheFirstByteAndThenAfterMoreThanASecond)
{
    struct TStep {
        uint64_t At;
        int64_t Bytes;
        int64_t LiveRate;  // -1: no sample taken
    };
    TIoSampler sampler;
    const TStep steps[] = {
        {1000, 500, -1},      // first sample; its bytes are before any rate
        {1500, 1000, -1},     // within the second
        {2000, 1000, -1},     // exactly 1000 ms: still no sample
        {2001, 1000, 2997},   // 3000 bytes in 1001 ms
        {4001, 8000, 4000},   // 8000 in 2000 ms
    };
    for (const TStep& s : steps)
        EXPECT_EQ(sampler.Track(s.At, s.Bytes), s.LiveRate) << s.At;
    EXPECT_EQ(sampler.Samples().size(), 3u);
    EXPECT_EQ(sampler.Total(), 11500);
    EXPECT_EQ(sampler.AverageRate(), (11500 - 500) * 1000 / 3001);
    EXPECT_EQ(sampler.PeakRate(), 4000);
}

TEST(IoSampler, TheEndOfATransferIsTheLastSample)
{
    // An upload handed to the system at once (the socket's buffer takes it all) and
    // answered 1.5 s later: the rate is that of the bytes delivered.
    TIoSampler fast;
    fast.Track(100, 16384);
    fast.Track(101, 300000 - 16384);
    fast.Finish(1600);
    EXPECT_EQ(fast.AverageRate(), (300000 - 16384) * 1000 / 1500);
    EXPECT_EQ(fast.PeakRate(), fast.AverageRate());
    // The first step (start, buffer filling) is no peak, nor a last one under a
    // second alone: it joins the second before it.
    TIoSampler paced;
    paced.Track(0, 1000);
    paced.Track(1001, 500000);    // 499 kB/s: the buffer filled
    paced.Track(2002, 100000);    // 100 kB/s
    paced.Track(3003, 150000);    // 150 kB/s
    paced.Track(3103, 90000);     // within the second: no sample
    paced.Finish(3203);           // 450 kB/s, but over 200 ms
    EXPECT_EQ(paced.PeakRate(), (150000 + 90000) * 1000 / 1201);
    // Finishing twice, or before any byte, adds nothing.
    paced.Finish(3203);
    EXPECT_EQ(paced.Samples().size(), 5u);
    TIoSampler empty;
    empty.Finish(5);
    EXPECT_TRUE(empty.Samples().empty());
}

// A transfer paced at 200 kB/s on a loaded machine: a stall of 1.5 s, then the
// sender catches up at once, just before the end. Samples come only as bytes do, so
// the stall is one long slow step and the burst a short one: taken alone, steps under
// a second left out, the peak was the stall's 33 kB/s beside an average of 185 kB/s.
TEST(IoSampler, AStallAndTheBurstAfterItAreOneWindow)
{
    TIoSampler sampler;
    sampler.Track(0, 16384);
    sampler.Track(1001, 200000);  // 200 kB/s
    sampler.Track(2500, 50000);   // the stall
    sampler.Track(2600, 250000);  // the burst, within the second
    sampler.Finish(2700);
    EXPECT_EQ(sampler.AverageRate(), 500000 * 1000 / 2700);
    EXPECT_EQ(sampler.PeakRate(), 300000 * 1000 / 1699);
    EXPECT_GE(sampler.PeakRate(), sampler.AverageRate() * 9 / 10);
}

TEST(IoSampler, OneSampleHasNoRate)
{
    TIoSampler sampler;
    sampler.Track(10, 1 << 20);
    sampler.Track(900, 1 << 20);
    EXPECT_EQ(sampler.AverageRate(), 0);
    EXPECT_EQ(sampler.PeakRate(), 0);
}

TEST(SpeedTestPasses, SizesDoubleFromTwoMiBToTheCap)
{
    std::vector<int64_t> sizes;
    int64_t size = 1048576;
    do {
        size = NextPassSize(size, 1048576, 524288000);
        sizes.push_back(size);
    } while (size < 524288000);
    const std::vector<int64_t> expected = {2097152,  4194304,   8388608,   16777216, 33554432,
                                           67108864, 134217728, 268435456, 524288000};
    EXPECT_EQ(sizes, expected);
    // Small and odd starting points.
    EXPECT_EQ(NextPassSize(0, 1048576, 524288000), 1048576);
    EXPECT_EQ(NextPassSize(500000, 1048576, 524288000), 1048576);
    EXPECT_EQ(NextPassSize(400000000, 1048576, 524288000), 524288000);
}

TEST(SpeedTestPing, Summary)
{
    struct TCase {
        std::vector<uint32_t> Times;
        bool Ok;
        int64_t Average;
        int64_t Largest;
    };
    const TCase cases[] = {
        {{}, false, 0, 0},
        {{0, 1}, true, 1, 1},
        {{0}, true, 1, 1},
        {{10, 20, 31}, true, 20, 31},
        {{999}, true, 999, 999},
    };
    for (const TCase& c : cases) {
        int64_t average = -1;
        int64_t largest = -1;
        EXPECT_EQ(PingSummary(c.Times, average, largest), c.Ok);
        EXPECT_EQ(average, c.Average);
        EXPECT_EQ(largest, c.Largest);
    }
}

TEST(SpeedTestServerInfo, ParsesTheMetaAnswer)
{
    struct TCase {
        const char* Json;
        bool Ok;
        const char* Location;
    };
    const TCase cases[] = {
        {R"({"clientIp":"192.0.2.1","asOrganization":"Net","colo":{"iata":"ZRH","city":"Zurich","cca2":"CH"}})", true,
         "Zurich"},
        {R"({"clientIp":"192.0.2.1","colo":{"iata":"ZRH"}})", true, "ZRH"},
        {R"({"clientIp":"192.0.2.1","colo":{"iata":"ZRH","city":7}})", true, "ZRH"},
        {R"({"clientIp":"192.0.2.1"})", false, ""},
        {R"({"clientIp":"192.0.2.1","colo":{"city":"Zurich"}})", false, ""},
        {R"({"colo":{"iata":"ZRH"}})", false, ""},
        {R"({"clientIp":5,"colo":{"iata":"ZRH"}})", false, ""},
        {R"([1,2])", false, ""},
        {"not json", false, ""},
        {"", false, ""},
    };
    for (const TCase& c : cases) {
        TSpeedServerInfo info;
        QString error;
        EXPECT_EQ(ParseServerInfo(QByteArray(c.Json), info, error), c.Ok) << c.Json;
        EXPECT_EQ(error.isEmpty(), c.Ok) << c.Json;
        if (c.Ok) {
            EXPECT_EQ(info.ServerLocation(), QString::fromLatin1(c.Location));
        }
    }
}

// --- whole tests against the stand-in ----------------------------------------------------

// What one worker reported, in order of arrival on this thread.
struct TReport {
    QStringList Events;
    TSpeedServerInfo Info;
    QString Error;
    int64_t Ping[2] = {-1, -1};
    int64_t Up[2] = {-1, -1};
    int64_t Down[2] = {-1, -1};
    bool Finished = false;
    bool InfoDone() const { return Events.contains(QLatin1String("info")) || Events.contains(QLatin1String("error")); }
};

TSpeedTestConfig SmallConfig(int port)
{
    TSpeedTestConfig c;
    c.Root = QStringLiteral("http://127.0.0.1:%1").arg(port);
    c.PingTarget = QStringLiteral("192.0.2.53");
    c.MinPassBytes = 16384;
    c.MaxPassBytes = 100000;
    c.PassPauseMs = 50;
    c.Timeout = 2;
    c.Ping = [](const QString&, uint32_t, uint32_t& rtt) {
        rtt = 900;  // short waits between the echoes
        return true;
    };
    return c;
}

std::unique_ptr<TSpeedTest> StartWorker(const TSpeedTestConfig& config, TReport& r)
{
    auto w = std::make_unique<TSpeedTest>(config);
    w->OnServerInfo = [&r](const TSpeedServerInfo& info) {
        r.Events << QStringLiteral("info");
        r.Info = info;
    };
    w->OnServerError = [&r](const TUserText& error) {
        r.Events << QStringLiteral("error");
        r.Error = error.Text();
    };
    w->OnPing = [&r](int64_t a, int64_t b) {
        r.Events << QStringLiteral("ping");
        r.Ping[0] = a;
        r.Ping[1] = b;
    };
    w->OnUpload = [&r](int64_t a, int64_t b) {
        r.Events << QStringLiteral("upload");
        r.Up[0] = a;
        r.Up[1] = b;
    };
    w->OnDownload = [&r](int64_t a, int64_t b) {
        r.Events << QStringLiteral("download");
        r.Down[0] = a;
        r.Down[1] = b;
    };
    w->OnFinished = [&r] {
        r.Events << QStringLiteral("finished");
        r.Finished = true;
    };
    return w;
}

// The requests' (method, path, referer, length) until the server is quiet.
QList<QJsonObject> Requests(TPythonServer& server)
{
    QList<QJsonObject> out;
    for (const QJsonObject& e : server.DrainEvents(500))
        if (e.value(QLatin1String("event")).toString() == QLatin1String("request"))
            out << e;
    return out;
}

TEST(SpeedTestWorker, RequestsPathsHeadersAndPassSizes)
{
    TPythonServer server(QStringLiteral("speed_server.py"), {});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TSpeedTestConfig config = SmallConfig(server.Port());
    TReport r;
    auto w = StartWorker(config, r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
    ASSERT_EQ(r.Events, QStringList{QStringLiteral("info")}) << r.Error.toStdString();
    EXPECT_EQ(r.Info.ClientIP, QStringLiteral("192.0.2.10"));
    EXPECT_EQ(r.Info.ClientISP, QStringLiteral("Example Net"));
    EXPECT_EQ(r.Info.ServerLocation(), QStringLiteral("Zurich"));
    EXPECT_EQ(r.Info.ServerCountry, QStringLiteral("CH"));

    w->StartTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.Finished; }, kStartBoundMs)) << "the test did not finish";
    EXPECT_EQ(r.Events, (QStringList{"info", "ping", "upload", "download", "finished"}));
    EXPECT_EQ(r.Ping[0], 900);
    EXPECT_EQ(w->Phase(), spIdle);

    const QList<QJsonObject> requests = Requests(server);
    QStringList seen;
    for (const QJsonObject& q : requests) {
        EXPECT_EQ(q.value(QLatin1String("referer")).toString(), config.Root);
        const QString path = q.value(QLatin1String("path")).toString();
        const QString method = q.value(QLatin1String("method")).toString();
        if (path == QLatin1String("/meta")) {
            seen << QStringLiteral("GET /meta");
            continue;
        }
        // measId is the tick counter: decimal, no leading zero.
        const QRegularExpression up(QStringLiteral("^/__up\\?measId=[1-9][0-9]*$"));
        const QRegularExpression down(QStringLiteral("^/__down\\?measId=[1-9][0-9]*&bytes=([0-9]+)$"));
        if (method == QLatin1String("POST")) {
            EXPECT_TRUE(up.match(path).hasMatch()) << path.toStdString();
            seen << QStringLiteral("POST %1").arg(q.value(QLatin1String("length")).toInt());
        } else {
            const auto m = down.match(path);
            EXPECT_TRUE(m.hasMatch()) << path.toStdString();
            seen << QStringLiteral("GET %1").arg(m.captured(1));
        }
    }
    // Doubling from twice the minimum, the cap the last pass although it is no power
    // of two; the fast passes never reach the long-pass rule.
    EXPECT_EQ(seen, (QStringList{"GET /meta", "POST 32768", "POST 65536", "POST 100000", "GET 32768", "GET 65536",
                                 "GET 100000"}));
}

TEST(SpeedTestWorker, StopRules)
{
    struct TCase {
        const char* Name;
        QStringList ServerArgs;
        int64_t MaxPassBytes;
        int MaxPasses;
        uint32_t LongPassMs;
        int DownloadPasses;
    };
    const TCase cases[] = {
        // At most MaxPasses passes when the cap is far away.
        {"pass limit", {}, 1 << 30, 3, 10000, 3},
        // A pass that took the long-pass time ends the phase: the second here.
        {"long pass", {"--rate", "40000"}, 1 << 30, 11, 1200, 2},
        // Fewer bytes than asked for end the phase after that pass.
        {"short answer", {"--short"}, 1 << 30, 11, 10000, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPythonServer server(QStringLiteral("speed_server.py"), c.ServerArgs);
        ASSERT_TRUE(server.Started()) << server.Error().toStdString();
        TSpeedTestConfig config = SmallConfig(server.Port());
        config.MaxPassBytes = c.MaxPassBytes;
        config.MaxPasses = c.MaxPasses;
        config.LongPassMs = c.LongPassMs;
        config.PingAttempts = 1;
        TReport r;
        auto w = StartWorker(config, r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
        w->StartTest();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.Finished; }, kStartBoundMs)) << "the test did not finish";
        int downs = 0;
        for (const QJsonObject& q : Requests(server))
            downs += q.value(QLatin1String("path")).toString().startsWith(QLatin1String("/__down")) ? 1 : 0;
        EXPECT_EQ(downs, c.DownloadPasses);
    }
}

TEST(SpeedTestWorker, PacedTransfersGiveTheirRate)
{
    constexpr int kRate = 200000;
    TPythonServer server(QStringLiteral("speed_server.py"), {"--rate", QString::number(kRate)});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TSpeedTestConfig config = SmallConfig(server.Port());
    config.MinPassBytes = 131072;  // 256 KiB, then 512 KiB: 1.3 s and 2.6 s
    config.MaxPassBytes = 524288;
    config.LongPassMs = 2000;
    config.PingAttempts = 1;
    TReport r;
    auto w = StartWorker(config, r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
    w->StartTest();
    int64_t liveRate = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (w->Phase() == spDownload)
                liveRate = std::max(liveRate, w->CurrentRate());
            return r.Finished;
        },
        kStartBoundMs)) << "the test did not finish";
    for (const int64_t* v : {r.Up, r.Down}) {
        EXPECT_GT(v[0], kRate * 0.8);
        EXPECT_LT(v[0], kRate * 1.25);
        EXPECT_GT(v[1], v[0] * 9 / 10);
    }
    EXPECT_GT(liveRate, kRate / 2);
}

TEST(SpeedTestWorker, CancelDuringUploadSkipsTheDownload)
{
    TPythonServer server(QStringLiteral("speed_server.py"), {"--rate", "50000"});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TSpeedTestConfig config = SmallConfig(server.Port());
    // 168 s at this rate, far beyond the wait's bound: only the cancel can end the pass
    // within it.
    config.MinPassBytes = 1 << 23;
    config.MaxPassBytes = 1 << 23;
    config.PingAttempts = 1;
    TReport r;
    auto w = StartWorker(config, r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
    w->StartTest();
    ASSERT_FALSE(server.WaitRequest(QStringLiteral("/__up")).isEmpty()) << "no upload request";
    // Bytes of the pass move: the cancel comes in the middle of the transfer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->CurrentRate() > 0; }, kStartBoundMs)) << "no upload rate";
    ASSERT_EQ(w->Phase(), spUpload);
    QElapsedTimer clock;
    clock.start();
    w->Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.Finished; }, kStartBoundMs)) << "the cancelled test did not finish";
    // The pass could not have ended by itself in that time (how soon the cancel takes
    // effect is a figure for a benchmark, not for a test on a busy machine).
    EXPECT_LT(clock.elapsed(), kStartBoundMs);
    EXPECT_EQ(r.Events, (QStringList{"info", "ping", "upload", "finished"}));
    EXPECT_EQ(r.Up[0], 0);
    for (const QJsonObject& q : Requests(server))
        EXPECT_FALSE(q.value(QLatin1String("path")).toString().startsWith(QLatin1String("/__down")));
}

// The phase gives up after its configured time without a byte, measured against a
// worker that may wait 30 s on the same stalled server and has waited longer: the one
// allowed a second ends its test while that one still waits. Load delays both alike;
// a worker that used another time than its own (the default 15 s for both, or no limit)
// would end the earlier stalled one first, or neither.
TEST(SpeedTestWorker, StalledServerEndsThePhaseWithinTheTimeout)
{
    for (const char* stall : {"up", "down"}) {
        SCOPED_TRACE(stall);
        TPythonServer server(QStringLiteral("speed_server.py"), {"--stall", QString::fromLatin1(stall)});
        ASSERT_TRUE(server.Started()) << server.Error().toStdString();
        const QString stalledPath = std::string(stall) == "up" ? QStringLiteral("/__up") : QStringLiteral("/__down");
        TSpeedTestConfig patientConfig = SmallConfig(server.Port());
        patientConfig.Timeout = 30;
        patientConfig.PingAttempts = 1;
        TReport patient;
        auto patientWorker = StartWorker(patientConfig, patient);
        ASSERT_TRUE(QTest::qWaitFor([&] { return patient.InfoDone(); }, kStartBoundMs))
            << "no server information nor error";
        patientWorker->StartTest();
        ASSERT_FALSE(server.WaitRequest(stalledPath).isEmpty()) << "the patient worker's stalled request";

        TSpeedTestConfig config = SmallConfig(server.Port());
        config.Timeout = 1;
        config.PingAttempts = 1;
        TReport r;
        auto w = StartWorker(config, r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
        w->StartTest();
        // The stand-in never goes on after its stall: the phase ends only by giving
        // up after its second without a byte.
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.Finished; }, kStartBoundMs)) << "the stalled phase did not end";
        EXPECT_FALSE(patient.Finished) << "the worker allowed 30 s, stalled first, ended first";
        const int64_t* stalled = std::string(stall) == "up" ? r.Up : r.Down;
        EXPECT_EQ(stalled[0], 0);
        EXPECT_EQ(stalled[1], 0);
        // Its stalled request is aborted with it.
        patientWorker.reset();
    }
}

TEST(SpeedTestWorker, DestroyingAbortsTheRequestInFlight)
{
    TPythonServer server(QStringLiteral("speed_server.py"), {"--stall", "down"});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TSpeedTestConfig config = SmallConfig(server.Port());
    config.Timeout = 600;  // beyond the bound below: only the abort can end it within it
    config.PingAttempts = 1;
    TReport r;
    auto w = StartWorker(config, r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
    w->StartTest();
    ASSERT_FALSE(server.WaitRequest(QStringLiteral("/__down")).isEmpty()) << "no download request";
    QElapsedTimer clock;
    clock.start();
    w.reset();
    EXPECT_LT(clock.elapsed(), kStartBoundMs);
}

TEST(SpeedTestWorker, UploadRefusedGivesNoRate)
{
    for (const char* status : {"404", "500"}) {
        TPythonServer server(QStringLiteral("speed_server.py"), {"--up-status", QString::fromLatin1(status)});
        ASSERT_TRUE(server.Started()) << server.Error().toStdString();
        TSpeedTestConfig config = SmallConfig(server.Port());
        config.PingAttempts = 1;
        TReport r;
        auto w = StartWorker(config, r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
        w->StartTest();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.Finished; }, kStartBoundMs)) << "the test did not finish";
        EXPECT_EQ(r.Up[0], 0) << status;
        EXPECT_EQ(r.Up[1], 0) << status;
        // Only the first upload pass was tried.
        int ups = 0;
        for (const QJsonObject& q : Requests(server))
            ups += q.value(QLatin1String("method")).toString() == QLatin1String("POST") ? 1 : 0;
        EXPECT_EQ(ups, 1) << status;
    }
}

TEST(SpeedTestWorker, ServerInformationFailures)
{
    for (const char* meta : {"status", "no-colo", "no-ip", ""}) {
        SCOPED_TRACE(meta);
        std::unique_ptr<TPythonServer> server;
        int port = ClosedLoopbackPort();
        if (*meta) {
            server = std::make_unique<TPythonServer>(QStringLiteral("speed_server.py"),
                                                     QStringList{"--meta", QString::fromLatin1(meta)});
            ASSERT_TRUE(server->Started()) << server->Error().toStdString();
            port = server->Port();
        }
        TReport r;
        auto w = StartWorker(SmallConfig(port), r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.InfoDone(); }, kStartBoundMs)) << "no server information nor error";
        EXPECT_EQ(r.Events, QStringList{QStringLiteral("error")});
        EXPECT_FALSE(r.Error.isEmpty());
        if (!*meta) {
            EXPECT_EQ(r.Error, QStringLiteral("The server 127.0.0.1 could not be reached.")) << "no server at all";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Dead(); }, kStartBoundMs))
            << "the worker did not end after the error";
        // A dead worker never tests.
        w->StartTest();
        QTest::qWait(200);
        EXPECT_FALSE(r.Finished);
    }
}

}  // namespace
