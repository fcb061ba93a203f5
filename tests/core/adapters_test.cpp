// Adapter items and the registry on a real database file: counter arithmetic as
// tables of cases, what one reading counts, remote sources through a fake device,
// the first run, the hourly booking (one row per hour, one clock reading per save),
// a commit that fails, the Applications row, loading, and the shell's hooks.
#include "core/adapters.h"

#include "core/db.h"
#include "core/monitoring.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "support/log_capture.h"
#include "support/fake_net.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"
#include "support/wait_until.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

using namespace quellix;
using quellix::test::FakeAddr;
using quellix::test::TFakeAdapter;
using quellix::test::TFakeInterfaces;
using quellix::test::UsageRows;

namespace {

// --- a remote source driven by hand ---------------------------------------------------

std::atomic<int> g_devicesCreated{0};
std::atomic<int> g_devicesDestroyed{0};
std::atomic<bool> g_pollFails{false};

class TFakeDevice : public TRemoteDevice {
public:
    TFakeDevice() { ++g_devicesCreated; }
    ~TFakeDevice() override
    {
        StopAndWait();
        ++g_devicesDestroyed;
    }
    void Poll() override
    {
        if (g_pollFails)
            throw std::runtime_error("no answer");
    }
    void SetConfig(const QString& text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_config = text;
    }
    QString GetConfig() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_config;
    }

private:
    std::mutex m_lock;
    QString m_config;
};

TFakeDevice* FakeDevice(const TAdapterItem* item)
{
    return static_cast<TFakeDevice*>(item->Device());
}

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = quellix::test::kStartBoundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// --- the fixture -----------------------------------------------------------------------------

QDateTime At(int year, int month, int day, int hour, int minute, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec));
}

class AdaptersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TZ", "UTC");
        tzset();
        ASSERT_TRUE(m_dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("usage.db3"))));
        ASSERT_FALSE(Database().IsFallback()) << Database().FallbackReason().toStdString();
        SetClockFixed(At(2026, 3, 10, 14, 20));
        SetRemoteDeviceFactory([](TAdapterKind kind) -> std::unique_ptr<TRemoteDevice> {
            if (kind == akApplications)
                return nullptr;
            return std::make_unique<TFakeDevice>();
        });
        g_pollFails = false;
        Settings().Hidden.MeanSamples = 5;
    }
    void TearDown() override
    {
        m_list.reset();
        FreeAdapterList();
        SetRemoteDeviceFactory({});
        FreeProcessTrack();
        FreeDatabase();
        FreeSettings();
        ResetClock();
        SetTickCountFixed(0);
        TAdapterList::SetBootIdPath({});
    }

    TAdapterList& List()
    {
        if (!m_list)
            m_list = std::make_unique<TAdapterList>();
        return *m_list;
    }

    static QString One(const QString& sql) { return quellix::test::QueryText(Database(), sql); }
    static void Exec(const QString& sql)
    {
        TSQLiteLock lock(Database());
        Database().Exec(sql);
    }
    // An active local adapter added by hand, its base set by a first reading.
    TAdapterItem* AddInterface(const QString& name, const QString& description = QStringLiteral("Ethernet"))
    {
        auto item = List().NewItem();
        item->Kind = akInterface;
        item->Name = name;
        item->Description = description;
        item->SetActive(true);
        TAdapterItem* raw = List().Add(std::move(item));
        raw->Update(1000, 1000, 10, 10);
        return raw;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TAdapterList> m_list;
};

const TFakeAdapter kEth0{QStringLiteral("eth0"), QStringLiteral("Wired"), 5000000000ull, 700000000ull, 4000000,
                         600000, {}, {}, {}, {FakeAddr("192.168.1.1")}};
const TFakeAdapter kDocker{QStringLiteral("docker0"), QString(), 300, 200, 3, 2, {}, {}, {}, {}};

}  // namespace

// --- counter arithmetic ------------------------------------------------------------------------

