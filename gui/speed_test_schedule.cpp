// The schedule dialog of the speed test; see speed_test_schedule.h.
#include "gui/speed_test_schedule.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace quellix {

// Lets the user switch automatic speed tests on and choose the minutes between them, without
// storing anything itself. The opener calls SetValues, runs the dialog and reads Enabled and
// Minutes after OK. Every edit of the number's text goes through edIntervalChange, which enables
// OK only if this check accepts the text, so "5" and " 60 " pass while "", "+60", "4" and "1441"
// do not.
bool ValidScheduleMinutes(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // toInt accepts a sign; the field takes digits only.
    return ok && !text.trimmed().startsWith(QLatin1Char('+')) && value >= TfmSchedSpeedTest::kMinMinutes
           && value <= TfmSchedSpeedTest::kMaxMinutes;
}

TfmSchedSpeedTest::TfmSchedSpeedTest(QWidget* owner)
    : TfmBaseDialog(owner),
      m_lbHeading(new QLabel(QStringLiteral("Here you can schedule speed tests to run automatically. Please note "
                                            "this will use a share of your usage allowance."),
                             this)),
      m_gbSettings(new QGroupBox(QStringLiteral("Settings"), this)),
      m_cbEnable(new QCheckBox(QStringLiteral("Run a speed test every (minutes)"), m_gbSettings)),
      m_udInterval(new QSpinBox(m_gbSettings))
{
    setObjectName(QStringLiteral("fmSchedSpeedTest"));
    setWindowTitle(QStringLiteral("Scheduled Speed Tests"));
    m_lbHeading->setObjectName(QStringLiteral("lbHeading"));
    m_lbHeading->setWordWrap(true);
    m_gbSettings->setObjectName(QStringLiteral("gbSettings"));
    m_cbEnable->setObjectName(QStringLiteral("cbEnableScheduledTest"));
    m_udInterval->setObjectName(QStringLiteral("udInterval"));
    m_udInterval->setRange(kMinMinutes, kMaxMinutes);
    m_udInterval->setSingleStep(5);
    m_udInterval->setValue(kMinMinutes);
    m_udInterval->setMinimumWidth(90);
    auto* row = new QHBoxLayout(m_gbSettings);
    row->addWidget(m_cbEnable);
    row->addWidget(m_udInterval);
    row->addStretch(1);
    ContentLayout()->addWidget(m_lbHeading);
    ContentLayout()->addWidget(m_gbSettings);
    ContentLayout()->addStretch(1);
    // The line edit is watched because the spin box's value does not show unfinished input: while
    // "1" is on its way to "15", the text is already too small and OK has to go off. The spin box
    // creates the edit as its child, hence the search.
    connect(m_udInterval->findChild<QLineEdit*>(), &QLineEdit::textChanged, this, [this] { edIntervalChange(); });
    resize(560, 230);
}

void TfmSchedSpeedTest::SetValues(bool enabled, int32_t minutes)
{
    m_cbEnable->setChecked(enabled);
    // A stored value out of range shows the nearest allowed one.
    m_udInterval->setValue(minutes);
    // Called explicitly because setValue emits nothing when the number stays the same, for example
    // when a stored 0 is raised to 5 and the box already shows 5.
    edIntervalChange();
}

bool TfmSchedSpeedTest::Enabled() const
{
    return m_cbEnable->isChecked();
}

int32_t TfmSchedSpeedTest::Minutes() const
{
    return m_udInterval->value();
}

void TfmSchedSpeedTest::edIntervalChange()
{
    const QLineEdit* edit = m_udInterval->findChild<QLineEdit*>();
    fmModalControls()->btOK()->setEnabled(edit && ValidScheduleMinutes(edit->text()));
}

}  // namespace quellix
