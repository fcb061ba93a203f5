// Small shared test utilities: where helper programs and fixtures live, and
// running a helper program with an argument vector (never through a shell).
#pragma once

#include <QString>
#include <QStringList>

namespace quellix::test {

// Full path of the helper program built from tests/helpers/<name>.cpp.
QString HelperPath(const QString& name);
// Full path of a file under tests/data.
QString DataPath(const QString& relative);
// True when the tests run as root (network namespaces, capabilities).
bool IsRoot();

}  // namespace quellix::test
