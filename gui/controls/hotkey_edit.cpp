// The shortcut capture edit; see hotkey_edit.h.
#include "gui/controls/hotkey_edit.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <array>

namespace quellix {

namespace {

// Virtual-key codes and the Qt keys they stand for. Interim: the operating-system
// services keep the program's one key table; this goes once that is in place.
struct TKeyPair {
    std::uint8_t vk;
    int qtKey;
    bool keypad;
};

constexpr std::uint8_t vkBack = 0x08;
constexpr std::uint8_t vkTab = 0x09;
constexpr std::uint8_t vkDelete = 0x2E;

constexpr TKeyPair kKeys[] = {
    {0x08, Qt::Key_Backspace, false}, {0x09, Qt::Key_Tab, false},
    {0x0D, Qt::Key_Return, false},    {0x13, Qt::Key_Pause, false},
    {0x1B, Qt::Key_Escape, false},    {0x20, Qt::Key_Space, false},
    {0x21, Qt::Key_PageUp, false},    {0x22, Qt::Key_PageDown, false},
    {0x23, Qt::Key_End, false},       {0x24, Qt::Key_Home, false},
    {0x25, Qt::Key_Left, false},      {0x26, Qt::Key_Up, false},
    {0x27, Qt::Key_Right, false},     {0x28, Qt::Key_Down, false},
    {0x2C, Qt::Key_Print, false},     {0x2D, Qt::Key_Insert, false},
    {0x2E, Qt::Key_Delete, false},    {0x60, Qt::Key_0, true},
    {0x61, Qt::Key_1, true},          {0x62, Qt::Key_2, true},
    {0x63, Qt::Key_3, true},          {0x64, Qt::Key_4, true},
    {0x65, Qt::Key_5, true},          {0x66, Qt::Key_6, true},
    {0x67, Qt::Key_7, true},          {0x68, Qt::Key_8, true},
    {0x69, Qt::Key_9, true},          {0x6A, Qt::Key_Asterisk, true},
    {0x6B, Qt::Key_Plus, true},       {0x6D, Qt::Key_Minus, true},
    {0x6E, Qt::Key_Period, true},     {0x6F, Qt::Key_Slash, true},
    {0xBA, Qt::Key_Semicolon, false}, {0xBB, Qt::Key_Equal, false},
    {0xBC, Qt::Key_Comma, false},     {0xBD, Qt::Key_Minus, false},
    {0xBE, Qt::Key_Period, false},    {0xBF, Qt::Key_Slash, false},
    {0xC0, Qt::Key_QuoteLeft, false}, {0xDB, Qt::Key_BracketLeft, false},
    {0xDC, Qt::Key_Backslash, false}, {0xDD, Qt::Key_BracketRight, false},
    {0xDE, Qt::Key_Apostrophe, false}, {0x0D, Qt::Key_Enter, true},
    {0x09, Qt::Key_Backtab, false},
};

// Letters, digits and F1..F24 run in parallel in both code sets; the rest is the table.
std::uint8_t QtKeyToVirtualKey(int key, bool keypad)
{
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (!keypad && key >= Qt::Key_0 && key <= Qt::Key_9))
        return std::uint8_t(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return std::uint8_t(0x70 + (key - Qt::Key_F1));
    for (const TKeyPair& k : kKeys)
        if (k.qtKey == key && k.keypad == keypad)
            return k.vk;
    // The keypad's Enter and Backtab may come without their keypad flag and vice versa.
    for (const TKeyPair& k : kKeys)
        if (k.qtKey == key && (key == Qt::Key_Enter || key == Qt::Key_Backtab))
            return k.vk;
    return 0;
}

QKeyCombination VirtualKeyToQtKey(std::uint8_t vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return QKeyCombination(Qt::Key(vk));
    if (vk >= 0x70 && vk <= 0x87)
        return QKeyCombination(Qt::Key(Qt::Key_F1 + (vk - 0x70)));
    for (const TKeyPair& k : kKeys)
        if (k.vk == vk)
            return QKeyCombination(k.keypad ? Qt::KeypadModifier : Qt::NoModifier, Qt::Key(k.qtKey));
    return QKeyCombination(Qt::Key_unknown);
}

std::uint16_t ModifierBits(Qt::KeyboardModifiers mods)
{
    std::uint16_t bits = 0;
    if (mods & Qt::ShiftModifier)
        bits |= scShift;
    if (mods & Qt::ControlModifier)
        bits |= scCtrl;
    if (mods & Qt::AltModifier)
        bits |= scAlt;
    if (mods & Qt::MetaModifier)
        bits |= scMeta;
    return bits;
}

}  // namespace

QString ShortCutToText(std::uint16_t shortCut)
{
    const QKeyCombination key = VirtualKeyToQtKey(std::uint8_t(shortCut & 0xFF));
    if (key.key() == Qt::Key_unknown)
        return QString();
    Qt::KeyboardModifiers mods = key.keyboardModifiers();
    if (shortCut & scShift)
        mods |= Qt::ShiftModifier;
    if (shortCut & scCtrl)
        mods |= Qt::ControlModifier;
    if (shortCut & scAlt)
        mods |= Qt::AltModifier;
    if (shortCut & scMeta)
        mods |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(mods, key.key())).toString(QKeySequence::NativeText);
}

THotKey::THotKey(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void THotKey::SetHotKey(std::uint16_t value)
{
    if (value == m_hotKey)
        return;
    m_hotKey = value;
    update();
}

QSize THotKey::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(QStringLiteral("Ctrl+Alt+Shift+F12")) + 12, fm.height() + 8);
}

void THotKey::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
}

void THotKey::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void THotKey::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void THotKey::keyPressEvent(QKeyEvent* event)
{
    const std::uint8_t vk = QtKeyToVirtualKey(event->key(), event->modifiers() & Qt::KeypadModifier);
    if (vk == vkTab) {
        // Let focus move on (Qt moves it on a plain Tab before this handler runs).
        event->ignore();
        return;
    }
    const std::uint16_t mods = ModifierBits(event->modifiers());
    if ((vk == vkBack || vk == vkDelete) && mods == 0) {
        m_hotKey = 0;
    } else if (vk != 0) {
        // A key without modifiers is taken with Ctrl: a plain letter is no hotkey.
        const std::uint16_t candidate = vk | (mods ? mods : scCtrl);
        if (!ShortCutToText(candidate).isEmpty())
            m_hotKey = candidate;
    }
    event->accept();
    update();
}

void THotKey::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const QRect client = rect();
    p.fillRect(client, pal.color(QPalette::Base));
    p.setPen(pal.color(QPalette::Disabled, QPalette::Text));
    p.drawRect(client.adjusted(0, 0, -1, -1));
    if (m_hotKey != 0) {
        p.setPen(pal.color(QPalette::Text));
        p.drawText(client.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   ShortCutToText(m_hotKey));
    }
    if (hasFocus()) {
        // The caret: 1 pixel wide, client height - 4 high, at x = 2.
        p.fillRect(QRect(2, 2, 1, std::max(client.height() - 4, 0)), pal.color(QPalette::Text));
    }
}

}  // namespace quellix
