// `cmake --install` of this build into a temporary prefix: exactly the expected
// files, a desktop entry and AppStream metadata that the desktop's own validators
// accept, one application id across entry, icon and metadata, a logo that renders,
// and an installed program that runs.
#include "support/netns.h"
#include "support/qt_print.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

using quellix::test::RunProgram;
using quellix::test::TProgramResult;

namespace {

const QString kAppId = QStringLiteral(QX_APP_ID);
const QString kDesktopFile = QStringLiteral("share/applications/") + kAppId + QStringLiteral(".desktop");
const QString kIconFile = QStringLiteral("share/icons/hicolor/scalable/apps/") + kAppId + QStringLiteral(".svg");
const QString kMetainfoFile = QStringLiteral("share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml");

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<QString, QString> DesktopKeys(const QString& path)
{
    std::map<QString, QString> keys;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(ReadAll(path)).split(u'\n')) {
        if (line.startsWith(u'['))
            inGroup = line == QStringLiteral("[Desktop Entry]");
        else if (inGroup && line.contains(u'='))
            keys[line.section(u'=', 0, 0)] = line.section(u'=', 1);
    }
    return keys;
}

// The text of every <tag>...</tag> in an XML text.
QStringList Elements(const QString& xml, const QString& tag)
{
    QStringList values;
    const QRegularExpression re(QStringLiteral("<%1(?:\\s[^>]*)?>([^<]*)</%1>").arg(tag));
    for (auto it = re.globalMatch(xml); it.hasNext();)
        values << it.next().captured(1).trimmed();
    return values;
}

class InstallTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        s_prefix = s_dir->filePath(QStringLiteral("usr"));
        s_install = RunProgram(QStringLiteral(QX_CMAKE_COMMAND),
                               {QStringLiteral("--install"), QStringLiteral(QX_BUILD_DIR), QStringLiteral("--prefix"),
                                s_prefix},
                               120000);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_install.Ok()) << s_install.Output.toStdString() << s_install.Errors.toStdString();
    }
    static QString Path(const QString& relative) { return s_prefix + QLatin1Char('/') + relative; }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_prefix;
    static inline TProgramResult s_install;
};

TEST_F(InstallTree, HoldsExactlyTheExpectedFiles)
{
    std::set<QString> expected = {QStringLiteral("bin/quellix"), kDesktopFile, kIconFile, kMetainfoFile};
    // The per-application helper, exactly when this build makes it.
    if (QX_HAS_FLOWHELPER)
        expected.insert(QStringLiteral("libexec/quellix-flowhelper"));
    std::set<QString> found;
    for (QDirIterator it(s_prefix, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        found.insert(QDir(s_prefix).relativeFilePath(it.next()));
    EXPECT_EQ(found, expected);
    for (const QString& exe : {QStringLiteral("bin/quellix"), QStringLiteral("libexec/quellix-flowhelper")}) {
        if (expected.count(exe)) {
            EXPECT_TRUE(QFileInfo(Path(exe)).isExecutable()) << exe.toStdString();
        }
    }
}

TEST_F(InstallTree, DesktopEntryAndMetadataPassTheirValidators)
{
    const TProgramResult desktop = RunProgram(QStringLiteral("desktop-file-validate"), {Path(kDesktopFile)});
    EXPECT_TRUE(desktop.Ok()) << "desktop-file-validate (scripts/setup.sh installs it): " << desktop.Started << " "
                              << desktop.Output.toStdString() << desktop.Errors.toStdString();
    EXPECT_EQ(desktop.Output + desktop.Errors, QByteArray()) << "not even a hint";

    // --no-net: no machine here reaches the internet, and the check needs none.
    const TProgramResult appstream =
        RunProgram(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                                    QStringLiteral("--no-color"), Path(kMetainfoFile)});
    EXPECT_TRUE(appstream.Ok()) << "appstreamcli validate: " << appstream.Started << " "
                                << appstream.Output.toStdString() << appstream.Errors.toStdString();
}

TEST_F(InstallTree, OneApplicationIdEverywhere)
{
    const auto keys = DesktopKeys(Path(kDesktopFile));
    auto key = [&](const char* name) {
        const auto it = keys.find(QString::fromLatin1(name));
        return it == keys.end() ? QString() : it->second;
    };
    EXPECT_EQ(key("Type"), "Application");
    EXPECT_EQ(key("Name"), "Quellix");
    EXPECT_FALSE(key("GenericName").isEmpty());
    EXPECT_FALSE(key("Comment").isEmpty());
    EXPECT_EQ(key("Icon"), kAppId) << "the icon is found by the application id";
    EXPECT_EQ(key("Exec"), "quellix");
    EXPECT_EQ(key("TryExec"), "quellix");
    const QStringList categories = key("Categories").split(u';', Qt::SkipEmptyParts);
    EXPECT_TRUE(categories.contains("Network")) << key("Categories").toStdString();
    EXPECT_TRUE(categories.contains("Monitor")) << key("Categories").toStdString();

    const QString metainfo = QString::fromUtf8(ReadAll(Path(kMetainfoFile)));
    EXPECT_EQ(Elements(metainfo, "id"), QStringList{kAppId});
    EXPECT_EQ(Elements(metainfo, "launchable"), QStringList{kAppId + ".desktop"});
    EXPECT_EQ(Elements(metainfo, "binary"), QStringList{"quellix"});
    EXPECT_EQ(Elements(metainfo, "name"), QStringList{"Quellix"});
    EXPECT_EQ(Elements(metainfo, "summary"), QStringList{key("Comment")});
}

TEST_F(InstallTree, IconIsTheLogoAndRendersAtAnySize)
{
    EXPECT_EQ(ReadAll(Path(kIconFile)), ReadAll(QStringLiteral(QX_SOURCE_DIR "/resources/images/main_icon.svg")));
    QSvgRenderer renderer(Path(kIconFile));
    ASSERT_TRUE(renderer.isValid());
    for (const int size : {16, 48, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        if (!qEnvironmentVariableIsEmpty("QX_SAVE_IMAGES"))
            image.save(QStringLiteral("%1/install_icon_%2.png").arg(qEnvironmentVariable("QX_SAVE_IMAGES")).arg(size));
        // Opaque in the middle, clear in the corners (rounded square).
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
    }
}

TEST_F(InstallTree, InstalledProgramRuns)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The registration switch ends the run at once, before any database.
    QStringList args{QStringLiteral("-i"), QStringLiteral("PATH=") + Path("bin") + QStringLiteral(":/usr/bin:/bin"),
                     QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_DATA_HOME=") + home.path(),
                     QStringLiteral("XDG_CONFIG_HOME=") + home.path(), QStringLiteral("XDG_RUNTIME_DIR=") + home.path(),
                     QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(name))
            args << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    args << QStringLiteral("quellix") << QStringLiteral("-uninstall");
    const TProgramResult run = RunProgram(QStringLiteral("/usr/bin/env"), args);
    EXPECT_TRUE(run.Ok()) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains("Uninstall driver error")) << run.Errors.toStdString();
}

}  // namespace
