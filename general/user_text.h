// A text a window keeps on show (a status or an error line) and composes again after
// a language switch: an English literal of the program with the values of its
// placeholders, or words that are no literal of ours (a library's or the system's),
// shown as they are in every language. Made on any thread, read on the main one.
#pragma once

#include <QString>
#include <QVariant>

namespace quellix {

class TUserText {
public:
    TUserText() = default;
    // pattern: an English literal of the language table; args fill its placeholders.
    static TUserText Of(const char* pattern, const QVariantList& args = {});
    static TUserText Plain(const QString& words);

    // The text in the language selected now.
    QString Text() const;
    bool IsEmpty() const { return m_pattern.isEmpty(); }

private:
    QString m_pattern;
    QVariantList m_args;
    bool m_literal = false;
};

}  // namespace quellix
