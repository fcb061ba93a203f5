/*
 * Translates between stored 16-bit shortcuts, X keysyms and Qt key combinations by way of one
 * table of keys. The table is built on first use and does not change afterwards, and each lookup
 * walks it from the start. Going from a shortcut, the low byte selects a row and the modifier
 * flags are added to it; going back, the row is found by its Qt key together with its keypad flag.
 * Each virtual-key code, and each pair of Qt key and keypad flag, therefore has to stay unique, or
 * the later row would never be found.
 */
#include "core/virtual_keys.h"

#include "core/os_util.h"

#include <vector>

namespace quellix {

namespace {

const std::vector<TVirtualKeyInfo>& Table()
{
    // A function-local static is initialised once, even when threads race to the first call. Since
    // the vector is const from then on, pointers to its rows stay valid.
    static const std::vector<TVirtualKeyInfo> table = [] {
        std::vector<TVirtualKeyInfo> t = {
            {0x08, 0xff08, Qt::Key_Backspace, false},
            {0x09, 0xff09, Qt::Key_Tab, false},
            {0x0C, 0xff0b, Qt::Key_Clear, false},
            {0x0D, 0xff0d, Qt::Key_Return, false},
            {0x13, 0xff13, Qt::Key_Pause, false},
            {0x14, 0xffe5, Qt::Key_CapsLock, false},
            {0x1B, 0xff1b, Qt::Key_Escape, false},
            {0x20, 0x0020, Qt::Key_Space, false},
            {0x21, 0xff55, Qt::Key_PageUp, false},
            {0x22, 0xff56, Qt::Key_PageDown, false},
            {0x23, 0xff57, Qt::Key_End, false},
            {0x24, 0xff50, Qt::Key_Home, false},
            {0x25, 0xff51, Qt::Key_Left, false},
            {0x26, 0xff52, Qt::Key_Up, false},
            {0x27, 0xff53, Qt::Key_Right, false},
            {0x28, 0xff54, Qt::Key_Down, false},
            {0x2C, 0xff61, Qt::Key_Print, false},
            {0x2D, 0xff63, Qt::Key_Insert, false},
            {0x2E, 0xffff, Qt::Key_Delete, false},
            {0x6A, 0xffaa, Qt::Key_Asterisk, true},
            {0x6B, 0xffab, Qt::Key_Plus, true},
            {0x6D, 0xffad, Qt::Key_Minus, true},
            {0x6E, 0xffae, Qt::Key_Period, true},
            {0x6F, 0xffaf, Qt::Key_Slash, true},
            {0x90, 0xff7f, Qt::Key_NumLock, false},
            {0x91, 0xff14, Qt::Key_ScrollLock, false},
            // Punctuation as on a US layout, the layout these codes are named for.
            {0xBA, 0x003b, Qt::Key_Semicolon, false},
            {0xBB, 0x003d, Qt::Key_Equal, false},
            {0xBC, 0x002c, Qt::Key_Comma, false},
            {0xBD, 0x002d, Qt::Key_Minus, false},
            {0xBE, 0x002e, Qt::Key_Period, false},
            {0xBF, 0x002f, Qt::Key_Slash, false},
            {0xC0, 0x0060, Qt::Key_QuoteLeft, false},
            {0xDB, 0x005b, Qt::Key_BracketLeft, false},
            {0xDC, 0x005c, Qt::Key_Backslash, false},
            {0xDD, 0x005d, Qt::Key_BracketRight, false},
            {0xDE, 0x0027, Qt::Key_Apostrophe, false},
        };
        // Both rows of a digit share one Qt key and differ in the keypad flag: for i = 7 they are
        // 0x37 with keysym 0x37, and 0x67 with keysym 0xffb7.
        for (int i = 0; i <= 9; ++i) {
            t.push_back({quint8(0x30 + i), quint32(0x30 + i), Qt::Key_0 + i, false});  // top-row digits
            t.push_back({quint8(0x60 + i), quint32(0xffb0 + i), Qt::Key_0 + i, true});  // keypad digits
        }
        for (int i = 0; i < 26; ++i)  // letters: the keysym is the lower-case letter
            t.push_back({quint8(0x41 + i), quint32(0x61 + i), Qt::Key_A + i, false});
        // The codes run from 0x70 to 0x87; F5 (i = 4) is 0x74 with keysym 0xffc2.
        for (int i = 0; i < 24; ++i)  // F1..F24
            t.push_back({quint8(0x70 + i), quint32(0xffbe + i), Qt::Key_F1 + i, false});
        return t;
    }();
    return table;
}

}  // namespace

// The result points into the static table, so callers must not free it.
const TVirtualKeyInfo* FindVirtualKey(quint8 virtualKey)
{
    for (const auto& k : Table())
        if (k.VirtualKey == virtualKey)
            return &k;
    return nullptr;
}

quint32 VirtualKeyToKeySym(quint8 virtualKey)
{
    const TVirtualKeyInfo* k = FindVirtualKey(virtualKey);
    // Zero can stand for unknown because no row has a zero keysym.
    return k ? k->KeySym : 0;
}

QKeyCombination ShortCutToKeyCombination(quint16 shortCut)
{
    const TVirtualKeyInfo* k = FindVirtualKey(quint8(shortCut & 0xFF));
    // Modifier flags without a known key are dropped as well, so the result is wholly empty.
    if (!k)
        return QKeyCombination();
    Qt::KeyboardModifiers mods;
    if (shortCut & scShift)
        mods |= Qt::ShiftModifier;
    if (shortCut & scCtrl)
        mods |= Qt::ControlModifier;
    if (shortCut & scAlt)
        mods |= Qt::AltModifier;
    if (shortCut & scMeta)
        mods |= Qt::MetaModifier;
    // The shortcut has no keypad flag of its own; the code implies it. 0x61 becomes Key_1 with
    // KeypadModifier, 0x31 plain Key_1.
    if (k->Keypad)
        mods |= Qt::KeypadModifier;
    return QKeyCombination(mods, Qt::Key(k->QtKey));
}

quint16 KeyCombinationToShortCut(QKeyCombination combination)
{
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    // The Qt key alone is ambiguous: Key_Minus is 0x6D on the keypad and 0xBD elsewhere.
    const bool keypad = mods.testFlag(Qt::KeypadModifier);
    const TVirtualKeyInfo* found = nullptr;
    for (const auto& k : Table())
        if (k.QtKey == int(combination.key()) && k.Keypad == keypad) {
            found = &k;
            break;
        }
    if (!found)
        return 0;
    // The code fills the low byte and the flags are added to it. KeypadModifier needs none, having
    // already chosen the row, and modifiers other than the four below are not stored.
    quint16 shortCut = found->VirtualKey;
    if (mods & Qt::ShiftModifier)
        shortCut |= scShift;
    if (mods & Qt::ControlModifier)
        shortCut |= scCtrl;
    if (mods & Qt::AltModifier)
        shortCut |= scAlt;
    if (mods & Qt::MetaModifier)
        shortCut |= scMeta;
    return shortCut;
}

}  // namespace quellix
