// The "Speed Test" window: starts and stops tests of the program's speed test
// (core/speed_test_auto.h), shows the running phase and live rate in a gauge, the
// public address and test server in a small panel, and the stored results as a list
// with a star rating; it clears and saves the list and opens the schedule dialog.
// The test belongs to the program, not to the window: closing it leaves a test
// running, and its result is stored all the same.
#pragma once

#include "core/db.h"
#include "gui/common_tree.h"
#include "smarttree/drawn_text.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QSvgRenderer;
class QToolBar;

namespace quellix {

class TAutoSpeedTest;
class TStateSwitch;
struct TSettings;

// What the window works with; the program's own go over the settings, the usage
// database and the program's speed test.
class TSpeedTestServices {
public:
    virtual ~TSpeedTestServices();
    // Created on first use (which asks the service for the server information).
    virtual TAutoSpeedTest& Tester();
    virtual std::vector<TSpeedTestItem> LoadRows();
    virtual void ClearRows();
    virtual void GetSchedule(bool& enabled, int32_t& minutes);
    // Stores and saves.
    virtual void SetSchedule(bool enabled, int32_t minutes);
    // Colours, display order and unit.
    virtual const TSettings& ViewSettings();
    // The dialogs of the window; a headless test answers them itself.
    virtual bool ConfirmYesNo(const QString& text);
    virtual bool ConfirmClear(QWidget* owner, const QString& text);
    virtual bool EditSchedule(QWidget* owner, bool& enabled, int32_t& minutes);
    // A failure of a step of owner (a save after its file dialog, say), in a box on owner.
    virtual void ShowError(QWidget* owner, const QString& text);
};

// Stars (1 to 5) of a result: the weakest of its ping, download and upload classes.
// Rates in bytes per second, ping in ms.
int SpeedRating(int32_t pingMs, int64_t downBytesPerSecond, int64_t upBytesPerSecond);

enum TSpeedType : int { stAverage = 0, stMaximum = 1 };

// The window's information panel: two lines with an icon each.
class TConnInfo : public QWidget {
    Q_OBJECT
public:
    explicit TConnInfo(QWidget* parent = nullptr);
    QString AddressText() const { return m_addressText; }
    QString ServerText() const { return m_serverText; }
    void SetAddressText(const QString& text);
    void SetServerText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_addressText;
    QString m_serverText;
};

class TfmSpeedTest : public QWidget {
    Q_OBJECT
public:
    // services: null for the program's own.
    explicit TfmSpeedTest(std::unique_ptr<TSpeedTestServices> services = nullptr, QWidget* parent = nullptr);
    ~TfmSpeedTest() override;

    QAction* acStart = nullptr;
    QAction* acSave = nullptr;
    QAction* acSchedule = nullptr;
    QAction* acClear = nullptr;
    QAction* acRefresh = nullptr;

    TCommonTree* Tree() const { return m_tree; }
    TConnInfo* ConnInfo() const { return m_connInfo; }
    TStateSwitch* SpeedType() const { return m_speedType; }
    QWidget* Gauge() const { return m_gauge; }
    const std::vector<TSpeedTestItem>& Items() const { return m_items; }
    // In the running state (the start action reads "Stop").
    bool ShowsRunning() const { return m_running; }

    void acStartExecute();
    void acRefreshExecute();
    void acClearExecute();
    void acScheduleExecute();
    // The enabled states of the actions, from the test's state.
    void UpdateActions();
    void LoadList();
    // The value shown for a row under the speed type.
    int64_t ShownIn(const TSpeedTestItem& row) const;
    int64_t ShownOut(const TSpeedTestItem& row) const;
    QString CellText(const TSpeedTestItem& row, int column, TVSTTextType type) const;
    // Paints the gauge into a picture of its size (tests look at it).
    void PaintGauge(QPainter& painter, const QSize& size);

    // --- The tests' view: what the program itself never calls ---
    // The gauge's text as its last paint drew it (none while it shows none).
    const TDrawnTexts& GaugeTexts() const { return m_gaugeTexts; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void RegisterListeners();
    void RemoveListeners();
    void StateUpdate();
    void ReadyState();
    void RunningState();
    void FillInfo();
    void Finished();
    void TranslateOwnTexts();
    void PaintStars(QPainter& painter, const QRect& cell, int stars);
    void Step(const char* name, const std::function<void()>& body);

    std::unique_ptr<TSpeedTestServices> m_services;
    // The program's test, while it exists (it is freed at the quit, perhaps before
    // this window).
    TAutoSpeedTest* Tester() const { return m_testerLife.expired() ? nullptr : m_tester; }
    TAutoSpeedTest* m_tester = nullptr;
    std::weak_ptr<void> m_testerLife;
    int m_listenerIds[4] = {};
    QLabel* m_lblInfo = nullptr;
    QToolBar* m_toolBar = nullptr;
    QWidget* m_gauge = nullptr;
    QWidget* m_pnSpeedType = nullptr;
    TStateSwitch* m_speedType = nullptr;
    TConnInfo* m_connInfo = nullptr;
    TCommonTree* m_tree = nullptr;
    QTimer m_tmState;
    std::unique_ptr<QSvgRenderer> m_star;
    std::vector<TSpeedTestItem> m_items;
    int64_t m_maxAvgIn = 0;
    int64_t m_maxAvgOut = 0;
    int64_t m_maxMaxIn = 0;
    int64_t m_maxMaxOut = 0;
    int m_dotCounter = 0;
    TDrawnTexts m_gaugeTexts;
    double m_openTime = 0;
    bool m_running = false;
    bool m_infoFailed = false;
};

}  // namespace quellix
