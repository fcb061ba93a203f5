// The date field; see date_field.h.
#include "gui/controls/date_field.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace quellix {

TDateField::TDateField(QWidget* parent) : QDateEdit(parent) {}

void TDateField::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint();
    const bool separator = printable && !text.at(0).isLetterOrNumber();
    // Only the first separator after an automatic step is swallowed; with the flag cleared, a
    // second one reaches QDateEdit as usual.
    if (separator && m_steppedOn) {
        m_steppedOn = false;
        event->accept();
        return;
    }
    const QLineEdit* edit = lineEdit();
    // A letter or digit typed over the fully selected text starts a new date, so it must land in
    // the first section.
    if (printable && !separator && edit->hasSelectedText() && edit->selectedText() == edit->text()
        && sectionCount() > 0)
        setSelectedSection(sectionAt(0));
    const int sectionBefore = currentSectionIndex();
    QDateEdit::keyPressEvent(event);
    // A changed section index shows that this key completed its section.
    m_steppedOn = printable && !separator && currentSectionIndex() != sectionBefore;
}

void TDateField::focusInEvent(QFocusEvent* event)
{
    // A step made before the focus left must not swallow a separator typed later.
    m_steppedOn = false;
    QDateEdit::focusInEvent(event);
}

}  // namespace quellix
