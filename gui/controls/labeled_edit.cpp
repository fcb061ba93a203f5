#include "gui/controls/labeled_edit.h"

#include <QVBoxLayout>

namespace quellix {

TLabeledEdit::TLabeledEdit(QWidget* parent) : QWidget(parent), m_label(new QLabel(this)), m_edit(new QLineEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    m_label->setBuddy(m_edit);
    // Focus given to the field lands in its edit.
    setFocusProxy(m_edit);
}

}  // namespace quellix
