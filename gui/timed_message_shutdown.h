// The shutdown warning: a timed message with a button that cancels the shutdown.
// Only that button prevents it; the close callback runs the shutdown otherwise.
#pragma once

#include "gui/timed_message.h"

#include <QPushButton>

namespace quellix {

class TfmTimedMessageShutdown : public TfmTimedMessage {
    Q_OBJECT
public:
    explicit TfmTimedMessageShutdown(QWidget* parent = nullptr);

    QPushButton* btCancel;
    // Set by the button before it closes the window.
    bool Cancelled = false;
};

}  // namespace quellix
