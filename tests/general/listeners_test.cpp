// The listener list: order of adding, removal by id, a list changed by its own
// callbacks while it is being called, and what a listener raises with and without
// the guard.
#include "general/listeners.h"

#include "general/log.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quellix;
using quellix::test::LogCapture;

TEST(Listeners, CalledInTheOrderAddedWithTheArgumentsUntilRemoved)
{
    TListeners<int, const std::string&> list;
    std::vector<std::string> heard;
    // Appended piece by piece: "a" + std::to_string(n) inserts in front of a string
    // of unknown length, which GCC 12 takes for a copy of up to 2^63 bytes and warns.
    const auto note = [&heard](char who, int n, const std::string& s) {
        std::string entry(1, who);
        entry += std::to_string(n);
        entry += s;
        heard.push_back(std::move(entry));
    };
    const int a = list.Add([&](int n, const std::string& s) { note('a', n, s); });
    const int b = list.Add([&](int n, const std::string& s) { note('b', n, s); });
    list.Add({});  // an empty callback is passed over
    EXPECT_NE(a, b);
    EXPECT_EQ(list.Count(), 3);
    list.Call(1, "x");
    list.Remove(a);
    list.Remove(a);  // twice is harmless
    list.Remove(12345);
    list.Call(2, "y");
    EXPECT_EQ(heard, (std::vector<std::string>{"a1x", "b1x", "b2y"}));
    EXPECT_EQ(list.Count(), 2);
}

// A window closing on a notice removes its own listener and may remove another's,
// whose owner is gone by then; a listener added during a run hears the next one.
TEST(Listeners, AListChangedDuringACall)
{
    TListeners<> list;
    std::vector<std::string> heard;
    int second = 0;
    int added = 0;
    auto owner = std::make_unique<std::string>("second");
    const int first = list.Add([&] {
        heard.push_back("first");
        list.Remove(first);
        list.Remove(second);
        owner.reset();  // what the removed listener would use
        added = list.Add([&] { heard.push_back("added"); });
    });
    second = list.Add([&] { heard.push_back(*owner); });
    list.Add([&] { heard.push_back("third"); });
    list.Call();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));
    heard.clear();
    list.Call();
    EXPECT_EQ(heard, (std::vector<std::string>{"third", "added"}));
    EXPECT_GT(added, 0);
}

TEST(Listeners, AListenerThatRemovesItselfFinishesItsCall)
{
    TListeners<int> list;
    int id = 0;
    std::vector<int> heard;
    // The captured vector lives in the callback; freed early it would be read freed.
    std::vector<int> tail{7, 8};
    id = list.Add([&, tail](int n) {
        list.Remove(id);
        heard.push_back(n);
        heard.insert(heard.end(), tail.begin(), tail.end());
    });
    list.Call(5);
    list.Call(6);
    EXPECT_EQ(heard, (std::vector<int>{5, 7, 8}));
    EXPECT_EQ(list.Count(), 0);
}

TEST(Listeners, WhatAListenerRaises)
{
    std::vector<std::string> heard;
    TListeners<> list;
    list.Add([&] {
        heard.push_back("one");
        throw std::runtime_error("broken window");
    });
    list.Add([&] { heard.push_back("two"); });

    // Unguarded it reaches the caller and the rest of the list is not called.
    EXPECT_THROW(list.Call(), std::runtime_error);
    EXPECT_EQ(heard, std::vector<std::string>{"one"});

    // Guarded it is logged and the next listener is called.
    heard.clear();
    LogCapture log;
    list.CallGuarded(lcNet, "a test listener");
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("a test listener failed: broken window")), 1);
}
