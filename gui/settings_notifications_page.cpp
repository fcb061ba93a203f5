// The settings window's "Notifications" page: the traffic condition (amount, time,
// hours) and the actions it starts, with the recipient chosen in the e-mail
// settings; see settings_pages.h.
#include "gui/settings_pages.h"

#include "core/settings.h"
#include "general/lang.h"
#include "gui/form_translation.h"
#include "gui/queued_step.h"
#include "gui/settings_page_controls.h"
#include "gui/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace quellix {

namespace {

// The NotifyActions bits of the action boxes.
constexpr uint8_t kNotifyMessage = 1;
// Each action has a bit of its own, so Store can OR them together and Load can test them one by
// one. The numbers end up in the stored NotifyActions, so renumbering one would change what saved
// settings mean.
constexpr uint8_t kNotifyRun = 2;
constexpr uint8_t kNotifyShutdown = 4;
constexpr uint8_t kNotifyGraph = 8;
constexpr uint8_t kNotifyEmail = 16;
constexpr uint8_t kNotifySound = 32;

}  // namespace

// Builds the condition box and the action box and wires the enabling rules. No stored value is
// shown yet: Load fills the controls, and FillComposedTexts supplies the texts that are put
// together in code.
TSettingsNotificationsPage::TSettingsNotificationsPage(TSettingsWindowServices& services, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("tsNotifications"));
    QWidget* page = this;
    auto* layout = new QVBoxLayout(page);
    cbEnableNotifications = Check(page, "cbEnableNotifications", "Enable notifications");
    layout->addWidget(cbEnableNotifications);

    gbNotifyCondition = new QGroupBox(QStringLiteral("Notification condition"), page);
    gbNotifyCondition->setObjectName(QStringLiteral("gbNotifyCondition"));
    auto* cond = new QGridLayout(gbNotifyCondition);
    // The parent of the controls that follow. It must be the group box itself, because
    // EnableDisable finds the controls as direct children of their group.
    QWidget* g = gbNotifyCondition;
    // The position of an item is the number that gets stored, so "▼ Downloaded" is 1. Reordering
    // the items would change the meaning of saved settings, and a new item also needs the bound of
    // 4 in Load raised.
    cmbNotifyCondition = Combo(g, "cmbNotifyCondition",
                               {"▲ Uploaded", "▼ Downloaded", "▼ Downloaded or ▲ Uploaded", "▼ Downloaded and ▲ Uploaded"});
    cmbNotifyComparison = Combo(g, "cmbNotifyComparison", {"More than", "Less than"});
    // The upper limit of 100 matches the cap Load applies before it sets the value; the time
    // period below works the same way.
    seNotifyValue = Spin(g, "seNotifyValue", 0, 100);
    cmbNotifyUnit = Combo(g, "cmbNotifyUnit", {"KB", "MB", "GB"});
    seNotifyTimeValue = Spin(g, "seNotifyTimeValue", 0, 100);
    cmbNotifyTimeUnit = Combo(g, "cmbNotifyTimeUnit", {"s", "min", "h"});
    cmbNotifyTraffic = Combo(g, "cmbNotifyTraffic", {"All traffic", "Peak", "Off-peak"});
    cond->addWidget(cmbNotifyCondition, 0, 0);
    cond->addWidget(cmbNotifyComparison, 0, 1);
    cond->addWidget(Label(g, "lbNotifySize", "Size"), 1, 0);
    auto* size = new QHBoxLayout;
    size->addWidget(seNotifyValue);
    size->addWidget(cmbNotifyUnit);
    cond->addLayout(size, 1, 1);
    cond->addWidget(Label(g, "lbNotifyTime", "Time period"), 2, 0);
    auto* time = new QHBoxLayout;
    time->addWidget(seNotifyTimeValue);
    time->addWidget(cmbNotifyTimeUnit);
    cond->addLayout(time, 2, 1);
    cond->addWidget(Label(g, "lbNotifyTraffic", "Traffic"), 3, 0);
    cond->addWidget(cmbNotifyTraffic, 3, 1);
    cond->setColumnStretch(2, 1);
    layout->addWidget(gbNotifyCondition);

    gbNotifyActions = new QGroupBox(QStringLiteral("Actions"), page);
    gbNotifyActions->setObjectName(QStringLiteral("gbNotifyActions"));
    // From here on the new controls belong to the action box.
    g = gbNotifyActions;
    auto* acts = new QGridLayout(g);
    cbNotifyMessage = Check(g, "cbNotifyMessage", "Display a message");
    edNotifyMessage = new QLineEdit(g);
    edNotifyMessage->setObjectName(QStringLiteral("edNotifyMessage"));
    edNotifyMessage->setPlaceholderText(QStringLiteral("Message text (optional)"));
    cbNotifyPlaySound = Check(g, "cbNotifyPlaySound", "Play sound");
    cbNotifyExecFile = Check(g, "cbNotifyExecFile", "Run");
    feNotifyExecFile = new TFileEdit(g);
    feNotifyExecFile->setObjectName(QStringLiteral("feNotifyExecFile"));
    // Stays hidden until EnableDisable finds that the program runs with administrator rights.
    lbNotifyExecReason = ReasonLabel(g, "lbNotifyExecReason");
    // Created without a caption, since UpdateNotifyEmailCaption writes it.
    cbNotifyEmail = Check(g, "cbNotifyEmail", "");
    cbNotifyEmail->setProperty(kNoTranslate, true);  // composed with the address
    btNotifyEmail = new QPushButton(QStringLiteral("Email Settings"), g);
    btNotifyEmail->setObjectName(QStringLiteral("btNotifyEmail"));
    cbNotifyGraph = Check(g, "cbNotifyGraph", "Show the graph");
    cbNotifyShutdown = Check(g, "cbNotifyShutdown", "Shut down the computer");
    cmbNotifyShutdown = Combo(g, "cmbNotifyShutdown", {"Power off", "Hibernate", "Sleep", "Restart"});
    acts->addWidget(cbNotifyMessage, 0, 0);
    acts->addWidget(edNotifyMessage, 0, 1);
    acts->addWidget(cbNotifyPlaySound, 1, 0);
    acts->addWidget(cbNotifyExecFile, 2, 0);
    acts->addWidget(feNotifyExecFile, 2, 1);
    acts->addWidget(lbNotifyExecReason, 3, 1);
    acts->addWidget(cbNotifyEmail, 4, 0);
    acts->addWidget(btNotifyEmail, 4, 1, Qt::AlignLeft);
    acts->addWidget(cbNotifyGraph, 5, 0);
    acts->addWidget(cbNotifyShutdown, 6, 0);
    acts->addWidget(cmbNotifyShutdown, 6, 1, Qt::AlignLeft);
    acts->setColumnStretch(1, 1);
    layout->addWidget(gbNotifyActions);
    layout->addStretch(1);

    connect(btNotifyEmail, &QPushButton::clicked, this, [this] {
        QueuedStep(*this, "the e-mail settings", [this] { btNotifyEmailClick(); },
                   [this](const QString& text) { m_services.ShowError(text); });
    });
    // The enabling rules follow the boxes they depend on.
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{
             cbEnableNotifications, cbNotifyMessage, cbNotifyExecFile, cbNotifyEmail, cbNotifyShutdown})
        connect(box, &QAbstractButton::toggled, this, &TSettingsNotificationsPage::EnableDisable);
    // The dialog starts from the name in the edit, and the edit changes only when PickFile returns
    // true.
    connect(feNotifyExecFile->Browse(), &QPushButton::clicked, this, [this] {
        QString name = feNotifyExecFile->Text();
        if (m_services.PickFile(window(), QString(), name))
            feNotifyExecFile->SetText(name);
    });
}

