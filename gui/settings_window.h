// The settings window: every general setting on six pages, loaded from the settings
// when the window is made and written back, saved and applied on OK and Apply. The
// controls are a private copy until then; Cancel stores nothing. The dialogs it
// opens (adapters, networks, hidden settings, e-mail, password) act as they always
// do. Each page is its own widget with its controls, load and store
// (gui/settings_pages.h); the window keeps the pages, the order in which they store,
// the previews that mix them and the buttons below them. The automatic reports page
// (gui/auto_reports_page.h) acts on the reports at once, as the window's OK does not. What it asks of the program goes through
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
#include "gui/settings_pages.h"

class QTabWidget;
class QAction;

namespace quellix {

class TAdapterList;
class TAdapterListEx;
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
    // Every page's enabling rules over its current control values.
    void EnableDisable();
    // Both graph previews drawn again with the look the pages show.
    void RefreshPreviews();

    void acHiddenSettingsExecute();
    void btPasswordClick();
    void btHelpClick();

    TAutoReportsPage* ReportsPage() const { return m_reportsPage; }

    // The pages, named as the window's own fields; each page's controls are its own.
    QTabWidget* pcMain = nullptr;
    TSettingsMainPage* tsMain = nullptr;
    TSettingsAdvancedPage* tsAdvanced = nullptr;
    TSettingsGraphPage* tsGraph = nullptr;
    TSettingsColoursPage* tsGraphColours = nullptr;
    TSettingsNotificationsPage* tsNotifications = nullptr;
    QWidget* tsReports = nullptr;
    TAutoReportsPage* m_reportsPage = nullptr;

    QPushButton* btApply = nullptr;
    QPushButton* btPassword = nullptr;
    QPushButton* btHelp = nullptr;
    QAction* acHiddenSettings = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The lists whose items are composed in code, in the current language.
    void FillComposedTexts();
    void LoadControls();
    // The graph's look, from the three pages that show it, into a settings object
    // (previews, OK and Apply).
    void StoreGraph(TSettings& settings) const;
    void ChangeGraphParams();

    std::unique_ptr<TSettingsWindowServices> m_services;
    bool m_loaded = false;
};

}  // namespace quellix
