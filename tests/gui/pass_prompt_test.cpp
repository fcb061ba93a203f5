// The password prompt driven through its real modal dialog: no password, the right
// one, a wrong case, cancel; setting a password with and without a matching
// confirmation, and removing it; the label carries the caller's caption.
#include "gui/pass_prompt.h"

#include "core/db.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "support/modal.h"
#include "support/qt_print.h"
#include "support/recording_display.h"

#include <QTemporaryDir>
#include <QTest>
#include "gui/controls/svg_paint_box.h"
#include "support/window_shots.h"
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::ScopedRecordingDisplay;
using test::WhenModal;

// One answer per prompt, in order: the text typed, then OK (true) or Cancel.
struct Answer {
    QString text;
    // The text is typed in either case, so a cancelled answer can show that what was typed is
    // dropped.
    bool ok;
};

// Answers the coming prompts one after the other; records each prompt's label.
void AnswerPrompts(QList<Answer> answers, std::shared_ptr<QStringList> labels)
{
    // Ends the chain: once the list is used up no further handler is set up, so the answers given
    // must match the prompts expected.
    if (answers.isEmpty())
        return;
    // Taken from this call's own copy of the list; the lambda below captures the shortened copy
    // and hands it to the next round.
    const Answer answer = answers.takeFirst();
    // Must be set up before the call that opens the prompt, because that call returns only after
    // the dialog has been answered. The lambda captures by value since it runs after this function
    // has returned.
    WhenModal<TfmPassPrompt>([=](TfmPassPrompt* dialog) {
        *labels << dialog->lePassword()->EditLabel()->text();
        EXPECT_EQ(dialog->lePassword()->Edit()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(dialog->lePassword()->Edit(), answer.text);
        QTest::keyClick(dialog, answer.ok ? Qt::Key_Return : Qt::Key_Escape);
        // Closed now: the next prompt is a new dialog.
        AnswerPrompts(answers, labels);
    });
}

// Gives each test its own database in a temporary directory, fresh settings, English texts and a
// log of the messages shown.
class PassPromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The tests compare captions and messages with their English wording.
        Lang().SetLanguage(QStringLiteral("English"));
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        FreeSettings();
        labels = std::make_shared<QStringList>();
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so settings and database are released while the
        // temporary directory still exists.
        FreeSettings();
        FreeDatabase();
    }

    QTemporaryDir dir;
    ScopedRecordingDisplay display;
    // Shared, because each pending handler keeps its own copy of the pointer and must append to
    // the list the test reads.
    std::shared_ptr<QStringList> labels;
};

TEST_F(PassPromptTest, NoPasswordAsksNothing)
{
    // No answer is queued: without a stored password the check has to pass without opening a
    // dialog.
    EXPECT_TRUE(TfmPassPrompt::CheckPassword());
    EXPECT_TRUE(labels->isEmpty());
    EXPECT_TRUE(display.Log->Messages.empty());
}

TEST_F(PassPromptTest, CheckCases)
{
    struct Case {
        Answer answer;
        bool passes;
        QStringList messages;
    };
    // OK on an empty field counts as a wrong password and gives the message; only Cancel fails
    // without one.
    const Case cases[] = {
        {{"Secret", true}, true, {}},
        {{"secret", true}, false, {"The password is incorrect"}},  // exact, case-sensitive
        {{"", true}, false, {"The password is incorrect"}},
        {{"Secret", false}, false, {}},  // cancel: silent
    };
    Settings().UserPass = HashUserPassword(QStringLiteral("Secret"), 1000);
    for (const Case& c : cases) {
        // All rows share one fixture, so the log and labels of the row before would otherwise be
        // counted again.
        display.Log->Messages.clear();
        labels->clear();
        AnswerPrompts({c.answer}, labels);
        EXPECT_EQ(TfmPassPrompt::CheckPassword(), c.passes) << c.answer.text.toStdString();
        // Exactly one label: a wrong password ends the check and does not ask again.
        EXPECT_EQ(*labels, QStringList{"Please enter the password"});
        EXPECT_EQ(display.Log->Texts(), c.messages) << c.answer.text.toStdString();
    }
}

