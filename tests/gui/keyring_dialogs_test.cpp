// The e-mail settings dialog and the router dialog against a real Secret Service (a
// keyring of the test's own, see support/keyring_session.h): a typed password or
// community goes to the keyring in the background, and a keyring that stays locked
// costs only the secret: every other field, and the router, is saved, and the message
// says the secret is kept for this run.
#include "gui/email_settings.h"

#include "core/db.h"
#include "core/db_settings.h"
#include "core/monitoring.h"
#include "core/router_secrets.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "core/upnp.h"
#include "general/email.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/router_select.h"
#include "gui/settings_snmp.h"
#include "support/keyring_fixture.h"
#include "support/keyring_session.h"
#include "support/modal.h"
#include "support/qt_print.h"
#include "support/recording_display.h"
#include "support/snmp_agent.h"
#include "support/sqlite_helpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace quellix;
using quellix::test::WhenModal;

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test::TKeyringEnvironment);

class KeyringDialogTest : public test::KeyringDialogFixture {
protected:
    static QString StoredPass() { return test::StoredSmtpPass(Database()); }
};

}  // namespace

TEST_F(KeyringDialogTest, ATypedPasswordGoesToTheKeyringAndARefusedOneKeepsTheOtherFields)
{
    QString address = QStringLiteral("to@example.invalid");
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-in-dialog-9d1"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    Settle();
    const QString marker = Settings().SmtpPass;
    EXPECT_TRUE(IsSecretMarker(marker)) << marker.toStdString();
    EXPECT_EQ(StoredPass(), marker);
    TEmailSettings mail;
    Settings().GetEmailSettings(mail);
    EXPECT_EQ(mail.Password, QStringLiteral("typed-in-dialog-9d1"));

    // Opened again and confirmed unchanged: the same entry.
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    Settle();
    EXPECT_EQ(StoredPass(), marker);
    EXPECT_TRUE(display.Log->Messages.empty());

    // The keyring stays locked (its unlock cannot be answered here): the dialog closes
    // as ever, the server, user name and address are saved, and the message says that
    // only the password is kept, for this run. Nothing of it reaches the file.
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->LockAll());
    WhenModal<TfmEmailSettings>([&](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-while-locked-4e2"));
        dialog->findChild<TLabeledEdit*>(QStringLiteral("leSmtpHost"))->SetText(QStringLiteral("127.0.0.1:2626"));
        dialog->findChild<TLabeledEdit*>(QStringLiteral("leSmtpUser"))->SetText(QStringLiteral("other-user"));
        dialog->findChild<TLabeledEdit*>(QStringLiteral("leSmtpAddr"))->SetText(QStringLiteral("new@example.invalid"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    Settle();
    EXPECT_EQ(display.Log->Texts(), QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow)});
    EXPECT_EQ(address, QStringLiteral("new@example.invalid"));
    const auto stored = [](const char* key) {
        return test::QueryText(Database(), QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = '%1'")
                                               .arg(QLatin1String(key)));
    };
    EXPECT_EQ(stored("SmtpHost"), QStringLiteral("127.0.0.1:2626"));
    EXPECT_EQ(stored("SmtpUser"), QStringLiteral("other-user"));
    EXPECT_EQ(StoredPass(), marker);
    // Kept for this run, and offered again at the next save.
    EXPECT_EQ(Settings().SmtpPass, QStringLiteral("typed-while-locked-4e2"));
    QFile file(dir.filePath(QStringLiteral("Quellix.db3")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("typed-while-locked-4e2"));
    // Unlocked again, as its owner would: the next run of the test finds it as this one did.
    EXPECT_TRUE(test::TKeyringEnvironment::Session()->UnlockLogin());
}

namespace {

// The router dialog's services: a discovery that never searches, and the test's agent
// as the default gateway.
class KeyringRouterServices : public TRouterSelectServices {
public:
    KeyringRouterServices()
    {
        TUPnPDiscovery::TOptions options;
        options.SendSearches = false;
        m_discovery = std::make_unique<TUPnPDiscovery>(options);
    }
    TUPnPDiscovery& Discovery() override { return *m_discovery; }
    QString DefaultGateway() override { return Gateway; }
    QString Gateway;

private:
    std::unique_ptr<TUPnPDiscovery> m_discovery;
};

class KeyringRouterDialogTest : public KeyringDialogTest {
protected:
    void SetUp() override
    {
        KeyringDialogTest::SetUp();
        const QString why = test::SnmpdUnavailableReason();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        agent = std::make_unique<test::TSnmpAgent>();
        ASSERT_TRUE(agent->Started()) << agent->Error().toStdString();
        services.Gateway = agent->Target();
    }
    void TearDown() override
    {
        Settle();
        agent.reset();
        KeyringDialogTest::TearDown();
    }

    // The dialog as a user goes through it: the SNMPv2c community typed into the SNMP
    // settings, OK while the router is asked for its interfaces (the dialog closes once
    // it answered). True with the text the adapters dialog stores as the source's name.
    bool SelectRouter(QString& config)
    {
        WhenModal<TfmRouterSelect>([](TfmRouterSelect* dialog) {
            WhenModal<TfmSnmpSettings>([](TfmSnmpSettings* settings) {
                settings->pcDeviceInfo()->setCurrentIndex(1);
                settings->leCommunityV2()->SetText(QLatin1String(test::TSnmpAgent::kCommunity));
                QTest::keyClick(settings, Qt::Key_Return);
            });
            dialog->acSettingsExecute();
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QString description;
        TAdapterKind kind = akInterface;
        const bool ok = TfmRouterSelect::SelectWith(&services, nullptr, config, description, kind);
        EXPECT_EQ(kind, akSnmpRouter);
        return ok;
    }
    static QString CommunityOf(const QString& config)
    {
        TSNMPConfig parsed;
        parsed.FromJSON(config);
        return parsed.CommInfo.Community;
    }
    // What the source's poll uses as its community.
    static QString RevealedCommunity(const QString& config)
    {
        TSNMPConfig parsed;
        parsed.FromJSON(config);
        RevealSnmpSecrets(parsed.CommInfo);
        return parsed.CommInfo.Community;
    }
    // What the keyring holds under the community's marker; empty when it holds nothing.
    QString StoredCommunity(const QString& config) const
    {
        const QString key = QStringLiteral("snmp/") + agent->Target() + QStringLiteral("/community");
        QString read;
        return RevealSecret(key, CommunityOf(config), read) == TSecretStatus::Ok ? read : QString();
    }
    bool FileHolds(const char* text) const
    {
        return test::FileContains(dir.filePath(QStringLiteral("Quellix.db3")), QLatin1String(text));
    }

    std::unique_ptr<test::TSnmpAgent> agent;
    KeyringRouterServices services;
};

}  // namespace

// A Secret Service that is stopped where it stands: the router dialog's save returns
// with the community still on its way (the keyring has not answered the write held
// for it), the text to store names the keyring entry already and holds no community,
// and the source has it for this run. Once the service goes on, the entry lands under
// that very marker: the stored text, the key of the source's history, never changes.
TEST_F(KeyringRouterDialogTest, TheRouterDialogsSaveReturnsBeforeAStoppedKeyringAnswers)
{
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(true));
    QString config;
    const bool selected = SelectRouter(config);
    // Returned, and the keyring still holds the write: nothing answered it.
    const bool writePending = !WaitSecretWrites(0);
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(false));
    ASSERT_TRUE(selected);
    EXPECT_TRUE(writePending);
    EXPECT_TRUE(IsSecretMarker(CommunityOf(config))) << config.toStdString();
    EXPECT_FALSE(config.contains(QLatin1String(test::TSnmpAgent::kCommunity)));
    EXPECT_EQ(RevealedCommunity(config), QLatin1String(test::TSnmpAgent::kCommunity));

    Settle();
    EXPECT_TRUE(display.Log->Messages.empty()) << display.Log->Texts().join('|').toStdString();
    // In the keyring now, under the marker given at the save.
    EXPECT_EQ(StoredCommunity(config), QLatin1String(test::TSnmpAgent::kCommunity));
    EXPECT_TRUE(SecretsLiveInKeyring(Database()));
    ForgetSnmpSecrets(config);
}

// A keyring that stays locked: the router is saved all the same (the dialog answers
// its text), the message says the community is kept for this run only, the source
// has it meanwhile, and nothing of it reaches the file. The next save of the settings
// offers it again, and an unlocked keyring then takes it under the same marker.
TEST_F(KeyringRouterDialogTest, ARefusedCommunityKeepsTheRouterAndIsOfferedAgainAtTheNextSave)
{
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->LockAll());
    QString config;
    const bool selected = SelectRouter(config);
    Settle();
    EXPECT_TRUE(test::TKeyringEnvironment::Session()->UnlockLogin());
    ASSERT_TRUE(selected);
    EXPECT_TRUE(IsSecretMarker(CommunityOf(config))) << config.toStdString();
    EXPECT_EQ(display.Log->Texts(), QStringList{SnmpSecretKeptForRunText()});
    EXPECT_EQ(RevealedCommunity(config), QLatin1String(test::TSnmpAgent::kCommunity));
    EXPECT_FALSE(FileHolds(test::TSnmpAgent::kCommunity));

    // The next save, the keyring open again.
    Settings().Save();
    Settle();
    EXPECT_EQ(display.Log->Texts(), QStringList{SnmpSecretKeptForRunText()});
    EXPECT_EQ(StoredCommunity(config), QLatin1String(test::TSnmpAgent::kCommunity));
    EXPECT_FALSE(FileHolds(test::TSnmpAgent::kCommunity));
    ForgetSnmpSecrets(config);
}

// A first password typed into a file that never held one, the keyring locked (its
// unlock declined): the dialog closes, the message says the password is kept only for
// this run and offered again at the next save, nothing of it reaches the file, and the
// next save, the keyring open again, gives it to the keyring.
TEST_F(KeyringDialogTest, AFirstPasswordTheKeyringRefusedIsToldAndOfferedAgainAtTheNextSave)
{
    ASSERT_EQ(StoredPass(), QStringLiteral("<no row>"));
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->LockAll());
    QString address = QStringLiteral("to@example.invalid");
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("first-typed-locked-7c3"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    const bool accepted = TfmEmailSettings::Execute(address);
    Settle();
    EXPECT_TRUE(test::TKeyringEnvironment::Session()->UnlockLogin());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(display.Log->Texts(), QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow)});
    EXPECT_TRUE(EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow).contains(QLatin1String("offered to the keyring again at the next save")));
    EXPECT_EQ(Settings().SmtpPass, QStringLiteral("first-typed-locked-7c3"));
    EXPECT_EQ(StoredPass(), QString());
    EXPECT_FALSE(test::FileContains(dir.filePath(QStringLiteral("Quellix.db3")), QStringLiteral("first-typed-locked-7c3")));

    // The next save, the keyring open again: in the keyring, and nothing more to tell.
    Settings().Save();
    Settle();
    EXPECT_EQ(display.Log->Texts(), QStringList{EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow)});
    const QString marker = Settings().SmtpPass;
    EXPECT_TRUE(IsSecretMarker(marker)) << marker.toStdString();
    EXPECT_EQ(StoredPass(), marker);
    TEmailSettings mail;
    Settings().GetEmailSettings(mail);
    EXPECT_EQ(mail.Password, QStringLiteral("first-typed-locked-7c3"));
    ForgetSecret(QLatin1String(kSmtpSecretScope), marker);
}

