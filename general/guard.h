// The one guard for every place an exception must not pass: a Qt slot, timer,
// event handler or queued call, a thread's Execute or Run, a callback called from
// C code (SQLite, libmnl, signal dispatch). Guard runs the step, and whatever it
// raises is logged under the step's name and handed to the caller's handler as
// text; nothing leaves. Steps that may fail the same way at every run (each tick,
// each minute) take a TRecurringError, so the failure is reported once until the
// step succeeds again instead of once a second.
//
//   Guard(lcApp, "loading the settings", [&] { Settings().Load(); },
//         [this](const QString& error) { ShowErrorLater(error); });
//
// Code that cleans up and raises again (catch (...) { rollback; throw; }) is not a
// guard and stays as it is.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <utility>

namespace quellix {

// A logging category as Q_DECLARE_LOGGING_CATEGORY declares it (lcApp, lcNet, ...).
using TLogCategory = const QLoggingCategory& (*)();

// The state of a step that can fail at every run: reported the first time, after
// that only logged at debug level until a run succeeds. Not thread-safe: one step,
// one thread.
class TRecurringError {
public:
    // A run failed; true when the failure is to be reported (the first since the
    // step last succeeded).
    bool Failed()
    {
        const bool first = !m_failing;
        m_failing = true;
        return first;
    }
    // A run succeeded; true when it ends a failure (worth a line in the log).
    bool Succeeded()
    {
        const bool wasFailing = m_failing;
        m_failing = false;
        return wasFailing;
    }
    bool Failing() const { return m_failing; }

private:
    bool m_failing = false;
};

// The handler that does nothing beyond the guard's own log line.
struct TLogOnly {
    void operator()(const QString&) const {}
};

// A handler that passes the message on to an owner's error hook as the hook stands
// when the failure comes (set, changed or cleared after this was made); the hook
// must outlive it, as a member hook does for the owner's own steps and workers.
inline auto ReportTo(const std::function<void(const QString&)>& hook)
{
    return [&hook](const QString& error) {
        if (hook)
            hook(error);
    };
}

namespace guard_detail {
// Logs the exception being handled (call inside a catch block only) and answers its
// message; `report` says whether the caller's handler is to hear of it.
QString StepFailed(TLogCategory log, const char* step, TRecurringError* recurring, bool& report) noexcept;
void StepRecovered(TLogCategory log, const char* step) noexcept;
void HandlerFailed(TLogCategory log, const char* step) noexcept;
}  // namespace guard_detail

// Runs body(). Whatever it raises (std::exception or anything else) is logged on
// `log` as "<step> failed: <message>" and passed to onError(message); with a
// recurring state, repeats of a failure are logged at debug level only and do not
// reach onError until the step has succeeded once. An exception from onError is
// logged and dropped. True when body finished.
template <class Body, class OnError = TLogOnly>
bool Guard(TLogCategory log, const char* step, Body&& body, OnError&& onError = {},
           TRecurringError* recurring = nullptr) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        bool report = true;
        const QString message = guard_detail::StepFailed(log, step, recurring, report);
        if (report) {
            try {
                std::forward<OnError>(onError)(message);
            } catch (...) {
                guard_detail::HandlerFailed(log, step);
            }
        }
        return false;
    }
    if (recurring && recurring->Succeeded())
        guard_detail::StepRecovered(log, step);
    return true;
}

// The message of the exception being handled: what() of a std::exception, else
// "Unknown error" in the user's language. Call inside a catch block only.
QString CurrentExceptionText() noexcept;

}  // namespace quellix
