#include "gui/queued_step.h"

#include <QMetaObject>
#include <QPointer>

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

}  // namespace quellix
