/*
 * Collects Qt log messages in one process-wide list behind a mutex: the constructor empties the
 * list, turns the quellix.* categories on and installs the handler, and the destructor puts the
 * earlier handler back. As the list is shared, two objects alive at once would clear and fill the
 * same one.
 */
#include "support/log_capture.h"

#include <QLoggingCategory>
#include <mutex>

namespace quellix::test {

namespace {

std::mutex g_lock;
std::vector<LogCapture::Line> g_lines;

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.push_back({type, QString::fromLatin1(context.category ? context.category : ""), text});
}

}  // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_lines.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("quellix.*=true"));
    m_previous = qInstallMessageHandler(Handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
}

std::vector<LogCapture::Line> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}

int LogCapture::Count(QtMsgType type, const QString& part) const
{
    int n = 0;
    // Lines() returns a copy, so the lock is free again while the texts are searched.
    for (const Line& line : Lines())
        if (line.Type == type && line.Text.contains(part))
            ++n;
    return n;
}

}  // namespace quellix::test
