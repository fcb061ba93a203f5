// Router queries that windows start and must never wait for on the main thread:
// each runs as a job on one process-wide registry's job runner, which joins them at
// the program's end. A query's answer reaches the main thread only while
// its window exists and has not cancelled it. A cancelled query ends with the
// request in flight (net-snmp cannot be interrupted; the client's time-out is 1 s
// per request); nothing here reads the database, the settings or libcurl.
#pragma once

#include "core/snmp.h"
#include "general/job_runner.h"

#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quellix {

// The interfaces of a router that are up, as the router dialog lists them. A record
// of version 1 that gets no answer is asked again as SNMPv2c, and keeps version 2
// when that works (routers that switched SNMPv1 off). False with the record's
// version unchanged when neither answers; `cancelled` is checked between the tries.
bool SnmpQueryWanInterfaces(TCommInfo& info, QStringList& names, const std::atomic<bool>* cancelled = nullptr);

// What one query hands back to its window: its record (without the worker's
// session) and its answer.
struct TRouterQueryResult {
    bool Success = false;
    TCommInfo Info;
    QStringList Values;
    QString Error;  // a failure of the client itself (bad target, unknown host)
};

// The registry: a job runner whose jobs fill a TRouterQueryResult.
class TRouterQueries {
public:
    using TWork = std::function<void(TRouterQueryResult& result, const TCancelToken& cancel)>;
    using TDone = std::function<void(const TRouterQueryResult& result)>;

    TRouterQueries() = default;
    // Cancels and joins every query still running.
    ~TRouterQueries() = default;
    TRouterQueries(const TRouterQueries&) = delete;
    TRouterQueries& operator=(const TRouterQueries&) = delete;

    // Runs work as a job; done follows on context's thread unless cancel is set or
    // context is gone by then. An exception of work becomes the result's Error.
    // Refused (false) once Shutdown has run.
    bool Start(TWork work, TDone done, QObject* context, TCancelToken cancel = {});
    // Queries still running (finished ones are reaped here).
    int Running() { return m_jobs.Running(); }
    // Cancels every query and joins them all; Start refuses from then on.
    void Shutdown() { m_jobs.Shutdown(); }

private:
    TJobRunner m_jobs;
};

// The program's registry, made on first use; FreeRouterQueries joins it (at exit).
TRouterQueries& RouterQueries();
void FreeRouterQueries();

}  // namespace quellix
