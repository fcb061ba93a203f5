// Worker threads: an event object, a thread class with a stop flag, and the
// signalled worker that sleeps on its own event between steps. One-shot work does
// not start a thread of these itself but runs as a job on a TJobRunner
// (general/job_runner.h). The threads here are the long-lived ones: periodic workers
// (TSignalledThread) that hand results to their owner through a TResultPost, or that
// publish their latest values for the owner to read at its own tick (the polled
// router devices); threads that wait on a socket (the peer exchange's); and the
// election, which holds the data folder's lock for the life of the process. A result
// that reaches the main thread goes through a TResultPost, which queues it with
// RunInMainThread: never blocking a joining owner.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <pthread.h>

namespace quellix {

// An event in the Windows sense: auto-reset (a successful wait clears it) or manual.
// A signal that arrives while nobody waits is kept for the next wait.
class TEvent {
public:
    explicit TEvent(bool manualReset = false, bool initialState = false);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    // Waits up to timeoutMs (negative: no time-out). True when signalled, false on time-out.
    bool WaitFor(int timeoutMs);

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_manualReset;
    bool m_signalled;
};

// The thread class: Execute runs on a pthread with the chosen stack size once
// Start is called. A subclass destructor calls StopAndWait first, before its own
// fields go; the base destructor does it again as a safety net.
class TThread {
public:
    static constexpr size_t kDefaultStackSize = 4u * 1024u * 1024u;

    explicit TThread(size_t stackSize = kDefaultStackSize);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Sets the stop flag, then calls TerminatedSet.
    void Terminate();
    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }
    // Waits until Execute has returned; harmless when never started or already joined.
    void WaitFor();
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }

protected:
    virtual void Execute() = 0;
    virtual void TerminatedSet() {}
    // Terminate then WaitFor: what every subclass destructor calls first.
    void StopAndWait();

private:
    static void* ThreadProc(void* arg);

    size_t m_stackSize;
    pthread_t m_handle{};
    bool m_started = false;
    bool m_joined = false;
    std::mutex m_joinLock;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
};

// A periodic worker: Run waits on Wake with its own time-out between steps;
// Terminate signals Wake, so the worker stops at once. An exception that leaves
// Run ends the worker and is logged; nothing else hears of it.
// C++ cannot start a thread after the most-derived constructor has finished, so
// the class that completes construction calls Start() as its last step (or the
// owner does, for a worker it wants suspended); Run therefore always finds every
// field in place.
class TSignalledThread : public TThread {
public:
    explicit TSignalledThread(size_t stackSize = kDefaultStackSize);
    ~TSignalledThread() override;

    // Owners may signal it to make the worker take its next step early.
    TEvent& Wake() { return m_wake; }

protected:
    void TerminatedSet() override;
    void Execute() override;
    virtual void Run() = 0;

private:
    TEvent m_wake;
};

// Gives back to the system what the calling thread's heap holds free: the free
// pages inside it and the free space at its end. A worker that read much on a
// thread of its own calls it once it has let go of what it read: glibc gives a
// thread's heap the threads' own arenas, and malloc_trim leaves such an arena's
// free end where it is (only a large free shrinks it), so that each worker that
// ran on another of them kept its high-water mark for the rest of the run.
void ReleaseThreadHeap();

// Queues fn to run on the thread of `context` (the main thread for the application
// object). Never waits; fn is dropped when context is gone before it runs. The
// queue under TResultPost; workers post through that, not here.
void RunInMainThread(std::function<void()> fn, QObject* context = nullptr);

}  // namespace quellix
