#include "general/threading.h"

#include "general/guard.h"
#include "general/log.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <stdexcept>

namespace quellix {

// --- TEvent --------------------------------------------------------------------

TEvent::TEvent(bool manualReset, bool initialState)
    : m_manualReset(manualReset), m_signalled(initialState)
{
}

void TEvent::SetEvent()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = true;
    }
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

bool TEvent::WaitFor(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const auto ready = [this] { return m_signalled; };
    if (timeoutMs < 0)
        m_cond.wait(guard, ready);
    else if (!m_cond.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

// --- TThread -------------------------------------------------------------------

TThread::TThread(size_t stackSize) : m_stackSize(stackSize) {}

TThread::~TThread()
{
    StopAndWait();
}

void TThread::Start()
{
    if (m_started)
        return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, m_stackSize);
    const int rc = pthread_create(&m_handle, &attr, &TThread::ThreadProc, this);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error(std::string("Cannot create thread: ") + std::strerror(rc));
    m_started = true;
}

void* TThread::ThreadProc(void* arg)
{
    auto* self = static_cast<TThread*>(arg);
    // Nothing may unwind out of the thread's start routine.
    Guard(lcApp, "a thread's Execute", [self] { self->Execute(); });
    self->m_finished.store(true, std::memory_order_release);
    return nullptr;
}

void TThread::Terminate()
{
    m_terminated.store(true, std::memory_order_release);
    TerminatedSet();
}

void TThread::WaitFor()
{
    std::lock_guard<std::mutex> guard(m_joinLock);
    if (!m_started || m_joined)
        return;
    if (pthread_equal(pthread_self(), m_handle)) {
        // A thread cannot join itself; detach so its resources go when it ends.
        pthread_detach(m_handle);
    } else {
        pthread_join(m_handle, nullptr);
    }
    m_joined = true;
}

void TThread::StopAndWait()
{
    if (m_started && !m_joined) {
        Terminate();
        WaitFor();
    }
}

// --- TSignalledThread ----------------------------------------------------------

TSignalledThread::TSignalledThread(size_t stackSize) : TThread(stackSize) {}

TSignalledThread::~TSignalledThread()
{
    StopAndWait();
}

void TSignalledThread::TerminatedSet()
{
    m_wake.SetEvent();
}

void TSignalledThread::Execute()
{
    // A worker's failure ends it; its owner sees only the absent work, the log the reason.
    Guard(lcApp, "a worker's Run", [this] { Run(); });
}

// --- heap ----------------------------------------------------------------------

void ReleaseThreadHeap()
{
    // A block above glibc's 64 KiB consolidation mark and below the mapping threshold
    // (128 KiB, which the program fixes) comes from the thread's arena; freed, it
    // joins the free end, and a free that large makes glibc shrink that end to its
    // pad. Volatile, so that the pair is not optimised away.
    constexpr size_t kBlock = 96 * 1024;
    void* volatile block = std::malloc(kBlock);
    std::free(block);
    // The free pages between the blocks still in use, in every arena.
    ::malloc_trim(0);
}

// --- main-thread calls ---------------------------------------------------------

void RunInMainThread(std::function<void()> fn, QObject* context)
{
    QObject* target = context ? context : QCoreApplication::instance();
    if (!target)
        return;
    QPointer<QObject> guard(target);
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn), guard]() {
            if (guard)
                Guard(lcApp, "a queued call", fn);
        },
        Qt::QueuedConnection);
}

}  // namespace quellix
