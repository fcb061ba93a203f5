#include "support/x_server.h"

#include <QFile>

namespace quellix::test {

bool XServer::Start(const QString& screen)
{
    if (!m_runtime.isValid())
        return false;
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // -displayfd picks a free display number and writes it to our pipe. -noreset: by
    // default the server starts over when its last client leaves, and a client that
    // connects meanwhile (a window manager while the first poll for it ends) is turned
    // away or left without an answer.
    if (!m_xvfb.Start(QStringLiteral("Xvfb"),
                      {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen}))
        return false;
    // The line comes once Xvfb listens, or the read ends with Xvfb.
    const QString number = m_xvfb.ReadLine();
    if (number.isEmpty())
        return false;
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + number);
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    return true;
}

}  // namespace quellix::test
