// The controls the settings pages share; see settings_page_controls.h.
#include "gui/settings_page_controls.h"

#include "core/colors.h"
#include "gui/form_translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>

namespace quellix {

TColorButton::TColorButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    setMinimumWidth(110);
}

// Only stores the colour and schedules a repaint. OnChange is not called, so setting a colour from
// code does not look like a choice by the user.
void TColorButton::SetColor(uint32_t color)
{
    m_color = color;
    update();
}

// The base class paints first; the swatch would otherwise be covered by the button's own face.
void TColorButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    // The swatch at the button's left end; the caption stays readable beside it.
    QPainter painter(this);
    // Leaves 6 pixels above and below: a button 30 high gets a swatch of 18 by 18.
    const int side = height() - 12;
    const QRect swatch(6, 6, side, side);
    const TRGBBytes rgb = ColorToRGBBytes(ColorToRGB(m_color));
    // A disabled button shows a neutral palette colour in place of its own, which m_color still
    // holds.
    painter.fillRect(swatch, isEnabled() ? QColor(rgb.R, rgb.G, rgb.B) : palette().color(QPalette::Mid));
    painter.setPen(palette().color(QPalette::Dark));
    // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
    // height, so it is shrunk by one to stay on the swatch's edge.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

TFileEdit::TFileEdit(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    // Without margins the edit lines up with plain controls in the same layout.
    row->setContentsMargins(0, 0, 0, 0);
    m_edit = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setProperty(kNoTranslate, true);
    m_browse->setFixedWidth(32);
    row->addWidget(m_edit, 1);
    row->addWidget(m_browse);
}

QString TFileEdit::Text() const
{
    return m_edit->text();
}

void TFileEdit::SetText(const QString& text)
{
    m_edit->setText(text);
}

namespace settings_page {

// Items are read as UTF-8 because some contain arrows; object names are plain ASCII. Items keep
// the order given, which StoreItem relies on when it stores the position.
QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<const char*> items)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    for (const char* item : items)
        combo->addItem(QString::fromUtf8(item));
    return combo;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, int step)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(lo, hi);
    spin->setSingleStep(step);
    return spin;
}

// The buttons share the group box as parent, which makes Qt treat them as mutually exclusive. They
// are appended to the list without clearing it, so the caller should pass an empty one for
// CheckedIndex to match the item order.
QGroupBox* RadioGroup(QWidget* parent, const char* name, const char* caption, std::initializer_list<const char*> items,
                      QList<QRadioButton*>& buttons)
{
    auto* group = new QGroupBox(QString::fromUtf8(caption), parent);
    group->setObjectName(QString::fromLatin1(name));
    auto* grid = new QGridLayout(group);
    int i = 0;
    for (const char* item : items) {
        auto* rb = new QRadioButton(QString::fromUtf8(item), group);
        rb->setObjectName(QString::fromLatin1(name) + QString::number(i));
        // Fills row by row: item 3 goes to row 1, column 1.
        grid->addWidget(rb, i / 2, i % 2);
        buttons << rb;
        ++i;
    }
    return group;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Starts empty, greyed and hidden; the page sets the text and decides when it shows.
QLabel* ReasonLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setProperty(kNoTranslate, true);
    label->setWordWrap(true);
    label->setEnabled(false);
    label->hide();
    return label;
}

int CheckedIndex(const QList<QRadioButton*>& buttons)
{
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons.at(i)->isChecked())
            return i;
    return -1;
}

void CheckIndex(const QList<QRadioButton*>& buttons, int index)
{
    if (index >= 0 && index < buttons.size())
        buttons.at(index)->setChecked(true);
}

}  // namespace settings_page

}  // namespace quellix