TEST_F(PassPromptTest, PromptAnswersTheTextOnlyOnOk)
{
    AnswerPrompts({{"abc", true}, {"def", false}}, labels);
    // After the first prompt this holds "abc"; the second types "def" and cancels, so a prompt
    // that wrote its text regardless would show.
    QString password = QStringLiteral("unchanged");
    EXPECT_TRUE(TfmPassPrompt::Prompt(QStringLiteral("Caption one"), password));
    EXPECT_EQ(password, QStringLiteral("abc"));
    EXPECT_FALSE(TfmPassPrompt::Prompt(QStringLiteral("Caption two"), password));
    EXPECT_EQ(password, QStringLiteral("abc"));
    EXPECT_EQ(*labels, (QStringList{"Caption one", "Caption two"}));
}

TEST_F(PassPromptTest, SettingAPasswordNeedsAMatchingConfirmation)
{
    Settings().UserPass = HashUserPassword(QStringLiteral("Old"), 1000);
    const QString old = Settings().UserPass;

    AnswerPrompts({{"New1", true}, {"New2", true}}, labels);
    TfmPassPrompt::SetPassword();
    // Just these two prompts: the old password is not asked for, although one is set.
    EXPECT_EQ(*labels, (QStringList{"Enter a password to set", "Confirm the password"}));
    EXPECT_EQ(display.Log->Texts(), QStringList{"The passwords do not match!"});
    EXPECT_EQ(Settings().UserPass, old);

    // A cancelled confirmation changes nothing either.
    display.Log->Messages.clear();
    AnswerPrompts({{"New1", true}, {"New1", false}}, labels);
    TfmPassPrompt::SetPassword();
    EXPECT_TRUE(display.Log->Messages.empty());
    EXPECT_EQ(Settings().UserPass, old);

    AnswerPrompts({{"New1", true}, {"New1", true}}, labels);
    TfmPassPrompt::SetPassword();
    // Asserted, since the next lines index the first message.
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    EXPECT_EQ(display.Log->Messages[0].first, mkInfo);
    EXPECT_TRUE(display.Log->Messages[0].second.startsWith(QStringLiteral("You have password-protected")));
    // Stored, as a hash, in the database.
    FreeSettings();
    // The settings in memory were just dropped, so what is checked below can only come from the
    // database.
    Settings().Load();
    EXPECT_TRUE(IsUserPasswordHash(Settings().UserPass));
    EXPECT_TRUE(Settings().CheckUserPassword(QStringLiteral("New1")));
    EXPECT_FALSE(Settings().CheckUserPassword(QStringLiteral("Old")));

    // Two empty entries remove it without a message.
    display.Log->Messages.clear();
    // Two empty entries match each other, so they pass the confirmation like any other pair.
    AnswerPrompts({{"", true}, {"", true}}, labels);
    TfmPassPrompt::SetPassword();
    EXPECT_TRUE(display.Log->Messages.empty());
    FreeSettings();
    Settings().Load();
    EXPECT_FALSE(Settings().HasUserPassword());
    EXPECT_TRUE(TfmPassPrompt::CheckPassword());
}


TEST_F(PassPromptTest, RendersLightAndDark)
{
    for (bool dark : {false, true}) {
        // Comes before the dialog so that it is built under this look, and outlives it, as locals
        // are destroyed in reverse order.
        test::ScopedLook look(dark);
        TfmPassPrompt dialog;
        dialog.show();
        const QImage shot = test::Shot(dialog, QString::fromLatin1(dark ? "password_dark" : "password_light"));
        const QColor window = dialog.palette().color(QPalette::Window);
        EXPECT_EQ(shot.size(), QSize(400, 210));
        const QWidget* logo = dialog.findChild<TSvgPaintBox*>(QStringLiteral("pbPassword"));
        ASSERT_NE(logo, nullptr);
        // Over 400 of these 48 x 48 = 2304 pixels must differ from the window colour.
        const QRect left(logo->mapTo(&dialog, QPoint(0, 0)), QSize(48, 48));
        EXPECT_GT(test::PixelsUnlike(shot, left, window), 400) << "logo at the left, dark " << dark;
        // The last 60 columns of the logo's box must be plain background, which a centred or
        // stretched logo would break.
        const QRect right(logo->mapTo(&dialog, QPoint(logo->width() - 60, 0)), QSize(60, 48));
        EXPECT_EQ(test::PixelsUnlike(shot, right, window), 0) << dark;
    }
}

}  // namespace
}  // namespace quellix
