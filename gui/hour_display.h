// The weekly peak-hours grid: 7 days (Monday first) by 24 hours, each cell peak,
// off-peak or unmetered, with a colour legend on the right. Clicking a cell steps
// its status; dragging paints the status of the first click. Loads from and saves to
// table HOUR through the database module; the colours are the caller's settings.
#pragma once

#include "core/common.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

namespace quellix {

class TQuellixDB;

class THourDisplay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDays = 7;
    static constexpr int kHours = 24;

    explicit THourDisplay(QWidget* parent = nullptr);

    // Grid row (Monday = 0 .. Sunday = 6) of a HOUR.WEEK_DAY (Sunday = 0), and back.
    static int RowOfWeekDay(int weekDay);
    static int WeekDayOfRow(int row);
    // The short name of a row's day in the interface language.
    static QString DayName(int row);

    THourStatus GetCell(int row, int hour) const;
    QColor Color(THourStatus index) const { return m_colors[index]; }
    void SetColor(THourStatus index, const QColor& color);
    // A cell was changed by the user since creation; stays set after a save.
    bool Modified() const { return m_modified; }

    // Cells without a row keep their value. Database errors propagate.
    void LoadFromDB(TQuellixDB& db);
    // Nothing unless Modified; then only the hours whose stored status differs are
    // written, in one transaction. The number of rows changed. Errors propagate
    // after the rollback.
    int SaveToDB(TQuellixDB& db);

    // The cell under a client point, false outside the grid. A point on the line two
    // hours share belongs to the earlier hour, one on the line two days share to
    // the later day.
    bool HitTest(const QPoint& point, int& row, int& hour) const;
    QRect CellRect(int row, int hour) const;
    QRect LegendRect(THourStatus index) const { return m_legendRects[index]; }
    QString HoverText() const { return m_hoverText; }
    // Where the hover text was drawn at the last paint, under the legend.
    QRect HoverTextRect() const { return m_hoverRect; }
    // The tooltip of a client point: the cell's day, hour and status, and on the
    // current hour what its marker means; empty outside the grid.
    QString ToolTipAt(const QPoint& point) const;
    // Hours whose number stands above the grid: every hour, or every third (0, 3,
    // .. 21) when the columns are too narrow.
    int HourLabelStep() const;

    // Fired after a click changed a cell.
    std::function<void()> OnChange;
    // Asks the user for a colour, preset to `color`; true with the choice. The
    // system colour dialog unless a test installs another.
    std::function<bool(QColor& color)> PickColor;

    QSize sizeHint() const override { return {560, 180}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString Caption(int status) const;
    // "Wed 15:00 - 15:59" and the cell's status on a second line.
    QString CellDescription(int row, int hour) const;
    int Scaled(int pixels) const;
    // The legend column: the widest caption plus the day-label width, or wider where
    // the widest description of a cell needs it (it is drawn whole under the legend).
    int LegendWidth() const;
    QRect CellRect(int row, int hour, int legendWidth) const;
    // The row of hour numbers above the grid.
    int HourLabelHeight() const;

    std::array<std::array<THourStatus, kHours>, kDays> m_cells{};
    std::array<QColor, 3> m_colors;
    std::array<QRect, 3> m_legendRects{};
    QRect m_hoverRect;
    int m_dayLabelWidth = 40;
    int m_hoverRow = -1;
    int m_hoverCol = -1;
    QString m_hoverText;
    bool m_dragging = false;
    THourStatus m_dragStatus = hsOnPeakHour;
    bool m_modified = false;
};

}  // namespace quellix