TEST(CounterArithmetic, DeltaTable)
{
    struct Case {
        uint64_t oldValue;
        uint64_t newValue;
        int bits;
        uint64_t delta;
    } cases[] = {
        {100, 250, 32, 150},
        {4294967000u, 500, 32, 796},                  // wrapped past 2^32
        {3000000000u, 2000000000u, 32, 0},            // a fall that is no wrap
        {100, 100, 32, 0},
        {4294967295u, 2147483646u, 32, 2147483647u},  // the longest way round that is a wrap
        {2147483648u, 0, 32, 0},                      // half the range round: a reset
        {10, 25, 64, 15},
        {uint64_t{1} << 40, uint64_t{1} << 41, 64, uint64_t{1} << 40},  // beyond 32 bits, whole
        {5000000000ull, 1000, 64, 0},                 // a reset: no phantom gigabytes
        {UINT64_MAX - 9, 5, 64, 15},                  // the 64-bit wrap itself
        {UINT64_MAX, UINT64_MAX, 64, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CounterDelta(c.oldValue, c.newValue, c.bits), c.delta)
            << c.oldValue << " -> " << c.newValue << " (" << c.bits << " bits)";
}

TEST(CounterArithmetic, ReadingsTable)
{
    struct Reading {
        uint64_t octets;
        uint64_t pkts;
        uint64_t counted;
        uint64_t ms = 0;  // the time of its step (TLimits::StepMs); 0: the rules' StepMs
    };
    // The counter rules, then a router direction's limits (TRouterDirection::TLimits),
    // a router's packet bound on every row (it has no say over 64-bit counters).
    struct Rules {
        int CounterBits = 64;
        bool ZeroIsNoReading = false;
        uint64_t MaxDelta = 0;
        uint64_t HoldAbove = 0;
        uint64_t HeldWrapMax = 0;
        uint64_t HeldMax = 0;
        uint64_t MaxPacketBytes = kMaxPacketBytes;
        uint64_t StepMs = 0;
    };
    // Full-size frames of a 1500-byte packet as a router counts them (header included).
    constexpr uint64_t kFrame = 1514;
    constexpr uint64_t k6Gbit2s = 1500000000;  // a reading of 6 Gbit/s two seconds apart
    constexpr uint64_t k9Gbit2s = 2250000000u;
    // Readings from 1000 octets and 1 packet on by steps of {bytes, packets, counted,
    // ms}.
    const auto FromSteps = [](const std::vector<std::array<uint64_t, 4>>& steps) {
        std::vector<Reading> readings{{1000, 1, 0}};
        uint64_t octets = 1000;
        uint64_t pkts = 1;
        for (const auto& [bytes, packets, counted, ms] : steps) {
            octets += bytes;
            pkts += packets;
            readings.push_back({octets, pkts, counted, ms});
        }
        return readings;
    };
    constexpr uint64_t k6Packets = k6Gbit2s / 500;  // 500 bytes a packet on average
    struct Case {
        const char* what;
        Rules rules;
        std::vector<Reading> readings;
    } cases[] = {
        {"local: first reading only sets the base, then deltas; a fall restarted from zero and counts whole",
         {64, false},
         {{5000000000ull, 10, 0}, {5000001000ull, 11, 1000}, {5000001000ull, 11, 0}, {200, 1, 200}, {700, 2, 500}}},
        {"local: a link made again under the same name, already carrying traffic",
         {64, false},
         {{50000000, 900, 0}, {50001000, 901, 1000}, {21000000, 15000, 21000000}, {21004000, 15004, 4000}}},
        {"local: a momentary zero is no reading, the base stays",
         {64, false},
         {{1000, 10, 0}, {0, 0, 0}, {1500, 12, 500}, {0, 12, 0}, {0, 12, 0}, {1600, 13, 100}}},
        {"local: a link made again that reads zero first loses nothing",
         {64, false},
         {{9000, 10, 0}, {0, 0, 0}, {300, 2, 300}, {800, 3, 500}}},
        {"local: a fresh interface at zero is a real reading",
         {64, false},
         {{0, 0, 0}, {1500, 3, 1500}}},
        {"local: 64-bit packet counters do not veto a rise",
         {64, false},
         {{1000, 50, 0}, {3000, 49, 2000}}},
        {"remote: zero octets are no reading, nothing counted up to or from them",
         {32, true},
         {{100, 1, 0}, {0, 1, 0}, {600, 2, 0}, {700, 3, 100}}},
        {"remote: packet counter went back marks a reset",
         {32, true},
         {{1000, 10, 0}, {2000, 5, 0}, {2500, 6, 500}}},
        {"remote: octet counter wraps at 2^32",
         {32, true},
         {{4294967000u, 1, 0}, {500, 2, 796}}},
        {"remote: values wider than the counter are taken modulo 2^32",
         {32, true},
         {{(uint64_t{1} << 32) + 100, 1, 0}, {(uint64_t{1} << 32) + 300, 2, 200}}},
        // A gateway toggling between 1 and 2^31, read 100 ms apart: each rise is more
        // than a 100 Gbit/s link moves in that time, so a reset (the way down already
        // is one); real traffic after it counts again.
        {"router: a rise beyond the link's capacity since the last reading is a reset",
         {32, true, MaxLinkBytes(100)},
         {{1, 1, 0}, {2147483648u, 1, 0}, {1, 1, 0}, {2147483648u, 1, 0}, {2147483648u + 5000, 2, 5000}}},
        {"router: the same rise a second apart is within the link's capacity",
         {32, true, MaxLinkBytes(1000)},
         {{1, 1, 0}, {2147483648u, 1, 2147483647u}}},
        // Without a usable link speed the limit is 10 Gbit/s: the toggle a second
        // apart is a reset, the same rise over two seconds is not.
        {"router without a link speed: the rise a second apart is beyond 10 Gbit/s",
         {32, true, MaxLinkBytes(1000, 0, 1000)},
         {{1, 1, 0}, {2147483648u, 1, 0}, {2147483648u + 5000, 2, 5000}}},
        {"router without a link speed: the rise over two seconds is within 10 Gbit/s",
         {32, true, MaxLinkBytes(2000, 64000, 1000)},
         {{1, 1, 0}, {2147483648u, 1, 2147483647u}}},
        // A rise above the hold waits for two later readings that go on from it:
        // confirmed whole by the second, waiting on while one stands at the hold's
        // level, dropped by one that falls back (no wrap then, even a short way round,
        // unless the rules allow a wrap for it), by packets going back, or by no
        // reading.
        {"router: a toggle held each time and dropped by the fall after it",
         {32, true, 0, 1000000},
         {{1, 1, 0}, {2147483648u, 1, 0}, {1, 1, 0}, {2147483648u, 1, 0}, {1, 1, 0}, {5001, 2, 5000}}},
        {"router: a held rise confirmed by the second reading above it counts whole, with what follows it",
         {32, true, 0, 1000000},
         {{1, 1, 0},
          {2000001, 2, 0},
          {2000001 + 500, 3, 0},
          {2000001 + 600, 4, 2000000 + 500 + 100},
          {2000001 + 700, 5, 100}}},
        {"router: a held rise waits while the same reading comes again, then two higher ones confirm it",
         {32, true, 0, 1000000},
         {{1, 1, 0}, {3000001, 1, 0}, {3000001, 1, 0}, {3000001, 1, 0}, {3000501, 2, 0}, {3000501, 2, 0},
          {3000601, 3, 3000600}}},
        {"router: a held rise read again, then a fall back, is dropped",
         {32, true, 0, 1000000},
         {{1, 1, 0}, {2147483648u, 1, 0}, {2147483648u, 1, 0}, {1, 1, 0}, {301, 2, 300}}},
        // A counter that flips its bit 31 while it keeps rising: the reading after a
        // held flip may go on from it (a poll missed the way back), but the one after
        // that falls back to where the counter stood before the flip.
        {"router: a flip of bit 31 on a rising counter, read across a missed poll, is dropped",
         {32, true, 0, 1000000},
         {{100000, 1, 0}, {2147483648u + 102000, 2, 0}, {2147483648u + 106000, 4, 0}, {108000, 5, 0},
          {110000, 6, 2000}}},
        // A wrap after a held rise goes on from it within HeldWrapMax; all that the
        // hold rose stays within HeldMax and short of once round the counter.
        {"router: a held rise near the top goes on by a reading that wrapped and is confirmed by the next",
         {32, true, 0, 1000000, 5000000},
         {{4290000000u, 1, 0}, {4293000000u, 2, 0}, {1032704, 3, 0}, {1042704, 4, 3000000 + 3000000 + 10000},
          {1052704, 5, 10000}}},
        {"router: a wrap beyond HeldWrapMax drops the held rise",
         {32, true, 0, 1000000, 1000000},
         {{4290000000u, 1, 0}, {4293000000u, 2, 0}, {1032704, 3, 0}, {1042704, 4, 10000}}},
        {"router: a wrap that would take the hold beyond what the link carries drops it",
         {32, true, 0, 1000000, 3000000000u, 4000000000u},
         {{1000, 1, 0}, {3000001000u, 2, 0}, {500, 3, 0}, {1500, 4, 1000}}},
        {"router: a hold that comes back round to where the counter stood before it is dropped",
         {32, true, 0, 1000000, 3000000000u},
         {{1000, 1, 0}, {3000001000u, 2, 0}, {1000, 3, 0}, {1500, 4, 500}}},
        {"router: a hold that goes once round the counter by rising is dropped",
         {32, true, 0, 1000000, 3000000000u},
         {{1000, 1, 0}, {3000001000u, 2, 0}, {300, 3, 0}, {3000000000u, 4, 0}, {3000000500u, 5, 500}}},
        {"router: what the hold rose beyond HeldMax is no traffic, whichever reading passes it",
         {32, true, 0, 1000000, 0, 2500000000u},
         {{1000, 1, 0}, {2147484648u, 2, 0}, {2147485648u, 3, 0}, {2600000000u, 4, 0}, {2600001000u, 5, 1000}}},
        {"router: a fall after a held rise near the top is no wrap",
         {32, true, 0, 1000000},
         {{1, 1, 0}, {4294960000u, 1, 0}, {100, 2, 0}, {600, 3, 500}}},
        {"router: packets going back drop the held rise",
         {32, true, 0, 1000000},
         {{1, 5, 0}, {2000001, 6, 0}, {2000100, 4, 0}, {2000200, 5, 100}}},
        {"router: no reading drops the held rise and the next one is a base",
         {32, true, 0, 1000000},
         {{1, 1, 0}, {2000001, 1, 0}, {0, 1, 0}, {50, 1, 0}, {150, 1, 100}}},
        {"router: beyond the link is a reset before any hold",
         {32, true, 5000000, 1000000},
         {{1, 1, 0}, {2147483648u, 1, 0}, {2147483648u + 100, 2, 100}}},
        // The Applications source publishes its running totals whole (64 bits): a
        // second of 3 GB that crosses 2^32 counts. Cut to 32 bits without packet
        // counters it would fall by more than half the range and count as a reset.
        // Steps below half the counter are traffic however far the hold goes: a turn of
        // the top bit always makes a step of half the counter or more.
        {"router: a hold of steps below half the counter goes on past once round (6 Gbit/s, 2 s)",
         {32, true, 0, 1000000, 5000000000u},
         {{1000, 1, 0},
          {1000 + k6Gbit2s, 1 + k6Gbit2s / kFrame, 0},
          {1000 + 2 * k6Gbit2s, 1 + 2 * k6Gbit2s / kFrame, 0},
          {1000 + 3 * k6Gbit2s, 1 + 3 * k6Gbit2s / kFrame, 3 * k6Gbit2s}}},
        // A step of half the counter or more counts only by the pace of a booked step
        // before it (9 Gbit/s two seconds apart from a quiet line: never, however well
        // the packets carry it; 6 Gbit/s across a missed poll two seconds apart: by the
        // reading before, a rise or a way round the top, but not by the step after it).
        {"router: steps of half the counter from a quiet line count nothing, the packets carrying them",
         {32, true, 0, 1000000, 5000000000u, kMaxPacketBytes, 2000},
         {{1000, 1, 0},
          {2000, 2, 1000},
          {2000 + k9Gbit2s, 2 + k9Gbit2s / kFrame, 0},
          {2000 + 2 * k9Gbit2s, 2 + 2 * k9Gbit2s / kFrame, 0},
          {2000 + 3 * k9Gbit2s, 2 + 3 * k9Gbit2s / kFrame, 0},
          {2000 + 4 * k9Gbit2s, 2 + 4 * k9Gbit2s / kFrame, 0}}},
        // It waits for the next reading, and counts with it where that one goes on at
        // the pace.
        {"router: a step of half the counter or more counts by the pace of the step before it",
         {32, true, 0, 0, 0, 0, kMaxPacketBytes, 2000},
         FromSteps({{k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s, 2 * k6Packets, 0, 4000},  // round the top
                    {k6Gbit2s, k6Packets, 3 * k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},      // a short wrap
                    {2 * k6Gbit2s, 2 * k6Packets, 0, 4000},  // a rise
                    {2 * k6Gbit2s, 2 * k6Packets, 0, 4000},  // right after one: neither counts
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    // 30 % beyond the pace in bytes, or in packets either way: no traffic.
                    {2 * k6Gbit2s * 13 / 10, 2 * k6Packets * 13 / 10, 0, 4000},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s, 2 * k6Packets * 7 / 10, 0, 4000},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s, 2 * k6Packets * 13 / 10, 0, 4000},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s, 2 * k6Packets, 0, 4000},
                    {k6Gbit2s, k6Packets, 3 * k6Gbit2s, 0}})},
        // The waiting step counts only where the reading after it carries half of what
        // the pace carries in its time or more, by the ordinary rules and less than half
        // the counter: a line that stopped, or slowed to less, leaves it unbooked (the
        // step after it counts as its own); so does a step of half the counter or more.
        // 30 % beyond the pace in bytes with the packets on pace is no traffic either.
        {"router: a paced step counts only where the next reading goes on at half its pace or more",
         {32, true, 0, 0, 0, 0, kMaxPacketBytes, 2000},
         FromSteps({{k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s, 2 * k6Packets, 0, 4000},
                    {k6Gbit2s / 2, k6Packets / 2, 2 * k6Gbit2s + k6Gbit2s / 2, 0},  // half the pace: borne out
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s, 2 * k6Packets, 0, 4000},
                    {k6Gbit2s / 2 - 2, k6Packets / 2, k6Gbit2s / 2 - 2, 0},  // just below: its own only
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s, 2 * k6Packets, 0, 4000},
                    {3000, 3, 3000, 0},  // the line stopped
                    {3000, 3, 3000, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s * 13 / 10, 2 * k6Packets, 0, 4000},  // bytes beyond the pace
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {2 * k6Gbit2s * 13 / 10, 2 * k6Packets * 13 / 10, 0, 4000},  // packets too, then on at pace
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    // Packets below the pace, then on: held as a rise that could not be told,
                    // and dropped with the reading after it (a wrap, which no rule here lets go
                    // on from a hold).
                    {2 * k6Gbit2s, 2 * k6Packets * 7 / 10, 0, 4000},
                    {k6Gbit2s, k6Packets, 0, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0}})},
        // No pace tells a step inside a hold: a turn of bit 31 three seconds after a rise
        // held above the hold (the pace before it would carry the turn, its packets
        // too) is a step that could not be told, and the hold goes with the reading
        // after it.
        {"router: a turn of bit 31 inside a hold counts by no pace",
         {32, true, 0, 1'600'000'000, 0, 0, kMaxPacketBytes, 2000},
         FromSteps({{k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},
                    {k6Gbit2s, k6Packets, k6Gbit2s, 0},  // a short wrap
                    {1'700'000'000, 1'700'000'000 / 500, 0, 0},
                    {(uint64_t{1} << 31) + 1000, k6Packets * 3 / 2, 0, 3000},
                    {100'000'000, 100'000'000 / 500, 0, 0},
                    {100'000'000, 100'000'000 / 500, 100'000'000, 0},
                    {100'000'000, 100'000'000 / 500, 100'000'000, 0}})},
        // A turn of bit 31 after two seconds of 8 Gbit/s in 64-byte packets (31 million),
        // as the traffic falls to 400 Mbit/s (1.6 million packets, enough to carry the
        // step): within the pace's bytes, but not its packets.
        {"router: a turn of bit 31 as 8 Gbit/s of small packets falls to 400 Mbit/s is beyond the pace",
         {32, true, 0, 0, 0, 0, kMaxPacketBytes, 2000},
         FromSteps({{2000000000, 2000000000 / 64, 2000000000, 0},
                    {(uint64_t{1} << 31) + 100000000, 100000000 / 64, 0, 0},
                    {100000000, 100000000 / 64, 0, 0},
                    {100000000, 100000000 / 64, 100000000, 0}})},
        // A turn of bit 31 after a booked step of a gigabit a second (64-byte packets,
        // two seconds apart), its packets on pace or jumping with it.
        {"router: a turn of bit 31 after a booked step is beyond its pace, whatever the packets",
         {32, true, 0, 0, 0, 0, kMaxPacketBytes, 2000},
         {{1000, 1, 0},
          {1000 + 250000000, 1 + 3906250, 250000000},
          {1000 + 500000000 + (uint64_t{1} << 31), 1 + 2 * 3906250, 0},
          {1000 + 750000000, 1 + 3 * 3906250, 0},
          {1000 + 1000000000, 1 + 4 * 3906250, 250000000},
          {1000 + 1250000000 + (uint64_t{1} << 31), 1 + 5 * 3906250 + 10000000, 0},
          {1000 + 1500000000, 1 + 6 * 3906250 + 10000000, 0},
          {1000 + 1750000000, 1 + 7 * 3906250 + 10000000, 250000000}}},
        {"router: the same steps with packets that do not carry them count nothing",
         {32, true, 0, 1000000, 5000000000u},
         {{1000, 1, 0},
          {1000 + k9Gbit2s, 1 + k9Gbit2s / 2000, 0},
          {1000 + 2 * k9Gbit2s, 1 + 2 * k9Gbit2s / 2000, 0},
          {1000 + 3 * k9Gbit2s, 1 + 3 * k9Gbit2s / 2000, 0},
          {1000 + 4 * k9Gbit2s, 1 + 4 * k9Gbit2s / 2000, 0},
          {1000 + 4 * k9Gbit2s + 5000, 5 + 4 * k9Gbit2s / 2000, 5000}}},
        {"router: a turn of bit 31 held until two readings went on counts nothing, nor its way back",
         {32, true, 0, 1000000, 5000000000u},
         {{100000, 10, 0}, {2147483648u + 102000, 30, 0}, {2147483648u + 104000, 50, 0},
          {2147483648u + 106000, 70, 0}, {108000, 90, 0}, {110000, 110, 2000}}},
        {"router: with no hold and no pace, a step of half the counter counts nothing, its packets carrying it or not",
         {32, true},
         {{3000000000u, 1000, 0},
          {3000000000u + k9Gbit2s - (uint64_t{1} << 32), 1000 + k9Gbit2s / kFrame, 0},
          {3000000000u + 2 * k9Gbit2s - (uint64_t{1} << 32), 1000 + k9Gbit2s / kFrame, 0},
          {3000000000u + 3 * k9Gbit2s - (uint64_t{2} << 32), 1001 + k9Gbit2s / kFrame, 0}}},
        {"applications: 64-bit totals count a busy second across 2^32",
         {64, true},
         {{4000000000ull, 0, 0}, {7000000000ull, 0, 3000000000ull}}},
        {"applications: the same totals cut to 32 bits would lose it",
         {32, true},
         {{4000000000ull, 0, 0}, {7000000000ull, 0, 0}}},
    };
    for (const Case& c : cases) {
        const TCounterRules rules{c.rules.CounterBits, c.rules.ZeroIsNoReading, c.rules.MaxDelta,
                                  c.rules.MaxPacketBytes};
        TCounterBase base;
        TCounterBase plain;
        TRouterDirection direction;
        for (size_t n = 0; n < c.readings.size(); ++n) {
            const Reading& r = c.readings[n];
            // The shortest time between the readings as long as the step's.
            const uint64_t stepMs = r.ms != 0 ? r.ms : c.rules.StepMs;
            const TRouterDirection::TLimits limits{c.rules.HoldAbove, c.rules.HeldWrapMax, c.rules.HeldMax, stepMs,
                                                   stepMs};
            const TRouterDirection::TCounted counted = direction.Judge(base, r.octets, r.pkts, rules, limits);
            EXPECT_EQ(counted.Delta + counted.Confirmed + counted.ConfirmedNext, r.counted)
                << c.what << ", reading " << n;
            // Without a hold or a pace a source's readings count alike through the
            // plain count.
            if (c.rules.HoldAbove == 0 && c.rules.StepMs == 0) {
                EXPECT_EQ(CountReading(plain, r.octets, r.pkts, rules), r.counted) << c.what << ", reading " << n;
            }
        }
    }
}

