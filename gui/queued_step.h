// One way for a window to run a handler's step: under the guard, with what it
// raises shown from the event loop after the handler has returned, so no modal
// box (and no nested event loop) runs inside a slot, timer or event of the window.
// It decides nothing about how the error is shown (the caller's show function,
// usually its services' ShowError). Boxes of different steps are not merged, except
// by a window that keeps a TErrorBox: one box at a time.
#pragma once

#include "general/guard.h"
#include "general/log.h"

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

namespace quellix {

// Queues show(text) on context's thread; dropped when context is gone by then. A
// failure of show is logged under "showing an error" and goes no further.
void PostError(QObject& context, std::function<void(const QString&)> show, const QString& text);

// Runs body under the guard (logged on lcGui under name); a failure reaches show
// through PostError, a recurring one only the first time until the step works
// again. True when body finished.
template <class Body>
bool QueuedStep(QObject& context, const char* name, Body&& body, std::function<void(const QString&)> show,
                TRecurringError* recurring = nullptr)
{
    return Guard(
        lcGui, name, std::forward<Body>(body),
        [&context, &show](const QString& error) { PostError(context, std::move(show), error); }, recurring);
}

// One box at a time, for a window whose steps fail in bursts (several steps of one
// tick, or ticks that run inside the open box's own event loop): an error reported
// while another is queued or on screen is dropped; the guard that caught it has
// logged it already. Lives as long as its context (a member of it, usually).
class TErrorBox {
public:
    // Failures of the steps run through it are logged on log.
    TErrorBox(QObject& context, std::function<void(const QString&)> show, TLogCategory log = lcGui);
    TErrorBox(const TErrorBox&) = delete;
    TErrorBox& operator=(const TErrorBox&) = delete;

    // PostError of text, unless a box is queued or open.
    void Post(const QString& text);
    // A box is queued or open.
    bool Pending() const { return m_pending; }
    TLogCategory Log() const { return m_log; }

private:
    QObject& m_context;
    std::function<void(const QString&)> m_show;
    TLogCategory m_log;
    bool m_pending = false;
};

// QueuedStep whose failure goes to the window's one box.
template <class Body>
bool QueuedStep(TErrorBox& box, const char* name, Body&& body, TRecurringError* recurring = nullptr)
{
    return Guard(
        box.Log(), name, std::forward<Body>(body), [&box](const QString& error) { box.Post(error); }, recurring);
}

}  // namespace quellix
