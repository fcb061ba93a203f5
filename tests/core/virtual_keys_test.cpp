// The stored shortcut: decoding into key and modifiers, and the one key table
// between virtual-key codes, X keysyms and Qt keys.
#include "core/os_util.h"
#include "core/virtual_keys.h"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

using namespace quellix;

namespace {

// Remembers what each Register saw.
class RecordingGrabber : public THotKeyGrabber {
public:
    // Key and Shift are read at the moment of the call, so SetShortCut has to store the new values
    // before it calls Register, or an entry would show the previous shortcut.
    void Register() override { seen.push_back({Key(), Shift()}); }
    bool IsSupported() const override { return true; }
    void Press() { FireHotKey(); }
    std::vector<std::pair<quint16, TShiftState>> seen;
};

}  // namespace

TEST(HotKeyGrabber, ShortCutDecoding)
{
    struct Case {
        quint16 shortCut;
        quint16 key;
        TShiftState shift;
    };
    // The low byte is the key and the high byte the modifiers: 0xC047 splits into key 0x47 and
    // 0xC0, Ctrl and Alt together, while 0x20 is Shift, 0x10 Meta and 0xF0 all four.
    const Case cases[] = {
        {0xC047, 0x47, ssCtrl | ssAlt},          // Ctrl+Alt+G
        {0x2070, 0x70, ssShift},                 // Shift+F1
        {0x104B, 0x4B, ssMeta},                  // Meta+K
        {0xF020, 0x20, ssShift | ssCtrl | ssAlt | ssMeta},
        {0x0041, 0x41, TShiftState()},
        {0, 0, TShiftState()},
    };
    RecordingGrabber g;
    for (const auto& c : cases) {
        g.SetShortCut(c.shortCut);
        EXPECT_EQ(g.ShortCut(), c.shortCut);
        EXPECT_EQ(g.Key(), c.key) << c.shortCut;
        EXPECT_EQ(g.Shift(), c.shift) << c.shortCut;
    }
    // Register runs for every set, the switch-off included.
    ASSERT_EQ(g.seen.size(), std::size(cases));
    EXPECT_EQ(g.seen.back().first, 0);
}

TEST(HotKeyGrabber, AThrowingHandlerStaysInside)
{
    RecordingGrabber g;
    int calls = 0;
    g.OnHotKey = [&](THotKeyGrabber* sender) {
        EXPECT_EQ(sender, &g);
        ++calls;
        throw std::runtime_error("handler failed");
    };
    // The count below is raised before the throw, so a count of 1 shows that the handler ran and
    // its exception ended inside FireHotKey.
    EXPECT_NO_THROW(g.Press());
    EXPECT_EQ(calls, 1);
}

TEST(VirtualKeys, TableIsOneToOne)
{
    std::set<quint8> codes;
    std::set<quint32> keysyms;
    int rows = 0;
    // An int counter, since a quint8 would wrap from 255 to 0 and the loop would not end.
    for (int vk = 0; vk < 256; ++vk) {
        const TVirtualKeyInfo* k = FindVirtualKey(quint8(vk));
        if (!k)
            continue;
        ++rows;
        EXPECT_EQ(k->VirtualKey, vk);
        EXPECT_TRUE(keysyms.insert(k->KeySym).second) << "keysym twice: " << k->KeySym;
        EXPECT_EQ(VirtualKeyToKeySym(quint8(vk)), k->KeySym);
        // Through Qt and back, with every modifier.
        for (quint16 mods : {quint16(0), scShift, scCtrl, scAlt, scMeta, quint16(scCtrl | scAlt | scShift)}) {
            const quint16 shortCut = quint16(vk | mods);
            // Two shortcuts sharing one Qt combination could not both come back, so this also
            // shows that the Qt side is unambiguous.
            EXPECT_EQ(KeyCombinationToShortCut(ShortCutToKeyCombination(shortCut)), shortCut) << shortCut;
        }
    }
    // Codes without a row are skipped above, so an empty table would pass without this lower bound
    // of 70.
    EXPECT_GE(rows, 26 + 10 + 10 + 24);  // letters, digits, keypad digits, F1..F24
}

TEST(VirtualKeys, KnownRowsAndUnknownKeys)
{
    EXPECT_EQ(VirtualKeyToKeySym(0x47), 0x67u);     // G -> the keysym g
    EXPECT_EQ(VirtualKeyToKeySym(0x70), 0xffbeu);   // F1
    EXPECT_EQ(VirtualKeyToKeySym(0x60), 0xffb0u);   // keypad 0
    EXPECT_EQ(ShortCutToKeyCombination(0xC047), QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_G));
    // The keypad modifier is what tells this key from the digit 0 of the main row.
    EXPECT_EQ(ShortCutToKeyCombination(0x0060), QKeyCombination(Qt::KeypadModifier, Qt::Key_0));
    EXPECT_EQ(VirtualKeyToKeySym(0xFF), 0u);
    // With an unknown key the modifier bits are dropped too, leaving an empty combination.
    EXPECT_EQ(ShortCutToKeyCombination(0x40FF), QKeyCombination());
    EXPECT_EQ(KeyCombinationToShortCut(QKeyCombination(Qt::Key_VolumeUp)), 0);
}
