// The About window: the logo, the version (a click opens the maker's web site), a
// summary of what the program has recorded since installation and a button that
// checks for a newer version. The figures come in
// as a record, read from the usage database by ReadAboutStats.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace quellix {

class TQuellixDB;
class TSvgPaintBox;

// What the summary reports.
struct TAboutStats {
    bool HasUsage = false;  // any usage row at all
    int64_t Total = 0;
    int64_t DataIn = 0;
    int64_t DataOut = 0;
    int32_t Days = 0;
    int32_t ProcessCount = 0;
    bool HasSpeeds = false;  // a speed test has run
    int64_t MaxIn = 0;       // bytes per second
    int64_t MaxOut = 0;
    double UptimePercent = -1;  // negative: the uptime monitor recorded nothing
};

// Reads the figures, one query at a time under the database lock; raises on errors.
TAboutStats ReadAboutStats(TQuellixDB& db);
// The summary text, each line translated and then formatted, the blocks parted by
// "\n \n"; empty without usage.
QString AboutStatsText(const TAboutStats& stats);

class TfmAbout : public QWidget {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* parent = nullptr);

    // Fills the summary; hides its box when there is nothing to report.
    void SetStats(const TAboutStats& stats);

    TSvgPaintBox* imLogo;
    QLabel* lbVersion;
    QGroupBox* gbStats;
    QLabel* lbStats;
    QPushButton* btCheckUpdates;

    // A click on the version line.
    std::function<void()> OnVersionClick;
    // A click on "Check for Updates".
    std::function<void()> OnCheckUpdates;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape closes the window, as it closes the program's dialogs.
    void keyPressEvent(QKeyEvent* event) override;
    // A language switch: the version line and the summary are composed again.
    void changeEvent(QEvent* event) override;

private:
    void SetVersionText();

    TAboutStats m_stats;
};

}  // namespace quellix
