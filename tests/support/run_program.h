// Runs a program to its end with an argument vector (never a shell) and hands back
// what it printed: the one runner under the netns lab, the Python scripts and the
// install and start-up tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quellix::test {

struct TProgramResult {
    bool Started = false;
    bool TimedOut = false;
    int ExitCode = -1;  // -1 when it did not start, timed out or crashed
    QByteArray Output;  // standard output
    QByteArray Errors;  // standard error (why it did not start, when it did not)
    bool Ok() const { return Started && !TimedOut && ExitCode == 0; }
};

// Runs a program with its standard input closed and waits up to timeoutMs (killed after).
TProgramResult RunProgram(const QString& program, const QStringList& args, int timeoutMs = 30000);

}  // namespace quellix::test
