// TListeners: a list of callbacks an object calls on its own thread when something
// happens to it (the speed test's start and end, the uptime monitor's writes). Add
// returns the id Remove takes; the callbacks run in the order they were added. A
// callback may add or remove listeners, itself included, while the list is being
// called: one removed by an earlier callback of the same run is skipped (its owner may
// be gone), one added waits for the next run. Not thread-safe: one thread, the owner's.
#pragma once

#include "general/guard.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace quellix {

template <class... Args>
class TListeners {
public:
    using TCallback = std::function<void(Args...)>;

    int Add(TCallback callback)
    {
        const int id = m_nextId++;
        m_items.emplace(id, std::move(callback));
        return id;
    }
    void Remove(int id) { m_items.erase(id); }
    int Count() const { return static_cast<int>(m_items.size()); }

    // Calls every listener with args. What one raises goes to the caller, and the
    // listeners after it are not called.
    void Call(Args... args) const
    {
        Each([&](const TCallback& callback) { callback(args...); });
    }
    // The same with each call guarded: what a listener raises is logged as a failure
    // of `step`, and the next listener is still called.
    void CallGuarded(TLogCategory log, const char* step, Args... args) const
    {
        Each([&](const TCallback& callback) { Guard(log, step, [&] { callback(args...); }); });
    }

private:
    template <class Invoke>
    void Each(const Invoke& invoke) const
    {
        // The ids of this run first: the list may change under the calls.
        std::vector<int> ids;
        ids.reserve(m_items.size());
        for (const auto& item : m_items)
            ids.push_back(item.first);
        for (const int id : ids) {
            const auto it = m_items.find(id);
            if (it == m_items.end() || !it->second)
                continue;
            // A copy: the callback may remove itself, which would free the one it runs.
            const TCallback callback = it->second;
            invoke(callback);
        }
    }

    std::map<int, TCallback> m_items;  // ids grow, so this is the order of adding
    int m_nextId = 1;
};

}  // namespace quellix
