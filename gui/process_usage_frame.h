// The Applications page body of the usage report: one row per application (base
// name and description, every path it ran from), opening into days and hours,
// with its icon, a rank chart below, and the commands Properties, Open File
// Location, Search the Web and Exclude Application. Excluding a row takes its
// traffic out of the stored Applications usage; the row stays, greyed and not
// counted. The window fills the rows; the queries and the exclusion go through
// the window's services.
#pragma once

#include "gui/usage_frame.h"

#include <QString>
#include <memory>

class QAction;

namespace quellix {

class TProcessIconCache;
class TUsageReportServices;

class TProcessData : public TTableData {
public:
    TProcessData(QString name, QString fileName, QString fileBase, QString fileDesc, bool excluded, bool isApplication)
        : TTableData(std::move(name)), FileName(std::move(fileName)), FileBase(std::move(fileBase)),
          FileDesc(std::move(fileDesc)), Excluded(excluded), IsApplication(isApplication)
    {
    }
    QString FileName;  // the newest path of the application
    QString FileBase;
    QString FileDesc;  // the description, or the base name when it has none
    bool Excluded = false;
    bool IsApplication = true;  // false for its day and hour rows
};

// The colour of an excluded row's text: grey on a dark background, silver on a
// light one.
QColor ExcludedRowColor(bool darkMode);
// Column 0: the "Total" row after every other, others by name, ASCII letters
// without case; other columns by amount.
int CompareNamedRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column);

class TfmProcessUsageFrame : public TfmUsageFrame {
    Q_OBJECT
public:
    explicit TfmProcessUsageFrame(QWidget* parent = nullptr);
    ~TfmProcessUsageFrame() override;

    // Set by the window before the first fill.
    void SetServices(TUsageReportServices* services) { m_services = services; }

    QAction* PropertiesAction() const { return m_acProperties; }
    QAction* OpenLocationAction() const { return m_acOpenLocation; }
    QAction* SearchWebAction() const { return m_acSearchWeb; }
    QAction* ExcludedAction() const { return m_acExcluded; }
    // The commands' states for the current selection (as the menu shows them).
    void UpdateActions();
    // Exclude Application, as its menu entry runs it with the check it toggled to.
    void SetExcluded(bool excluded);
    TProcessIconCache* IconCache() const { return m_icons.get(); }

protected:
    TUsageChartBase* CreateChart() override;
    bool IsCounted(const TTableData& data) const override;
    int CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const override;
    bool GetTextColor(const TTreeUsageItem& item, QColor& color) const override;
    bool AllowBar(const TTableData& data) const override;
    bool HasChildRows() const override { return true; }
    std::vector<TUsageRow> GetDays(TDateTime from, TDateTime to, const TTableData& data) override;
    std::vector<TUsageRow> GetHours(TDateTime day, TDateTime dayTo, const TTableData& data) override;
    std::unique_ptr<TTableData> ChildData(const TTableData& parent, const TUsageRow& row) const override;

private:
    // The selected application row's data, or null.
    TProcessData* SelectedApplication() const;
    void ShowProperties();

    TUsageReportServices* m_services = nullptr;
    std::unique_ptr<TProcessIconCache> m_icons;
    TVTImageList* m_iconImages = nullptr;  // the cache's pictures as the tree paints them
    QAction* m_acProperties = nullptr;
    QAction* m_acOpenLocation = nullptr;
    QAction* m_acSearchWeb = nullptr;
    QAction* m_acExcluded = nullptr;
};

// The Computers page body: this computer and every computer of the peer
// exchange, by name, with a rank chart; no drill-down.
class TfmComputerUsageFrame : public TfmUsageFrame {
    Q_OBJECT
public:
    explicit TfmComputerUsageFrame(QWidget* parent = nullptr);

protected:
    TUsageChartBase* CreateChart() override;
    int CompareRows(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const override;
};

}  // namespace quellix
