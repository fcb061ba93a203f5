/*
 * Shows the quota in force and lets the user change it. The window reaches its data through the
 * services object it owns, whose defaults forward to the program's globals, and the painted widget
 * borrows the same object. Each paint reads the usage, turns it into gauge data and renders that
 * to an image, so update() is enough to bring a change into the picture. The signal handlers and
 * the save at close run through Step, which guards them and shows a failure later. Changes go into
 * the live settings and quota at once and are stored when the window closes or the program quits.
 */
#include "gui/quota.h"

#include "core/adapters.h"
#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"
#include "gui/pass_prompt.h"
#include "gui/queued_step.h"
#include "gui/quota_modify.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quellix {

// --- services ------------------------------------------------------------------------------

TQuotaServices::~TQuotaServices() = default;

void TQuotaServices::SaveToDB()
{
    AdapterList().SaveToDB();
}

bool TQuotaServices::CheckPassword()
{
    return TfmPassPrompt::CheckPassword();
}

TSettings& TQuotaServices::Settings()
{
    // The qualified name is needed: a plain Settings() would find this method and call itself
    // without end. Quota() below has the same need.
    return quellix::Settings();
}

void TQuotaServices::SaveSettings()
{
    // Saves the program's own settings, not what an override of Settings() returns, so a subclass
    // with settings of its own has to override both.
    quellix::Settings().Save();
}

TQuota& TQuotaServices::Quota()
{
    return quellix::Quota();
}

bool TQuotaServices::EditQuota(QWidget* owner, TQuotaFields& fields)
{
    TfmQuotaModify dialog(int(Settings().SlidingWindowHours), owner);
    dialog.SetFields(fields);
    // A cancelled dialog leaves fields as the caller filled it.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.GetFields(fields);
    return true;
}

void TQuotaServices::ShowError(const QString& text)
{
    ShowErrorMessage(text);
}

// --- the picture -----------------------------------------------------------------------------

TGaugeData QuotaGaugeData(const TQuota& quota, uint64_t used, uint64_t usedOffPeak, TDateTime now, bool dark)
{
    TGaugeData data = DefaultGaugeData();
    if (dark)
        DarkGaugePalette(data.Palette);
    else
        LightGaugePalette(data.Palette);
    uint64_t limit = 0;
    uint64_t offPeakLimit = 0;
    quota.GetLimits(limit, offPeakLimit);
    const TQuotaElapsed elapsed = quota.GetElapsed(now);
    // Only a peak and off-peak quota is drawn in separate mode; the off-peak figures are filled in
    // for both kinds.
    data.Mode = quota.Kind == qkPeakOffPeak ? gmSeparate : gmCombined;
    data.PeakUsage = used;
    data.PeakAllowance = limit;
    data.OffPeakUsage = usedOffPeak;
    data.OffPeakAllowance = offPeakLimit;
    data.TimeFraction = elapsed.TimeFraction;
    // The amounts follow the user's volume unit, as everywhere else.
    data.PeakUsageText = Formatter().FormatVolume(used);
    data.PeakAllowanceText = Formatter().FormatVolume(limit);
    data.OffPeakUsageText = Formatter().FormatVolume(usedOffPeak);
    data.OffPeakAllowanceText = Formatter().FormatVolume(offPeakLimit);
    // No allowance at all: a quota that is not set up, not one of nothing.
    if (limit == 0 && offPeakLimit == 0)
        data.NoQuotaText = Tr("No quota set");
    // A week or a month with 12 days left adds "(12 days left)" to the period's text in English.
    if (quota.Period == qpDay || quota.Period == qpLastHours)
        data.PeriodCaption = quota.GetPeriodText();
    else
        data.PeriodCaption = Format(Tr("%s (%d days left)"), {quota.GetPeriodText(), elapsed.DaysLeft});
    return data;
}

TQuotaInfo::TQuotaInfo(TQuotaServices& services, QWidget* parent) : QWidget(parent), m_services(services)
{
    // paintEvent covers the whole widget with its image, so Qt need not fill the background first.
    // A paint that left a part out would show stale pixels there.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
}

