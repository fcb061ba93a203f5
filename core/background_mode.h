// Background processing for the calling thread while an object lives: the thread
// yields the processor and the disk to everything else (used while the program
// starts from the autostart entry, so it does not slow the desktop's log-in), and
// gets its previous scheduling back when the object goes. It changes no other
// thread and no process-wide setting.
#pragma once

#include <memory>

namespace quellix {

class TBackgroundMode {
public:
    // Enters background mode for the calling thread; the destructor must run on the
    // same thread.
    TBackgroundMode();
    ~TBackgroundMode();
    TBackgroundMode(const TBackgroundMode&) = delete;
    TBackgroundMode& operator=(const TBackgroundMode&) = delete;

    // Whether the thread's scheduling was lowered (false when the platform refused).
    bool Entered() const;

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

}  // namespace quellix
