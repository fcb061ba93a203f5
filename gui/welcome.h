// The first-run window: the interface language (switched live as the user picks one)
// and the tracking mode. Closing it hands both to the main form, which stores them
// and starts monitoring; the window itself stores nothing.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>

namespace quellix {

class TSvgPaintBox;

class TfmWelcome : public QWidget {
    Q_OBJECT
public:
    // applicationsAvailable: whether applications can be tracked on this computer;
    // without it the second mode cannot be chosen.
    explicit TfmWelcome(bool applicationsAvailable, QWidget* parent = nullptr);

    QLabel* lblLang;
    QComboBox* cmbLang;
    QGroupBox* rgMode;
    QRadioButton* rbModeAdapters;
    QRadioButton* rbModeApplications;
    QLabel* lblFinish;
    TSvgPaintBox* pbTray;
    QPushButton* btFinish;

    // The main form's translation of this window, run after each language switch.
    std::function<void(QWidget* sender)> OnTranslate;
    // Runs when the window closes, however it is closed.
    std::function<void(TfmWelcome* sender)> OnClose;

    // The mode chosen: 0 adapters or router, 1 applications.
    int ModeIndex() const { return rbModeApplications->isChecked() ? 1 : 0; }
    QString SelectedLanguage() const { return cmbLang->currentText(); }

    // Selects the language picked in the list and translates the window anew.
    void cmbLangChange();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Enter presses Continue, as in a dialog, wherever the focus is.
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quellix
