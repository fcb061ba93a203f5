// Delivering an automatic report's document: as a mail attachment through the
// program's sender, as a file (written only as a new file or over a regular file of
// the user's own, the name's date macros expanded) or POSTed to a web address; and
// the address redaction and status texts its error messages use. See
// auto_reports.h.
#include "core/auto_reports.h"

#include "core/common.h"
#include "core/os_util.h"
#include "core/settings.h"
#include "general/log.h"
#include "general/str_format.h"
#include "general/url_client.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <map>
#include <utility>

namespace quellix {

namespace {

void SendEmail(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document)
{
    TEmailMessage msg;
    const QString kind = report.Period == rpWeekly    ? env.Texts.WeeklyReport
                         : report.Period == rpMonthly ? env.Texts.MonthlyReport
                                                      : env.Texts.DailyReport;
    const QString product = QString::fromLatin1(kAutoReportProductName);
    msg.Subject = Format(QStringLiteral("[%s] %s %s"), {env.ComputerName, product, kind});
    msg.Body = msg.Subject;
    msg.Attachments.emplace_back(product + AutoReportExtension(report.Format),
                                 AutoReportMimeType(report.Format), document);
    msg.Recipients = report.Target;
    QString error;
    const std::function<bool()> cancelled = env.Cancel.Check();
    // The keyring is asked only now, when a report goes out by e-mail.
    TEmailSettings mail = env.Mail;
    RevealEmailPassword(mail);
    const bool sent = env.SendMail ? env.SendMail(mail, msg, error, cancelled)
                                   : EmailSender().Send(mail, msg, error, cancelled);
    if (!sent)
        throw EAutoReportException(error);
}

// A descriptor closed when the scope ends.
struct TReportFd {
    int Fd = -1;
    TReportFd() = default;
    explicit TReportFd(int fd) : Fd(fd) {}
    TReportFd(const TReportFd&) = delete;
    TReportFd& operator=(const TReportFd&) = delete;
    ~TReportFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Why the target as found must not be replaced; empty when it may. Only a regular
// file of the user's own with no other name is ever written over: a link planted in
// a shared folder, a device, a FIFO or a second name of someone's file are left as
// they are.
QString RefusedTarget(const struct stat& target, const TAutoReportTexts& texts)
{
    if (S_ISLNK(target.st_mode))
        return texts.FileIsLink;
    if (!S_ISREG(target.st_mode))
        return texts.FileNotRegular;
    if (target.st_uid != ::geteuid())
        return texts.FileOfOtherUser;
    if (target.st_nlink > 1)
        return texts.FileHasLinks;
    return {};
}

// Opens the folder of an absolute path one component at a time, never letting the
// kernel follow a link: a link is followed here only when it belongs to the user or
// to root, wherever it stands. Another user's link, in a sticky folder or in a folder
// of that user's own (mode 777 or 755 alike), could send the report onto any file the
// user may write, the victim's own private ones included; the kernel's
// fs.protected_symlinks guards sticky folders only, and only where it is on. The
// user's links (a linked ~/Documents) and the system's work as ever. The descriptor,
// or -1 with errno (EACCES for a link refused, ELOOP after 40 links as the kernel
// counts).
int OpenFolderFollowingSafeLinks(const QByteArray& path)
{
    constexpr int kMaxLinks = 40;
    int links = 0;
    TReportFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.Fd < 0 || !path.startsWith('/'))
        return -1;
    // The components still to walk, the next one last.
    QList<QByteArray> pending = path.split('/');
    std::reverse(pending.begin(), pending.end());
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeLast();
        if (name.isEmpty() || name == ".")
            continue;
        // O_PATH: a folder on the way needs only to be searchable, as for open().
        const int next = ::openat(current.Fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            TReportFd step(next);
            std::swap(current.Fd, step.Fd);
            continue;
        }
        if (errno != ELOOP && errno != ENOTDIR)
            return -1;
        struct stat link {};
        if (::fstatat(current.Fd, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISLNK(link.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (link.st_uid != ::geteuid() && link.st_uid != 0) {
            errno = EACCES;
            return -1;
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return -1;
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t size = ::readlinkat(current.Fd, name.constData(), target.data(), size_t(target.size()));
        if (size < 0)
            return -1;
        if (size >= target.size()) {
            errno = ENAMETOOLONG;
            return -1;
        }
        target.truncate(size);
        if (target.startsWith('/')) {
            TReportFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (root.Fd < 0)
                return -1;
            std::swap(current.Fd, root.Fd);
        }
        // The link's own components come next, relative to the folder that holds it.
        QList<QByteArray> parts = target.split('/');
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            pending.append(*it);
    }
    // A descriptor that can be read and synced, for the rest of the write.
    return ::openat(current.Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void SaveToFile(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document,
                const QDateTime& now)
{
    const QString path = AutoReportFilePath(report, now);
    const auto fail = [&](const QString& reason) {
        return EAutoReportException(Format(env.Texts.CannotWriteFile, {path, reason}));
    };
    const auto failErrno = [&](int error) { return fail(qt_error_string(error)); };
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (path.isEmpty() || name.isEmpty() || name == "." || name == "..")
        throw failErrno(EISDIR);
    // The folders above are reached through no link planted by someone else; the last
    // component is never followed, and everything below is done relative to this
    // folder so a folder swapped in between cannot redirect the write.
    const TReportFd folder(OpenFolderFollowingSafeLinks(QFile::encodeName(info.absolutePath())));
    if (folder.Fd < 0)
        throw failErrno(errno);
    struct stat old {};
    bool exists = true;
    if (::fstatat(folder.Fd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw failErrno(errno);
        exists = false;
    } else if (const QString refused = RefusedTarget(old, env.Texts); !refused.isEmpty()) {
        throw fail(refused);
    }

    // A reader of the target (a web server, a sync client) sees the old file or the
    // whole new one, never a half-written report: the report goes into a new file
    // beside it, which then takes the target's name in one step.
    QByteArray temp;
    TReportFd file;
    for (int attempt = 0; attempt < 100 && file.Fd < 0; ++attempt) {
        temp = '.' + name.left(200) + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        file.Fd = ::openat(folder.Fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           exists ? 0600 : 0666);
        if (file.Fd < 0 && errno != EEXIST)
            throw failErrno(errno);
    }
    if (file.Fd < 0)
        throw failErrno(EEXIST);
    struct TRemoveTemp {
        int Folder;
        const QByteArray& Name;
        bool Keep = false;
        ~TRemoveTemp()
        {
            if (!Keep)
                ::unlinkat(Folder, Name.constData(), 0);
        }
    } removeTemp{folder.Fd, temp};

    // A file written over keeps its permissions (never a set-id bit).
    if (exists && ::fchmod(file.Fd, old.st_mode & 0777) != 0)
        throw failErrno(errno);
    for (qsizetype done = 0; done < document.size();) {
        const ssize_t written = ::write(file.Fd, document.constData() + done, size_t(document.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw failErrno(written < 0 ? errno : EIO);
        done += written;
    }
    if (::fsync(file.Fd) != 0)
        throw failErrno(errno);
    const int closed = ::close(std::exchange(file.Fd, -1));
    if (closed != 0 && errno != EINTR)
        throw failErrno(errno);

    // The target may have changed while the report was written: only the file that
    // was checked is replaced, and a name that was free must still be free.
    if (exists) {
        struct stat current {};
        if (::fstatat(folder.Fd, name.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0)
            throw failErrno(errno);
        if (const QString refused = RefusedTarget(current, env.Texts); !refused.isEmpty())
            throw fail(refused);
        if (!SameFile(old, current))
            throw failErrno(EEXIST);
        if (::renameat(folder.Fd, temp.constData(), folder.Fd, name.constData()) != 0)
            throw failErrno(errno);
    } else if (::renameat2(folder.Fd, temp.constData(), folder.Fd, name.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            throw failErrno(errno);
        // A file system without the no-replace rename: a hard link fails on an
        // existing name just as well.
        if (::linkat(folder.Fd, temp.constData(), folder.Fd, name.constData(), 0) != 0)
            throw failErrno(errno);
        ::unlinkat(folder.Fd, temp.constData(), 0);
    }
    removeTemp.Keep = true;
    // The new name survives a power cut only with its folder synced.
    ::fsync(folder.Fd);
}

void PostHttp(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document)
{
    const QString target = report.Target.trimmed();
    const QUrl url(target, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only the two web schemes, a host, and no user name: the client builds its
    // request from scheme, host, port and path, so credentials in the address would
    // be sent nowhere but could end up in a message.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw EAutoReportException(Format(env.Texts.RefusedAddress, {RedactUrl(target)}));

    TUrlClient client(TUrlClient::TCertificates::Verify);
    client.Timeout = std::max(1, env.HttpTimeout);
    client.FollowRedirects = false;
    client.ContentType = AutoReportMimeType(report.Format) + QStringLiteral("; charset=utf-8");
    client.CAFile = env.CAFile;
    // The answer is only looked at for its status.
    client.MaxBodyBytes = 64 * 1024;
    client.Cancelled = env.Cancel.Check();
    QByteArray response;
    const QString shown = RedactUrl(target);
    if (!client.Request(QStringLiteral("POST"), url.toString(QUrl::FullyEncoded), document, response))
        throw EAutoReportException(
            Format(QStringLiteral("HTTP POST %s: %d %s"), {shown, 0, client.UserErrorText()}));
    const int status = client.StatusCode();
    if (status < 200 || status > 204)
        throw EAutoReportException(
            Format(QStringLiteral("HTTP POST %s: %d %s"), {shown, status, HttpStatusText(status)}));
}

}  // namespace

QString ExpandDateMacros(const QString& text, const QDateTime& at)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    // The report's tokens and the Qt pattern of each (Qt's "m" is the minute).
    static const std::array<std::pair<const char*, const char*>, 17> kTokens{{
        {"y", "yy"},
        {"yy", "yy"},
        {"yyyy", "yyyy"},
        {"m", "M"},
        {"mm", "MM"},
        {"mmm", "MMM"},
        {"mmmm", "MMMM"},
        {"d", "d"},
        {"dd", "dd"},
        {"ddd", "ddd"},
        {"dddd", "dddd"},
        {"h", "H"},
        {"hh", "HH"},
        {"n", "m"},
        {"nn", "mm"},
        {"s", "s"},
        {"ss", "ss"},
    }};
    const QLocale locale;
    QString result = text;
    for (const auto& [token, pattern] : kTokens) {
        const QString macro = QLatin1Char('%') + QString::fromLatin1(token) + QLatin1Char('%');
        if (result.contains(macro, Qt::CaseInsensitive))
            result.replace(macro, locale.toString(at, QString::fromLatin1(pattern)), Qt::CaseInsensitive);
    }
    return result;
}

QString RedactUrl(const QString& url)
{
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid())
        return QStringLiteral("(an invalid address)");
    return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString HttpStatusText(int status)
{
    static const std::map<int, const char*> kTexts{
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    const auto it = kTexts.find(status);
    return it != kTexts.end() ? QString::fromLatin1(it->second) : QString();
}

QString AutoReportFilePath(const TAutoReport& report, const QDateTime& now)
{
    return GetOSUtil().ExpandEnvironment(ExpandDateMacros(report.Target, now));
}

void DeliverAutoReport(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document,
                       const QDateTime& now)
{
    switch (report.Output) {
    case roEmail: SendEmail(report, env, document); break;
    case roFile: SaveToFile(report, env, document, now); break;
    case roHttpPost: PostHttp(report, env, document); break;
    default: throw EAutoReportException(Format(QStringLiteral("Unknown report type %d"), {int(report.Output)}));
    }
}

}  // namespace quellix
