// The settings window's first five pages, each a widget that owns its controls, lays
// them out, shows the stored values (Load), writes the controls back (Store) and
// keeps its own enabling rules. A page writes into the settings object only: saving
// it, the order of the stores and the previews that mix several pages are the
// window's (gui/settings_window.h). The automatic reports page is
// gui/auto_reports_page.h. The controls are public, named as the pages' own fields,
// for the window's tests.
#pragma once

#include "gui/settings_page_controls.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace quellix {

class THistogram;
class THotKey;
class THourDisplay;
class TSettings;
class TSettingsWindowServices;

// "Main": start-up, units, hotkeys, the tray icon's clicks and what is counted.
class TSettingsMainPage : public QWidget {
    Q_OBJECT
public:
    // services must outlive the page.
    TSettingsMainPage(TSettingsWindowServices& services, QWidget* parent);

    // The lists composed in code, in the current language.
    void FillComposedTexts();
    void Load(const TSettings& s);
    // Also activates the sources the mode counts and saves them: a failure there
    // leaves the later pages' fields as they were.
    void Store(TSettings& s);
    // The speed format alone, which the graph previews draw with.
    void StoreSpeedFormat(TSettings& s) const;
    void EnableDisable();
    // The adapters counted in adapter mode, as the registry has them now.
    void FillMonIfs();

    void acManageAdaptersExecute();
    void acManageNetworksExecute();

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
    QListWidget* lbMonIfs = nullptr;
    QPushButton* btManageAdapters = nullptr;
    QPushButton* btManageNetworks = nullptr;

private:
    TSettingsWindowServices& m_services;
};

// "Advanced": the peak-hours grid, the week's and month's first day, peer sync.
class TSettingsAdvancedPage : public QWidget {
    Q_OBJECT
public:
    TSettingsAdvancedPage(TSettingsWindowServices& services, QWidget* parent);

    void FillComposedTexts();
    // The grid's hours come from table HOUR, not from the settings object.
    void LoadHours();
    void StoreHours();
    void Load(const TSettings& s);
    void Store(TSettings& s) const;

    THourDisplay* hourGrid = nullptr;
    QComboBox* cmbWeekStarts = nullptr;
    QComboBox* cmbMonthStarts = nullptr;
    QCheckBox* cbEnablePeerSync = nullptr;

private:
    TSettingsWindowServices& m_services;
};

// "Graph": the graph windows, the graph's kind and scale, the tray icon, the font.
class TSettingsGraphPage : public QWidget {
    Q_OBJECT
public:
    TSettingsGraphPage(TSettingsWindowServices& services, QWidget* parent);

    void Load(const TSettings& s);
    // Everything on the page; StoreLook is the part the previews draw.
    void Store(TSettings& s) const;
    void StoreLook(TSettings& s) const;
    void EnableDisable();

    void btResetGraphClick();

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

signals:
    // A control the previews draw changed (redrawn while the window shows).
    void GraphChanged();
    // The fixed scale turned on or off: the previews are redrawn at once.
    void PreviewsStale();

private:
    TSettingsWindowServices& m_services;
};

// "Graph Colours": the colour scheme and colours, the background and line spacing.
class TSettingsColoursPage : public QWidget {
    Q_OBJECT
public:
    TSettingsColoursPage(TSettingsWindowServices& services, QWidget* parent);

    void FillComposedTexts();
    void Load(const TSettings& s);
    // Every control here is part of the look the previews draw.
    void Store(TSettings& s) const;
    void EnableDisable();

    // The chosen scheme's colours into the colour buttons.
    void cmbColorSchemeChange();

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

signals:
    void GraphChanged();
    // A scheme was chosen: the previews are redrawn at once.
    void PreviewsStale();

private:
    TSettingsWindowServices& m_services;
    // Empty when a transparent background can be drawn; else why not.
    QString m_transparentReason;
};

// "Notifications": the traffic condition and the actions it starts.
class TSettingsNotificationsPage : public QWidget {
    Q_OBJECT
public:
    TSettingsNotificationsPage(TSettingsWindowServices& services, QWidget* parent);

    void FillComposedTexts();
    void Load(const TSettings& s);
    void Store(TSettings& s) const;
    void EnableDisable();

    void btNotifyEmailClick();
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
    QLabel* lbNotifyExecReason = nullptr;  // why Run is greyed: the program runs as root
    QCheckBox* cbNotifyEmail = nullptr;
    QPushButton* btNotifyEmail = nullptr;
    QCheckBox* cbNotifyGraph = nullptr;
    QCheckBox* cbNotifyShutdown = nullptr;
    QComboBox* cmbNotifyShutdown = nullptr;

private:
    void UpdateNotifyEmailCaption();

    TSettingsWindowServices& m_services;
    QString m_smtpAddr;
};

}  // namespace quellix
