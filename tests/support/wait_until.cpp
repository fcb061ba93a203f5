/*
 * Polls the condition from the calling thread with a sleep between checks, testing it before the
 * deadline so that one already met succeeds even with a timeout of 0.
 */
#include "support/wait_until.h"

#include <QDeadlineTimer>
#include <QThread>

namespace quellix::test {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
    return true;
}

}  // namespace quellix::test
