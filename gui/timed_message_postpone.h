// The quota warning: a timed message with the choice of when to be reminded again,
// after a time or once a higher share of the quota is used. Whatever closes it stores
// the choice in the settings. The window keeps its 400 pixels of width in every
// language: each choice's caption is a word-wrapped label beside its radio button
// (a click on it checks the button), with the list below it.
#pragma once

#include "gui/timed_message.h"

#include <QComboBox>
#include <QList>
#include <cstdint>
#include <QGroupBox>
#include <QRadioButton>

namespace quellix {

// The shares the size reminder offers, ascending: the multiples of 5 above threshold
// up to 100 (100 alone for a threshold of 100 or more), less those not above the
// share used (percent). Empty past 100%.
QList<int> RemindSizeSteps(int threshold, int64_t used);

class TfmTimedMessagePostpone : public TfmTimedMessage {
    Q_OBJECT
public:
    explicit TfmTimedMessagePostpone(QWidget* parent = nullptr);

    QGroupBox* RemindMeGroupBox;
    QRadioButton* rbRemindTime;
    QLabel* lbRemindTime;
    QComboBox* cmbRemindTime;
    QRadioButton* rbRemindSize;
    QLabel* lbRemindSize;
    QComboBox* cmbRemindSize;

    // Stores the next reminder from the choice shown and saves the settings.
    void StoreReminder();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quellix
