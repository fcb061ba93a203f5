// The router selection dialog; see router_select.h.
#include "gui/router_select.h"

#include "core/db.h"
#include "core/db_settings.h"
#include "core/dialogs.h"
#include "core/monitoring.h"
#include "core/natural_order.h"
#include "core/net_util.h"
#include "core/router_queries.h"
#include "core/router_secrets.h"
#include "core/secret_store.h"
#include "core/upnp.h"
#include "general/email.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"
#include "gui/settings_snmp.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quellix {

namespace {

// The buddy link lets a mnemonic in the label's text move the focus to its combo box. Name and
// text pass through fromLatin1, so both must stay plain Latin-1 literals.
QLabel* BuddyLabel(const char* name, const char* text, QComboBox* combo, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(combo);
    return label;
}

}  // namespace

// --- the program's services ---------------------------------------------------------------

TUPnPDiscovery& TRouterSelectServices::Discovery()
{
    return UPnPDiscovery();
}

QString TRouterSelectServices::DefaultGateway()
{
    // value(0) answers an empty string when there is no gateway. The address field then starts
    // empty and QuerySnmpWan starts nothing.
    return DefaultIPv4Gateways().value(0);
}

// --- the dialog ------------------------------------------------------------------------------

TfmRouterSelect::TfmRouterSelect(TRouterSelectServices* services, QWidget* owner)
    : TfmBaseDialog(owner), m_services(services), m_lbRouterInfo(new QLabel(this)),
      m_rbSNMP(new QRadioButton(QStringLiteral("SNMP"), this)), m_rbUPnP(new QRadioButton(QStringLiteral("UPnP"), this)),
      m_leSNMPTarget(new TLabeledEdit(this)), m_cmbSNMPWanIf(new QComboBox(this)),
      m_cmbUPnPTarget(new QComboBox(this)), m_cmbUPnPWanIf(new QComboBox(this)), m_lbProgress(new QLabel(this))
{
    // m_services is the pointer used from here on, whoever owns the object. m_ownServices is
    // filled only for a null argument and keeps that object alive as long as the dialog.
    if (!m_services) {
        m_ownServices = std::make_unique<TRouterSelectServices>();
        m_services = m_ownServices.get();
    }
    setObjectName(QStringLiteral("fmRouterSelect"));
    setWindowTitle(QStringLiteral("Router"));
    m_lbRouterInfo->setObjectName(QStringLiteral("lbRouterInfo"));
    m_lbRouterInfo->setText(QStringLiteral("In order to monitor your router, Quellix needs to know its IP address and "
                                           "its interface connected to the Internet. You may need to experiment to "
                                           "choose the correct interface."));
    m_lbRouterInfo->setWordWrap(true);
    m_rbSNMP->setObjectName(QStringLiteral("rbSNMP"));
    m_rbUPnP->setObjectName(QStringLiteral("rbUPnP"));
    // Protocol names.
    m_rbSNMP->setProperty(kNoTranslate, true);
    m_rbUPnP->setProperty(kNoTranslate, true);
    m_rbSNMP->setChecked(true);
    m_leSNMPTarget->setObjectName(QStringLiteral("leSNMPTarget"));
    m_leSNMPTarget->EditLabel()->setText(QStringLiteral("IP address"));
    m_cmbSNMPWanIf->setObjectName(QStringLiteral("cmbSNMPWanIf"));
    m_cmbUPnPTarget->setObjectName(QStringLiteral("cmbUPnPTarget"));
    m_cmbUPnPWanIf->setObjectName(QStringLiteral("cmbUPnPWanIf"));
    // Interface and gateway names come from the routers.
    for (QComboBox* combo : {m_cmbSNMPWanIf, m_cmbUPnPTarget, m_cmbUPnPWanIf}) {
        combo->setProperty(kNoTranslate, true);
        combo->setMinimumContentsLength(16);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    m_lbSNMPWanIf = BuddyLabel("lbSNMPWanIf", "WAN interface", m_cmbSNMPWanIf, this);
    m_lbUPnPTarget = BuddyLabel("lbUPnPTarget", "Gateway name", m_cmbUPnPTarget, this);
    m_lbUPnPWanIf = BuddyLabel("lbUPnPWanIf", "WAN interface", m_cmbUPnPWanIf, this);
    m_lbProgress->setObjectName(QStringLiteral("lbProgress"));
    m_lbProgress->hide();

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(4);
    grid->addWidget(m_rbSNMP, 0, 0);
    grid->addWidget(m_rbUPnP, 0, 1);
    // Beside the gateway's label and box, so the two fields line up.
    grid->addWidget(m_leSNMPTarget, 1, 0, 2, 1, Qt::AlignBottom);
    grid->addWidget(m_lbUPnPTarget, 1, 1, Qt::AlignBottom);
    grid->addWidget(m_cmbUPnPTarget, 2, 1);
    grid->addWidget(m_lbSNMPWanIf, 3, 0, Qt::AlignBottom);
    grid->addWidget(m_cmbSNMPWanIf, 4, 0);
    grid->addWidget(m_lbUPnPWanIf, 3, 1, Qt::AlignBottom);
    grid->addWidget(m_cmbUPnPWanIf, 4, 1);
    grid->setRowMinimumHeight(3, 24);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    ContentLayout()->addWidget(m_lbRouterInfo);
    ContentLayout()->addSpacing(10);
    ContentLayout()->addLayout(grid);
    ContentLayout()->addStretch(1);
    ContentLayout()->addWidget(m_lbProgress);

    m_btSettings = AddButton(QStringLiteral("SNMP settings"));
    m_btSettings->setObjectName(QStringLiteral("btSettings"));
    connect(m_btSettings, &QPushButton::clicked, this, &TfmRouterSelect::acSettingsExecute);
    // Both radio buttons have the dialog as parent, so Qt makes them exclusive: choosing either
    // one toggles the SNMP button, and this one connection covers both directions.
    connect(m_rbSNMP, &QRadioButton::toggled, this, &TfmRouterSelect::EnableDisable);
    connect(m_cmbUPnPTarget, &QComboBox::currentIndexChanged, this, &TfmRouterSelect::cmbUPnPTargetChange);

    // The default gateway is the likeliest router; its query runs at once.
    m_leSNMPTarget->SetText(m_services->DefaultGateway());
    // Connected only after the default address is set. Earlier, SetText would start the countdown
    // and the same address would be queried a second time two ticks later.
    connect(m_leSNMPTarget->Edit(), &QLineEdit::textChanged, this, &TfmRouterSelect::leSNMPTargetChange);
    QuerySnmpWan();
    // Gateways known already are offered at once; a discovery that has not answered
    // yet is asked again every tick while the list is empty, instead of the dialog
    // waiting for it.
    FillUPnPGateways();
    m_tmGetSnmpWan.setInterval(1000);
    connect(&m_tmGetSnmpWan, &QTimer::timeout, this, &TfmRouterSelect::tmGetSnmpWanTimer);
    m_tmGetSnmpWan.start();

    resize(560, 330);
    if (!owner)
        CenterOnScreen(this);
    // The SNMP button was checked before its signal was connected, so the first enabling has to be
    // called by hand, after btSettings exists.
    EnableDisable();
}

TfmRouterSelect::~TfmRouterSelect() = default;

bool TfmRouterSelect::Select(QWidget* owner, QString& config, QString& description, TAdapterKind& kind)
{
    return SelectWith(nullptr, owner, config, description, kind);
}

// The three results are written only after OK, and they can be written even when the answer is
// false, because the keyring is asked after the dialog has closed. Callers must use them only on
// true.
bool TfmRouterSelect::SelectWith(TRouterSelectServices* services, QWidget* owner, QString& config,
                                 QString& description, TAdapterKind& kind)
{
    TfmRouterSelect dialog(services, owner);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    config = dialog.GetConfig();
    description = dialog.GetDescription();
    kind = dialog.GetKind();
    if (kind == akSnmpRouter) {
        // The configuration becomes the source's stored name, with markers for the
        // secrets that go to the keyring in the background. Only a keyring that answers
        // at once (none to reach) gives its outcome here; a declined one leaves nothing
        // stored.
        TSecretStatus status = TSecretStatus::Ok;
        config = ProtectSnmpConfigLater(config, Database(), status);
        if (status == TSecretStatus::Refused) {
            ShowErrorMessage(SecretStoreErrorText());
            return false;
        }
        // Never in the clear into a file whose secrets live in the keyring.
        if (status == TSecretStatus::NoKeyring && HasPlainSnmpSecrets(config) && SecretsLiveInKeyring(Database())) {
            ShowErrorMessage(KeyringOnlyErrorText());
            return false;
        }
    }
    // Runs while the dialog still exists, because the address is read from its controls and lists.
    // A cancelled dialog never gets here, so only an accepted pick is kept.
    if (kind == akUPnPRouter)
        dialog.KeepGatewayHost();
    return true;
}

QString TfmRouterSelect::GatewayHost() const
{
    // The combo box's index is -1 while no gateway is listed. The bounds check covers that and any
    // moment when the box and m_hosts differ in length.
    const int index = m_cmbUPnPTarget->currentIndex();
    return m_rbUPnP->isChecked() && index >= 0 && index < m_hosts.size() ? m_hosts[index] : QString();
}

void TfmRouterSelect::KeepGatewayHost() const
{
    // The user's pick is where the source takes its gateway's UDN from at the next
    // start, until the gateway answers from elsewhere that is trusted.
    TUPnPConfig config;
    // The UDN is read back from the configuration text, so the address is stored under the same
    // UDN that the source gets.
    config.FromJSON(GetConfig());
    const QString host = GatewayHost();
    if (!host.isEmpty())
        Guard(lcNet, "keeping the address of the chosen gateway",
              [&] { StoreUPnPGatewayHost(Database(), config.UDN, host); });
}

QString TfmRouterSelect::GetConfig() const
{
    if (m_rbSNMP->isChecked()) {
        TSNMPConfig config;
        config.CommInfo = m_info;
        // m_info.Target holds the address last queried or last passed to the settings, which can
        // lag behind the field. The copy takes what the field shows now.
        config.CommInfo.Target = m_leSNMPTarget->Text().trimmed();
        config.WanIfName = m_cmbSNMPWanIf->currentText();
        return config.ToJSON();
    }
    if (m_rbUPnP->isChecked()) {
        TUPnPConfig config;
        // The item's position leads to the UDN, because m_udns runs parallel to the combo box. The
        // name alone would not do, since two gateways may share one.
        const int index = m_cmbUPnPTarget->currentIndex();
        config.UDN = index >= 0 && index < m_udns.size() ? m_udns[index] : QString();
        config.Name = m_cmbUPnPTarget->currentText();
        return config.ToJSON();
    }
    return QString();
}

QString TfmRouterSelect::GetDescription() const
{
    // Built from the texts shown, joined by one space: address "myrouter" with interface "eth0"
    // gives "myrouter eth0".
    if (m_rbSNMP->isChecked())
        return m_leSNMPTarget->Text().trimmed() + QLatin1Char(' ') + m_cmbSNMPWanIf->currentText();
    if (m_rbUPnP->isChecked())
        return m_cmbUPnPTarget->currentText() + QLatin1Char(' ') + m_cmbUPnPWanIf->currentText();
    return QString();
}

TAdapterKind TfmRouterSelect::GetKind() const
{
    if (m_rbSNMP->isChecked())
        return akSnmpRouter;
    if (m_rbUPnP->isChecked())
        return akUPnPRouter;
    return akInterface;
}

// Runs on each toggle and once at the end of the constructor. The unchosen protocol's fields are
// disabled but not cleared, so switching back finds them as they were.
void TfmRouterSelect::EnableDisable()
{
    const bool snmp = m_rbSNMP->isChecked();
    const bool upnp = m_rbUPnP->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_leSNMPTarget, m_cmbSNMPWanIf, m_lbSNMPWanIf})
        w->setEnabled(snmp);
    for (QWidget* w : std::initializer_list<QWidget*>{m_cmbUPnPTarget, m_lbUPnPTarget, m_cmbUPnPWanIf, m_lbUPnPWanIf})
        w->setEnabled(upnp);
    m_btSettings->setEnabled(snmp);
}

