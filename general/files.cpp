// File names and private folders; see files.h.
#include "general/files.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quellix {

namespace {

// fsync on a folder makes its entries durable. File systems that cannot sync a
// folder (EINVAL) have nothing to make durable this way.
void SyncFolderOrThrow(const QByteArray& native)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open folder " + native.toStdString());
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL && error != EROFS)
        throw std::system_error(error, std::generic_category(), "Cannot sync folder " + native.toStdString());
}

}  // namespace

void SyncFolder(const QString& folder)
{
    SyncFolderOrThrow(QFile::encodeName(QDir::cleanPath(QDir(folder).absolutePath())));
}

QString FileBase(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            return path.mid(i + 1);
    }
    return path;
}

void MakePrivateFolder(const QString& folder)
{
    // mkdir level by level: QDir::mkpath loses errno and makes every level 0755.
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    QByteArray parent = QByteArrayLiteral("/");
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) == 0) {
            // A power cut must not take back a folder the data file is then written
            // into: the new folder's own entries, and its entry in the parent.
            SyncFolderOrThrow(native);
            SyncFolderOrThrow(parent);
        } else if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "Cannot create folder " + native.toStdString());
        }
        parent = native;
    }
    struct stat st{};
    const QByteArray native = QFile::encodeName(clean);
    if (::stat(native.constData(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open folder " + native.toStdString());
    if (!S_ISDIR(st.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(), "Not a folder: " + native.toStdString());
}

}  // namespace quellix
