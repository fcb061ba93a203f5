// Small stay-on-top windows that show a text with a visible countdown and then close
// themselves: background events (notification texts, mail failures, hotkey
// conflicts) use them instead of modal boxes. A request while a window of the same
// class, or of a class derived from it, is open is dropped, not queued. They come up
// without taking the focus, and a modal dialog open before or after never blocks
// them: each stays a transient of the topmost modal window, which Qt does not block.
#pragma once

#include "gui/form_translation.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace quellix {

class TfmTimedMessage : public QWidget {
    Q_OBJECT
public:
    // Called when the window closes, whatever closed it (countdown, close box, a button).
    using TCloseCallback = std::function<void(TfmTimedMessage* sender)>;

    explicit TfmTimedMessage(QWidget* parent = nullptr);

    // Shows a new window of class T for `seconds` unless one of T or a descendant is
    // open; answers the new window or null when the request was dropped.
    template <class T>
    static T* Show(int seconds, const QString& text, TCloseCallback onClose = {})
    {
        if (FindForm<T>())
            return nullptr;
        auto* form = new T();
        form->Remaining = seconds + 1;
        form->lbInfo->setText(text);
        form->OnCloseCallback = std::move(onClose);
        form->show();
        return form;
    }

    // One step: a second less, the label updated, closed at 0 (also the timer's handler).
    void CountdownStep();

    // Seconds left plus one until the first step.
    int Remaining = 0;
    TCloseCallback OnCloseCallback;

    QLabel* lbInfo;
    QLabel* lbCountDown;
    QTimer tmCountdown;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Between the text and the countdown line: where descendants put their controls.
    QVBoxLayout* ExtraLayout() const { return m_extra; }

private:
    // Makes the window a transient of the modal window coming, else of the topmost one
    // but the one leaving (none: of nothing), so that modality never blocks it.
    void FollowModalWindow(QWindow* coming = nullptr, const QWindow* leaving = nullptr);

    QVBoxLayout* m_extra;
};

}  // namespace quellix
