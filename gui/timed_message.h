// Small stay-on-top windows that show a text with a visible countdown and then close
// themselves: background events (notification texts, mail failures, hotkey
// conflicts) use them instead of modal boxes. A request while a window of the same
// class, or of a class derived from it, is open is dropped, not queued.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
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
        if (IsOpen<T>())
            return nullptr;
        auto* form = new T();
        form->Remaining = seconds + 1;
        form->lbInfo->setText(text);
        form->OnCloseCallback = std::move(onClose);
        form->show();
        return form;
    }
    // A visible window of class T or of a class derived from it exists.
    template <class T>
    static bool IsOpen()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows)
            if (dynamic_cast<T*>(w) && w->isVisible())
                return true;
        return false;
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
    // Between the text and the countdown line: where descendants put their controls.
    QVBoxLayout* ExtraLayout() const { return m_extra; }

private:
    QVBoxLayout* m_extra;
};

}  // namespace quellix
