// The SNMP settings dialog; see settings_snmp.h.
#include "gui/settings_snmp.h"

#include "core/dialogs.h"
#include "core/router_queries.h"
#include "core/secret_store.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quellix {

namespace {

// Makes the page for one of the two community versions. The new edit is handed back through the
// reference, so the member is set as soon as the tab is added and can be used further down in the
// constructor.
QWidget* CommunityPage(TLabeledEdit*& edit, const char* name, QWidget* parent)
{
    auto* page = new QWidget(parent);
    edit = new TLabeledEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    edit->EditLabel()->setText(QStringLiteral("Community string"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(edit);
    layout->addStretch(1);
    return page;
}

// A combo's value from a record field: out of range leaves the combo as it is.
void SetComboValue(QComboBox* combo, int value)
{
    if (value >= 0 && value < combo->count())
        combo->setCurrentIndex(value);
}

}  // namespace

// Several controls are created without a parent here; the SNMPv3 page takes ownership when they
// are added to its grid.
TfmSnmpSettings::TfmSnmpSettings(QWidget* owner)
    : TfmBaseDialog(owner), m_pcDeviceInfo(new QTabWidget(this)), m_cmbAuthPriv(new QComboBox),
      m_leUserName(new TLabeledEdit), m_leAuthPass(new TLabeledEdit), m_lePrivPass(new TLabeledEdit),
      m_cmbAuthType(new QComboBox), m_cmbPrivType(new QComboBox), m_lbUnsupported(new QLabel),
      m_lbProgress(new QLabel(this)), m_lbStorage(new QLabel(QString::fromLatin1(kDatabaseStorageNote), this))
{
    setObjectName(QStringLiteral("fmSnmpSettings"));
    setWindowTitle(QStringLiteral("SNMP settings"));
    m_pcDeviceInfo->setObjectName(QStringLiteral("pcDeviceInfo"));
    // The tab order is part of the logic: positions 0, 1 and 2 stand for versions 1, 2 and 3 in
    // SetCommInfo, GetCommInfo and acTestUpdate.
    m_pcDeviceInfo->addTab(CommunityPage(m_leCommunityV1, "leCommunityV1", m_pcDeviceInfo), QStringLiteral("SNMPv1"));
    m_pcDeviceInfo->addTab(CommunityPage(m_leCommunityV2, "leCommunityV2", m_pcDeviceInfo),
                           QStringLiteral("SNMPv2c"));

    auto* v3 = new QWidget(m_pcDeviceInfo);
    m_cmbAuthPriv->setObjectName(QStringLiteral("cmbAuthPriv"));
    // The position is stored as SecurityLevel, and cmbAuthPrivChange compares against it: from 1
    // on authentication applies, at 2 privacy as well.
    m_cmbAuthPriv->addItems({QStringLiteral("No authentication, no privacy (noAuthNoPriv)"),
                             QStringLiteral("Authentication only (authNoPriv)"),
                             QStringLiteral("Authentication and privacy (authPriv)")});
    const struct {
        TLabeledEdit* edit;
        const char* name;
        const char* label;
        bool masked;
    } edits[] = {
        {m_leUserName, "leUserName", "Username", false},
        {m_leAuthPass, "leAuthPass", "Authentication password", true},
        {m_lePrivPass, "lePrivPass", "Privacy (encryption) password", true},
    };
    for (const auto& e : edits) {
        e.edit->setObjectName(QString::fromLatin1(e.name));
        e.edit->EditLabel()->setText(QString::fromLatin1(e.label));
        if (e.masked)
            e.edit->Edit()->setEchoMode(QLineEdit::Password);
    }
    m_cmbAuthType->setObjectName(QStringLiteral("cmbAuthType"));
    // The position is stored as AuthType, so the order must not change.
    m_cmbAuthType->addItems({QStringLiteral("MD5"), QStringLiteral("SHA1"), QStringLiteral("SHA256"),
                             QStringLiteral("SHA384"), QStringLiteral("SHA512")});
    m_cmbPrivType->setObjectName(QStringLiteral("cmbPrivType"));
    // The position is stored as PrivType, and kPriv3DES is used as an index into this list, so it
    // must remain the position of the 3DES item.
    m_cmbPrivType->addItems({QStringLiteral("DES"), QStringLiteral("3DES (not supported)"), QStringLiteral("AES"),
                             QStringLiteral("AES-192"), QStringLiteral("AES-256")});
    // Protocol names are names; only the 3DES item carries a translated remark.
    m_cmbAuthType->setProperty(kNoTranslate, true);
    // The library has no 3DES: a stored choice stays selectable as it is, but the
    // user cannot newly pick it.
    if (auto* model = qobject_cast<QStandardItemModel*>(m_cmbPrivType->model()))
        model->item(kPriv3DES)->setEnabled(false);
    m_lbUnsupported->setObjectName(QStringLiteral("lbUnsupported"));
    m_lbUnsupported->setText(
        QStringLiteral("3DES privacy is not supported on this system. Choose another privacy protocol to connect."));
    m_lbUnsupported->setWordWrap(true);
    m_lbUnsupported->hide();

    auto* grid = new QGridLayout(v3);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->addWidget(m_cmbAuthPriv, 0, 0, 1, 2);
    grid->addWidget(m_leUserName, 1, 0);
    grid->addWidget(m_leAuthPass, 2, 0);
    grid->addWidget(m_cmbAuthType, 2, 1, Qt::AlignBottom);
    grid->addWidget(m_lePrivPass, 3, 0);
    grid->addWidget(m_cmbPrivType, 3, 1, Qt::AlignBottom);
    grid->addWidget(m_lbUnsupported, 4, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    // The empty row below the controls takes the spare height and keeps them together at the top.
    grid->setRowStretch(5, 1);
    m_pcDeviceInfo->addTab(v3, QStringLiteral("SNMPv3"));
    // The tab captions are protocol versions.
    m_pcDeviceInfo->setProperty(kNoTranslate, true);

    m_lbProgress->setObjectName(QStringLiteral("lbProgress"));
    m_lbProgress->hide();
    m_lbStorage->setObjectName(QStringLiteral("lbStorage"));
    m_lbStorage->setWordWrap(true);
    m_lbStorage->hide();
    ContentLayout()->addWidget(m_pcDeviceInfo, 1);
    ContentLayout()->addWidget(m_lbStorage);
    ContentLayout()->addWidget(m_lbProgress);

    m_btTest = AddButton(QStringLiteral("Test Connection"));
    m_btTest->setObjectName(QStringLiteral("btTest"));
    connect(m_btTest, &QPushButton::clicked, this, &TfmSnmpSettings::acTestExecute);
    // Both boxes go through cmbAuthPrivChange, which ends by calling acTestUpdate, so the button
    // is refreshed as well.
    connect(m_cmbAuthPriv, &QComboBox::currentIndexChanged, this, &TfmSnmpSettings::cmbAuthPrivChange);
    connect(m_cmbPrivType, &QComboBox::currentIndexChanged, this, &TfmSnmpSettings::cmbAuthPrivChange);
    connect(m_pcDeviceInfo, &QTabWidget::currentChanged, this, &TfmSnmpSettings::acTestUpdate);
    for (TLabeledEdit* edit : {m_leCommunityV1, m_leCommunityV2, m_leUserName, m_leAuthPass, m_lePrivPass})
        connect(edit->Edit(), &QLineEdit::textChanged, this, &TfmSnmpSettings::acTestUpdate);

    resize(520, 380);
    if (!owner)
        CenterOnScreen(this);
    // No signal has set the initial state, so it is worked out once here.
    cmbAuthPrivChange();
}

TfmSnmpSettings::~TfmSnmpSettings() = default;

void TfmSnmpSettings::ShowStorageNote(bool show)
{
    m_lbStorage->setVisible(show);
}

// Keeps the whole record, since the target has no control in this dialog and is needed again by
// GetCommInfo.
void TfmSnmpSettings::SetCommInfo(const TCommInfo& info)
{
    m_info = info;
    // Any version other than 2 or 3 opens the SNMPv1 tab.
    m_pcDeviceInfo->setCurrentIndex(info.Version == 3 ? 2 : info.Version == 2 ? 1 : 0);
    // Both community tabs get the same string, so switching between them keeps it; after that each
    // is edited separately.
    m_leCommunityV1->SetText(info.Community);
    m_leCommunityV2->SetText(info.Community);
    m_leUserName->SetText(info.UserName);
    m_leAuthPass->SetText(info.AuthPass);
    m_lePrivPass->SetText(info.PrivPass);
    SetComboValue(m_cmbAuthPriv, info.SecurityLevel);
    SetComboValue(m_cmbAuthType, info.AuthType);
    // Disabling the 3DES item only stops the user from picking it. Setting the index from code
    // still works, so a stored 3DES choice is shown.
    SetComboValue(m_cmbPrivType, info.PrivType);
    // The boxes signal only when their index changes, so the enabling is refreshed explicitly for
    // a record that leaves them as they were.
    cmbAuthPrivChange();
}

// Writes the target, the version and the fields of the current tab; the rest of info keeps what
// the caller put there. That is why the callers here start from a copy of m_info.
void TfmSnmpSettings::GetCommInfo(TCommInfo& info) const
{
    info.Target = m_info.Target;
    switch (m_pcDeviceInfo->currentIndex()) {
    case 0:
        info.Version = 1;
        info.Community = m_leCommunityV1->Text();
        break;
    case 1:
        info.Version = 2;
        info.Community = m_leCommunityV2->Text();
        break;
    default:
        info.Version = 3;
        info.UserName = m_leUserName->Text();
        info.AuthPass = m_leAuthPass->Text();
        info.PrivPass = m_lePrivPass->Text();
        // A box without a selection reports -1, which the cast would turn into 255; the lower
        // bound makes it 0.
        info.SecurityLevel = static_cast<uint8_t>(std::max(0, m_cmbAuthPriv->currentIndex()));
        info.AuthType = static_cast<uint8_t>(std::max(0, m_cmbAuthType->currentIndex()));
        info.PrivType = static_cast<uint8_t>(std::max(0, m_cmbPrivType->currentIndex()));
        break;
    }
}

// Looks only at the two boxes, not at the current tab; acTestUpdate adds that condition.
bool TfmSnmpSettings::PrivacyUnsupported() const
{
    return m_cmbAuthPriv->currentIndex() == 2 && m_cmbPrivType->currentIndex() == kPriv3DES;
}

// Sets the SNMPv3 fields from the security level and the running test. At level 1 the
// authentication password and type are enabled and the privacy pair is greyed; during a test all
// four are. The starting and ending of a test call it too, after changing m_testRunning.
void TfmSnmpSettings::cmbAuthPrivChange()
{
    const int level = m_cmbAuthPriv->currentIndex();
    const bool locked = m_testRunning;
    m_leAuthPass->setEnabled(level >= 1 && !locked);
    m_cmbAuthType->setEnabled(level >= 1 && !locked);
    m_lePrivPass->setEnabled(level == 2 && !locked);
    m_cmbPrivType->setEnabled(level == 2 && !locked);
    m_lbUnsupported->setVisible(PrivacyUnsupported());
    acTestUpdate();
}

void TfmSnmpSettings::acTestUpdate()
{
    // Judges the record a test would send, built the same way as in acTestExecute.
    TCommInfo info = m_info;
    GetCommInfo(info);
    // A 3DES choice left on the SNMPv3 tab does not block a test of SNMPv1 or SNMPv2c.
    const bool privacyOk = m_pcDeviceInfo->currentIndex() != 2 || !PrivacyUnsupported();
    m_btTest->setEnabled(SnmpIsValid(info) && privacyOk && !info.Target.isEmpty() && !m_testRunning);
}

// Starts the query and locks the dialog until TestDone, which runs for an answer as well as for a
// refused start.
void TfmSnmpSettings::acTestExecute()
{
    if (m_testRunning || !m_btTest->isEnabled())
        return;
    TCommInfo info = m_info;
    GetCommInfo(info);
    // Set before cmbAuthPrivChange, which reads it to lock the fields and, through acTestUpdate,
    // the button.
    m_testRunning = true;
    ShowProgress(m_lbProgress, "Testing the connection...");
    m_pcDeviceInfo->setEnabled(false);
    cmbAuthPrivChange();
    // The query gets its own copy of the record and fills only the result, so it never touches the
    // dialog's controls. Those are left to TestDone.
    const bool started = RouterQueries().Start(
        [info](TRouterQueryResult& result, const TCancelToken&) {
            result.Info = info;
            result.Success = SnmpGetSystemInfo(result.Info, result.Values);
        },
        [this](const TRouterQueryResult& result) { TestDone(result); }, this, JobCancel());
    // With no query started, TestDone is called directly with a fresh result; otherwise the tabs
    // would stay locked.
    if (!started) {
        TRouterQueryResult refused;
        TestDone(refused);
    }
}

void TfmSnmpSettings::TestDone(const TRouterQueryResult& result)
{
    // Cleared before cmbAuthPrivChange, or the fields and the test button would be computed as
    // still locked.
    m_testRunning = false;
    ShowProgress(m_lbProgress, nullptr);
    m_pcDeviceInfo->setEnabled(true);
    cmbAuthPrivChange();
    // The dialog is fully usable again before either message is shown.
    fmModalControls()->btOK()->setEnabled(true);
    if (result.Success)
        ShowInfoMessage(result.Values.join(QStringLiteral("\r\n")));
    else
        ShowErrorMessage(Tr("Connection error"));
    // Reached after success and failure alike, once the message has been shown.
    JobAnswered();
}

// Refuses only while a test is running; the credentials themselves are not checked here, so
// incomplete ones can be accepted.
void TfmSnmpSettings::ValidateInput(bool& ok)
{
    ok = true;
    if (m_testRunning) {
        // The answer belongs to these credentials: close once it has come.
        WaitForJob(m_lbProgress, "Waiting for the connection test to finish...");
        ok = false;
    }
}

}  // namespace quellix
