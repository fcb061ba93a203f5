// The e-mail password against a locked keyring whose unlock prompt the user cancels:
// a real Secret Service (gnome-keyring, support/keyring_session.h) that shows its
// prompt through a stand-in for the desktop's prompter, which holds it on show until
// the test cancels it, as a user would. The user is told, the password serves this
// run, and the next save offers it to the keyring again.
#include "gui/email_settings.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/monitoring.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "general/email.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"
#include "gui/settings_pages.h"
#include "gui/settings_window.h"
#include "support/keyring_fixture.h"
#include "support/keyring_session.h"
#include "support/modal.h"
#include "support/qt_print.h"
#include "support/recording_display.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <vector>

using namespace quellix;
using quellix::test::WhenModal;

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test::TKeyringEnvironment(QStringLiteral("hold")));

const QString kTyped = QStringLiteral("typed-then-cancelled-5b8");

// The settings window over the program's own settings, e-mail dialog and save; only
// what needs a desktop or the rest of the program is answered here.
class PromptTestServices : public TSettingsWindowServices {
public:
    explicit PromptTestServices(QStringList& errors) : m_errors(errors) {}
    bool ApplicationsAvailable() override { return false; }
    bool IsAdmin() override { return false; }
    bool HotKeysSupported() override { return true; }
    bool TrayClickSupported() override { return true; }
    bool TrayHoverSupported() override { return true; }
    bool DarkModeSupported() override { return true; }
    bool TransparencyAvailable(QString&) override { return true; }
    bool AutoStartEnabled() override { return false; }
    void SetAutoStart(bool) override {}
    bool IsEnglish() override { return true; }
    QStringList FontNames() override { return {QStringLiteral("DejaVu Sans")}; }
    void ShowInfo(const QString& text) override { m_errors << QStringLiteral("info: ") + text; }
    void ShowError(const QString& text) override { m_errors << text; }

private:
    QStringList& m_errors;  // what the window told through its own services
};

// The settings window's adapter list stays without routers; the keyring is locked
// for each test and unlocked again after it.
class KeyringPromptTest : public test::KeyringDialogFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(KeyringDialogFixture::SetUp());
        SetRemoteDeviceFactory([](TAdapterKind) { return std::unique_ptr<TRemoteDevice>(); });
        FreeAdapterList();
        ASSERT_TRUE(Keyring().LockAll());
    }
    void TearDown() override
    {
        Settle();
        EXPECT_TRUE(Keyring().UnlockLogin());
        EmailSender().WaitForPending();
        QCoreApplication::processEvents();
        FreeAdapterList();
        SetRemoteDeviceFactory({});
        KeyringDialogFixture::TearDown();
    }
    // The keyring shows its unlock prompt (within a minute).
    static bool PromptShown()
    {
        const QString line = Keyring().PrompterLine(60000);
        EXPECT_EQ(line, QStringLiteral("prompt password")) << "no unlock prompt was shown within a minute";
        return line == QLatin1String("prompt password");
    }
    // The user cancels the prompt on show, and the keyring has heard it.
    static void CancelPrompt()
    {
        Keyring().CancelPrompt();
        EXPECT_EQ(Keyring().PrompterLine(60000), QStringLiteral("cancelled password"));
    }
    // The e-mail dialog as a user goes through it: the password typed, then OK.
    static void TypePasswordAndOk()
    {
        WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
            auto* recipient = dialog->findChild<TLabeledEdit*>(QStringLiteral("leSmtpAddr"));
            if (recipient->Text().isEmpty())
                recipient->SetText(QStringLiteral("to@example.invalid"));
            dialog->leSmtpPass()->Edit()->setFocus();
            QTest::keyClicks(dialog->leSmtpPass()->Edit(), kTyped);
            QTest::keyClick(dialog, Qt::Key_Return);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the e-mail settings did not close on OK";
                dialog->reject();
            }
        });
    }
    // The password serves this run and never reached the file.
    void ExpectKeptForThisRunOnly()
    {
        EXPECT_EQ(Settings().SmtpPass, kTyped);
        TEmailSettings mail;
        Settings().GetEmailSettings(mail);
        EXPECT_EQ(mail.Password, kTyped);
        EXPECT_TRUE(mail.PasswordError.isEmpty()) << mail.PasswordError.toStdString();
        EXPECT_FALSE(IsSecretMarker(test::StoredSmtpPass(Database())));
        EXPECT_FALSE(test::FileContains(dir.filePath(QStringLiteral("Quellix.db3")), kTyped));
    }
    // Unlocked, as its owner would at the next prompt: the next save gives the
    // password to the keyring, with nothing more to tell.
    void ExpectTakenOnceUnlocked(int told)
    {
        ASSERT_TRUE(Keyring().UnlockLogin());
        Settings().Save();
        Settle();
        EXPECT_EQ(display.Log->Texts().size(), told);
        const QString marker = Settings().SmtpPass;
        EXPECT_TRUE(IsSecretMarker(marker)) << marker.toStdString();
        EXPECT_EQ(test::StoredSmtpPass(Database()), marker);
        TEmailSettings mail;
        Settings().GetEmailSettings(mail);
        EXPECT_EQ(mail.Password, kTyped);
        ForgetSecret(QLatin1String(kSmtpSecretScope), marker);
    }
};

}  // namespace

