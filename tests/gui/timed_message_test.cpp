// Timed message windows: a request is dropped while a window of its class or of a
// derived class is open; the countdown shows the seconds and closes the window; the
// shutdown window tells its callback whether Cancel Shutdown closed it; the quota
// window offers the size steps above the threshold, stores the reminder chosen and
// keeps its 400 pixels of width with nothing cut off in every language.
#include "gui/timed_message.h"

#include "core/db.h"
#include "core/quota.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/timed_message_postpone.h"
#include "gui/timed_message_shutdown.h"
#include "support/recording_display.h"

#include <QCoreApplication>
#include <QTest>
#include <QTemporaryDir>
#include <functional>
#include <stdexcept>
#include "support/window_shots.h"
#include <gtest/gtest.h>

namespace quellix {
namespace {

class TimedMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("TZ", "UTC");
        tzset();
        SetClockFixed(QDateTime(QDate(2024, 5, 6), QTime(14, 3, 4)));
        Lang().SetLanguage(QStringLiteral("English"));
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        FreeSettings();
        Settings().QuotaNotifyThreshold = 75;
        Settings().QuotaReminderType = 1;
    }
    void TearDown() override
    {
        CloseAll();
        FreeSettings();
        FreeDatabase();
        ResetClock();
    }
    static void CloseAll()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TfmTimedMessage*>(w)) {
                w->close();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static TfmTimedMessage* Show(int kind, TfmTimedMessage::TCloseCallback cb = {})
    {
        switch (kind) {
        case 0: return TfmTimedMessage::Show<TfmTimedMessage>(60, QStringLiteral("plain"), std::move(cb));
        case 1: return TfmTimedMessage::Show<TfmTimedMessagePostpone>(60, QStringLiteral("quota"), std::move(cb));
        default: return TfmTimedMessage::Show<TfmTimedMessageShutdown>(60, QStringLiteral("shutdown"), std::move(cb));
        }
    }

    QTemporaryDir dir;
    test::ScopedRecordingDisplay display;
};

TEST_F(TimedMessageTest, RequestsAreDroppedByClassAndDescendant)
{
    // kinds: 0 plain, 1 quota (derived), 2 shutdown (derived)
    struct Case {
        int open;
        int request;
        bool shown;
    };
    const Case cases[] = {
        {0, 0, false}, {0, 1, true},  {0, 2, true},   // an open plain message suppresses only plain ones
        {1, 0, false}, {1, 1, false}, {1, 2, true},   // a derived window suppresses plain ones too
        {2, 0, false}, {2, 1, true},  {2, 2, false},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Show(c.open), nullptr);
        EXPECT_EQ(Show(c.request) != nullptr, c.shown) << "open " << c.open << " request " << c.request;
        CloseAll();
    }
    // Once closed, a new one is shown again.
    ASSERT_NE(Show(0), nullptr);
    CloseAll();
    EXPECT_NE(Show(0), nullptr);
}

