/*
 * Asks the user to confirm a reset of the usage data and takes the received and sent amounts to go
 * with it. The dialog resets nothing itself; it only offers the two amounts in bytes to its
 * caller. One parser serves both the check on OK and the getters, so an accepted text yields the
 * bytes it was checked for. The warning and the note on the extent are composed from the
 * constructor's values and built again on a language switch.
 */
#include "gui/reset_init.h"

#include "core/dialogs.h"
#include "core/usage_reset.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace quellix {

TfmResetInit::TfmResetInit(const QString& userCaption, bool amounts, int volumeMult, QWidget* owner,
                           const TResetScope& scope)
    : TfmBaseDialog(owner), m_userCaption(userCaption), m_scope(scope), m_volumeMult(volumeMult)
{
    setObjectName(QStringLiteral("fmResetInit"));
    // The product name reads the same in every language.
    setWindowTitle(QStringLiteral("Quellix"));
    setProperty(kNoTranslate, true);

    m_lbWarning = new QLabel(this);
    m_lbWarning->setObjectName(QStringLiteral("lbWarning"));
    m_lbWarning->setWordWrap(true);
    m_lbWarning->setProperty(kNoTranslate, true);  // composed with the user's name
    QFont bold = m_lbWarning->font();
    bold.setBold(true);
    m_lbWarning->setFont(bold);
    m_lbScope = new QLabel(this);
    m_lbScope->setObjectName(QStringLiteral("lbScope"));
    m_lbScope->setWordWrap(true);
    m_lbScope->setProperty(kNoTranslate, true);  // composed with the numbers

    m_gbResetTo = new QGroupBox(QStringLiteral("Reset usage data"), this);
    m_gbResetTo->setObjectName(QStringLiteral("gbResetTo"));
    auto* grid = new QGridLayout(m_gbResetTo);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    // Builds one row and hands its two widgets back through the reference parameters, which are
    // the members.
    const auto row = [&](int index, TLabeledEdit*& edit, QComboBox*& unit, const char* name, const char* label,
                         const char* unitName) {
        edit = new TLabeledEdit(m_gbResetTo);
        edit->setObjectName(QString::fromLatin1(name));
        edit->EditLabel()->setText(QString::fromLatin1(label));
        edit->SetText(QStringLiteral("0"));
        unit = new QComboBox(m_gbResetTo);
        unit->setObjectName(QString::fromLatin1(unitName));
        // The position is passed to ParseResetAmount as the unit (KB 0, MB 1, GB 2), so the order
        // must stay in step with it. MB is chosen at the start.
        unit->addItems({QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
        unit->setCurrentIndex(1);
        // Being disabled also carries meaning: ValidateInput skips such a field and Bytes answers
        // 0 for it, whatever its text.
        edit->setEnabled(amounts);
        unit->setEnabled(amounts);
        grid->addWidget(edit, index, 0);
        grid->addWidget(unit, index, 1, Qt::AlignBottom);
    };
    row(0, m_leBytesIn, m_cmbBytesUnitIn, "leBytesIn", "Received", "cmbBytesUnitIn");
    row(1, m_leBytesOut, m_cmbBytesUnitOut, "leBytesOut", "Sent", "cmbBytesUnitOut");
    grid->setColumnStretch(0, 1);

    ContentLayout()->addWidget(m_lbWarning);
    ContentLayout()->addSpacing(10);
    ContentLayout()->addWidget(m_lbScope);
    ContentLayout()->addSpacing(20);
    ContentLayout()->addWidget(m_gbResetTo);
    ContentLayout()->addStretch(1);
    // Translated now, so a language switch while it is open goes by key.
    TFormTranslator::TranslateForm(this);
    UpdateWarning();
    resize(550, 300);
    if (!owner)
        CenterOnScreen(this);
    // Nothing can undo a reset: Enter says no unless the user goes to OK (a button
    // with the focus is the one Enter presses).
    for (QPushButton* button : {fmModalControls()->btOK(), fmModalControls()->btCancel()})
        button->setAutoDefault(true);
    // With Cancel as the default, Enter typed in an amount field cancels too, and that is where
    // the focus starts when amounts can be entered.
    fmModalControls()->btOK()->setDefault(false);
    fmModalControls()->btCancel()->setDefault(true);
    if (amounts) {
        m_leBytesIn->Edit()->setFocus();
        m_leBytesIn->Edit()->selectAll();
    }
}

void TfmResetInit::UpdateWarning()
{
    QString quoted = m_userCaption;
    // A quote inside the name is doubled before the name is put in quotes: Ann's PC is shown as
    // 'Ann''s PC'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    m_lbWarning->setText(Format(Tr("Are you sure you want to reset all statistics for %s?"),
                                {QLatin1Char('\'') + quoted + QLatin1Char('\'')}));
    QString scope;
    // With no days to name, this sentence is left out and the one on the adapter filter can stand
    // alone; when both apply, a space joins them.
    if (m_scope.Days > 0)
        scope = Format(Tr("This deletes the usage of every adapter (%d in all) recorded since %s: %d days."),
                       {m_scope.Adapters, QLocale().toString(ToQDate(m_scope.FirstDay), QLocale::LongFormat),
                        m_scope.Days});
    if (m_scope.AdapterFiltered)
        scope += (scope.isEmpty() ? QString() : QStringLiteral(" "))
                 + Tr("The adapter the report shows does not limit the reset.");
    m_lbScope->setText(scope);
    // Hidden when there is nothing to say, so that the empty label takes no room in the layout.
    m_lbScope->setVisible(!scope.isEmpty());
}

