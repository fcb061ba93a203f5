// The peak-hours grid; see hour_display.h.
#include "gui/hour_display.h"

#include "core/db.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/str_format.h"

#include <QColorDialog>
#include <QLocale>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

namespace quellix {

namespace {

constexpr const char* kCaptions[3] = {"Peak", "Off-peak", "Unmetered"};

// Default colours until the caller sets the settings' ones.
const QColor kDefaultColors[3] = {QColor(0xe0, 0x40, 0x40), QColor(0x40, 0xb0, 0x40), QColor(0xc0, 0xc0, 0xc0)};

}  // namespace

QString THourDisplay::DayName(int row)
{
    // Row 0 is Monday, which is Qt's day 1. The names are words of the interface, so
    // they come in its language whatever the formats' locale.
    return TLanguage::LocaleForLanguage(Lang().CurrentLanguage()).dayName(row + 1, QLocale::ShortFormat);
}

THourDisplay::THourDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hdPeakHours"));
    setMouseTracking(true);
    m_dayLabelWidth = Scaled(40);
    for (int i = 0; i < 3; ++i)
        m_colors[static_cast<size_t>(i)] = kDefaultColors[i];
    // A visible pattern until LoadFromDB replaces it.
    for (int row = 0; row < kDays; ++row)
        for (int hour = 0; hour < kHours; ++hour)
            m_cells[static_cast<size_t>(row)][static_cast<size_t>(hour)] =
                static_cast<THourStatus>((row * kHours + hour) % 3);
    PickColor = [this](QColor& color) {
        const QColor chosen = QColorDialog::getColor(color, this);
        if (!chosen.isValid())
            return false;
        color = chosen;
        return true;
    };
}

int THourDisplay::RowOfWeekDay(int weekDay)
{
    return (weekDay + 6) % 7;
}

int THourDisplay::WeekDayOfRow(int row)
{
    return (row + 1) % 7;
}

THourStatus THourDisplay::GetCell(int row, int hour) const
{
    return m_cells[static_cast<size_t>(row)][static_cast<size_t>(hour)];
}

void THourDisplay::SetColor(THourStatus index, const QColor& color)
{
    m_colors[index] = color;
    update();
}

void THourDisplay::LoadFromDB(TQuellixDB& db)
{
    for (const TQuellixDB::THourRow& row : db.ReadHourStatuses()) {
        if (row.WeekDay < 0 || row.WeekDay >= kDays || row.Hour < 0 || row.Hour >= kHours)
            continue;  // not a cell of the grid
        m_cells[static_cast<size_t>(RowOfWeekDay(row.WeekDay))][static_cast<size_t>(row.Hour)] = row.Status;
    }
    update();
}

int THourDisplay::SaveToDB(TQuellixDB& db)
{
    if (!m_modified)
        return 0;
    std::vector<TQuellixDB::THourRow> rows;
    rows.reserve(kDays * kHours);
    for (int row = 0; row < kDays; ++row)
        for (int hour = 0; hour < kHours; ++hour)
            rows.push_back({WeekDayOfRow(row), hour, GetCell(row, hour)});
    return db.WriteHourStatuses(rows);
}

int THourDisplay::Scaled(int pixels) const
{
    return static_cast<int>(std::lround(pixels * logicalDpiX() / 96.0));
}

QString THourDisplay::Caption(int status) const
{
    return Lang().Translate(QString::fromLatin1(kCaptions[status]));
}

QString THourDisplay::CellDescription(int row, int hour) const
{
    return Format(QStringLiteral("%s %d:00 - %d:59\n%s"), {DayName(row), hour, hour, Caption(GetCell(row, hour))});
}

int THourDisplay::LegendWidth() const
{
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (int i = 0; i < 3; ++i)
        widest = std::max(widest, metrics.horizontalAdvance(Caption(i)));
    // The hover text's first line, "Thu 13:00 - 13:59", is wider than the captions in
    // most languages: the column takes its widest day and widest hours (measured
    // apart, which is never narrower than together), so that it shows whole.
    int widestDay = 0;
    for (int row = 0; row < kDays; ++row)
        widestDay = std::max(widestDay, metrics.horizontalAdvance(DayName(row) + QLatin1Char(' ')));
    int widestHours = 0;
    for (int hour = 0; hour < kHours; ++hour)
        widestHours = std::max(widestHours, metrics.horizontalAdvance(Format(QStringLiteral("%d:00 - %d:59"), {hour, hour})));
    // The text starts 10 px into the column and keeps a little from the edge.
    return std::max(widest + m_dayLabelWidth, Scaled(10) + widestDay + widestHours + Scaled(4));
}

int THourDisplay::HourLabelHeight() const
{
    return fontMetrics().height() + Scaled(2);
}

int THourDisplay::HourLabelStep() const
{
    // Every hour when its number fits over its column, else every third.
    const QRect first = CellRect(0, 0);
    return fontMetrics().horizontalAdvance(QStringLiteral("23")) + Scaled(4) <= first.width() - 1 ? 1 : 3;
}

QRect THourDisplay::CellRect(int row, int hour) const
{
    return CellRect(row, hour, LegendWidth());
}

