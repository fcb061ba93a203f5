// The advanced settings that have no place in the settings window, as a grid of
// name and value: the values are read back into the settings in memory whenever the
// window closes, whatever way (there is no OK or Cancel); they reach the database
// with the settings window's next save. Out-of-range and non-numeric values fall
// back to the key's default or limit, never to garbage.
#pragma once

#include <QDialog>
#include <QString>

class QTableWidget;

namespace quellix {

class THidden;

class TfmHiddenSettings : public QDialog {
    Q_OBJECT
public:
    // The rows in their order.
    enum TRow { hrSmoothGraph, hrMeanSamples, hrNumberOfDecimals, hrThousandSeparator, hrGraphDataFile,
                hrGraphDataPeriod, hrCustomRanges, hrOriginAxis, hrCount };

    // Edits `hidden`, which must outlive the window; written back when it closes.
    explicit TfmHiddenSettings(THidden& hidden, QWidget* owner = nullptr);
    ~TfmHiddenSettings() override;

    // Shows the window modally over the program's settings (Settings().Hidden).
    static void Execute(QWidget* owner = nullptr);

    QTableWidget* veHiddenSettings() const { return m_grid; }

    // The row's key (its English name, also its caption), its value as shown, and the
    // value the text stands for, stored into `hidden`.
    static QString RowKey(int row);
    static QString RowText(int row, const THidden& hidden);
    static void ReadRow(int row, const QString& text, THidden& hidden);
    // A pick-list row ("True" / "False").
    static bool IsBooleanRow(int row);
    // The value differs from the default (drawn in bold).
    static bool IsNonDefault(int row, const QString& text);
    // The custom ranges text is usable; otherwise `error` says why.
    static bool CheckRanges(const QString& text, QString& error);

    // Writes every row back into the settings (also done when the window closes).
    void StoreValues();

    // The column captions in the current language (also at every showing).
    void TranslateHeader();

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    void UpdateBold(int row);

    THidden& m_hidden;
    QTableWidget* m_grid;
    bool m_stored = false;
};

}  // namespace quellix
