// The settings window's behaviour: loading the controls, the enabling rules, the
// previews, the store of OK and Apply, and the buttons that open other dialogs.
// The pages' layout is settings_window_pages.cpp's, the program's side
// settings_window_services.cpp's.
#include "gui/settings_window.h"

#include "core/adapters.h"
#include "core/colors.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/histogram.h"
#include "gui/controls/hotkey_edit.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"
#include "gui/hour_display.h"
#include "gui/manual.h"
#include "gui/qt_colors.h"
#include "gui/queued_step.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

namespace quellix {

namespace {

constexpr int kKindRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;

// The NotifyActions bits of the action boxes.
constexpr uint8_t kNotifyMessage = 1;
constexpr uint8_t kNotifyRun = 2;
constexpr uint8_t kNotifyShutdown = 4;
constexpr uint8_t kNotifyGraph = 8;
constexpr uint8_t kNotifyEmail = 16;
constexpr uint8_t kNotifySound = 32;

int CheckedIndex(const QList<QRadioButton*>& buttons)
{
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons.at(i)->isChecked())
            return i;
    return -1;
}

void CheckIndex(const QList<QRadioButton*>& buttons, int index)
{
    if (index >= 0 && index < buttons.size())
        buttons.at(index)->setChecked(true);
}

// A setting written only when its combo box has a selection.
template <class T>
void StoreItem(const QComboBox* combo, T& field, int (*valueOf)(int) = nullptr)
{
    const int item = combo->currentIndex();
    if (item < 0)
        return;
    const int value = valueOf ? valueOf(item) : item;
    if (value >= 0)
        field = static_cast<T>(value);
}

int Identity(int item)
{
    return item;
}

// The stored colour, kept as it was (a system colour stays one) unless the grid's
// colour differs from what it resolves to.
TColor GridColor(const QColor& shown, TColor stored)
{
    if (ToQColor(stored) == shown)
        return stored;
    return RGBColor(static_cast<quint8>(shown.red()), static_cast<quint8>(shown.green()),
                    static_cast<quint8>(shown.blue()));
}

}  // namespace

