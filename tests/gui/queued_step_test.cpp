// The windows' one way to run a handler's step: a failure is logged at once and
// shown only from the event loop, after the handler has returned; a recurring
// failure is shown once until the step works again; a box whose window is gone is
// dropped; a failing show is logged and stops there.
#include "gui/queued_step.h"

#include "support/log_capture.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace quellix;

namespace {

TEST(QueuedStep, AFailureIsShownAfterTheHandlerNotInsideIt)
{
    QWidget window;
    QStringList shown;
    bool insideHandler = false;
    const auto show = [&](const QString& text) { shown << (insideHandler ? "inside " : "after ") + text; };
    test::LogCapture log;
    insideHandler = true;
    const bool finished = QueuedStep(window, "saving the place", [] { throw std::runtime_error("disk full"); }, show);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(shown.isEmpty());  // not while the handler runs
    EXPECT_EQ(log.Count(QtWarningMsg, "saving the place failed: disk full"), 1);
    insideHandler = false;
    QApplication::processEvents();
    EXPECT_EQ(shown, QStringList{"after disk full"});

    // A step that works shows nothing and answers true.
    EXPECT_TRUE(QueuedStep(window, "saving the place", [] {}, show));
    QApplication::processEvents();
    EXPECT_EQ(shown.size(), 1);
}

TEST(QueuedStep, ARecurringFailureIsShownOnceUntilTheStepWorksAgain)
{
    QWidget window;
    QStringList shown;
    const auto show = [&](const QString& text) { shown << text; };
    TRecurringError recurring;
    bool fail = true;
    const auto body = [&] {
        if (fail)
            throw std::runtime_error("locked");
    };
    const struct {
        bool Fail;
        int Shown;
    } runs[] = {{true, 1}, {true, 1}, {true, 1}, {false, 1}, {true, 2}, {true, 2}};
    for (const auto& run : runs) {
        fail = run.Fail;
        QueuedStep(window, "the tick", body, show, &recurring);
        QApplication::processEvents();
        EXPECT_EQ(shown.size(), run.Shown) << run.Fail;
    }
}

TEST(QueuedStep, AnErrorOfAWindowThatIsGoneIsDropped)
{
    auto window = std::make_unique<QWidget>();
    int shown = 0;
    QueuedStep(*window, "closing", [] { throw std::runtime_error("gone"); }, [&](const QString&) { ++shown; });
    window.reset();
    QApplication::processEvents();
    EXPECT_EQ(shown, 0);
}

TEST(QueuedStep, AFailingShowIsLoggedAndGoesNoFurther)
{
    QWidget window;
    test::LogCapture log;
    QueuedStep(
        window, "the export", [] { throw std::runtime_error("no space"); },
        [](const QString&) { throw std::runtime_error("no display"); });
    EXPECT_NO_THROW(QApplication::processEvents());
    EXPECT_EQ(log.Count(QtWarningMsg, "showing an error failed: no display"), 1);
}

}  // namespace
