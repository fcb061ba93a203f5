// The quota warning window; see timed_message_postpone.h.
#include "gui/timed_message_postpone.h"

#include "core/dialogs.h"
#include "core/quota.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/log.h"
#include "gui/form_translation.h"

#include <QCloseEvent>
#include <QGridLayout>

namespace quellix {

namespace {

// Offsets of the time choices in days, the last being the end of the quota period.
constexpr double kRemindAfter[] = {1.0 / 24, 1, 3, 7};
// The last millisecond of a day.
constexpr double kEndOfDay = 1.0 - 1.0 / 86400000.0;

}  // namespace

TfmTimedMessagePostpone::TfmTimedMessagePostpone(QWidget* parent)
    : TfmTimedMessage(parent), RemindMeGroupBox(new QGroupBox(this)), rbRemindTime(new QRadioButton(RemindMeGroupBox)),
      cmbRemindTime(new QComboBox(RemindMeGroupBox)), rbRemindSize(new QRadioButton(RemindMeGroupBox)),
      cmbRemindSize(new QComboBox(RemindMeGroupBox))
{
    setObjectName(QStringLiteral("fmTimedMessagePostpone"));
    RemindMeGroupBox->setObjectName(QStringLiteral("RemindMeGroupBox"));
    rbRemindTime->setObjectName(QStringLiteral("rbRemindTime"));
    rbRemindTime->setText(QStringLiteral("Remind me again in"));
    cmbRemindTime->setObjectName(QStringLiteral("cmbRemindTime"));
    cmbRemindTime->addItems({QStringLiteral("One hour"), QStringLiteral("One day"), QStringLiteral("Three days"),
                             QStringLiteral("A week"), QStringLiteral("Never in this period")});
    cmbRemindTime->setCurrentIndex(0);
    rbRemindSize->setObjectName(QStringLiteral("rbRemindSize"));
    rbRemindSize->setText(QStringLiteral("Remind me again when I have used"));
    cmbRemindSize->setObjectName(QStringLiteral("cmbRemindSize"));

    auto* grid = new QGridLayout(RemindMeGroupBox);
    grid->addWidget(rbRemindTime, 0, 0);
    grid->addWidget(cmbRemindTime, 0, 1);
    grid->addWidget(rbRemindSize, 1, 0);
    grid->addWidget(cmbRemindSize, 1, 1);
    grid->setColumnStretch(0, 1);
    ExtraLayout()->addWidget(RemindMeGroupBox);
    lbInfo->setMinimumHeight(85);
    resize(400, 354);
    CenterOnScreen(this);

    // The size steps above the current threshold, ascending to 100%.
    const TSettings& s = Settings();
    if (s.QuotaNotifyThreshold < 100) {
        for (int p = 100; p > s.QuotaNotifyThreshold; p -= 5)
            cmbRemindSize->insertItem(0, QStringLiteral("%1%").arg(p), p);
    } else {
        cmbRemindSize->addItem(QStringLiteral("100%"), 100);
    }
    cmbRemindSize->setCurrentIndex(0);
    if (s.QuotaReminderType == 0)
        rbRemindTime->setChecked(true);
    else if (s.QuotaReminderType == 1)
        rbRemindSize->setChecked(true);

    // Picking from a list chooses its kind of reminder.
    connect(cmbRemindTime, &QComboBox::activated, rbRemindTime, [this] { rbRemindTime->setChecked(true); });
    connect(cmbRemindSize, &QComboBox::activated, rbRemindSize, [this] { rbRemindSize->setChecked(true); });
}

void TfmTimedMessagePostpone::StoreReminder()
{
    TSettings& s = Settings();
    TDateTime dayLo = 0;
    TDateTime dayHi = 0;
    Quota().GetPeriod(dayLo, dayHi);
    if (rbRemindTime->isChecked()) {
        const int item = cmbRemindTime->currentIndex();
        if (item >= 0 && item < 4)
            s.QuotaNextNotify = Now() + kRemindAfter[item];
        else if (item == 4)
            s.QuotaNextNotify = DateOf(dayHi) + kEndOfDay;
        s.QuotaReminderType = 0;
    } else if (rbRemindSize->isChecked()) {
        s.QuotaNextNotify = Now();
        s.QuotaReminderType = 1;
        s.QuotaNotifyThreshold = cmbRemindSize->currentData().toInt();
    }
    s.Save();
}

void TfmTimedMessagePostpone::closeEvent(QCloseEvent* event)
{
    try {
        StoreReminder();
    } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    TfmTimedMessage::closeEvent(event);
}

}  // namespace quellix
