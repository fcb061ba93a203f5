// A child process for tests: started with an argument vector, stopped (TERM, then
// KILL) and reaped when the object goes, with line-wise reading of its output.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quellix::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started within timeoutMs.
    bool Start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 10000);
    // The next line of standard output without its line end; empty on time-out or exit.
    QString ReadLine(int timeoutMs = 10000);
    // Lines already received and those arriving within timeoutMs (for "nothing more came").
    QStringList DrainLines(int timeoutMs);
    void Write(const QByteArray& data);
    void Stop();
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace quellix::test
