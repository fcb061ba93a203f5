// The connection monitor window; see uptime.h.
#include "gui/uptime.h"

#include "core/db.h"
#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/controls/qt_colors.h"
#include "gui/downtime.h"
#include "gui/form_placement.h"
#include "gui/program_tick.h"
#include "gui/queued_step.h"
#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"
#include "smarttree/header.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

// The status panel's paint box: its painting is the window's.
class TStatusBox : public QWidget {
public:
    TStatusBox(TfmUptime* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Guard(lcGui, "painting the connection status", [&] { m_owner->PaintStatus(painter, size()); });
    }

private:
    TfmUptime* m_owner;
};

QString Ms(int64_t value)
{
    return QString::number(value) + QLatin1Char(' ') + Lang().Translate(QStringLiteral("ms"));
}

template <typename T>
int Compare(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

// --- services over the program ---------------------------------------------------------

TUptimeServices::TUptimeServices(std::function<bool()> monitoringAllowed)
    : m_monitoringAllowed(std::move(monitoringAllowed))
{
}

TUptimeServices::~TUptimeServices() = default;

TSQLiteDBEx& TUptimeServices::Db()
{
    return Database();
}

TUptime& TUptimeServices::Monitor()
{
    return Uptime();
}

TUptime* TUptimeServices::MonitorIfExists()
{
    return UptimeIfCreated();
}

bool TUptimeServices::MonitoringSetting()
{
    return Settings().EnableUptime;
}

void TUptimeServices::SetMonitoringSetting(bool enabled)
{
    Settings().EnableUptime = enabled;
    Settings().Save();
    // Switching on while this copy does not record (or the network is not the
    // chosen one) would run a monitor the recorder believes stopped; the recorder
    // starts it when its gate opens.
    Monitor().SetEnabled(enabled && (!m_monitoringAllowed || m_monitoringAllowed()));
}

const TSettings& TUptimeServices::ViewSettings()
{
    return Settings();
}

TSettingsSignal& TUptimeServices::SettingsChanges()
{
    return Settings().Changes();
}

TProgramTick& TUptimeServices::Tick()
{
    return ProgramTick();
}

bool TUptimeServices::ConfirmClear(const QString& text)
{
    return ConfirmOkCancel(text);
}

bool TUptimeServices::ChooseExportFile(QString& fileName)
{
    const QString filter = Lang().TranslateDelimited(
        QStringLiteral("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json"), QLatin1Char('|'));
    return ExecuteFileDialog(fileName, filter, QStringLiteral(".txt"), QString(), QString(), true);
}

void TUptimeServices::ShowError(const QString& text)
{
    ShowErrorMessage(text);
}

void TUptimeServices::RunModal(QDialog& dialog)
{
    dialog.exec();
}

// --- the window --------------------------------------------------------------------------

TfmUptime::TfmUptime(std::unique_ptr<TUptimeServices> services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_services(services ? std::move(services) : std::make_unique<TUptimeServices>())
{
    setObjectName(QStringLiteral("fmUptime"));
    setWindowTitle(QStringLiteral("Connection Monitor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(0);

    m_cbEnableUptime = new QCheckBox(QStringLiteral("Internet connection monitoring"), this);
    m_cbEnableUptime->setObjectName(QStringLiteral("cbEnableUptime"));
    layout->addWidget(m_cbEnableUptime);
    layout->addSpacing(10);

    m_pbStatus = new TStatusBox(this, this);
    m_pbStatus->setObjectName(QStringLiteral("pbStatus"));
    m_pbStatus->setFixedHeight(66);
    layout->addWidget(m_pbStatus);
    layout->addSpacing(15);

    auto make = [this](const char* name, const char* caption) {
        auto* action = new QAction(QString::fromLatin1(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    acDetails = make("acDetails", "Details");
    acClearLog = make("acClearLog", "Clear Log");
    acExportPingData = make("acExportPingData", "Export Ping Data");
    acExportDowntimeData = make("acExportDowntimeData", "Export Downtime Data");

    m_tree = new TCommonTree(this);
    m_tree->setObjectName(QStringLiteral("stUptime"));
    const char* captions[] = {"Date", "Downtime", "Best ping", "Average ping", "Rating"};
    const int widths[] = {200, 120, 120, 120, 120};
    for (int column = 0; column < 5; ++column) {
        TVirtualTreeColumn* c = m_tree->Header().Columns().Add();
        c->SetText(QString::fromLatin1(captions[column]));
        c->SetWidth(widths[column]);
    }
    m_tree->Header().SetAutoSizeIndex(0);
    m_popup = new QMenu(m_tree);
    m_popup->setObjectName(QStringLiteral("pmUptime"));
    m_popup->addAction(acDetails);
    m_popup->addAction(acClearLog);
    m_popup->addSeparator()->setObjectName(QStringLiteral("pmiSeparatorExport"));
    m_popup->addAction(acExportPingData);
    m_popup->addAction(acExportDowntimeData);
    m_tree->SetPopupMenu(m_popup);
    m_tree->SetTreeOptions(TCommonTreeOptions(ctoHeaderSort | ctoCopy | ctoSave | ctoMultiSelect | ctoHeader));
    connect(m_popup, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
    layout->addWidget(m_tree, 1);
    // Until the monitor has logged a day the list says what will appear in it.
    m_tree->SetEmptyListMessage(Tr("No outages recorded"));

    m_tree->OnInitNode = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        m_tree->SetNodeObject(node, node->Index < m_items.size() ? m_items[node->Index].get() : nullptr);
    };
    m_tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType type,
                               QString& text) {
        const TUptimeItem* item = ItemOf(node);
        text = item ? CellText(*item, column, type) : QString();
    };
    m_tree->OnAfterCellPaint = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                      const QRect& cellRect) {
        if (column != colRating)
            return;
        if (const TUptimeItem* item = ItemOf(node))
            PaintStars(canvas, cellRect, UptimeRating(item->MeanPing, item->Downtime));
    };
    m_tree->OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex column,
                                    int& result) {
        const TUptimeItem* x = ItemOf(a);
        const TUptimeItem* y = ItemOf(b);
        result = 0;
        if (!x || !y)
            return;
        switch (column) {
        case colDate: result = Compare(x->Day, y->Day); break;
        case colDowntime: result = Compare(x->Downtime, y->Downtime); break;
        case colBestPing: result = Compare(x->BestPing, y->BestPing); break;
        case colMeanPing: result = Compare(x->MeanPing, y->MeanPing); break;
        case colRating:
            result = Compare(UptimeRating(x->MeanPing, x->Downtime), UptimeRating(y->MeanPing, y->Downtime));
            break;
        default: break;
        }
    };
    m_tree->OnNodeDblClick = [this](TBaseVirtualTree*, const THitInfo& hit) {
        if (hit.HitNode)
            Step("opening the day's details", [this, node = hit.HitNode] { ShowDetails(node); });
    };
    m_tree->OnFocusChanged = [this](TBaseVirtualTree*, PVirtualNode, TColumnIndex) { UpdateActions(); };

    connect(m_cbEnableUptime, &QCheckBox::clicked, this,
            [this] { Step("switching the connection monitor", [this] { cbEnableUptimeClick(); }); });
    connect(acDetails, &QAction::triggered, this,
            [this] { Step("opening the day's details", [this] { ShowDetails(m_tree->FocusedNode()); }); });
    connect(acClearLog, &QAction::triggered, this,
            [this] { Step("clearing the connection log", [this] { acClearLogExecute(); }); });
    connect(acExportPingData, &QAction::triggered, this, [this] {
        Step("exporting the ping data", [this] { ExportData(TUptimeExportKind::Pings); });
    });
    connect(acExportDowntimeData, &QAction::triggered, this, [this] {
        Step("exporting the downtime data", [this] { ExportData(TUptimeExportKind::Downtime); });
    });

    m_star = std::make_unique<QSvgRenderer>(QStringLiteral(":/images/star.svg"));
    m_online = std::make_unique<QSvgRenderer>(QStringLiteral(":/images/uptime_online.svg"));
    m_offline = std::make_unique<QSvgRenderer>(QStringLiteral(":/images/uptime_offline.svg"));

    m_listenerId = m_services->Monitor().Listeners().Add(
        [this](TUptimeMonitor*) { Step("listing the connection log", [this] { LoadData(); }); });
    // The panel shows what the monitor found: painted again when it tells of a round
    // or is switched, and in between at each tick while it counts (FollowTick).
    m_statusListenerId = m_services->Monitor().StatusListeners().Add([this](TUptimeMonitor*) {
        AlignCountWithTick();  // a new count starts here
        m_pbStatus->update();
    });
    m_cbEnableUptime->setChecked(m_services->MonitoringSetting());
    // The switch and the colours follow a change made elsewhere (the settings window).
    connect(&m_services->SettingsChanges(), &TSettingsSignal::Changed, this, [this](TSettingsScope scope) {
        if (scope != TSettingsScope::Everything)
            return;
        m_cbEnableUptime->setChecked(m_services->MonitoringSetting());
        m_pbStatus->update();
    });

    // Window shortcuts: the list takes every key pressed in it, so a key handler of
    // the window would not hear Escape or Enter while the list has the focus.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* details = new QShortcut(QKeySequence(key), this);
        // Enter opens the focused day, as a double click does.
        connect(details, &QShortcut::activated, this, [this] {
            if (m_tree->FocusedNode())
                acDetails->trigger();
        });
    }

    resize(750, 500);
    setMinimumSize(450, 320);
    CenterOnScreen(this);

    Step("listing the connection log", [this] { LoadData(); });
    UpdateActions();
}

TfmUptime::~TfmUptime()
{
    StopFollowingTick();
    if (TUptime* uptime = m_services->MonitorIfExists()) {
        uptime->Listeners().Remove(m_listenerId);
        uptime->StatusListeners().Remove(m_statusListenerId);
    }
    // The nodes must not ask for items that are gone.
    m_tree->OnGetText = nullptr;
    m_tree->OnInitNode = nullptr;
    m_tree->Clear();
}

void TfmUptime::Step(const char* name, const std::function<void()>& body)
{
    TUptimeServices* services = m_services.get();
    QueuedStep(*this, name, body, [services](const QString& text) { services->ShowError(text); });
}

TUptimeItem* TfmUptime::ItemOf(PVirtualNode node)
{
    return node ? m_tree->GetNodeObject<TUptimeItem>(node) : nullptr;
}

void TfmUptime::LoadData()
{
    const std::vector<TUptimeDay> days = LoadUptimeDays(m_services->Db());
    if (days.size() == m_items.size()) {
        // Same number of days: today's row changed at most, so rows, selection and
        // scroll position stay.
        for (size_t i = 0; i < days.size(); ++i)
            *m_items[i] = TUptimeItem(days[i].Day, days[i].BestPing, days[i].MeanPing, days[i].Downtime);
        m_tree->Invalidate();
    } else {
        m_tree->SetRootNodeCount(0);
        m_items.clear();
        for (const TUptimeDay& day : days)
            m_items.push_back(std::make_unique<TUptimeItem>(day.Day, day.BestPing, day.MeanPing, day.Downtime));
        m_tree->SetRootNodeCount(static_cast<quint32>(m_items.size()));
    }
    UpdateActions();
}

void TfmUptime::UpdateActions()
{
    const bool rows = m_tree->RootNodeCount() > 0;
    acDetails->setEnabled(m_tree->FocusedNode() != nullptr);
    acClearLog->setEnabled(rows);
    acExportPingData->setEnabled(rows);
    acExportDowntimeData->setEnabled(rows);
}

void TfmUptime::cbEnableUptimeClick()
{
    m_services->SetMonitoringSetting(m_cbEnableUptime->isChecked());
    m_pbStatus->update();
}

void TfmUptime::ShowDetails(PVirtualNode node)
{
    const TUptimeItem* item = ItemOf(node);
    if (!item)
        return;
    TfmDowntime details(m_services->Db(), item->Day, this);
    m_services->RunModal(details);
}

void TfmUptime::acClearLogExecute()
{
    if (m_tree->RootNodeCount() == 0)
        return;
    if (!m_services->ConfirmClear(Lang().Translate(QStringLiteral("Clear the connection uptime log?"))))
        return;
    ClearUptimeLog(m_services->Db());
    LoadData();
}

void TfmUptime::ExportData(TUptimeExportKind kind)
{
    QString fileName;
    if (!m_services->ChooseExportFile(fileName))
        return;
    // Written beside and renamed over the old file at the end, so a failed export
    // leaves an earlier file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            Format(Lang().Translate(QStringLiteral("Cannot create the file %s: %s")), {fileName, file.errorString()})
                .toStdString());
    const QString caption = windowTitle();
    std::unique_ptr<TReportWriter> writer;
    // The same choice of writer as the lists' "Save to File" (".html" is a page too).
    switch (ReportFileKind(fileName)) {
    case TReportFileKind::HTML: writer = std::make_unique<THTMLReportWriter>(file, caption); break;
    case TReportFileKind::CSV: writer = std::make_unique<TCSVReportWriter>(file); break;
    case TReportFileKind::XML: writer = std::make_unique<TXMLReportWriter>(file); break;
    case TReportFileKind::JSON: writer = std::make_unique<TJSONReportWriter>(file); break;
    case TReportFileKind::Text: writer = std::make_unique<TTextReportWriter>(file); break;
    }
    try {
        ExportUptimeData(m_services->Db(), kind, *writer, caption);
        writer->Finish();
    } catch (const EReportWriteError& error) {
        throw std::runtime_error(Format(Lang().Translate(QStringLiteral("Cannot write the file %s: %s")),
                                        {fileName, QString::fromStdString(error.what())})
                                     .toStdString());
    }
    writer.reset();
    if (!file.commit())
        throw std::runtime_error(Format(Lang().Translate(QStringLiteral("Cannot write the file %s: %s")),
                                        {fileName, file.errorString()})
                                     .toStdString());
}

QString TfmUptime::CellText(const TUptimeItem& item, int column, TVSTTextType type) const
{
    if (type == ttStatic)
        return QString();
    const bool raw = type == ttExportRaw;
    switch (column) {
    case colDate:
        if (raw)
            return ToQDate(item.Day).toString(QStringLiteral("yyyy-MM-dd"));
        return Formatter().FormatDay(item.Day, type == ttNormal);
    case colDowntime:
        if (raw)
            return QString::number(item.Downtime);
        return item.Downtime == 0 ? QString() : Formatter().FormatDuration(item.Downtime);
    case colBestPing: return raw ? QString::number(item.BestPing) : Ms(item.BestPing);
    case colMeanPing: return raw ? QString::number(item.MeanPing) : Ms(item.MeanPing);
    case colRating: {
        const int rating = UptimeRating(item.MeanPing, item.Downtime);
        if (raw)
            return QString::number(rating);
        return type == ttExportDisplay ? QString(rating, QChar(0x2605)) : QString();
    }
    default: return QString();
    }
}

void TfmUptime::PaintStars(QPainter& painter, const QRect& cell, int stars)
{
    const int pad = static_cast<int>(std::lround(3.0 * logicalDpiX() / 96.0));
    const QRect box = cell.adjusted(pad, pad, -pad, -pad);
    if (box.width() <= 0 || box.height() <= 0 || !m_star || !m_star->isValid())
        return;
    const qreal scale = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    QImage image(QSize(static_cast<int>(std::ceil(box.width() * scale)), static_cast<int>(std::ceil(box.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        m_star->setAspectRatioMode(Qt::KeepAspectRatio);
        const int w = std::min(image.width() / 5, image.height() + static_cast<int>(std::lround(pad * scale)));
        for (int i = 0; i < stars; ++i)
            m_star->render(&p, QRectF(i * w, 0, w, image.height()));
    }
    painter.drawImage(QRectF(box), image);
}

namespace {

constexpr int kStatusMargin = 10;

// The panel's two text lines at a size: right of the icon's square, inside the margin;
// the state above, the count below.
struct TStatusText {
    QRect Upper;
    QRect Lower;
};

TStatusText StatusText(const QSize& size)
{
    const int m = kStatusMargin;
    const int w = size.width();
    const int h = size.height();
    const int side = std::min(w, h);
    const QRect text(m + side, m, std::max(0, w - 2 * m - side), std::max(0, h - 2 * m));
    const QRect upper(text.left(), text.top(), text.width(), text.height() / 2);
    return {upper, QRect(text.left(), upper.bottom() + 1, text.width(), text.height() - upper.height())};
}

}  // namespace

void TfmUptime::PaintStatus(QPainter& painter, const QSize& size)
{
    const TSettings& s = m_services->ViewSettings();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    const int m = kStatusMargin;
    const int w = size.width();
    const int h = size.height();
    painter.setPen(ToQColor(s.TextColor));
    painter.setBrush(ToQColor(s.BackColor));
    painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), m, m);
    m_statusTexts.clear();
    const TUptime* uptime = m_services->MonitorIfExists();
    const TUptimeMonitor* monitor = uptime ? uptime->Monitor() : nullptr;
    if (!monitor)
        return;
    const uint8_t state = monitor->State();
    const int side = std::min(w, h);
    QSvgRenderer* icon = state == usDown ? m_offline.get() : m_online.get();
    if (icon && icon->isValid()) {
        // Square icons: the box's height decides, left-aligned in it.
        const int iconSide = std::max(0, side - 2 * m);
        icon->setAspectRatioMode(Qt::KeepAspectRatio);
        icon->render(&painter, QRectF(m, m, iconSide, iconSide));
    }
    const QStringList lines = StatusLines();
    if (lines.size() != 2)
        return;
    const TStatusText text = StatusText(size);
    painter.setPen(ToQColor(s.TextColor));
    m_statusTexts << DrawTextLeftCentred(painter, text.Upper, lines[0])
                  << DrawTextLeftCentred(painter, text.Lower, lines[1]);
    m_countTextWidth = m_statusTexts.back().Rect.width();
}

namespace {

// Whole milliseconds the monitor has been in its state (the clock's own unit: a
// difference of two day numbers may come out a hair under the whole second it is,
// which would show the second before); a clock set back before the change shows no
// negative span.
int64_t StateMSecs(const TUptimeMonitor& monitor)
{
    const TDateTime since = monitor.StateTime();
    return since > kNoDate ? std::max<int64_t>(0, std::llround((Now() - since) * kMSecsPerDay)) : 0;
}

// The monitor whose count the panel shows; null while it shows none.
const TUptimeMonitor* CountingMonitor(const TUptime* uptime)
{
    const TUptimeMonitor* monitor = uptime ? uptime->Monitor() : nullptr;
    if (!monitor || (monitor->State() != usUp && monitor->State() != usDown))
        return nullptr;
    return monitor;
}

}  // namespace

QStringList TfmUptime::StatusLines() const
{
    const TUptimeMonitor* monitor = CountingMonitor(m_services->MonitorIfExists());
    if (!monitor)
        return {};
    const uint8_t state = monitor->State();
    QString first;
    if (state == usUp)
        first = Lang().Translate(QStringLiteral("Online")) + QStringLiteral(": ") +
                Lang().Translate(QStringLiteral("Ping")) + QLatin1Char(' ') + Ms(monitor->LastPing());
    else
        first = Lang().Translate(QStringLiteral("Offline"));
    // Read at the tick's phase once aligned with it (a count not aligned yet: as it is).
    const bool aligned = state == m_countState && monitor->StateTime() == m_countSince;
    const int64_t seconds = ShiftedSeconds(StateMSecs(*monitor), aligned ? m_countShiftMs.value_or(0) : 0);
    const QString second = Lang().Translate(state == usUp ? QStringLiteral("Uptime") : QStringLiteral("Downtime")) +
                           QStringLiteral(": ") +
                           Formatter().FormatDuration(static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX)));
    return {first, second};
}

void TfmUptime::AlignCountWithTick()
{
    const TUptimeMonitor* monitor = CountingMonitor(m_services->MonitorIfExists());
    const std::optional<int64_t> toTick = m_services->Tick().MsToNextTick();
    if (!monitor || !toTick)
        return;
    if (monitor->State() != m_countState || monitor->StateTime() != m_countSince) {
        // A new count (a cut, a return, monitoring switched on): its own phase.
        m_countShiftMs.reset();
        m_countState = monitor->State();
        m_countSince = monitor->StateTime();
    }
    m_countShiftMs = TickAlignedShift(StateMSecs(*monitor), *toTick, m_countShiftMs);
}

void TfmUptime::FollowTick()
{
    if (m_tickListenerId != 0)
        return;
    m_tickListenerId = m_services->Tick().Listeners().Add([this] {
        // Nothing counts: the panel shows what the monitor's news painted.
        if (!CountingMonitor(m_services->MonitorIfExists()))
            return;
        AlignCountWithTick();
        // Only the count's text changes between two rounds: repainted is what it
        // covered and will cover, with a few pixels for the glyphs' edges. A picture
        // of the whole panel (190 kB), or of the count's whole line (58 kB), is more
        // than a quarter of the X connection's send buffer, past which poll() does not
        // call the socket writable: the main thread waited each second for the server
        // to read it, a wake-up of its own.
        const QRect line = StatusText(m_pbStatus->size()).Lower;
        const int width = std::max(m_countTextWidth, fontMetrics().horizontalAdvance(StatusLines().value(1)));
        m_pbStatus->update(QRect(line.left() - 2, line.top(), std::min(line.width(), width + 4) + 2, line.height()));
    });
    // Shown again: the count is read at the tick's phase as it is now.
    m_countShiftMs.reset();
    AlignCountWithTick();
}

void TfmUptime::StopFollowingTick()
{
    if (m_tickListenerId == 0)
        return;
    m_services->Tick().Listeners().Remove(m_tickListenerId);
    m_tickListenerId = 0;
}

void TfmUptime::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A minimised window is still visible to Qt, yet nothing of it can be seen.
    if (!isMinimized())
        FollowTick();
}

void TfmUptime::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hidden: nothing to see, nothing to repaint.
    StopFollowingTick();
}

void TfmUptime::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Minimised: no repaints; restored: counting again.
        if (isMinimized())
            StopFollowingTick();
        else if (isVisible())
            FollowTick();
    }
    // Texts composed here (cells, the panel) are read through the table at paint.
    if (event->type() == QEvent::LanguageChange) {
        m_tree->SetEmptyListMessage(Tr("No outages recorded"));
        m_tree->Invalidate();
        m_pbStatus->update();
    }
}

}  // namespace quellix
