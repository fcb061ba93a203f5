// The helper's installation on Linux: file capabilities written as the
// security.capability attribute (revision 2: permitted set, effective flag), owner
// root and the helper's group, mode 0750; groupadd and usermod from /usr/sbin with
// a fixed environment for the group. Uninstalling leaves the group: members keep it
// for a later install.
#include "core/install.h"

#include "core/linux/process_track.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "wire/flow_protocol.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quellix {

namespace {

constexpr const char* kCapsAttribute = "security.capability";

// Runs one of the system's account tools; its exit status, or ECHILD when it did not run.
int RunTool(const QString& program, const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return ECHILD;
    }
    return process.exitCode();
}

// The helper must be root's alone: capabilities on a file someone else can change
// would be theirs.
int CheckHelperFile(const QByteArray& path)
{
    struct stat st {};
    if (path.isEmpty() || lstat(path.constData(), &st) != 0)
        return ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return EPERM;
    return 0;
}

}  // namespace

TInstallTarget DefaultInstallTarget()
{
    TInstallTarget target;
    target.HelperPath = FlowHelperPath();
    target.Group = QString::fromLatin1(flow::kHelperGroup);
    target.SudoUser = qEnvironmentVariable("SUDO_USER");
    return target;
}

int InstallFlowHelper(const TInstallTarget& target, QString& note)
{
    note.clear();
    if (geteuid() != 0)
        return EPERM;
    const QByteArray path = QFile::encodeName(target.HelperPath);
    if (const int error = CheckHelperFile(path))
        return error;
    const QByteArray groupName = target.Group.toLocal8Bit();
    if (!getgrnam(groupName.constData())) {
        if (const int status = RunTool(QStringLiteral("/usr/sbin/groupadd"), {QStringLiteral("--system"), target.Group}))
            return status;
    }
    const struct group* entry = getgrnam(groupName.constData());
    if (!entry)
        return ENOENT;
    const gid_t gid = entry->gr_gid;
    // chown clears file capabilities: owner and mode first, then the capabilities.
    if (chown(path.constData(), 0, gid) != 0 || chmod(path.constData(), 0750) != 0)
        return errno;
    vfs_cap_data caps{};
    caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    // Revision 2 holds 64 bits: cap_perfmon and cap_bpf lie above the first 32.
    caps.data[0].permitted = static_cast<uint32_t>(flow::kHelperCapabilities);
    caps.data[1].permitted = static_cast<uint32_t>(flow::kHelperCapabilities >> 32);
    if (setxattr(path.constData(), kCapsAttribute, &caps, XATTR_CAPS_SZ_2, 0) != 0)
        return errno;
    qCInfo(lcApp).noquote() << "gave" << target.HelperPath << "its capabilities; group" << target.Group
                            << "may run it";

    const QByteArray user = target.SudoUser.toLocal8Bit();
    const passwd* account = user.isEmpty() ? nullptr : getpwnam(user.constData());
    if (account && account->pw_uid != 0) {
        if (const int status = RunTool(QStringLiteral("/usr/sbin/usermod"),
                                       {QStringLiteral("--append"), QStringLiteral("--groups"), target.Group,
                                        target.SudoUser}))
            return status;
        note = Format(Lang().Translate(QStringLiteral(
                          "%s was added to the group %s. The membership counts from the next login.")),
                      {target.SudoUser, target.Group});
    }
    return 0;
}

int UninstallFlowHelper(const TInstallTarget& target)
{
    if (geteuid() != 0)
        return EPERM;
    const QByteArray path = QFile::encodeName(target.HelperPath);
    // Nothing installed, nothing to take away.
    if (CheckHelperFile(path) == ENOENT)
        return 0;
    if (removexattr(path.constData(), kCapsAttribute) != 0 && errno != ENODATA)
        return errno;
    if (chown(path.constData(), 0, 0) != 0 || chmod(path.constData(), 0755) != 0)
        return errno;
    qCInfo(lcApp).noquote() << "took the capabilities from" << target.HelperPath;
    return 0;
}

}  // namespace quellix