void TfmResetInit::changeEvent(QEvent* event)
{
    TfmBaseDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        UpdateWarning();
}

// A text that does not parse counts as 0 here without a message; telling the user is left to
// ValidateInput.
uint64_t TfmResetInit::Bytes(const TLabeledEdit* edit, const QComboBox* unit) const
{
    uint64_t bytes = 0;
    if (!edit->isEnabled() || ParseResetAmount(edit->Text(), unit->currentIndex(), m_volumeMult, bytes) != TAmountCheck::Ok)
        return 0;
    return bytes;
}

uint64_t TfmResetInit::GetBytesIn() const
{
    return Bytes(m_leBytesIn, m_cmbBytesUnitIn);
}

uint64_t TfmResetInit::GetBytesOut() const
{
    return Bytes(m_leBytesOut, m_cmbBytesUnitOut);
}

void TfmResetInit::ValidateInput(bool& ok)
{
    ok = true;
    for (const auto& [edit, unit] : {std::pair{m_leBytesIn, m_cmbBytesUnitIn}, std::pair{m_leBytesOut, m_cmbBytesUnitOut}}) {
        if (!edit->isEnabled())
            continue;
        uint64_t bytes = 0;
        QString problem;
        switch (ParseResetAmount(edit->Text(), unit->currentIndex(), m_volumeMult, bytes)) {
        // continue belongs to the loop and goes on to the next field, while the break of the other
        // cases only leaves the switch and so reaches the message. A result without a case would
        // leave the message empty.
        case TAmountCheck::Ok: continue;
        case TAmountCheck::NotANumber: problem = Tr("%s must be a whole number"); break;
        case TAmountCheck::Negative: problem = Tr("%s cannot be negative"); break;
        case TAmountCheck::TooLarge: problem = Tr("%s is too large"); break;
        }
        // The message takes the label as shown: a Negative result in the first field reads
        // "Received cannot be negative" in English.
        ShowInfoMessage(Format(problem, {edit->EditLabel()->text()}));
        edit->Edit()->setFocus(Qt::OtherFocusReason);
        edit->Edit()->selectAll();
        ok = false;
        return;
    }
}

}  // namespace quellix
