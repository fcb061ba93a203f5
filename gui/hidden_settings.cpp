// The hidden-settings grid; see hidden_settings.h.
#include "gui/hidden_settings.h"

#include "core/dialogs.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/form_translation.h"

#include <QComboBox>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quellix {

namespace {

// Shows settings as a grid of key and value, and copies the edited texts back into a THidden held
// by reference. The constructor fills the value cells through RowText; an edit goes through the
// delegate, which can refuse it, and itemChanged then lets UpdateBold restyle the row. StoreValues
// hands the cells to ReadRow, called from done() or, where nothing was stored yet, from the
// destructor. The row number ties the parts together, so this array must keep the order of TRow.
constexpr const char* kRowKeys[TfmHiddenSettings::hrCount] = {
    "Smooth graph",       "Mean samples",      "Number of decimals", "Thousand separator",
    "Graph data file",    "Graph data period", "Custom LAN ranges",  "Y-axis at graph origin",
};

// Defaults as the settings' key table has them.
constexpr int kDefaultMeanSamples = 5;
constexpr int kDefaultDecimals = 0;
constexpr int kDefaultGraphDataPeriod = 1;
constexpr int kMaxGraphDataPeriod = 3600;  // seconds

QString BoolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// "True"/"False" in any case, or a number (0 is false); anything else gives `def`.
bool TextToBool(const QString& text, bool def)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    // Only whole numbers parse: "-1" gives true, but "0.0" fails here and gives `def`, not false.
    const qlonglong n = t.toLongLong(&ok);
    return ok ? n != 0 : def;
}

// Text that is no whole number, or one too large for an int, gives `def`. No range is applied
// here; callers set their own limits.
int TextToInt(const QString& text, int def)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : def;
}

// The value column's editor: a pick list on the Boolean rows, a line edit
// elsewhere; the custom ranges are checked before they are taken.
class THiddenDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!TfmHiddenSettings::IsBooleanRow(index.row()))
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        // The words must stay English: the chosen text goes into the cell, and TextToBool would
        // take a translated word for its default.
        combo->setProperty(kNoTranslate, true);
        combo->addItems({QStringLiteral("True"), QStringLiteral("False")});
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // The indexes follow the order of addItems: 0 is True, 1 is False. Unrecognised text
            // opens on True, as ReadRow would read it.
            combo->setCurrentIndex(TextToBool(index.data().toString(), true) ? 0 : 1);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, combo->currentText());
            return;
        }
        if (index.row() == TfmHiddenSettings::hrCustomRanges) {
            // The base class made this editor, so its text is read by property name rather than
            // through a cast to one widget type.
            const QString text = editor->property("text").toString();
            QString error;
            if (!TfmHiddenSettings::CheckRanges(text, error)) {
                // The old value stays.
                ShowErrorMessage(error);
                // The model is not touched, so itemChanged does not fire and the row keeps its
                // weight.
                return;
            }
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};

}  // namespace

TfmHiddenSettings::TfmHiddenSettings(THidden& hidden, QWidget* owner)
    : QDialog(owner), m_hidden(hidden), m_grid(new QTableWidget(hrCount, 2, this))
{
    setObjectName(QStringLiteral("fmHiddenSettings"));
    setWindowTitle(QStringLiteral("Hidden Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(m_grid);
    m_grid->setObjectName(QStringLiteral("veHiddenSettings"));
    TranslateHeader();
    m_grid->verticalHeader()->hide();
    m_grid->setColumnWidth(0, 290);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    // The view does not take ownership of a delegate; the grid as parent deletes it.
    m_grid->setItemDelegateForColumn(1, new THiddenDelegate(m_grid));
    m_grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int row = 0; row < hrCount; ++row) {
        // The keys are the settings' names, the same in every language, like
        // the values they stand for.
        auto* key = new QTableWidgetItem(RowKey(row));
        // Enabled but not editable, which keeps the key column read-only despite AllEditTriggers
        // below.
        key->setFlags(Qt::ItemIsEnabled);
        m_grid->setItem(row, 0, key);
        m_grid->setItem(row, 1, new QTableWidgetItem(RowText(row, m_hidden)));
        UpdateBold(row);
    }
    // Connected after the rows are filled, which is why the loop calls UpdateBold itself; from
    // here on, each committed edit does.
    connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { UpdateBold(item->row()); });
    resize(620, 330);
    if (owner) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(owner->geometry().center());
        move(frame.topLeft());
    } else {
        CenterOnScreen(this);
    }
}

// After a normal close m_stored is already set and nothing is written twice. The grid is a child
// widget, deleted only after this body, so its cells can still be read here.
TfmHiddenSettings::~TfmHiddenSettings()
{
    // A window destroyed without closing (its owner went) keeps the edits too.
    if (!m_stored)
        StoreValues();
}

void TfmHiddenSettings::TranslateHeader()
{
    // The form translator knows no table headers: they follow the language here.
    m_grid->setHorizontalHeaderLabels(
        {Lang().Translate(QStringLiteral("Parameter")), Lang().Translate(QStringLiteral("Value"))});
}