void TQuotaInfo::paintEvent(QPaintEvent*)
{
    // The picture is made in device pixels: a widget of 200 by 150 at a ratio of 1.5 gets an image
    // of 300 by 225, which stays sharp on a scaled screen.
    const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QSize pixels(qRound(width() * scale), qRound(height() * scale));
    if (pixels.width() <= 0 || pixels.height() <= 0)
        return;
    // A failed query draws the rings empty rather than nothing; it is logged.
    uint64_t used = 0;
    uint64_t usedOffPeak = 0;
    Guard(lcGui, "reading the quota's usage", [&] { m_services.Quota().GetUsage(used, usedOffPeak); });
    m_last = QuotaGaugeData(m_services.Quota(), used, usedOffPeak, Now(), m_services.Settings().DarkMode);
    m_last.Palette.FontName = font().family();
    QImage bitmap(pixels, QImage::Format_ARGB32_Premultiplied);
    // The image keeps a ratio of 1 because Render is given the scale on its own; drawImage then
    // fits the 300 by 225 pixels into the widget's logical 200 by 150.
    bitmap.setDevicePixelRatio(1.0);
    TQuotaGauge::Render(bitmap, m_last, scale, &m_lastTexts);
    QPainter painter(this);
    painter.drawImage(rect(), bitmap);
}

// --- the window -----------------------------------------------------------------------------

TfmQuota::TfmQuota(std::unique_ptr<TQuotaServices> services, QWidget* parent)
    : QWidget(parent), m_services(services ? std::move(services) : std::make_unique<TQuotaServices>())
{
    setObjectName(QStringLiteral("fmQuota"));
    setWindowTitle(QStringLiteral("My Quota"));
    setWindowFlag(Qt::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(15);

    m_gbQuotaInfo = new QGroupBox(QStringLiteral("Quota summary"), this);
    m_gbQuotaInfo->setObjectName(QStringLiteral("gbQuotaInfo"));
    auto* summary = new QHBoxLayout(m_gbQuotaInfo);
    m_lbQuotaInfo = new QLabel(m_gbQuotaInfo);
    m_lbQuotaInfo->setObjectName(QStringLiteral("lbQuotaInfo"));
    m_lbQuotaInfo->setProperty(kNoTranslate, true);  // composed by the quota
    m_lbQuotaInfo->setWordWrap(true);
    QFont bold = m_lbQuotaInfo->font();
    bold.setBold(true);
    m_lbQuotaInfo->setFont(bold);
    m_btSetup = new QPushButton(QStringLiteral("Settings..."), m_gbQuotaInfo);
    m_btSetup->setObjectName(QStringLiteral("btSetup"));
    summary->addSpacing(10);
    summary->addWidget(m_lbQuotaInfo, 1, Qt::AlignVCenter);
    summary->addSpacing(10);
    summary->addWidget(m_btSetup, 0, Qt::AlignVCenter);
    layout->addWidget(m_gbQuotaInfo);

    // The gauge borrows the services and, as a child widget, is deleted after this window's
    // members, so its teardown must not touch them.
    m_quotaInfo = new TQuotaInfo(*m_services, this);
    layout->addWidget(m_quotaInfo, 1);

    auto* controls = new QHBoxLayout;
    m_cbQuotaNotify = new QCheckBox(QStringLiteral("Notify when quota reaches, %"), this);
    m_cbQuotaNotify->setObjectName(QStringLiteral("cbQuotaNotify"));
    m_seThreshold = new QSpinBox(this);
    m_seThreshold->setObjectName(QStringLiteral("seThreshold"));
    m_seThreshold->setRange(10, 100);
    m_seThreshold->setSingleStep(5);
    controls->addWidget(m_cbQuotaNotify);
    controls->addSpacing(15);
    controls->addWidget(m_seThreshold);
    controls->addStretch(1);
    layout->addLayout(controls);

    // Translated now, so a language switch while it is open goes by key.
    TFormTranslator::TranslateForm(this);
    resize(750, 500);
    CenterOnScreen(this);
    Step("opening the quota window", [&] {
        const TSettings& settings = m_services->Settings();
        // The controls' signals are connected further down, so filling them writes nothing back.
        // setValue clamps to the box's range: a stored threshold of 5 shows as 10 and stays 5 in
        // the settings until the value is changed.
        m_cbQuotaNotify->setChecked(settings.QuotaNotifyEnabled);
        m_seThreshold->setValue(int(settings.QuotaNotifyThreshold));
        // The rings include the minute counted so far.
        m_services->SaveToDB();
        UpdateSummary();
    });
    // The reminder of the main loop reads them: they count from the change on.
    connect(m_cbQuotaNotify, &QCheckBox::toggled, this,
            [this](bool on) { Step("the quota notification", [&] { m_services->Settings().QuotaNotifyEnabled = on; }); });
    connect(m_seThreshold, &QSpinBox::valueChanged, this, [this](int value) {
        Step("the quota notification", [&] { m_services->Settings().QuotaNotifyThreshold = int32_t(value); });
    });
    connect(m_btSetup, &QPushButton::clicked, this, [this] { Step("setting up the quota", [&] { Setup(); }); });
    // A quit while the window is open closes no window: what it changed is kept
    // then (a failure is logged; no box is shown any more at that point).
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [this] { Step("keeping the quota settings at exit", [&] { m_services->SaveSettings(); }); });
    // The amounts are written in the volume unit: a change in the settings window
    // shows at once.
    connect(&m_services->Settings().Changes(), &TSettingsSignal::Changed, this, [this](TSettingsScope scope) {
        if (scope != TSettingsScope::Everything)
            return;
        Step("following the settings", [&] { UpdateSummary(); });
        // This only schedules a paint; the amounts are read and formatted again in paintEvent.
        m_quotaInfo->update();
    });
    // Set last: a language change that arrived while the constructor was still running would
    // otherwise make changeEvent use a label or gauge that is still null.
    m_created = true;
}

