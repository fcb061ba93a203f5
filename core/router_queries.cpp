// Router queries off the main thread; see router_queries.h.
#include "core/router_queries.h"

#include "general/log.h"

#include <exception>

namespace quellix {

// Runs router queries as jobs that turn exceptions into error results, started through one
// process-wide registry guarded by a mutex. Each job fills a shared result record that its
// completion callback reads afterwards. The interface query blocks its caller and uses no registry
// state, so it can run inside such a job.
bool SnmpQueryWanInterfaces(TCommInfo& info, QStringList& names, const std::atomic<bool>* cancelled)
{
    // Both tries work on a copy, so a failure leaves the caller's record and names untouched.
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

bool TRouterQueries::Start(TWork work, TDone done, QObject* context, TCancelToken cancel)
{
    // Shared by the job and its callback, so the record outlives this call.
    auto result = std::make_shared<TRouterQueryResult>();
    return m_jobs.Start(
        [work = std::move(work), result](const TCancelToken& token) {
            try {
                work(*result, token);
            } catch (const std::exception& e) {
                // Work may have set Success before it threw.
                result->Success = false;
                result->Error = QString::fromUtf8(e.what());
            } catch (...) {
                result->Success = false;
                result->Error = QStringLiteral("Unknown error");
            }
            // The record goes over without the session the work opened, which closes
            // here, on the thread that used it.
            result->Info.Session = TSnmpSessionSlot();
        },
        done ? TJobRunner::TDone([done = std::move(done), result] { done(*result); }) : TJobRunner::TDone(), context,
        std::move(cancel));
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
    // Declared outside the locked block: destroying the registry joins its jobs, and a job calling
    // RouterQueries() would deadlock if the mutex were still held.
    std::unique_ptr<TRouterQueries> queries;
    {
        std::lock_guard<std::mutex> lock(g_routerQueriesLock);
        queries.swap(g_routerQueries);
    }
    queries.reset();
}

}  // namespace quellix