TfmSettings::TfmSettings(std::unique_ptr<TSettingsWindowServices> services, QWidget* owner)
    : TfmBaseDialog(owner), m_services(services ? std::move(services) : std::make_unique<TSettingsWindowServices>())
{
    setObjectName(QStringLiteral("fmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    // Modeless: the tray stays usable while the window is open.
    setModal(false);

    pcMain = new QTabWidget(this);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    auto page = [this](const char* name, const char* caption) {
        auto* widget = new QWidget(pcMain);
        widget->setObjectName(QString::fromLatin1(name));
        pcMain->addTab(widget, QString::fromLatin1(caption));
        return widget;
    };
    tsMain = page("tsMain", "Main");
    tsAdvanced = page("tsAdvanced", "Advanced");
    tsGraph = page("tsGraph", "Graph");
    tsGraphColours = page("tsGraphColours", "Graph Colours");
    tsNotifications = page("tsNotifications", "Notifications");
    tsReports = page("tsReports", "Reports");
    BuildMainPage();
    BuildAdvancedPage();
    BuildGraphPage();
    BuildColoursPage();
    BuildNotificationsPage();
    BuildReportsPage();
    ContentLayout()->addWidget(pcMain, 1);

    // OK stores and closes; the base's input check is not used.
    QPushButton* ok = fmModalControls()->btOK();
    disconnect(ok, &QPushButton::clicked, this, &TfmBaseDialog::OKButtonClick);
    connect(ok, &QPushButton::clicked, this, &TfmSettings::btOKClick);
    btApply = AddButton(QStringLiteral("Apply"));
    btApply->setObjectName(QStringLiteral("btApply"));
    btPassword = AddButton(QStringLiteral("Password..."));
    btPassword->setObjectName(QStringLiteral("btPassword"));
    btHelp = AddButton(QStringLiteral("Help"));
    btHelp->setObjectName(QStringLiteral("btHelp"));

    acHiddenSettings = new QAction(QStringLiteral("Hidden Settings"), this);
    acHiddenSettings->setObjectName(QStringLiteral("acHiddenSettings"));
    acHiddenSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    addAction(acHiddenSettings);

    // Every handler runs as one step: what it raises is shown after it returned.
    auto step = [this](const char* name, void (TfmSettings::*handler)()) {
        return [this, name, handler] {
            QueuedStep(*this, name, [&] { (this->*handler)(); },
                       [this](const QString& text) { m_services->ShowError(text); });
        };
    };
    connect(btApply, &QPushButton::clicked, this, step("applying the settings", &TfmSettings::btApplyClick));
    connect(btPassword, &QPushButton::clicked, this, step("setting the password", &TfmSettings::btPasswordClick));
    connect(btHelp, &QPushButton::clicked, this, step("opening the manual", &TfmSettings::btHelpClick));
    connect(acHiddenSettings, &QAction::triggered, this,
            step("the hidden settings", &TfmSettings::acHiddenSettingsExecute));
    connect(btManageAdapters, &QPushButton::clicked, this,
            step("the adapters dialog", &TfmSettings::acManageAdaptersExecute));
    connect(btManageNetworks, &QPushButton::clicked, this,
            step("the networks dialog", &TfmSettings::acManageNetworksExecute));
    connect(btResetGraph, &QPushButton::clicked, this,
            step("resetting the graph windows' positions", &TfmSettings::btResetGraphClick));
    connect(btNotifyEmail, &QPushButton::clicked, this,
            step("the e-mail settings", &TfmSettings::btNotifyEmailClick));
    connect(cmbColorScheme, &QComboBox::activated, this,
            step("choosing a colour scheme", &TfmSettings::cmbColorSchemeChange));
    connect(cbAutoStart, &QCheckBox::clicked, this, [this](bool checked) {
        QueuedStep(*this, "the autostart entry", [&] { m_services->SetAutoStart(checked); },
                   [this](const QString& text) { m_services->ShowError(text); });
    });

    // The enabling rules follow the boxes they depend on.
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{
             cbFixedScale, cbEnableNotifications, cbNotifyMessage, cbNotifyExecFile, cbNotifyEmail,
             cbNotifyShutdown, rbModeAdapter, rbModeProcess})
        connect(box, &QAbstractButton::toggled, this, &TfmSettings::EnableDisable);
    connect(cbFixedScale, &QAbstractButton::toggled, this, &TfmSettings::RefreshPreviews);

    // The previews follow the graph controls.
    auto graphChanged = [this] { ChangeGraphParams(); };
    for (QRadioButton* rb : rbGraphType + rbDisplayOrder)
        connect(rb, &QRadioButton::toggled, this, graphChanged);
    for (QCheckBox* box : {cbLeftToRight, cbLogScale, cbMinuteTicks, cbEnableGradient, cbEnableBackImage})
        connect(box, &QCheckBox::toggled, this, graphChanged);
    connect(leMaxRate, &QLineEdit::textChanged, this, graphChanged);
    connect(cmbFixedRateUnit, &QComboBox::currentIndexChanged, this, graphChanged);
    connect(feBackImage->Edit(), &QLineEdit::textChanged, this, graphChanged);
    connect(tbLineSize, &QSlider::valueChanged, this, graphChanged);
    for (TColorButton* button : {cbColorBack, cbColorRecv, cbColorSend, cbColorText, cbColorGrad}) {
        button->OnChange = graphChanged;
        connect(button, &QPushButton::clicked, this, [this, button] {
            uint32_t color = button->Color();
            if (m_services->PickColor(this, color)) {
                button->SetColor(color);
                ChangeGraphParams();
            }
        });
    }
    connect(feBackImage->Browse(), &QPushButton::clicked, this, [this] {
        QString name = feBackImage->Text();
        const QString filter = Lang().Translate(QStringLiteral("Images")) + QStringLiteral("|*.bmp;*.png;*.jpg;*.jpeg");
        if (m_services->PickFile(this, filter, name))
            feBackImage->SetText(name);
    });
    connect(feNotifyExecFile->Browse(), &QPushButton::clicked, this, [this] {
        QString name = feNotifyExecFile->Text();
        if (m_services->PickFile(this, QString(), name))
            feNotifyExecFile->SetText(name);
    });

    FillComposedTexts();
    m_services->LoadHours(*hourGrid);
    LoadControls();
    m_loaded = true;
    RefreshPreviews();
    EnableDisable();

    resize(850, 660);
    if (!owner)
        CenterOnScreen(this);
    pcMain->setCurrentWidget(tsMain);
}

TfmSettings::~TfmSettings() = default;

TfmSettings* TfmSettings::Open()
{
    return ShowFormOfClass<TfmSettings>(true);
}

// --- texts composed in code ----------------------------------------------------------

void TfmSettings::FillComposedTexts()
{
    auto T = [](const char* key) { return Lang().Translate(QString::fromLatin1(key)); };
    {
        const QSignalBlocker block(cmbDisplayFormat);
        const int index = cmbDisplayFormat->currentIndex();
        cmbDisplayFormat->clear();
        const QString automatic = T("Automatic");
        const QString perSecond = QStringLiteral("/") + T("s");
        cmbDisplayFormat->addItems({automatic + QStringLiteral(" (") + T("bytes") + QStringLiteral(")"),
                                    T("KB") + perSecond, T("MB") + perSecond, T("GB") + perSecond,
                                    automatic + QStringLiteral(" (") + T("bits") + QStringLiteral(")"),
                                    T("Kbit") + perSecond, T("Mbit") + perSecond, T("Gbit") + perSecond});
        cmbDisplayFormat->setCurrentIndex(index);
    }
    {
        const QSignalBlocker block(cmbMonthStarts);
        const int index = cmbMonthStarts->currentIndex();
        cmbMonthStarts->clear();
        const bool english = m_services->IsEnglish();
        for (int day = 1; day <= 31; ++day)
            cmbMonthStarts->addItem(MonthStartText(day, english));
        cmbMonthStarts->setCurrentIndex(index);
    }
    UpdateNotifyEmailCaption();
    lbModeProcessReason->setText(
        T("Application tracking is not available on this computer. Quellix counts the network adapters until it is."));
    lbNotifyExecReason->setText(T("Not available while Quellix runs as root: the program would run with its rights."));
    m_transparentReason.clear();
    m_services->TransparencyAvailable(m_transparentReason);
    lbTransparentReason->setText(m_transparentReason);
    lbTrayHoverReason->setText(T("This desktop's notification area does not report the pointer over the icon: the "
                                 "tooltip shows instead."));
}

void TfmSettings::UpdateNotifyEmailCaption()
{
    QString caption = Lang().Translate(QStringLiteral("Send email"));
    if (!m_smtpAddr.isEmpty())
        caption += QStringLiteral(" → ") + m_smtpAddr;
    cbNotifyEmail->setText(caption);
}

void TfmSettings::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        FillComposedTexts();
    TfmBaseDialog::changeEvent(event);
}