// --- the item ------------------------------------------------------------------------------------

TEST_F(AdaptersTest, FirstReadingCountsNothingAndEveryReadingPushesOneSample)
{
    TAdapterItem* item = List().Add(List().NewItem());
    item->Name = QStringLiteral("eth0");
    item->SetActive(true);
    item->Update(5000000000ull, 800, 50, 9);
    EXPECT_EQ(item->UnsavedIn, 0u);
    EXPECT_EQ(item->RunningIn, 0u);
    EXPECT_EQ(item->HistoryIn.Count, 1);
    EXPECT_EQ(item->HistoryIn.Values[0], 0u);
    EXPECT_EQ(item->HistoryOut.Count, 1);

    item->Update(5000001500ull, 1000, 52, 10);
    EXPECT_EQ(item->UnsavedIn, 1500u);
    EXPECT_EQ(item->UnsavedOut, 200u);
    EXPECT_EQ(item->RunningIn, 1500u);
    EXPECT_EQ(item->HistoryIn.Values[0], 1500u);
    EXPECT_EQ(item->HistoryOut.Values[0], 200u);
    EXPECT_EQ(item->HistoryIn.Count, 2);

    item->Reset();
    EXPECT_EQ(item->UnsavedIn, 0u);
    EXPECT_EQ(item->RunningOut, 0u);
    EXPECT_EQ(item->HistoryIn.Count, 0);
    item->Update(5000009999ull, 2000, 60, 11);  // after a reset: a base again
    EXPECT_EQ(item->RunningIn, 0u);
    EXPECT_EQ(item->HistoryIn.Values[0], 0u);
}

