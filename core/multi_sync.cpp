#include "core/multi_sync.h"

#include "core/db.h"

#include "general/files.h"
#include "general/log.h"
#include "general/singleton.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace quellix {

namespace {

const char kLockFileName[] = "TMultiSyncQuellix.lock";

std::mutex g_electedLock;
std::function<void()> g_elected;

}  // namespace

void TMultiSync::SetElectedHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(g_electedLock);
    g_elected = std::move(handler);
}

TMultiSync::TMultiSync(const QString& dataFolder)
{
    MakePrivateFolder(dataFolder);
    m_lockPath = QDir(dataFolder).absoluteFilePath(QLatin1String(kLockFileName));
    const QByteArray native = QFile::encodeName(m_lockPath);
    // Close-on-exec: a restart by exec, or any child, must not inherit the lock and
    // so lock the new image out of its own election.
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open lock file " + native.toStdString());
    try {
        Start();
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

TMultiSync::~TMultiSync()
{
    StopAndWait();
    if (m_fd >= 0)
        ::close(m_fd);
}

QString TMultiSync::DefaultFolder()
{
    // The election guards the database, so it lives beside it.
    return QuellixDataFolder();
}

bool TMultiSync::IsLockFree(const QString& dataFolder)
{
    MakePrivateFolder(dataFolder);
    const QByteArray native = QFile::encodeName(QDir(dataFolder).absoluteFilePath(QLatin1String(kLockFileName)));
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open lock file " + native.toStdString());
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the only descriptor drops the lock.
    ::close(fd);
    return free;
}

void TMultiSync::TerminatedSet()
{
    m_stop.SetEvent();
}

void TMultiSync::Execute()
{
    // A stop that came before the first try wins over a free lock, so a copy
    // stopped early never becomes primary. flock has no wait that a stop can
    // interrupt, hence the polling on the stop event's time-out.
    int timeoutMs = 0;
    while (!m_stop.WaitFor(timeoutMs)) {
        timeoutMs = kPollIntervalMs;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_isPrimary.store(true, std::memory_order_release);
            {
                std::lock_guard<std::mutex> lock(g_electedLock);
                if (g_elected)
                    g_elected();
            }
            m_stop.WaitFor(-1);
            if (::flock(m_fd, LOCK_UN) != 0)
                qCWarning(lcOs, "Cannot release the recording-instance lock: %s", strerror(errno));
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            qCWarning(lcOs, "Recording-instance election ended: %s", strerror(errno));
            return;
        }
    }
}

// --- the global object ---------------------------------------------------------

namespace {
TSingleton<TMultiSync> g_multiSync;
}

TMultiSync& MultiSync()
{
    return g_multiSync.Get();
}

void FreeMultiSync()
{
    g_multiSync.Free();
}

}  // namespace quellix
