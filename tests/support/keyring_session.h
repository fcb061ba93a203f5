// A desktop keyring of the test's own: a private session bus with a Secret Service
// (gnome-keyring-daemon) on it, in a fresh home folder, its login keyring made and
// unlocked with a password given on standard input. Nothing is started by D-Bus
// activation: the bus knows no service files, so an unlock prompt finds no prompter
// to show it unless the test gives one (UsePrompter).
#pragma once

#include "support/child_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quellix {
class TQuellixDB;
}

namespace quellix::test {

class TKeyringSession {
public:
    TKeyringSession() = default;
    ~TKeyringSession();
    TKeyringSession(const TKeyringSession&) = delete;
    TKeyringSession& operator=(const TKeyringSession&) = delete;

    // Before Start: the keyring shows its unlock prompts through a stand-in for the
    // desktop's prompter (helpers/fake_prompter.cpp) that answers each as mode says
    // ("cancel": as a user pressing Cancel at once; "hold": once CancelPrompt says so).
    void UsePrompter(const QString& mode) { m_prompterMode = mode; }
    // Starts the bus and the keyring; false with the reason when one did not come up.
    bool Start(QString& error);
    // The lines the prompter printed so far and within timeoutMs ("prompt password",
    // "cancelled password").
    QStringList PrompterLines(int timeoutMs) { return m_prompter.DrainLines(timeoutMs); }
    // The prompter's next line; empty when none came within timeoutMs.
    QString PrompterLine(int timeoutMs) { return m_prompter.ReadLine(timeoutMs); }
    // "hold": the user cancels the prompt on show.
    void CancelPrompt() { m_prompter.Write("cancel\n"); }
    // The bus for DBUS_SESSION_BUS_ADDRESS.
    QString BusAddress() const { return m_address; }
    // The environment of a program that is to use this keyring.
    QProcessEnvironment Environment() const;
    // Locks every collection: the next use of an entry asks for an unlock.
    bool LockAll();
    // Unlocks the login keyring again with its password, as its owner would at the
    // prompt, so that a test that locked it leaves it as it found it.
    bool UnlockLogin();
    // Stops the Secret Service's process where it is (it then answers nothing, as a
    // hung one), or lets it go on.
    bool Freeze(bool frozen);

private:
    QTemporaryDir m_home;
    ChildProcess m_bus;
    ChildProcess m_keyring;
    ChildProcess m_prompter;
    QString m_prompterMode;
    QString m_address;
};

// One keyring for a whole test program, made the program's secret store (the
// process connects to a session bus once and keeps the connection). Register with
// ::testing::AddGlobalTestEnvironment; tests assert that Error() is empty.
class TKeyringEnvironment : public ::testing::Environment {
public:
    // prompterMode: as TKeyringSession::UsePrompter; empty: no prompter.
    explicit TKeyringEnvironment(QString prompterMode = {}) : m_prompterMode(std::move(prompterMode)) {}
    void SetUp() override;
    void TearDown() override;
    static TKeyringSession* Session();
    static QString Error();

private:
    QString m_prompterMode;
};

// What the tests of stored secrets look at: the SMTP password's text as the file
// stores it (a marker where the keyring holds it), and whether a file's bytes hold a
// text (a secret left in the clear, in the file or its journal).
QString StoredSmtpPass(TQuellixDB& db);
bool FileContains(const QString& fileName, const QString& text);

}  // namespace quellix::test
