// The fixture of the tests that save secrets through the program's dialogs into a real
// Secret Service (the test program's keyring, TKeyringEnvironment in
// keyring_session.h): each test starts in English on a database of its own with fresh
// settings naming a mail account, its boxes caught by a recording display; it ends
// once the mail still going out has gone. The test program registers the keyring's
// environment itself, with the prompter it needs.
#pragma once

#include "core/db.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "general/email.h"
#include "general/lang.h"
#include "support/keyring_session.h"
#include "support/recording_display.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace quellix::test {

class KeyringDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TKeyringEnvironment::Error().isEmpty()) << TKeyringEnvironment::Error().toStdString();
        ASSERT_TRUE(dir.isValid());
        Lang().SetLanguage(QStringLiteral("English"));
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        FreeSettings();
        TSettings& s = Settings();
        s.SmtpAuto = false;
        s.SmtpHost = QStringLiteral("127.0.0.1:2525");
        s.SmtpUser = QStringLiteral("mailer");
    }
    void TearDown() override
    {
        EmailSender().WaitForPending();
        QCoreApplication::processEvents();
        FreeSettings();
        FreeDatabase();
    }
    // The keyring's answer to a save: its write in the background, then its step on
    // the main thread.
    static void Settle()
    {
        EXPECT_TRUE(WaitSecretWrites(150000)) << "the keyring's write had not ended after 150 s";
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    static TKeyringSession& Keyring() { return *TKeyringEnvironment::Session(); }

    QTemporaryDir dir;
    ScopedRecordingDisplay display;
};

}  // namespace quellix::test
