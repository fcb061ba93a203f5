// An event filter that counts paint events, to see whether a setter or a mouse move
// repainted a control: install it on the control, reset paints, act, process events.
#pragma once

#include <QEvent>
#include <QObject>

namespace quellix::test {

class TPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

}  // namespace quellix::test
