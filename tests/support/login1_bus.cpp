#include "support/login1_bus.h"

namespace quellix::test {

Login1Bus::Login1Bus()
    : m_savedAddress(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")),
      m_hadAddress(qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS"))
{
}

Login1Bus::~Login1Bus()
{
    m_bus.Stop();
    if (m_hadAddress)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedAddress);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool Login1Bus::Start(const QString& mode)
{
    if (!m_bus.Start(TFakeServiceBus::kSystemBus, QStringLiteral("fake_login1"), mode))
        return false;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().toLocal8Bit());
    return true;
}

}  // namespace quellix::test
