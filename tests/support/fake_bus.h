// A private D-Bus daemon with one fake service on it, for tests of code that talks to
// a desktop or system service. The fake is a helper program (tests/helpers/fake_*.cpp)
// started with the bus address and a mode; it prints "ready" once it owns its name
// and then a line for each request it received. Nothing reaches the real buses.
#pragma once

#include "support/child_process.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QObject;

namespace quellix::test {

class TFakeServiceBus {
public:
    enum TBusKind {
        kSessionBus,  // the system's session-bus configuration
        kSystemBus,   // a bus of the system type that anyone may use, in a temporary folder
    };

    TFakeServiceBus() = default;
    TFakeServiceBus(const TFakeServiceBus&) = delete;
    TFakeServiceBus& operator=(const TFakeServiceBus&) = delete;

    // Starts the daemon and the helper with {address, mode}; true once the helper is
    // ready, false when either ends or kStartBoundMs pass first (Error() says which).
    bool Start(TBusKind kind, const QString& helper, const QString& mode);
    QString Address() const { return m_address; }
    // Why Start failed: what was still missing.
    QString Error() const { return m_error; }
    // The lines the fake printed within timeoutMs (its requests).
    QStringList Requests(int timeoutMs = 500) { return m_fake.DrainLines(timeoutMs); }
    // Stops the fake, then the daemon.
    void Stop();

private:
    QTemporaryDir m_dir;
    ChildProcess m_daemon;
    ChildProcess m_fake;  // declared last: stopped first
    QString m_address;
    QString m_error;
};

// The helper's side: connects to the bus at address, exports object's slots at path,
// takes the service name, prints "ready" and runs the application's event loop.
// 3 when the bus refuses any of it.
int ServeFakeService(const QString& address, QObject& object, const QString& path, const QString& service);

}  // namespace quellix::test