TEST_F(AdaptersTest, AnInactiveItemBooksNothingOfItsInactiveTime)
{
    TAdapterItem* item = List().Add(List().NewItem());
    item->Name = QStringLiteral("wlan0");
    item->Update(1000, 1000, 1, 1);
    item->Update(900000, 5000, 2, 2);  // traffic while not monitored
    EXPECT_EQ(item->UnsavedIn, 0u);
    EXPECT_EQ(item->RunningIn, 899000u);  // the running totals and histories go on
    EXPECT_EQ(item->HistoryIn.Values[0], 899000u);

    item->SetActive(true);
    item->Update(900100, 5000, 3, 2);
    EXPECT_EQ(item->UnsavedIn, 100u);  // one second since activation, no more
}

TEST_F(AdaptersTest, RemoteItemOwnsOneDeviceWhileActive)
{
    const int created = g_devicesCreated;
    const int destroyed = g_devicesDestroyed;
    TAdapterItem* item = List().Add(List().NewItem());
    item->Kind = akSnmpRouter;
    item->Name = QStringLiteral("{\"target\":\"127.0.0.1\"}");
    item->SetActive(true);
    item->SetActive(true);
    EXPECT_EQ(g_devicesCreated - created, 1);
    ASSERT_NE(FakeDevice(item), nullptr);
    EXPECT_EQ(FakeDevice(item)->GetConfig(), item->Name);

    // The router's counters were high before counting started: the first poll is a base.
    FakeDevice(item)->InOctets = 3000000000u;
    FakeDevice(item)->InPkts = 100;
    item->PollRemote();
    EXPECT_EQ(item->UnsavedIn, 0u);
    FakeDevice(item)->InOctets = 3000000500u;
    FakeDevice(item)->InPkts = 101;
    item->PollRemote();
    EXPECT_EQ(item->UnsavedIn, 500u);

    item->SetActive(false);
    EXPECT_EQ(item->Device(), nullptr);
    EXPECT_EQ(g_devicesDestroyed - destroyed, 1);

    // Back on after a while: the new device's first reading books nothing of the gap.
    item->SetActive(true);
    FakeDevice(item)->InOctets = 4000000000u;
    FakeDevice(item)->InPkts = 900;
    item->PollRemote();
    EXPECT_EQ(item->UnsavedIn, 0u);
    EXPECT_EQ(item->RunningIn, 500u);
}

// A gateway whose counters toggle between 1 and 2^31 (the way up taken as traffic,
// the way down as a reset) books only what a link can carry: a reading implying more
// than 10 Gbit/s since the previous one (it reports no speed) is a reset, said once
// in the log. What is stored afterwards is the real traffic around it.
TEST_F(AdaptersTest, ARouterReadingBeyondTheLinksCapacityIsAReset)
{
    test::LogCapture log;
    TAdapterItem* item = List().Add(List().NewItem());
    item->Kind = akUPnPRouter;
    item->Name = QStringLiteral(R"({"udn":"uuid:toggle","name":"Toggle"})");
    item->SetActive(true);
    ASSERT_NE(FakeDevice(item), nullptr);
    uint64_t tick = 5000000;
    const auto read = [&](uint64_t in, uint64_t out, uint64_t afterMs) {
        tick += afterMs;
        SetTickCountFixed(tick);
        FakeDevice(item)->InOctets = in;
        FakeDevice(item)->OutOctets = out;
        item->PollRemote();
    };
    read(1000, 1000, 0);
    read(1500, 1300, 1000);  // a second of real traffic
    for (int i = 0; i < 25; ++i) {  // toggling, ten readings a second
        read(2147483648u, 2147483648u, 100);
        read(1, 1, 100);
    }
    read(701, 401, 1000);
    EXPECT_EQ(item->UnsavedIn, 500u + 700u);
    EXPECT_EQ(item->UnsavedOut, 300u + 400u);
    List().SaveToDB();
    EXPECT_EQ(UsageRows(Database(), item->Name), QStringList({QStringLiteral("2026-03-10 14 1200 700")}));
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("10 Gbit/s without one")), 1);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("Toggle")), 1);  // named by its caption
}

TEST_F(AdaptersTest, DeviceErrorFollowsTheLastPoll)
{
    TFakeInterfaces interfaces;
    TAdapterItem* item = List().Add(List().NewItem());
    item->Kind = akSnmpRouter;
    item->Name = QStringLiteral("{\"target\":\"127.0.0.1\"}");
    item->SetActive(true);
    ASSERT_NE(FakeDevice(item), nullptr);

    g_pollFails = true;
    FakeDevice(item)->Wake().SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return item->GetDeviceError(); }));
    List().Refresh();
    EXPECT_TRUE(List().DeviceError);

    g_pollFails = false;
    FakeDevice(item)->Wake().SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return !item->GetDeviceError(); }));
    List().Refresh();
    EXPECT_FALSE(List().DeviceError);
}

TEST_F(AdaptersTest, ChangedDeviceConfigurationRenamesTheAdapterRow)
{
    const QString oldName = QStringLiteral("{\"udn\":\"uuid:old\",\"name\":\"Gateway\"}");
    const QString newName = QStringLiteral("{\"udn\":\"uuid:new\",\"name\":\"Gateway\"}");
    Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES ('%1', 'Gateway', 2, 1, "
                        "'2026-03-10')")
             .arg(oldName));
    List().LoadFromDB();
    TAdapterItem* item = List().Find(akUPnPRouter, oldName);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(FakeDevice(item), nullptr);
    FakeDevice(item)->SetConfig(newName);
    item->PollRemote();
    EXPECT_EQ(item->Name, newName);
    EXPECT_EQ(One(QStringLiteral("SELECT NAME FROM ADAPTER WHERE KIND = 2")), newName);
}

