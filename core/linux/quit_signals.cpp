// The Linux half of TQuitSignals: a self-pipe (a non-blocking socket pair) written by
// an async-signal-safe handler and watched by a QSocketNotifier; see quit_signals.h.
#include "core/quit_signals.h"

#include "general/guard.h"
#include "general/log.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; -1 while no object is installed.
std::atomic<int> g_writeFd{-1};
// A lock-free atomic store is safe inside a signal handler.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void QuitSignalHandler(int signal)
{
    const int savedErrno = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    g_requested.store(true);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe means plenty of requests are already waiting: dropping one is fine.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

const std::atomic<bool>& TQuitSignals::Requested()
{
    return g_requested;
}

struct TQuitSignals::TState {
    int Fds[2] = {-1, -1};  // [0] written by the handler, [1] read here
    std::array<struct sigaction, kSignals.size()> Previous{};
    bool Installed = false;
    QSocketNotifier* Notifier = nullptr;
};

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent), m_state(std::make_unique<TState>())
{
    if (g_writeFd.load() >= 0) {
        qCWarning(lcApp) << "quit signals are watched by another object already";
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_state->Fds) != 0) {
        qCWarning(lcApp) << "cannot watch quit signals:" << std::strerror(errno);
        return;
    }
    m_state->Notifier = new QSocketNotifier(m_state->Fds[1], QSocketNotifier::Read, this);
    connect(m_state->Notifier, &QSocketNotifier::activated, this, [this] { Dispatch(); });
    g_writeFd.store(m_state->Fds[0]);

    struct sigaction action {};
    action.sa_handler = QuitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], nullptr, &m_state->Previous[i]);
        // A signal ignored when the program started stays ignored: under nohup the
        // hang-up of the terminal must not end it, nor an interrupt a background job.
        if (m_state->Previous[i].sa_handler == SIG_IGN)
            continue;
        ::sigaction(kSignals[i], &action, nullptr);
    }
    m_state->Installed = true;
}

TQuitSignals::~TQuitSignals()
{
    if (m_state->Installed) {
        for (size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &m_state->Previous[i], nullptr);
        g_writeFd.store(-1);
    }
    delete m_state->Notifier;
    for (int fd : m_state->Fds)
        if (fd >= 0)
            ::close(fd);
}

bool TQuitSignals::Installed() const
{
    return m_state->Installed;
}

void TQuitSignals::Dispatch()
{
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(m_state->Fds[1], buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (!OnQuitRequest)
                continue;
            Guard(lcApp, "the quit request handler", [&] { OnQuitRequest(buffer[i]); });
        }
    }
}

}  // namespace quellix
