#include "core/multi_sync.h"

#include "core/db.h"

#include "general/log.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quellix {

namespace {

const char kLockFileName[] = "TMultiSyncQuellix.lock";

// mkdir -p with the reason of a failure kept in errno (QDir::mkpath loses it).
void MakeFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "Cannot create folder " + native.toStdString());
    }
    struct stat st{};
    const QByteArray native = QFile::encodeName(clean);
    if (::stat(native.constData(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open folder " + native.toStdString());
    if (!S_ISDIR(st.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(), "Not a folder: " + native.toStdString());
}

}  // namespace

TMultiSync::TMultiSync(const QString& dataFolder)
{
    MakeFolder(dataFolder);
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
    MakeFolder(dataFolder);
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

// Not guarded beyond atomicity: the first call is made on the main thread before
// any reader exists. Never a static object, since it owns a thread.
std::atomic<TMultiSync*> g_multiSync{nullptr};

}  // namespace

TMultiSync& MultiSync()
{
    TMultiSync* sync = g_multiSync.load(std::memory_order_acquire);
    if (!sync) {
        sync = new TMultiSync();
        g_multiSync.store(sync, std::memory_order_release);
    }
    return *sync;
}

void FreeMultiSync()
{
    delete g_multiSync.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace quellix
