// The "Set up Quota" dialog: the quota period, flat rate or separate peak and
// off-peak allowances, the direction counted, the unit and the amounts. Filled
// from and read back into the quota's stored fields by its opener; OK takes only
// whole amounts from 0 to 4294967295 (the stored field's range). The dialog reads
// the settings only for the length of the last-hours window it names.
#pragma once

#include "core/quota_fields.h"
#include "gui/base_dialog.h"

#include <cstdint>

class QComboBox;
class QLabel;

namespace quellix {

class TLabeledEdit;

// An allowance's text as the stored amount: a whole decimal number from 0 to
// 4294967295, surrounding blanks ignored; false for anything else.
bool ParseAllowance(const QString& text, uint32_t& amount);

class TfmQuotaModify : public TfmBaseDialog {
    Q_OBJECT
public:
    // slidingWindowHours: the settings' last-hours length, named by the fourth
    // period.
    explicit TfmQuotaModify(int slidingWindowHours, QWidget* owner = nullptr);

    // Each setter leaves its control as it was for a value out of range.
    void SetQuotaPeriod(int value);
    void SetQuotaKind(int value);
    void SetQuotaDirection(int value);
    void SetAllowanceUnit(int value);
    void SetOnPeakAllowance(uint32_t value);
    void SetOffPeakAllowance(uint32_t value);
    // Valid values only (0 otherwise); the amounts as checked by OK.
    int GetQuotaPeriod() const;
    int GetQuotaKind() const;
    int GetQuotaDirection() const;
    int GetAllowanceUnit() const;
    uint32_t GetOnPeakAllowance() const;
    uint32_t GetOffPeakAllowance() const;

    // All six at once, as the quota window fills and reads it.
    void SetFields(const TQuotaFields& fields);
    void GetFields(TQuotaFields& fields) const;

    QComboBox* cmbQuotaKind() const { return m_cmbQuotaKind; }
    QComboBox* cmbQuotaHours() const { return m_cmbQuotaHours; }
    QComboBox* cmbQuotaTraffic() const { return m_cmbQuotaTraffic; }
    QComboBox* cmbAllowanceUnit() const { return m_cmbAllowanceUnit; }
    TLabeledEdit* leOnPeakAllowance() const { return m_leOnPeakAllowance; }
    TLabeledEdit* leOffPeakAllowance() const { return m_leOffPeakAllowance; }

    void ValidateInput(bool& ok) override;

protected:
    // A language switch: the composed period item and the allowance label again.
    void changeEvent(QEvent* event) override;

private:
    void UpdateAllowanceLabels();
    void UpdateLastHoursItem();

    int m_slidingWindowHours = 0;
    QComboBox* m_cmbQuotaKind = nullptr;
    QComboBox* m_cmbQuotaHours = nullptr;
    QComboBox* m_cmbQuotaTraffic = nullptr;
    QComboBox* m_cmbAllowanceUnit = nullptr;
    TLabeledEdit* m_leOnPeakAllowance = nullptr;
    TLabeledEdit* m_leOffPeakAllowance = nullptr;
};

}  // namespace quellix
