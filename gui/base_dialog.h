// The base of the program's modal dialogs and the OK/Cancel button frame along their
// bottom edge. OK closes a dialog only when its ValidateInput agrees; a uniform
// "%s is required" check serves mandatory text fields; further buttons go left of OK.
// The base decides nothing about a dialog's content and reads nothing back: openers
// do that after an accepted exec(). It holds the one waiting state of dialogs whose
// work runs as a job: the jobs' cancel token and an OK that waits for their answer.
#pragma once

#include "general/job_runner.h"

#include <QDialog>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quellix {

class TLabeledEdit;

// The button row: Cancel at the right edge, OK left of it, added buttons further left.
class TfmModalButtons : public QWidget {
    Q_OBJECT
public:
    // Design sizes of the two standard buttons and the gap left of each button.
    static constexpr int kButtonWidth = 94;
    static constexpr int kButtonHeight = 31;
    static constexpr int kButtonSpacing = 18;

    explicit TfmModalButtons(QWidget* parent = nullptr);

    QPushButton* btOK() const { return m_btOK; }
    QPushButton* btCancel() const { return m_btCancel; }

    // A new button left of those already there, at least as large as OK and grown to
    // its caption. The caller passes a translated caption and connects it.
    QPushButton* AddButton(const QString& caption);

private:
    QHBoxLayout* m_fpFlowPanel;
    QPushButton* m_btOK;
    QPushButton* m_btCancel;
};

class TfmBaseDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog's border around its content and button row.
    static constexpr int kBorderWidth = 15;

    explicit TfmBaseDialog(QWidget* owner = nullptr);
    // Abandons the dialog's jobs: their answers are dropped.
    ~TfmBaseDialog() override;

    TfmModalButtons* fmModalControls() const { return m_buttons; }
    // Where a dialog puts its own controls, above the button row.
    QVBoxLayout* ContentLayout() const { return m_content; }

    // OK's handler: closes with OK only when ValidateInput agrees.
    void OKButtonClick();
    // Refuses by showing its own message first and setting ok to false.
    virtual void ValidateInput(bool& ok);

    QPushButton* AddButton(const QString& caption) { return m_buttons->AddButton(caption); }

    // The first enabled field whose text is empty is reported as "%s is required"
    // with its name, gets the focus, and the answer is false. Disabled fields and
    // widgets without a "text" property are skipped. names pairs with controls.
    static bool CheckRequiredControls(const QList<QWidget*>& controls, const QStringList& names);
    // The same for labelled edits, each named by its label.
    static bool CheckRequiredEdits(std::initializer_list<TLabeledEdit*> edits);

protected:
    void showEvent(QShowEvent* event) override;

    // The progress line of a dialog whose work runs on a worker: the translated text
    // shown in label with a busy cursor, or with null the line hidden and the cursor
    // back.
    void ShowProgress(QLabel* label, const char* text);

    // The waiting state of a dialog whose job (a test, a query) runs on the job
    // runner. The one token of the dialog's jobs, set by Cancel and when the dialog
    // goes, so that their answers are dropped.
    const TCancelToken& JobCancel() const { return m_jobCancel; }
    // OK pressed while a job runs whose answer belongs to what the dialog shows: OK
    // is disabled and the progress line shows the translated text until the answer
    // has come; ValidateInput then refuses.
    void WaitForJob(QLabel* label, const char* text);
    bool OKWaiting() const { return m_okWaiting; }
    // The job has answered (and its answer is shown): a waiting OK is enabled and
    // pressed again.
    void JobAnswered();

public:
    // Cancel sets the jobs' token first.
    void reject() override;

private:
    QVBoxLayout* m_content;
    TfmModalButtons* m_buttons;
    TCancelToken m_jobCancel;
    bool m_okWaiting = false;
};

}  // namespace quellix
