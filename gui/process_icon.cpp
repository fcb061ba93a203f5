// Executable path -> desktop entry -> icon name -> theme (or file) -> picture.
#include "gui/process_icon.h"

#include "gui/controls/svg_renderer.h"
#include "general/log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QProcessEnvironment>
#include <QSet>
#include <QTextStream>

namespace quellix {

// --- desktop entries ----------------------------------------------------------------------

TDesktopIconIndex::TDesktopIconIndex(const QStringList& dataFolders)
{
    QSet<QString> seen;  // entry ids (relative paths) already read from an earlier folder
    for (const QString& folder : dataFolders) {
        const QString apps = QDir(folder).filePath(QStringLiteral("applications"));
        QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The id keeps the subfolder: applications/kde/a.desktop gives "kde/a.desktop", which
            // does not clash with an "a.desktop" directly under applications.
            const QString id = QDir(apps).relativeFilePath(file);
            if (seen.contains(id))
                continue;
            // Marked before reading, whatever ReadEntry makes of the file: a hidden entry in the
            // user's folder thus still masks the one of the same id in a later folder.
            seen.insert(id);
            ReadEntry(file);
        }
    }
}

QStringList TDesktopIconIndex::DefaultDataFolders()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList folders;
    QString home = env.value(QStringLiteral("XDG_DATA_HOME"));
    // A variable that is set but empty counts as unset, here and for the folder list below.
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    folders.append(home);
    QString dirs = env.value(QStringLiteral("XDG_DATA_DIRS"));
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.append(dir);
    return folders;
}

// Splits the whole line into words, then picks one. For env LANG=C "/opt/my app/run" %U the words
// are env, LANG=C, /opt/my app/run and %U; first moves from 1 to 2 past the assignment and the
// answer is /opt/my app/run.
QString TDesktopIconIndex::ExecProgram(const QString& exec)
{
    // Words as the desktop entry format quotes them: double quotes, backslash escapes.
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            // A backslash escapes only inside quotes. As the very last character it has nothing to
            // escape and is kept as it stands.
            if (c == QLatin1Char('\\') && i + 1 < exec.size())
                word.append(exec.at(++i));
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                word.append(c);
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // Set at the opening quote, so that "" still counts as a word, though an empty one.
            // Quoted and plain text that touch form one word.
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    // The last word has no space after it to close it. A quote left open also ends here.
    if (inWord)
        words.append(word);
    int first = 0;
    if (!words.isEmpty() && (words.at(0) == QLatin1String("env") || words.at(0).endsWith(QLatin1String("/env")))) {
        first = 1;
        // A word that begins with a slash is taken as the program even when its path contains an
        // equals sign.
        while (first < words.size() && words.at(first).contains(QLatin1Char('='))
               && !words.at(first).startsWith(QLatin1Char('/')))
            ++first;
    }
    return first < words.size() ? words.at(first) : QString();
}

void TDesktopIconIndex::ReadEntry(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    bool inMain = false;
    QString exec;
    QString tryExec;
    QString icon;
    bool hidden = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those of desktop actions, can have Exec and Icon keys of their
            // own, which must not replace the main entry's.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        // Keys are compared whole, so a localised Icon[de] does not overwrite Icon. When a key is
        // repeated, its last value counts.
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("TryExec"))
            tryExec = value;
        else if (key == QLatin1String("Icon"))
            icon = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    if (hidden || icon.isEmpty())
        return;
    // Both programs lead to the same icon. Inserting replaces an existing value, so when several
    // entries name one program, the entry read last decides its icon.
    for (const QString& program : {tryExec, ExecProgram(exec)}) {
        if (program.isEmpty())
            continue;
        if (program.startsWith(QLatin1Char('/'))) {
            m_byPath.insert(program, icon);
            // The path with its links resolved is stored too, so that a program asked for by its
            // real location is found although the entry names a link. It is empty when the file
            // does not exist. A relative path with a slash goes into neither table.
            const QString canonical = QFileInfo(program).canonicalFilePath();
            if (!canonical.isEmpty())
                m_byPath.insert(canonical, icon);
        } else if (!program.contains(QLatin1Char('/'))) {
            m_byName.insert(program, icon);
        }
    }
}

QString TDesktopIconIndex::IconFor(const QString& path) const
{
    // The path as given is tried first, which needs no file access; resolving links comes next and
    // the bare file name last, as it can match a program of the same name in another folder.
    auto it = m_byPath.constFind(path);
    if (it != m_byPath.constEnd())
        return it.value();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty()) {
        it = m_byPath.constFind(canonical);
        if (it != m_byPath.constEnd())
            return it.value();
    }
    return m_byName.value(QFileInfo(path).fileName());
}

// --- the cache ------------------------------------------------------------------------------

TProcessIconCache::TProcessIconCache(QWidget* owner, QStringList dataFolders)
    : TDynamicImageList(owner), m_dataFolders(std::move(dataFolders))
{
}

void TProcessIconCache::InitImages()
{
    TDynamicImageList::InitImages();
    const double scale = GetScaleFactor();
    QImage generic(Size() * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Cleared here, it can stand in as a blank picture if
    // rendering throws, so that index 0 is still taken and GetDefaultIndex stays right.
    generic.fill(Qt::transparent);
    try {
        generic = SVGRenderer().Render(QStringLiteral("SERVICE"), generic.size(), false, taCenter, tlCenter);
    } catch (const std::exception& e) {
        qCWarning(lcGui) << "generic application picture:" << e.what();
    }
    generic.setDevicePixelRatio(scale);
    Add(generic);
}

const TDesktopIconIndex& TProcessIconCache::Index()
{
    // The folders are scanned on the first look-up and the result is kept, so entries installed
    // later are not seen by this cache.
    if (!m_index)
        m_index = std::make_unique<TDesktopIconIndex>(m_dataFolders.isEmpty() ? TDesktopIconIndex::DefaultDataFolders()
                                                                              : m_dataFolders);
    return *m_index;
}

// picture is written only on success; after false it holds what the caller put there.
bool TProcessIconCache::LoadImage(const QString& path, QImage& picture)
{
    if (path.isEmpty())
        return false;
    QString iconName = Index().IconFor(path);
    if (iconName.isEmpty())
        iconName = QFileInfo(path).fileName();  // many programs install an icon of their own name
    if (iconName.isEmpty())
        return false;
    // The icon stays null when the name is neither an absolute file path nor known to the theme.
    QIcon icon;
    if (iconName.startsWith(QLatin1Char('/')))
        icon = QIcon(iconName);
    else if (QIcon::hasThemeIcon(iconName))
        icon = QIcon::fromTheme(iconName);
    if (icon.isNull())
        return false;
    const double scale = GetScaleFactor();
    const QSize device = Size() * scale;
    QImage image = icon.pixmap(device).toImage();
    if (image.isNull())
        return false;
    // The icon may come back in another size than asked for. With a device size of 32 x 32, a 48 x
    // 24 picture becomes 32 x 16 here and is then drawn at (0, 8) on the square.
    if (image.size() != device)
        image = image.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.size() != device) {
        // Centre a picture that is not square on a transparent square.
        QImage square(device, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter p(&square);
        p.drawImage((device.width() - image.width()) / 2, (device.height() - image.height()) / 2, image);
        p.end();
        image = square;
    }
    // The ratio is set last, because the scaling and centring above count in device pixels.
    image.setDevicePixelRatio(scale);
    picture = image;
    return true;
}

}  // namespace quellix
