#include "support/desktop.h"

#include "support/test_env.h"
#include "support/wait_until.h"

#include <QDebug>
#include <QProcess>

namespace quellix::test {

namespace {

QString ToolOutput(const QProcessEnvironment& env, const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}  // namespace

bool Desktop::Start(const QString& screen, const QString& scale)
{
    if (!m_x.Start(screen))
        return false;
    m_env = m_x.Env();
    m_env.insert(QStringLiteral("HOME"), m_x.RuntimePath());
    // The desktop's own session bus is none: nothing autolaunches one that outlives the test.
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    if (!scale.isEmpty())
        m_env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    if (!m_openbox.Start(QStringLiteral("openbox"), {"--sm-disable"}, m_env))
        return false;
    // Up once the window manager announces itself; on a busy machine that may take long.
    if (WaitUntil(
            [&] {
                return ToolOutput(m_env, QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"})
                    .contains(QLatin1String("window id"));
            },
            kStartBoundMs, 100))
        return true;
    qWarning().noquote() << "openbox did not announce itself within a minute; it"
                         << (m_openbox.Process().state() == QProcess::NotRunning ? "ended" : "runs") << ":"
                         << m_openbox.Process().readAllStandardError() << m_openbox.Process().readAllStandardOutput();
    return false;
}

QStringList Desktop::Run(const QString& helper, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(HelperPath(helper), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {QStringLiteral("timeout")};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace quellix::test
