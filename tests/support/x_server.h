// A private X server for a test: Xvfb on a free display, and the environment a
// program started on it needs (the xcb platform, a runtime folder of its own).
#pragma once

#include "support/child_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace quellix::test {

class XServer {
public:
    // False when Xvfb did not start or named no display.
    bool Start(const QString& screen = QStringLiteral("1024x768x24"));
    // The system's environment with DISPLAY, QT_QPA_PLATFORM and XDG_RUNTIME_DIR set.
    const QProcessEnvironment& Env() const { return m_env; }
    QString RuntimePath() const { return m_runtime.path(); }

private:
    QTemporaryDir m_runtime;  // outlives the server: members go in reverse order
    ChildProcess m_xvfb;
    QProcessEnvironment m_env;
};

}  // namespace quellix::test
