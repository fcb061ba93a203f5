/*
 * Brings up an X server, a window manager and, when asked, a panel as child processes, and runs
 * tools and helpers against them. Start builds m_env from the server's environment, and every
 * program launched here gets that same set, so Start has to succeed before StartPanel or Run is of
 * use. A started process is not yet a usable one: both start methods therefore poll a property of
 * the root window through ToolOutput until it shows the expected state or kStartBoundMs runs out.
 */
#include "support/desktop.h"

#include "support/test_env.h"
#include "support/wait_until.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

namespace quellix::test {

namespace {

// Runs a short X tool to its end for its standard output. The answer is empty when the tool cannot
// start or overruns ten seconds, which the polls below take as "not ready yet".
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
    // Programs that look for their per-user files under HOME find the server's runtime folder
    // instead of the configuration of whoever runs the tests.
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

bool Desktop::StartPanel(bool top, bool tray)
{
    // A panel of its own look and size, whatever the machine's tint2 configuration.
    const QString config = m_x.RuntimePath() + QStringLiteral("/tint2rc");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Each arg call fills the lowest-numbered marker left, so the chain runs height, edge, items
    // although %3 stands first in the text. The lone percent sign in "100% %1" is no marker and
    // stays, giving "100% 30".
    file.write(QStringLiteral("panel_items = %3\n"
                              "panel_position = %2 center horizontal\n"
                              "panel_size = 100% %1\n"
                              "panel_margin = 0 0\n"
                              "panel_padding = 0 0 0\n"
                              "panel_layer = top\n"
                              "panel_monitor = all\n"
                              "strut_policy = follow_size\n"
                              "autohide = 0\n"
                              "wm_menu = 0\n"
                              "taskbar_mode = single_desktop\n"
                              "rounded = 0\n"
                              "border_width = 0\n"
                              "background_color = #283c5a 100\n"
                              "border_color = #000000 0\n"
                              "panel_background_id = 1\n")
                   .arg(kPanelHeight)
                   .arg(QLatin1String(top ? "top" : "bottom"))
                   .arg(QLatin1String(tray ? "TS" : "T"))
                   .toLatin1());
    // Closing writes out the buffered text, which must be in the file before tint2 reads it.
    file.close();
    if (!m_panel.Start(QStringLiteral("tint2"), {"-c", config}, m_env))
        return false;
    // Up once the work area is the screen's height less the panel's.
    const QString root = ToolOutput(m_env, QStringLiteral("xwininfo"), {"-root"});
    const qsizetype at = root.indexOf(QLatin1String("Height:"));
    // Skips the seven characters of "Height:" and reads to the line end, so " 768" gives 768.
    // Without the label the height is -1, which no real work area fits, and the wait below runs
    // out.
    const int rootHeight = at < 0 ? -1 : root.mid(at + 7).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    if (WaitUntil(
            [&] {
                const QString area = ToolOutput(m_env, QStringLiteral("xprop"), {"-root", "_NET_WORKAREA"});
                // The values after the equals sign are x, y, width and height of the first
                // desktop, as in "0, 0, 1024, 738"; fewer than four mean that the property is not
                // set yet.
                const QStringList values = area.mid(area.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','));
                if (values.size() < 4)
                    return false;
                const int y = values.at(1).trimmed().toInt();
                const int height = values.at(3).trimmed().toInt();
                // On a screen 768 high, a bottom panel is up once y is 0 and the height at most
                // 738; a top one once y is at least 30 and the area ends by 768, as 30 + 738 does.
                return top ? y >= kPanelHeight && y + height <= rootHeight
                           : y == 0 && height <= rootHeight - kPanelHeight;
            },
            kStartBoundMs, 100))
        return true;
    qWarning().noquote() << "tint2 did not reserve its panel within a minute; it"
                         << (m_panel.Process().state() == QProcess::NotRunning ? "ended" : "runs") << ":"
                         << m_panel.Process().readAllStandardError();
    return false;
}

void Desktop::StopPanel()
{
    m_panel.Stop();
}

QStringList Desktop::Run(const QString& helper, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    // The helper's stderr goes straight to the test's own, so its diagnostics show up in the log
    // and never mix with the answered lines.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(HelperPath(helper), args);
    // A helper that could not be started ends up here too, so "timeout" stands for both cases;
    // lines printed before the kill are dropped.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {QStringLiteral("timeout")};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace quellix::test
