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
#include "support/qt_print.h"
#include "support/recording_display.h"
#include "support/usage_fixture.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QWindow>
#include <QTest>
#include <QTemporaryDir>
#include <cmath>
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
        // A monthly quota of 10 GB, nothing used yet.
        FreeQuota();
        Quota().Period = qpMonth;
        Quota().Kind = qkFlatRate;
        Quota().AmountUnit = quGB;
        Quota().Amount = 10;
    }
    void TearDown() override
    {
        CloseAll();
        FreeQuota();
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

// Counts the blocked and unblocked notices Qt gives a window as modal windows come
// and go: a blocked window takes neither the pointer nor the window manager's close.
class BlockWatch : public QObject {
public:
    int Blocked = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowBlocked)
            ++Blocked;
        return false;
    }
};

// A modal dialog, open before the message or after it, never blocks the message: it
// is never marked blocked, takes the pointer, closes when asked (by the window
// manager's close or its countdown), and comes up without taking the focus. A second
// request while it is open is dropped.
TEST_F(TimedMessageTest, AModalDialogNeverBlocksAMessage)
{
    for (const bool dialogFirst : {true, false}) {
        for (const bool byCountdown : {false, true}) {
            Settings().QuotaReminderType = 0;
            QDialog dialog;
            dialog.setWindowModality(Qt::ApplicationModal);
            dialog.resize(300, 200);
            QLineEdit edit(&dialog);
            TfmTimedMessagePostpone* form = nullptr;
            BlockWatch watch;
            if (dialogFirst) {
                dialog.show();
                QApplication::setActiveWindow(&dialog);
                edit.setFocus();
                QCoreApplication::processEvents();
            }
            form = static_cast<TfmTimedMessagePostpone*>(Show(1));
            ASSERT_NE(form, nullptr);
            form->windowHandle()->installEventFilter(&watch);
            if (!dialogFirst) {
                dialog.show();
                QApplication::setActiveWindow(&dialog);
                edit.setFocus();
            }
            QCoreApplication::processEvents();
            const std::string what = std::string(dialogFirst ? "dialog first" : "message first")
                                     + (byCountdown ? ", countdown" : ", close box");
            ASSERT_EQ(QApplication::activeModalWidget(), &dialog) << what;
            EXPECT_EQ(watch.Blocked, 0) << what;
            EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
            // Shown without taking the focus (the offscreen platform activates every new
            // window regardless; a window manager honours it).
            EXPECT_TRUE(form->testAttribute(Qt::WA_ShowWithoutActivating));
            // The pointer reaches the message's controls.
            EXPECT_TRUE(form->rbRemindTime->isChecked());
            const QPoint at = form->lbRemindSize->mapTo(form, form->lbRemindSize->rect().center());
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            EXPECT_TRUE(form->rbRemindSize->isChecked()) << what;
            // A second message meanwhile is dropped.
            EXPECT_EQ(Show(0), nullptr) << what;
            QPointer<TfmTimedMessagePostpone> guard(form);
            if (byCountdown) {
                for (int i = 0; i < 60 && guard; ++i)
                    form->CountdownStep();
            } else {
                form->windowHandle()->close();  // as the window manager's close box asks
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(guard.isNull() || !guard->isVisible()) << what;
            EXPECT_TRUE(dialog.isVisible()) << what;
            dialog.hide();
            CloseAll();
        }
    }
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

// Only the shares above what is used are offered: past 100% none is left, the size
// choice is off and the time preselected, and closing never stores a threshold
// already passed (the window would come back a minute later).
TEST_F(TimedMessageTest, QuotaWindowOffersOnlySharesAboveTheUsedOne)
{
    const int64_t gigabyte = int64_t(1) << 30;
    const int64_t adapter = test::AddAdapter(Database(), QStringLiteral("eth0"));
    const int64_t user = test::AddUser(Database(), QStringLiteral("me"));
    struct Case {
        int threshold;
        int64_t used;  // bytes this month, of 10 GB
        QStringList items;
    };
    const Case cases[] = {
        {45, 5 * gigabyte, {"55%", "60%", "65%", "70%", "75%", "80%", "85%", "90%", "95%", "100%"}},  // 50%
        {95, gigabyte * 99 / 10, {"100%"}},                                                             // 99%
        {75, gigabyte * 426 / 10, {}},                                                                  // 426%
    };
    int64_t booked = 0;
    for (const Case& c : cases) {
        test::ExecSql(Database(), QStringLiteral("DELETE FROM USAGE"));
        test::AddUsage(Database(), adapter, user, Date(), 10, c.used, 0);
        booked = c.used;
        for (const uint8_t reminderType : {uint8_t(0), uint8_t(1)}) {
            Settings().QuotaNotifyThreshold = c.threshold;
            Settings().QuotaReminderType = reminderType;
            Settings().QuotaNextNotify = 0;
            auto* form = static_cast<TfmTimedMessagePostpone*>(Show(1));
            ASSERT_NE(form, nullptr);
            QStringList items;
            for (int i = 0; i < form->cmbRemindSize->count(); ++i)
                items << form->cmbRemindSize->itemText(i);
            const std::string what = std::to_string(booked) + " type " + std::to_string(reminderType);
            EXPECT_EQ(items, c.items) << what;
            const bool sizes = !c.items.isEmpty();
            EXPECT_EQ(form->rbRemindSize->isEnabled(), sizes) << what;
            EXPECT_EQ(form->cmbRemindSize->isEnabled(), sizes) << what;
            EXPECT_EQ(form->rbRemindTime->isChecked(), reminderType == 0 || !sizes) << what;
            if (reminderType == 1 && test::SavingImages()) {
                for (const bool dark : {false, true}) {
                    test::ScopedLook look(dark);
                    TfmTimedMessagePostpone shown;  // made in the look, as the program makes it
                    shown.lbInfo->setText(QStringLiteral("Your quota has reached %1%. Choose 'Quota' from the pop-up "
                                                         "menu for details.")
                                              .arg(std::lround(100.0 * double(booked) / double(10 * gigabyte))));
                    test::Shot(shown, QStringLiteral("quota_reminder_used_%1_%2")
                                          .arg(std::lround(100.0 * double(booked) / double(10 * gigabyte)))
                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
                }
            }
            form->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            FreeSettings();
            Settings().Load();
            if (reminderType == 1 && sizes) {
                // The first share above the used one, reminded from now on.
                EXPECT_EQ(Settings().QuotaReminderType, 1) << what;
                EXPECT_EQ(Settings().QuotaNotifyThreshold, c.items.first().chopped(1).toInt()) << what;
            } else {
                // By time: in an hour; the threshold stays.
                EXPECT_EQ(Settings().QuotaReminderType, 0) << what;
                EXPECT_NEAR(Settings().QuotaNextNotify, Now() + 1.0 / 24, 1.0 / 86400) << what;
                EXPECT_EQ(Settings().QuotaNotifyThreshold, c.threshold) << what;
            }
        }
    }
    EXPECT_EQ(RemindSizeSteps(80, 0), (QList<int>{85, 90, 95, 100}));
    EXPECT_EQ(RemindSizeSteps(120, 0), (QList<int>{100}));
    EXPECT_TRUE(RemindSizeSteps(75, 100).isEmpty());
    EXPECT_TRUE(display.Log->Messages.empty());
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
