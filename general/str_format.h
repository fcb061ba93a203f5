// Text formatting with Pascal-style placeholders ("%d", "%s", "%.1f", "%2.2d", "%%"),
// the form every translatable text uses. A text whose placeholders do not match its
// arguments (a faulty translation) still formats: missing arguments become empty,
// mismatched kinds are converted, nothing reads past the argument list.
#pragma once

#include <QString>
#include <QVariant>
#include <initializer_list>

namespace quellix {

QString Format(const QString& pattern, const QVariantList& args);

inline QString Format(const QString& pattern, std::initializer_list<QVariant> args)
{
    return Format(pattern, QVariantList(args));
}

}  // namespace quellix
