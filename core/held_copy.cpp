// The private copies of the usage database, held while in use and swept when left;
// see held_copy.h.
#include "core/held_copy.h"

#include "general/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellix {

TPrivateCopyHold::TPrivateCopyHold(int fd) : m_fd(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1)
{
    if (m_fd >= 0)
        m_locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

bool TPrivateCopyHold::Holds(const QString& path) const
{
    struct stat held {};
    struct stat named {};
    return m_locked && ::fstat(m_fd, &held) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
           && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

namespace {

std::function<void(const QString&)> g_copyMadeHook;

}  // namespace

void SetCopyMadeHook(std::function<void(const QString& path)> hook)
{
    g_copyMadeHook = std::move(hook);
}

THeldCopy MakeHeldCopy(const QString& pattern, QString& error)
{
    // A removal needs another start's sweep at that very moment: a few tries are
    // plenty, and each one that fails was taken by a sweep that then has ended.
    constexpr int kTries = 4;
    for (int i = 0; i < kTries; ++i) {
        THeldCopy copy;
        copy.File = std::make_unique<QTemporaryFile>(pattern);
        if (!copy.File->open()) {
            error = copy.File->errorString();
            return {};
        }
        if (g_copyMadeHook)
            g_copyMadeHook(copy.File->fileName());
        copy.Hold = std::make_unique<TPrivateCopyHold>(copy.File->handle());
        if (copy.Hold->Holds(copy.File->fileName()))
            return copy;
        // Already gone or going: the name is not ours to remove.
        copy.File->setAutoRemove(false);
    }
    error = QStringLiteral("every copy made was removed by another start at once");
    return {};
}

TPrivateCopyHold::~TPrivateCopyHold()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RemoveLeftCopies(const QString& folder)
{
    for (const QString& kind : {QStringLiteral(".Quellix-check-"), QStringLiteral(".Quellix-salvage-")}) {
        const QStringList names =
            QDir(folder).entryList({kind + QStringLiteral("*.db3")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            // Not blocking: a FIFO under a copy's name (in a folder every user may
            // write to) would hold the open, and the start, until a writer came.
            const int fd =
                ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
                && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                QFile::remove(path);
                QFile::remove(path + QStringLiteral("-journal"));
                qCInfo(lcDb).noquote() << "removed the copy" << path << "that an earlier run left";
            }
            ::close(fd);
        }
        // A journal whose copy is gone.
        const QStringList journals = QDir(folder).entryList({kind + QStringLiteral("*.db3-journal")},
                                                            QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : journals) {
            const QString path = folder + QLatin1Char('/') + name;
            const QString copy = path.left(path.size() - int(sizeof "-journal" - 1));
            struct stat st {};
            if (!QFileInfo::exists(copy) && ::lstat(QFile::encodeName(path).constData(), &st) == 0
                && st.st_uid == ::geteuid())
                QFile::remove(path);
        }
    }
}

}  // namespace quellix
