// The autostart entry: its text for paths that need quoting, switching it on and off
// in a private config folder, and the path an installed program writes into it.
#include "core/auto_start.h"
#include "core/os_util.h"
#include "support/child_process.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

using namespace quellix;
using quellix::test::ChildProcess;
using quellix::test::HelperPath;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

}  // namespace

TEST(AutoStart, ExecArgumentQuoting)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/quellix", R"("/usr/bin/quellix")"},
        {"/opt/My Apps/quellix", R"("/opt/My Apps/quellix")"},
        {R"(/opt/say "hi"/q)", R"("/opt/say \\"hi\\"/q")"},
        {"/opt/a$b/q", R"("/opt/a\\$b/q")"},
        {"/opt/a`b`/q", R"("/opt/a\\`b\\`/q")"},
        {R"(/opt/back\slash/q)", R"("/opt/back\\\\slash/q")"},
        {"/opt/100%/q", R"("/opt/100%%/q")"},
        {"/opt/it's;here/q", R"("/opt/it's;here/q")"},
    };
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(TAutoStart::QuoteExecArgument(QString::fromUtf8(path)), QString::fromUtf8(quoted)) << path;
}

TEST(AutoStart, EntryForAPathWithBlanks)
{
    const QString entry = TAutoStart::DesktopEntry("/opt/Quellix Monitor/bin/quellix");
    const QStringList lines = entry.split('\n');
    EXPECT_EQ(lines.value(0), "[Desktop Entry]");
    EXPECT_TRUE(lines.contains("Type=Application"));
    EXPECT_TRUE(lines.contains("Name=Quellix"));
    EXPECT_TRUE(lines.contains(R"(Exec="/opt/Quellix Monitor/bin/quellix" /auto)"));
}

TEST(AutoStart, SwitchingOnAndOff)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.filePath("config/autostart");
    TAutoStart autoStart("/opt/Quellix Monitor/quellix", folder);
    const QString entry = folder + "/Quellix.desktop";
    EXPECT_EQ(autoStart.EntryPath(), entry);
    EXPECT_FALSE(autoStart.Enabled());

    autoStart.SetEnabled(true);
    EXPECT_TRUE(autoStart.Enabled());
    EXPECT_EQ(ReadAll(entry), TAutoStart::DesktopEntry("/opt/Quellix Monitor/quellix").toUtf8());

    // Already on: nothing is written (the content is not examined).
    WriteAll(entry, "[Desktop Entry]\nExec=edited\n");
    autoStart.SetEnabled(true);
    EXPECT_EQ(ReadAll(entry), QByteArray("[Desktop Entry]\nExec=edited\n"));

    autoStart.SetEnabled(false);
    EXPECT_FALSE(autoStart.Enabled());
    EXPECT_FALSE(QFile::exists(entry));
    autoStart.SetEnabled(false);  // already off: no error
}

TEST(AutoStart, DefaultFolderIsTheUsersConfigHome)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    TAutoStart autoStart("/usr/bin/quellix");
    EXPECT_EQ(autoStart.EntryPath(), tmp.path() + "/autostart/Quellix.desktop");
    autoStart.SetEnabled(true);
    EXPECT_TRUE(QFile::exists(tmp.path() + "/autostart/Quellix.desktop"));
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

TEST(AutoStart, AFolderThatCannotBeMadeRaises)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    WriteAll(tmp.filePath("file"), "x");
    TAutoStart autoStart("/usr/bin/quellix", tmp.filePath("file/autostart"));
    EXPECT_THROW(autoStart.SetEnabled(true), EOSError);
    EXPECT_FALSE(autoStart.Enabled());
}

// Installed under a prefix and started by name from PATH, as the menu entry starts
// it, the program writes its installed executable into the entry; also when a package
// upgrade replaced that file while the program ran (the running image is then
// "deleted" for the kernel).
TEST(AutoStart, AnInstalledProgramWritesItsInstalledPath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString bin = tmp.filePath("usr/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString installed = bin + "/quellix";
    ASSERT_TRUE(QFile::copy(HelperPath("autostart_writer"), installed));
    const QString config = tmp.filePath("config");
    const QString entry = config + "/autostart/Quellix.desktop";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);

    for (const bool upgrade : {false, true}) {
        QFile::remove(entry);
        ChildProcess program;
        ASSERT_TRUE(program.Start("/usr/bin/env", {"PATH=" + bin + ":/usr/bin:/bin", "quellix", "wait"}, env));
        ASSERT_EQ(program.ReadLine(quellix::test::kStartBoundMs), "ready")
            << program.Process().readAllStandardError().toStdString();
        if (upgrade) {
            // As dpkg does: the new file is unpacked beside the old one and renamed over it.
            ASSERT_TRUE(QFile::copy(installed, installed + ".dpkg-new"));
            ASSERT_EQ(std::rename(QFile::encodeName(installed + ".dpkg-new").constData(),
                                  QFile::encodeName(installed).constData()),
                      0);
        }
        program.Write("\n");
        EXPECT_EQ(program.ReadLine(quellix::test::kStartBoundMs), entry) << "upgrade " << upgrade;
        ASSERT_TRUE(program.Process().waitForFinished(quellix::test::kStartBoundMs)) << "the program did not end";
        EXPECT_EQ(program.Process().exitCode(), 0) << program.Process().readAllStandardError().toStdString();
        EXPECT_EQ(ReadAll(entry), TAutoStart::DesktopEntry(installed).toUtf8()) << "upgrade " << upgrade;
    }
}
