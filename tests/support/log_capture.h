// Captures every log line written while the object lives, from any thread, with
// quellix.* debug output switched on, for tests that check what was logged.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace quellix::test {

class LogCapture {
public:
    struct Line {
        QtMsgType Type;
        QString Category;
        QString Text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const;
    // The lines of that type whose text contains `part`.
    int Count(QtMsgType type, const QString& part) const;

private:
    QtMessageHandler m_previous;
};

}  // namespace quellix::test