void TfmSettings::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    acHiddenSettings->trigger();
}

// --- loading ------------------------------------------------------------------------

void TfmSettings::FillMonIfs()
{
    lbMonIfs->clear();
    for (const auto& item : m_services->Adapters()) {
        if (!item->Active() || item->Kind == akApplications)
            continue;
        auto* row = new QListWidgetItem(item->GetDisplayName(), lbMonIfs);
        row->setData(kKindRole, static_cast<int>(item->Kind));
        row->setData(kNameRole, item->Name);
    }
}

void TfmSettings::LoadControls()
{
    const TSettings& s = m_services->Settings();
    // Main.
    cbAutoCheck->setChecked(s.EnableUpdateAutoCheck);
    cbDarkMode->setChecked(s.DarkMode);
    cmbVolumeUnit->setCurrentIndex(VolumeUnitItem(s.VolumeUnit));
    cmbDisplayFormat->setCurrentIndex(DisplayFormatItem(s.DisplayFormat, s.DisplayUnit));
    hkGraph->SetHotKey(s.GraphHotkey);
    hkUsage->SetHotKey(s.UsageHotkey);
    cmbTrayClick->setCurrentIndex(TrayClickItem(s.TrayClick));
    cmbTrayHover->setCurrentIndex(s.TrayHover < cmbTrayHover->count() ? s.TrayHover : -1);
    (s.TrackMode == 1 ? rbModeProcess : rbModeAdapter)->setChecked(true);
    FillMonIfs();
    // Advanced.
    hourGrid->SetColor(hsIgnoreHour, ToQColor(s.IgnoreColor));
    hourGrid->SetColor(hsOnPeakHour, ToQColor(s.OnPeakColor));
    hourGrid->SetColor(hsOffPeakHour, ToQColor(s.OffPeakColor));
    cmbWeekStarts->setCurrentIndex(s.WeekStartsOn >= 1 && s.WeekStartsOn <= 7 ? s.WeekStartsOn - 1 : -1);
    cmbMonthStarts->setCurrentIndex(s.MonthStartsOn >= 1 && s.MonthStartsOn <= 31 ? s.MonthStartsOn - 1 : -1);
    cbEnablePeerSync->setChecked(s.EnablePeerSync);
    // Graph.
    cbAlwaysOnTop->setChecked(s.AlwaysOnTop);
    cbGraphTitleBar->setChecked(s.GraphTitleBar);
    cbEnableOpacity->setChecked(s.EnableOpacity);
    seGraphOpacity->setValue(s.GraphOpacity);
    cbDisplayAnibars->setChecked(s.DisplayAnibars);
    CheckIndex(rbDisplayOrder, s.DisplayOrder);
    CheckIndex(rbGraphType, s.LineType);
    cbFixedScale->setChecked(s.FixedScale);
    leMaxRate->setText(QString::number(s.FixedScaleValue));
    cmbFixedRateUnit->setCurrentIndex(s.FixedScaleUnit < 4 ? s.FixedScaleUnit : -1);
    cbLeftToRight->setChecked(s.LeftToRight);
    cbLogScale->setChecked(s.LogScale);
    cbMinuteTicks->setChecked(s.MinuteTicks);
    cmbGraphIconKind->setCurrentIndex(s.GraphIconKind < 6 ? s.GraphIconKind : -1);
    cmbFontName->setCurrentIndex(-1);
    for (int i = 0; i < cmbFontName->count(); ++i)
        if (cmbFontName->itemText(i).compare(s.FontName, Qt::CaseInsensitive) == 0) {
            cmbFontName->setCurrentIndex(i);
            break;
        }
    seFontSize->setValue(s.FontSize);
    // Graph colours.
    cbColorBack->SetColor(s.BackColor);
    cbColorRecv->SetColor(s.RecvColor);
    cbColorSend->SetColor(s.SendColor);
    cbColorText->SetColor(s.TextColor);
    cbEnableGradient->setChecked(s.EnableGradient);
    cbColorGrad->SetColor(s.GradientColor);
    cbTransparent->setChecked(s.Transparent);
    cbEnableBackImage->setChecked(s.EnableBackImage);
    feBackImage->SetText(s.BackImageFileName);
    tbLineSize->setValue(std::clamp(s.GraphLineStep, 1, 10));
    cmbColorScheme->clear();
    cmbColorScheme->addItems(ColorSchemes().keys());
    int scheme = 0;
    for (int i = 0; i < cmbColorScheme->count(); ++i)
        if (cmbColorScheme->itemText(i).compare(s.ColorScheme, Qt::CaseInsensitive) == 0) {
            scheme = i;
            break;
        }
    cmbColorScheme->setCurrentIndex(scheme);
    // Notifications.
    cbEnableNotifications->setChecked(s.NotificationEnabled);
    cmbNotifyCondition->setCurrentIndex(s.NotifyCondition < 4 ? s.NotifyCondition : -1);
    cmbNotifyComparison->setCurrentIndex(s.NotifyComparison < 2 ? s.NotifyComparison : -1);
    seNotifyValue->setValue(static_cast<int>(std::min<uint32_t>(s.NotifySizeValue, 100)));
    cmbNotifyUnit->setCurrentIndex(s.NotifySizeUnit < 3 ? s.NotifySizeUnit : -1);
    seNotifyTimeValue->setValue(static_cast<int>(std::min<uint32_t>(s.NotifyTimeValue, 100)));
    cmbNotifyTimeUnit->setCurrentIndex(s.NotifyTimeUnit < 3 ? s.NotifyTimeUnit : -1);
    cmbNotifyTraffic->setCurrentIndex(NotifyHoursItem(s.NotifyHours));
    cbNotifyMessage->setChecked(s.NotifyActions & kNotifyMessage);
    cbNotifyPlaySound->setChecked(s.NotifyActions & kNotifySound);
    cbNotifyExecFile->setChecked(s.NotifyActions & kNotifyRun);
    cbNotifyEmail->setChecked(s.NotifyActions & kNotifyEmail);
    cbNotifyGraph->setChecked(s.NotifyActions & kNotifyGraph);
    cbNotifyShutdown->setChecked(s.NotifyActions & kNotifyShutdown);
    edNotifyMessage->setText(s.NotifyMessage);
    feNotifyExecFile->SetText(s.NotifyExecFile);
    cmbNotifyShutdown->setCurrentIndex(s.NotifyShutdown < 4 ? s.NotifyShutdown : -1);
    m_smtpAddr = s.SmtpAddr;
    UpdateNotifyEmailCaption();
    cbAutoStart->setChecked(m_services->AutoStartEnabled());
}

