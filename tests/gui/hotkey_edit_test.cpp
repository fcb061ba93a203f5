// The hotkey edit driven by QTest key input: what each key press captures (a table),
// Tab leaving the control, and what it paints (text, caret while focused).
#include "gui/controls/hotkey_edit.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Puts the hotkey edit above a plain line edit in a shown window, then sends key presses, clicks
// and focus changes and checks the stored code, its text and the painted pixels. Each test starts
// with the focus on the edit, since SetUp waits until the window is active before it sets it. The
// line edit gives the focus somewhere to go. Both controls are children of the window, which
// deletes them.
struct Window : ::testing::Test {
    QWidget window;
    THotKey* edit = nullptr;
    QLineEdit* next = nullptr;
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        edit = new THotKey(&window);
        next = new QLineEdit(&window);
        layout->addWidget(edit);
        layout->addWidget(next);
        edit->setMinimumSize(180, 24);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(edit->hasFocus());
    }
    QImage Grab() { return edit->grab().toImage(); }
};

TEST_F(Window, CapturesShortcutsInTheStoredEncoding)
{
    // The code holds modifier bits above a key byte: 0x8000 Alt, 0x4000 Ctrl, 0x2000 Shift, 0x1000
    // Meta. Alt+Shift+1 is thus 0x8000 + 0x2000 + 0x31 = 0xA031.
    struct Case {
        std::uint16_t before;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::uint16_t after;
        const char* text;
    } cases[] = {
        {0, Qt::Key_G, Qt::NoModifier, 0x4047, "Ctrl+G"},  // a plain key is taken with Ctrl
        {0, Qt::Key_F5, Qt::ShiftModifier, 0x2074, "Shift+F5"},
        {0x4047, Qt::Key_Backspace, Qt::NoModifier, 0, ""},
        {0x4047, Qt::Key_Delete, Qt::NoModifier, 0, ""},
        {0, Qt::Key_Backspace, Qt::ControlModifier, 0x4008, "Ctrl+Backspace"},
        {0, Qt::Key_Delete, Qt::AltModifier, 0x802E, "Alt+Del"},
        {0, Qt::Key_1, Qt::AltModifier | Qt::ShiftModifier, 0xA031, "Alt+Shift+1"},
        {0, Qt::Key_X, Qt::MetaModifier, 0x1058, "Meta+X"},
        {0, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, 0xC055, "Ctrl+Alt+U"},
        {0, Qt::Key_0, Qt::KeypadModifier | Qt::ControlModifier, 0x4060, "Ctrl+Num+0"},
        {0, Qt::Key_F12, Qt::NoModifier, 0x407B, "Ctrl+F12"},
        {0, Qt::Key_Slash, Qt::ControlModifier, 0x40BF, "Ctrl+/"},
        {0x4047, Qt::Key_Shift, Qt::ShiftModifier, 0x4047, "Ctrl+G"},  // a modifier alone: unchanged
        {0x4047, Qt::Key_Control, Qt::ControlModifier, 0x4047, "Ctrl+G"},
        {0x4047, Qt::Key_VolumeUp, Qt::NoModifier, 0x4047, "Ctrl+G"},  // no code for it: unchanged
    };
    // Every row sets its own starting code, so no result leaks from one row into the next.
    for (const Case& c : cases) {
        edit->SetHotKey(c.before);
        QTest::keyClick(edit, c.key, c.mods);
        EXPECT_EQ(edit->HotKey(), c.after) << std::hex << c.key << " " << c.mods.toInt();
        EXPECT_EQ(ShortCutToText(edit->HotKey()).toStdString(), c.text);
    }
}

TEST(ShortCutText, UnknownCodesHaveNoText)
{
    // Modifier bits alone give no text: 0x4000 has Ctrl set but a zero key byte.
    for (std::uint16_t code : {0x0000, 0x4000, 0x40FF, 0x2007, 0x10})
        EXPECT_TRUE(ShortCutToText(code).isEmpty()) << std::hex << code;
}

TEST_F(Window, TabLeavesTheControlUnchanged)
{
    edit->SetHotKey(0x4047);
    QTest::keyClick(edit, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->HotKey(), 0x4047);
    EXPECT_TRUE(next->hasFocus());

    // Ctrl+Tab reaches the control's own handler: ignored there as well.
    edit->setFocus();
    // Tab moved the focus away above, hence the setFocus before this press.
    QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(edit->HotKey(), 0x4047);
}

TEST_F(Window, PaintsTheShortcutTextAndACaretWhileFocused)
{
    const QColor text = edit->palette().color(QPalette::Text);
    const QColor base = edit->palette().color(QPalette::Base);
    const int h = edit->height();

    QImage image = Grab();
    // Focused, nothing captured: the caret column at x = 2 and an empty field.
    for (int y = 2; y < h - 2; ++y)
        EXPECT_EQ(image.pixelColor(2, y), text) << y;
    // Starts at x = 5 to stay clear of the caret, and asserts so that one wrong pixel ends the
    // test instead of reporting a whole row.
    for (int x = 5; x < edit->width() - 2; ++x)
        ASSERT_EQ(image.pixelColor(x, h / 2), base) << x;

    QTest::keyClick(edit, Qt::Key_G);
    image = Grab();
    // Counts pixels that differ from the background rather than comparing glyphs, so the check
    // doesn't depend on the exact font rendering.
    int inked = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 5; x < 80; ++x)
            inked += image.pixelColor(x, y) != base;
    EXPECT_GT(inked, 20);
    // The minimum width of 180 keeps this range from being empty.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 100; x < edit->width() - 2; ++x)
            ASSERT_EQ(image.pixelColor(x, y), base) << x << "," << y;  // one short line of text

    next->setFocus();
    QCoreApplication::processEvents();
    image = Grab();
    EXPECT_EQ(image.pixelColor(2, h / 2), base);  // caret gone
}

TEST_F(Window, MousePressTakesTheFocus)
{
    // The fixture focuses the edit, so the focus must leave first or the click would prove
    // nothing.
    next->setFocus();
    QCoreApplication::processEvents();
    ASSERT_FALSE(edit->hasFocus());
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->cursor().shape(), Qt::IBeamCursor);
}

}  // namespace
}  // namespace quellix
