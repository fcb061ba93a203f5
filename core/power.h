// Powering the computer off, restarting it, suspending or hibernating it, as a
// notification rule may order. The platform half asks the system's session manager
// (logind over D-Bus on Linux); no shell and no external program is involved. It does
// not save anything itself: callers book what they must before asking.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

// The values of TSettings::NotifyShutdown.
enum TShutdownMode : uint8_t {
    smPowerOff = 0,
    smHibernate = 1,
    smSleep = 2,
    smRestart = 3,
};

class TPowerControl {
public:
    TPowerControl() = default;
    virtual ~TPowerControl() = default;
    TPowerControl(const TPowerControl&) = delete;
    TPowerControl& operator=(const TPowerControl&) = delete;

    // Asks for the mode; true when the request was accepted. On false, error holds
    // the system's reason. An unknown mode is refused without asking anyone.
    virtual bool Shutdown(uint8_t mode, QString& error) = 0;

    // A new platform object.
    static std::unique_ptr<TPowerControl> CreatePlatform();
};

// The platform half (core/linux/): logind on the system bus, found through
// DBUS_SYSTEM_BUS_ADDRESS when set, else at the standard socket.
std::unique_ptr<TPowerControl> CreatePlatformPowerControl();

// True for the modes after which this program is no longer running (power off,
// restart); after sleep and hibernation it goes on where it was.
inline bool ShutdownEndsProgram(uint8_t mode)
{
    return mode == smPowerOff || mode == smRestart;
}

}  // namespace quellix
