// The switches "install" and "uninstall", run as root: they grant the per-application
// helper its file capabilities and restrict who may run it to the members of one
// group (created when missing; the user who ran the switch through sudo is added),
// or take the capabilities away again. The program itself never gets any.
#pragma once

#include <QString>

namespace quellix {

struct TInstallTarget {
    QString HelperPath;  // the helper executable; empty: none was found
    QString Group;       // the group allowed to run it
    QString SudoUser;    // added to the group when not empty and not root
};

// The target of the program's own switches: its helper, its group, $SUDO_USER.
TInstallTarget DefaultInstallTarget();

// 0 on success, else an errno value (EPERM when not root or when the helper is not
// root's alone, ENOENT without a helper) or the exit status of the group tool that
// failed. note: what the user must know afterwards (the group membership).
int InstallFlowHelper(const TInstallTarget& target, QString& note);
// 0 on success (also when there is no helper), else an errno value.
int UninstallFlowHelper(const TInstallTarget& target);

}  // namespace quellix
