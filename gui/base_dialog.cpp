// The dialog base and its button frame; see base_dialog.h.
#include "gui/base_dialog.h"

#include "core/dialogs.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/controls/labeled_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

namespace quellix {

// --- button frame -------------------------------------------------------------------

TfmModalButtons::TfmModalButtons(QWidget* parent)
    : QWidget(parent), m_fpFlowPanel(new QHBoxLayout(this)), m_btOK(new QPushButton(QStringLiteral("OK"), this)),
      m_btCancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("fmModalControls"));
    m_btOK->setObjectName(QStringLiteral("btOK"));
    m_btCancel->setObjectName(QStringLiteral("btCancel"));
    m_fpFlowPanel->setContentsMargins(0, 0, 0, 0);
    m_fpFlowPanel->setSpacing(kButtonSpacing);
    // Buttons flow from the right edge leftwards: whatever is added later goes
    // between the stretch and the buttons already there.
    m_fpFlowPanel->addStretch(1);
    // After this loop the layout holds the stretch at 0, OK at 1 and Cancel at 2; AddButton relies
    // on these positions.
    for (QPushButton* button : {m_btOK, m_btCancel}) {
        button->setMinimumSize(kButtonWidth, kButtonHeight);
        button->setAutoDefault(false);
        m_fpFlowPanel->addWidget(button);
    }
    m_btOK->setDefault(true);
}

QPushButton* TfmModalButtons::AddButton(const QString& caption)
{
    auto* button = new QPushButton(caption, this);
    // The larger of hint and minimum in each direction: a hint of 80 by 35 against the minimum of
    // 94 by 31 gives 94 by 35.
    const QSize ok = m_btOK->sizeHint().expandedTo(m_btOK->minimumSize());
    button->setMinimumSize(ok);
    button->setAutoDefault(false);
    // Position 1 is just right of the stretch, so each new button lands left of the earlier ones:
    // adding A and then B gives B, A, OK, Cancel.
    m_fpFlowPanel->insertWidget(1, button);
    return button;
}

// --- dialog base ----------------------------------------------------------------------

TfmBaseDialog::TfmBaseDialog(QWidget* owner)
    : QDialog(owner), m_content(new QVBoxLayout), m_buttons(new TfmModalButtons(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    m_content->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_content, 1);
    layout->addWidget(m_buttons);
    resize(320, 240);
    connect(m_buttons->btOK(), &QPushButton::clicked, this, &TfmBaseDialog::OKButtonClick);
    // Cancel and Esc never run the input check.
    connect(m_buttons->btCancel(), &QPushButton::clicked, this, &QDialog::reject);
}

TfmBaseDialog::~TfmBaseDialog()
{
    // A dialog accepted or deleted without reject() has not set the token yet, so it is set here
    // too.
    m_jobCancel.Cancel();
}

void TfmBaseDialog::ValidateInput(bool& ok)
{
    ok = true;
}

void TfmBaseDialog::OKButtonClick()
{
    // Starts as true, so an override of ValidateInput only has to write false when it refuses.
    bool ok = true;
    ValidateInput(ok);
    if (ok)
        accept();
}

bool TfmBaseDialog::CheckRequiredControls(const QList<QWidget*>& controls, const QStringList& names)
{
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QWidget* control = controls.at(i);
        if (!control || !control->isEnabled())
            continue;
        // Read as a Qt property, so different kinds of field can share one list. The text is not
        // trimmed: a single blank counts as filled.
        const QVariant text = control->property("text");
        if (!text.isValid() || !text.toString().isEmpty())
            continue;
        const QString name = i < names.size() ? names.at(i) : QString();
        // The message comes before the focus change, so the cursor is in the field once the box is
        // closed. Checking stops here, and the user sees one message per press of OK.
        ShowInfoMessage(Format(Lang().Translate(QStringLiteral("%s is required")), {name}));
        control->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

bool TfmBaseDialog::CheckRequiredEdits(std::initializer_list<TLabeledEdit*> edits)
{
    QList<QWidget*> controls;
    QStringList names;
    for (TLabeledEdit* edit : edits) {
        controls << edit;
        // A null edit still adds an empty name, which keeps both lists in step; the check then
        // skips it.
        names << (edit ? edit->EditLabel()->text() : QString());
    }
    return CheckRequiredControls(controls, names);
}

void TfmBaseDialog::ShowProgress(QLabel* label, const char* text)
{
    if (!text) {
        label->hide();
        label->clear();
        unsetCursor();
        return;
    }
    label->setText(Lang().Translate(QString::fromLatin1(text)));
    label->show();
    setCursor(Qt::BusyCursor);
}

// Meant to be called from ValidateInput, which then sets ok to false. The job's handler later
// calls JobAnswered, and OK runs the whole check again with the answer at hand.
void TfmBaseDialog::WaitForJob(QLabel* label, const char* text)
{
    m_okWaiting = true;
    m_buttons->btOK()->setEnabled(false);
    ShowProgress(label, text);
}

void TfmBaseDialog::JobAnswered()
{
    // An answer that no OK is waiting for must not close the dialog.
    if (!m_okWaiting)
        return;
    // Cleared before OK is pressed again, because that ValidateInput may start another wait;
    // clearing it afterwards would wipe out the new one. The progress line is not touched here, so
    // the caller hides it.
    m_okWaiting = false;
    m_buttons->btOK()->setEnabled(true);
    OKButtonClick();
}

// Done on showing rather than in the constructor, since derived dialogs add their buttons after
// the base is built. The window() test spares buttons of child dialogs.
void TfmBaseDialog::showEvent(QShowEvent* event)
{
    // Enter is OK's wherever the focus is: a push button a dialog adds (the settings
    // window's "Settings..." beside its adapter list, say) would otherwise become the
    // default once used, and Enter would press it again.
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button != m_buttons->btOK() && button->window() == this)
            button->setAutoDefault(false);
    QDialog::showEvent(event);
}

void TfmBaseDialog::reject()
{
    // Esc and the window's close box end up here as well as Cancel, since QDialog sends them
    // through reject().
    m_jobCancel.Cancel();
    QDialog::reject();
}

}  // namespace quellix
