/*
 * Adds a centred button between the text and the countdown; pressing it marks the shutdown as
 * cancelled and closes the window.
 */
#include "gui/timed_message_shutdown.h"

#include <QHBoxLayout>

namespace quellix {

TfmTimedMessageShutdown::TfmTimedMessageShutdown(QWidget* parent)
    : TfmTimedMessage(parent), btCancel(new QPushButton(QStringLiteral("Cancel Shutdown"), this))
{
    setObjectName(QStringLiteral("fmTimedMessageShutdown"));
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setMinimumHeight(31);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(btCancel);
    row->addStretch(1);
    ExtraLayout()->addLayout(row);
    lbInfo->setMinimumHeight(117);
    connect(btCancel, &QPushButton::clicked, this, [this] {
        // close() delivers the close event before it returns, so the flag must already be set for
        // code run on closing.
        Cancelled = true;
        close();
    });
}

}  // namespace quellix
