// The day's detail window; see downtime.h.
#include "gui/downtime.h"

#include "core/formatter.h"
#include "core/uptime.h"
#include "general/lang.h"
#include "gui/controls/usage_time_chart.h"
#include "smarttree/header.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QShortcut>
#include <QVBoxLayout>

namespace quellix {

namespace {

// A bold caption with a rule to its right, over the part it names.
QLabel* AddDivider(QVBoxLayout* layout, QWidget* parent, const char* name, const char* caption)
{
    // The row gets no parent here: addLayout below makes it the layout's child. The label and the
    // rule belong to parent, so the pointer returned is only borrowed.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    auto* rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    row->addWidget(label);
    // Stretch 1 against the label's 0 gives the rule the width the caption leaves over.
    row->addWidget(rule, 1);
    layout->addLayout(row);
    return label;
}

QString HourLabel(int hour)
{
    // QTime takes hours 0 to 23. Hour 14 reads 14:00 or 2:00 PM, as the default locale has it; an
    // hour outside the range gives an empty label.
    return QLocale().toString(QTime(hour, 0), QLocale::ShortFormat);
}

}  // namespace

// Builds the controls, hooks up the tree and reads the database last, since LoadPings needs
// m_chart and LoadOutages needs m_tree. The captions are set in English because those literals are
// the language keys that the form translation looks up.
TfmDowntime::TfmDowntime(TSQLiteDBEx& db, TDateTime day, QWidget* owner) : QDialog(owner), m_day(day)
{
    setObjectName(QStringLiteral("fmDowntime"));
    setWindowTitle(QStringLiteral("Downtime"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(0);
    m_dbTitle = AddDivider(layout, this, "dbTitle", "Average ping");
    layout->addSpacing(10);
    CreateChart();
    layout->addWidget(m_chart);
    layout->addSpacing(10);
    m_dbBottom = AddDivider(layout, this, "dbBottom", "Downtime");
    layout->addSpacing(10);

    m_tree = new TCommonTree(this);
    m_tree->setObjectName(QStringLiteral("stDowntime"));
    const char* captions[] = {"Time", "Duration"};
    const int widths[] = {200, 120};
    for (int column = 0; column < 2; ++column) {
        // The order of adding fixes the column index: Time must be 0 and Duration 1, as in
        // TColumn, because CellText and the comparison choose by that index.
        TVirtualTreeColumn* c = m_tree->Header().Columns().Add();
        c->SetText(QString::fromLatin1(captions[column]));
        c->SetWidth(widths[column]);
    }
    m_tree->Header().SetAutoSizeIndex(0);
    m_tree->SetTreeOptions(TCommonTreeOptions(ctoHeaderSort | ctoCopy | ctoSave | ctoMultiSelect | ctoHeader));
    m_tree->OnInitNode = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        // A node finds its outage by its index in m_items. An index past the end gets a null
        // object, which shows as empty text and compares as equal.
        m_tree->SetNodeObject(node, node->Index < m_items.size() ? m_items[node->Index].get() : nullptr);
    };
    m_tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType type,
                               QString& text) {
        const auto* item = node ? m_tree->GetNodeObject<TDowntimeItem>(node) : nullptr;
        text = item ? CellText(*item, column, type) : QString();
    };
    m_tree->OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex column,
                                    int& result) {
        const auto* x = m_tree->GetNodeObject<TDowntimeItem>(a);
        const auto* y = m_tree->GetNodeObject<TDowntimeItem>(b);
        result = 0;
        if (!x || !y)
            return;
        // Compares with < alone, so one lambda serves both the start times and the integer
        // durations: 30 against 45 gives -1, 45 against 30 gives 1. Sorting works on these values,
        // not on the formatted cell text.
        auto cmp = [](auto u, auto v) { return u < v ? -1 : v < u ? 1 : 0; };
        if (column == colTime)
            result = cmp(x->Started, y->Started);
        else if (column == colDuration)
            result = cmp(x->Duration, y->Duration);
    };
    layout->addWidget(m_tree, 1);

