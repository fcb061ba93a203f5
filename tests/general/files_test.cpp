// File names from recorded paths, and private folders made with their failures
// reported.
#include "general/files.h"

#include "support/qt_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>

using namespace quellix;

namespace {

// Checks the names FileBase takes from paths and the folders MakePrivateFolder makes on the real
// file system. The folder tests work under a QTemporaryDir, which removes itself when the test
// ends. Mode reads permission bits back through stat, and MakeError turns a thrown
// std::system_error into a plain errno to compare.
mode_t Mode(const QString& path)
{
    struct stat st{};
    // A failed stat is recorded but does not stop the test; the zeroed st then gives mode 0.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    // The mask drops the file type bits, so a directory's 040700 becomes 0700.
    return st.st_mode & 07777;
}

// The errno a failed MakePrivateFolder reported, 0 when it succeeded.
int MakeError(const QString& folder)
{
    try {
        MakePrivateFolder(folder);
    } catch (const std::system_error& e) {
        // The message must name the last part of the path, "below" for "file/below".
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QFileInfo(folder).fileName())) << e.what();
        return e.code().value();
    }
    return 0;
}

}  // namespace

TEST(FileBase, TakesWhatFollowsTheLastSeparatorOfAnySystem)
{
    struct Case {
        const char* path;
        const char* base;
    };
    // A colon separates too, so "C:app.exe" gives "app.exe", while a trailing separator leaves an
    // empty name.
    const Case cases[] = {
        {"/usr/bin/firefox", "firefox"},
        {"C:\\Program Files\\App\\app.exe", "app.exe"},
        {"C:app.exe", "app.exe"},
        {"mixed/dir\\name.exe", "name.exe"},
        {"plain.exe", "plain.exe"},
        {"/folder/", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileBase(QString::fromUtf8(c.path)), QString::fromUtf8(c.base)) << c.path;
}

TEST(MakePrivateFolder, EveryLevelItMakesIsPrivateAndExistingOnesStayAsTheyAre)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 0750 differs from the 0700 expected of new levels, so a reset of the existing folder would
    // show.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadGroup | QFile::ExeGroup));
    const QString deep = dir.filePath(QStringLiteral("a/b/c"));
    MakePrivateFolder(deep);
    EXPECT_EQ(Mode(dir.path()), mode_t(0750));
    for (const char* level : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(Mode(dir.filePath(QString::fromLatin1(level))), mode_t(0700)) << level;

    // Again, and through a relative-looking path: nothing changes, nothing fails.
    MakePrivateFolder(deep + QStringLiteral("/../c/"));
    EXPECT_EQ(Mode(deep), mode_t(0700));
}

TEST(MakePrivateFolder, FailuresReachTheCallerWithTheirReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(MakeError(file), ENOTDIR);                               // a file where the folder should be
    EXPECT_EQ(MakeError(file + QStringLiteral("/below")), ENOTDIR);  // a file on the way
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("/below")));
}
