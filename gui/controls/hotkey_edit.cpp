// The shortcut capture edit; see hotkey_edit.h.
#include "gui/controls/hotkey_edit.h"

#include "core/os_util.h"
#include "core/virtual_keys.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <algorithm>

namespace quellix {

namespace {

constexpr std::uint8_t vkBack = 0x08;
constexpr std::uint8_t vkTab = 0x09;
constexpr std::uint8_t vkDelete = 0x2E;

// The key of a press as its virtual-key code (0 when the key table has none). Qt
// names Shift+Tab Backtab; it is the Tab key all the same.
std::uint8_t VirtualKeyOf(const QKeyEvent& event)
{
    if (event.key() == Qt::Key_Backtab)
        return vkTab;
    const Qt::KeyboardModifiers keypad = event.modifiers() & Qt::KeypadModifier;
    return std::uint8_t(KeyCombinationToShortCut(QKeyCombination(keypad, Qt::Key(event.key()))) & 0xFF);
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
    const QKeyCombination key = ShortCutToKeyCombination(shortCut);
    if (key.key() == Qt::Key_unknown || int(key.key()) == 0)
        return QString();
    return QKeySequence(key).toString(QKeySequence::NativeText);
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
    const std::uint8_t vk = VirtualKeyOf(*event);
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