// --- enabling rules and previews -------------------------------------------------------

void TfmSettings::EnableDisable()
{
    const bool fixed = cbFixedScale->isChecked();
    lbMaxRate->setEnabled(fixed);
    leMaxRate->setEnabled(fixed);
    cmbFixedRateUnit->setEnabled(fixed);

    const bool n = cbEnableNotifications->isChecked();
    for (QGroupBox* group : {gbNotifyCondition, gbNotifyActions}) {
        group->setEnabled(n);
        for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setEnabled(n);
    }
    feNotifyExecFile->setEnabled(cbNotifyExecFile->isChecked() && n);
    btNotifyEmail->setEnabled(cbNotifyEmail->isChecked() && n);
    cmbNotifyShutdown->setEnabled(cbNotifyShutdown->isChecked() && n);
    edNotifyMessage->setEnabled((cbNotifyEmail->isChecked() || cbNotifyMessage->isChecked()) && n);
    // Started by a program running with administrator rights, the file would run
    // with them too.
    const bool admin = m_services->IsAdmin();
    if (admin) {
        cbNotifyExecFile->setEnabled(false);
        feNotifyExecFile->setEnabled(false);
    }
    lbNotifyExecReason->setVisible(admin);
    lbNotifyExecReason->setEnabled(false);

    // The applications mode needs the collector; without it the mode cannot be
    // chosen (a stored choice shows, with the reason).
    const bool applications = m_services->ApplicationsAvailable();
    rbModeProcess->setEnabled(applications);
    lbModeProcessReason->setVisible(!applications);
    const bool adapterMode = rbModeAdapter->isChecked();
    lbMonIfs->setEnabled(adapterMode);
    btManageAdapters->setEnabled(adapterMode);

    cbDarkMode->setEnabled(m_services->DarkModeSupported());
    const bool transparency = m_transparentReason.isEmpty();
    cbTransparent->setEnabled(transparency);
    lbTransparentReason->setVisible(!transparency);
    const bool trayClick = m_services->TrayClickSupported();
    lbTrayClick->setEnabled(trayClick);
    cmbTrayClick->setEnabled(trayClick);
    const bool trayHover = m_services->TrayHoverSupported();
    lbTrayHover->setEnabled(trayHover);
    cmbTrayHover->setEnabled(trayHover);
    lbTrayHoverReason->setVisible(!trayHover);
    const bool hotKeys = m_services->HotKeysSupported();
    for (QWidget* w : std::initializer_list<QWidget*>{lbGraphHotkey, hkGraph, lbUsageHotkey, hkUsage})
        w->setEnabled(hotKeys);
}