void TfmHiddenSettings::showEvent(QShowEvent* event)
{
    TranslateHeader();
    QDialog::showEvent(event);
}

void TfmHiddenSettings::Execute(QWidget* owner)
{
    TfmHiddenSettings form(Settings().Hidden, owner);
    form.exec();
}

QString TfmHiddenSettings::RowKey(int row)
{
    // The row is not checked: it must lie between 0 and hrCount - 1, whereas RowText answers an
    // unknown row with an empty string.
    return QString::fromLatin1(kRowKeys[row]);
}

bool TfmHiddenSettings::IsBooleanRow(int row)
{
    return row == hrSmoothGraph || row == hrThousandSeparator || row == hrOriginAxis;
}

QString TfmHiddenSettings::RowText(int row, const THidden& h)
{
    switch (row) {
    case hrSmoothGraph:
        return BoolText(h.SmoothGraph);
    case hrMeanSamples:
        return QString::number(h.MeanSamples);
    case hrNumberOfDecimals:
        return QString::number(h.NumberOfDecimals);
    case hrThousandSeparator:
        return BoolText(h.ThousandSeparator);
    case hrGraphDataFile:
        return h.GraphDataFile;
    case hrGraphDataPeriod:
        return QString::number(h.GraphDataPeriod);
    case hrCustomRanges:
        return h.CustomRanges;
    case hrOriginAxis:
        return BoolText(h.OriginAxis);
    default:
        return QString();
    }
}

void TfmHiddenSettings::ReadRow(int row, const QString& text, THidden& h)
{
    switch (row) {
    case hrSmoothGraph:
        h.SmoothGraph = TextToBool(text, true);
        break;
    case hrMeanSamples: {
        // An average over no samples means nothing: below 1 is the default too.
        const int n = TextToInt(text, kDefaultMeanSamples);
        // Tested before the cast, as -3 would turn into a huge unsigned number; "-3", "0" and
        // "abc" all store 5.
        h.MeanSamples = static_cast<uint32_t>(n >= 1 ? n : kDefaultMeanSamples);
        break;
    }
    case hrNumberOfDecimals:
        h.NumberOfDecimals = TextToInt(text, kDefaultDecimals);
        break;
    case hrThousandSeparator:
        h.ThousandSeparator = TextToBool(text, true);
        break;
    case hrGraphDataFile:
        h.GraphDataFile = text;
        break;
    case hrGraphDataPeriod:
        // Numbers out of range go to the nearest limit, so "9000" stores 3600 and "0" stores 1;
        // "abc" takes the default, 1.
        h.GraphDataPeriod = std::clamp(TextToInt(text, kDefaultGraphDataPeriod), 1, kMaxGraphDataPeriod);
        break;
    case hrCustomRanges:
        h.CustomRanges = text;
        break;
    case hrOriginAxis:
        h.OriginAxis = TextToBool(text, true);
        break;
    default:
        break;
    }
}

// Compares what the text stands for, not its spelling: " 5 " counts as the default for the mean
// samples, and so does "abc", which falls back to 5. Text rows have an empty default.
bool TfmHiddenSettings::IsNonDefault(int row, const QString& text)
{
    switch (row) {
    case hrSmoothGraph:
    case hrThousandSeparator:
    case hrOriginAxis:
        return !TextToBool(text, true);
    case hrMeanSamples:
        return TextToInt(text, kDefaultMeanSamples) != kDefaultMeanSamples;
    case hrNumberOfDecimals:
        return TextToInt(text, kDefaultDecimals) != kDefaultDecimals;
    case hrGraphDataPeriod:
        return TextToInt(text, kDefaultGraphDataPeriod) != kDefaultGraphDataPeriod;
    default:
        return !text.isEmpty();
    }
}

bool TfmHiddenSettings::CheckRanges(const QString& text, QString& error)
{
    try {
        TCustomRanges ranges;
        // Parsed only to see whether it throws; the resulting ranges are dropped and the setting
        // stays a text.
        ranges.Parse(text, true);
        return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
}

void TfmHiddenSettings::UpdateBold(int row)
{
    QTableWidgetItem* value = m_grid->item(row, 1);
    QTableWidgetItem* key = m_grid->item(row, 0);
    if (!value || !key)
        return;
    QFont font = m_grid->font();
    font.setBold(IsNonDefault(row, value->text()));
    // setFont on an item raises itemChanged, which would call this method again from within
    // itself. Only the grid's own signals are held back; its model still has the cells repainted.
    const QSignalBlocker block(m_grid);
    key->setFont(font);
    value->setFont(font);
}

void TfmHiddenSettings::StoreValues()
{
    // An editor still open holds the newest text: leaving its cell commits it.
    m_grid->setCurrentItem(nullptr);
    for (int row = 0; row < hrCount; ++row)
        if (QTableWidgetItem* value = m_grid->item(row, 1))
            ReadRow(row, value->text(), m_hidden);
    m_stored = true;
}

// Accepting, rejecting, Escape and the title bar's close button all end here, so the values are
// stored whatever `result` says.
void TfmHiddenSettings::done(int result)
{
    StoreValues();
    QDialog::done(result);
}

}  // namespace quellix