void TfmRouterSelect::leSNMPTargetChange()
{
    // One query one to two ticks after the last change, not one per keystroke.
    m_countdown = 2;
}

void TfmRouterSelect::tmGetSnmpWanTimer()
{
    // An edit 0.3 seconds before a tick: that tick takes the countdown from 2 to 1, the next from
    // 1 to 0, and the query starts 1.3 seconds after the edit. The first test keeps an idle
    // countdown at 0 instead of letting it run negative.
    if (m_countdown > 0 && --m_countdown == 0)
        QuerySnmpWan();
    // Once a gateway is listed the ticks leave the list alone, since a refill would put the user's
    // choice back to the first item. Gateways that answer later are therefore not added to this
    // dialog.
    if (m_udns.isEmpty())
        FillUPnPGateways();
}

bool TfmRouterSelect::CheckTarget()
{
    QString host;
    int port = 0;
    // Only the verdict counts; the parsed host and port are discarded. QuerySnmpWan applies the
    // same parser, so an address accepted here is one it will also query.
    if (ParseHostPort(m_leSNMPTarget->Text().trimmed(), host, port))
        return true;
    ShowErrorMessage(Tr("The router address must be a host or address, optionally followed by a colon and a port "
                        "from 1 to 65535"));
    m_leSNMPTarget->setFocus(Qt::OtherFocusReason);
    return false;
}

