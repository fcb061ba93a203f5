// One way for a window to run a handler's step: under the guard, with what it
// raises shown from the event loop after the handler has returned, so no modal
// box (and no nested event loop) runs inside a slot, timer or event of the window.
// It decides nothing about how the error is shown (the caller's show function,
// usually its services' ShowError) and does not merge boxes of different steps.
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

}  // namespace quellix
