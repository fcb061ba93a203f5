// The SNMP credentials of a router (versions 1, 2c and 3) with a connection test.
// The dialog reads and writes only the fields of the page that is open: a record
// handed in keeps everything else (the other version's credentials, the walk's
// state). The test runs on a worker; OK waits for it with the progress shown and
// Cancel abandons it. A stored 3DES privacy choice is kept and shown as not
// supported: the SNMP library here has no 3DES.
#pragma once

#include "core/snmp.h"
#include "gui/base_dialog.h"

#include <QString>
#include <atomic>
#include <memory>

class QComboBox;
class QLabel;
class QTabWidget;

namespace quellix {

class TLabeledEdit;
struct TRouterQueryResult;

class TfmSnmpSettings : public TfmBaseDialog {
    Q_OBJECT
public:
    // Indexes of the privacy combo (TCommInfo::PrivType).
    static constexpr int kPriv3DES = 1;

    explicit TfmSnmpSettings(QWidget* owner = nullptr);
    // Abandons a test still running (its answer is dropped).
    ~TfmSnmpSettings() override;

    // Shows info's credentials: the page of its version (0 or 1: SNMPv1), the
    // community in both community fields, the SNMPv3 fields; combo values out of
    // range leave the combo as it is.
    void SetCommInfo(const TCommInfo& info);
    // Writes the target handed in, the version of the open page and that page's
    // fields into info; every other field of info stays as it was.
    void GetCommInfo(TCommInfo& info) const;

    QTabWidget* pcDeviceInfo() const { return m_pcDeviceInfo; }
    TLabeledEdit* leCommunityV1() const { return m_leCommunityV1; }
    TLabeledEdit* leCommunityV2() const { return m_leCommunityV2; }
    QComboBox* cmbAuthPriv() const { return m_cmbAuthPriv; }
    TLabeledEdit* leUserName() const { return m_leUserName; }
    TLabeledEdit* leAuthPass() const { return m_leAuthPass; }
    TLabeledEdit* lePrivPass() const { return m_lePrivPass; }
    QComboBox* cmbAuthType() const { return m_cmbAuthType; }
    QComboBox* cmbPrivType() const { return m_cmbPrivType; }
    QLabel* lbUnsupported() const { return m_lbUnsupported; }
    QLabel* lbProgress() const { return m_lbProgress; }
    QLabel* lbStorage() const { return m_lbStorage; }
    // Says below the fields that the community and passwords go into the private
    // database file (where no keyring has ever answered); hidden otherwise.
    void ShowStorageNote(bool show);
    QPushButton* btTest() const { return m_btTest; }
    bool TestRunning() const { return m_testRunning; }

    void acTestExecute();
    void ValidateInput(bool& ok) override;

private:
    void cmbAuthPrivChange();
    void acTestUpdate();
    void TestDone(const TRouterQueryResult& result);
    // The privacy protocol chosen cannot be used here (3DES with authPriv).
    bool PrivacyUnsupported() const;

    // The record handed in (defaults when none was): the test starts from it.
    TCommInfo m_info;
    QTabWidget* m_pcDeviceInfo;
    TLabeledEdit* m_leCommunityV1;
    TLabeledEdit* m_leCommunityV2;
    QComboBox* m_cmbAuthPriv;
    TLabeledEdit* m_leUserName;
    TLabeledEdit* m_leAuthPass;
    TLabeledEdit* m_lePrivPass;
    QComboBox* m_cmbAuthType;
    QComboBox* m_cmbPrivType;
    QLabel* m_lbUnsupported;
    QLabel* m_lbProgress;
    QLabel* m_lbStorage;
    QPushButton* m_btTest;
    bool m_testRunning = false;
};

}  // namespace quellix
