// The one table between the stored shortcut's virtual-key codes (the low byte of
// the 16-bit shortcut), X keysyms and Qt keys. Keys outside the table cannot be
// stored or grabbed. Keysyms are plain numbers here, so the core needs no X headers.
#pragma once

#include <Qt>
#include <QtGlobal>

namespace quellix {

struct TVirtualKeyInfo {
    quint8 VirtualKey;
    quint32 KeySym;
    int QtKey;       // a Qt::Key value
    bool Keypad;     // Qt reports it with Qt::KeypadModifier
};

// Null when the virtual-key code is not in the table.
const TVirtualKeyInfo* FindVirtualKey(quint8 virtualKey);
// 0 when unknown.
quint32 VirtualKeyToKeySym(quint8 virtualKey);

// The stored shortcut as a Qt key combination and back (0 and an empty
// combination mean none; a key outside the table gives 0).
QKeyCombination ShortCutToKeyCombination(quint16 shortCut);
quint16 KeyCombinationToShortCut(QKeyCombination combination);

}  // namespace quellix