TEST_F(AdaptersTest, DisplayNames)
{
    TAdapterItem* apps = List().Add(List().NewItem());
    apps->Kind = akApplications;
    apps->Description = QStringLiteral("whatever was stored");
    EXPECT_EQ(apps->GetDisplayName(), QStringLiteral("Applications"));
    TAdapterItem* plain = List().Add(List().NewItem());
    plain->Name = QStringLiteral("enp3s0");
    EXPECT_EQ(plain->GetDisplayName(), QStringLiteral("enp3s0"));
    plain->Description = QStringLiteral("Onboard");
    EXPECT_EQ(plain->GetDisplayName(), QStringLiteral("Onboard"));
}

// --- the registry ------------------------------------------------------------------------------

TEST_F(AdaptersTest, FirstRunActivatesAdaptersWithAGatewayAndSavesOnlyThose)
{
    TFakeInterfaces interfaces({kEth0, kDocker});
    List().Refresh();
    ASSERT_EQ(List().Count(), 2);
    TAdapterItem* eth0 = List().Items(0);
    TAdapterItem* docker = List().Items(1);
    EXPECT_EQ(eth0->Name, QStringLiteral("eth0"));
    EXPECT_EQ(eth0->Description, QStringLiteral("Wired"));
    EXPECT_TRUE(eth0->Active());
    EXPECT_EQ(docker->Description, QStringLiteral("docker0"));  // no display name: the name
    EXPECT_FALSE(docker->Active());
    EXPECT_EQ(eth0->UnsavedIn, 0u);  // 5 GB seen at start are not this second's traffic

    interfaces.AddTraffic(QStringLiteral("eth0"), 1200, 300);
    interfaces.AddTraffic(QStringLiteral("docker0"), 999, 0);
    List().Refresh();
    EXPECT_EQ(eth0->UnsavedIn, 1200u);
    EXPECT_EQ(eth0->UnsavedOut, 300u);
    EXPECT_EQ(docker->UnsavedIn, 0u);
    EXPECT_EQ(docker->HistoryIn.Values[0], 999u);
    EXPECT_EQ(List().HistoryIn.Values[0], 1200u);  // only active items are summed
    EXPECT_EQ(List().HistoryIn.Count, 2);

    // The user's choice sticks: a later reading never changes it.
    eth0->SetActive(false);
    List().Refresh();
    EXPECT_FALSE(eth0->Active());
    eth0->SetActive(true);

    List().SaveToDB();
    EXPECT_EQ(One(QStringLiteral("SELECT GROUP_CONCAT(NAME || '=' || DESC || '/' || ACTIVE) FROM ADAPTER")),
              QStringLiteral("eth0=Wired/1"));
}

TEST_F(AdaptersTest, MissingInterfaceIsNotUpdated)
{
    TFakeInterfaces interfaces({kEth0});
    List().Refresh();
    interfaces.Set({});
    List().Refresh();
    EXPECT_EQ(List().Items(0)->HistoryIn.Count, 1);
}

TEST_F(AdaptersTest, SavesOfOneHourAddUpAndTheNextHourStartsANewRow)
{
    TFakeInterfaces interfaces({kEth0});
    List().Refresh();
    interfaces.AddTraffic(QStringLiteral("eth0"), 1000, 10);
    List().Refresh();
    List().SaveToDB();
    EXPECT_EQ(List().Items(0)->UnsavedIn, 0u);

    AdvanceClock(60 * 1000);
    interfaces.AddTraffic(QStringLiteral("eth0"), 500, 5);
    List().Refresh();
    List().SaveToDB();

    // A minute without traffic writes nothing.
    AdvanceClock(60 * 1000);
    List().Refresh();
    List().SaveToDB();

    SetClockFixed(At(2026, 3, 10, 15, 0, 30));
    interfaces.AddTraffic(QStringLiteral("eth0"), 7, 3);
    List().Refresh();
    List().SaveToDB();
    EXPECT_EQ(UsageRows(Database(), QStringLiteral("eth0")),
              QStringList({QStringLiteral("2026-03-10 14 1500 15"), QStringLiteral("2026-03-10 15 7 3")}));
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM USER")), QStringLiteral("1"));
}

TEST_F(AdaptersTest, DayAndHourOfASaveComeFromOneReading)
{
    TFakeInterfaces interfaces({kEth0});
    List().Refresh();
    interfaces.AddTraffic(QStringLiteral("eth0"), 100, 1);
    List().Refresh();
    SetClockFixed(At(2026, 3, 10, 23, 59, 59, 999));
    List().SaveToDB();
    interfaces.AddTraffic(QStringLiteral("eth0"), 200, 2);
    List().Refresh();
    AdvanceClock(1);  // midnight
    List().SaveToDB();
    EXPECT_EQ(UsageRows(Database(), QStringLiteral("eth0")),
              QStringList({QStringLiteral("2026-03-10 23 100 1"), QStringLiteral("2026-03-11 0 200 2")}));
    EXPECT_EQ(One(QStringLiteral("SELECT LAST_SEEN FROM ADAPTER")), QStringLiteral("2026-03-11 00:00:00"));
}

// What the registry says a save would book is what the save then adds to every
// figure the file gives, whatever the filter's adapter, user and hours.
TEST_F(AdaptersTest, UnsavedUsageIsWhatTheNextSaveBooks)
{
    TFakeInterfaces interfaces({kEth0});
    SetClockFixed(At(2026, 3, 10, 14, 20, 0));
    List().Refresh();
    interfaces.AddTraffic(QStringLiteral("eth0"), 1000, 10);
    List().Refresh();
    List().SaveToDB();
    interfaces.AddTraffic(QStringLiteral("eth0"), 700, 30);
    AdvanceClock(1000);
    List().Refresh();

    // Every hour peak, so that the peak and off-peak filters part.
    TQuellixDB& db = Database();
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("UPDATE HOUR SET STATUS = 'P'"));
    }
    db.ResetHourStatusCache();
    const THourStatus now = db.GetCurrentHourStatus();
    ASSERT_EQ(now, hsOnPeakHour);
    const THourStatus other = hsOffPeakHour;
    struct Case {
        const char* What;
        TUsageFilter Filter;
        int64_t In;
        int64_t Out;
    };
    const Case cases[] = {
        {"every adapter and user", {}, 700, 30},
        {"the adapter", {hsIgnoreHour, {}, QStringLiteral("eth0")}, 700, 30},
        {"another adapter", {hsIgnoreHour, {}, QStringLiteral("wlan9")}, 0, 0},
        {"the user who counts", {hsIgnoreHour, BookingUser(), {}}, 700, 30},
        {"another user", {hsIgnoreHour, QStringLiteral("somebody else"), {}}, 0, 0},
        {"the current hour's kind", {now, {}, {}}, 700, 30},
        {"the other kind of hour", {other, {}, {}}, 0, 0},
    };
    std::vector<TUsageTotals> stored;
    for (const Case& c : cases) {
        TUsageTotals unsaved;
        ASSERT_TRUE(List().GetUnsavedUsage(c.Filter, now, unsaved)) << c.What;
        EXPECT_EQ(unsaved.DataIn, c.In) << c.What;
        EXPECT_EQ(unsaved.DataOut, c.Out) << c.What;
        TUsageTotals totals;
        QString caption;
        db.GetUsageAllTime(totals, caption, c.Filter);
        stored.push_back(totals);
    }
    List().SaveToDB();
    for (size_t i = 0; i < std::size(cases); ++i) {
        TUsageTotals totals;
        QString caption;
        db.GetUsageAllTime(totals, caption, cases[i].Filter);
        EXPECT_EQ(totals.DataIn, stored[i].DataIn + cases[i].In) << cases[i].What;
        EXPECT_EQ(totals.DataOut, stored[i].DataOut + cases[i].Out) << cases[i].What;
    }
    // An ignored hour is in no figure: nothing to add.
    TUsageTotals unsaved;
    interfaces.AddTraffic(QStringLiteral("eth0"), 5, 5);
    AdvanceClock(1000);
    List().Refresh();
    ASSERT_TRUE(List().GetUnsavedUsage({}, hsIgnoreHour, unsaved));
    EXPECT_EQ(unsaved.Total(), 0);
}

