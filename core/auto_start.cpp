/*
 * Keeps the on/off state of the desktop autostart in the entry file alone: its presence is the
 * state, and no flag is cached. Reading and switching both go through the path worked out anew at
 * each call, so they agree on the file. Switching on builds the text from the quoted program path
 * and writes it; switching off removes the file.
 */
#include "core/auto_start.h"

#include "core/os_util.h"
#include "general/singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>

namespace quellix {

TAutoStart::TAutoStart(const QString& programPath, const QString& autostartFolder)
    : m_programPath(programPath), m_folder(autostartFolder)
{
}

QString TAutoStart::EntryPath() const
{
    QString folder = m_folder;
    if (folder.isEmpty()) {
        const QString config = GetOSUtil().GetUserDataFolder();
        // Without this return the path would become /autostart/Quellix.desktop, at the root of the
        // file system.
        if (config.isEmpty())
            return QString();
        folder = config + QStringLiteral("/autostart");
    }
    return QDir(folder).filePath(QStringLiteral("Quellix.desktop"));
}

QString TAutoStart::ProgramPath() const
{
    if (!m_programPath.isEmpty())
        return m_programPath;
    // Needs a living QCoreApplication; it is reached only when an entry is written.
    return QCoreApplication::applicationFilePath();
}

bool TAutoStart::Enabled() const
{
    const QString path = EntryPath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString TAutoStart::QuoteExecArgument(const QString& argument)
{
    // Two layers: inside the quotes, \ " ` $ take a backslash; then the value as a
    // whole escapes every backslash again and writes control characters as escapes.
    // '%' starts a field code, so it is doubled.
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'\\' || c == u'"' || c == u'`' || c == u'$')
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // For example /a$b becomes /a\$b in the first pass and "/a\\$b" here; one backslash in the
    // argument ends up as four.
    QString value = QStringLiteral("\"");
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case u'\\': value += QLatin1String("\\\\"); break;
        case u'\n': value += QLatin1String("\\n"); break;
        case u'\t': value += QLatin1String("\\t"); break;
        case u'\r': value += QLatin1String("\\r"); break;
        case u'%': value += QLatin1String("%%"); break;
        default: value += c;
        }
    }
    value += QLatin1Char('"');
    return value;
}

QString TAutoStart::DesktopEntry(const QString& programPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quellix\n"
                          "Exec=%1 /auto\n"
                          "Terminal=false\n")
        .arg(QuoteExecArgument(programPath));
}

void TAutoStart::SetEnabled(bool value)
{
    // With no folder the state reads as off, so switching off returns here quietly and only
    // switching on raises.
    if (value == Enabled())
        return;
    const QString path = EntryPath();
    if (path.isEmpty())
        throw EOSError(QStringLiteral("No folder for the autostart entry"));
    if (value) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            throw EOSError(QStringLiteral("Cannot create %1").arg(folder));
        // QSaveFile writes a temporary file and renames it in commit(), so a failed write leaves
        // no partial entry that would read as enabled.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(DesktopEntry(ProgramPath()).toUtf8()) < 0 || !file.commit())
            throw EOSError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    } else {
        QFile file(path);
        if (!file.remove())
            throw EOSError(QStringLiteral("Cannot remove %1: %2").arg(path, file.errorString()));
    }
}

namespace {
TSingleton<TAutoStart> g_autoStart;
}

TAutoStart& AutoStart()
{
    return g_autoStart.Get();
}

void FreeAutoStart()
{
    g_autoStart.Free();
}

}  // namespace quellix