void TfmRouterSelect::QuerySnmpWan()
{
    const QString target = m_leSNMPTarget->Text().trimmed();
    QString host;
    int port = 0;
    // Half-typed addresses end here without a message, and m_queryRunning stays as it was. Callers
    // must look at that flag to learn whether a query is under way.
    if (target.isEmpty() || !ParseHostPort(target, host, port))
        return;
    // One query runs at a time. The flag holds no address: QueryDone reads the field again, so
    // several changes during one query lead to a single further one.
    if (m_queryRunning) {
        m_queryPending = true;
        return;
    }
    m_info.Target = target;
    m_queryRunning = true;
    ++m_queriesStarted;
    // While OK waits, the waiting text set by ValidateInput stays in place.
    if (!OKWaiting())
        ShowProgress(m_lbProgress, "Querying the router...");
    // Address, credentials and generation are copied now, because the user can change m_info while
    // the worker runs. The first lambda below uses only its copy; the second is the one that
    // touches the dialog.
    const int generation = m_generation;
    const TCommInfo info = m_info;
    const bool started = RouterQueries().Start(
        [info](TRouterQueryResult& result, const TCancelToken& cancel) {
            result.Info = info;
            result.Success = SnmpQueryWanInterfaces(result.Info, result.Values, &cancel.Flag());
        },
        [this, generation](const TRouterQueryResult& result) { QueryDone(result, generation); }, this, JobCancel());
    // A query that did not start brings no answer. Passing a result to QueryDone here clears
    // m_queryRunning; otherwise each later query would only be queued and OK would wait on.
    if (!started) {
        TRouterQueryResult refused;
        refused.Info = info;
        QueryDone(refused, generation);
    }
}

