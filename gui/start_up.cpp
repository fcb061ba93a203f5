// The entry's switches and the headless platform choice; see start_up.h.
#include "gui/start_up.h"

#include "core/dialogs.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QGuiApplication>

namespace quellix {

namespace {

// Until the collector's installation exists on Linux, both switches fail the way the
// installation reports its own failures, so the user sees the same words.
void ReportCollectorUnavailable(const char* text)
{
    qCWarning(lcApp) << "the per-application collector cannot be installed or removed by this build";
    ShowErrorMessage(Format(Lang().Translate(QString::fromLatin1(text)), {kCollectorInstallUnavailable}));
}

}  // namespace

bool CheckInstallSwitches(const QStringList& args)
{
    if (FindCmdLineSwitch(args, QStringLiteral("install"))) {
        ReportCollectorUnavailable("Install driver error: %d");
        return false;
    }
    if (FindCmdLineSwitch(args, QStringLiteral("uninstall"))) {
        ReportCollectorUnavailable("Uninstall driver error: %d");
        return false;
    }
    return true;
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
