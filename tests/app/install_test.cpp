// `cmake --install` of this build into a temporary prefix: exactly the expected
// files, a desktop entry and AppStream metadata that the desktop's own validators
// accept, one application id across entry, icon and metadata, a logo that renders,
// an installed program that runs, and its "install" and "uninstall" switches giving
// the per-application helper its capabilities and group and taking them away (in a
// mount namespace whose /etc is an overlay, so the machine's accounts stay untouched),
// with the installed helper run by an ordinary user from a hostile environment.
#include "support/netns.h"
#include "support/qt_print.h"
#include "support/wait_until.h"
#include "support/window_shots.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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
        quellix::test::SaveImage(image, QStringLiteral("install_icon_%1").arg(size));
        // Opaque in the middle, clear in the corners (rounded square).
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
    }
}

// The environment the installed program runs with: a fresh home, no session bus.
QStringList ProgramEnv(const QString& home, const QString& bin)
{
    QStringList env{QStringLiteral("PATH=") + bin + QStringLiteral(":/usr/bin:/bin"), QStringLiteral("HOME=") + home,
                    QStringLiteral("XDG_DATA_HOME=") + home, QStringLiteral("XDG_CONFIG_HOME=") + home,
                    QStringLiteral("XDG_RUNTIME_DIR=") + home, QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(name))
            env << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    return env;
}

// Every folder from `path` up to / may be entered by anyone (the installed tree sits
// in a private temporary folder; the ordinary user below must reach it).
void OpenFoldersAbove(const QString& path)
{
    for (QString dir = path; dir != QStringLiteral("/") && !dir.isEmpty(); dir = QFileInfo(dir).path())
        chmod(QFile::encodeName(dir).constData(), 0755);
}

// The permitted set of a file's capabilities (all 64 bits of revision 2), or 0 when
// it has none.
uint64_t FileCapabilities(const QString& path)
{
    uint32_t data[5] = {};
    const ssize_t n = getxattr(QFile::encodeName(path).constData(), "security.capability", data, sizeof data);
    return n >= 12 ? data[1] | (n >= 20 ? uint64_t{data[3]} << 32 : 0) : 0;
}

TEST_F(InstallTree, InstalledProgramRuns)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The registration switch ends the run at once, before any database. Without
    // capabilities to take away, "uninstall" has nothing to report.
    const TProgramResult run = RunProgram(QStringLiteral("/usr/bin/env"),
                                          QStringList{QStringLiteral("-i")} + ProgramEnv(home.path(), Path("bin"))
                                              + QStringList{QStringLiteral("quellix"), QStringLiteral("-uninstall")});
    EXPECT_TRUE(run.Ok()) << run.Errors.toStdString();
    EXPECT_FALSE(run.Errors.contains("driver error")) << run.Errors.toStdString();
}

