// A private bus of the system kind (its own dbus-daemon configuration) with a fake
// logind manager on it, for tests of power actions. Nothing reaches the real system
// bus: the test points DBUS_SYSTEM_BUS_ADDRESS at this one while it runs.
#pragma once

#include "support/fake_bus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quellix::test {

class Login1Bus {
public:
    Login1Bus();
    // Restores DBUS_SYSTEM_BUS_ADDRESS as it was.
    ~Login1Bus();
    Login1Bus(const Login1Bus&) = delete;
    Login1Bus& operator=(const Login1Bus&) = delete;

    // mode: "accept" or "refuse" (see tests/helpers/fake_login1.cpp). On success
    // DBUS_SYSTEM_BUS_ADDRESS names this bus.
    bool Start(const QString& mode);
    QString Address() const { return m_bus.Address(); }
    // Why Start failed: what was still missing.
    QString Error() const { return m_bus.Error(); }
    // The requests the fake received within timeoutMs ("PowerOff false", ...).
    QStringList Requests(int timeoutMs = 500) { return m_bus.Requests(timeoutMs); }

private:
    TFakeServiceBus m_bus;
    QByteArray m_savedAddress;
    bool m_hadAddress = false;
};

}  // namespace quellix::test