TEST_F(AdaptersTest, EmptyDescriptionFallsBackToTheName)
{
    TAdapterItem* item = AddInterface(QStringLiteral("tun0"), QString());
    item->Update(5000, 2000, 20, 20);
    List().SaveToDB();
    EXPECT_EQ(One(QStringLiteral("SELECT DESC FROM ADAPTER WHERE NAME = 'tun0'")), QStringLiteral("tun0"));
    EXPECT_EQ(UsageRows(Database(), QStringLiteral("tun0")), QStringList{QStringLiteral("2026-03-10 14 4000 1000")});
}

TEST_F(AdaptersTest, FailedCommitKeepsTheMinuteForTheNextSave)
{
    TAdapterItem* eth = AddInterface(QStringLiteral("eth0"));
    TAdapterItem* apps = List().Add(List().NewItem());
    apps->Kind = akApplications;
    apps->Name = ApplicationsAdapterName();
    apps->SetActive(true);
    eth->Update(2000, 1500, 11, 11);
    List().SaveToDB();
    {
        TProcessTrackLock track(ProcessTrack());
        auto process = std::make_unique<TProcessItem>();
        process->PID = 4242;
        process->ImagePath = QStringLiteral("/usr/bin/curl");
        process->Description = QStringLiteral("curl");
        process->Connections[7] = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{},
                                                                    TConnectionStart::csOpened);
        process->Connections[7]->Update(800, 80);
        track.Dict().Add(std::move(process));
    }
    eth->Update(2600, 1700, 12, 12);

    // The commit fails on a deferred foreign key that the save's writes leave dangling.
    Exec(QStringLiteral("CREATE TABLE COMMIT_BLOCKER (ADAPTER_ID INTEGER REFERENCES ADAPTER(ID) DEFERRABLE "
                        "INITIALLY DEFERRED); CREATE TRIGGER BLOCK_COMMIT AFTER UPDATE ON ADAPTER BEGIN INSERT "
                        "INTO COMMIT_BLOCKER VALUES (-1); END"));
    EXPECT_THROW(List().SaveToDB(), ESQLiteException);
    EXPECT_FALSE(Database().InTransaction());
    EXPECT_EQ(UsageRows(Database(), QStringLiteral("eth0")), QStringList{QStringLiteral("2026-03-10 14 1000 500")});
    EXPECT_EQ(eth->UnsavedIn, 600u);
    EXPECT_EQ(eth->UnsavedOut, 200u);
    {
        TProcessTrackLock track(ProcessTrack());
        ASSERT_NE(track.Dict().Find(4242), nullptr);
        EXPECT_EQ(track.Dict().Find(4242)->Connections.at(7)->UnsavedIn, 800u);
    }

    Exec(QStringLiteral("DROP TRIGGER BLOCK_COMMIT; DROP TABLE COMMIT_BLOCKER"));
    List().SaveToDB();
    EXPECT_EQ(UsageRows(Database(), QStringLiteral("eth0")), QStringList{QStringLiteral("2026-03-10 14 1600 700")});
    EXPECT_EQ(UsageRows(Database(), apps->Name), QStringList{QStringLiteral("2026-03-10 14 800 80")});
    EXPECT_EQ(eth->UnsavedIn, 0u);
}

TEST_F(AdaptersTest, AMinuteSaveRefusedByAnotherProgramsLockKeepsTheMinute)
{
    TAdapterItem* eth = AddInterface(QStringLiteral("eth0"));
    eth->Update(2000, 1500, 11, 11);
    List().SaveToDB();
    eth->Update(2600, 1700, 12, 12);
    {
        TSQLiteLock lock(Database());
        Database().SetBusyTimeout(50);
    }
    {
        test::TPlainDB other(Database().FileName());
        other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        try {
            List().SaveToDB();
            ADD_FAILURE() << "the save went through another program's lock";
        } catch (const ESQLiteException& e) {
            EXPECT_TRUE(e.IsBusy()) << e.what();
        }
        EXPECT_FALSE(Database().InTransaction());
        EXPECT_EQ(eth->UnsavedIn, 600u);
        EXPECT_EQ(eth->UnsavedOut, 200u);
        other.Exec(QStringLiteral("ROLLBACK"));
    }
    List().SaveToDB();
    EXPECT_EQ(UsageRows(Database(), QStringLiteral("eth0")), QStringList{QStringLiteral("2026-03-10 14 1600 700")});
    EXPECT_EQ(eth->UnsavedIn, 0u);
}

// --- what a copy that ended without its last save left unbooked --------------------------

namespace {

enum class TEnd { Kill, Quit };
enum class TBetween { Nothing, NewBoot, CountersLower, NewIndex };

void WriteBootId(const QString& path, const char* id)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(id) + '\n');
}

}  // namespace

// A copy books a minute, counts more that no save books yet, and ends: killed (its
// stored readings stay) or by a clean quit (its last save clears them). Traffic goes
// on; then copies start one after another, each killed right after its first
// reading. What the gaps book: the counters' rise since the last stored reading,
// under the same boot, name and index with no counter gone back, and each byte once.
TEST_F(AdaptersTest, WhatAnUncleanEndLeftIsBookedOnceFromTheSameBootsCounters)
{
    struct Case {
        const char* what;
        TEnd end;
        TBetween between;
        int starts;
        uint64_t gapIn;  // what the gap bookings add up to
        uint64_t gapOut;
        int logged;      // starts that said what they booked
    };
    // Booked by the minute save 1000/100; counted and not saved 300/30; moved after
    // the last reading 50/5; after the end 7/1; counted by each start after its first
    // reading 4/1 (unsaved when it is killed: the next start's gap); between two
    // starts 20/2.
    const Case cases[] = {
        {"same boot: the unsaved and unread bytes and those until the start", TEnd::Kill, TBetween::Nothing, 1, 357,
         36, 1},
        {"another boot: counters from zero say nothing", TEnd::Kill, TBetween::NewBoot, 1, 0, 0, 0},
        {"counters lower than stored: reset by the driver", TEnd::Kill, TBetween::CountersLower, 1, 0, 0, 0},
        {"another index: another link under the old name", TEnd::Kill, TBetween::NewIndex, 1, 0, 0, 0},
        {"two starts after one kill: the second books only what the first left", TEnd::Kill, TBetween::Nothing, 2,
         381, 39, 2},
        {"a clean quit leaves nothing to book", TEnd::Quit, TBetween::Nothing, 1, 0, 0, 0},
        {"a start killed after a clean quit: the next books what came since", TEnd::Quit, TBetween::Nothing, 2, 24,
         3, 1},
    };
    const QString bootFile = m_dir.filePath(QStringLiteral("boot_id"));
    TAdapterList::SetBootIdPath(bootFile);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("gaps%1.db3").arg(n++))));
        WriteBootId(bootFile, "3f1c4a52-8b0e-4d6f-9a27-5c8e1b2d7f60");
        TFakeAdapter eth = kEth0;
        eth.IfIndex = 2;
        TFakeInterfaces interfaces({eth});
        const QString name = QStringLiteral("eth0");
        test::LogCapture log;

        auto run = std::make_unique<TAdapterList>();
        run->Refresh();
        EXPECT_TRUE(run->BookCounterGaps(true).empty());
        interfaces.AddTraffic(name, 1000, 100);
        run->Refresh();
        run->SaveToDB();
        interfaces.AddTraffic(name, 300, 30);
        run->Refresh();
        interfaces.AddTraffic(name, 50, 5);
        uint64_t bookedIn = 1000;
        uint64_t bookedOut = 100;
        if (c.end == TEnd::Quit) {
            run->EndCounterReadings();
            run->Refresh();
            run->SaveToDB();
            bookedIn += 350;
            bookedOut += 35;
            // A later save of the same copy (a window's) stores nothing again.
            run->SaveToDB();
        }
        run.reset();
        interfaces.AddTraffic(name, 7, 1);
        switch (c.between) {
        case TBetween::Nothing:
            break;
        case TBetween::NewBoot:
            WriteBootId(bootFile, "9d2e6b1a-0c4f-4e8d-b7a3-1f5c9e2d8a47");
            break;
        case TBetween::CountersLower:
            interfaces.Change([](std::vector<TFakeAdapter>& list) {
                list[0].InOctets = 100;
                list[0].OutOctets = 100;
            });
            break;
        case TBetween::NewIndex:
            interfaces.Change([](std::vector<TFakeAdapter>& list) { list[0].IfIndex = 9; });
            break;
        }
        uint64_t gapIn = 0;
        uint64_t gapOut = 0;
        for (int start = 0; start < c.starts; ++start) {
            if (start > 0)
                interfaces.AddTraffic(name, 20, 2);
            // Its counting begins at its first reading; the gap is booked with the
            // next one (the program's start reads a second before its first tick),
            // and the bytes in between are counted as unsaved, not also as gap.
            TAdapterList copy;
            copy.Refresh();
            interfaces.AddTraffic(name, 4, 1);
            copy.Refresh();
            for (const TAdapterHourUsage& gap : copy.BookCounterGaps(true)) {
                EXPECT_EQ(gap.AdapterName, name);
                gapIn += static_cast<uint64_t>(gap.DataIn);
                gapOut += static_cast<uint64_t>(gap.DataOut);
            }
            EXPECT_EQ(copy.Find(akInterface, name)->UnsavedIn, 4u) << "left for the minute save";
        }
        EXPECT_EQ(gapIn, c.gapIn);
        EXPECT_EQ(gapOut, c.gapOut);
        EXPECT_EQ(UsageRows(Database(), name),
                  QStringList{QStringLiteral("2026-03-10 14 %1 %2").arg(bookedIn + c.gapIn).arg(bookedOut + c.gapOut)});
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("that no save had booked")), c.logged);
        FreeDatabase();
    }
}

