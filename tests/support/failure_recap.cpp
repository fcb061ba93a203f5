#include "failure_recap.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test {
namespace {

class TFailureRecap : public ::testing::EmptyTestEventListener {
public:
    // The test under way is noted here: asking the framework for it while a result is
    // being added waits on a lock the framework holds.
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        m_current = std::string(info.test_suite_name()) + "." + info.name();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_current.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed())
            return;
        char place[64];
        std::snprintf(place, sizeof place, ":%d: ", result.line_number());
        std::string text = m_current.empty() ? std::string("(outside a test)") : m_current;
        text.append(" at ").append(result.file_name() ? result.file_name() : "?").append(place);
        std::string message = result.message();
        // A failure may print a whole log; its head and tail say what went wrong.
        constexpr size_t kKeep = 3000;
        if (message.size() > kKeep)
            message = message.substr(0, kKeep / 2) + "\n[...]\n" + message.substr(message.size() - kKeep / 2);
        text += message;
        m_failures.push_back(std::move(text));
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        if (m_failures.empty())
            return;
        // The first few: a check that fails in a loop says the same thing again.
        constexpr size_t kShown = 10;
        std::printf("\nThe failed checks again (%zu):\n", m_failures.size());
        for (size_t i = 0; i < m_failures.size() && i < kShown; ++i)
            std::printf("%s\n", m_failures[i].c_str());
        if (m_failures.size() > kShown)
            std::printf("... and %zu more\n", m_failures.size() - kShown);
        std::fflush(stdout);
    }

private:
    std::string m_current;
    std::vector<std::string> m_failures;
};

}  // namespace

void RepeatFailuresAtTheEnd()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new TFailureRecap);
}

}  // namespace test
