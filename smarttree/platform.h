// The small platform services the tree uses: one process-wide list of tree timers
// (a window and a timer id mapped to a callback or to the control itself) and the
// alpha blending of 32-bit images. The window calls of the original platform
// (blits, redraw, scrolling a window) are plain QWidget calls and need no wrapper.
#pragma once

#include <QPoint>
#include <QRect>
#include <functional>

class QImage;
class QObject;

namespace quellix {

using TTreeTimerCallback = std::function<void(int timerId)>;

// Starts (or restarts) a repeating timer under (window, timerId). With a window the
// entry replaces an earlier one and timerId is returned; without a window a
// callback is needed and a fresh id is returned; 0 when nothing was started.
int SetTreeTimer(QObject* window, int timerId, int elapse, TTreeTimerCallback callback);
// Stops the timer; the entry stays so a later SetTreeTimer can reuse it.
bool KillTreeTimer(QObject* window, int timerId);
// Removes every entry of a window (its destructor calls this).
void ForgetTreeTimers(QObject* window);
// The shared timer procedure: the callback with timerId, else a QTimerEvent with
// timerId sent to the window; an unregistered pair does nothing.
void TreeTimerProc(QObject* window, int timerId);

enum TBlendMode { bmBlendCopy = 0, bmBlendColor = 3 };

// Blends 32-bit pixels, every byte of a pixel alike, Alpha 0..256 the weight of the
// new value. Mode 0: the source's Area blended onto the target at TargetOrigin, each
// byte min(255, max(0, ((256 - Alpha) * d + Alpha * s) / 256 + Extra)). Mode 3: the
// target's Area blended towards the colour Extra (0x00BBGGRR). Other modes, empty
// areas and images that are not 32-bit do nothing; areas are clipped to both images.
void BlendRect(const QImage* source, QImage* target, QRect area, QPoint targetOrigin, int mode, int alpha,
               int extra);

}  // namespace quellix
