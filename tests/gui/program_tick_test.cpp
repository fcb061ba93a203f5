// The program's tick as the windows see it, and the seconds a count shows at its
// moments: the tick's schedule read from the program's clock (due, overdue, none yet),
// its listeners, and the shifted count driven by hand through ticks that run up to
// 300 ms early or late, for counts that start at every phase of the tick, that start
// being shown at any moment between two ticks, that start while a tick is overdue,
// and under a schedule that moves or drifts.
#include "gui/program_tick.h"

#include "general/date_time.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quellix {
namespace {

constexpr int64_t kPeriod = 1000;

class ProgramTickTest : public ::testing::Test {
protected:
    void SetUp() override { SetClockFixed(QDateTime::fromMSecsSinceEpoch(kT0, Qt::UTC)); }
    void TearDown() override { ResetClock(); }
    static void ClockAt(int64_t ms) { SetClockFixed(QDateTime::fromMSecsSinceEpoch(kT0 + ms, Qt::UTC)); }
    static constexpr int64_t kT0 = 1715094000000;  // 2024-05-07 15:00:00 UTC
};

TEST_F(ProgramTickTest, TheScheduleIsReadFromTheProgramsClock)
{
    TProgramTick tick;
    EXPECT_FALSE(tick.MsToNextTick()) << "a schedule before the first tick";
    tick.Ran(kT0 + 1000);
    struct TCase {
        int64_t Now;
        int64_t Expected;
    };
    // Due ahead, due now, overdue (the tick runs late), and a clock set back.
    for (const TCase c : {TCase{0, 1000}, {1, 999}, {640, 360}, {1000, 0}, {1300, -300}, {-200, 1200}}) {
        ClockAt(c.Now);
        EXPECT_EQ(tick.MsToNextTick(), c.Expected) << "at " << c.Now;
    }
}

TEST_F(ProgramTickTest, ListenersRunInOrderUntilRemoved)
{
    TProgramTick tick;
    std::vector<int> heard;
    const int first = tick.Listeners().Add([&] { heard.push_back(1); });
    tick.Listeners().Add([&] { heard.push_back(2); });
    tick.Ran(kT0 + 1000);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    tick.Listeners().Remove(first);
    tick.Ran(kT0 + 2000);
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(tick.MsToNextTick(), 2000);
}

// --- the shifted count ----------------------------------------------------------------

// A count of milliseconds on the program's clock, shown at moments a test lays out:
// ticks due every second, each run some ms early or late, and the moment the count
// starts being shown. Every value shown is logged.
class TCountOnTicks {
public:
    // countStart: the moment the count was 0; firstDue: the first tick's due moment.
    TCountOnTicks(int64_t countStart, int64_t firstDue) : m_start(countStart), m_due(firstDue) {}

    // Shown at `now` (before the next tick runs): the shift chosen afresh.
    int64_t Show(int64_t now)
    {
        m_shift = TickAlignedShift(now - m_start, m_due - now, std::nullopt);
        return Seen(now);
    }
    // The next tick runs `jitter` ms off its due moment.
    int64_t Tick(int64_t jitter)
    {
        const int64_t now = m_due + jitter;
        m_due += kPeriod;
        m_shift = TickAlignedShift(now - m_start, m_due - now, m_shift);
        return Seen(now);
    }
    // The schedule moves by `ms` (a stalled timer started again).
    void MoveSchedule(int64_t ms) { m_due += ms; }
    int64_t NextDue() const { return m_due; }
    int64_t Shift() const { return m_shift; }

private:
    int64_t Seen(int64_t now)
    {
        const int64_t count = now - m_start;
        const int64_t shown = ShiftedSeconds(count, m_shift);
        // Never more than a second away from the count's own whole seconds.
        EXPECT_GE(shown, std::max<int64_t>(0, count - 1000) / 1000) << "at count " << count;
        EXPECT_LE(shown, (count + 1000) / 1000) << "at count " << count;
        return shown;
    }