// Sets the two texts whose controls are marked kNoTranslate. They are translated here, so this has
// to run again after a change of language.
void TSettingsNotificationsPage::FillComposedTexts()
{
    UpdateNotifyEmailCaption();
    lbNotifyExecReason->setText(
        Lang().Translate(QStringLiteral("Not available while Quellix runs as root: the program would run with its rights.")));
}

// Rebuilds the whole caption from the translated text each time, so calling it repeatedly never
// appends the address twice. With an empty address the arrow is left out too.
void TSettingsNotificationsPage::UpdateNotifyEmailCaption()
{
    QString caption = Lang().Translate(QStringLiteral("Send email"));
    if (!m_smtpAddr.isEmpty())
        caption += QStringLiteral(" → ") + m_smtpAddr;
    cbNotifyEmail->setText(caption);
}

// Shows the settings without changing them. Setting the boxes emits toggled only where the state
// changes, so a load that leaves the five connected boxes as they were does not run EnableDisable
// by itself.
void TSettingsNotificationsPage::Load(const TSettings& s)
{
    cbEnableNotifications->setChecked(s.NotificationEnabled);
    // A number no item has selects nothing (-1) instead of a wrong item. StoreItem then skips the
    // field, so an unknown stored value survives a load followed by a store.
    cmbNotifyCondition->setCurrentIndex(s.NotifyCondition < 4 ? s.NotifyCondition : -1);
    cmbNotifyComparison->setCurrentIndex(s.NotifyComparison < 2 ? s.NotifyComparison : -1);
    // The cap is applied while the value is still unsigned: 4000000000 becomes 100, whereas
    // casting it to int first would give a negative number and the box would show 0.
    seNotifyValue->setValue(static_cast<int>(std::min<uint32_t>(s.NotifySizeValue, 100)));
    cmbNotifyUnit->setCurrentIndex(s.NotifySizeUnit < 3 ? s.NotifySizeUnit : -1);
    seNotifyTimeValue->setValue(static_cast<int>(std::min<uint32_t>(s.NotifyTimeValue, 100)));
    cmbNotifyTimeUnit->setCurrentIndex(s.NotifyTimeUnit < 3 ? s.NotifyTimeUnit : -1);
    // The stored hours value is not the item's position, so it is converted here and converted
    // back by NotifyHoursValue in Store.
    cmbNotifyTraffic->setCurrentIndex(NotifyHoursItem(s.NotifyHours));
    // Each box tests its own bit: a stored 17 is 16 + 1 and checks the e-mail and message boxes
    // only.
    cbNotifyMessage->setChecked(s.NotifyActions & kNotifyMessage);
    cbNotifyPlaySound->setChecked(s.NotifyActions & kNotifySound);
    cbNotifyExecFile->setChecked(s.NotifyActions & kNotifyRun);
    cbNotifyEmail->setChecked(s.NotifyActions & kNotifyEmail);
    cbNotifyGraph->setChecked(s.NotifyActions & kNotifyGraph);
    cbNotifyShutdown->setChecked(s.NotifyActions & kNotifyShutdown);
    edNotifyMessage->setText(s.NotifyMessage);
    feNotifyExecFile->SetText(s.NotifyExecFile);
    cmbNotifyShutdown->setCurrentIndex(s.NotifyShutdown < 4 ? s.NotifyShutdown : -1);
    // The address has no control of its own. It is kept in the member until Store, and must be set
    // before the caption is composed from it.
    m_smtpAddr = s.SmtpAddr;
    UpdateNotifyEmailCaption();
}

