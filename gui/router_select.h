// The router a user adds as a counted source: SNMP (an address, the credentials and
// the WAN interface) or UPnP (a discovered gateway and its counter service), turned
// into the source's configuration text, description and kind. Router queries run
// on workers while the dialog's one-second timer goes on: a typed address is
// queried one to two seconds after the last change, OK waits for a running query
// with the progress shown, Cancel leaves it behind. Discovery and queries belong to
// the engine; this dialog only starts them and reads their answers.
#pragma once

#include "core/adapter_kind.h"
#include "core/snmp.h"
#include "gui/base_dialog.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>

class QComboBox;
class QLabel;
class QRadioButton;

namespace quellix {

class TLabeledEdit;
class TUPnPDiscovery;
struct TRouterQueryResult;

// What the dialog needs of the program; tests give their own discovery and gateway
// so that nothing is sent beyond loopback.
class TRouterSelectServices {
public:
    virtual ~TRouterSelectServices() = default;
    // The program's UPnP discovery, started by the first call.
    virtual TUPnPDiscovery& Discovery();
    // The first IPv4 gateway of the first interface that has one, or empty.
    virtual QString DefaultGateway();
};

class TfmRouterSelect : public TfmBaseDialog {
    Q_OBJECT
public:
    // services must outlive the dialog; null uses the program's own.
    explicit TfmRouterSelect(TRouterSelectServices* services = nullptr, QWidget* owner = nullptr);
    // Leaves a running query behind: its answer is dropped, its thread joined at exit.
    ~TfmRouterSelect() override;

    // The adapters dialog's router choice: shows the dialog modally and, on OK,
    // answers true with its configuration, description and kind.
    static bool Select(QWidget* owner, QString& config, QString& description, TAdapterKind& kind);
    // The same with the given services (null: the program's own).
    static bool SelectWith(TRouterSelectServices* services, QWidget* owner, QString& config, QString& description,
                           TAdapterKind& kind);

    // The source's configuration text (JSON), empty when neither protocol is chosen.
    QString GetConfig() const;
    // SNMP: address and WAN interface; UPnP: gateway and its service; else empty.
    QString GetDescription() const;
    // akSnmpRouter, akUPnPRouter, or akInterface (0) when neither is chosen.
    TAdapterKind GetKind() const;
    // The address the chosen UPnP gateway answered from; empty for SNMP.
    QString GatewayHost() const;
    // Stores GatewayHost as the chosen gateway's address (its CONFIG row).
    void KeepGatewayHost() const;

    // The credentials the next query uses (defaults until the SNMP settings change them).
    const TCommInfo& CommInfo() const { return m_info; }

    QRadioButton* rbSNMP() const { return m_rbSNMP; }
    QRadioButton* rbUPnP() const { return m_rbUPnP; }
    TLabeledEdit* leSNMPTarget() const { return m_leSNMPTarget; }
    QComboBox* cmbSNMPWanIf() const { return m_cmbSNMPWanIf; }
    QComboBox* cmbUPnPTarget() const { return m_cmbUPnPTarget; }
    QComboBox* cmbUPnPWanIf() const { return m_cmbUPnPWanIf; }
    QPushButton* btSettings() const { return m_btSettings; }
    QLabel* lbProgress() const { return m_lbProgress; }
    QTimer* tmGetSnmpWan() { return &m_tmGetSnmpWan; }
    bool QueryRunning() const { return m_queryRunning; }

    // --- The tests' view: what the program itself never calls ---
    // Queries started since the dialog was made (the debounce counted).
    int QueriesStarted() const { return m_queriesStarted; }

    void acSettingsExecute();
    void ValidateInput(bool& ok) override;

public slots:
    void reject() override;

private:
    void EnableDisable();
    void leSNMPTargetChange();
    void tmGetSnmpWanTimer();
    // Starts the SNMP WAN interface query of the address shown (queued behind a
    // running one); nothing for an empty or malformed address.
    void QuerySnmpWan();
    void QueryDone(const TRouterQueryResult& result, int generation);
    void FillUPnPGateways();
    void cmbUPnPTargetChange();
    // The address text, or a message naming what is wrong with it.
    bool CheckTarget();

    TRouterSelectServices* m_services;
    std::unique_ptr<TRouterSelectServices> m_ownServices;
    // Starts from the defaults: the SNMP settings dialog fills only what it shows.
    TCommInfo m_info;
    QStringList m_udns;   // one per cmbUPnPTarget item
    QStringList m_hosts;  // where each of them answered from
    QLabel* m_lbRouterInfo;
    QRadioButton* m_rbSNMP;
    QRadioButton* m_rbUPnP;
    TLabeledEdit* m_leSNMPTarget;
    QLabel* m_lbSNMPWanIf;
    QComboBox* m_cmbSNMPWanIf;
    QLabel* m_lbUPnPTarget;
    QComboBox* m_cmbUPnPTarget;
    QLabel* m_lbUPnPWanIf;
    QComboBox* m_cmbUPnPWanIf;
    QLabel* m_lbProgress;
    QPushButton* m_btSettings;
    QTimer m_tmGetSnmpWan;
    int m_countdown = 0;  // ticks until the re-query; 0: none due
    // Bumped when the credentials change: answers to older ones are dropped.
    int m_generation = 0;
    bool m_queryRunning = false;
    bool m_queryPending = false;
    int m_queriesStarted = 0;
    // The address whose interfaces the list shows (empty: none).
    QString m_listTarget;
};

}  // namespace quellix
