// The settings window's "Main" page: start-up, units, hotkeys, the tray icon's
// clicks and hovering, and the mode with the sources it counts; see settings_pages.h.
#include "gui/settings_pages.h"

#include "core/adapters.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/hotkey_edit.h"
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
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

namespace quellix {

namespace {

// What lbMonIfs' rows keep of their adapter, to find it again on storing.
constexpr int kKindRole = Qt::UserRole;
// Kind and name together identify an adapter, because the row's own text is only its display name.
// The two roles need different numbers, or the second setData would overwrite the first.
constexpr int kNameRole = Qt::UserRole + 1;

}  // namespace

// Builds the controls and connects those that act immediately: the two dialogs, the autostart box
// and the mode buttons. The other choices connected to nothing here wait in their controls until
// Store reads them.
TSettingsMainPage::TSettingsMainPage(TSettingsWindowServices& services, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("tsMain"));
    QWidget* page = this;
    auto* layout = new QVBoxLayout(page);
    cbAutoStart = Check(page, "cbAutoStart", "Start automatically");
    cbAutoCheck = Check(page, "cbAutoCheck", "Check for updates automatically");
    cbDarkMode = Check(page, "cbDarkMode", "Dark mode");
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(cbAutoStart);
    boxes->addWidget(cbAutoCheck);
    boxes->addWidget(cbDarkMode);
    boxes->addStretch(1);
    layout->addLayout(boxes);

    auto* grid = new QGridLayout;
    // Rows are not the stored numbers: Load converts with VolumeUnitItem and Store with
    // VolumeUnitValue. A change to the order or number of rows has to be matched in both.
    cmbVolumeUnit = Combo(page, "cmbVolumeUnit", {"Automatic", "Terabyte", "Gigabyte", "Megabyte", "Kilobyte", "Byte"});
    cmbDisplayFormat = Combo(page, "cmbDisplayFormat", {});
    cmbDisplayFormat->setProperty(kNoTranslate, true);  // composed in FillComposedTexts
    lbGraphHotkey = Label(page, "lbGraphHotkey", "Graph hotkey");
    lbUsageHotkey = Label(page, "lbUsageHotkey", "Usage hotkey");
    hkGraph = new THotKey(page);
    hkGraph->setObjectName(QStringLiteral("hkGraph"));
    hkUsage = new THotKey(page);
    hkUsage->setObjectName(QStringLiteral("hkUsage"));
    grid->addWidget(Label(page, "lblVolUnit", "Volume unit"), 0, 0);
    grid->addWidget(cmbVolumeUnit, 1, 0);
    grid->addWidget(Label(page, "lbSpeed", "Speed"), 0, 1);
    grid->addWidget(cmbDisplayFormat, 1, 1);
    grid->addWidget(lbGraphHotkey, 2, 0);
    grid->addWidget(hkGraph, 3, 0);
    grid->addWidget(lbUsageHotkey, 2, 1);
    grid->addWidget(hkUsage, 3, 1);
    lbTrayClick = Label(page, "lbTrayClick", "On tray icon click, display");
    // Like the volume unit, these rows pass through a pair of converters, TrayClickItem on loading
    // and TrayClickValue on storing.
    cmbTrayClick = Combo(page, "cmbTrayClick",
                         {"Current transfer rate", "Current session", "Today's usage", "This week's usage",
                          "This month's usage", "Applications", "Usage Report", "Usage graph", "Quota", "Netstat",
                          "Connection Monitor"});
    lbTrayHover = Label(page, "lbTrayHover", "On tray icon hover, display");
    // No converter here: the stored TrayHover is the row itself, so 2 is "Current session".
    // Inserting a row in the middle would shift the meaning of saved settings.
    cmbTrayHover = Combo(page, "cmbTrayHover",
                         {"Nothing", "Current transfer rate", "Current session", "Today's usage", "This week's usage",
                          "This month's usage", "Applications"});
    grid->addWidget(lbTrayClick, 4, 0);
    grid->addWidget(cmbTrayClick, 5, 0);
    grid->addWidget(lbTrayHover, 4, 1);
    grid->addWidget(cmbTrayHover, 5, 1);
    lbTrayHoverReason = ReasonLabel(page, "lbTrayHoverReason");
    grid->addWidget(lbTrayHoverReason, 6, 1);
    grid->setVerticalSpacing(3);
    // Rows 2 and 4 hold captions. Their extra height sets each pair of caption and control apart
    // from the one above, as the general spacing is only 3.
    grid->setRowMinimumHeight(2, 24);
    grid->setRowMinimumHeight(4, 24);
    layout->addLayout(grid);

