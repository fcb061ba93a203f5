// Router queries off the main thread; see router_queries.h.
#include "core/router_queries.h"

#include "general/log.h"
#include "general/threading.h"

#include <exception>

namespace quellix {

bool SnmpQueryWanInterfaces(TCommInfo& info, QStringList& names, const std::atomic<bool>* cancelled)
{
    TCommInfo attempt = info;
    QStringList list;
    QList<int> statuses;
    bool ok = SnmpGetInterfaces(attempt, list, statuses);
    if (!ok && attempt.Version == 1 && !(cancelled && cancelled->load())) {
        attempt.Version = 2;
        list.clear();
        statuses.clear();
        ok = SnmpGetInterfaces(attempt, list, statuses);
    }
    if (!ok)
        return false;
    info.Version = attempt.Version;
    info.MaxRepetitions = attempt.MaxRepetitions;
    names = list;
    return true;
}

class TRouterQueryThread final : public TThread {
public:
    TRouterQueryThread(TRouterQueries::TWork work, TRouterQueries::TDone done, QObject* context,
                       std::shared_ptr<std::atomic<bool>> cancel)
        : m_work(std::move(work)), m_done(std::move(done)), m_context(context), m_cancel(std::move(cancel))
    {
    }
    ~TRouterQueryThread() override { StopAndWait(); }

    void Cancel() { m_cancel->store(true); }

protected:
    void Execute() override
    {
        auto result = std::make_shared<TRouterQueryResult>();
        try {
            m_work(*result, *m_cancel);
        } catch (const std::exception& e) {
            result->Success = false;
            result->Error = QString::fromUtf8(e.what());
        } catch (...) {
            result->Success = false;
            result->Error = QStringLiteral("Unknown error");
        }
        if (m_cancel->load() || !m_done)
            return;
        // The record goes over as a copy without this thread's session, which closes
        // here, on the thread that used it.
        RunInMainThread(
            [done = m_done, result, cancel = m_cancel] {
                if (!cancel->load())
                    done(*result);
            },
            m_context);
    }

private:
    TRouterQueries::TWork m_work;
    TRouterQueries::TDone m_done;
    QObject* m_context;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

TRouterQueries::~TRouterQueries()
{
    Shutdown();
}

bool TRouterQueries::Start(TWork work, TDone done, QObject* context, std::shared_ptr<std::atomic<bool>> cancel)
{
    if (!cancel)
        cancel = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutDown)
        return false;
    ReapFinished();
    auto thread = std::make_unique<TRouterQueryThread>(std::move(work), std::move(done), context, std::move(cancel));
    thread->Start();
    m_threads.push_back(std::move(thread));
    return true;
}

int TRouterQueries::Running()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ReapFinished();
    return static_cast<int>(m_threads.size());
}

void TRouterQueries::Shutdown()
{
    std::vector<std::unique_ptr<TRouterQueryThread>> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shutDown = true;
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread->Cancel();
    // Joined outside the lock: a thread never takes it, but Running() callers should
    // not wait behind a join.
    threads.clear();
}

void TRouterQueries::ReapFinished()
{
    std::erase_if(m_threads, [](const std::unique_ptr<TRouterQueryThread>& t) { return t->Finished(); });
}

namespace {
std::unique_ptr<TRouterQueries> g_routerQueries;
std::mutex g_routerQueriesLock;
}  // namespace

TRouterQueries& RouterQueries()
{
    std::lock_guard<std::mutex> lock(g_routerQueriesLock);
    if (!g_routerQueries)
        g_routerQueries = std::make_unique<TRouterQueries>();
    return *g_routerQueries;
}

void FreeRouterQueries()
{
    std::unique_ptr<TRouterQueries> queries;
    {
        std::lock_guard<std::mutex> lock(g_routerQueriesLock);
        queries.swap(g_routerQueries);
    }
    queries.reset();
}

}  // namespace quellix
