// Router queries that windows start and must never wait for on the main thread:
// each runs on a thread of its own, owned by one process-wide registry that joins
// them at the program's end. A query's answer reaches the main thread only while
// its window exists and has not cancelled it. A cancelled query ends with the
// request in flight (net-snmp cannot be interrupted; the client's time-out is 1 s
// per request); nothing here reads the database, the settings or libcurl.
#pragma once

#include "core/snmp.h"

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

class TRouterQueryThread;

class TRouterQueries {
public:
    using TWork = std::function<void(TRouterQueryResult& result, const std::atomic<bool>& cancelled)>;
    using TDone = std::function<void(const TRouterQueryResult& result)>;

    TRouterQueries() = default;
    // Cancels and joins every query still running.
    ~TRouterQueries();
    TRouterQueries(const TRouterQueries&) = delete;
    TRouterQueries& operator=(const TRouterQueries&) = delete;

    // Runs work on a new thread; done follows on context's thread unless cancel is
    // set or context is gone by then. An exception of work becomes the result's
    // Error. Refused (false) once Shutdown has run.
    bool Start(TWork work, TDone done, QObject* context, std::shared_ptr<std::atomic<bool>> cancel);
    // Threads still running (finished ones are reaped here).
    int Running();
    // Sets every query's cancel flag and joins them all; Start refuses from then on.
    void Shutdown();

private:
    void ReapFinished();

    std::mutex m_lock;
    bool m_shutDown = false;
    std::vector<std::unique_ptr<TRouterQueryThread>> m_threads;
};

// The program's registry, made on first use; FreeRouterQueries joins it (at exit).
TRouterQueries& RouterQueries();
void FreeRouterQueries();

}  // namespace quellix
