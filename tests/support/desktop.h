// A private desktop for a test: Xvfb with openbox as its window manager, up once
// openbox announces itself on the root window, a tint2 panel when asked for, and a
// helper program run on it to its end with every line it printed.
#pragma once

#include "support/child_process.h"
#include "support/x_server.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quellix::test {

class Desktop {
public:
    // screen as Xvfb takes it ("1024x768x24"); scale, when not empty, the
    // QT_SCALE_FACTOR of the programs started on it. False when the server or the
    // window manager did not come up.
    bool Start(const QString& screen = QStringLiteral("1024x768x24"), const QString& scale = QString());
    // A tint2 panel along the bottom edge (the top one with top), kPanelHeight of the
    // X server's pixels high and reserving them, with a task list (and with tray, a
    // notification area after it); up once the window manager's work area leaves it
    // out (and maybe more, which others reserve beside it). False when it did not come
    // up. Once ended, it may be started again.
    bool StartPanel(bool top = false, bool tray = false);
    // Ends the panel (TERM, then KILL) and reaps it.
    void StopPanel();
    static constexpr int kPanelHeight = 30;
    const QProcessEnvironment& Env() const { return m_env; }
    // Runs the helper program qx_<helper> on the desktop to its end (at most
    // timeoutMs) and answers the lines it printed.
    QStringList Run(const QString& helper, const QStringList& args, int timeoutMs = 60000);

private:
    XServer m_x;
    QProcessEnvironment m_env;
    ChildProcess m_openbox;  // ends before the server
    ChildProcess m_panel;    // ends before the window manager
};

}  // namespace quellix::test
