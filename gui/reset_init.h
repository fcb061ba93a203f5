// The question before a usage reset: whose usage goes (the warning names the
// user, or all users) and how much (every adapter's, from which day, how many
// days: the report's adapter filter does not limit a reset), and the received and
// sent amounts the new record starts with, each in KB, MB or GB. Enter answers
// Cancel unless OK has the focus. OK takes only amounts that are whole, not
// negative and within kMaxResetAmount; blank counts as 0. The dialog deletes
// nothing: its opener reads the amounts after OK and resets.
#pragma once

#include "general/date_time.h"
#include "gui/base_dialog.h"

#include <QString>
#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;

namespace quellix {

class TLabeledEdit;

// What a reset deletes (TQuellixDB::GetRecordedSpan of the user) and whether the
// report shows one adapter only.
struct TResetScope {
    int32_t Adapters = 0;
    TDateTime FirstDay = 0;
    int32_t Days = 0;
    bool AdapterFiltered = false;
};

class TfmResetInit : public TfmBaseDialog {
    Q_OBJECT
public:
    // amounts: whether any source records now (the amount fields are disabled
    // without one); volumeMult: THidden.VolumeMult, the units' kilo base.
    TfmResetInit(const QString& userCaption, bool amounts, int volumeMult, QWidget* owner = nullptr,
                 const TResetScope& scope = {});

    // The amounts in bytes (0 for text that does not pass the check).
    uint64_t GetBytesIn() const;
    uint64_t GetBytesOut() const;

    QLabel* lbWarning() const { return m_lbWarning; }
    // What goes: every adapter, since when, how many days.
    QLabel* lbScope() const { return m_lbScope; }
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
    TResetScope m_scope;
    int m_volumeMult = 0;
    QLabel* m_lbWarning = nullptr;
    QLabel* m_lbScope = nullptr;
    QGroupBox* m_gbResetTo = nullptr;
    TLabeledEdit* m_leBytesIn = nullptr;
    TLabeledEdit* m_leBytesOut = nullptr;
    QComboBox* m_cmbBytesUnitIn = nullptr;
    QComboBox* m_cmbBytesUnitOut = nullptr;
};

}  // namespace quellix
