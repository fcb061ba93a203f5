// The automatic report edit dialog; see auto_reports_edit.h.
#include "gui/auto_reports_edit.h"

#include "core/auto_reports.h"
#include "core/dialogs.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/controls/labeled_edit.h"
#include "gui/common_tree.h"
#include "gui/email_settings.h"
#include "gui/form_translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace quellix {

namespace {

// Edits one report's settings by mapping them to controls by position: a combo's index is the
// stored type, format or frequency, and a check box's index is its bit in the content mask.
// LoadFromReport fills the controls and SaveToReport reads them back, both passing over values out
// of range. One edit field serves the targets of all the types, and UpdateTargetHints swaps its
// text when the type changes and refreshes what depends on type or format. It runs from the combo
// signals, after loading and on a language change, so it has to be harmless when repeated.
constexpr int kComboMinWidth = 270;
// m_targets in the header has a fixed size of 3, so another report type must enlarge it, along
// with the type names in the combo and in UpdateTargetHints.
static_assert(kReportOutputCount == 3, "one remembered target per report type");
// The position is the bit number in the report's content: "Speed Test Data" at index 2 is bit 2,
// value 4. Reordering the names would change the meaning of saved reports.
constexpr const char* kContentNames[kReportContentCount] = {"Usage Data", "Application Data", "Speed Test Data",
                                                            "Uptime Data", "Downtime Data"};

// The order of items matters, since callers store and compare the index and not the text. New
// entries belong at the end, in step with the matching constants.
QComboBox* NewCombo(QWidget* parent, const char* name, const QStringList& items)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->addItems(items);
    combo->setMinimumWidth(kComboMinWidth);
    combo->setCurrentIndex(0);
    return combo;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text, QWidget* buddy)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    // The buddy ties the label to its control, so a shortcut in the label's text moves the focus
    // there.
    label->setBuddy(buddy);
    return label;
}

}  // namespace