TEST_F(KeyringPromptTest, TheEmailDialogsPasswordWhoseUnlockPromptWasCancelledIsToldAndOfferedAgain)
{
    QString address = QStringLiteral("to@example.invalid");
    TypePasswordAndOk();
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    ASSERT_TRUE(PromptShown());
    CancelPrompt();
    Settle();
    EXPECT_EQ(display.Log->Texts(), QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow)});
    ExpectKeptForThisRunOnly();

    // The next save offers it again: asked again, cancelled again, told again.
    Settings().Save();
    ASSERT_TRUE(PromptShown());
    CancelPrompt();
    Settle();
    EXPECT_EQ(display.Log->Texts(), (QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow), SecretKeptForRunText()}));
    ExpectKeptForThisRunOnly();
    ExpectTakenOnceUnlocked(2);
}

// A desktop whose session bus is found only through its X display (no address, no bus
// in the runtime folder: D-Bus starts one for the display, and it starts the keyring
// and its prompter): the save still asks the keyring in the background, so the dialog
// closes while the prompt is on show, and the cancel is told.
TEST_F(KeyringPromptTest, WhereTheBusIsFoundThroughTheDisplayTheDialogDoesNotWaitForThePrompt)
{
    // This process's keyring connection is made first, on the test's bus; only what
    // the program reads of its environment changes.
    ASSERT_NE(SecretStore().Probe(), TSecretStatus::NoKeyring);
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const char* const names[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"};
    std::vector<std::optional<QByteArray>> saved;
    for (const char* name : names)
        saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("DISPLAY", ":5");
    const bool atOnce = KeyringAnswersAtOnce();

    QString address = QStringLiteral("to@example.invalid");
    TypePasswordAndOk();
    const bool accepted = TfmEmailSettings::Execute(address);
    const bool shown = PromptShown();
    // Closed with the keyring's write still waiting for the user.
    const bool pending = !WaitSecretWrites(0);
    if (shown)
        CancelPrompt();
    Settle();
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            qputenv(names[i], *saved[i]);
        else
            qunsetenv(names[i]);
    }
    EXPECT_FALSE(atOnce);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(pending) << "the dialog waited for the prompt";
    EXPECT_EQ(display.Log->Texts(), QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow)});
    ExpectKeptForThisRunOnly();
}

// Through the settings window, as the program offers it: the notifications page's
// e-mail settings, the password typed and OK, then the window's OK, which saves the
// settings again. The user answers the prompt before the window's OK, or after it.
TEST_F(KeyringPromptTest, ThroughTheSettingsWindowACancelledPromptIsToldWhenEverItIsAnswered)
{
    for (const bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "cancelled before the window's OK" : "cancelled after the window's OK");
        display.Log->Messages.clear();
        Settings().SmtpPass.clear();
        Settings().Save();
        QStringList errors;
        QPointer<TfmSettings> form = new TfmSettings(std::make_unique<PromptTestServices>(errors));
        form->setAttribute(Qt::WA_DeleteOnClose);
        TFormTranslator::TranslateForm(form);
        form->show();
        form->tsNotifications->cbEnableNotifications->setChecked(true);
        form->tsNotifications->cbNotifyEmail->setChecked(true);
        ASSERT_TRUE(form->tsNotifications->btNotifyEmail->isEnabled());
        TypePasswordAndOk();
        QTest::mouseClick(form->tsNotifications->btNotifyEmail, Qt::LeftButton);
        ASSERT_TRUE(PromptShown());
        if (cancelFirst) {
            CancelPrompt();
            Settle();
            EXPECT_EQ(display.Log->Texts(), QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow)});
        }
        QTest::mouseClick(form->fmModalControls()->btOK(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull()) << "OK closes the window";
        if (!cancelFirst)
            CancelPrompt();
        // The window's save offered the password again.
        ASSERT_TRUE(PromptShown());
        CancelPrompt();
        Settle();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(display.Log->Texts(), (QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow), SecretKeptForRunText()}));
        ExpectKeptForThisRunOnly();
    }
    ExpectTakenOnceUnlocked(2);
}