void TfmSettings::StoreGraph(TSettings& s) const
{
    const int type = CheckedIndex(rbGraphType);
    if (type >= 0)
        s.LineType = static_cast<uint8_t>(type);
    s.LeftToRight = cbLeftToRight->isChecked();
    s.LogScale = cbLogScale->isChecked();
    s.MinuteTicks = cbMinuteTicks->isChecked();
    s.FixedScale = cbFixedScale->isChecked();
    s.FixedScaleValue = MaxRateValue(leMaxRate->text());
    StoreItem(cmbFixedRateUnit, s.FixedScaleUnit);
    const int order = CheckedIndex(rbDisplayOrder);
    if (order >= 0)
        s.DisplayOrder = static_cast<uint8_t>(order);
    DisplayFormatValues(cmbDisplayFormat->currentIndex(), s.DisplayFormat, s.DisplayUnit);
    s.BackColor = cbColorBack->Color();
    s.RecvColor = cbColorRecv->Color();
    s.SendColor = cbColorSend->Color();
    s.TextColor = cbColorText->Color();
    if (cmbColorScheme->currentIndex() >= 0)
        s.ColorScheme = cmbColorScheme->currentText();
    s.Transparent = cbTransparent->isChecked();
    s.GradientColor = cbColorGrad->Color();
    s.EnableGradient = cbEnableGradient->isChecked();
    s.EnableBackImage = cbEnableBackImage->isChecked();
    s.BackImageFileName = feBackImage->Text();
    s.GraphLineStep = std::clamp(tbLineSize->value(), 1, 10);
    // A font not installed here keeps its name until another is chosen.
    if (cmbFontName->currentIndex() >= 0)
        s.FontName = cmbFontName->currentText();
    s.FontSize = seFontSize->value();
}

