// The helper's installation refuses what would hand capabilities to the wrong file:
// no helper, a helper someone other than root owns or may change, a caller who is not
// root. (Granting and removing them for real, with the group, is tested on the
// installed tree in tests/app/install_test.cpp.)
#include "core/install.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quellix {
namespace {

TEST(InstallTest, RefusesMissingAndForeignHelpers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files as others";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("quellix-flowhelper"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray native = QFile::encodeName(path);

    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool exists;
        int install;
    };
    const Case cases[] = {
        {"missing", 0, 0755, false, ENOENT},
        {"owned by another user", 65534, 0755, true, EPERM},
        {"writable by its group", 0, 0775, true, EPERM},
        {"writable by anyone", 0, 0757, true, EPERM},
    };
    for (const Case& c : cases) {
        TInstallTarget target;
        target.HelperPath = c.exists ? path : dir.filePath(QStringLiteral("none"));
        // A group no step may reach: every case fails before the group is looked at.
        target.Group = QStringLiteral("qx-never-created");
        ASSERT_EQ(chown(native.constData(), c.owner, 0), 0);
        ASSERT_EQ(chmod(native.constData(), c.mode), 0);
        QString note;
        EXPECT_EQ(InstallFlowHelper(target, note), c.install) << c.name;
        EXPECT_TRUE(note.isEmpty()) << c.name;
        EXPECT_EQ(getxattr(native.constData(), "security.capability", nullptr, 0), -1) << c.name;
    }
}

TEST(InstallTest, UninstallWithoutAHelperHasNothingToDo)
{
    TInstallTarget target;
    target.HelperPath = QStringLiteral("/nonexistent/quellix-flowhelper");
    EXPECT_EQ(UninstallFlowHelper(target), geteuid() == 0 ? 0 : EPERM);
}

}  // namespace
}  // namespace quellix
