// The "Scheduled Speed Tests" dialog: whether the program runs a speed test by itself
// and how many minutes apart (5 to 1440). It only edits; its opener reads the values
// back after OK and stores them.
#pragma once

#include "gui/base_dialog.h"

#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QSpinBox;

namespace quellix {

class TfmSchedSpeedTest : public TfmBaseDialog {
    Q_OBJECT
public:
    static constexpr int kMinMinutes = 5;
    static constexpr int kMaxMinutes = 1440;

    explicit TfmSchedSpeedTest(QWidget* owner = nullptr);

    void SetValues(bool enabled, int32_t minutes);
    bool Enabled() const;
    int32_t Minutes() const;

    QCheckBox* cbEnableScheduledTest() const { return m_cbEnable; }
    QSpinBox* udInterval() const { return m_udInterval; }
    // OK is enabled only while the minutes' text is a whole number in range.
    void edIntervalChange();

private:
    QLabel* m_lbHeading;
    QGroupBox* m_gbSettings;
    QCheckBox* m_cbEnable;
    QSpinBox* m_udInterval;
};

// The rule of the minutes' field.
bool ValidScheduleMinutes(const QString& text);

}  // namespace quellix
