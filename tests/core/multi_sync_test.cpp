// Recording-instance election: hand-over to a waiting copy when the holder is
// killed, stops or is stopped before it ever owned the lock, no lock leaking into
// an exec'd image, and where the lock lives. Copies in other processes are helper
// programs (qx_multi_sync_holder) started with QProcess.
#include "core/multi_sync.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

using namespace quellix;

namespace {

// A copy of the program in its own process, contending for dataHome's lock.
class Holder {
public:
    Holder(const QString& dataHome, const QStringList& args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dataHome);
        m_process.setProcessEnvironment(env);
        m_process.start(quellix::test::HelperPath("multi_sync_holder"), args);
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits until the helper has printed `line` (count times in all).
    bool WaitForLine(const QString& line, int timeoutMs, int count = 1)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
            if (m_lines.count(line) >= count)
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        }
    }

    void Stop() { m_process.write("stop\n"); }
    void Kill()
    {
        m_process.kill();  // SIGKILL: no chance to release anything
        m_process.waitForFinished(5000);
    }
    QString Errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QStringList m_lines;
};

bool BecomesPrimary(const TMultiSync& sync, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!sync.IsPrimary() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sync.IsPrimary();
}

// Long enough for a waiting copy to try the lock several times.
constexpr int kSeveralPolls = 3 * TMultiSync::kPollIntervalMs;
// A holder program's start (sanitized, with Qt) takes seconds on a busy machine; the
// bound only ends a test whose holder would never say it.
constexpr int kHolderStartMs = quellix::test::kStartBoundMs;
using quellix::test::kStartBoundMs;

}  // namespace

TEST(MultiSync, KilledHolderHandsOverToWaitingCopy)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Holder first(home.path());
    ASSERT_TRUE(first.WaitForLine("primary", kHolderStartMs)) << first.Errors().toStdString();

    Holder second(home.path());
    ASSERT_TRUE(second.WaitForLine("waiting", kHolderStartMs)) << second.Errors().toStdString();
    EXPECT_FALSE(second.WaitForLine("primary", kSeveralPolls));

    first.Kill();
    EXPECT_TRUE(second.WaitForLine("primary", kStartBoundMs));
    EXPECT_TRUE(QFile::exists(home.filePath("Marvendolix/Quellix/TMultiSyncQuellix.lock")));

    second.Stop();
    EXPECT_TRUE(second.WaitForLine("released", kStartBoundMs));
}

TEST(MultiSync, StoppedHolderHandsOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto first = std::make_unique<TMultiSync>(dir.path());
    ASSERT_TRUE(BecomesPrimary(*first, kStartBoundMs));

    // A second copy in this process contends too: flock locks belong to each open file.
    TMultiSync second(dir.path());
    EXPECT_FALSE(BecomesPrimary(second, kSeveralPolls));
    first.reset();
    EXPECT_TRUE(BecomesPrimary(second, kStartBoundMs));
}

// The copy that takes over hears of it on the election thread the moment it holds
// the lock (the program reads its first counters then), once; a handler removed
// is not called any more.
TEST(MultiSync, TheElectedHandlerIsCalledOnceWhenTheLockIsWon)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto first = std::make_unique<TMultiSync>(dir.path());
    ASSERT_TRUE(BecomesPrimary(*first, kStartBoundMs));

    std::atomic<int> calls{0};
    std::atomic<bool> primaryWhenCalled{false};
    std::atomic<TMultiSync*> watched{nullptr};
    TMultiSync::SetElectedHandler([&] {
        ++calls;
        if (TMultiSync* sync = watched.load())
            primaryWhenCalled = sync->IsPrimary();
    });
    auto second = std::make_unique<TMultiSync>(dir.path());
    watched = second.get();
    EXPECT_FALSE(BecomesPrimary(*second, kSeveralPolls));
    EXPECT_EQ(calls.load(), 0);
    first.reset();
    ASSERT_TRUE(BecomesPrimary(*second, kStartBoundMs));
    QDeadlineTimer deadline(kStartBoundMs);
    while (calls.load() == 0 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(primaryWhenCalled.load());

    // Removed: the next copy's win calls nothing.
    TMultiSync::SetElectedHandler({});
    watched = nullptr;
    auto third = std::make_unique<TMultiSync>(dir.path());
    second.reset();
    ASSERT_TRUE(BecomesPrimary(*third, kStartBoundMs));
    EXPECT_EQ(calls.load(), 1);
}

TEST(MultiSync, StoppedBeforeOwningStaysSecondaryAndReleasesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TMultiSync holder(dir.path());
    ASSERT_TRUE(BecomesPrimary(holder, kStartBoundMs));

    auto waiting = std::make_unique<TMultiSync>(dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(kSeveralPolls));
    waiting->Terminate();
    waiting->WaitFor();
    EXPECT_FALSE(waiting->IsPrimary());
    waiting.reset();

    // The holder still holds: a newcomer keeps waiting.
    EXPECT_TRUE(holder.IsPrimary());
    TMultiSync newcomer(dir.path());
    EXPECT_FALSE(BecomesPrimary(newcomer, kSeveralPolls));
}

TEST(MultiSync, ExecDoesNotInheritTheLock)
{
    // The replaced image must win its own election; an inherited descriptor would
    // still hold the lock and keep it waiting forever. The new image starts as slowly
    // as the first one did, so it gets the same time to say it won.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Holder restarting(home.path(), {"exec"});
    ASSERT_TRUE(restarting.WaitForLine("primary", kHolderStartMs)) << restarting.Errors().toStdString();
    EXPECT_TRUE(restarting.WaitForLine("primary", kHolderStartMs, 2)) << restarting.Errors().toStdString();
    restarting.Stop();
    EXPECT_TRUE(restarting.WaitForLine("released", kStartBoundMs));
}

TEST(MultiSync, UnusableFolderIsAnError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_THROW(TMultiSync(dir.filePath("plain")), std::system_error);
    EXPECT_THROW(TMultiSync(dir.filePath("plain/below")), std::system_error);
}

TEST(MultiSync, DefaultFolderFollowsXdgDataHome)
{
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", "/home/someone");
    const std::pair<const char*, const char*> cases[] = {
        {"/data/xdg", "/data/xdg/Marvendolix/Quellix"},
        {"", "/home/someone/.local/share/Marvendolix/Quellix"},
        {"relative/xdg", "/home/someone/.local/share/Marvendolix/Quellix"},
    };
    for (const auto& [xdg, expected] : cases) {
        qputenv("XDG_DATA_HOME", xdg);
        EXPECT_EQ(TMultiSync::DefaultFolder(), expected) << xdg;
    }
    qputenv("HOME", oldHome);
    if (hadXdg)
        qputenv("XDG_DATA_HOME", oldXdg);
    else
        qunsetenv("XDG_DATA_HOME");
}
