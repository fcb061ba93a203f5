// The settings window: every general setting on six pages, loaded from the settings
// when the window is made and written back, saved and applied on OK and Apply. The
// controls are a private copy until then; Cancel stores nothing. The dialogs it
// opens (adapters, networks, hidden settings, e-mail, password) act as they always
// do. The automatic reports page is its own widget (gui/auto_reports_page.h), which
// acts on the reports at once, as the window's OK does not. What it asks of the program goes through
// TSettingsWindowServices, so a test runs it over a real database without the
// program's windows.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "gui/auto_reports_page.h"
#include "gui/base_dialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QAction;

namespace quellix {

class TAdapterList;
class TAdapterListEx;
class THistogram;
class THotKey;
class THourDisplay;
class TSettings;

// --- what the controls show for a stored value, and back ----------------------------

// cmbVolumeUnit lists Automatic, Terabyte, Gigabyte, Megabyte, Kilobyte, Byte; the
// stored values of those are 0, 5, 1, 2, 3, 4. -1 for a value no item shows.
int VolumeUnitItem(int value);
int VolumeUnitValue(int item);
// cmbTrayClick puts "Applications" (value 10) sixth, after the five first values.
int TrayClickItem(int value);
int TrayClickValue(int item);
// cmbDisplayFormat: four formats in bytes, then the same four in bits.
int DisplayFormatItem(int format, int unit);
void DisplayFormatValues(int item, uint8_t& format, uint8_t& unit);
// cmbNotifyTraffic lists all traffic, peak, off-peak; the stored hour statuses are
// 2 (ignored), 0 (peak), 1 (off-peak).
int NotifyHoursItem(int value);
int NotifyHoursValue(int item);
// "1st" .. "31st" in English, the bare number in any other language.
QString MonthStartText(int day, bool english);
// The fixed scale's maximum as typed: its integer value, 0 when it is no number or
// does not fit.
uint32_t MaxRateValue(const QString& text);

// True when a compositing manager runs on the X display (the _NET_WM_CM_S<screen>
// selection has an owner), which a transparent background needs; otherwise false
// with the reason to show.
bool TransparencyAvailable(QString& reason);

// At start with the applications mode stored: while the collector is unavailable the
// local adapters are counted instead (answers true, the caller says so once); when it
// is available and the Applications item is not active, that item alone is
// activated again. The TrackMode setting itself is left as stored.
bool CountAdaptersWithoutCollector(TAdapterList& list, bool collectorAvailable);
// The main form's start with TrackMode 1: the above over the program's registry, and
// while the collector is missing the user is told so once (a timed message).
void CheckTrackModeAtStart(bool collectorAvailable);

// --- the program seen from the window ---------------------------------------------------

class TSettingsWindowServices {
public:
    TSettingsWindowServices() = default;
    virtual ~TSettingsWindowServices();
    TSettingsWindowServices(const TSettingsWindowServices&) = delete;
    TSettingsWindowServices& operator=(const TSettingsWindowServices&) = delete;

    // Every operation has a default over the program's own objects.
    virtual TSettings& Settings();
    virtual void SaveSettings();
    virtual TAdapterListEx& Adapters();
    virtual void SaveAdapters();
    virtual void LoadHours(THourDisplay& grid);
    virtual void SaveHours(THourDisplay& grid);
    // The main form and the open graph windows take the stored settings.
    virtual void ApplySettings();
    virtual bool ApplicationsAvailable();
    virtual bool IsAdmin();
    virtual bool HotKeysSupported();
    virtual bool TrayClickSupported();
    // Whether hovering can open a popup: the tray reports the pointer over its icon,
    // or the taskbar mini window (which does) is on.
    virtual bool TrayHoverSupported();
    virtual bool DarkModeSupported();
    virtual bool TransparencyAvailable(QString& reason);
    virtual bool AutoStartEnabled();
    virtual void SetAutoStart(bool enabled);
    virtual bool IsEnglish();
    virtual QStringList FontNames();
    // False when no opener could be started.
    virtual bool OpenDocument(const QString& url);
    virtual void ShowInfo(const QString& text);
    virtual void ShowError(const QString& text);
    // Closes every graph window, forgets their bounds, reopens those of active items.
    virtual void ResetGraphPositions();
    // The sub-dialogs, modal over owner; each answers true on OK.
    virtual bool ManageAdapters(QWidget* owner);
    virtual bool ManageNetworks(QWidget* owner, uint8_t& selection);
    virtual void HiddenSettings(QWidget* owner);
    virtual bool EmailSettings(QWidget* owner, QString& address);
    virtual void SetPassword();
    // Asks for a colour; true with the choice.
    virtual bool PickColor(QWidget* owner, uint32_t& color);
    // Asks for a file to open; true with its name.
    virtual bool PickFile(QWidget* owner, const QString& filter, QString& fileName);
    // What the automatic reports page asks of the program.
    virtual std::unique_ptr<TAutoReportsPageServices> AutoReportsPageServices();
};

// A push button showing a colour; a click asks the window's services for another.
class TColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit TColorButton(const QString& caption, QWidget* parent = nullptr);
    uint32_t Color() const { return m_color; }
    void SetColor(uint32_t color);
    std::function<void()> OnChange;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uint32_t m_color = 0;
};

