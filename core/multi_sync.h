// The election of the one recording instance per data folder: an exclusive flock
// on a lock file there, held by a dedicated thread for the life of the process.
// Whoever holds it records; a waiting copy takes over by itself when the holder
// ends, is stopped or dies (the kernel drops the lock with the last descriptor).
// It only elects; what a secondary copy refrains from doing is up to its callers.
#pragma once

#include "general/threading.h"

#include <QString>
#include <atomic>
#include <functional>

namespace quellix {

class TMultiSync final : public TThread {
public:
    // How often a waiting copy tries the lock again.
    static constexpr int kPollIntervalMs = 250;

    // Opens (creating when missing) the lock file in dataFolder, creating the folder
    // too, and starts the election thread. Throws std::system_error when the folder
    // or the file cannot be made.
    explicit TMultiSync(const QString& dataFolder = DefaultFolder());
    // Stops the thread (releasing the lock when held) and closes the file.
    ~TMultiSync() override;

    // True once this copy holds the lock; never false again while the object lives.
    // Any thread may read it.
    bool IsPrimary() const { return m_isPrimary.load(std::memory_order_acquire); }

    // $XDG_DATA_HOME (when absolute) or ~/.local/share, then Marvendolix/Quellix.
    static QString DefaultFolder();
    // True when no copy holds the lock at this moment, for a copy that stays out of
    // the election (one recording into memory must not keep a copy that could record
    // into the file from doing so): takes the lock and drops it at once. Throws like
    // the constructor when the folder or the file cannot be made.
    static bool IsLockFree(const QString& dataFolder = DefaultFolder());
    // Called on the election thread the moment this copy becomes the recording
    // instance, so that a copy taking over reads its first counters at once rather
    // than at its next tick. Any thread; empty removes it, and once this returns the
    // handler it replaced is not called any more.
    static void SetElectedHandler(std::function<void()> handler);

protected:
    void TerminatedSet() override;
    void Execute() override;

private:
    QString m_lockPath;
    int m_fd = -1;
    TEvent m_stop;
    std::atomic<bool> m_isPrimary{false};
};

// The process-wide election, created (and started) on the first call. The first
// call is made on the main thread during start-up.
TMultiSync& MultiSync();
// Stops the election and frees it, releasing the lock; harmless when never created.
void FreeMultiSync();

}  // namespace quellix
