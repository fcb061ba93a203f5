/*
 * Decodes a stored 16-bit shortcut into key and modifiers, hands the grab to the subclass's
 * Register, and runs the callbacks the subclass fires under Guard.
 */
#include "core/hotkey_grabber.h"

#include "general/guard.h"
#include "general/log.h"

namespace quellix {

THotKeyGrabber::~THotKeyGrabber() = default;

void THotKeyGrabber::SetShortCut(quint16 shortCut)
{
    m_shortCut = shortCut;
    // 0x6041 gives key 0x41 with ssShift and ssCtrl.
    m_key = shortCut & 0xFF;
    TShiftState shift;
    if (shortCut & scShift)
        shift |= ssShift;
    if (shortCut & scAlt)
        shift |= ssAlt;
    if (shortCut & scCtrl)
        shift |= ssCtrl;
    if (shortCut & scMeta)
        shift |= ssMeta;
    m_shift = shift;
    // Comes last because Register works from the decoded key and modifiers.
    Register();
}

// Both are called from the event loop: nothing may escape into Qt.
void THotKeyGrabber::FireHotKey()
{
    if (OnHotKey)
        Guard(lcOs, "the hotkey handler", [this] { OnHotKey(this); });
}

void THotKeyGrabber::FireInUse()
{
    if (OnInUse)
        Guard(lcOs, "the hotkey-in-use handler", [this] { OnInUse(this); });
}

}  // namespace quellix
