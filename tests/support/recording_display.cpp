/*
 * Supplies the fake hotkey grabbers that RecordingDisplay hands out: each lists itself in the
 * shared log while it lives, notes every shortcut it is told to register, and reports a clash when
 * the log marks that shortcut as taken.
 */
#include "support/recording_display.h"

#include <algorithm>

namespace quellix::test {

namespace {

class FakeGrabber : public THotKeyGrabber {
public:
    explicit FakeGrabber(std::shared_ptr<DisplayLog> log) : m_log(std::move(log)) { m_log->Grabbers.push_back(this); }
    ~FakeGrabber() override
    {
        auto& g = m_log->Grabbers;
        // The log holds plain pointers, so a grabber must leave the list before it is gone.
        g.erase(std::remove(g.begin(), g.end(), this), g.end());
    }
    void Register() override
    {
        m_log->Registered << ShortCut();
        // 0 is both a release and the "nothing taken" default, so 0 matching 0 must not count as a
        // clash.
        if (ShortCut() != 0 && ShortCut() == m_log->TakenShortCut)
            FireInUse();
    }
    bool IsSupported() const override { return m_log->HotKeys; }

private:
    std::shared_ptr<DisplayLog> m_log;
};

}  // namespace

std::unique_ptr<THotKeyGrabber> RecordingDisplay::CreateHotKeyGrabber()
{
    return std::make_unique<FakeGrabber>(m_log);
}

}  // namespace quellix::test
