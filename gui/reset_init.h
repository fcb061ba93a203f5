// The question before a usage reset: whose usage goes (the warning names the
// user, or all users), and the received and sent amounts the new record starts
// with, each in KB, MB or GB. OK takes only amounts that are whole, not negative
// and within kMaxResetAmount; blank counts as 0. The dialog deletes nothing: its
// opener reads the amounts after OK and resets.
#pragma once

#include "gui/base_dialog.h"

#include <QString>
#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;

namespace quellix {

class TLabeledEdit;

class TfmResetInit : public TfmBaseDialog {
    Q_OBJECT
public:
    // amounts: whether any source records now (the amount fields are disabled
    // without one); volumeMult: THidden.VolumeMult, the units' kilo base.
    TfmResetInit(const QString& userCaption, bool amounts, int volumeMult, QWidget* owner = nullptr);

    // The amounts in bytes (0 for text that does not pass the check).
    uint64_t GetBytesIn() const;
    uint64_t GetBytesOut() const;

    QLabel* lbWarning() const { return m_lbWarning; }
    TLabeledEdit* leBytesIn() const { return m_leBytesIn; }
    TLabeledEdit* leBytesOut() const { return m_leBytesOut; }
    QComboBox* cmbBytesUnitIn() const { return m_cmbBytesUnitIn; }
    QComboBox* cmbBytesUnitOut() const { return m_cmbBytesUnitOut; }

    void ValidateInput(bool& ok) override;

protected:
    // A language switch: the warning is composed again.
    void changeEvent(QEvent* event) override;

private:
    void UpdateWarning();
    uint64_t Bytes(const TLabeledEdit* edit, const QComboBox* unit) const;

    QString m_userCaption;
    int m_volumeMult = 0;
    QLabel* m_lbWarning = nullptr;
    QGroupBox* m_gbResetTo = nullptr;
    TLabeledEdit* m_leBytesIn = nullptr;
    TLabeledEdit* m_leBytesOut = nullptr;
    QComboBox* m_cmbBytesUnitIn = nullptr;
    QComboBox* m_cmbBytesUnitOut = nullptr;
};

}  // namespace quellix
