// The "Downtime" window of one day, opened modally from the connection monitor
// window: a chart of the day's average ping per hour and the list of its outages
// with start and length. A snapshot read when it opens; it never refreshes and
// writes nothing.
#pragma once

#include "general/date_time.h"
#include "gui/common_tree.h"

#include <QDialog>
#include <cstdint>
#include <memory>
#include <vector>

class QLabel;

namespace quellix {

class TSQLiteDBEx;
class TUsageTimeChart;

// One outage; the node object of its row.
struct TDowntimeItem {
    TDowntimeItem() = default;
    TDowntimeItem(TDateTime started, int32_t duration) : Started(started), Duration(duration) {}
    TDateTime Started = kNoDate;  // time of day
    int32_t Duration = 0;         // s
};

class TfmDowntime : public QDialog {
    Q_OBJECT
public:
    enum TColumn : int { colTime = 0, colDuration };

    // Reads the day at once; database errors leave the constructor (nothing shown).
    TfmDowntime(TSQLiteDBEx& db, TDateTime day, QWidget* owner = nullptr);
    ~TfmDowntime() override;

    TDateTime Day() const { return m_day; }
    TUsageTimeChart* Chart() const { return m_chart; }
    TCommonTree* Tree() const { return m_tree; }
    const std::vector<std::unique_ptr<TDowntimeItem>>& Items() const { return m_items; }
    QString CellText(const TDowntimeItem& item, int column, TVSTTextType type) const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateChart();
    void LoadPings(TSQLiteDBEx& db);
    void LoadOutages(TSQLiteDBEx& db);
    void TranslateOwnTexts();

    const TDateTime m_day;
    TUsageTimeChart* m_chart = nullptr;
    TCommonTree* m_tree = nullptr;
    QLabel* m_dbTitle = nullptr;
    QLabel* m_dbBottom = nullptr;
    std::vector<std::unique_ptr<TDowntimeItem>> m_items;
};

}  // namespace quellix
