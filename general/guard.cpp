// The guard's logging; see guard.h.
#include "general/guard.h"

#include "general/lang.h"

#include <exception>

namespace quellix {

QString CurrentExceptionText() noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            // The handler may show it to the user.
            return Lang().Translate(QStringLiteral("Unknown error"));
        }
    } catch (...) {
        // Not even the text could be made (no memory).
        return QString();
    }
}

namespace guard_detail {

QString StepFailed(TLogCategory log, const char* step, TRecurringError* recurring, bool& report) noexcept
{
    const QString message = CurrentExceptionText();
    report = !recurring || recurring->Failed();
    try {
        if (report)
            qCWarning(log).noquote() << step << "failed:" << message;
        else
            qCDebug(log).noquote() << step << "failed again:" << message;
    } catch (...) {
        // A log line that cannot be written is not worth ending the program for.
    }
    return message;
}

void StepRecovered(TLogCategory log, const char* step) noexcept
{
    try {
        qCInfo(log).noquote() << step << "works again";
    } catch (...) {
    }
}

void HandlerFailed(TLogCategory log, const char* step) noexcept
{
    try {
        qCWarning(log).noquote() << step << ": the error could not be reported:" << CurrentExceptionText();
    } catch (...) {
    }
}

}  // namespace guard_detail

}  // namespace quellix