// Only active local adapters read under a known index carry readings: an inactive
// one, a router and the Applications source start from their next reading as ever.
TEST_F(AdaptersTest, OnlyActiveLocalAdaptersCarryCounterReadings)
{
    const QString bootFile = m_dir.filePath(QStringLiteral("boot_id"));
    WriteBootId(bootFile, "3f1c4a52-8b0e-4d6f-9a27-5c8e1b2d7f60");
    TAdapterList::SetBootIdPath(bootFile);
    TFakeAdapter eth = kEth0;
    eth.IfIndex = 2;
    TFakeAdapter docker = kDocker;  // no gateway: inactive
    docker.IfIndex = 3;
    TFakeInterfaces interfaces({eth, docker});
    TAdapterItem* router = List().Add(List().NewItem());
    router->Kind = akSnmpRouter;
    router->Name = QStringLiteral("{\"host\":\"192.0.2.1\"}");
    router->Description = QStringLiteral("Router");
    router->SetActive(true);
    List().Refresh();
    const TCounterReadings readings = List().CurrentReadings();
    EXPECT_EQ(readings.BootId, QStringLiteral("3f1c4a52-8b0e-4d6f-9a27-5c8e1b2d7f60"));
    ASSERT_EQ(readings.Adapters.size(), 1u);
    EXPECT_EQ(readings.Adapters[0].AdapterName, QStringLiteral("eth0"));
    EXPECT_EQ(readings.Adapters[0].IfIndex, 2u);
    EXPECT_EQ(readings.Adapters[0].In, kEth0.InOctets);
    EXPECT_EQ(readings.Adapters[0].Out, kEth0.OutOctets);

    // Until the recording copy's first reading, saves (a window's, another copy's)
    // leave the stored readings alone.
    List().SaveToDB();
    EXPECT_TRUE(Database().ReadCounterReadings().Adapters.empty());
    List().BookCounterGaps(true);
    EXPECT_EQ(Database().ReadCounterReadings().Adapters.size(), 1u);
    // A pause forgets them.
    List().ForgetCounterReadings();
    EXPECT_TRUE(Database().ReadCounterReadings().Adapters.empty());
    List().SaveToDB();
    EXPECT_TRUE(Database().ReadCounterReadings().Adapters.empty());
    // The same run again (a cancelled quit: no new base) stores the readings of now,
    // not those its counting began from long ago.
    interfaces.AddTraffic(QStringLiteral("eth0"), 100, 10);
    List().Refresh();
    List().BookCounterGaps(false);
    ASSERT_EQ(Database().ReadCounterReadings().Adapters.size(), 1u);
    EXPECT_EQ(Database().ReadCounterReadings().Adapters[0].In, kEth0.InOctets + 100);
    List().ForgetCounterReadings();

    // Without a boot id nothing is stored.
    TAdapterList::SetBootIdPath(m_dir.filePath(QStringLiteral("missing")));
    List().BookCounterGaps(true);
    EXPECT_TRUE(Database().ReadCounterReadings().Adapters.empty());
}

TEST_F(AdaptersTest, ApplicationsRowIsTheSumOfApplicationsNotExcluded)
{
    TAdapterItem* apps = List().Add(List().NewItem());
    apps->Kind = akApplications;
    apps->Name = ApplicationsAdapterName();
    apps->SetActive(true);
    Exec(QStringLiteral("INSERT INTO PROCESS (FILE_NAME, FILE_BASE, FILE_DESC, EXCLUDED) VALUES "
                        "('/usr/bin/backup', 'backup', 'Backup', 1)"));
    SetTickCountFixed(1000000);
    auto addProcess = [](uint32_t pid, const QString& path, const QString& description, uint64_t in, uint64_t out) {
        TProcessTrackLock track(ProcessTrack());
        auto process = std::make_unique<TProcessItem>();
        process->PID = pid;
        process->ImagePath = path;
        process->Description = description;
        auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{},
                                                            TConnectionStart::csOpened);
        connection->Update(in, out);
        process->Connections[1] = std::move(connection);
        track.Dict().Add(std::move(process));
    };
    addProcess(10, QStringLiteral("/usr/bin/backup"), QStringLiteral("Backup"), 0, 1000);
    addProcess(11, QStringLiteral("/usr/bin/firefox"), QString(), 500, 0);  // no description: its file name
    addProcess(12, QString(), QStringLiteral("unknown image"), 70, 70);      // cannot be booked

    List().SaveToDB();
    EXPECT_EQ(UsageRows(Database(), apps->Name), QStringList{QStringLiteral("2026-03-10 14 500 0")});
    EXPECT_EQ(One(QStringLiteral("SELECT GROUP_CONCAT(R, ' ') FROM (SELECT P.FILE_BASE || '=' || P.FILE_DESC || ':' "
                                 "|| PU.DATA_IN || '/' || PU.DATA_OUT AS R FROM PROCESS_USAGE PU JOIN PROCESS P ON "
                                 "P.ID = PU.PROCESS_ID ORDER BY P.FILE_BASE)")),
              QStringLiteral("backup=Backup:0/1000 firefox=firefox:500/0"));

    // Saved and then idle for a minute: the next save drops them from the table.
    {
        TProcessTrackLock track(ProcessTrack());
        EXPECT_EQ(track.Dict().Count(), 3);
        uint64_t in = 0, out = 0;
        track.Dict().Find(11)->GetUnsaved(in, out);
        EXPECT_EQ(in, 0u);
        track.Dict().Find(12)->GetUnsaved(in, out);
        EXPECT_EQ(in, 0u);  // what cannot be booked is not kept either
    }
    SetTickCountFixed(1000000 + 60000);
    List().SaveToDB();
    {
        TProcessTrackLock track(ProcessTrack());
        EXPECT_EQ(track.Dict().Count(), 0);
    }
}

