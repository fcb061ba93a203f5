// The timed message window; see timed_message.h.
#include "gui/timed_message.h"

#include "general/lang.h"
#include "gui/form_translation.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QCloseEvent>

namespace quellix {

TfmTimedMessage::TfmTimedMessage(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      lbInfo(new QLabel(this)), lbCountDown(new QLabel(QStringLiteral("..."), this)), m_extra(new QVBoxLayout)
{
    setObjectName(QStringLiteral("fmTimedMessage"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The caption's %s becomes the translated "Notification" when shown.
    setWindowTitle(QStringLiteral("Quellix %s"));
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbInfo->setAlignment(Qt::AlignCenter);
    lbInfo->setWordWrap(true);
    lbInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbCountDown->setObjectName(QStringLiteral("lbCountDown"));
    lbCountDown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);
    layout->addWidget(lbInfo, 1);
    m_extra->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_extra);
    layout->addWidget(lbCountDown);
    resize(400, 208);
    CenterOnScreen(this);
    tmCountdown.setInterval(1000);
    connect(&tmCountdown, &QTimer::timeout, this, &TfmTimedMessage::CountdownStep);
    tmCountdown.start();
}

void TfmTimedMessage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setWindowTitle(Format(windowTitle(), {Lang().Translate(QStringLiteral("Notification"))}));
    if (tmCountdown.isActive())
        CountdownStep();
}

void TfmTimedMessage::CountdownStep()
{
    --Remaining;
    lbCountDown->setText(Format(QStringLiteral("%d %s"), {Remaining, Lang().Translate(QStringLiteral("s"))}));
    if (Remaining <= 0) {
        tmCountdown.stop();
        close();
    }
}

void TfmTimedMessage::closeEvent(QCloseEvent* event)
{
    tmCountdown.stop();
    event->accept();
    if (!OnCloseCallback)
        return;
    // A close handler is an event boundary: nothing may pass through it.
    TCloseCallback callback = std::move(OnCloseCallback);
    OnCloseCallback = nullptr;
    try {
        callback(this);
    } catch (const std::exception& e) {
        qCWarning(lcGui) << "timed message close handler failed:" << e.what();
    }
}

}  // namespace quellix