// A file name: a line edit with a browse button beside it.
class TFileEdit : public QWidget {
    Q_OBJECT
public:
    explicit TFileEdit(QWidget* parent = nullptr);
    QLineEdit* Edit() const { return m_edit; }
    QPushButton* Browse() const { return m_browse; }
    QString Text() const;
    void SetText(const QString& text);

private:
    QLineEdit* m_edit;
    QPushButton* m_browse;
};

class TfmSettings : public TfmBaseDialog {
    Q_OBJECT
public:
    // services must outlive the window; null uses the program's own.
    explicit TfmSettings(std::unique_ptr<TSettingsWindowServices> services = nullptr, QWidget* owner = nullptr);
    ~TfmSettings() override;

    // The tray menu's entry: the open window brought to the front, else the password
    // asked first and a new window shown (freed when it closes). Null when refused.
    static TfmSettings* Open();

    // The store of OK and Apply; false when it failed (the error is shown).
    bool Store();
    void btOKClick();
    void btApplyClick();
    void btCancelClick();
    // The enabling rules of the current control values.
    void EnableDisable();
    void RefreshPreviews();

    void btResetGraphClick();
    void acManageAdaptersExecute();
    void acManageNetworksExecute();
    void acHiddenSettingsExecute();
    void btNotifyEmailClick();
    void btPasswordClick();
    void btHelpClick();
    void cmbColorSchemeChange();

    TSettingsWindowServices& Services() const { return *m_services; }
    TAutoReportsPage* ReportsPage() const { return m_reportsPage; }

    // The pages and controls, named as the window's own fields.
    QTabWidget* pcMain = nullptr;
    QWidget* tsMain = nullptr;
    QWidget* tsAdvanced = nullptr;
    QWidget* tsGraph = nullptr;
    QWidget* tsGraphColours = nullptr;
    QWidget* tsNotifications = nullptr;
    QWidget* tsReports = nullptr;

    QCheckBox* cbAutoStart = nullptr;
    QCheckBox* cbAutoCheck = nullptr;
    QCheckBox* cbDarkMode = nullptr;
    QComboBox* cmbVolumeUnit = nullptr;
    QComboBox* cmbDisplayFormat = nullptr;
    QLabel* lbGraphHotkey = nullptr;
    QLabel* lbUsageHotkey = nullptr;
    THotKey* hkGraph = nullptr;
    THotKey* hkUsage = nullptr;
    QLabel* lbTrayClick = nullptr;
    QComboBox* cmbTrayClick = nullptr;
    QLabel* lbTrayHover = nullptr;
    QComboBox* cmbTrayHover = nullptr;
    QLabel* lbTrayHoverReason = nullptr;
    QGroupBox* gbMode = nullptr;
    QRadioButton* rbModeAdapter = nullptr;
    QRadioButton* rbModeProcess = nullptr;
    QLabel* lbModeProcessReason = nullptr;
    QLabel* lbNotifyExecReason = nullptr;  // why Run is greyed: the program runs as root
    QListWidget* lbMonIfs = nullptr;
    QPushButton* btManageAdapters = nullptr;
    QPushButton* btManageNetworks = nullptr;

    THourDisplay* hourGrid = nullptr;
    QComboBox* cmbWeekStarts = nullptr;
    QComboBox* cmbMonthStarts = nullptr;
    QCheckBox* cbEnablePeerSync = nullptr;

