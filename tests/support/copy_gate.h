// Holds the copy of a damaged file's rows at the start of one of its transactions
// until the test has done what it must meanwhile (taken the new file's lock, say),
// through the copy's batch hook; and the bound of the tests' waits for a copy to end.
// Every wait here is bounded.
#pragma once

#include "core/db.h"

#include <atomic>
#include <chrono>
#include <future>

namespace quellix::test {

// How long a test waits for a copy of a damaged file's small test files to end: many
// times what one takes beside a loaded machine's work, and far below the copy's own
// waits (a copy that waits a lock out past its bound fails a test within a minute).
constexpr int kCopyAwaitMs = 40 * 1000;

class TCopyGate {
public:
    // Holds the copy at the start of its transaction number `batch` (the first is 1).
    explicit TCopyGate(int batch)
        : m_batch(batch), m_cameTo(m_reached.get_future().share()), m_opened(m_open.get_future().share())
    {
        TQuellixDB::SetCopyBatchHook([this] {
            if (++m_batches != m_batch)
                return;
            m_reached.set_value();
            m_opened.wait_for(kBound);
        });
    }
    // Lets the copy go on, then takes the hook away: the copy's connection must have
    // ended by then (the database is declared after the gate).
    ~TCopyGate()
    {
        Open();
        TQuellixDB::SetCopyBatchHook({});
    }
    TCopyGate(const TCopyGate&) = delete;
    TCopyGate& operator=(const TCopyGate&) = delete;

    // Waits for the copy to come to the transaction; false when it has not by the
    // bound (it ended before it).
    bool Reached() const { return m_cameTo.wait_for(kBound) == std::future_status::ready; }
    // Lets the held copy go on.
    void Open()
    {
        if (!m_isOpen.exchange(true))
            m_open.set_value();
    }

private:
    static constexpr std::chrono::seconds kBound{60};

    const int m_batch;
    std::atomic<int> m_batches{0};
    std::promise<void> m_reached;
    std::shared_future<void> m_cameTo;
    std::promise<void> m_open;
    std::shared_future<void> m_opened;
    std::atomic<bool> m_isOpen{false};
};

}  // namespace quellix::test
