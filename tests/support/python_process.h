// Test support for real outside parts written in Python: the system interpreter,
// running a script to completion with an argument vector, and loopback servers that
// announce themselves and their events as JSON lines on stdout. Never a shell.
#pragma once

#include "support/run_program.h"
#include "support/wait_until.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace quellix::test {

// The Debian interpreter (/usr/bin/python3), whose packages (aiosmtpd) the tests use;
// another python3 on PATH only when that one is missing.
QString SystemPython();
// Full path of a script under tests/support/py.
QString PythonScriptPath(const QString& name);

// Runs a script of tests/support/py with the system interpreter.
TProgramResult RunPythonScript(const QString& script, const QStringList& args, int timeoutMs = 60000);

// A script that prints {"event": "ready", "port": N} when it serves and one JSON object
// per line for each event; it may take JSON command lines on its stdin. Closing its
// stdin (or destroying this object) stops it.
class TPythonServer {
public:
    // netns: the network namespace it runs in (`ip netns exec`), empty for this one.
    TPythonServer(const QString& script, const QStringList& args, const QString& netns = QString());
    ~TPythonServer();
    TPythonServer(const TPythonServer&) = delete;
    TPythonServer& operator=(const TPythonServer&) = delete;

    // False when the script did not announce itself in time; Error() tells why.
    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    QString Error() const { return m_error; }
    // The next event line; an empty object after timeoutMs without one.
    QJsonObject NextEvent(int timeoutMs = kStartBoundMs);
    // The next event named name, skipping others; an empty object after timeoutMs.
    QJsonObject WaitEvent(const QString& name, int timeoutMs = kStartBoundMs);
    // The first "request" event whose path starts with pathPrefix, skipping earlier
    // ones; an empty object when none comes within timeoutMs.
    QJsonObject WaitRequest(const QString& pathPrefix, int timeoutMs = kStartBoundMs);
    // Events already printed, without waiting beyond a short grace period.
    QList<QJsonObject> DrainEvents(int graceMs = 300);
    // Writes one compact JSON line to the script's stdin.
    void Send(const QJsonObject& command);

private:
    bool ReadLine(QByteArray& line, int timeoutMs);

    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};

// A loopback port nobody listens on (bound, read, released): connections are refused at once.
int ClosedLoopbackPort();

}  // namespace quellix::test