QRect THourDisplay::CellRect(int row, int hour, int legendWidth) const
{
    const QRect client = rect();
    const int left = client.left() + m_dayLabelWidth;
    const int right = client.right() + 1 - legendWidth;
    // The hours' numbers take a row above the days.
    const int top = client.top() + HourLabelHeight();
    const double w = (right - 1 - left) / double(kHours);
    const double h = (client.bottom() + 1 - 1 - top) / double(kDays);
    // Cells overlap by one pixel so that neighbours share one outline.
    const int cellLeft = static_cast<int>(std::ceil(hour * w)) + m_dayLabelWidth;
    const int cellRight = static_cast<int>(std::ceil(cellLeft + w + 1));
    const int cellTop = top + static_cast<int>(std::ceil(row * h));
    const int cellBottom = static_cast<int>(std::ceil(cellTop + h + 1));
    // Right and bottom are exclusive edges here, as QRect's constructor from two
    // points would make them inclusive.
    return QRect(cellLeft, cellTop, cellRight - cellLeft, cellBottom - cellTop).intersected(client);
}

bool THourDisplay::HitTest(const QPoint& point, int& row, int& hour) const
{
    bool found = false;
    const int legendWidth = LegendWidth();
    for (int r = 0; r < kDays; ++r)
        for (int c = 0; c < kHours; ++c)
            if (CellRect(r, c, legendWidth).contains(point)) {
                row = r;
                hour = c;
                found = true;
                break;  // the earlier hour wins; a later day replaces an earlier one
            }
    return found;
}

void THourDisplay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client = rect();
    const int legendWidth = LegendWidth();
    const QDateTime now = NowDateTime();
    const int todayRow = now.date().dayOfWeek() - 1;
    const int nowHour = now.time().hour();
    const QColor line = palette().color(QPalette::WindowText);

    painter.setPen(line);
    const int step = HourLabelStep();
    for (int hour = 0; hour < kHours; hour += step) {
        const QRect cell = CellRect(0, hour, legendWidth);
        // Centred over the column, free to overhang its neighbours a little.
        const QRect label(cell.center().x() - cell.width(), client.top(), 2 * cell.width(), HourLabelHeight());
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(hour));
    }
    for (int row = 0; row < kDays; ++row) {
        QRect label = CellRect(row, 0, legendWidth);
        label.setLeft(5);
        label.setRight(m_dayLabelWidth - 5);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, DayName(row));
    }

    // The outline stays black on both palettes: the cell colours are the user's and
    // need the same frame whatever the theme.
    painter.setPen(Qt::black);
    for (int row = 0; row < kDays; ++row)
        for (int hour = 0; hour < kHours; ++hour) {
            const QRect cell = CellRect(row, hour, legendWidth);
            painter.setBrush(m_colors[GetCell(row, hour)]);
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
            if (row == todayRow && hour == nowHour)
                painter.fillRect(cell.adjusted(5, 5, -5, -5), Qt::black);
        }

    const int legendLeft = client.right() + 1 - legendWidth + Scaled(10);
    for (int i = 0; i < 3; ++i) {
        const int top = client.top() + i * Scaled(20);
        const QRect swatch(legendLeft, top, Scaled(20), Scaled(15));
        m_legendRects[static_cast<size_t>(i)] = swatch;
        painter.setPen(Qt::black);
        painter.setBrush(m_colors[static_cast<size_t>(i)]);
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        painter.setPen(line);
        painter.drawText(QRect(legendLeft + Scaled(25), top, legendWidth, swatch.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Caption(i));
    }
    // The description of the cell under the mouse, on the widget's own background:
    // nothing at all until the mouse has been over a cell.
    m_hoverRect = QRect(legendLeft, client.top() + Scaled(60), client.right() - legendLeft, client.height());
    painter.setPen(line);
    painter.drawText(m_hoverRect, Qt::AlignLeft | Qt::AlignTop, m_hoverText);
}

QString THourDisplay::ToolTipAt(const QPoint& point) const
{
    int row = 0;
    int hour = 0;
    if (!HitTest(point, row, hour))
        return {};
    QString text = CellDescription(row, hour);
    const QDateTime now = NowDateTime();
    if (row == now.date().dayOfWeek() - 1 && hour == now.time().hour())
        text += QLatin1Char('\n') + Tr("The filled square marks the current hour.");
    return text;
}

bool THourDisplay::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = ToolTipAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void THourDisplay::mousePressEvent(QMouseEvent* event)
{
    int row = 0;
    int hour = 0;
    if (event->button() != Qt::LeftButton || !HitTest(event->position().toPoint(), row, hour))
        return;
    THourStatus& cell = m_cells[static_cast<size_t>(row)][static_cast<size_t>(hour)];
    cell = static_cast<THourStatus>((cell + 1) % 3);
    m_dragging = true;
    m_dragStatus = cell;
    m_modified = true;
    if (OnChange)
        OnChange();
    update();
}

void THourDisplay::mouseMoveEvent(QMouseEvent* event)
{
    int row = 0;
    int hour = 0;
    if (!HitTest(event->position().toPoint(), row, hour) || (row == m_hoverRow && hour == m_hoverCol))
        return;
    if (m_dragging) {
        m_cells[static_cast<size_t>(row)][static_cast<size_t>(hour)] = m_dragStatus;
        m_modified = true;
    }
    m_hoverRow = row;
    m_hoverCol = hour;
    m_hoverText = CellDescription(row, hour);
    update();
}

void THourDisplay::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
    update();
}

void THourDisplay::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    for (int i = 0; i < 3; ++i) {
        if (!m_legendRects[static_cast<size_t>(i)].contains(point))
            continue;
        QColor color = m_colors[static_cast<size_t>(i)];
        if (PickColor && PickColor(color))
            m_colors[static_cast<size_t>(i)] = color;
        update();
        return;
    }
    // A double-click on a cell steps it once more, as two clicks would.
    mousePressEvent(event);
}

}  // namespace quellix
