// A child process for tests: started with an argument vector, stopped (TERM, then
// KILL) and reaped when the object goes, with line-wise reading of its output.
#pragma once

#include "support/wait_until.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quellix::test {

// Waits up to timeoutMs for process to end: true once it has, also where an earlier
// wait on it (for its output, say) already took in its end, after which
// QProcess::waitForFinished answers false at once. False when it never started.
bool WaitForEnd(QProcess& process, int timeoutMs = kStartBoundMs);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started within timeoutMs.
    bool Start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = kStartBoundMs);
    // The next line of standard output without its line end; empty on time-out or exit.
    QString ReadLine(int timeoutMs = kStartBoundMs);
    // For a failure message: how the process stands, and what it said on stderr.
    QString Describe();
    // Lines already received and those arriving within timeoutMs (for "nothing more came").
    QStringList DrainLines(int timeoutMs);
    void Write(const QByteArray& data);
    void Stop();
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace quellix::test
