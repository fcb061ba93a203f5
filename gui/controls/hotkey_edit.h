// An edit-like control that captures one keyboard shortcut in the stored encoding:
// virtual-key code in the low byte, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt, 0x1000
// Meta. It only captures and shows the combination; registering it as a global
// hotkey is the hotkey grabber's job.
#pragma once

#include <QWidget>
#include <cstdint>

namespace quellix {

// The shortcut as the desktop writes it ("Ctrl+G", "Shift+F5"); empty when its key is
// not in the program's key table (core/virtual_keys.h) or the code is 0. The modifier
// bits are scShift, scCtrl, scAlt and scMeta of core/os_util.h.
QString ShortCutToText(std::uint16_t shortCut);

class THotKey : public QWidget {
    Q_OBJECT
public:
    explicit THotKey(QWidget* parent = nullptr);

    // The captured shortcut; 0 = none.
    std::uint16_t HotKey() const { return m_hotKey; }
    void SetHotKey(std::uint16_t value);

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint16_t m_hotKey = 0;
};

}  // namespace quellix