TfmAutoReportsEdit::TfmAutoReportsEdit(QWidget* owner)
    : TfmBaseDialog(owner),
      m_cmbReportType(NewCombo(this, "cmbReportType", {QStringLiteral("Email"), QStringLiteral("File"),
                                                        QStringLiteral("HTTP POST")})),
      m_leReportTarget(new TLabeledEdit(this)), m_sbBrowse(new QToolButton(this)),
      m_cmbReportFormat(NewCombo(this, "cmbReportFormat", {QStringLiteral("HTML"), QStringLiteral("CSV"),
                                                            QStringLiteral("TXT"), QStringLiteral("XML"),
                                                            QStringLiteral("JSON")})),
      m_cmbReportFrequency(NewCombo(this, "cmbReportFrequency", {QStringLiteral("Daily"), QStringLiteral("Weekly"),
                                                                  QStringLiteral("Monthly")})),
      m_cgContent(new QGroupBox(QStringLiteral("Content"), this)),
      m_btEmailSettings(new QPushButton(QStringLiteral("Email Settings"), this))
{
    setObjectName(QStringLiteral("fmAutoReportsEdit"));
    setWindowTitle(QStringLiteral("Add/Edit"));
    // Format names are the same in every language.
    m_cmbReportFormat->setProperty(kNoTranslate, true);
    m_leReportTarget->setObjectName(QStringLiteral("leReportTarget"));
    // The label shows the chosen type's (translated) name and the hint a sample;
    // both are set here, never through the table.
    m_leReportTarget->EditLabel()->setProperty(kNoTranslate, true);
    m_leReportTarget->Edit()->setProperty(kNoTranslate, true);
    m_sbBrowse->setObjectName(QStringLiteral("sbBrowse"));
    m_sbBrowse->setText(QStringLiteral("..."));
    m_sbBrowse->setProperty(kNoTranslate, true);
    m_cgContent->setObjectName(QStringLiteral("cgContent"));
    m_btEmailSettings->setObjectName(QStringLiteral("btEmailSettings"));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(NewLabel(this, "lbReportType", "Type", m_cmbReportType), 0, 0);
    grid->addWidget(m_cmbReportType, 0, 1, Qt::AlignLeft);
    auto* target = new QHBoxLayout;
    target->setSpacing(4);
    target->addWidget(m_leReportTarget, 1);
    target->addWidget(m_sbBrowse, 0, Qt::AlignBottom);
    // The target takes the full width of both columns, since it brings its own label and has no
    // entry in the label column.
    grid->addLayout(target, 1, 0, 1, 2);
    grid->addWidget(NewLabel(this, "lbReportFormat", "Format", m_cmbReportFormat), 2, 0);
    grid->addWidget(m_cmbReportFormat, 2, 1, Qt::AlignLeft);
    grid->addWidget(NewLabel(this, "lbReportFrequency", "Frequency", m_cmbReportFrequency), 3, 0);
    grid->addWidget(m_cmbReportFrequency, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    ContentLayout()->addLayout(grid);

    auto* content = new QGridLayout(m_cgContent);
    for (int i = 0; i < kReportContentCount; ++i) {
        m_contentItems[i] = new QCheckBox(QString::fromLatin1(kContentNames[i]), m_cgContent);
        m_contentItems[i]->setObjectName(QStringLiteral("cgContentItem%1").arg(i));
        // Two boxes per row: index 3 goes to row 1, column 1, and index 4 stands alone in row 2.
        content->addWidget(m_contentItems[i], i / 2, i % 2);
    }
    ContentLayout()->addWidget(m_cgContent);
    ContentLayout()->addWidget(m_btEmailSettings);
    ContentLayout()->addStretch(1);

    // Filter and extension are worked out when the button is clicked, so they follow the format
    // chosen by then. An opener or a test may replace the function after construction.
    OnChooseFile = [this](QString& fileName) {
        return ExecuteFileDialog(fileName, FileFilter(), FileExtension(), QString(), QString(), true);
    };
    OnEmailSettings = [this](QString& address) { return TfmEmailSettings::Execute(address, this, TEmailSettingsOpener::ReportDialog); };

    // Connected only after the combos have been filled, so building the lists does not call
    // UpdateTargetHints on a half-made dialog.
    connect(m_cmbReportType, &QComboBox::currentIndexChanged, this, [this] { UpdateTargetHints(); });
    // The target's label is the chosen type's name, put in the interface's language
    // by UpdateTargetHints itself (the list may not be translated yet when it runs).
    m_leReportTarget->EditLabel()->setProperty(kNoTranslate, true);
    // The format matters to the hints as well: the sample file name carries its extension.
    connect(m_cmbReportFormat, &QComboBox::currentIndexChanged, this, [this] { UpdateTargetHints(); });
    connect(m_sbBrowse, &QToolButton::clicked, this, &TfmAutoReportsEdit::sbBrowseClick);
    connect(m_btEmailSettings, &QPushButton::clicked, this, &TfmAutoReportsEdit::btEmailSettingsClick);

    resize(600, 450);
    if (!owner)
        CenterOnScreen(this);
    // The first run finds m_targetType at -1, so it records the current type without saving or
    // replacing the field's text.
    UpdateTargetHints();
    m_cmbReportType->setFocus();
}

void TfmAutoReportsEdit::LoadFromReport(const TAutoReport& report)
{
    // The type has to be set before the target. Changing the index runs UpdateTargetHints at once,
    // which files the field's present text under the old type and loads another; a target set
    // earlier would end up in the wrong slot. An unknown type leaves the combo as it is.
    if (report.Output < kReportOutputCount)
        m_cmbReportType->setCurrentIndex(report.Output);
    // The report's own target for its type; the others start empty.
    for (QString& target : m_targets)
        target.clear();
    // Goes straight into the visible field. It reaches m_targets only when the user switches to
    // another type.
    m_leReportTarget->SetText(report.Target);
    if (report.Period < kReportPeriodCount)
        m_cmbReportFrequency->setCurrentIndex(report.Period);
    if (report.Format < kAutoReportFormatCount)
        m_cmbReportFormat->setCurrentIndex(report.Format);
    // Bit i ticks box i: a content of 5, binary 101, ticks boxes 0 and 2 and clears the others.
    for (int i = 0; i < kReportContentCount; ++i)
        m_contentItems[i]->setChecked((report.GetContent() >> i) & 1);
    // Needed when the loaded type and format equal those already shown, since the combos then send
    // no signal. With the type unchanged, the target just loaded is left alone.
    UpdateTargetHints();
}

void TfmAutoReportsEdit::SaveToReport(TAutoReport& report) const
{
    // A combo without a selection has index -1. The report then keeps its earlier value, where a
    // cast to uint8_t would have stored 255.
    const auto inRange = [](int index, int count) { return index >= 0 && index < count; };
    if (inRange(m_cmbReportType->currentIndex(), kReportOutputCount))
        report.Output = static_cast<uint8_t>(m_cmbReportType->currentIndex());
    // Only the text for the chosen type is saved; what was typed for the other types is lost with
    // the dialog.
    report.Target = m_leReportTarget->Text();
    if (inRange(m_cmbReportFrequency->currentIndex(), kReportPeriodCount))
        report.Period = static_cast<uint8_t>(m_cmbReportFrequency->currentIndex());
    if (inRange(m_cmbReportFormat->currentIndex(), kAutoReportFormatCount))
        report.Format = static_cast<uint8_t>(m_cmbReportFormat->currentIndex());
    // Built up from zero, so a box that was unticked loses its bit. Boxes 0 and 3 give 1 + 8 = 9.
    uint8_t bits = 0;
    for (int i = 0; i < kReportContentCount; ++i)
        if (m_contentItems[i]->isChecked())
            bits |= static_cast<uint8_t>(1u << i);
    report.SetContent(bits);
}

void TfmAutoReportsEdit::UpdateTargetHints()
{
    const int type = m_cmbReportType->currentIndex();
    // Calls caused by a new format or language find the type unchanged and skip the swap, which
    // would otherwise replace the typed text with an older copy.
    if (type != m_targetType) {
        if (m_targetType >= 0 && m_targetType < kReportOutputCount)
            m_targets[m_targetType] = m_leReportTarget->Text();
        // At the first call there is no previous type, and the field keeps what it holds. An index
        // out of range empties it.
        if (m_targetType >= 0)
            m_leReportTarget->SetText(type >= 0 && type < kReportOutputCount ? m_targets[type] : QString());
        // Recorded last, as the lines above need the old type to know which slot to save to.
        m_targetType = type;
    }
    m_sbBrowse->setEnabled(type == roFile);
    m_btEmailSettings->setEnabled(type == roEmail);
    // Same order as the type combo. The names are kept here in English as well, so that Tr always
    // gets the original text and not an entry already translated.
    static const char* const kTypeNames[] = {"Email", "File", "HTTP POST"};
    m_leReportTarget->EditLabel()->setText(type >= 0 && type < kReportOutputCount ? Tr(kTypeNames[type]) : QString());
    QString hint;
    switch (type) {
    case roEmail: hint = QStringLiteral("name@example.com"); break;
    case roFile:
        hint = QDir::toNativeSeparators(QDir(DocumentsFolder()).filePath(QStringLiteral("example") + FileExtension()));
        break;
    case roHttpPost: hint = QStringLiteral("https://example.com/reports"); break;
    default: break;
    }
    // A placeholder appears only while the field is empty and is not part of its text, so the
    // sample neither gets saved nor satisfies the required-field check.
    m_leReportTarget->Edit()->setPlaceholderText(hint);
}

QString TfmAutoReportsEdit::FileFilter() const
{
    // In the order of the format list; the chosen format's pair leads, so the dialog
    // opens on it.
    const char* const pairs[kAutoReportFormatCount] = {"HTML|*.htm", "CSV|*.csv", "Plain text|*.txt", "XML|*.xml",
                                                       "JSON|*.json"};
    // With CSV chosen the result begins "CSV|*.csv|HTML|*.htm|Plain text|*.txt", before
    // translation. Without a choice no pair is moved and the list keeps its own order.
    const int format = m_cmbReportFormat->currentIndex();
    QStringList ordered;
    if (format >= 0 && format < kAutoReportFormatCount)
        ordered << QString::fromLatin1(pairs[format]);
    for (int i = 0; i < kAutoReportFormatCount; ++i)
        if (i != format)
            ordered << QString::fromLatin1(pairs[i]);
    return Lang().TranslateDelimited(ordered.join(QLatin1Char('|')), QLatin1Char('|'));
}

QString TfmAutoReportsEdit::FileExtension() const
{
    const int format = m_cmbReportFormat->currentIndex();
    // Plain text stands in when no format is selected, so callers still get an extension to
    // append.
    return AutoReportExtension(format >= 0 && format < kAutoReportFormatCount ? uint8_t(format) : uint8_t(rfTXT));
}

void TfmAutoReportsEdit::sbBrowseClick()
{
    // The dialog opens on the file typed, else on one in the documents folder.
    QString fileName = m_leReportTarget->Text().trimmed();
    // The proposed name is translated and takes the chosen format's extension. It stays local
    // until the dialog is confirmed, so cancelling leaves the field empty.
    if (fileName.isEmpty())
        fileName = QDir(DocumentsFolder()).filePath(Tr("Usage Report") + FileExtension());
    // An unset function counts as a cancelled dialog.
    if (!OnChooseFile || !OnChooseFile(fileName))
        return;
    m_leReportTarget->SetText(fileName);
    // The ending chooses the format, compared with case as typed.
    const std::pair<const char*, int> endings[] = {
        {".htm", rfHTM}, {".csv", rfCSV}, {".txt", rfTXT}, {".xml", rfXML}, {".json", rfJSON}};
    for (const auto& [ending, format] : endings)
        if (fileName.endsWith(QString::fromLatin1(ending), Qt::CaseSensitive)) {
            // This runs UpdateTargetHints through the combo's signal. The type is unchanged, so
            // the path just set stays in the field. A name with none of these endings leaves the
            // format as it was.
            m_cmbReportFormat->setCurrentIndex(format);
            break;
        }
}

void TfmAutoReportsEdit::btEmailSettingsClick()
{
    // The settings dialog works on a copy, so an address changed there reaches the field only when
    // it returns true. Its button is enabled for the Email type alone, where the field holds an
    // address.
    QString address = m_leReportTarget->Text();
    if (OnEmailSettings && OnEmailSettings(address))
        m_leReportTarget->SetText(address);
}

void TfmAutoReportsEdit::ValidateInput(bool& ok)
{
    // The target is checked first, and a failure ends the method, so the content message does not
    // appear on top of it.
    if (!CheckRequiredEdits({m_leReportTarget})) {
        ok = false;
        return;
    }
    // One ticked box is enough. ok is not touched on success, so the caller has to pass it in as
    // true.
    for (const QCheckBox* item : m_contentItems)
        if (item->isChecked())
            return;
    ShowInfoMessage(Format(Tr("%s is required"), {m_cgContent->title()}));
    // The focus goes to the first box, so the user can tick it from the keyboard right after the
    // message.
    m_contentItems[0]->setFocus(Qt::OtherFocusReason);
    ok = false;
}

void TfmAutoReportsEdit::changeEvent(QEvent* event)
{
    // The type combo was translated already; the target's label follows it.
    if (event->type() == QEvent::LanguageChange)
        UpdateTargetHints();
    // The base class receives every event, including the language change already handled above.
    TfmBaseDialog::changeEvent(event);
}

}  // namespace quellix