    gbMode = new QGroupBox(QStringLiteral("Mode"), page);
    gbMode->setObjectName(QStringLiteral("gbMode"));
    auto* mode = new QVBoxLayout(gbMode);
    // Both mode buttons have gbMode as their parent, which makes them exclusive. That is why Load
    // checks only one of them and leaves the other to Qt.
    rbModeAdapter = new QRadioButton(QStringLiteral("Monitor a network adapter on this computer or a remote router."), gbMode);
    rbModeAdapter->setObjectName(QStringLiteral("rbModeAdapter"));
    rbModeProcess = new QRadioButton(
        QStringLiteral("Monitor application Internet usage while excluding local network traffic."), gbMode);
    rbModeProcess->setObjectName(QStringLiteral("rbModeProcess"));
    lbModeProcessReason = ReasonLabel(gbMode, "lbModeProcessReason");
    lbMonIfs = new QListWidget(gbMode);
    lbMonIfs->setObjectName(QStringLiteral("lbMonIfs"));
    lbMonIfs->setProperty(kNoTranslate, true);  // adapter names are data
    btManageAdapters = new QPushButton(QStringLiteral("Settings..."), gbMode);
    btManageAdapters->setObjectName(QStringLiteral("btManageAdapters"));
    btManageNetworks = new QPushButton(QStringLiteral("Networks"), gbMode);
    btManageNetworks->setObjectName(QStringLiteral("btManageNetworks"));
    mode->addWidget(rbModeAdapter);
    auto* list = new QHBoxLayout;
    list->setContentsMargins(20, 0, 0, 0);
    list->addWidget(lbMonIfs, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btManageAdapters);
    buttons->addWidget(btManageNetworks);
    buttons->addStretch(1);
    list->addLayout(buttons);
    mode->addLayout(list);
    mode->addWidget(rbModeProcess);
    mode->addWidget(lbModeProcessReason);
    layout->addWidget(gbMode, 1);

    // Every handler runs as one step: what it raises is shown after it returned.
    auto step = [this](const char* name, void (TSettingsMainPage::*handler)()) {
        // Copies name and handler, since the call to step is over long before a click. Only the
        // pointer of name is copied, so it must point to text that lives on, as a string literal
        // does.
        return [this, name, handler] {
            QueuedStep(*this, name, [&] { (this->*handler)(); },
                       [this](const QString& text) { m_services.ShowError(text); });
        };
    };
    connect(btManageAdapters, &QPushButton::clicked, this,
            step("the adapters dialog", &TSettingsMainPage::acManageAdaptersExecute));
    connect(btManageNetworks, &QPushButton::clicked, this,
            step("the networks dialog", &TSettingsMainPage::acManageNetworksExecute));
    // The clicked signal is used because Load sets this box from the desktop's current state. With
    // toggled, that setChecked could write the entry straight back. The click acts at once, and
    // Store does not look at this box.
    connect(cbAutoStart, &QCheckBox::clicked, this, [this](bool checked) {
        QueuedStep(*this, "the autostart entry", [&] { m_services.SetAutoStart(checked); },
                   [this](const QString& text) { m_services.ShowError(text); });
    });
    // Switching modes toggles both buttons, so EnableDisable runs twice. The repeat changes
    // nothing, as it only derives states from the current choice.
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{rbModeAdapter, rbModeProcess})
        connect(box, &QAbstractButton::toggled, this, &TSettingsMainPage::EnableDisable);
}

