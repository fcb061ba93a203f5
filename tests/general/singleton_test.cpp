// Process-wide objects: made once on first use (also when many threads ask at once),
// replaced and freed on request, never left half made; platform factories that a
// test can replace and restore.
#include "general/singleton.h"

#include <gtest/gtest.h>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quellix;

namespace {

// Atomic, because the constructor may run on whichever of several threads asks first.
std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

// The default argument lets a singleton without a maker of its own build one, and its 0 tells a
// fresh object from one that was given a value.
struct TCounted {
    explicit TCounted(int value = 0) : Value(value) { ++g_made; }
    ~TCounted() { ++g_destroyed; }
    int Value;
};

class SingletonTest : public ::testing::Test {
protected:
    // The counters belong to the process, so they still hold the numbers of the test before.
    void SetUp() override
    {
        g_made = 0;
        g_destroyed = 0;
    }
};

// Makes the next call of MakeSeven() throw, once.
bool g_failNextMake = false;

std::unique_ptr<TCounted> MakeSeven()
{
    // The flag is cleared before the throw, so the second attempt succeeds without help from the
    // test.
    if (g_failNextMake) {
        g_failNextMake = false;
        throw std::runtime_error("not yet");
    }
    return std::make_unique<TCounted>(7);
}

// The number of corners tells which factory made the shape: 4 from the platform's, 3 from the
// test's.
struct TShape {
    virtual ~TShape() = default;
    virtual int Corners() const = 0;
};
struct TPlatformShape : TShape {
    int Corners() const override { return 4; }
};
struct TTestShape : TShape {
    int Corners() const override { return 3; }
};
std::unique_ptr<TShape> CreatePlatformShape()
{
    return std::make_unique<TPlatformShape>();
}

}  // namespace

TEST_F(SingletonTest, MadeOnFirstUseThenTheSameObject)
{
    TSingleton<TCounted> single;
    EXPECT_FALSE(single.Exists());
    EXPECT_EQ(single.Find(), nullptr);  // asking does not make one
    EXPECT_EQ(g_made, 0);
    TCounted& first = single.Get();
    EXPECT_EQ(&single.Get(), &first);
    EXPECT_EQ(single.Find(), &first);
    EXPECT_EQ(g_made, 1);
    EXPECT_TRUE(single.Exists());
    single.Free();
}

TEST_F(SingletonTest, SetReplacesAndFreeLetsTheNextCallMakeAFreshOne)
{
    TSingleton<TCounted> single;
    single.Get().Value = 1;
    single.Set(std::make_unique<TCounted>(2));
    // The replaced object is destroyed by Set() itself and not kept until Free().
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(single.Get().Value, 2);
    single.Free();
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_FALSE(single.Exists());
    EXPECT_EQ(single.Get().Value, 0);  // a default one again
    single.Free();
    single.Free();  // harmless
    EXPECT_EQ(g_destroyed, 3);
}

TEST_F(SingletonTest, AMakerThatRaisesLeavesNothingAndIsTriedAgain)
{
    TSingleton<TCounted> single{MakeSeven};
    g_failNextMake = true;
    EXPECT_THROW(single.Get(), std::runtime_error);
    EXPECT_FALSE(single.Exists());
    // The failed attempt does not count as the first use: the maker is called again and delivers
    // its 7.
    EXPECT_EQ(single.Get().Value, 7);
    single.Free();
}

TEST_F(SingletonTest, ThreadsAskingAtOnceGetOneObject)
{
    TSingleton<TCounted> single;
    std::atomic<bool> go{false};
    // One slot per thread, so the threads write without a lock. They are read only after the
    // joins.
    std::vector<TCounted*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // The threads wait here until all have been started, so that their calls of Get() fall
            // close together.
            while (!go)
                std::this_thread::yield();
            seen[i] = &single.Get();
        });
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(g_made, 1);
    for (TCounted* p : seen)
        EXPECT_EQ(p, seen.front());
    single.Free();
}

TEST(PlatformFactory, TheInstalledFactoryWinsUntilAnEmptyOneRestoresThePlatform)
{
    TPlatformFactory<TShape> factory{CreatePlatformShape};
    EXPECT_FALSE(factory.Installed());
    EXPECT_EQ(factory.Create()->Corners(), 4);
    factory.Set([] { return std::make_unique<TTestShape>(); });
    EXPECT_TRUE(factory.Installed());
    EXPECT_EQ(factory.Create()->Corners(), 3);
    // An empty factory removes the installed one, and Create() then goes back to the one given at
    // construction.
    factory.Set({});
    EXPECT_FALSE(factory.Installed());
    EXPECT_EQ(factory.Create()->Corners(), 4);
}
