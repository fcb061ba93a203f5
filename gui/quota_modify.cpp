/*
 * Edits the six stored quota fields in a dialog: the opener calls SetFields, runs the dialog and
 * reads the values with GetFields once it was accepted. The position of a combo box item is the
 * enum value itself, with no table between them. The amounts are kept as text and read by
 * ParseAllowance, both for the check on OK and in the getters. The hours box decides whether the
 * off-peak field is shown, which in turn decides whether that field is checked. Texts that depend
 * on this choice or on the window length are rebuilt on a language switch.
 */
#include "gui/quota_modify.h"

#include "core/dialogs.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <limits>

namespace quellix {

namespace {

// A combo box's label: its key is kept by the form translation.
QLabel* Label(const char* name, const char* text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// The text is read as 64 bits first, so that too large an amount is noticed and not cut off:
// "4294967296" parses, exceeds the 32-bit limit and is refused. " 42 " gives 42, while "1.5" or a
// blank field does not parse. amount is written only on success.
bool ParseAllowance(const QString& text, uint32_t& amount)
{
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok);
    // toULongLong takes "-1" as a huge number on some platforms: a sign is refused.
    if (!ok || text.trimmed().startsWith(QLatin1Char('-')) || text.trimmed().startsWith(QLatin1Char('+'))
        || value > std::numeric_limits<uint32_t>::max())
        return false;
    amount = static_cast<uint32_t>(value);
    return true;
}

TfmQuotaModify::TfmQuotaModify(int slidingWindowHours, QWidget* owner)
    : TfmBaseDialog(owner), m_slidingWindowHours(slidingWindowHours)
{
    setObjectName(QStringLiteral("fmQuotaModify"));
    setWindowTitle(QStringLiteral("Set up Quota"));
    const auto combo = [this](const char* name, std::initializer_list<const char*> items) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setMinimumWidth(225);
        for (const char* item : items)
            box->addItem(QString::fromUtf8(item));
        return box;
    };
    // The items of these four boxes stand in the order of their enums, because the setters and
    // getters use the value as the index. A new period, kind, direction or unit has to take the
    // same place in both, and the range checks below have to include it.
    m_cmbQuotaKind = combo("cmbQuotaKind", {"Per Day", "Per Week", "Per Month", "Last %d hours"});
    m_cmbQuotaHours = combo("cmbQuotaHours", {"Flat rate", "On/Off-peak"});
    m_cmbQuotaTraffic = combo("cmbQuotaTraffic", {"Total", "Downloads only", "Uploads only"});
    m_cmbAllowanceUnit = combo("cmbAllowanceUnit", {"MB", "GB", "TB"});
    m_leOnPeakAllowance = new TLabeledEdit(this);
    m_leOnPeakAllowance->setObjectName(QStringLiteral("leOnPeakAllowance"));
    m_leOnPeakAllowance->EditLabel()->setText(QStringLiteral("Peak allowance"));
    // Composed from "Allowance" or "Peak allowance" by the kind (UpdateAllowanceLabels).
    m_leOnPeakAllowance->EditLabel()->setProperty(kNoTranslate, true);
    m_leOffPeakAllowance = new TLabeledEdit(this);
    m_leOffPeakAllowance->setObjectName(QStringLiteral("leOffPeakAllowance"));
    m_leOffPeakAllowance->EditLabel()->setText(QStringLiteral("Off-peak allowance"));
    // A valid start: a dialog whose amounts were never filled passes the check on OK with 0.
    for (TLabeledEdit* edit : {m_leOnPeakAllowance, m_leOffPeakAllowance})
        edit->SetText(QStringLiteral("0"));

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(10);
    form->addRow(Label("lbQuotaKind", "Quota type", m_cmbQuotaKind, this), m_cmbQuotaKind);
    form->addRow(Label("lbHours", "Hours", m_cmbQuotaHours, this), m_cmbQuotaHours);
    form->addRow(Label("lbQuotaTraffic", "Traffic", m_cmbQuotaTraffic, this), m_cmbQuotaTraffic);
    form->addRow(Label("lbQuotaUnit", "Volume unit", m_cmbAllowanceUnit, this), m_cmbAllowanceUnit);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(18);
    amounts->addWidget(m_leOnPeakAllowance);
    amounts->addWidget(m_leOffPeakAllowance);
    ContentLayout()->addLayout(form);
    ContentLayout()->addSpacing(10);
    ContentLayout()->addLayout(amounts);
    ContentLayout()->addStretch(1);

