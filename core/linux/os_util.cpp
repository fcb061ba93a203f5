// Linux half of the operating-system services. Programs are started with an
// argument vector (QProcess::startDetached or execv), never through a shell, so
// a file name can never become a command. No state is kept but whether an XDG
// folder failed to be made (to log it once): any thread may ask.
#include "core/linux/os_util.h"

#include "core/display_services.h"
#include "general/files.h"
#include "general/guard.h"
#include "general/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

namespace quellix {

std::unique_ptr<TOSUtil> CreatePlatformOSUtil()
{
    return std::make_unique<TPlatformOSUtil>();
}

namespace {

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString HomeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return QFile::decodeName(found->pw_dir);
    return QString();
}

// An XDG base folder: the variable when it holds an absolute path (the XDG rule:
// relative values are ignored), else the default under the home folder. Created
// with mode 0700 when missing; a folder that cannot be made is still named, so the
// caller's own file operations fail there instead of landing somewhere else.
QString XdgFolder(const char* variable, const char* fallback)
{
    QString dir = qEnvironmentVariable(variable);
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) {
        const QString home = HomeFolder();
        if (home.isEmpty())
            return QString();
        dir = home + QLatin1Char('/') + QLatin1String(fallback);
    }
    dir = QDir::cleanPath(dir);
    {
        // The folders are asked for every second (the election's lock file lives in
        // the data folder): a folder that cannot be made is logged once, and again
        // only after it could be made or found in between. Any thread may ask.
        static std::mutex mutex;
        static std::map<QString, TRecurringError> failures;
        std::lock_guard lock(mutex);
        TRecurringError& failure = failures[QString::fromLatin1(variable)];
        if (!QFileInfo(dir).isDir())
            Guard(lcOs, "creating an XDG folder", [&] { MakePrivateFolder(dir); }, TLogOnly{}, &failure);
        else if (failure.Succeeded())
            qCInfo(lcOs).noquote() << "the XDG folder" << dir << "exists now";
    }
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString FindProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

// A relative file name that begins with '-' would read as an option to the
// program we hand it to; "./" keeps it a file name.
QString FileArgument(const QString& fileName)
{
    if (fileName.startsWith(QLatin1Char('-')))
        return QStringLiteral("./") + fileName;
    return fileName;
}

bool StartDetached(const QString& program, const QStringList& args)
{
    qint64 pid = 0;
    if (!QProcess::startDetached(program, args, QString(), &pid)) {
        qCWarning(lcOs) << "cannot start" << program;
        return false;
    }
    return true;
}

bool IsNameStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool IsNameChar(QChar c)
{
    return IsNameStart(c) || (c >= u'0' && c <= u'9');
}

bool LookUp(const QString& name, QString& value)
{
    if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QChar(0)))
        return false;
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return false;
    value = qEnvironmentVariable(key.constData());
    return true;
}

QString ProgramPath()
{
    QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // After an update replaced the file, the link names the old one as deleted;
    // the restart should start the program now at that path.
    static const QLatin1String kDeleted(" (deleted)");
    if (path.endsWith(kDeleted))
        path.chop(kDeleted.size());
    return path;
}

QStringList OwnArguments()
{
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    QStringList args;
    if (!cmdline.open(QIODevice::ReadOnly))
        return args;
    const QList<QByteArray> parts = cmdline.readAll().split('\0');
    // The text ends with a NUL, which leaves one empty part at the end.
    for (qsizetype i = 1; i + 1 < parts.size(); ++i)
        args << QFile::decodeName(parts.at(i));
    return args;
}

TDateTime FromTimestamp(const statx_timestamp& ts)
{
    const qint64 ms = qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return FromQDateTime(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime());
}

}  // namespace

std::optional<uint> TPlatformOSUtil::ReadPortalColorScheme(const QDBusConnection& bus, int timeoutMs)
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Read answers a variant inside a variant; unwrap however deep it comes.
    QVariant value = reply.arguments().first();
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return scheme;
}

bool TPlatformOSUtil::IsDarkTheme()
{
    if (const auto scheme = ReadPortalColorScheme(QDBusConnection::sessionBus(), kPortalTimeoutMs)) {
        if (*scheme == 1)
            return true;
        if (*scheme == 2)
            return false;
    }
    // No portal or no preference: the window colour in use decides.
    return IsDarkWindowColor();
}

bool TPlatformOSUtil::IsAdmin()
{
    return geteuid() == 0;
}

QString TPlatformOSUtil::GetUserName()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name)
        return QString();
    return QString::fromLocal8Bit(found->pw_name).left(256);
}

QString TPlatformOSUtil::GetComputerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

QString TPlatformOSUtil::GetUserDataFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

