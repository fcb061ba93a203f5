// The way every one-shot background job runs (work that ends by itself: a download,
// a mail, a report run, a router query): TJobRunner starts each job's work on a
// thread of its own, hands its done step to the main thread, where its owner
// lives, and joins every job when it is shut down or destroyed. A
// job is abandoned through its one TCancelToken; its done step is dropped when the
// token is set or the owner is gone by the time it would run, so a late result never
// reaches a window that has closed or a list that has moved on. TResultPost is that
// rule on its own, for the threads that are no job (see threading.h). Jobs are TJob
// objects or a pair of functions.
//
// An owner that waits: where the owner itself needs the job's end rather than a done
// step (the database's checks, whose verdict a write waits for; the salvage of a
// damaged file; the usage sums a query takes when they are in), the job is a
// TAwaitedJob: the owner asks whether it has ended, waits for its end, or abandons
// it. The wait is for the end, never for a time: an abandoned job ends soon, since
// its token's cancel steps (TCancelToken::TOnCancel) interrupt what it waits on.
#pragma once

#include "general/threading.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quellix {

// Shared by a job and those who may abandon it; copies share one flag.
class TCancelToken {
    struct TState {
        std::atomic<bool> Flag{false};
        std::mutex Lock;  // the cancel's steps run under it (TOnCancel)
        std::vector<std::pair<uint64_t, std::function<void()>>> Steps;
        uint64_t NextStep = 0;
    };

public:
    TCancelToken() : m_state(std::make_shared<TState>()) {}

    // Sets the token; the first cancel also runs the steps armed on it (TOnCancel).
    // Any thread.
    void Cancel() const;
    bool Cancelled() const { return m_state->Flag.load(std::memory_order_acquire); }
    // The flag itself, for code that polls an atomic (SNMP retries).
    const std::atomic<bool>& Flag() const { return m_state->Flag; }
    // A check for code that polls a function (transfers); it keeps the flag alive.
    std::function<bool()> Check() const
    {
        return [state = m_state] { return state->Flag.load(std::memory_order_acquire); };
    }

    // While it lives, a cancel of the token runs step, on the cancelling thread and
    // under the token's lock, which the guard's end takes too: what the step touches
    // (a connection whose statement it interrupts) may go once the guard has gone,
    // never while the step runs. The step must not touch the token. Not armed when
    // the token was set before: the work has nothing left to do then.
    class TOnCancel {
    public:
        TOnCancel(const TCancelToken& token, std::function<void()> step);
        ~TOnCancel();
        TOnCancel(const TOnCancel&) = delete;
        TOnCancel& operator=(const TOnCancel&) = delete;

        bool Armed() const { return m_armed; }

    private:
        const std::shared_ptr<TState> m_state;
        uint64_t m_id = 0;
        bool m_armed = false;
    };

private:
    std::shared_ptr<TState> m_state;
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

// One job its owner waits for (see above), on a runner of its own. Its result, if it
// has one, is written by the work before it ends and read by the owner once Ended or
// Wait says so: the end orders the two. Started by the constructor; the destructor
// stops it.
class TAwaitedJob {
public:
    // Starts work; throws when no thread can be made.
    explicit TAwaitedJob(TJobRunner::TWork work, TCancelToken token = {});
    // A worker of its own that must run the work itself (the keyring's one thread):
    // queue takes the job's step, to run it or to let it go. The job ends once the
    // work has returned, or once the step goes unrun: refused by the queue, or let go
    // by a worker that closes; nobody needs to be told which. Such a job is not
    // joined by Stop, which ends the wait only: the work must own what it uses.
    using TQueue = std::function<void(std::function<void()> step)>;
    TAwaitedJob(TJobRunner::TWork work, const TQueue& queue, TCancelToken token = {});
    ~TAwaitedJob() { Stop(); }
    TAwaitedJob(const TAwaitedJob&) = delete;
    TAwaitedJob& operator=(const TAwaitedJob&) = delete;

    // Whether the work has returned (or was stopped). Any thread.
    bool Ended() const;
    // Until the work has returned, or Stop has joined it. Any thread but the job's.
    void Wait() const;
    // Abandons the job: its token set, without waiting.
    void Cancel() const { m_token.Cancel(); }
    // Cancel, and joins the job; waiters go on.
    void Stop() noexcept;
    const TCancelToken& Token() const { return m_token; }

private:
    struct TEnd {
        mutable std::mutex Lock;
        mutable std::condition_variable Cond;
        bool Ended = false;
        void Set();
    };

    const TCancelToken m_token;
    const std::shared_ptr<TEnd> m_end;
    TJobRunner m_runner;  // declared last: joined before the rest goes
};

}  // namespace quellix
