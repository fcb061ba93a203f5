// The "Connection Monitor" window: switches the program's connection monitor on and
// off, shows its live state in a painted panel, lists one row per recorded day with
// best and mean ping, downtime and a star rating, opens a day's detail window, clears
// the log and exports the raw rows. It never writes rows: the monitor does
// (core/uptime.h). The monitor keeps running after the window closes. The panel is
// painted again when the monitor reports (each round, each switch), when the settings
// change, and, while the window is shown and the panel counts an uptime or a
// downtime, at each of the program's one-second ticks (gui/program_tick.h), the count
// read so that each tick shows the next second; a hidden or minimised window does not
// listen to the tick, and one whose panel counts nothing does not repaint on it. The
// window runs no timer of its own.
#pragma once

#include "core/uptime.h"
#include "gui/common_tree.h"
#include "smarttree/drawn_text.h"

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QDialog;
class QMenu;
class QSvgRenderer;

namespace quellix {

struct TSettings;
class TSettingsSignal;
class TProgramTick;

// What the window works with; the program's own go over the settings, the usage
// database and the program's monitor.
class TUptimeServices {
public:
    // monitoringAllowed: whether this copy may run the monitor now (it records and
    // the network condition holds); empty: always.
    explicit TUptimeServices(std::function<bool()> monitoringAllowed = {});
    virtual ~TUptimeServices();
    virtual TSQLiteDBEx& Db();
    virtual TUptime& Monitor();
    // The switch while it exists (the program frees it at the quit, perhaps before
    // this window); never makes one.
    virtual TUptime* MonitorIfExists();
    virtual bool MonitoringSetting();
    // Stores and saves the setting, then switches the monitor on only where this copy
    // may run it (a paused copy starts it again when it resumes).
    virtual void SetMonitoringSetting(bool enabled);
    // Colours of the status panel.
    virtual const TSettings& ViewSettings();
    // Says when the settings changed (the switch, the colours).
    virtual TSettingsSignal& SettingsChanges();
    // The tick the status panel counts on while the window is shown.
    virtual TProgramTick& Tick();
    // The dialogs of the window; a headless test answers them itself.
    virtual bool ConfirmClear(const QString& text);
    virtual bool ChooseExportFile(QString& fileName);
    virtual void ShowError(const QString& text);
    // Runs the day's detail window modally.
    virtual void RunModal(QDialog& dialog);

private:
    std::function<bool()> m_monitoringAllowed;
};

// One listed day; the node object of its row.
struct TUptimeItem {
    TUptimeItem() = default;
    TUptimeItem(TDateTime day, int32_t bestPing, int32_t meanPing, int32_t downtime)
        : Day(day), BestPing(bestPing), MeanPing(meanPing), Downtime(downtime) {}
    TDateTime Day = kNoDate;
    int32_t BestPing = 0;  // ms
    int32_t MeanPing = 0;  // ms
    int32_t Downtime = 0;  // s
};

class TfmUptime : public QWidget {
    Q_OBJECT
public:
    enum TColumn : int { colDate = 0, colDowntime, colBestPing, colMeanPing, colRating };

    // services: null for the program's own.
    explicit TfmUptime(std::unique_ptr<TUptimeServices> services = nullptr, QWidget* parent = nullptr);
    ~TfmUptime() override;

    QAction* acDetails = nullptr;
    QAction* acClearLog = nullptr;
    QAction* acExportPingData = nullptr;
    QAction* acExportDowntimeData = nullptr;

    TCommonTree* Tree() const { return m_tree; }
    QCheckBox* EnableBox() const { return m_cbEnableUptime; }
    QWidget* StatusPanel() const { return m_pbStatus; }
    const std::vector<std::unique_ptr<TUptimeItem>>& Items() const { return m_items; }
    // The item a row shows (null for a row of no item).
    TUptimeItem* ItemOf(PVirtualNode node);

    // Reads the days again; rows, selection and scroll position stay while the
    // number of days is unchanged.
    void LoadData();
    void cbEnableUptimeClick();
    void ShowDetails(PVirtualNode node);
    void acClearLogExecute();
    void ExportData(TUptimeExportKind kind);
    // Enabled states of the actions.
    void UpdateActions();
    QString CellText(const TUptimeItem& item, int column, TVSTTextType type) const;
    // The status panel's picture at size (device pixels = size * scale).
    void PaintStatus(QPainter& painter, const QSize& size);
    // The panel's two text lines as painted now ("Offline", "Downtime: 5s"); empty
    // while the monitor is off or has not finished a round.
    QStringList StatusLines() const;

    // --- The tests' view: what the program itself never calls ---
    // True while the window listens to the tick (shown and not minimised).
    bool FollowsTheTick() const { return m_tickListenerId != 0; }
    // The panel's text lines as its last paint drew them (none while it shows none).
    const TDrawnTexts& StatusTexts() const { return m_statusTexts; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Listens to the tick from now on (the window can be seen), or no longer.
    void FollowTick();
    void StopFollowingTick();
    // Chooses the shift the count is read with, or follows the tick's schedule with
    // it (see TickAlignedShift): chosen afresh when the count starts or starts being
    // shown.
    void AlignCountWithTick();
    void PaintStars(QPainter& painter, const QRect& cell, int stars);
    void Step(const char* name, const std::function<void()>& body);

    std::unique_ptr<TUptimeServices> m_services;
    QCheckBox* m_cbEnableUptime = nullptr;
    QWidget* m_pbStatus = nullptr;
    TCommonTree* m_tree = nullptr;
    QMenu* m_popup = nullptr;
    std::unique_ptr<QSvgRenderer> m_star;
    std::unique_ptr<QSvgRenderer> m_online;
    std::unique_ptr<QSvgRenderer> m_offline;
    // Pointers are the rows' node objects: an item lives as long as its row.
    std::vector<std::unique_ptr<TUptimeItem>> m_items;
    int m_listenerId = 0;
    int m_statusListenerId = 0;
    int m_tickListenerId = 0;
    // The shift the count is read with, and the count it was chosen for (the
    // monitor's state and its start); none: chosen afresh at the next alignment.
    std::optional<int64_t> m_countShiftMs;
    uint8_t m_countState = usUnknown;
    TDateTime m_countSince = kNoDate;
    // How wide the count's text was last painted (what a tick's repaint covers).
    int m_countTextWidth = 0;
    TDrawnTexts m_statusTexts;
};

}  // namespace quellix
