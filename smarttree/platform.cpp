/*
 * Keeps one process-wide table of repeating timers, keyed by window and timer id, and blends
 * 32-bit images in place. SetTreeTimer fills an entry and starts its QTimer; each timeout goes to
 * TreeTimerProc, which looks the entry up again by key, so a replaced callback takes effect
 * without reconnecting. KillTreeTimer only stops the QTimer, while ForgetTreeTimers removes the
 * entries. The blending shares no state with the timers.
 */
#include "smarttree/platform.h"

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>

namespace quellix {

namespace {

struct TTimerEntry {
    // Becomes null when the window is destroyed, so TreeTimerProc then sends it no event; it stays
    // null for windowless timers.
    QPointer<QObject> Control;
    TTreeTimerCallback Callback;
    // The QTimer belongs to its Qt parent, the window or the application. If the parent deletes
    // it, this turns null and StartTimer creates a new one.
    QPointer<QTimer> Timer;
};

using TTimerKey = QPair<const QObject*, int>;

// Main-thread only, like the widgets whose timers it holds.
QHash<TTimerKey, TTimerEntry>& TimerList()
{
    static QHash<TTimerKey, TTimerEntry> list;
    return list;
}

// Windowless ids count up from 65536 and are not handed out again after a kill.
int g_nextWindowlessId = 0x10000;

void StartTimer(TTimerEntry& entry, QObject* window, int timerId, int elapse)
{
    if (!entry.Timer) {
        entry.Timer = new QTimer(window ? window : QCoreApplication::instance());
        // Captures the key, not the entry: a reference into a QHash can dangle once another
        // insertion rehashes the table.
        QObject::connect(entry.Timer, &QTimer::timeout, entry.Timer, [window, timerId] {
            TreeTimerProc(window, timerId);
        });
    }
    // Starting a running QTimer restarts it with the new interval. A negative elapse becomes 0,
    // which fires whenever the event loop has no other events to process.
    entry.Timer->start(std::max(0, elapse));
}

}  // namespace

int SetTreeTimer(QObject* window, int timerId, int elapse, TTreeTimerCallback callback)
{
    if (!window) {
        if (!callback)
            return 0;
        const int id = g_nextWindowlessId++;
        TTimerEntry& entry = TimerList()[TTimerKey(nullptr, id)];
        entry.Callback = std::move(callback);
        StartTimer(entry, nullptr, id, elapse);
        return id;
    }
    TTimerEntry& entry = TimerList()[TTimerKey(window, timerId)];
    entry.Control = window;
    entry.Callback = std::move(callback);
    StartTimer(entry, window, timerId, elapse);
    return timerId;
}

bool KillTreeTimer(QObject* window, int timerId)
{
    auto it = TimerList().find(TTimerKey(window, timerId));
    if (it == TimerList().end() || !it->Timer || !it->Timer->isActive())
        return false;
    it->Timer->stop();
    return true;
}

// A null window matches the key of the windowless timers and so drops them all.
void ForgetTreeTimers(QObject* window)
{
    auto& list = TimerList();
    for (auto it = list.begin(); it != list.end();) {
        if (it.key().first == window) {
            delete it->Timer.data();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeTimerProc(QObject* window, int timerId)
{
    auto it = TimerList().find(TTimerKey(window, timerId));
    if (it == TimerList().end())
        return;
    if (it->Callback) {
        // The callback may set or forget timers: call a copy.
        TTreeTimerCallback callback = it->Callback;
        callback(timerId);
    } else if (it->Control) {
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(it->Control, &event);
    }
}

namespace {

bool Is32Bit(const QImage* image)
{
    if (!image || image->isNull())
        return false;
    switch (image->format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

}  // namespace

void BlendRect(const QImage* source, QImage* target, QRect area, QPoint targetOrigin, int mode, int alpha,
               int extra)
{
    if (area.isEmpty() || !Is32Bit(target))
        return;
    alpha = std::clamp(alpha, 0, 256);
    if (mode == bmBlendCopy) {
        if (!Is32Bit(source))
            return;
        // Clip the source area to the source and the destination to the target.
        QRect src = area.intersected(source->rect());
        // Clipping the source's left or top edge moves the destination equally: an area starting
        // at x = -3 is cut to 0 and lands 3 pixels further right.
        QPoint dst = targetOrigin + (src.topLeft() - area.topLeft());
        const QRect dstRect = QRect(dst, src.size()).intersected(target->rect());
        if (dstRect.isEmpty())
            return;
        // Clipping at the target moves the source start back in step: with dst.x() = -5 and a
        // width of 20, the source skips 5 columns and 15 remain.
        src = QRect(src.topLeft() + (dstRect.topLeft() - dst), dstRect.size());
        dst = dstRect.topLeft();
        for (int y = 0; y < src.height(); ++y) {
            const uchar* s = source->constScanLine(src.top() + y) + src.left() * 4;
            uchar* d = target->scanLine(dst.y() + y) + dst.x() * 4;
            // Example: alpha 64, d 200, s 100 and extra 10 give (192 * 200 + 64 * 100) / 256 + 10
            // = 185.
            for (int i = 0; i < src.width() * 4; ++i) {
                // The offset saturates at the 16-bit signed range before the final clamp.
                int v = ((256 - alpha) * d[i] + alpha * s[i]) / 256 + extra;
                v = std::clamp(v, -32768, 32767);
                d[i] = uchar(std::clamp(v, 0, 255));
            }
        }
    } else if (mode == bmBlendColor) {
        const QRect r = area.intersected(target->rect());
        // Pixel byte order in memory is blue, green, red, fourth.
        const int c[4] = {(extra >> 16) & 0xFF, (extra >> 8) & 0xFF, extra & 0xFF, 0};
        // The fourth byte is blended towards 0, so alpha 128 turns 255 there into 127. An empty
        // intersection has its bottom above its top, and the loop does not run.
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uchar* d = target->scanLine(y) + r.left() * 4;
            for (int x = 0; x < r.width(); ++x)
                for (int b = 0; b < 4; ++b, ++d)
                    *d = uchar(((256 - alpha) * *d + alpha * c[b]) / 256);
        }
    }
}

}  // namespace quellix