    int64_t m_start;
    int64_t m_due;
    int64_t m_shift = 0;
};

// Jitter patterns within 300 ms of the due moments.
std::vector<int64_t> Jitters(const std::string& pattern, int n, uint32_t seed)
{
    std::vector<int64_t> out;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> within(-300, 300);
    for (int i = 0; i < n; ++i) {
        if (pattern == "on time")
            out.push_back(0);
        else if (pattern == "late, early")
            out.push_back(i % 2 ? -300 : 300);
        else if (pattern == "early, late")
            out.push_back(i % 2 ? 300 : -300);
        else if (pattern == "late, then early")
            out.push_back(i < n / 2 ? 300 : -300);
        else
            out.push_back(within(random));
    }
    return out;
}

// From the moment a count is shown, each tick shows the next second: the first tick
// the second shown already or the next, every later one the one after the last. For
// counts that start at that moment and counts long running, shown at every phase
// between two ticks, under each jitter pattern.
TEST(TickAlignedCount, EachTickShowsTheNextSecondOnce)
{
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> patterns = {"on time", "late, early", "early, late", "late, then early", "random"};
    // The count's age when shown: starting then, and long running at every phase.
    const std::vector<int64_t> ages = {0, 37000, 37001, 37250, 37499, 37500, 37501, 37999};
    // When it is shown, after the tick before ran: ms past that tick's run.
    const std::vector<int64_t> afterTick = {0, 1, 150, 499, 500, 501, 700, 999};
    for (const std::string& pattern : patterns) {
        for (const int64_t age : ages) {
            for (const int64_t after : afterTick) {
                for (const int64_t lastJitter : {-300, 0, 300}) {
                    SCOPED_TRACE(pattern + ", age " + std::to_string(age) + ", shown " + std::to_string(after) +
                                 " ms after a tick " + std::to_string(lastJitter) + " ms off");
                    const std::vector<int64_t> jitter = Jitters(pattern, 30, seed + uint32_t(age + after));
                    // The tick before ran at 10000 + lastJitter; the next is due at 11000.
                    const int64_t shownAt = 10000 + lastJitter + after;
                    // Shown before the next tick runs (the model's ticks may run early).
                    if (shownAt >= 11000 + jitter[0])
                        continue;
                    TCountOnTicks count(shownAt - age, 11000);
                    int64_t last = count.Show(shownAt);
                    for (size_t i = 0; i < jitter.size(); ++i) {
                        const int64_t shown = count.Tick(jitter[i]);
                        if (i == 0)
                            EXPECT_TRUE(shown == last || shown == last + 1) << last << " then " << shown;
                        else
                            EXPECT_EQ(shown, last + 1) << "tick " << i;
                        last = shown;
                    }
                }
            }
        }
    }
}

// A count that starts after the due moment of a tick that has not run yet (the
// program was busy): that tick shows the count's first second and the next the
// second one, not the first twice.
TEST(TickAlignedCount, ACountStartingWhileATickIsOverdue)
{
    for (const int64_t late : {1, 100, 299}) {
        for (const int64_t startsAfterDue : {int64_t(0), late / 2, late - 1}) {
            SCOPED_TRACE("tick " + std::to_string(late) + " ms late, count started " +
                         std::to_string(startsAfterDue) + " ms after its due moment");
            const int64_t start = 11000 + startsAfterDue;
            TCountOnTicks count(start, 11000);
            EXPECT_EQ(count.Show(start), 0);
            EXPECT_EQ(count.Tick(late), 0);
            for (int64_t second = 1; second <= 5; ++second)
                EXPECT_EQ(count.Tick(second % 2 ? -300 : 300), second);
        }
    }
}

// The shift stays where it is while the due moments stay near mid-second, so the
// clocks' millisecond differences never move a second shown; a due moment right on a
// second's turn when first chosen is no exception.
TEST(TickAlignedCount, TheShiftHoldsAgainstMillisecondNoise)
{
    struct TCase {
        int64_t AtTick;  // the count at the next due moment
        int64_t Fresh;   // the shift chosen afresh
    };
    for (const TCase c : {TCase{37000, -500}, {37001, 499}, {37500, 0}, {37999, -499}, {37250, 250}, {0, 500},
                          {-120, 620}}) {
        SCOPED_TRACE("count " + std::to_string(c.AtTick) + " at the tick");
        const int64_t fresh = TickAlignedShift(c.AtTick - 400, 400, std::nullopt);
        EXPECT_EQ(fresh, c.Fresh);
        for (const int64_t noise : {-kTickPhaseSlackMs, int64_t(-1), int64_t(1), kTickPhaseSlackMs})
            EXPECT_EQ(TickAlignedShift(c.AtTick - 400 + noise, 400, fresh), fresh) << "noise " << noise;
    }
}

// A schedule that moves (a stalled timer started again) or drifts against the
// program's clock (a slewed wall clock): the shift follows it, and the seconds run on
// one a tick; only a whole second of drift shows one second twice or skips one.
TEST(TickAlignedCount, TheShiftFollowsAMovingSchedule)
{
    for (const int64_t move : {-450, -400, -150, 150, 400, 450}) {
        SCOPED_TRACE("moved by " + std::to_string(move));
        TCountOnTicks count(3600, 11000);
        int64_t last = count.Show(10100);
        for (int i = 0; i < 20; ++i) {
            if (i == 10)
                count.MoveSchedule(move);
            // Within the slack of a moved schedule's first tick, then anything up to 300 ms.
            const int64_t jitter = i == 10 ? 0 : i == 11 ? 50 : (i % 2 ? 300 : -300) * (i > 12);
            const int64_t shown = count.Tick(jitter);
            EXPECT_EQ(shown, last + 1) << "tick " << i;
            last = shown;
        }
    }
    for (const int64_t drift : {-2, 2}) {
        SCOPED_TRACE("drifting " + std::to_string(drift) + " ms a tick");
        TCountOnTicks count(3600, 11000);
        int64_t last = count.Show(10100);
        int irregular = 0;
        for (int i = 0; i < 700; ++i) {
            count.MoveSchedule(drift);
            const int64_t shown = count.Tick(i % 2 ? 100 : -100);
            EXPECT_GE(shown, last);
            EXPECT_LE(shown, last + 2);
            irregular += shown != last + 1;
            last = shown;
            EXPECT_GT(count.Shift(), -1000);
            EXPECT_LT(count.Shift(), 1000);
        }
        // 1.4 s of drift: at most one second out of step.
        EXPECT_LE(irregular, 1);
    }
}

TEST(TickAlignedCount, ShiftedSecondsNeverGoBelowZero)
{
    struct TCase {
        int64_t Count, Shift, Expected;
    };
    for (const TCase c : {TCase{0, -500, 0}, {499, -500, 0}, {500, -500, 0}, {1499, -500, 0}, {1500, -500, 1},
                          {0, 500, 0}, {500, 500, 1}, {999, 0, 0}, {1000, 0, 1}, {61999, 1, 62}})
        EXPECT_EQ(ShiftedSeconds(c.Count, c.Shift), c.Expected) << c.Count << " shifted by " << c.Shift;
}

}  // namespace
}  // namespace quellix