void TSettingsMainPage::FillComposedTexts()
{
    auto T = [](const char* key) { return Lang().Translate(QString::fromLatin1(key)); };
    {
        // Clearing and refilling would otherwise announce index changes although the user's choice
        // stays the same.
        const QSignalBlocker block(cmbDisplayFormat);
        // Remembered because clear drops the selection. The row is put back by number, not by
        // text, since the texts may be in another language now: a choice of row 5 stays on
        // kilobits per second.
        const int index = cmbDisplayFormat->currentIndex();
        cmbDisplayFormat->clear();
        const QString automatic = T("Automatic");
        const QString perSecond = QStringLiteral("/") + T("s");
        // Rows 0 to 3 count bytes and rows 4 to 7 count bits, each group starting with its
        // automatic entry. DisplayFormatItem and DisplayFormatValues work with these row numbers,
        // so the order must agree with them.
        cmbDisplayFormat->addItems({automatic + QStringLiteral(" (") + T("bytes") + QStringLiteral(")"),
                                    T("KB") + perSecond, T("MB") + perSecond, T("GB") + perSecond,
                                    automatic + QStringLiteral(" (") + T("bits") + QStringLiteral(")"),
                                    T("Kbit") + perSecond, T("Mbit") + perSecond, T("Gbit") + perSecond});
        cmbDisplayFormat->setCurrentIndex(index);
    }
    lbModeProcessReason->setText(
        T("Application tracking is not available on this computer. Quellix counts the network adapters until it is."));
    lbTrayHoverReason->setText(T("This desktop's notification area does not report the pointer over the icon: the "
                                 "tooltip shows instead."));
}

void TSettingsMainPage::FillMonIfs()
{
    // Emptied first, as this runs on every Load and again after the adapters dialog; the rows
    // would otherwise pile up.
    lbMonIfs->clear();
    for (const auto& item : m_services.Adapters()) {
        // The list shows only the adapters being counted. The applications entry is left out even
        // when active, because it belongs to the other mode; Store depends on this to switch it
        // off in the adapter mode.
        if (!item->Active() || item->Kind == akApplications)
            continue;
        // Passing the list to the constructor appends the row and gives the list its ownership, so
        // nothing here deletes it.
        auto* row = new QListWidgetItem(item->GetDisplayName(), lbMonIfs);
        row->setData(kKindRole, static_cast<int>(item->Kind));
        row->setData(kNameRole, item->Name);
    }
}

void TSettingsMainPage::Load(const TSettings& s)
{
    cbAutoCheck->setChecked(s.EnableUpdateAutoCheck);
    cbDarkMode->setChecked(s.DarkMode);
    cmbVolumeUnit->setCurrentIndex(VolumeUnitItem(s.VolumeUnit));
    // Needs the rows made by FillComposedTexts, so that has to run before Load: on a box that is
    // still empty the index stays at -1 and the stored format is not shown.
    cmbDisplayFormat->setCurrentIndex(DisplayFormatItem(s.DisplayFormat, s.DisplayUnit));
    hkGraph->SetHotKey(s.GraphHotkey);
    hkUsage->SetHotKey(s.UsageHotkey);
    cmbTrayClick->setCurrentIndex(TrayClickItem(s.TrayClick));
    // With seven rows a stored 6 selects "Applications", while a stored 7 or more leaves the box
    // empty.
    cmbTrayHover->setCurrentIndex(s.TrayHover < cmbTrayHover->count() ? s.TrayHover : -1);
    (s.TrackMode == 1 ? rbModeProcess : rbModeAdapter)->setChecked(true);
    FillMonIfs();
    // Not a setting: the desktop's autostart entry is asked.
    cbAutoStart->setChecked(m_services.AutoStartEnabled());
}

void TSettingsMainPage::StoreSpeedFormat(TSettings& s) const
{
    // One row stands for two settings, the format and its unit. Load joins them through
    // DisplayFormatItem, and this splits them again. Keeping it apart from Store lets the speed
    // format be read without saving adapters or showing a message.
    DisplayFormatValues(cmbDisplayFormat->currentIndex(), s.DisplayFormat, s.DisplayUnit);
}

