// Text formatting with Pascal-style placeholders ("%d", "%s", "%.1f", "%2.2d", "%%"),
// the form every translatable text uses. A text whose placeholders do not match its
// arguments (a faulty translation) still formats: missing arguments become empty,
// mismatched kinds are converted, nothing reads past the argument list. Also the
// locale's list separator, for the texts that join values the regional way.
#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>
#include <initializer_list>

namespace quellix {

QString Format(const QString& pattern, const QVariantList& args);

inline QString Format(const QString& pattern, std::initializer_list<QVariant> args)
{
    return Format(pattern, QVariantList(args));
}

// The locale's list separator. Qt has none, so it follows the regional habit it
// stands for: a semicolon where the decimal separator is a comma, a comma elsewhere.
QChar ListSeparator(const QLocale& locale = QLocale());

}  // namespace quellix
