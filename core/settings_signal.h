// The one signal by which windows hear that the settings changed: the settings
// window's OK and Apply tell every window (the main form re-applies what it is
// responsible for, each graph window its look), the tray menu's click-through
// switch tells the graph windows only. Readers still read the fields directly;
// the signal only says when to read them again. Main thread only.
#pragma once

#include <QObject>

namespace quellix {

// Which windows a change concerns.
enum class TSettingsScope { Everything, GraphWindows };

class TSettingsSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Tells every subscriber at once, in the order they subscribed.
    void Notify(TSettingsScope scope) { emit Changed(scope); }

signals:
    void Changed(quellix::TSettingsScope scope);
};

}  // namespace quellix