void TfmSettings::ChangeGraphParams()
{
    if (isVisible())
        RefreshPreviews();
}

void TfmSettings::RefreshPreviews()
{
    if (!m_loaded)
        return;
    TSettings preview{QStringList()};
    StoreGraph(preview);
    const THidden& hidden = m_services->Settings().Hidden;
    preview.Hidden.OriginAxis = hidden.OriginAxis;
    preview.Hidden.SmoothGraph = hidden.SmoothGraph;
    preview.Hidden.MeanSamples = hidden.MeanSamples;
    const uint64_t max = preview.FixedScale ? preview.GetFixedScaleMax() : 0;
    for (THistogram* graph : {sampleGraphTab, sampleGraph}) {
        // Samples drawn for another unit or scale would look wrong on the new one.
        const QVariant lastMax = graph->property("quellixPreviewMax");
        const bool refill = graph->DisplayUnit() != preview.DisplayUnit || !lastMax.isValid()
                            || lastMax.toULongLong() != max;
        graph->ApplyGraphSettings(preview);
        if (refill) {
            graph->FillDemoData();
            graph->setProperty("quellixPreviewMax", QVariant::fromValue<qulonglong>(max));
        }
    }
}

// --- OK, Apply, Cancel -------------------------------------------------------------------

bool TfmSettings::Store()
{
    TSettings& s = m_services->Settings();
    // 1. The hours first: a failure leaves the rest as it was.
    m_services->SaveHours(*hourGrid);
    // 2. The look changes with the next start.
    if (cbDarkMode->isChecked() != s.DarkMode)
        m_services->ShowInfo(Lang().Translate(QStringLiteral("Please restart the app for changes to take effect")));
    s.DarkMode = cbDarkMode->isChecked();
    // 3.
    s.EnableUpdateAutoCheck = cbAutoCheck->isChecked();
    StoreItem(cmbVolumeUnit, s.VolumeUnit, &VolumeUnitValue);
    DisplayFormatValues(cmbDisplayFormat->currentIndex(), s.DisplayFormat, s.DisplayUnit);
    if (rbModeAdapter->isChecked())
        s.TrackMode = 0;
    else if (rbModeProcess->isChecked())
        s.TrackMode = 1;
    StoreItem(cmbTrayClick, s.TrayClick, &TrayClickValue);
    StoreItem(cmbTrayHover, s.TrayHover);
    // 4. The sources counted. The applications mode kept while its collector is
    //    missing counts the local adapters, as at start.
    TAdapterListEx& adapters = m_services->Adapters();
    if (s.TrackMode == 1) {
        if (m_services->ApplicationsAvailable())
            for (const auto& item : adapters)
                item->SetActive(item->Kind == akApplications);
        else
            CountAdaptersWithoutCollector(adapters, false);
    } else {
        QSet<QPair<int, QString>> listed;
        for (int i = 0; i < lbMonIfs->count(); ++i)
            listed.insert({lbMonIfs->item(i)->data(kKindRole).toInt(), lbMonIfs->item(i)->data(kNameRole).toString()});
        for (const auto& item : adapters)
            item->SetActive(listed.contains({static_cast<int>(item->Kind), item->Name}));
    }
    m_services->SaveAdapters();
    // 5.
    s.IgnoreColor = GridColor(hourGrid->Color(hsIgnoreHour), s.IgnoreColor);
    s.OnPeakColor = GridColor(hourGrid->Color(hsOnPeakHour), s.OnPeakColor);
    s.OffPeakColor = GridColor(hourGrid->Color(hsOffPeakHour), s.OffPeakColor);
    StoreItem(cmbWeekStarts, s.WeekStartsOn, +[](int item) { return item + 1; });
    StoreItem(cmbMonthStarts, s.MonthStartsOn, +[](int item) { return item + 1; });
    s.EnablePeerSync = cbEnablePeerSync->isChecked();
    // 6.
    StoreGraph(s);
    // 7.
    s.GraphHotkey = hkGraph->HotKey();
    s.UsageHotkey = hkUsage->HotKey();
    s.AlwaysOnTop = cbAlwaysOnTop->isChecked();
    s.GraphTitleBar = cbGraphTitleBar->isChecked();
    s.EnableOpacity = cbEnableOpacity->isChecked();
    s.DisplayAnibars = cbDisplayAnibars->isChecked();
    s.GraphOpacity = seGraphOpacity->value();
    StoreItem(cmbGraphIconKind, s.GraphIconKind, &Identity);
    // 8.
    s.NotificationEnabled = cbEnableNotifications->isChecked();
    StoreItem(cmbNotifyCondition, s.NotifyCondition);
    StoreItem(cmbNotifyComparison, s.NotifyComparison);
    s.NotifyTimeValue = static_cast<uint32_t>(seNotifyTimeValue->value());
    StoreItem(cmbNotifyTimeUnit, s.NotifyTimeUnit);
    s.NotifySizeValue = static_cast<uint32_t>(seNotifyValue->value());
    StoreItem(cmbNotifyUnit, s.NotifySizeUnit);
    StoreItem(cmbNotifyTraffic, s.NotifyHours, &NotifyHoursValue);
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
    // 9. and 10.
    m_services->SaveSettings();
    m_services->ApplySettings();
    return true;
}

