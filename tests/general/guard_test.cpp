// The guard: what a step raises never leaves it, is logged under the step's name and
// reaches the handler; a recurring failure is reported once until the step works.
#include "general/guard.h"

#include "general/log.h"
#include "support/log_capture.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace quellix;
using quellix::test::LogCapture;

TEST(Guard, WhatAStepRaisesIsLoggedAndHandedOnAsText)
{
    struct Case {
        const char* what;
        std::function<void()> body;
        QString message;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
        {"an int", [] { throw 42; }, QStringLiteral("Unknown error")},
    };
    for (const Case& c : cases) {
        LogCapture log;
        QStringList handed;
        EXPECT_FALSE(Guard(lcApp, "saving the usage", c.body, [&](const QString& e) { handed << e; })) << c.what;
        EXPECT_EQ(handed, QStringList{c.message}) << c.what;
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("saving the usage failed: ") + c.message), 1) << c.what;
    }
}

TEST(Guard, AStepThatFinishesIsNeitherLoggedNorHandled)
{
    LogCapture log;
    int runs = 0;
    bool handled = false;
    EXPECT_TRUE(Guard(lcApp, "a step", [&] { ++runs; }, [&](const QString&) { handled = true; }));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(Guard, AHandlerThatRaisesIsContainedToo)
{
    LogCapture log;
    EXPECT_FALSE(Guard(lcApp, "a step", [] { throw std::runtime_error("first"); },
                       [](const QString&) { throw std::runtime_error("second"); }));
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("a step failed: first")), 1);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("the error could not be reported: second")), 1);
}

TEST(Guard, RecurringFailureIsReportedOnceUntilTheStepWorks)
{
    LogCapture log;
    TRecurringError recurring;
    QStringList handed;
    bool fail = true;
    const auto run = [&] {
        return Guard(
            lcApp, "reading the counters",
            [&] {
                if (fail)
                    throw std::runtime_error("no adapter");
            },
            [&](const QString& e) { handed << e; }, &recurring);
    };
    // Each run: does the step fail, and how many reports, warnings and recoveries follow.
    struct Case {
        bool fail;
        int handed;
        int warnings;
        int recoveries;
    };
    const Case cases[] = {
        {true, 1, 1, 0},   // the first failure is reported
        {true, 1, 1, 0},   // a repeat only at debug level
        {true, 1, 1, 0},
        {false, 1, 1, 1},  // the step works again: said once
        {false, 1, 1, 1},
        {true, 2, 2, 1},   // a new failure is reported again
    };
    int step = 0;
    for (const Case& c : cases) {
        fail = c.fail;
        EXPECT_EQ(run(), !c.fail) << "run " << step;
        EXPECT_EQ(handed.size(), c.handed) << "run " << step;
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("reading the counters failed:")), c.warnings)
            << "run " << step;
        EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("reading the counters works again")), c.recoveries)
            << "run " << step;
        EXPECT_EQ(recurring.Failing(), c.fail) << "run " << step;
        ++step;
    }
    EXPECT_EQ(log.Count(QtDebugMsg, QStringLiteral("reading the counters failed again: no adapter")), 2);
}