// Copies the controls into s, disabled ones included, so switching notifications off does not lose
// the other choices.
void TSettingsNotificationsPage::Store(TSettings& s) const
{
    using namespace settings_page;
    s.NotificationEnabled = cbEnableNotifications->isChecked();
    // Leaves the field untouched when the combo box has no selection.
    StoreItem(cmbNotifyCondition, s.NotifyCondition);
    StoreItem(cmbNotifyComparison, s.NotifyComparison);
    s.NotifyTimeValue = static_cast<uint32_t>(seNotifyTimeValue->value());
    StoreItem(cmbNotifyTimeUnit, s.NotifyTimeUnit);
    s.NotifySizeValue = static_cast<uint32_t>(seNotifyValue->value());
    StoreItem(cmbNotifyUnit, s.NotifySizeUnit);
    StoreItem(cmbNotifyTraffic, s.NotifyHours, &NotifyHoursValue);
    // Built up from zero, so an unchecked box clears its bit, and bits outside the six listed are
    // not carried over. Message and sound together give 1 | 32 = 33.
    uint8_t actions = 0;
    const std::pair<QCheckBox*, uint8_t> bits[] = {{cbNotifyEmail, kNotifyEmail}, {cbNotifyGraph, kNotifyGraph},
                                                    {cbNotifyMessage, kNotifyMessage}, {cbNotifyExecFile, kNotifyRun},
                                                    {cbNotifyShutdown, kNotifyShutdown},
                                                    {cbNotifyPlaySound, kNotifySound}};
    for (const auto& [box, bit] : bits)
        if (box->isChecked())
            actions |= bit;
    s.NotifyActions = actions;
    s.NotifyExecFile = feNotifyExecFile->Text();
    s.NotifyMessage = edNotifyMessage->text();
    StoreItem(cmbNotifyShutdown, s.NotifyShutdown);
    s.SmtpAddr = m_smtpAddr;
}

// Works out the whole state afresh from the boxes in three passes: everything follows the main
// box, then the dependent controls follow their own boxes, then administrator rights override
// both. The passes must keep this order, as each one corrects the one before.
void TSettingsNotificationsPage::EnableDisable()
{
    const bool n = cbEnableNotifications->isChecked();
    for (QGroupBox* group : {gbNotifyCondition, gbNotifyActions}) {
        group->setEnabled(n);
        // Only direct children are set, so a TFileEdit is switched as one widget and its inner
        // edit and button follow it.
        for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setEnabled(n);
    }
    feNotifyExecFile->setEnabled(cbNotifyExecFile->isChecked() && n);
    btNotifyEmail->setEnabled(cbNotifyEmail->isChecked() && n);
    cmbNotifyShutdown->setEnabled(cbNotifyShutdown->isChecked() && n);
    // The text stays editable for either action, the e-mail or the message.
    edNotifyMessage->setEnabled((cbNotifyEmail->isChecked() || cbNotifyMessage->isChecked()) && n);
    // Started by a program running with administrator rights, the file would run
    // with them too.
    const bool admin = m_services.IsAdmin();
    // Comes after the general rules, which may just have enabled both controls. The box keeps its
    // check mark, so Store still writes the Run bit as it was loaded.
    if (admin) {
        cbNotifyExecFile->setEnabled(false);
        feNotifyExecFile->setEnabled(false);
    }
    lbNotifyExecReason->setVisible(admin);
    // The loop above enabled this label along with its siblings; it is set back to look greyed.
    lbNotifyExecReason->setEnabled(false);
}

// The dialog edits a copy of the address, so a false return leaves both the member and the caption
// as they were. An accepted address reaches the settings object only through Store.
void TSettingsNotificationsPage::btNotifyEmailClick()
{
    QString address = m_smtpAddr;
    if (!m_services.EmailSettings(window(), address))
        return;
    m_smtpAddr = address;
    UpdateNotifyEmailCaption();
}

}  // namespace quellix
