// Answering modal dialogs in widget tests: the action runs from the dialog's own
// event loop once a modal widget of the class asked for is active.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>

namespace quellix::test {

// Schedules act for the next modal dialog of class T; gives up after about 10 s.
template <class T>
void WhenModal(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    auto polls = std::make_shared<int>(0);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, polls] {
        if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (++*polls > 2000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace quellix::test
