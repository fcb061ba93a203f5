// A pinger whose answers a test scripts, for the connection monitor's tests: one
// answer per call, a round trip in ms or -1 for none; past the script every call goes
// unanswered. A call can be held (before it takes its answer) until the test releases
// it, so the test looks at the monitor, or at a window showing it, between two rounds.
// With StepMs set, each call moves the fixed tick and the fixed wall clock on by it.
#pragma once

#include "core/net_util.h"
#include "general/date_time.h"

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

namespace quellix::test {

struct TPingScript {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<int> Answers;
    int Calls = 0;
    int64_t StepMs = 0;
    int HoldAt = -1;
    bool Held = false;
    std::function<void(int call)> OnCall;  // on the monitor thread, before answering

    void Script(std::initializer_list<int> answers)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Answers.insert(Answers.end(), answers);
    }
    // Holds the call numbered `call` (0-based over the whole run) and waits until it
    // is held; false when it was not within the time.
    bool Hold(int call, std::chrono::milliseconds within = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> guard(Lock);
        HoldAt = call;
        return Changed.wait_for(guard, within, [&] { return Held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Held = false;
        HoldAt = -1;
        Changed.notify_all();
    }
};

class TScriptedPing : public TPing {
public:
    explicit TScriptedPing(std::shared_ptr<TPingScript> script) : m_script(std::move(script)) {}

    bool Ping(const TIPAddr&, uint32_t, uint32_t& roundTripMs, int32_t& ttl) override
    {
        TPingScript& s = *m_script;
        std::unique_lock<std::mutex> guard(s.Lock);
        const int call = s.Calls++;
        if (call == s.HoldAt) {
            s.Held = true;
            s.Changed.notify_all();
            s.Changed.wait(guard, [&] { return !s.Held; });
        }
        const std::function<void(int)> hook = s.OnCall;
        guard.unlock();
        if (hook)
            hook(call);
        guard.lock();
        int answer = -1;
        if (!s.Answers.empty()) {
            answer = s.Answers.front();
            s.Answers.pop_front();
        } else {
            QThread::msleep(1);  // past the script: no need to spin
        }
        if (s.StepMs > 0) {
            SetTickCountFixed(GetTickCount64() + static_cast<uint64_t>(s.StepMs));
            AdvanceClock(s.StepMs);
        }
        if (answer < 0)
            return false;
        roundTripMs = static_cast<uint32_t>(answer);
        ttl = 64;
        return true;
    }
    bool ResolveHWAddr(const TIPAddr&, THWAddr& mac) override
    {
        mac = ZeroHWAddr;
        return false;
    }

private:
    std::shared_ptr<TPingScript> m_script;
};

}  // namespace quellix::test
