/*
 * Builds the paths of helper programs and test data; the environment can replace the compiled-in
 * helper folder, while the data folder is fixed at build time.
 */
#include "support/test_env.h"

#include <QDir>
#include <unistd.h>

namespace quellix::test {

QString HelperPath(const QString& name)
{
    QString dir = qEnvironmentVariable("QX_HELPER_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(QX_HELPER_DIR);
    return QDir(dir).filePath(QStringLiteral("qx_") + name);
}

QString DataPath(const QString& relative)
{
    return QDir(QStringLiteral(QX_TEST_DATA_DIR)).filePath(relative);
}

bool IsRoot()
{
    return geteuid() == 0;
}

}  // namespace quellix::test
