// A date edit that takes a whole typed date. QDateEdit edits one section at a time:
// with its whole text selected (a click, select-all) it drops what is typed into the
// first section, and after a section filled up by itself it treats the separator
// typed next as "skip a section". Typing "01 Jan 2025" over "14 Dec 2026" gave
// 14 Jan 2025. This field routes the first key into the first section and swallows
// the separator that only confirms an automatic step. Parsing, formats, the
// calendar popup and arrow keys stay QDateEdit's.
#pragma once

#include <QDateEdit>

namespace quellix {

class TDateField : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateField(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The last key filled its section and moved on to the next one by itself.
    bool m_steppedOn = false;
};

}  // namespace quellix
