// The windows' one way to run a handler's step: a failure is logged at once and
// shown only from the event loop, after the handler has returned; a recurring
// failure is shown once until the step works again; a box whose window is gone is
// dropped; a failing show is logged and stops there. A window's one box shows one
// error at a time.
#include "gui/queued_step.h"

#include "support/log_capture.h"
#include "support/qt_print.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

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

TEST(ErrorBox, OneBoxAtATimeWhateverArrivesMeanwhile)
{
    QWidget window;
    QStringList shown;
    std::function<void()> whileOpen;
    TErrorBox box(window, [&](const QString& text) {
        shown << text;
        if (whileOpen)
            std::exchange(whileOpen, nullptr)();
    });
    test::LogCapture log;
    // A burst inside one handler: the first is queued, the rest only logged.
    QueuedStep(box, "reading", [] { throw std::runtime_error("first"); });
    QueuedStep(box, "saving", [] { throw std::runtime_error("second"); });
    box.Post(QStringLiteral("third"));
    EXPECT_TRUE(box.Pending());
    EXPECT_EQ(log.Count(QtWarningMsg, "saving failed: second"), 1);
    EXPECT_TRUE(shown.isEmpty());
    // What fails while the box is open (its own event loop runs handlers) is dropped too.
    whileOpen = [&] {
        QueuedStep(box, "the tick", [] { throw std::runtime_error("inside"); });
        QApplication::processEvents();
    };
    QApplication::processEvents();
    EXPECT_EQ(shown, QStringList{"first"});
    EXPECT_FALSE(box.Pending());
    // Once it is closed, the next failure has its box.
    QueuedStep(box, "reading", [] { throw std::runtime_error("later"); });
    QApplication::processEvents();
    EXPECT_EQ(shown, (QStringList{"first", "later"}));
}

TEST(ErrorBox, AFailingShowFreesTheBoxForTheNextError)
{
    QWidget window;
    int calls = 0;
    TErrorBox box(window, [&](const QString&) {
        if (++calls == 1)
            throw std::runtime_error("no display");
    });
    test::LogCapture log;
    box.Post(QStringLiteral("one"));
    QApplication::processEvents();
    EXPECT_EQ(log.Count(QtWarningMsg, "showing an error failed: no display"), 1);
    EXPECT_FALSE(box.Pending());
    box.Post(QStringLiteral("two"));
    QApplication::processEvents();
    EXPECT_EQ(calls, 2);
}

}  // namespace
