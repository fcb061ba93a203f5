// The one signal by which windows hear that the settings changed: the settings
// window's OK and Apply tell the engine and every window (the main form re-applies
// what it is responsible for, each graph window its look), the tray menu's
// click-through switch tells the graph windows only. Readers still read the fields
// directly; the signal only says when to read them again. Main thread only.
#pragma once

#include <QObject>

namespace quellix {

// Which windows a change concerns.
enum class TSettingsScope { Everything, GraphWindows };

class TSettingsSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The engine first, then the shell and the windows: what they apply may read
    // what the engine has just applied (its recorder's settings, the custom ranges),
    // whatever the order in which they subscribed.
    void Notify(TSettingsScope scope)
    {
        emit EngineChanged(scope);
        emit Changed(scope);
    }

signals:
    // The engine's: heard before Changed.
    void EngineChanged(quellix::TSettingsScope scope);
    // The shell's and the windows', each in the order they subscribed.
    void Changed(quellix::TSettingsScope scope);
};

}  // namespace quellix