    QCheckBox* cbAlwaysOnTop = nullptr;
    QCheckBox* cbGraphTitleBar = nullptr;
    QCheckBox* cbEnableOpacity = nullptr;
    QSpinBox* seGraphOpacity = nullptr;
    QCheckBox* cbDisplayAnibars = nullptr;
    QPushButton* btResetGraph = nullptr;
    QGroupBox* rgDisplayOrder = nullptr;
    QList<QRadioButton*> rbDisplayOrder;
    QGroupBox* rgGraphType = nullptr;
    QList<QRadioButton*> rbGraphType;
    QCheckBox* cbFixedScale = nullptr;
    QLabel* lbMaxRate = nullptr;
    QLineEdit* leMaxRate = nullptr;
    QComboBox* cmbFixedRateUnit = nullptr;
    QCheckBox* cbLeftToRight = nullptr;
    QCheckBox* cbLogScale = nullptr;
    QCheckBox* cbMinuteTicks = nullptr;
    QComboBox* cmbGraphIconKind = nullptr;
    QComboBox* cmbFontName = nullptr;
    QSpinBox* seFontSize = nullptr;
    THistogram* sampleGraphTab = nullptr;

    QComboBox* cmbColorScheme = nullptr;
    TColorButton* cbColorBack = nullptr;
    TColorButton* cbColorRecv = nullptr;
    TColorButton* cbColorSend = nullptr;
    TColorButton* cbColorText = nullptr;
    QCheckBox* cbEnableGradient = nullptr;
    TColorButton* cbColorGrad = nullptr;
    QCheckBox* cbTransparent = nullptr;
    QLabel* lbTransparentReason = nullptr;
    QCheckBox* cbEnableBackImage = nullptr;
    TFileEdit* feBackImage = nullptr;
    QSlider* tbLineSize = nullptr;
    THistogram* sampleGraph = nullptr;

    QCheckBox* cbEnableNotifications = nullptr;
    QGroupBox* gbNotifyCondition = nullptr;
    QGroupBox* gbNotifyActions = nullptr;
    QComboBox* cmbNotifyCondition = nullptr;
    QComboBox* cmbNotifyComparison = nullptr;
    QSpinBox* seNotifyValue = nullptr;
    QComboBox* cmbNotifyUnit = nullptr;
    QSpinBox* seNotifyTimeValue = nullptr;
    QComboBox* cmbNotifyTimeUnit = nullptr;
    QComboBox* cmbNotifyTraffic = nullptr;
    QCheckBox* cbNotifyMessage = nullptr;
    QLineEdit* edNotifyMessage = nullptr;
    QCheckBox* cbNotifyPlaySound = nullptr;
    QCheckBox* cbNotifyExecFile = nullptr;
    TFileEdit* feNotifyExecFile = nullptr;
    QCheckBox* cbNotifyEmail = nullptr;
    QPushButton* btNotifyEmail = nullptr;
    QCheckBox* cbNotifyGraph = nullptr;
    QCheckBox* cbNotifyShutdown = nullptr;
    QComboBox* cmbNotifyShutdown = nullptr;

    TAutoReportsPage* m_reportsPage = nullptr;

    QPushButton* btApply = nullptr;
    QPushButton* btPassword = nullptr;
    QPushButton* btHelp = nullptr;
    QAction* acHiddenSettings = nullptr;

    // The e-mail address as chosen in this window (stored with OK or Apply).
    QString SmtpAddr() const { return m_smtpAddr; }

protected:
    void changeEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Built in settings_window_pages.cpp, one page each.
    void BuildMainPage();
    void BuildAdvancedPage();
    void BuildGraphPage();
    void BuildColoursPage();
    void BuildNotificationsPage();
    void BuildReportsPage();
    // The lists whose items are composed in code, in the current language.
    void FillComposedTexts();
    void FillMonIfs();
    void LoadControls();
    // The graph controls into a settings object (previews, OK and Apply).
    void StoreGraph(TSettings& settings) const;
    void ChangeGraphParams();
    void UpdateNotifyEmailCaption();

    std::unique_ptr<TSettingsWindowServices> m_services;
    bool m_loaded = false;
    QString m_smtpAddr;
    QString m_transparentReason;
};

}  // namespace quellix