TEST_F(AdaptersTest, LoadFromDBKeepsOrderAndAddsAnInactiveApplicationsItem)
{
    Exec(QStringLiteral(
        "INSERT INTO ADAPTER (ID, NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES (5, 'wlan0', 'Wireless', 0, 0, "
        "'2026-03-01'), (2, 'eth0', 'Wired', 0, 1, '2026-03-01'), (9, '{\"target\":\"10.0.0.1\"}', 'Router', 1, 1, "
        "'2026-03-01')"));
    const int created = g_devicesCreated;
    List().LoadFromDB();
    ASSERT_EQ(List().Count(), 4);
    EXPECT_EQ(List().Items(0)->Name, QStringLiteral("eth0"));
    EXPECT_TRUE(List().Items(0)->Active());
    EXPECT_EQ(List().Items(1)->Name, QStringLiteral("wlan0"));
    EXPECT_FALSE(List().Items(1)->Active());
    EXPECT_EQ(List().Items(2)->Kind, akSnmpRouter);
    EXPECT_NE(List().Items(2)->Device(), nullptr);
    EXPECT_EQ(g_devicesCreated - created, 1);
    const TAdapterItem* apps = List().Items(3);
    EXPECT_EQ(apps->Kind, akApplications);
    EXPECT_EQ(apps->Name, QStringLiteral("{FD3C622F-5474-4170-962E-5109B8816378}"));
    EXPECT_EQ(apps->Description, QStringLiteral("Applications"));
    EXPECT_FALSE(apps->Active());
    EXPECT_EQ(List().GetActiveCount(), 2);
    EXPECT_TRUE(List().HasKind(akSnmpRouter));
    EXPECT_FALSE(List().HasKind(akUPnPRouter));

    // A second load replaces the items and stops the old devices.
    const int destroyed = g_devicesDestroyed;
    List().LoadFromDB();
    EXPECT_EQ(List().Count(), 4);
    EXPECT_EQ(g_devicesDestroyed - destroyed, 1);
}

TEST_F(AdaptersTest, TotalsCountActiveItemsOnly)
{
    TFakeInterfaces interfaces({kEth0, kDocker});
    List().Refresh();
    interfaces.AddTraffic(QStringLiteral("eth0"), 4000, 100);
    interfaces.AddTraffic(QStringLiteral("docker0"), 9999, 9999);  // inactive: counted, not summed
    List().Refresh();
    TUsageTotals running;
    List().GetRunningTotals(running);
    EXPECT_EQ(running.DataIn, 4000);
    EXPECT_EQ(running.DataOut, 100);
    EXPECT_EQ(running.DayLo, 0);
    List().SaveToDB();
    TUsageTotals unsaved;
    List().GetUnsavedTotals(unsaved);
    EXPECT_EQ(unsaved.Total(), 0);
    List().GetRunningTotals(running);
    EXPECT_EQ(running.Total(), 4100);
}

TEST_F(AdaptersTest, ResetAllDropsUnsavedBytesAndRestartsTheRunningTotals)
{
    TAdapterItem* eth = AddInterface(QStringLiteral("eth0"));
    eth->Update(3000, 1000, 20, 10);
    SetClockFixed(At(2026, 3, 10, 16, 0));
    List().ResetAll();
    EXPECT_EQ(eth->UnsavedIn, 0u);
    EXPECT_EQ(eth->RunningIn, 0u);
    EXPECT_DOUBLE_EQ(List().ResetTime, FromQDateTime(At(2026, 3, 10, 16, 0)));
    eth->Update(3500, 1000, 21, 10);
    EXPECT_EQ(eth->UnsavedIn, 0u);
}

TEST_F(AdaptersTest, ShellRegistryHandsItsOnChangeToEveryNewItem)
{
    std::vector<TAdapterItemEx*> changed;
    TAdapterListEx& list = AdapterList();
    list.OnChange = [&](TAdapterItemEx* item) { changed.push_back(item); };
    TFakeInterfaces interfaces({kEth0});
    list.Refresh();
    ASSERT_EQ(list.Count(), 1);
    TAdapterItemEx* item = list.ItemsEx(0);
    ASSERT_NE(dynamic_cast<TAdapterItemEx*>(list.Items(0)), nullptr);
    ASSERT_TRUE(item->OnChange);
    item->OnChange(item);
    EXPECT_EQ(changed, std::vector<TAdapterItemEx*>{item});
    EXPECT_EQ(&AdapterList(), &list);
}

// --- the graph window's hooks and row ---------------------------------------------------

class TFakeWindow : public TAdapterWindow {
public:
    explicit TFakeWindow(std::vector<QString>& log) : m_log(log) { m_log.push_back(QStringLiteral("open")); }
    ~TFakeWindow() override { m_log.push_back(QStringLiteral("free")); }
    void BringToFront() override { m_log.push_back(QStringLiteral("front")); }

private:
    std::vector<QString>& m_log;
};

class GraphHooksTest : public AdaptersTest {
protected:
    void SetUp() override
    {
        AdaptersTest::SetUp();
        SetGraphWindowMaker([this](TAdapterItemEx& item) -> std::unique_ptr<TAdapterWindow> {
            m_log.push_back(QStringLiteral("make ") + item.Name);
            return std::make_unique<TFakeWindow>(m_log);
        });
        AdapterList().OnChange = [this](TAdapterItemEx* item) {
            m_log.push_back(QStringLiteral("change ") + item->Name + (item->HasGraph() ? "+" : "-"));
        };
        auto item = AdapterList().NewItem();
        item->Name = QStringLiteral("eth0");
        item->SetActive(true);
        m_item = static_cast<TAdapterItemEx*>(AdapterList().Add(std::move(item)));
    }
    void TearDown() override
    {
        SetGraphWindowMaker({});
        AdaptersTest::TearDown();
    }
    std::vector<QString> m_log;
    TAdapterItemEx* m_item = nullptr;
};

TEST_F(GraphHooksTest, ShowGraphOpensOnceThenOnlyRaises)
{
    m_item->ShowGraph();
    m_item->ShowGraph();
    EXPECT_TRUE(m_item->HasGraph());
    EXPECT_TRUE(AdapterList().AnyGraphOpen());
    EXPECT_EQ(m_log, (std::vector<QString>{"make eth0", "open", "change eth0+", "front"}));
}

TEST_F(GraphHooksTest, EveryWayOfClosingForgetsTheWindowAndNotifiesOnce)
{
    struct TCase {
        const char* Name;
        std::function<void(TAdapterItemEx*)> Close;
        std::vector<QString> Expected;
    };
    const std::vector<TCase> cases = {
        {"CloseGraph", [](TAdapterItemEx* i) { i->CloseGraph(); }, {"free", "change eth0-"}},
        {"deactivation", [](TAdapterItemEx* i) { i->SetActive(false); }, {"free", "change eth0-"}},
        // The window freed itself: the shell reports it; the handle then frees nothing
        // real (the fake logs its own destruction all the same).
        {"closed by the user", [](TAdapterItemEx* i) { i->GraphDestroyed(); }, {"free", "change eth0-"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        m_item->SetActive(true);
        m_item->ShowGraph();
        m_log.clear();
        c.Close(m_item);
        EXPECT_FALSE(m_item->HasGraph());
        EXPECT_FALSE(AdapterList().AnyGraphOpen());
        EXPECT_EQ(m_log, c.Expected);
        m_log.clear();
        m_item->CloseGraph();  // nothing left to close: no second notice
        EXPECT_TRUE(m_log.empty());
    }
}

TEST_F(GraphHooksTest, FreeingTheRegistryClosesWindowsWithoutNotifying)
{
    m_item->ShowGraph();
    m_log.clear();
    AdapterList().Clear();
    EXPECT_EQ(m_log, std::vector<QString>{"free"});
}

TEST_F(GraphHooksTest, WithoutAMakerNothingOpens)
{
    SetGraphWindowMaker({});
    m_item->ShowGraph();
    EXPECT_FALSE(m_item->HasGraph());
    EXPECT_TRUE(m_log.empty());
}
