// The Add/Edit dialog of one automatic report: delivery type and target, format,
// frequency and the tables to include. It reads a report in and writes it back only
// when its opener asks after OK; it checks that a target is given and a table chosen,
// nothing about the target's form (the run reports what is wrong with it).
#pragma once

#include "gui/base_dialog.h"

#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QToolButton;

namespace quellix {

class TAutoReport;
class TLabeledEdit;

class TfmAutoReportsEdit : public TfmBaseDialog {
    Q_OBJECT
public:
    explicit TfmAutoReportsEdit(QWidget* owner = nullptr);

    void LoadFromReport(const TAutoReport& report);
    void SaveToReport(TAutoReport& report) const;

    // The save dialog of the browse button; true with the chosen path. Tests replace it.
    std::function<bool(QString& fileName)> OnChooseFile;
    // The e-mail settings dialog with the address; true with the address to keep.
    std::function<bool(QString& address)> OnEmailSettings;

    void sbBrowseClick();
    void btEmailSettingsClick();
    void ValidateInput(bool& ok) override;
    // The target's label, placeholder and the two buttons after a type change.
    void UpdateTargetHints();
    // The browse dialog's filter, the chosen format's files first, and its extension
    // (with the dot).
    QString FileFilter() const;
    QString FileExtension() const;

    QComboBox* cmbReportType() const { return m_cmbReportType; }
    QComboBox* cmbReportFormat() const { return m_cmbReportFormat; }
    QComboBox* cmbReportFrequency() const { return m_cmbReportFrequency; }
    TLabeledEdit* leReportTarget() const { return m_leReportTarget; }
    QToolButton* sbBrowse() const { return m_sbBrowse; }
    QPushButton* btEmailSettings() const { return m_btEmailSettings; }
    QGroupBox* cgContent() const { return m_cgContent; }
    QCheckBox* ContentItem(int index) const { return m_contentItems[index]; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QComboBox* m_cmbReportType;
    TLabeledEdit* m_leReportTarget;
    QToolButton* m_sbBrowse;
    QComboBox* m_cmbReportFormat;
    QComboBox* m_cmbReportFrequency;
    QGroupBox* m_cgContent;
    QCheckBox* m_contentItems[5];
    QPushButton* m_btEmailSettings;
    // What was typed for each type, so a switch of the type neither carries an
    // address into the file field nor loses it; and the type the field shows.
    QString m_targets[3];
    int m_targetType = -1;
};

}  // namespace quellix
