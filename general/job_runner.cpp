// The job runner's threads, their hand-over to the owner's thread and the joins;
// see job_runner.h.
#include "general/job_runner.h"

#include "general/guard.h"
#include "general/log.h"

#include <algorithm>
#include <iterator>

namespace quellix {

namespace {

// The function pair as a job.
class TFunctionJob final : public TJob {
public:
    TFunctionJob(TJobRunner::TWork work, TJobRunner::TDone done) : m_work(std::move(work)), m_done(std::move(done)) {}

    void Execute(const TCancelToken& token) override
    {
        if (m_work)
            m_work(token);
    }
    void Done() override
    {
        if (m_done)
            m_done();
    }

private:
    const TJobRunner::TWork m_work;
    const TJobRunner::TDone m_done;
};

}  // namespace

void TCancelToken::Cancel() const
{
    std::lock_guard<std::mutex> lock(m_state->Lock);
    if (m_state->Flag.exchange(true, std::memory_order_acq_rel))
        return;  // the steps ran at the first cancel
    for (const auto& step : m_state->Steps)
        step.second();
}

TCancelToken::TOnCancel::TOnCancel(const TCancelToken& token, std::function<void()> step) : m_state(token.m_state)
{
    std::lock_guard<std::mutex> lock(m_state->Lock);
    if (m_state->Flag.load(std::memory_order_acquire))
        return;
    m_id = ++m_state->NextStep;
    m_state->Steps.emplace_back(m_id, std::move(step));
    m_armed = true;
}

TCancelToken::TOnCancel::~TOnCancel()
{
    if (!m_armed)
        return;
    // Waits for a cancel running the step: what it touches may go after this.
    std::lock_guard<std::mutex> lock(m_state->Lock);
    std::erase_if(m_state->Steps, [this](const auto& step) { return step.first == m_id; });
}

void TResultPost::Post(std::function<void()> step) const
{
    if (m_token.Cancelled())
        return;
    // Never waited for: the main thread may be the one joining the poster. Queued to
    // the application (or the queue object), not to the owner, which may go
    // meanwhile: the guarded pointer is asked on the main thread, where owners live
    // and die.
    RunInMainThread(
        [step = std::move(step), owner = m_owner, hasOwner = m_hasOwner, token = m_token] {
            if (token.Cancelled() || (hasOwner && !owner))
                return;
            step();
        },
        m_queue);
}

class TJobRunner::TJobThread final : public TThread {
public:
    TJobThread(size_t stackSize, std::shared_ptr<TJob> job, QObject* owner, TCancelToken token)
        : TThread(stackSize), m_job(std::move(job)), m_post(std::move(token), owner)
    {
    }
    ~TJobThread() override { StopAndWait(); }

protected:
    void Execute() override
    {
        Guard(lcApp, "a background job", [this] { m_job->Execute(m_post.Token()); });
        m_post.Post([job = m_job] { job->Done(); });
    }
    void TerminatedSet() override { m_post.Token().Cancel(); }

private:
    const std::shared_ptr<TJob> m_job;
    const TResultPost m_post;  // its owner pointer made on the starting thread
};

TJobRunner::TJobRunner(size_t stackSize) : m_stackSize(stackSize) {}

TJobRunner::~TJobRunner()
{
    Shutdown();
}

bool TJobRunner::Start(std::shared_ptr<TJob> job, QObject* owner, TCancelToken token)
{
    if (!job)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_shutDown)
        return false;
    ReapFinished();
    auto thread = std::make_unique<TJobThread>(m_stackSize, std::move(job), owner, std::move(token));
    thread->Start();
    m_threads.push_back(std::move(thread));
    return true;
}

bool TJobRunner::Start(TWork work, TDone done, QObject* owner, TCancelToken token)
{
    return Start(std::make_shared<TFunctionJob>(std::move(work), std::move(done)), owner, std::move(token));
}

int TJobRunner::Running()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ReapFinished();
    return static_cast<int>(m_threads.size());
}

std::vector<std::unique_ptr<TJobRunner::TJobThread>> TJobRunner::TakeAll()
{
    std::vector<std::unique_ptr<TJobThread>> threads;
    std::lock_guard<std::mutex> guard(m_lock);
    threads.swap(m_threads);
    return threads;
}

void TJobRunner::CancelAll()
{
    std::vector<std::unique_ptr<TJobThread>> threads = TakeAll();
    // Every token first, so the jobs wind down side by side; joined outside the lock.
    for (auto& thread : threads)
        thread->Terminate();
    threads.clear();
}

void TJobRunner::WaitAll()
{
    std::vector<std::unique_ptr<TJobThread>> threads = TakeAll();
    for (auto& thread : threads)
        thread->WaitFor();
}

void TJobRunner::Shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shutDown = true;
    }
    CancelAll();
}

void TJobRunner::ReapFinished()
{
    // Finished threads have queued their last step already; the join is immediate,
    // and joined first so that their destruction does not cancel the queued step.
    std::erase_if(m_threads, [](const std::unique_ptr<TJobThread>& t) {
        if (!t->Finished())
            return false;
        t->WaitFor();
        return true;
    });
}

void TAwaitedJob::TEnd::Set()
{
    std::lock_guard<std::mutex> lock(Lock);
    Ended = true;
    Cond.notify_all();
}

TAwaitedJob::TAwaitedJob(TJobRunner::TWork work, TCancelToken token)
    : m_token(std::move(token)), m_end(std::make_shared<TEnd>())
{
    m_runner.Start(
        [work = std::move(work), end = m_end](const TCancelToken& t) {
            struct TMark {
                TEnd& End;
                ~TMark() { End.Set(); }
            } mark{*end};
            work(t);
        },
        {}, nullptr, m_token);
}

TAwaitedJob::TAwaitedJob(TJobRunner::TWork work, const TQueue& queue, TCancelToken token)
    : m_token(std::move(token)), m_end(std::make_shared<TEnd>())
{
    // Ends the job as the last copy of the step goes: after the work, or unrun.
    struct TStep {
        TJobRunner::TWork Work;
        TCancelToken Token;
        std::shared_ptr<TEnd> End;
        ~TStep()
        {
            if (End)
                End->Set();
        }
    };
    auto step = std::make_shared<TStep>();
    step->Work = std::move(work);
    step->Token = m_token;
    step->End = m_end;
    queue([step = std::move(step)] {
        step->Work(step->Token);
        step->End->Set();
    });
}

bool TAwaitedJob::Ended() const
{
    std::lock_guard<std::mutex> lock(m_end->Lock);
    return m_end->Ended;
}

void TAwaitedJob::Wait() const
{
    std::unique_lock<std::mutex> lock(m_end->Lock);
    m_end->Cond.wait(lock, [this] { return m_end->Ended; });
}

void TAwaitedJob::Stop() noexcept
{
    m_token.Cancel();
    m_runner.Shutdown();
    // A job joined before its work began ends here.
    m_end->Set();
}

}  // namespace quellix