TEST_F(TimedMessageTest, CountdownShowsSecondsAndClosesAtZero)
{
    int closed = 0;
    auto* form = Show(0, [&](TfmTimedMessage*) { ++closed; });
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quellix Notification"));
    EXPECT_EQ(form->lbInfo->text(), QStringLiteral("plain"));
    EXPECT_EQ(form->lbCountDown->text(), QStringLiteral("60 s"));  // at once
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    for (int i = 0; i < 59; ++i)
        form->CountdownStep();
    EXPECT_EQ(form->lbCountDown->text(), QStringLiteral("1 s"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(closed, 0);
    form->CountdownStep();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(closed, 1);
}

TEST_F(TimedMessageTest, OnlyCancelShutdownCancels)
{
    for (bool viaButton : {true, false}) {
        int calls = 0;
        bool cancelled = true;
        auto* form = static_cast<TfmTimedMessageShutdown*>(Show(2, [&](TfmTimedMessage* sender) {
            ++calls;
            cancelled = static_cast<TfmTimedMessageShutdown*>(sender)->Cancelled;
        }));
        ASSERT_NE(form, nullptr);
        if (viaButton)
            form->btCancel->click();
        else
            form->close();  // the close box, or the countdown's end
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(cancelled, viaButton);
        CloseAll();
    }
}

TEST_F(TimedMessageTest, AFailingCloseHandlerStaysInsideTheWindow)
{
    // Whatever the handler throws, std::exception or not, closing goes on.
    const std::function<void()> throws[] = {[] { throw std::runtime_error("handler failed"); }, [] { throw 42; }};
    for (int kind = 0; kind < 3; ++kind) {
        for (const auto& raise : throws) {
            int calls = 0;
            auto* form = Show(kind, [&](TfmTimedMessage*) {
                ++calls;
                raise();
            });
            ASSERT_NE(form, nullptr);
            EXPECT_NO_THROW(form->close()) << "kind " << kind;
            EXPECT_FALSE(form->isVisible());
            EXPECT_EQ(calls, 1);
            CloseAll();
        }
    }
}

TEST_F(TimedMessageTest, QuotaWindowOffersTheStepsAboveTheThreshold)
{
    struct Case {
        int threshold;
        QStringList items;
    };
    const Case cases[] = {
        {80, {"85%", "90%", "95%", "100%"}},
        {97, {"100%"}},
        {100, {"100%"}},
        {120, {"100%"}},
    };
    for (const Case& c : cases) {
        Settings().QuotaNotifyThreshold = c.threshold;
        TfmTimedMessagePostpone form;
        QStringList items;
        for (int i = 0; i < form.cmbRemindSize->count(); ++i)
            items << form.cmbRemindSize->itemText(i);
        EXPECT_EQ(items, c.items) << c.threshold;
        EXPECT_EQ(form.cmbRemindSize->currentIndex(), 0);
        EXPECT_EQ(form.cmbRemindSize->currentData().toInt(), c.items.first().chopped(1).toInt());
    }
}

TEST_F(TimedMessageTest, QuotaWindowStoresTheReminderWhateverClosesIt)
{
    const TDateTime now = Now();
    Quota().Period = qpMonth;
    TDateTime lo = 0, hi = 0;
    Quota().GetPeriod(lo, hi);
    struct Case {
        uint8_t reminderType;  // preselects the kind
        int timeItem;          // -1 leaves the list alone
        TDateTime next;
        uint8_t storedType;
        int threshold;
    };
    const double hour = 1.0 / 24;
    const Case cases[] = {
        {1, -1, now, 1, 80},        // left alone, by size: first step above 75, reminded from now on
        {0, -1, now + hour, 0, 75}, // left alone, by time: one hour
        {0, 1, now + 1, 0, 75},
        {0, 2, now + 3, 0, 75},
        {0, 3, now + 7, 0, 75},
        {0, 4, DateOf(hi) + 1 - 1.0 / 86400000, 0, 75},  // the end of the period's last day
    };
    for (const Case& c : cases) {
        Settings().QuotaNotifyThreshold = 75;
        Settings().QuotaReminderType = c.reminderType;
        auto* form = static_cast<TfmTimedMessagePostpone*>(Show(1));
        ASSERT_NE(form, nullptr);
        if (c.timeItem >= 0)
            form->cmbRemindTime->setCurrentIndex(c.timeItem);
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FreeSettings();
        Settings().Load();  // what was saved
        // Stored to the second.
        EXPECT_NEAR(Settings().QuotaNextNotify, c.next, 1.0 / 86400) << c.timeItem;
        EXPECT_EQ(Settings().QuotaReminderType, c.storedType) << c.timeItem;
        EXPECT_EQ(Settings().QuotaNotifyThreshold, c.threshold) << c.timeItem;
    }
    EXPECT_TRUE(display.Log->Messages.empty());
}

TEST_F(TimedMessageTest, PickingFromAListChoosesItsKind)
{
    Settings().QuotaReminderType = 1;
    TfmTimedMessagePostpone form;
    EXPECT_TRUE(form.rbRemindSize->isChecked());
    emit form.cmbRemindTime->activated(2);
    EXPECT_TRUE(form.rbRemindTime->isChecked());
    emit form.cmbRemindSize->activated(0);
    EXPECT_TRUE(form.rbRemindSize->isChecked());
}


// The quota window is 400 wide in every language: captions wrap, lists show
// their longest item, and no text needs more room than it has. The languages
// with the longest texts are rendered (light and dark) for a look.
TEST_F(TimedMessageTest, QuotaWindowFitsEveryLanguageIn400Pixels)
{
    Settings().QuotaNotifyThreshold = 50;
    TFormTranslator translator;  // translates each window before it shows, as in the program
    QStringList languages;
    Lang().GetLanguageNames(languages);
    ASSERT_EQ(languages.size(), 26);
    const QStringList rendered = {"German", "Finnish", "Russian", "Greek"};
    for (bool dark : {false, true}) {
        test::ScopedLook look(dark);
        for (const QString& language : languages) {
            if (dark && !rendered.contains(language))
                continue;
            Lang().SetLanguage(language);
            const QString text = Format(
                Lang().Translate(
                    QStringLiteral("Your quota has reached %s. Choose 'Quota' from the pop-up menu for details.")),
                {QStringLiteral("95%")});
            auto* form = TfmTimedMessage::Show<TfmTimedMessagePostpone>(60, text);
            ASSERT_NE(form, nullptr) << language.toStdString();
            QCoreApplication::processEvents();
            const std::string name = language.toStdString();
            EXPECT_EQ(form->width(), 400) << name;
            EXPECT_LE(form->minimumSizeHint().width(), 400) << name;
            if (language != QStringLiteral("English")) {
                EXPECT_NE(form->lbRemindSize->text(), QStringLiteral("Remind me again when I have used")) << name;
            }
            for (QLabel* label : {form->lbInfo, form->lbRemindTime, form->lbRemindSize}) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height())
                    << name << " " << label->objectName().toStdString();
                EXPECT_TRUE(form->rect().contains(label->mapTo(form, label->rect().bottomRight()))) << name;
            }
            EXPECT_LE(form->lbCountDown->sizeHint().width(), form->lbCountDown->width()) << name;
            for (QComboBox* list : {form->cmbRemindTime, form->cmbRemindSize}) {
                QComboBox probe;
                probe.setFont(list->font());
                for (int i = 0; i < list->count(); ++i)
                    probe.addItem(list->itemText(i));
                probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
                EXPECT_LE(probe.sizeHint().width(), list->width()) << name << " " << list->objectName().toStdString();
            }
            if (rendered.contains(language))
                test::Shot(*form, QStringLiteral("quota_reminder_%1_%2")
                                      .arg(language.toLower(), dark ? QStringLiteral("dark") : QStringLiteral("light")));
            CloseAll();
        }
    }
    Lang().SetLanguage(QStringLiteral("English"));
}

