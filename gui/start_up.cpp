// The entry's switches and the headless platform choice; see start_up.h.
#include "gui/start_up.h"

#include "core/dialogs.h"
#include "core/install.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QGuiApplication>

namespace quellix {

namespace {

void ReportInstallError(const char* text, int error)
{
    qCWarning(lcApp) << text << error;
    ShowErrorMessage(Format(Lang().Translate(QString::fromLatin1(text)), {error}));
}

}  // namespace

bool CheckInstallSwitches(const QStringList& args, const TInstallTarget& target)
{
    if (FindCmdLineSwitch(args, QStringLiteral("install"))) {
        QString note;
        if (const int error = InstallFlowHelper(target, note))
            ReportInstallError("Install driver error: %d", error);
        else if (!note.isEmpty())
            ShowInfoMessage(note);
        return false;
    }
    if (FindCmdLineSwitch(args, QStringLiteral("uninstall"))) {
        if (const int error = UninstallFlowHelper(target))
            ReportInstallError("Uninstall driver error: %d", error);
        return false;
    }
    return true;
}

bool CheckInstallSwitches(const QStringList& args)
{
    return CheckInstallSwitches(args, DefaultInstallTarget());
}

bool NeedsOffscreenPlatform(const QProcessEnvironment& env)
{
    return env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty() && env.value(QStringLiteral("DISPLAY")).isEmpty()
           && env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

bool SelectHeadlessPlatform()
{
    if (!NeedsOffscreenPlatform(QProcessEnvironment::systemEnvironment()))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

bool IsHeadlessPlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

}  // namespace quellix