void TfmSettings::btOKClick()
{
    const bool stored = QueuedStep(*this, "storing the settings", [this] { Store(); },
                                   [this](const QString& text) { m_services->ShowError(text); });
    if (stored)
        accept();
}

void TfmSettings::btApplyClick()
{
    Store();
}

void TfmSettings::btCancelClick()
{
    reject();
}

// --- actions ------------------------------------------------------------------------------

void TfmSettings::btResetGraphClick()
{
    m_services->ResetGraphPositions();
}

void TfmSettings::acManageAdaptersExecute()
{
    if (m_services->ManageAdapters(this))
        FillMonIfs();
}

void TfmSettings::acManageNetworksExecute()
{
    TSettings& s = m_services->Settings();
    uint8_t selection = s.NetSelection;
    // The choice is kept in memory and written with the next save of the settings.
    if (m_services->ManageNetworks(this, selection))
        s.NetSelection = selection;
}

void TfmSettings::acHiddenSettingsExecute()
{
    m_services->HiddenSettings(this);
    RefreshPreviews();
}

void TfmSettings::btNotifyEmailClick()
{
    QString address = m_smtpAddr;
    if (!m_services->EmailSettings(this, address))
        return;
    m_smtpAddr = address;
    UpdateNotifyEmailCaption();
}

void TfmSettings::btPasswordClick()
{
    m_services->SetPassword();
}

void TfmSettings::btHelpClick()
{
    OpenManual([this](const QString& url) { return m_services->OpenDocument(url); },
               [this](const QString& text) { m_services->ShowInfo(text); });
}

void TfmSettings::cmbColorSchemeChange()
{
    const auto it = ColorSchemes().constFind(cmbColorScheme->currentText());
    if (it == ColorSchemes().cend())
        return;
    cbColorBack->SetColor(it->BackColor);
    cbColorRecv->SetColor(it->RecvColor);
    cbColorSend->SetColor(it->SendColor);
    cbColorText->SetColor(it->TextColor);
    cbColorGrad->SetColor(DeriveGradientColor(it->BackColor));
    RefreshPreviews();
}

}  // namespace quellix
