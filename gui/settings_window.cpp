// The settings window's frame: the pages in their tabs, the order in which they load
// and store, the previews drawn from three pages, and the buttons below the pages.
// Each page's controls are its own (settings_*_page.cpp), the program's side is
// settings_window_services.cpp's.
#include "gui/settings_window.h"

#include "core/settings.h"
#include "gui/controls/histogram.h"
#include "gui/controls/qt_colors.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"
#include "gui/hour_display.h"
#include "gui/manual.h"
#include "gui/queued_step.h"

#include <QAction>
#include <QEvent>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quellix {

TfmSettings::TfmSettings(std::unique_ptr<TSettingsWindowServices> services, QWidget* owner)
    : TfmBaseDialog(owner), m_services(services ? std::move(services) : std::make_unique<TSettingsWindowServices>())
{
    setObjectName(QStringLiteral("fmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    // Modeless: the tray stays usable while the window is open.
    setModal(false);

    pcMain = new QTabWidget(this);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    tsMain = new TSettingsMainPage(*m_services, pcMain);
    pcMain->addTab(tsMain, QStringLiteral("Main"));
    tsAdvanced = new TSettingsAdvancedPage(*m_services, pcMain);
    pcMain->addTab(tsAdvanced, QStringLiteral("Advanced"));
    tsGraph = new TSettingsGraphPage(*m_services, pcMain);
    pcMain->addTab(tsGraph, QStringLiteral("Graph"));
    tsGraphColours = new TSettingsColoursPage(*m_services, pcMain);
    pcMain->addTab(tsGraphColours, QStringLiteral("Graph Colours"));
    tsNotifications = new TSettingsNotificationsPage(*m_services, pcMain);
    pcMain->addTab(tsNotifications, QStringLiteral("Notifications"));
    tsReports = new QWidget(pcMain);
    tsReports->setObjectName(QStringLiteral("tsReports"));
    pcMain->addTab(tsReports, QStringLiteral("Reports"));
    auto* reports = new QVBoxLayout(tsReports);
    reports->setContentsMargins(0, 0, 0, 0);
    m_reportsPage = new TAutoReportsPage(tsReports, m_services->AutoReportsPageServices());
    reports->addWidget(m_reportsPage);
    ContentLayout()->addWidget(pcMain, 1);

    // OK stores and closes; the base's input check is not used.
    QPushButton* ok = fmModalControls()->btOK();
    disconnect(ok, &QPushButton::clicked, this, &TfmBaseDialog::OKButtonClick);
    connect(ok, &QPushButton::clicked, this, &TfmSettings::btOKClick);
    QPushButton* cancel = fmModalControls()->btCancel();
    disconnect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &TfmSettings::btCancelClick);
    btApply = AddButton(QStringLiteral("Apply"));
    btApply->setObjectName(QStringLiteral("btApply"));
    btPassword = AddButton(QStringLiteral("Password..."));
    btPassword->setObjectName(QStringLiteral("btPassword"));
    btHelp = AddButton(QStringLiteral("Help"));
    btHelp->setObjectName(QStringLiteral("btHelp"));

    // The pages are walked from the keyboard wherever the focus is in the window:
    // Ctrl+Tab and Ctrl+Page Down to the next page, Ctrl+Shift+Tab and Ctrl+Page Up
    // to the one before, round again past the last or the first. A tab widget does
    // the first two only when the key reaches it, which a focused list or grid on a
    // page does not let happen, nor a focus outside the pages (the window opens with
    // it on OK). Ctrl+Shift+Tab comes as Backtab with Shift from some keyboards and
    // platforms and as Tab with Shift from others (X11 offers the shortcut map the
    // latter): the walk back takes both, and a press both match is still one step.
    const struct {
        QList<QKeySequence> Keys;
        int Step;
    } walks[] = {{{QKeySequence(Qt::CTRL | Qt::Key_Tab)}, 1},
                 {{QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1},
                 {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)},
                  -1},
                 {{QKeySequence(Qt::CTRL | Qt::Key_PageUp)}, -1}};
    for (const auto& walk : walks) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(walk.Keys);
        shortcut->setContext(Qt::WindowShortcut);
        const auto turn = [this, step = walk.Step] {
            const int count = pcMain->count();
            if (count > 0)
                pcMain->setCurrentIndex((pcMain->currentIndex() + step + count) % count);
        };
        connect(shortcut, &QShortcut::activated, this, turn);
        connect(shortcut, &QShortcut::activatedAmbiguously, this, turn);
    }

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

    // The previews draw the look of three pages (the speed format of the first).
    connect(tsGraph, &TSettingsGraphPage::PreviewsStale, this, &TfmSettings::RefreshPreviews);
    connect(tsGraph, &TSettingsGraphPage::GraphChanged, this, &TfmSettings::ChangeGraphParams);
    connect(tsGraphColours, &TSettingsColoursPage::PreviewsStale, this, &TfmSettings::RefreshPreviews);
    connect(tsGraphColours, &TSettingsColoursPage::GraphChanged, this, &TfmSettings::ChangeGraphParams);

    FillComposedTexts();
    tsAdvanced->LoadHours();
    LoadControls();
    m_loaded = true;
    RefreshPreviews();
    EnableDisable();

    resize(850, 660);
    // Where the panels and docked windows leave less room than the pages need, the
    // pages scroll inside the window made to fit, so that OK, Cancel and Apply stay
    // in reach.
    if (!owner)
        CenterOnScreen(this, pcMain);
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
    tsMain->FillComposedTexts();
    tsAdvanced->FillComposedTexts();
    tsGraphColours->FillComposedTexts();
    tsNotifications->FillComposedTexts();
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

void TfmSettings::LoadControls()
{
    const TSettings& s = m_services->Settings();
    tsMain->Load(s);
    tsAdvanced->Load(s);
    tsGraph->Load(s);
    tsGraphColours->Load(s);
    tsNotifications->Load(s);
}

// --- enabling rules and previews -------------------------------------------------------

void TfmSettings::EnableDisable()
{
    tsMain->EnableDisable();
    tsGraph->EnableDisable();
    tsGraphColours->EnableDisable();
    tsNotifications->EnableDisable();
}

void TfmSettings::StoreGraph(TSettings& s) const
{
    tsGraph->StoreLook(s);
    tsMain->StoreSpeedFormat(s);
    tsGraphColours->Store(s);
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
    for (THistogram* graph : {tsGraph->sampleGraphTab, tsGraphColours->sampleGraph}) {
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
    // The hours go to the database first, and on their own: when that fails nothing
    // else is stored, and the window still shows the user's choices to try again.
    tsAdvanced->StoreHours();
    // The main page stores the mode before the sources it counts, and saves those at
    // once; a failure there leaves the other pages' fields as they were.
    tsMain->Store(s);
    tsAdvanced->Store(s);
    tsGraph->Store(s);
    tsGraphColours->Store(s);
    tsNotifications->Store(s);
    // Saved as a whole, then applied: the main form and the graph windows read what
    // was saved, and a failed save applies nothing.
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

void TfmSettings::acHiddenSettingsExecute()
{
    m_services->HiddenSettings(this);
    RefreshPreviews();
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

}  // namespace quellix