TfmQuota::~TfmQuota() = default;

// The result is dropped, so a handler carries on after a failed step. The lambda may hold this
// because PostError drops the queued call when the window, its context, is gone by then.
template <class Body> void TfmQuota::Step(const char* step, Body&& body)
{
    QueuedStep(*this, step, std::forward<Body>(body), [this](const QString& text) { m_services->ShowError(text); });
}

void TfmQuota::UpdateSummary()
{
    uint64_t limit = 0;
    uint64_t offPeakLimit = 0;
    m_services->Quota().GetLimits(limit, offPeakLimit);
    if (limit == 0 && offPeakLimit == 0) {
        // The name is taken from the button, so the hint matches the language on screen. The
        // mnemonic mark is left out: "&Settings..." is quoted as "Settings...". The removal works
        // on the copy text() returns, not on the button.
        const QString button = m_btSetup->text().remove(QLatin1Char('&'));
        m_lbQuotaInfo->setText(Format(Tr("No quota is set. Choose %s to set one."), {button}));
        return;
    }
    m_lbQuotaInfo->setText(m_services->Quota().GetSummaryText());
}

void TfmQuota::Setup()
{
    if (!m_services->CheckPassword())
        return;
    TQuota& quota = m_services->Quota();
    // The dialog works on a copy, so the live quota stays untouched until the user has accepted.
    TQuotaFields fields = quota;
    if (!m_services->EditQuota(this, fields))
        return;
    // Assigns only the user's fields and leaves the rest of the quota object as it is. Nothing is
    // saved here; that happens at the close or at the program's end.
    static_cast<TQuotaFields&>(quota) = fields;
    UpdateSummary();
    m_quotaInfo->update();
}

void TfmQuota::closeEvent(QCloseEvent* event)
{
    // The quota and the notify choice are stored with the settings.
    Step("keeping the quota settings", [&] { m_services->SaveSettings(); });
    // A failed save does not keep the window open; its error comes up from the event loop
    // afterwards, if the window object still exists then.
    event->accept();
}

void TfmQuota::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The summary and the gauge's texts are composed from several parts, so the form translation
    // cannot replace them by key and they are built again here.
    if (event->type() == QEvent::LanguageChange && m_created) {
        UpdateSummary();
        m_quotaInfo->update();
    }
}

void TfmQuota::keyPressEvent(QKeyEvent* event)
{
    // A window of its own, but closed with Escape like the dialogs it opens.
    if (event->key() == Qt::Key_Escape) {
        // close() and not hide(), so that closeEvent runs and the settings are saved.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quellix
