/*
 * Runs one program synchronously and collects its output, telling a failed start, a timeout and a
 * normal end apart in the result. The start and the run each get the full timeoutMs.
 */
#include "support/run_program.h"

#include <QProcess>

namespace quellix::test {

TProgramResult RunProgram(const QString& program, const QStringList& args, int timeoutMs)
{
    TProgramResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        result.Errors = process.errorString().toUtf8();
        return result;
    }
    result.Started = true;
    // A program that reads its input sees the end of it at once instead of waiting until the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        result.TimedOut = true;
        process.kill();
        process.waitForFinished(5000);
    }
    // Output is read after a timeout too, so what the killed program had printed is kept for the
    // failure message.
    result.Output = process.readAllStandardOutput();
    result.Errors = process.readAllStandardError();
    if (!result.TimedOut && process.exitStatus() == QProcess::NormalExit)
        result.ExitCode = process.exitCode();
    return result;
}

}  // namespace quellix::test
