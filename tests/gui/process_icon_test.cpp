// Application icons from desktop entries and the icon theme in a test's own folders:
// by the entry's full program path, by a bare program name, through TryExec, by the
// program's own name in the theme, and the generic picture for the rest.
#include "gui/process_icon.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

using namespace quellix;

namespace {

void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void WritePng(const QString& path, QColor color, int size)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path));
}

class ProcessIconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString share = m_dir.filePath("share");
        const QString icons = share + "/icons";
        WriteFile(icons + "/hicolor/index.theme",
                  "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
        WritePng(icons + "/hicolor/32x32/apps/viewer.png", Qt::green, 32);
        WritePng(icons + "/hicolor/32x32/apps/tool.png", Qt::yellow, 32);
        m_oldPaths = QIcon::themeSearchPaths();
        m_oldTheme = QIcon::themeName();
        QIcon::setThemeSearchPaths({icons});
        QIcon::setThemeName("hicolor");
        WritePng(m_dir.filePath("own.png"), Qt::blue, 48);
        // A quoted path with a blank, an icon file of its own.
        WriteFile(share + "/applications/editor.desktop",
                  "[Desktop Entry]\nType=Application\nName=Editor\nExec=\"/opt/my apps/editor\" %F\nIcon="
                      + m_dir.filePath("own.png").toUtf8() + "\n");
        // A bare program behind env, a theme icon; an action group must not count.
        WriteFile(share + "/applications/sub/viewer.desktop",
                  "[Desktop Entry]\nExec=env LANG=C viewer --new\nIcon=viewer\n[Desktop Action x]\nIcon=nothing\n");
        WriteFile(share + "/applications/runner.desktop",
                  "[Desktop Entry]\nTryExec=/usr/lib/x/runner\nExec=launcher\nIcon=viewer\n");
        WriteFile(share + "/applications/gone.desktop", "[Desktop Entry]\nExec=/bin/gone\nIcon=viewer\nHidden=true\n");
        m_folders = {share};
    }
    void TearDown() override
    {
        QIcon::setThemeSearchPaths(m_oldPaths);
        QIcon::setThemeName(m_oldTheme);
    }
    QTemporaryDir m_dir;
    QStringList m_folders;
    QStringList m_oldPaths;
    QString m_oldTheme;
};

QColor Centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace

TEST(DesktopIconIndex, ExecProgramTakesTheFirstWordAfterEnv)
{
    const struct {
        const char* Exec;
        const char* Program;
    } cases[] = {
        {"firefox %u", "firefox"},
        {"\"/opt/my apps/editor\" %F", "/opt/my apps/editor"},
        {"env A=1 B=2 /usr/bin/tool --x", "/usr/bin/tool"},
        {"\"/a \\\"q\\\"/b\"", "/a \"q\"/b"},
        {"   ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDesktopIconIndex::ExecProgram(c.Exec), QString(c.Program)) << c.Exec;
}

TEST_F(ProcessIconTest, IconsComeFromEntriesThemeOrTheGenericPicture)
{
    TProcessIconCache cache(nullptr, m_folders);
    ASSERT_EQ(cache.Count(), 1);  // the generic picture
    const QImage generic = cache.Image(0);
    EXPECT_EQ(generic.size(), QSize(16, 16));
    EXPECT_GT(Centre(generic).alpha(), 0);

    const struct {
        const char* Path;
        QColor Colour;
    } found[] = {
        {"/opt/my apps/editor", Qt::blue},    // by full path; a 48-pixel file scaled down
        {"/usr/local/bin/viewer", Qt::green},  // a bare program name in the entry
        {"/usr/lib/x/runner", Qt::green},      // TryExec
        {"/usr/bin/tool", Qt::yellow},         // no entry: the theme icon of its own name
    };
    for (const auto& c : found) {
        SCOPED_TRACE(c.Path);
        const int index = cache.GetImageIndex(c.Path);
        ASSERT_GT(index, 0);
        const QImage image = cache.Image(index);
        EXPECT_EQ(image.size(), QSize(16, 16));
        EXPECT_EQ(Centre(image), c.Colour);
    }
    const int count = cache.Count();
    // Hidden entries, missing programs and empty paths get the generic picture, once.
    for (const char* path : {"/bin/gone", "/no/such/program", ""})
        EXPECT_EQ(cache.GetImageIndex(path), 0) << path;
    EXPECT_EQ(cache.GetImageIndex("/no/such/program"), 0);
    EXPECT_EQ(cache.Count(), count);
}
