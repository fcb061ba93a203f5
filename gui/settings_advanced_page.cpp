// The settings window's "Advanced" page: the weekly peak-hours grid and its colours,
// the first day of the week and of the month, and the peer synchronisation; see
// settings_pages.h.
#include "gui/settings_pages.h"

#include "core/colors.h"
#include "core/settings.h"
#include "gui/controls/qt_colors.h"
#include "gui/form_translation.h"
#include "gui/hour_display.h"
#include "gui/settings_page_controls.h"
#include "gui/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quellix {

namespace {

// The stored colour, kept as it was (a system colour stays one) unless the grid's
// colour differs from what it resolves to.
TColor GridColor(const QColor& shown, TColor stored)
{
    // If a stored system colour resolves to white and the grid still shows white, the system
    // colour is kept. If the user picks pure red, the fixed value 255, 0, 0 replaces it.
    if (ToQColor(stored) == shown)
        return stored;
    // QColor's parts lie between 0 and 255, so the casts lose nothing. Transparency is not carried
    // over.
    return RGBColor(static_cast<quint8>(shown.red()), static_cast<quint8>(shown.green()),
                    static_cast<quint8>(shown.blue()));
}

}  // namespace

TSettingsAdvancedPage::TSettingsAdvancedPage(TSettingsWindowServices& services, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("tsAdvanced"));
    QWidget* page = this;
    auto* layout = new QVBoxLayout(page);
    auto* gbHours = new QGroupBox(QStringLiteral("Peak/Off-peak schedule (24-hour)"), page);
    gbHours->setObjectName(QStringLiteral("gbHours"));
    auto* hours = new QVBoxLayout(gbHours);
    hourGrid = new THourDisplay(gbHours);
    hourGrid->setObjectName(QStringLiteral("hourGrid"));
    hourGrid->setMinimumHeight(200);
    hours->addWidget(hourGrid);
    // The stretch of 1 gives spare height to the hour grid; the groups below have none.
    layout->addWidget(gbHours, 1);

    auto* gbWeekMonth = new QGroupBox(QStringLiteral("Start of week and month"), page);
    gbWeekMonth->setObjectName(QStringLiteral("gbWeekMonth"));
    auto* form = new QFormLayout(gbWeekMonth);
    // The order is part of the stored meaning: Monday is item 0 and day 1, Sunday item 6 and day
    // 7. Load and Store convert by position, not by text.
    cmbWeekStarts = Combo(gbWeekMonth, "cmbWeekStarts",
                          {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
    cmbMonthStarts = Combo(gbWeekMonth, "cmbMonthStarts", {});
    cmbMonthStarts->setProperty(kNoTranslate, true);  // composed in FillComposedTexts
    form->addRow(Label(gbWeekMonth, "lbWeekStarts", "Week starts on"), cmbWeekStarts);
    form->addRow(Label(gbWeekMonth, "lbMonthStarts", "Month starts on"), cmbMonthStarts);
    layout->addWidget(gbWeekMonth);

    auto* gbPeerSync = new QGroupBox(QStringLiteral("Synchronisation"), page);
    gbPeerSync->setObjectName(QStringLiteral("gbPeerSync"));
    auto* sync = new QVBoxLayout(gbPeerSync);
    cbEnablePeerSync =
        Check(gbPeerSync, "cbEnablePeerSync", "Synchronise usage data with other Quellix instances on the network");
    sync->addWidget(cbEnablePeerSync);
    layout->addWidget(gbPeerSync);
}

// Fills the month list, which the constructor leaves empty, and composes it again in the current
// language. It has to run before Load, because an empty combo box cannot take the day's index.
void TSettingsAdvancedPage::FillComposedTexts()
{
    // Refilling moves the current index several times; blocked signals keep listeners from taking
    // that for a user's change.
    const QSignalBlocker block(cmbMonthStarts);
    // The position is saved, not the text, since the text differs between languages. On the first
    // fill it is -1, and restoring it undoes Qt's own selection of the first item added.
    const int index = cmbMonthStarts->currentIndex();
    cmbMonthStarts->clear();
    const bool english = m_services.IsEnglish();
    for (int day = 1; day <= 31; ++day)
        cmbMonthStarts->addItem(MonthStartText(day, english));
    cmbMonthStarts->setCurrentIndex(index);
}

void TSettingsAdvancedPage::LoadHours()
{
    // The hours travel through the services straight into the grid and are not part of TSettings,
    // so Load and Store do not cover them.
    m_services.LoadHours(*hourGrid);
}

void TSettingsAdvancedPage::StoreHours()
{
    m_services.SaveHours(*hourGrid);
}

void TSettingsAdvancedPage::Load(const TSettings& s)
{
    hourGrid->SetColor(hsIgnoreHour, ToQColor(s.IgnoreColor));
    hourGrid->SetColor(hsOnPeakHour, ToQColor(s.OnPeakColor));
    hourGrid->SetColor(hsOffPeakHour, ToQColor(s.OffPeakColor));
    // Day 7 selects item 6, Sunday. A value outside 1 to 7, such as 0 or 8, selects nothing
    // instead of a wrong day.
    cmbWeekStarts->setCurrentIndex(s.WeekStartsOn >= 1 && s.WeekStartsOn <= 7 ? s.WeekStartsOn - 1 : -1);
    cmbMonthStarts->setCurrentIndex(s.MonthStartsOn >= 1 && s.MonthStartsOn <= 31 ? s.MonthStartsOn - 1 : -1);
    cbEnablePeerSync->setChecked(s.EnablePeerSync);
}

void TSettingsAdvancedPage::Store(TSettings& s) const
{
    using namespace settings_page;
    // Reads the old colour from s before replacing it, so s must come in holding the stored
    // settings, not a blank record.
    s.IgnoreColor = GridColor(hourGrid->Color(hsIgnoreHour), s.IgnoreColor);
    s.OnPeakColor = GridColor(hourGrid->Color(hsOnPeakHour), s.OnPeakColor);
    s.OffPeakColor = GridColor(hourGrid->Color(hsOffPeakHour), s.OffPeakColor);
    // The lists start at day 1.
    StoreItem(cmbWeekStarts, s.WeekStartsOn, +[](int item) { return item + 1; });
    // The reverse of Load: item 14 is stored as day 15. The plus sign turns the lambda into a
    // plain function pointer.
    StoreItem(cmbMonthStarts, s.MonthStartsOn, +[](int item) { return item + 1; });
    s.EnablePeerSync = cbEnablePeerSync->isChecked();
}

}  // namespace quellix
