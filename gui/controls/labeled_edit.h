// A one-line edit with its label above it, as the dialogs use for named fields: the
// label names the field (also in "%s is required"), the edit holds the value.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace quellix {

class TLabeledEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ Text WRITE SetText)
public:
    explicit TLabeledEdit(QWidget* parent = nullptr);

    QLabel* EditLabel() const { return m_label; }
    QLineEdit* Edit() const { return m_edit; }
    QString Text() const { return m_edit->text(); }
    void SetText(const QString& text) { m_edit->setText(text); }

private:
    QLabel* m_label;
    QLineEdit* m_edit;
};

}  // namespace quellix
