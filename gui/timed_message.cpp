// The timed message window; see timed_message.h.
#include "gui/timed_message.h"

#include "general/guard.h"
#include "general/lang.h"
#include "gui/form_translation.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWindow>

namespace quellix {

TfmTimedMessage::TfmTimedMessage(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      lbInfo(new QLabel(this)), lbCountDown(new QLabel(QStringLiteral("..."), this)), m_extra(new QVBoxLayout)
{
    setObjectName(QStringLiteral("fmTimedMessage"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A background event must not take the keyboard from what the user is doing.
    setAttribute(Qt::WA_ShowWithoutActivating);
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
    // Modal windows are watched as they come and go (see FollowModalWindow).
    qApp->installEventFilter(this);
}

void TfmTimedMessage::FollowModalWindow(QWindow* coming, const QWindow* leaving)
{
    QWindow* own = windowHandle();
    if (!own)
        return;
    // Qt blocks every window but the modal ones and their transient children. The
    // topmost modal window is the last to have come; nested ones are transients of
    // the one below, so following the topmost frees the window from all of them.
    QWindow* modal = coming;
    if (!modal) {
        modal = QGuiApplication::modalWindow();
        if (modal == leaving || modal == own)
            modal = nullptr;
    }
    if (own->transientParent() != modal)
        own->setTransientParent(modal);
}

bool TfmTimedMessage::eventFilter(QObject* watched, QEvent* event)
{
    // A modal window's Show comes before Qt decides which windows it blocks; its Hide
    // once it is off the list.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched != this && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isModal())
            FollowModalWindow(type == QEvent::Show ? widget->windowHandle() : nullptr,
                              type == QEvent::Hide ? widget->windowHandle() : nullptr);
    }
    return QWidget::eventFilter(watched, event);
}

void TfmTimedMessage::showEvent(QShowEvent* event)
{
    // Before the window appears: a modal dialog open now must not block it.
    FollowModalWindow();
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
    Guard(lcGui, "the timed message's close handler", [&] { callback(this); });
}

}  // namespace quellix