void TfmRouterSelect::QueryDone(const TRouterQueryResult& result, int generation)
{
    // Cleared before anything else, or the QuerySnmpWan call below would only queue itself again.
    m_queryRunning = false;
    if (m_queryPending) {
        // The address or the credentials changed meanwhile: only the newest counts.
        m_queryPending = false;
        QuerySnmpWan();
        // With a new query running, the old answer is dropped and a waiting OK goes on waiting. If
        // none is running, for example because the field is now empty or malformed, the old answer
        // is handled below.
        if (m_queryRunning)
            return;
    }
    // An answer to older credentials changes neither the list nor m_info, but the progress line
    // and a waiting OK are still released at the end.
    if (generation == m_generation) {
        if (result.Success) {
            // acSettingsExecute may have put a newer address into m_info while the query ran. That
            // address is kept; the rest comes from the answer.
            const QString target = m_info.Target;
            m_info = result.Info;  // with the version that answered
            m_info.Target = target;
            QStringList names = result.Values;
            SortStringsNatural(names, 0);
            // The choice is remembered by name because the new list may place it elsewhere. If
            // "ppp0" was chosen and is still offered it stays chosen; otherwise the first
            // interface is taken, or -1 for an empty list.
            const QString previous = m_cmbSNMPWanIf->currentText();
            m_cmbSNMPWanIf->clear();
            m_cmbSNMPWanIf->addItems(names);
            const int again = m_cmbSNMPWanIf->findText(previous);
            m_cmbSNMPWanIf->setCurrentIndex(again >= 0 ? again : names.isEmpty() ? -1 : 0);
            // Lets a later failure tell two cases apart: a failed query of this same address keeps
            // the list, while a failure for another address empties it.
            m_listTarget = result.Info.Target;
        } else if (result.Info.Target != m_listTarget) {
            // The list belongs to another address: an interface of one router must
            // not be stored under the address of another.
            m_cmbSNMPWanIf->clear();
            m_listTarget.clear();
        }
    }
    ShowProgress(m_lbProgress, nullptr);
    // Comes last because ValidateInput reads the running flag and the interface list, and both are
    // settled by now.
    JobAnswered();
}

