#include "core/rate_history.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace quellix;

namespace {

// Histories are 28 KB each: keep them off the test's stack.
std::unique_ptr<TRateHistory> HistoryOf(const std::vector<uint64_t>& pushed)
{
    auto h = std::make_unique<TRateHistory>();
    for (uint64_t v : pushed)
        h->Push(v);
    return h;
}

class RateHistoryTest : public ::testing::Test {
protected:
    void SetUp() override { Settings().Hidden.MeanSamples = 5; }
    void TearDown() override { FreeSettings(); }
};

}  // namespace

TEST_F(RateHistoryTest, AverageAndPeak)
{
    struct Case {
        std::vector<uint64_t> pushed;  // oldest first
        uint32_t meanSamples;
        uint64_t average;
        uint64_t peak;
    } cases[] = {
        {{}, 5, 0, 0},                              // empty: Values[0]
        {{10, 20, 30}, 5, 20, 30},                  // fewer samples than N
        {{1, 1, 2}, 5, 1, 2},                       // integer division drops the remainder
        {{100, 1, 2, 3, 4, 5, 6}, 5, 4, 6},         // only the newest five count
        {{10, 20, 30}, 0, 30, 30},                  // N = 0: the newest sample alone
        {{50, 7}, 1, 7, 7},
        {{UINT64_MAX, 1}, 2, uint64_t(1) << 63, UINT64_MAX},  // no overflow; unsigned peak
        {{5, 5, 5}, 100000, 5, 5},                  // N beyond the history: all samples
    };
    for (const auto& c : cases) {
        Settings().Hidden.MeanSamples = c.meanSamples;
        const auto h = HistoryOf(c.pushed);
        EXPECT_EQ(h->GetAverage(), c.average) << c.pushed.size() << " samples, N=" << c.meanSamples;
        EXPECT_EQ(h->GetPeak(), c.peak) << c.pushed.size() << " samples, N=" << c.meanSamples;
    }
}

TEST_F(RateHistoryTest, PushKeepsTheNewestHour)
{
    auto h = std::make_unique<TRateHistory>();
    for (uint64_t i = 1; i <= 3601; ++i)
        h->Push(i);
    EXPECT_EQ(h->Count, 3600);
    EXPECT_EQ(h->Pushes, 3601u);
    EXPECT_EQ(h->GetValue(0), 3601u);
    EXPECT_EQ(h->GetValue(3599), 2u);  // 1 was dropped

    h->Pushes = UINT32_MAX;
    h->Push(0);
    EXPECT_EQ(h->Pushes, 0u);  // wraps at 2^32

    h->Clear();
    EXPECT_EQ(h->Count, 0);
    EXPECT_EQ(h->Pushes, 0u);
    EXPECT_EQ(h->GetValue(0), 0u);
    EXPECT_EQ(h->GetValue(3599), 0u);
}

TEST_F(RateHistoryTest, Combine)
{
    struct Case {
        std::vector<uint64_t> a, b;  // oldest first
        std::vector<uint64_t> newest;  // expected Values[0..]
        int32_t count;
    } cases[] = {
        // 10 samples with 3: the first three summed, the next seven copied
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {100, 200, 300}, {310, 209, 108, 7, 6, 5, 4, 3, 2, 1, 0}, 10},
        {{}, {4, 5}, {5, 4, 0}, 2},
        {{}, {}, {0}, 0},
    };
    for (const auto& c : cases) {
        const auto a = HistoryOf(c.a);
        const auto b = HistoryOf(c.b);
        // An entry beyond a history's own Count is not taken from it.
        a->SetValue(static_cast<int>(c.a.size()), 999);
        auto sum = std::make_unique<TRateHistory>(TRateHistory::Combine(*a, *b));
        for (size_t i = 0; i < c.newest.size(); ++i)
            EXPECT_EQ(sum->GetValue(static_cast<int>(i)), c.newest[i]) << "index " << i;
        EXPECT_EQ(sum->Count, c.count);
        EXPECT_EQ(sum->Pushes, static_cast<uint32_t>(std::max(c.a.size(), c.b.size())));
    }
}

TEST_F(RateHistoryTest, AddFromSumsInPlaceAsCombineDoes)
{
    const auto a = HistoryOf({1, 2, 3, 4, 5});
    const auto b = HistoryOf({10, 20});
    const auto c = HistoryOf({100, 200, 300});
    a->SetValue(5, 999);  // beyond a's Count: never taken
    const auto expected = std::make_unique<TRateHistory>(TRateHistory::Combine(TRateHistory::Combine(*a, *b), *c));

    auto sum = std::make_unique<TRateHistory>();
    for (const auto* h : {a.get(), b.get(), c.get()})
        sum->AddFrom(*h);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sum->GetValue(i), expected->GetValue(i)) << "index " << i;
    EXPECT_EQ(sum->GetValue(0), 325u);
    EXPECT_EQ(sum->GetValue(5), 0u);
    EXPECT_EQ(sum->Count, 5);
    EXPECT_EQ(sum->Pushes, 5u);
}

TEST_F(RateHistoryTest, CopyIsByValue)
{
    auto a = HistoryOf({1, 2, 3});
    auto b = std::make_unique<TRateHistory>(*a);
    a->Push(4);
    EXPECT_EQ(b->GetValue(0), 3u);
    EXPECT_EQ(b->Count, 3);
}

TEST_F(RateHistoryTest, WindowAverage)
{
    struct Case {
        std::vector<int64_t> seconds;  // bytes per completed second, oldest first
        int64_t running;               // bytes of the running second
        uint32_t meanSamples;
        int64_t average;
    } cases[] = {
        {{}, 0, 5, 0},
        {{700}, 0, 5, 700},                 // right after the first NextSecond
        {{10, 20, 30}, 1000, 5, 20},        // the running second never counts
        {{1, 1, 2}, 0, 5, 1},
        {{10, 20, 30}, 0, 0, 30},           // N = 0: the last completed second
        {{9, 1, 2, 3, 4, 5, 6}, 0, 5, 4},
    };
    for (const auto& c : cases) {
        Settings().Hidden.MeanSamples = c.meanSamples;
        TRateWindow w;
        for (int64_t s : c.seconds) {
            w.Add(s);
            EXPECT_EQ(w.NextSecond(), s);
        }
        w.Add(c.running);
        EXPECT_EQ(w.GetAverage(), c.average) << c.seconds.size() << " seconds, N=" << c.meanSamples;
    }
}

TEST_F(RateHistoryTest, FullWindowAveragesSixtySeconds)
{
    Settings().Hidden.MeanSamples = 100;
    TRateWindow w;
    for (int i = 1; i <= 70; ++i) {
        w.Add(i);
        w.NextSecond();
    }
    EXPECT_EQ(w.Count, 61);
    EXPECT_EQ(w.Values[0], 0);
    EXPECT_EQ(w.Values[1], 70);
    // Seconds 11..70 are the 60 completed ones averaged: (11 + 70) * 60 / 2 / 60 = 40.
    EXPECT_EQ(w.GetAverage(), 40);
}