    // The fourth item names the current window length: its key is translated and
    // formatted here, not by the form translation.
    m_cmbQuotaKind->setProperty(kNoTranslate, true);
    {
        const QSignalBlocker block(m_cmbQuotaKind);
        // The item data keeps the English key beside the shown text. After the first translation
        // the shown text can no longer serve as a key, so UpdateLastHoursItem starts from the data
        // each time.
        m_cmbQuotaKind->setItemData(0, QStringLiteral("Per Day"));
        m_cmbQuotaKind->setItemData(1, QStringLiteral("Per Week"));
        m_cmbQuotaKind->setItemData(2, QStringLiteral("Per Month"));
        m_cmbQuotaKind->setItemData(3, QStringLiteral("Last %d hours"));
    }
    UpdateLastHoursItem();
    // Connected only now, because adding the first item moved the index from -1 to 0 at a time
    // when the amount fields did not exist yet.
    connect(m_cmbQuotaHours, &QComboBox::currentIndexChanged, this, [this] { UpdateAllowanceLabels(); });
    // Translated now, so a language switch while it is open goes by key.
    TFormTranslator::TranslateForm(this);
    // That first index change came before the connection, so the state for a flat rate, with the
    // off-peak field hidden, is set by hand.
    UpdateAllowanceLabels();
    resize(520, 360);
    if (!owner)
        CenterOnScreen(this);
    m_leOnPeakAllowance->Edit()->setFocus();
}

// Rewrites all four items, not just the last one. Only item 3 goes through Format: with a window
// of 24 hours, "Last %d hours" becomes "Last 24 hours" in English. Changing an item's text keeps
// the current choice.
void TfmQuotaModify::UpdateLastHoursItem()
{
    for (int i = 0; i < m_cmbQuotaKind->count(); ++i) {
        const QString key = m_cmbQuotaKind->itemData(i).toString();
        const QString text = Lang().Translate(key);
        m_cmbQuotaKind->setItemText(i, i == 3 ? Format(text, {m_slidingWindowHours}) : text);
    }
}

// Hiding the off-peak field matters beyond the look: ValidateInput skips a hidden field, while
// GetFields still reads it. With no item chosen (index -1) everything stays as it was.
void TfmQuotaModify::UpdateAllowanceLabels()
{
    switch (m_cmbQuotaHours->currentIndex()) {
    case 0:
        m_leOffPeakAllowance->hide();
        m_leOnPeakAllowance->EditLabel()->setText(Tr("Allowance"));
        break;
    case 1:
        m_leOffPeakAllowance->show();
        m_leOnPeakAllowance->EditLabel()->setText(Tr("Peak allowance"));
        break;
    default: break;
    }
}

void TfmQuotaModify::changeEvent(QEvent* event)
{
    TfmBaseDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    UpdateLastHoursItem();
    UpdateAllowanceLabels();
}

void TfmQuotaModify::SetQuotaPeriod(int value)
{
    if (value >= qpDay && value <= qpLastHours)
        m_cmbQuotaKind->setCurrentIndex(value);
}

void TfmQuotaModify::SetQuotaKind(int value)
{
    if (value == qkFlatRate || value == qkPeakOffPeak)
        m_cmbQuotaHours->setCurrentIndex(value);
    // setCurrentIndex signals only a real change, so the labels are updated here as well; after a
    // change this second run alters nothing.
    UpdateAllowanceLabels();
}

void TfmQuotaModify::SetQuotaDirection(int value)
{
    if (value >= qdAll && value <= qdUploads)
        m_cmbQuotaTraffic->setCurrentIndex(value);
}

void TfmQuotaModify::SetAllowanceUnit(int value)
{
    if (value >= quMB && value <= quTB)
        m_cmbAllowanceUnit->setCurrentIndex(value);
}

void TfmQuotaModify::SetOnPeakAllowance(uint32_t value)
{
    m_leOnPeakAllowance->SetText(QString::number(value));
}

void TfmQuotaModify::SetOffPeakAllowance(uint32_t value)
{
    m_leOffPeakAllowance->SetText(QString::number(value));
}

// An index outside the enum's range, such as -1 when nothing is chosen, is answered with 0, so the
// cast in GetFields gets a value the enum has. The other three combo box getters do the same.
int TfmQuotaModify::GetQuotaPeriod() const
{
    const int index = m_cmbQuotaKind->currentIndex();
    return index >= qpDay && index <= qpLastHours ? index : 0;
}

int TfmQuotaModify::GetQuotaKind() const
{
    return m_cmbQuotaHours->currentIndex() == 1 ? 1 : 0;
}

int TfmQuotaModify::GetQuotaDirection() const
{
    const int index = m_cmbQuotaTraffic->currentIndex();
    return index >= qdAll && index <= qdUploads ? index : 0;
}

int TfmQuotaModify::GetAllowanceUnit() const
{
    const int index = m_cmbAllowanceUnit->currentIndex();
    return index >= quMB && index <= quTB ? index : 0;
}

uint32_t TfmQuotaModify::GetOnPeakAllowance() const
{
    uint32_t amount = 0;
    return ParseAllowance(m_leOnPeakAllowance->Text(), amount) ? amount : 0;
}

// This field can still be unreadable after an OK, since it is not checked while hidden: "abc"
// typed before switching to a flat rate is read as 0.
uint32_t TfmQuotaModify::GetOffPeakAllowance() const
{
    uint32_t amount = 0;
    return ParseAllowance(m_leOffPeakAllowance->Text(), amount) ? amount : 0;
}

void TfmQuotaModify::SetFields(const TQuotaFields& fields)
{
    SetQuotaPeriod(fields.Period);
    SetQuotaKind(fields.Kind);
    SetQuotaDirection(fields.Direction);
    SetAllowanceUnit(fields.AmountUnit);
    SetOnPeakAllowance(fields.Amount);
    SetOffPeakAllowance(fields.OffPeakAmount);
}

void TfmQuotaModify::GetFields(TQuotaFields& fields) const
{
    fields.Period = static_cast<TQuotaPeriod>(GetQuotaPeriod());
    fields.Kind = static_cast<TQuotaKind>(GetQuotaKind());
    fields.Direction = static_cast<TQuotaDirection>(GetQuotaDirection());
    fields.AmountUnit = static_cast<TQuotaUnit>(GetAllowanceUnit());
    fields.Amount = GetOnPeakAllowance();
    // A flat rate keeps the off-peak amount it had: switching back shows it again.
    fields.OffPeakAmount = GetOffPeakAllowance();
}

// Checks the shown amounts in turn and stops at the first bad one, so the user gets one message at
// a time, with the focus in the field it is about.
void TfmQuotaModify::ValidateInput(bool& ok)
{
    ok = true;
    for (TLabeledEdit* edit : {m_leOnPeakAllowance, m_leOffPeakAllowance}) {
        // isHidden() tells whether the field itself was hidden. isVisible() would not do, as it is
        // false for both fields while the dialog is not on screen.
        if (edit->isHidden())
            continue;
        uint32_t amount = 0;
        if (ParseAllowance(edit->Text(), amount))
            continue;
        // The field is named by its current label, so a flat rate reports "Allowance" and not
        // "Peak allowance". The limit is written in the user's locale, 4,294,967,295 in US
        // English.
        ShowInfoMessage(Format(Tr("%s must be a whole number from 0 to %s"),
                               {edit->EditLabel()->text(), QLocale().toString(std::numeric_limits<uint32_t>::max())}));
        edit->Edit()->setFocus(Qt::OtherFocusReason);
        edit->Edit()->selectAll();
        ok = false;
        return;
    }
}

}  // namespace quellix
