// File names and private folders; see files.h.
#include "general/files.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace quellix {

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

}  // namespace quellix