// Does more than fill s: it may show a message, and it activates, deactivates and saves the
// adapters. It is therefore not something to call for a mere preview.
void TSettingsMainPage::Store(TSettings& s)
{
    using namespace settings_page;
    // The look changes with the next start; the user is told when the choice changes.
    if (cbDarkMode->isChecked() != s.DarkMode)
        m_services.ShowInfo(Lang().Translate(QStringLiteral("Please restart the app for changes to take effect")));
    // Has to follow the comparison above; assigned earlier, the two values would be equal and the
    // restart message would never appear.
    s.DarkMode = cbDarkMode->isChecked();
    s.EnableUpdateAutoCheck = cbAutoCheck->isChecked();
    StoreItem(cmbVolumeUnit, s.VolumeUnit, &VolumeUnitValue);
    StoreSpeedFormat(s);
    if (rbModeAdapter->isChecked())
        s.TrackMode = 0;
    else if (rbModeProcess->isChecked())
        s.TrackMode = 1;
    StoreItem(cmbTrayClick, s.TrayClick, &TrayClickValue);
    StoreItem(cmbTrayHover, s.TrayHover);
    // The sources counted follow the mode just stored. The applications mode kept
    // while its collector is missing counts the local adapters, as at start.
    TAdapterListEx& adapters = m_services.Adapters();
    // Works on the mode now in s, so the assignment above must come first. With the collector
    // present, exactly the entries of kind akApplications become active and every network adapter
    // is switched off.
    if (s.TrackMode == 1) {
        if (m_services.ApplicationsAvailable())
            for (const auto& item : adapters)
                item->SetActive(item->Kind == akApplications);
        else
            CountAdaptersWithoutCollector(adapters, false);
    } else {
        // Gathers the listed rows as pairs of kind and name. With the kind in the key, two
        // adapters that share a name but differ in kind are not mistaken for each other.
        QSet<QPair<int, QString>> listed;
        for (int i = 0; i < lbMonIfs->count(); ++i)
            listed.insert({lbMonIfs->item(i)->data(kKindRole).toInt(), lbMonIfs->item(i)->data(kNameRole).toString()});
        // Sets each entry either way. With adapters A, B and C and rows for A and C, B is switched
        // off, and so is the applications entry, which is never listed.
        for (const auto& item : adapters)
            item->SetActive(listed.contains({static_cast<int>(item->Kind), item->Name}));
    }
    // The adapter list is saved here by its own call, after either branch has set the active
    // flags; saved earlier, it would keep the previous selection.
    m_services.SaveAdapters();
    s.GraphHotkey = hkGraph->HotKey();
    s.UsageHotkey = hkUsage->HotKey();
}

// Derives the enabled and visible states from the services and the mode buttons. It changes no
// value, so it can run as often as needed, and controls greyed out here are still written by Store
// with what they hold.
void TSettingsMainPage::EnableDisable()
{
    // The applications mode needs the collector; without it the mode cannot be
    // chosen (a stored choice shows, with the reason).
    const bool applications = m_services.ApplicationsAvailable();
    rbModeProcess->setEnabled(applications);
    lbModeProcessReason->setVisible(!applications);
    // Read from the button and not from the collector's availability, so a stored applications
    // mode keeps the adapter list disabled even when that mode cannot be chosen. The networks
    // button is left out and stays usable in both modes.
    const bool adapterMode = rbModeAdapter->isChecked();
    lbMonIfs->setEnabled(adapterMode);
    btManageAdapters->setEnabled(adapterMode);

    cbDarkMode->setEnabled(m_services.DarkModeSupported());
    const bool trayClick = m_services.TrayClickSupported();
    lbTrayClick->setEnabled(trayClick);
    cmbTrayClick->setEnabled(trayClick);
    const bool trayHover = m_services.TrayHoverSupported();
    lbTrayHover->setEnabled(trayHover);
    cmbTrayHover->setEnabled(trayHover);
    // The reason shows exactly when the hover choice is disabled, so the user is not left with a
    // grey box and no explanation.
    lbTrayHoverReason->setVisible(!trayHover);
    const bool hotKeys = m_services.HotKeysSupported();
    for (QWidget* w : std::initializer_list<QWidget*>{lbGraphHotkey, hkGraph, lbUsageHotkey, hkUsage})
        w->setEnabled(hotKeys);
}

void TSettingsMainPage::acManageAdaptersExecute()
{
    // A false result leaves the rows untouched. After a true one they must be rebuilt, because
    // Store in the adapter mode switches off whatever is not listed and would undo a newly
    // activated adapter.
    if (m_services.ManageAdapters(window()))
        FillMonIfs();
}

void TSettingsMainPage::acManageNetworksExecute()
{
    // These are the settings held by the services, reached directly and not through Store, so an
    // accepted choice applies without waiting for the page to be stored.
    TSettings& s = m_services.Settings();
    // The dialog works on a copy, so whatever it writes there is dropped when it returns false and
    // NetSelection keeps its value.
    uint8_t selection = s.NetSelection;
    // The choice is kept in memory and written with the next save of the settings.
    if (m_services.ManageNetworks(window(), selection))
        s.NetSelection = selection;
}

}  // namespace quellix