TEST_F(InstallTree, InstallGrantsTheHelperItsCapabilitiesAndGroupAndUninstallTakesThemAway)
{
    if (!QX_HAS_FLOWHELPER)
        GTEST_SKIP() << "this build makes no per-application helper";
    if (geteuid() != 0)
        GTEST_SKIP() << "the switches need root (CI runs as root)";
    const QString helper = Path(QStringLiteral("libexec/quellix-flowhelper"));
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const char* dir : {"up", "work", "home"})
        ASSERT_TRUE(QDir(work.path()).mkpath(QString::fromLatin1(dir)));
    // The helper's folders must be open to the ordinary user who runs it below.
    OpenFoldersAbove(QFileInfo(helper).path());

    // A private /etc: an overlay over the machine's, so the new group and the sudo
    // user stay inside this run's mount namespace.
    const QString script = QStringLiteral(
        "set -eu\n"
        "mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$1/up\",workdir=\"$1/work\" /etc\n"
        "useradd --system --no-create-home --shell /usr/sbin/nologin qxinstaller\n"
        "shift\n"
        "env -i SUDO_USER=qxinstaller \"$@\" -install\n"
        "echo \"status=$?\"\n"
        "getent group quellix\n");
    const TProgramResult install = RunProgram(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                    QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), work.path()}
            + ProgramEnv(work.filePath(QStringLiteral("home")), Path("bin")) + QStringList{Path("bin/quellix")},
        120000);
    ASSERT_TRUE(install.Ok()) << install.Output.toStdString() << install.Errors.toStdString();
    EXPECT_TRUE(install.Output.contains("status=0")) << install.Output.toStdString();
    EXPECT_FALSE(install.Errors.contains("driver error")) << install.Errors.toStdString();
    EXPECT_TRUE(install.Errors.contains("qxinstaller was added to the group quellix. The membership counts from the "
                                        "next login."))
        << install.Errors.toStdString();
    // quellix:x:GID:qxinstaller
    QList<QByteArray> group;
    for (const QByteArray& line : install.Output.split('\n'))
        if (line.startsWith("quellix:"))
            group = line.trimmed().split(':');
    ASSERT_EQ(group.size(), 4) << install.Output.toStdString();
    EXPECT_EQ(group[3], "qxinstaller");
    const gid_t gid = group[2].toUInt();

    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(helper).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "only root and the group may run it";
    const uint64_t caps = FileCapabilities(helper);
    EXPECT_EQ(caps, (uint64_t{1} << 13) | (uint64_t{1} << 2) | (uint64_t{1} << 19) | (uint64_t{1} << 12)
                        | (uint64_t{1} << 38) | (uint64_t{1} << 39))
        << "cap_net_raw, cap_dac_read_search, cap_sys_ptrace, cap_net_admin, cap_perfmon, cap_bpf";
    // The program itself never gets any.
    EXPECT_EQ(FileCapabilities(Path("bin/quellix")), 0u);

    // An ordinary member of the group runs the helper from a hostile environment: the
    // loader ignores it (the helper runs with capabilities), the helper ignores the
    // rest, and it can capture.
    QTemporaryDir evil;
    ASSERT_TRUE(evil.isValid());
    chmod(QFile::encodeName(evil.path()).constData(), 0777);
    const QString marker = evil.filePath(QStringLiteral("loaded"));
    for (const char* name : {"libpcap.so.0.8", "libmnl.so.0", "libc.so.6", "libqxevil.so"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QX_EVIL_LIBRARY), evil.filePath(QString::fromLatin1(name))));
    const QString dir = evil.path();
    QProcess run;
    run.setWorkingDirectory(dir);
    run.setProcessEnvironment(QProcessEnvironment());
    // env sets the hostile variables for the helper alone.
    QStringList args{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--groups=") + QString::number(gid), QStringLiteral("--inh-caps=-all"),
                     QStringLiteral("/usr/bin/env")};
    for (const auto& [name, value] : {std::pair<const char*, QString>{"LD_PRELOAD", dir + "/libqxevil.so"},
                                      {"LD_LIBRARY_PATH", dir}, {"LD_AUDIT", dir + "/libqxevil.so"},
                                      {"QT_PLUGIN_PATH", dir}, {"LOCPATH", dir}, {"GCONV_PATH", dir},
                                      {"QX_EVIL_MARKER", marker}, {"PATH", dir}})
        args << QString::fromLatin1(name) + QLatin1Char('=') + value;
    args << helper;
    run.start(QStringLiteral("/usr/bin/setpriv"), args);
    ASSERT_TRUE(run.waitForStarted(60000));
    // Its hello comes after any progress lines ("K") of a slow start; a minute of
    // silence is a helper that hangs.
    QByteArray hello;
    while (hello.isEmpty() || hello == "K") {
        if (!run.canReadLine())
            ASSERT_TRUE(run.waitForReadyRead(60000))
                << "no hello from the helper: " << run.readAllStandardError().toStdString();
        else
            hello = run.readLine().trimmed();
    }
    // With its file capabilities alone it captures, sees every process, reads owners
    // at socket birth and loads its programs for accepted sockets: a way of noting
    // them is attached where the kernel offers one (none without tracefs, fexit and
    // kprobes), never for want of a capability.
    const QList<QByteArray> fields = hello.split(' ');
    ASSERT_EQ(fields.size(), 7) << hello.toStdString();
    EXPECT_EQ(fields.mid(0, 5).join(' '), "Q 2 1 1 -")
        << "the helper could not capture, see every process or load its probe: " << hello.toStdString();
    const QByteArray refused = fields[6] == "-" ? QByteArray() : QByteArray::fromHex(fields[6]);
    EXPECT_FALSE(refused.contains("is missing")) << refused.toStdString();
    EXPECT_NE(fields[5], "tp_btf/sys_exit");
    run.write("p");
    run.waitForReadyRead(quellix::test::kStartBoundMs);
    run.closeWriteChannel();
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(marker)) << "the helper loaded a library from its caller's environment";

    // "uninstall" takes the capabilities and the group's privilege away again.
    const TProgramResult uninstall = RunProgram(QStringLiteral("/usr/bin/env"),
                                                QStringList{QStringLiteral("-i")}
                                                    + ProgramEnv(work.filePath(QStringLiteral("home")), Path("bin"))
                                                    + QStringList{Path("bin/quellix"), QStringLiteral("-uninstall")});
    EXPECT_TRUE(uninstall.Ok()) << uninstall.Errors.toStdString();
    EXPECT_FALSE(uninstall.Errors.contains("driver error")) << uninstall.Errors.toStdString();
    EXPECT_EQ(FileCapabilities(helper), 0u);
    ASSERT_EQ(stat(QFile::encodeName(helper).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(InstallTree, InstallOrUninstallByAnOrdinaryUserFailsWithEperm)
{
    if (!QX_HAS_FLOWHELPER || geteuid() != 0)
        GTEST_SKIP() << "needs the helper and root to become an ordinary user";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    chmod(QFile::encodeName(home.path()).constData(), 0777);
    OpenFoldersAbove(Path(QStringLiteral("bin")));
    for (const char* sw : {"-install", "-uninstall"}) {
        const TProgramResult run = RunProgram(
            QStringLiteral("/usr/bin/setpriv"),
            QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                        QStringLiteral("/usr/bin/env"), QStringLiteral("-i")}
                + ProgramEnv(home.path(), Path("bin")) + QStringList{Path("bin/quellix"), QString::fromLatin1(sw)});
        EXPECT_TRUE(run.Ok()) << run.Errors.toStdString();
        const QByteArray text = QByteArray(sw[1] == 'i' ? "Install" : "Uninstall") + " driver error: 1";
        EXPECT_TRUE(run.Errors.contains(text)) << sw << ": " << run.Errors.toStdString();
    }
}

}  // namespace