QString TPlatformOSUtil::GetCommonDataFolder()
{
    // Linux desktops keep application data per user: the "common" folder is the
    // user's data home, so each user has a database of their own.
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

QSize TPlatformOSUtil::GetSmallIconSize()
{
    return DisplayServices().SmallIconSize();
}

int TPlatformOSUtil::GetFirstDayOfWeek()
{
    const int day = int(QLocale().firstDayOfWeek());  // Qt counts 1 Monday .. 7 Sunday too
    return day >= 1 && day <= 7 ? day : 1;
}

bool TPlatformOSUtil::GetDiskFree(const QString& path, quint64& free, quint64& total)
{
    struct statvfs st{};
    if (statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    free = quint64(st.f_bavail) * st.f_frsize;
    total = quint64(st.f_blocks) * st.f_frsize;
    return true;
}

bool TPlatformOSUtil::IsFolderWritable(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString prefix = QFileInfo(ProgramPath()).fileName().left(3);
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(prefix + QStringLiteral("XXXXXX.tmp")));
    const int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    if (::unlink(pattern.constData()) != 0) {
        const int code = errno;
        throw EOSError(QStringLiteral("Cannot delete %1: %2").arg(QFile::decodeName(pattern), ErrnoText(code)), code);
    }
    return true;
}

QString TPlatformOSUtil::ExpandEnvironment(const QString& text)
{
    // One pass; expanded values are not expanded again. An undefined reference stays
    // as written. Both the Windows form %NAME% and the shell form $NAME are read,
    // since stored paths may come from either habit.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'%') {
            const qsizetype close = text.indexOf(QLatin1Char('%'), i + 1);
            QString value;
            if (close > i + 1 && LookUp(text.mid(i + 1, close - i - 1), value)) {
                out += value;
                i = close + 1;
                continue;
            }
            if (close > i + 1) {
                out += QStringView(text).mid(i, close - i + 1);
                i = close + 1;
                continue;
            }
        } else if (c == u'$' && i + 1 < text.size() && IsNameStart(text.at(i + 1))) {
            qsizetype end = i + 1;
            while (end < text.size() && IsNameChar(text.at(end)))
                ++end;
            QString value;
            if (LookUp(text.mid(i + 1, end - i - 1), value))
                out += value;
            else
                out += QStringView(text).mid(i, end - i);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

bool TPlatformOSUtil::GetFileTimes(const QString& fileName, TDateTime& created, TDateTime& modified, qint64& size)
{
    struct statx st{};
    if (statx(AT_FDCWD, QFile::encodeName(fileName).constData(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &st) != 0)
        return false;
    if (!(st.stx_mask & STATX_MTIME) || !(st.stx_mask & STATX_SIZE))
        return false;
    modified = FromTimestamp(st.stx_mtime);
    // Not every file system records a birth time; the last write is then the best answer.
    created = (st.stx_mask & STATX_BTIME) ? FromTimestamp(st.stx_btime) : modified;
    size = qint64(st.stx_size);
    return true;
}

bool TPlatformOSUtil::GetMemoryStatus(quint64& available, quint64& total)
{
    available = 0;
    total = 0;
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        quint64 avail = 0, tot = 0;
        bool haveAvail = false, haveTotal = false;
        for (const QByteArray& line : meminfo.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 2)
                continue;
            if (f[0] == "MemTotal:")
                tot = f[1].toULongLong(&haveTotal) * 1024;
            else if (f[0] == "MemAvailable:")
                avail = f[1].toULongLong(&haveAvail) * 1024;
        }
        if (haveAvail && haveTotal) {
            available = avail;
            total = tot;
            return true;
        }
    }
    struct sysinfo si{};
    if (sysinfo(&si) != 0)
        return false;
    available = quint64(si.freeram) * si.mem_unit;
    total = quint64(si.totalram) * si.mem_unit;
    return true;
}

bool TPlatformOSUtil::OpenDocument(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QString opener = FindProgram(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCWarning(lcOs) << "no xdg-open on PATH to open" << fileName;
        return false;
    }
    return StartDetached(opener, {FileArgument(fileName)});
}

QStringList TPlatformOSUtil::SoundPlayers()
{
    return {QStringLiteral("paplay"), QStringLiteral("pw-play"), QStringLiteral("aplay")};
}

bool TPlatformOSUtil::PlaySoundFile(const QString& fileName)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return false;
    for (const QString& name : SoundPlayers()) {
        const QString player = FindProgram(name);
        if (!player.isEmpty())
            return StartDetached(player, {FileArgument(fileName)});
    }
    qCWarning(lcOs) << "no sound player on PATH for" << fileName;
    return false;
}

void TPlatformOSUtil::RestartApplication()
{
    const QString program = ProgramPath();
    if (program.isEmpty())
        throw EOSError(QStringLiteral("Cannot find the program's own path"));
    const QStringList args = RestartArguments(OwnArguments());
    std::vector<std::string> storage;
    storage.push_back(QFile::encodeName(program).toStdString());
    for (const QString& a : args)
        storage.push_back(QFile::encodeName(a).toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // exec replaces this process at once: no orderly shutdown, and the recording
    // lock (opened close-on-exec) is released for the new image.
    ::execv(storage.front().c_str(), argv.data());
    const int code = errno;
    throw EOSError(QStringLiteral("Cannot restart %1: %2").arg(program, ErrnoText(code)), code);
}

}  // namespace quellix
