// Power actions through logind's manager interface on the system bus. Each request is
// non-interactive: an unattended rule must not wait on an authentication prompt, and
// where the local policy refuses, the refusal comes back as the error.
#include "core/power.h"

#include "general/log.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>

namespace quellix {

namespace {

// logind answers at once (the action itself runs after the reply); a bus that hangs
// must not freeze the main thread for D-Bus's default 25 s.
constexpr int kLogindTimeoutMs = 5000;

const char* MethodFor(uint8_t mode)
{
    switch (mode) {
    case smPowerOff: return "PowerOff";
    case smHibernate: return "Hibernate";
    case smSleep: return "Suspend";
    case smRestart: return "Reboot";
    default: return nullptr;
    }
}

class TLogindPower final : public TPowerControl {
public:

    bool Shutdown(uint8_t mode, QString& error) override
    {
        const char* method = MethodFor(mode);
        if (!method) {
            error = QStringLiteral("unknown shutdown mode %1").arg(mode);
            return false;
        }
        const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        // A private connection per request: the address is read now, not cached by
        // an earlier use of the system bus.
        static QAtomicInt serial;
        const QString name = QStringLiteral("quellix-power-%1").arg(serial.fetchAndAddRelaxed(1));
        bool ok = false;
        {
            QDBusConnection bus = address.isEmpty()
                                      ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                      : QDBusConnection::connectToBus(address, name);
            if (!bus.isConnected()) {
                error = bus.lastError().message();
                if (error.isEmpty())
                    error = QStringLiteral("no system bus");
            } else {
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QString::fromLatin1(method));
                call << false;  // not interactive
                const QDBusMessage reply = bus.call(call, QDBus::Block, kLogindTimeoutMs);
                if (reply.type() == QDBusMessage::ReplyMessage) {
                    ok = true;
                } else {
                    error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
                }
            }
        }
        QDBusConnection::disconnectFromBus(name);
        if (ok)
            qCInfo(lcOs) << "logind accepted" << method;
        else
            qCWarning(lcOs).noquote() << "logind refused" << method << ":" << error;
        return ok;
    }
};

}  // namespace

std::unique_ptr<TPowerControl> CreatePlatformPowerControl()
{
    return std::make_unique<TLogindPower>();
}

}  // namespace quellix
