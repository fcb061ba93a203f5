/*
 * Defers showing an error to the event loop: PostError queues the show function on the context
 * object, and TErrorBox goes through it with a flag that drops further texts until the shown one
 * is done with.
 */
#include "gui/queued_step.h"

#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>

namespace quellix {

void PostError(QObject& context, std::function<void(const QString&)> show, const QString& text)
{
    QPointer<QObject> alive(&context);
    QMetaObject::invokeMethod(
        &context,
        [alive, show = std::move(show), text] {
            if (alive && show)
                Guard(lcGui, "showing an error", [&] { show(text); });
        },
        Qt::QueuedConnection);
}

TErrorBox::TErrorBox(QObject& context, std::function<void(const QString&)> show, TLogCategory log)
    : m_context(context), m_show(std::move(show)), m_log(log)
{
}

void TErrorBox::Post(const QString& text)
{
    if (m_pending)
        return;
    m_pending = true;
    // The queued call runs only while the context lives, and so does this box.
    PostError(
        m_context,
        [this](const QString& error) {
            // Released on every way out, so a show function that throws does not block later
            // errors.
            const auto release = qScopeGuard([this] { m_pending = false; });
            if (m_show)
                m_show(error);
        },
        text);
}

}  // namespace quellix