    // The list takes every key pressed in it: Escape closes through a shortcut.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QDialog::reject);

    resize(650, 480);
    setMinimumSize(360, 320);
    // An exception from either load skips the destructor, as the constructor has not finished.
    // LoadOutages creates its nodes only after its query has succeeded, so a failed read leaves no
    // rows pointing into m_items.
    LoadPings(db);
    LoadOutages(db);
}

TfmDowntime::~TfmDowntime()
{
    // m_items is destroyed before the QWidget base deletes the tree. Dropping the handlers and the
    // nodes first keeps the tree from reaching items that are gone.
    m_tree->OnGetText = nullptr;
    m_tree->OnInitNode = nullptr;
    m_tree->Clear();
}

void TfmDowntime::CreateChart()
{
    m_chart = new TUsageTimeChart(this);
    m_chart->setObjectName(QStringLiteral("Chart"));
    m_chart->SetChartStyle(tcsReceived);
    m_chart->SetShowStyleSwitch(false);
    m_chart->SetDecimalUnits(true);
    // Translated here because TranslateControl has no step for a chart's received caption;
    // TranslateOwnTexts repeats it when the language changes.
    m_chart->SetReceivedCaption(Lang().Translate(QStringLiteral("Average ping")));
    // The unit is looked up on each call, so a repaint is enough to show it in a new language.
    m_chart->OnFormatValue = [](TUsageChartBase*, quint64 value, QString& text) {
        text = QString::number(value) + QLatin1Char(' ') + Lang().Translate(QStringLiteral("ms"));
    };
}

void TfmDowntime::LoadPings(TSQLiteDBEx& db)
{
    // Hours without rounds get no point: a gap, not a zero.
    for (const TUptimeHour& hour : LoadUptimeHours(db, m_day))
        m_chart->AddPoint(static_cast<quint64>(std::max<int64_t>(0, hour.Average)), 0, HourLabel(hour.Hour));
}

void TfmDowntime::LoadOutages(TSQLiteDBEx& db)
{
    // Each item has its own allocation, so the pointers held by the nodes do not depend on where
    // the vector keeps its elements.
    for (const TUptimeOutage& outage : LoadUptimeOutages(db, m_day))
        m_items.push_back(std::make_unique<TDowntimeItem>(outage.Started, outage.Duration));
    // Comes after the loop: OnInitNode reads m_items by node index and would hand out null objects
    // for rows not loaded yet.
    m_tree->SetRootNodeCount(static_cast<quint32>(m_items.size()));
}

QString TfmDowntime::CellText(const TDowntimeItem& item, int column, TVSTTextType type) const
{
    if (type == ttStatic)
        return QString();
    const bool raw = type == ttExportRaw;
    switch (column) {
    case colTime:
        // The machine text carries the window's day: a bare time of day would read
        // as a date in 1899.
        if (raw)
            return ToQDateTime(DateOf(m_day) + TimeOf(item.Started)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return QLocale().toString(ToQTime(item.Started), QLocale::ShortFormat);
    case colDuration:
        // An outage of 90 s is exported raw as plain "90", without a unit; the other text types
        // get the formatter's wording.
        return raw ? QString::number(item.Duration) : Formatter().FormatDuration(item.Duration);
    default: return QString();
    }
}

void TfmDowntime::TranslateOwnTexts()
{
    m_chart->SetReceivedCaption(Lang().Translate(QStringLiteral("Average ping")));
    m_chart->update();
    // Cell texts are not stored but asked for through OnGetText, so repainting renews them without
    // reading the database again.
    m_tree->Invalidate();
}

void TfmDowntime::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // TranslateOpenForms sends this event after it has translated the ordinary controls; only the
    // texts the window makes itself remain to be done.
    if (event->type() == QEvent::LanguageChange)
        TranslateOwnTexts();
}

void TfmDowntime::resizeEvent(QResizeEvent* event)
{
    // The chart takes half the client height, the list the rest.
    m_chart->setFixedHeight(std::max(80, height() / 2));
    QDialog::resizeEvent(event);
}

}  // namespace quellix
