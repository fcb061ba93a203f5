// The way every one-shot background job runs (work that ends by itself: a download,
// a mail, a report run, a router query, the usage queries' sums): TJobRunner starts
// each job's work on a thread of its own, hands its done step to the main thread,
// where its owner lives, and joins every job when it is shut down or destroyed. A
// job is abandoned through its one TCancelToken; its done step is dropped when the
// token is set or the owner is gone by the time it would run, so a late result never
// reaches a window that has closed or a list that has moved on. TResultPost is that
// rule on its own, for the threads that are no job (see threading.h). Jobs are TJob
// objects or a pair of functions.
#pragma once

#include "general/threading.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quellix {

// Shared by a job and those who may abandon it; copies share one flag.
class TCancelToken {
public:
    TCancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    void Cancel() const { m_flag->store(true, std::memory_order_release); }
    bool Cancelled() const { return m_flag->load(std::memory_order_acquire); }
    // The flag itself, for code that polls an atomic (SNMP retries).
    const std::atomic<bool>& Flag() const { return *m_flag; }
    // A check for code that polls a function (transfers); it keeps the flag alive.
    std::function<bool()> Check() const
    {
        return [flag = m_flag] { return flag->load(std::memory_order_acquire); };
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// The one rule for a worker's result on its way to its owner: Post queues a step to
// the main thread (or to the thread of `queue`) and it runs there unless the token is
// set or the owner, when one was given, is gone by then. Post never waits, so a worker
// may post while the main thread joins it. The job runner's done steps go this way,
// and so does every other result a thread hands over to the main thread: the
// periodic workers' (the speed test, the network-configuration and uptime monitors),
// a download's progress, a mail's failure, the election's word that this copy
// records. A worker that goes before its owner sets the token as it goes; an owner
// that goes first is a QObject given as owner.
class TResultPost {
public:
    // owner: made on the main thread, where it is asked too. queue: an object whose
    // thread runs the steps and which outlives every Post; its pending steps can then
    // be run early (QCoreApplication::sendPostedEvents). Null: the application's.
    explicit TResultPost(TCancelToken token = {}, QObject* owner = nullptr, QObject* queue = nullptr)
        : m_token(std::move(token)), m_owner(owner), m_hasOwner(owner != nullptr), m_queue(queue)
    {
    }

    // Any thread.
    void Post(std::function<void()> step) const;
    const TCancelToken& Token() const { return m_token; }

private:
    const TCancelToken m_token;
    const QPointer<QObject> m_owner;
    const bool m_hasOwner;
    QObject* const m_queue;
};

// One job: Execute on the worker, then Done on the owner's thread unless the job was
// cancelled or its owner is gone. The runner keeps the job alive until both have run
// or been dropped; it may be destroyed on either thread.
class TJob {
public:
    virtual ~TJob() = default;
    virtual void Execute(const TCancelToken& token) = 0;
    virtual void Done() {}
};

class TJobRunner {
public:
    using TWork = std::function<void(const TCancelToken& token)>;
    using TDone = std::function<void()>;

    explicit TJobRunner(size_t stackSize = TThread::kDefaultStackSize);
    // Shutdown: cancels and joins every job still running.
    ~TJobRunner();
    TJobRunner(const TJobRunner&) = delete;
    TJobRunner& operator=(const TJobRunner&) = delete;

    // Starts job on a new thread. Done follows on the main thread (where owners
    // live) unless token is set or owner (when given) is gone by then. An exception that
    // leaves Execute is logged and Done still runs, so an owner waiting for the job
    // always hears of its end. False (nothing started) once Shutdown has run; throws
    // when no thread can be made.
    bool Start(std::shared_ptr<TJob> job, QObject* owner = nullptr, TCancelToken token = {});
    bool Start(TWork work, TDone done = {}, QObject* owner = nullptr, TCancelToken token = {});
    // The same for work that hands a value to done.
    template <class TResult>
    bool Run(std::function<TResult(const TCancelToken&)> work, std::function<void(const TResult&)> done,
             QObject* owner = nullptr, TCancelToken token = {})
    {
        auto result = std::make_shared<TResult>();
        return Start([work = std::move(work), result](const TCancelToken& t) { *result = work(t); },
                     done ? TDone([done = std::move(done), result] { done(*result); }) : TDone(), owner,
                     std::move(token));
    }

    // Jobs whose threads have not yet been joined (finished ones are reaped here).
    int Running();
    // Cancels every job and joins its thread; their done steps are dropped. The runner
    // takes new jobs afterwards.
    void CancelAll();
    // Joins every job without cancelling it (done steps may still be queued).
    void WaitAll();
    // CancelAll, and Start refuses from then on. At the quit.
    void Shutdown();

private:
    class TJobThread;
    std::vector<std::unique_ptr<TJobThread>> TakeAll();
    void ReapFinished();

    const size_t m_stackSize;
    std::mutex m_lock;
    bool m_shutDown = false;
    std::vector<std::unique_ptr<TJobThread>> m_threads;
};

}  // namespace quellix
