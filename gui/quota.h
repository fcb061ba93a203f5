// The "My Quota" window: the quota in force in one line with its set-up button,
// the rings of the allowance used against the time run of the period (painted
// afresh on every paint from the usage file), and whether and at what percentage
// the program warns. The notify choice takes effect at once and is saved when
// the window closes. What it asks of the engine goes through TQuotaServices.
#pragma once

#include "core/quota.h"
#include "gui/controls/quota_gauge.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace quellix {

class TSettings;

class TQuotaServices {
public:
    TQuotaServices() = default;
    virtual ~TQuotaServices();
    TQuotaServices(const TQuotaServices&) = delete;
    TQuotaServices& operator=(const TQuotaServices&) = delete;

    // Each has a default over the program's own (the adapter registry, the
    // password prompt, the settings, the one quota, the set-up dialog).
    virtual void SaveToDB();
    virtual bool CheckPassword();
    virtual TSettings& Settings();
    virtual void SaveSettings();
    virtual TQuota& Quota();
    // The set-up dialog filled from fields; on OK the dialog's values are written
    // back and the answer is true.
    virtual bool EditQuota(QWidget* owner, TQuotaFields& fields);
    virtual void ShowError(const QString& text);
};

// What the rings show for the quota at now: the amounts, the elapsed part, the
// titles and the caption ("<period> (n days left)" for a week or a month, the
// period alone for a day or the last hours), with the palette chosen by dark.
TGaugeData QuotaGaugeData(const TQuota& quota, uint64_t used, uint64_t usedOffPeak, TDateTime now, bool dark);

// The picture of the quota: queries the usage on every paint.
class TQuotaInfo : public QWidget {
    Q_OBJECT
public:
    TQuotaInfo(TQuotaServices& services, QWidget* parent = nullptr);

    // --- The tests' view: what the program itself never calls ---
    // What the last paint drew and where it wrote each text, in the device pixels
    // of the gauge's picture.
    const TGaugeData& LastData() const { return m_last; }
    const TGaugeTexts& LastTexts() const { return m_lastTexts; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TQuotaServices& m_services;
    TGaugeData m_last;
    TGaugeTexts m_lastTexts;
};

class TfmQuota : public QWidget {
    Q_OBJECT
public:
    explicit TfmQuota(std::unique_ptr<TQuotaServices> services = nullptr, QWidget* parent = nullptr);
    ~TfmQuota() override;

    // The set-up button: the password, the dialog, then the summary and the rings.
    void Setup();
    void UpdateSummary();

    QLabel* lbQuotaInfo() const { return m_lbQuotaInfo; }
    QPushButton* btSetup() const { return m_btSetup; }
    QCheckBox* cbQuotaNotify() const { return m_cbQuotaNotify; }
    QSpinBox* seThreshold() const { return m_seThreshold; }
    TQuotaInfo* QuotaInfo() const { return m_quotaInfo; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <class Body> void Step(const char* step, Body&& body);

    std::unique_ptr<TQuotaServices> m_services;
    QGroupBox* m_gbQuotaInfo = nullptr;
    QLabel* m_lbQuotaInfo = nullptr;
    QPushButton* m_btSetup = nullptr;
    TQuotaInfo* m_quotaInfo = nullptr;
    QCheckBox* m_cbQuotaNotify = nullptr;
    QSpinBox* m_seThreshold = nullptr;
    bool m_created = false;
};

}  // namespace quellix