void TfmRouterSelect::FillUPnPGateways()
{
    QStringList udns;
    QStringList names;
    QStringList hosts;
    {
        TUPnPDiscovery& discovery = m_services->Discovery();
        // The lock covers only the copying. It is released at the end of this block, before the
        // widgets change and before cmbUPnPTargetChange takes it again.
        TUPnPRootLock lock(discovery.ServiceRoot);
        for (const auto& [usn, list] : discovery.ServiceRoot.Lists)
            for (const auto& [udn, item] : list->Items)
                if (!udns.contains(udn)) {
                    // A gateway found in several lists becomes one item, with the name and address
                    // from the first list that has it. The three lists grow together, so one index
                    // fits them all.
                    udns << udn;
                    names << item.Name;
                    hosts << item.Host();
                }
    }
    // m_udns stays empty here, which is what makes the next tick ask again.
    if (udns.isEmpty())
        return;
    m_udns = udns;
    m_hosts = hosts;
    {
        // clear, addItems and setCurrentIndex would each be able to trigger cmbUPnPTargetChange on
        // a half-filled box. Signals are blocked and it is called once below.
        const QSignalBlocker block(m_cmbUPnPTarget);
        m_cmbUPnPTarget->clear();
        m_cmbUPnPTarget->addItems(names);
        m_cmbUPnPTarget->setCurrentIndex(0);
    }
    cmbUPnPTargetChange();
}

