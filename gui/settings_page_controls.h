// The controls the settings pages share: a colour button, a file name with a browse
// button, and the makers of the plain controls (each named as the page's field, its
// English text translated later by the form translation).
#pragma once

#include <QComboBox>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace quellix {

// A push button showing a colour; a click asks the window's services for another.
class TColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit TColorButton(const QString& caption, QWidget* parent = nullptr);
    uint32_t Color() const { return m_color; }
    void SetColor(uint32_t color);
    std::function<void()> OnChange;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uint32_t m_color = 0;
};

// A file name: a line edit with a browse button beside it.
class TFileEdit : public QWidget {
    Q_OBJECT
public:
    explicit TFileEdit(QWidget* parent = nullptr);
    QLineEdit* Edit() const { return m_edit; }
    QPushButton* Browse() const { return m_browse; }
    QString Text() const;
    void SetText(const QString& text);

private:
    QLineEdit* m_edit;
    QPushButton* m_browse;
};

namespace settings_page {

QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<const char*> items);
QCheckBox* Check(QWidget* parent, const char* name, const char* caption);
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, int step = 1);
// A radio group laid out in two columns; the buttons in item order.
QGroupBox* RadioGroup(QWidget* parent, const char* name, const char* caption, std::initializer_list<const char*> items,
                      QList<QRadioButton*>& buttons);
QLabel* Label(QWidget* parent, const char* name, const char* caption);
// A reason beside a disabled control: composed in code, translated there.
QLabel* ReasonLabel(QWidget* parent, const char* name);

// The index of the checked button, -1 when none is.
int CheckedIndex(const QList<QRadioButton*>& buttons);
// Checks the button at index; an index no button has leaves them as they are.
void CheckIndex(const QList<QRadioButton*>& buttons, int index);

// The item as the stored value, -1 for an item no value has.
using TItemValue = int (*)(int item);

// A setting written only when its combo box has a selection and valueOf (the item
// itself when null) gives a value for it.
template <class T>
void StoreItem(const QComboBox* combo, T& field, TItemValue valueOf = nullptr)
{
    const int item = combo->currentIndex();
    if (item < 0)
        return;
    const int value = valueOf ? valueOf(item) : item;
    if (value >= 0)
        field = static_cast<T>(value);
}

}  // namespace settings_page

}  // namespace quellix
