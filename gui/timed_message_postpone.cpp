// The quota warning window; see timed_message_postpone.h.
#include "gui/timed_message_postpone.h"

#include "core/dialogs.h"
#include "core/quota.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/log.h"
#include "gui/form_translation.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <tuple>

namespace quellix {

namespace {

// Offsets of the time choices in days, the last being the end of the quota period.
constexpr double kRemindAfter[] = {1.0 / 24, 1, 3, 7};
// The last millisecond of a day.
constexpr double kEndOfDay = 1.0 - 1.0 / 86400000.0;

}  // namespace

QList<int> RemindSizeSteps(int threshold, int64_t used)
{
    QList<int> steps;
    if (threshold < 100) {
        for (int p = 100; p > threshold; p -= 5)
            steps.prepend(p);
    } else {
        steps << 100;
    }
    steps.removeIf([used](int p) { return p <= used; });
    return steps;
}

TfmTimedMessagePostpone::TfmTimedMessagePostpone(QWidget* parent)
    : TfmTimedMessage(parent), RemindMeGroupBox(new QGroupBox(this)), rbRemindTime(new QRadioButton(RemindMeGroupBox)),
      lbRemindTime(new QLabel(RemindMeGroupBox)), cmbRemindTime(new QComboBox(RemindMeGroupBox)),
      rbRemindSize(new QRadioButton(RemindMeGroupBox)), lbRemindSize(new QLabel(RemindMeGroupBox)),
      cmbRemindSize(new QComboBox(RemindMeGroupBox))
{
    setObjectName(QStringLiteral("fmTimedMessagePostpone"));
    RemindMeGroupBox->setObjectName(QStringLiteral("RemindMeGroupBox"));
    rbRemindTime->setObjectName(QStringLiteral("rbRemindTime"));
    lbRemindTime->setObjectName(QStringLiteral("lbRemindTime"));
    lbRemindTime->setText(QStringLiteral("Remind me again in"));
    cmbRemindTime->setObjectName(QStringLiteral("cmbRemindTime"));
    cmbRemindTime->addItems({QStringLiteral("One hour"), QStringLiteral("One day"), QStringLiteral("Three days"),
                             QStringLiteral("A week"), QStringLiteral("Never in this period")});
    cmbRemindTime->setCurrentIndex(0);
    rbRemindSize->setObjectName(QStringLiteral("rbRemindSize"));
    lbRemindSize->setObjectName(QStringLiteral("lbRemindSize"));
    lbRemindSize->setText(QStringLiteral("Remind me again when I have used"));
    cmbRemindSize->setObjectName(QStringLiteral("cmbRemindSize"));

    // Captions wrap instead of widening the window (some languages say "remind me
    // again when I have used" in fifty letters); each list sits under its caption.
    auto* grid = new QGridLayout(RemindMeGroupBox);
    int row = 0;
    for (auto [radio, caption, list] : {std::tuple{rbRemindTime, lbRemindTime, cmbRemindTime},
                                        std::tuple{rbRemindSize, lbRemindSize, cmbRemindSize}}) {
        caption->setWordWrap(true);
        caption->setBuddy(radio);
        caption->installEventFilter(this);
        grid->addWidget(radio, row, 0, Qt::AlignTop);
        grid->addWidget(caption, row, 1);
        grid->addWidget(list, row + 1, 1);
        row += 2;
    }
    grid->setColumnStretch(1, 1);
    ExtraLayout()->addWidget(RemindMeGroupBox);
    lbInfo->setMinimumHeight(85);
    resize(400, 354);
    CenterOnScreen(this);

    // The size steps above the current threshold, ascending to 100%, and only those
    // above the share already used: a lower one is reached at once and would bring
    // the window back within a minute.
    const TSettings& s = Settings();
    int64_t used = 0;
    Guard(lcGui, "reading the quota's share used", [&] { used = Quota().GetUsedPercent(); });
    for (const int p : RemindSizeSteps(s.QuotaNotifyThreshold, used))
        cmbRemindSize->addItem(QStringLiteral("%1%").arg(p), p);
    cmbRemindSize->setCurrentIndex(0);
    // Past 100% no size is left to wait for: only a time can be chosen.
    const bool sizes = cmbRemindSize->count() > 0;
    for (QWidget* w : std::initializer_list<QWidget*>{rbRemindSize, lbRemindSize, cmbRemindSize})
        w->setEnabled(sizes);
    if (s.QuotaReminderType == 0 || !sizes)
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
    } else if (rbRemindSize->isChecked() && rbRemindSize->isEnabled() && cmbRemindSize->currentIndex() >= 0) {
        s.QuotaNextNotify = Now();
        s.QuotaReminderType = 1;
        s.QuotaNotifyThreshold = cmbRemindSize->currentData().toInt();
    }
    s.Save();
}

bool TfmTimedMessagePostpone::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && (watched == lbRemindTime || watched == lbRemindSize)) {
        QRadioButton* radio = watched == lbRemindTime ? rbRemindTime : rbRemindSize;
        radio->setChecked(true);
        radio->setFocus(Qt::MouseFocusReason);
        return true;
    }
    return TfmTimedMessage::eventFilter(watched, event);
}

void TfmTimedMessagePostpone::closeEvent(QCloseEvent* event)
{
    Guard(lcGui, "storing the quota reminder", [this] { StoreReminder(); },
          [](const QString& error) { ShowErrorMessage(error); });
    TfmTimedMessage::closeEvent(event);
}

}  // namespace quellix
