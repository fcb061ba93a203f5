// One global hotkey in the stored 16-bit shortcut encoding: the shortcut decoded
// into a key and modifiers, and the callbacks a grab fires. The grab itself is the
// display's (the GUI layer's subclass); this header knows nothing of the display
// services or the platform object, so both can name it without including each other.
#pragma once

#include <QFlags>
#include <QtGlobal>
#include <functional>

namespace quellix {

// Modifier bits of the stored 16-bit shortcut; the low byte is the virtual-key code.
constexpr quint16 scShift = 0x2000;
constexpr quint16 scCtrl = 0x4000;
constexpr quint16 scAlt = 0x8000;
constexpr quint16 scMeta = 0x1000;

enum TShiftStateFlag {
    ssShift = 0x1,
    ssAlt = 0x2,
    ssCtrl = 0x4,
    ssMeta = 0x8,
};
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// One system-wide hotkey. Main thread only: the callbacks arrive through the
// main event loop.
class THotKeyGrabber {
public:
    THotKeyGrabber() = default;
    virtual ~THotKeyGrabber();
    THotKeyGrabber(const THotKeyGrabber&) = delete;
    THotKeyGrabber& operator=(const THotKeyGrabber&) = delete;

    quint16 ShortCut() const { return m_shortCut; }
    // Stores the shortcut, decodes Key and Shift, then calls Register; 0 releases.
    void SetShortCut(quint16 shortCut);
    quint16 Key() const { return m_key; }
    TShiftState Shift() const { return m_shift; }

    // Pressed (repeats while held: no repeat suppression).
    std::function<void(THotKeyGrabber*)> OnHotKey;
    // Another program holds the combination; called once per Register, which then
    // leaves the grabber without a hotkey.
    std::function<void(THotKeyGrabber*)> OnInUse;

    // Drops any earlier grab, then grabs Key with Shift (Meta is not passed on).
    // A taken combination goes to OnInUse; any other failure raises EOSError.
    virtual void Register() = 0;
    virtual bool IsSupported() const = 0;

protected:
    void FireHotKey();
    void FireInUse();

private:
    quint16 m_shortCut = 0;
    quint16 m_key = 0;
    TShiftState m_shift;
};

}  // namespace quellix