// Opened from an automatic report's Add or Edit dialog, the e-mail settings saved only
// themselves: the refusal says so, and that the report and the settings window, both
// still open, save their own changes with their OK; never that every setting was saved.
TEST_F(KeyringDialogTest, ARefusalFromAReportsDialogSaysOnlyTheEmailSettingsWereSaved)
{
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->LockAll());
    QString address = QStringLiteral("to@example.invalid");
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-from-report-5b8"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    const bool accepted = TfmEmailSettings::Execute(address, nullptr, TEmailSettingsOpener::ReportDialog);
    Settle();
    EXPECT_TRUE(test::TKeyringEnvironment::Session()->UnlockLogin());
    ASSERT_TRUE(accepted);
    const QString told = EmailPasswordKeptForRunText(TEmailSettingsOpener::ReportDialog);
    EXPECT_EQ(display.Log->Texts(), QStringList{told});
    EXPECT_TRUE(told.contains(QLatin1String("Only the email settings were saved; the report is saved with OK")));
    EXPECT_FALSE(told.contains(QLatin1String("Every other setting")));
    EXPECT_NE(told, EmailPasswordKeptForRunText(TEmailSettingsOpener::SettingsWindow));
    EXPECT_TRUE(told.contains(QLatin1String("offered to the keyring again at the next save")));
    EXPECT_EQ(Settings().SmtpPass, QStringLiteral("typed-from-report-5b8"));
}
