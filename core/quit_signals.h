// Requests to end the program that come from outside (on Linux the signals
// SIGTERM, SIGINT and SIGHUP) turned into a call on the main thread's event loop,
// so the program leaves through its ordinary quit path and saves what it counted.
// The signal handler itself only writes one byte into a socket pair; everything
// else runs later on the thread that owns this object. One object at a time.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

namespace quellix {

class TQuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers, except for signals that are ignored already (nohup, a
    // background job); the previous dispositions come back when the object goes.
    explicit TQuitSignals(QObject* parent = nullptr);
    ~TQuitSignals() override;
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    // False when the handlers could not be installed (another object is alive, or the
    // socket pair could not be made); the reason was logged.
    bool Installed() const;

    // True once a quit signal arrived (set inside the handler, never cleared), for
    // waits that should end early when the program is asked to end.
    static const std::atomic<bool>& Requested();

    // Called on the owning thread with the signal number, once per signal received.
    std::function<void(int signal)> OnQuitRequest;

private:
    void Dispatch();

    struct TState;
    std::unique_ptr<TState> m_state;
};

}  // namespace quellix