void TfmRouterSelect::cmbUPnPTargetChange()
{
    const int index = m_cmbUPnPTarget->currentIndex();
    if (index < 0 || index >= m_udns.size())
        return;
    const QString udn = m_udns[index];
    QStringList services;
    {
        TUPnPDiscovery& discovery = m_services->Discovery();
        TUPnPRootLock lock(discovery.ServiceRoot);
        for (const auto& [usn, list] : discovery.ServiceRoot.Lists) {
            // Each list is searched for the same UDN, so the services of one gateway are gathered
            // from all the lists that hold it.
            const auto found = list->Items.find(udn);
            if (found == list->Items.end())
                continue;
            QString id = found->second.ServiceId;
            // Only the part after the last colon is shown: in "urn:upnp-org:serviceId:WANIPConn1"
            // that colon is at index 22, and the text from 23 on is "WANIPConn1". An id without a
            // colon is shown whole.
            const qsizetype colon = id.lastIndexOf(QLatin1Char(':'));
            if (colon >= 0)
                id = id.mid(colon + 1);
            if (!services.contains(id))
                services << id;
        }
    }
    m_cmbUPnPWanIf->clear();
    m_cmbUPnPWanIf->addItems(services);
    m_cmbUPnPWanIf->setCurrentIndex(services.isEmpty() ? -1 : 0);
}

void TfmRouterSelect::acSettingsExecute()
{
    // The button is disabled for UPnP, but the method is public and can be called without it.
    if (!m_rbSNMP->isChecked())
        return;
    m_info.Target = m_leSNMPTarget->Text().trimmed();
    TfmSnmpSettings settings(this);
    settings.SetCommInfo(m_info);
    settings.ShowStorageNote(!SecretsLiveInKeyring(Database()) && !KeyringAnsweredThisRun());
    // Cancel keeps the old credentials and generation, so a running query's answer still counts.
    if (settings.exec() != QDialog::Accepted)
        return;
    settings.GetCommInfo(m_info);
    // Answers to the old credentials no longer count.
    ++m_generation;
    // The query below already uses the address shown, so a re-query still due for a changed
    // address would only repeat it.
    m_countdown = 0;
    QuerySnmpWan();
}

void TfmRouterSelect::ValidateInput(bool& ok)
{
    ok = true;
    const char* reason = nullptr;
    if (m_rbSNMP->isChecked()) {
        // The checks run in this order and stop at the first failure, so an empty address gets the
        // required-field check and never reaches the format message.
        if (!CheckRequiredEdits({m_leSNMPTarget}) || !CheckTarget()) {
            ok = false;
            return;
        }
        if (m_countdown > 0) {
            // A changed address not yet asked for: its answer decides.
            m_countdown = 0;
            QuerySnmpWan();
        }
        // Refuses this OK without an error and leaves the dialog open. The wait ends through
        // JobAnswered in QueryDone, while the timer and the controls go on working.
        if (m_queryRunning || m_queryPending) {
            WaitForJob(m_lbProgress, "Waiting for the router to answer...");
            ok = false;
            return;
        }
        // Reached only with no query outstanding, so an empty list means that the router gave no
        // interfaces, not that its answer is still due.
        if (m_cmbSNMPWanIf->count() == 0)
            reason = "Router interface cannot be empty";
    } else if (m_rbUPnP->isChecked()) {
        if (m_cmbUPnPTarget->count() == 0)
            reason = "Gateway name cannot be empty";
        else if (m_cmbUPnPWanIf->count() == 0)
            reason = "Gateway WAN interface cannot be empty";
    }
    if (!reason)
        return;
    ok = false;
    const QString protocol = m_rbSNMP->isChecked() ? QStringLiteral("SNMP") : QStringLiteral("UPnP");
    // The reason comes first, then the hint with the protocol's name in place of %s. Each part is
    // translated on its own; the protocol name is not.
    ShowErrorMessage(
        Tr(reason) + QStringLiteral(". ") +
        Format(Tr("Your router probably does not support the %s protocol, which is required for this feature."),
               {protocol}));
}

void TfmRouterSelect::reject()
{
    // A closed dialog would otherwise go on ticking for as long as the object exists, and could
    // still start a query whose countdown was running.
    m_tmGetSnmpWan.stop();
    TfmBaseDialog::reject();
}

}  // namespace quellix