// A click on a choice's caption checks its radio button.
TEST_F(TimedMessageTest, AClickOnACaptionChoosesItsKind)
{
    Settings().QuotaReminderType = 0;
    auto* form = TfmTimedMessage::Show<TfmTimedMessagePostpone>(60, QStringLiteral("quota"));
    ASSERT_NE(form, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->rbRemindTime->isChecked());
    QTest::mouseClick(form->lbRemindSize, Qt::LeftButton);
    EXPECT_TRUE(form->rbRemindSize->isChecked());
    QTest::mouseClick(form->lbRemindTime, Qt::LeftButton);
    EXPECT_TRUE(form->rbRemindTime->isChecked());
    EXPECT_FALSE(form->rbRemindSize->isChecked());
}

TEST_F(TimedMessageTest, RendersLightAndDark)
{
    for (bool dark : {false, true}) {
        test::ScopedLook look(dark);
        auto* form = static_cast<TfmTimedMessageShutdown*>(TfmTimedMessage::Show<TfmTimedMessageShutdown>(
            60, QStringLiteral("Warning: Your system will shut down shortly according to the configured settings.")));
        ASSERT_NE(form, nullptr);
        const QImage shot = test::Shot(*form, dark ? QStringLiteral("timed_dark") : QStringLiteral("timed_light"));
        const QColor window = form->palette().color(QPalette::Window);
        EXPECT_GT(test::PixelsUnlike(shot, form->lbInfo->geometry(), window), 200) << dark;
        EXPECT_GT(test::PixelsUnlike(shot, form->lbCountDown->geometry(), window), 10) << dark;
        EXPECT_GT(form->btCancel->y(), form->lbInfo->geometry().bottom());
        EXPECT_GT(form->lbCountDown->y(), form->btCancel->y());
        CloseAll();
    }
}

}  // namespace
}  // namespace quellix
