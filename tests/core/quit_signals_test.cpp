// Quit requests by signal reach the owner on its event loop, once per signal, and
// the previous dispositions come back when the watcher goes.
#include "core/quit_signals.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// The watcher reports through this thread's event loop, so waiting has to run the loop and not
// just sleep. It also returns when the deadline passes, so callers must check the result
// themselves.
void WaitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(test::kStartBoundMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(QuitSignalsTest, EachSignalReachesTheEventLoop)
{
    TQuitSignals watcher;
    ASSERT_TRUE(watcher.Installed());
    QList<int> received;
    watcher.OnQuitRequest = [&](int signal) { received << signal; };

    // A raised signal is handled before the call returns, so the list checked next would already
    // hold entries if the handler called the owner directly.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(received.isEmpty()) << "nothing runs inside the signal handler";
    WaitFor([&] { return received.size() == 3; });
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(QuitSignalsTest, OneWatcherAtATimeAndDispositionsRestored)
{
    // A null new action only reads the current disposition.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        TQuitSignals first;
        ASSERT_TRUE(first.Installed());
        // The refused watcher must leave the handlers alone, also when it is destroyed, which
        // happens before the first one goes.
        TQuitSignals second;
        EXPECT_FALSE(second.Installed());
        struct sigaction during {};
        ::sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    // Once the first watcher has gone, the place is free for another.
    TQuitSignals again;
    EXPECT_TRUE(again.Installed());
}

TEST(QuitSignalsTest, ASignalIgnoredAtStartStaysIgnored)
{
    // As under nohup: the hang-up is ignored before the program starts.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Kept so that the test can put back the disposition it found.
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    {
        TQuitSignals watcher;
        ASSERT_TRUE(watcher.Installed());
        QList<int> received;
        watcher.OnQuitRequest = [&](int signal) { received << signal; };
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_EQ(during.sa_handler, SIG_IGN);
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);  // the others are still watched
        WaitFor([&] { return !received.isEmpty(); });
        // Runs the loop a little longer, so that a hang-up reported by mistake would still show up
        // in the list.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(received, QList<int>{SIGTERM});
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::sigaction(SIGHUP, &previous, nullptr);
}

TEST(QuitSignalsTest, HandlerThatThrowsDoesNotStopLaterSignals)
{
    TQuitSignals watcher;
    int calls = 0;
    watcher.OnQuitRequest = [&](int) {
        ++calls;
        // The exception must not escape through the event loop, and the second signal, raised
        // before the loop ran, must still get its own call.
        throw std::runtime_error("handler failed");
    };
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    WaitFor([&] { return calls == 2; });
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quellix
