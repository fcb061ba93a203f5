/*
 * Runs a private D-Bus session bus with a gnome-keyring-daemon on it, and optionally a prompter,
 * all under a temporary home. Start brings the processes up in order of dependence, waiting for
 * each to answer before going on, and reports the first failure through its error text. LockAll
 * and UnlockLogin then change the keyring's state over the named connection that Start opened,
 * while Freeze acts on its process. The environment class keeps the one session in a file-wide
 * pointer and directs this process's bus address and secret store to it.
 */
#include "support/keyring_session.h"

#include "core/secret_store.h"
#include "support/sqlite_helpers.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <csignal>

namespace quellix::test {

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kConnection = QStringLiteral("qx-keyring-session");
const char* const kLoginPassword = "test-login-password";

// A session bus without service files or limits the test cannot meet.
const char* const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

TKeyringSession::~TKeyringSession()
{
    // Qt keeps the connection by name in its own registry, so it has to be dropped explicitly. The
    // bus stops last because the keyring and the prompter are its clients.
    QDBusConnection::disconnectFromBus(kConnection);
    m_keyring.Stop();
    m_prompter.Stop();
    m_bus.Stop();
}

QProcessEnvironment TKeyringSession::Environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = m_home.path() + QStringLiteral("/home");
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path() + QStringLiteral("/run"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Until Start has read the private bus's address, an inherited DBUS_SESSION_BUS_ADDRESS stays
    // in place, so an environment meant for a client of the private bus must be taken after that.
    if (!m_address.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return env;
}

bool TKeyringSession::Start(QString& error)
{
    if (!m_home.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString run = m_home.path() + QStringLiteral("/run");
    QDir().mkpath(m_home.path() + QStringLiteral("/home/.local/share"));
    QDir().mkpath(run);
    // Owner-only access (0700) is what the XDG base directory rules ask of a runtime directory;
    // the bus socket is created here too.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString config = m_home.path() + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(QString::fromLatin1(kBusConfig).arg(run).toUtf8()) < 0) {
        error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    file.close();
    // --nofork keeps the daemon the very process m_bus started, so that m_bus can stop it;
    // descriptor 1 puts the address on the standard output read below.
    if (!m_bus.Start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")},
                     Environment())) {
        error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // The configuration names only a directory to listen in, so the socket's actual address is
    // known from this line alone.
    m_address = m_bus.ReadLine();
    if (m_address.isEmpty()) {
        error = QStringLiteral("dbus-daemon gave no address within a minute (%1)").arg(m_bus.Describe());
        return false;
    }
    QProcessEnvironment keyringEnv = Environment();
    if (!m_prompterMode.isEmpty()) {
        if (!m_prompter.Start(HelperPath(QStringLiteral("fake_prompter")), {m_address, m_prompterMode})) {
            error = QStringLiteral("the prompter did not start: ") + m_prompter.Process().errorString();
            return false;
        }
        // The keyring is started only after this line has come, so the prompter has reported
        // itself before a prompt can be asked of it.
        const QString line = m_prompter.ReadLine();
        if (line != QLatin1String("ready")) {
            error = QStringLiteral("the prompter said \"%1\" instead of ready (%2)").arg(line, m_prompter.Describe());
            return false;
        }
        // gnome-keyring's own switch for a prompter under another name than the desktop's.
        keyringEnv.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), QStringLiteral("org.quellix.test.Prompter"));
    }
    // --unlock reads the login keyring's password from standard input and makes the
    // keyring with it when there is none; --foreground keeps it our child.
    if (!m_keyring.Start(QStringLiteral("gnome-keyring-daemon"),
                         {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                          QStringLiteral("--components=secrets")},
                         keyringEnv)) {
        error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    m_keyring.Write(kLoginPassword);
    // Closing the channel gives the daemon the end of its input, and with it the end of the
    // password, which is written without a newline.
    m_keyring.Process().closeWriteChannel();
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kConnection);
    if (!bus.isConnected()) {
        error = QStringLiteral("cannot connect to the private bus");
        return false;
    }
    // Being connected to the bus says nothing about the keyring, which claims its name some time
    // after its process starts; without this wait a first call could find no service.
    if (!WaitUntil([&bus] { return bus.interface()->isServiceRegistered(kSecrets).value(); }, 60000, 50)) {
        error = QStringLiteral("the Secret Service did not appear: ") +
                QString::fromLocal8Bit(m_keyring.Process().readAllStandardError());
        return false;
    }
    return true;
}

bool TKeyringSession::Freeze(bool frozen)
{
    // processId() is 0 when the keyring is not running, and kill() with 0 would signal the
    // caller's whole process group, hence the test for a positive pid. A stopped process keeps its
    // bus name but answers no call until SIGCONT.
    const qint64 pid = m_keyring.Process().processId();
    return pid > 0 && ::kill(static_cast<pid_t>(pid), frozen ? SIGSTOP : SIGCONT) == 0;
}

bool TKeyringSession::LockAll()
{
    // Picks up the connection Start registered under this name and opens none itself, so Start
    // must have succeeded first.
    QDBusConnection bus(kConnection);
    QDBusMessage get = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("Collections");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    // The property's array of paths can arrive still marshalled, as a QDBusArgument, or already
    // converted to a list; both forms are read.
    QList<QDBusObjectPath> collections;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> collections;
    else
        collections = qvariant_cast<QList<QDBusObjectPath>>(value);
    QDBusMessage lock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("Lock"));
    lock << QVariant::fromValue(collections);
    const QDBusMessage locked = bus.call(lock, QDBus::Block, 30000);
    // An empty list counts as failure even when the call was answered, because nothing was locked.
    return locked.type() == QDBusMessage::ReplyMessage && !collections.isEmpty();
}

bool TKeyringSession::UnlockLogin()
{
    QDBusConnection bus(kConnection);
    // The password travels as a Secret Service secret of a plain session; the call is
    // gnome-keyring's own, the one its password prompt makes.
    QDBusMessage open = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open, QDBus::Block, 30000);
    // OpenSession answers with two values, the algorithm's output and then the session's path,
    // which is why the second one is taken below.
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const auto session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));
    QDBusArgument secret;
    // The order and types are those of the Secret Service's secret structure, signature (oayays):
    // session path, parameters, value, content type.
    secret.beginStructure();
    secret << session << QByteArray() << QByteArray(kLoginPassword) << QStringLiteral("text/plain");
    secret.endStructure();
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")))
           << QVariant::fromValue(secret);
    const QDBusMessage unlocked = bus.call(unlock, QDBus::Block, 30000);
    // The session is closed whether or not the unlock succeeded, and the answer to Close is
    // ignored; the result rests on the unlock's reply alone.
    QDBusMessage close = QDBusMessage::createMethodCall(kSecrets, session.path(),
                                                        QStringLiteral("org.freedesktop.Secret.Session"),
                                                        QStringLiteral("Close"));
    bus.call(close, QDBus::Block, 30000);
    return unlocked.type() == QDBusMessage::ReplyMessage;
}

namespace {

TKeyringSession* g_session = nullptr;
QString g_error;

}  // namespace

void TKeyringEnvironment::SetUp()
{
    // The pointer is set even when Start fails. In that case g_error holds the reason while the
    // bus address and the secret store stay as they were, so a test has to check Error() before it
    // uses Session().
    g_session = new TKeyringSession;
    g_session->UsePrompter(m_prompterMode);
    if (!g_session->Start(g_error))
        return;
    // Before anything in this process opens the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", g_session->BusAddress().toUtf8());
    // Generous time-outs: the machine may be busy; no test waits for one to pass.
    SetSecretStore(CreateKeychainStore(QStringLiteral("QuellixTest"), 60000, 60000));
}

void TKeyringEnvironment::TearDown()
{
    // The keychain store is replaced while its bus is still up, and SIGTERM is ignored before the
    // delete, since it is the delete that stops the bus.
    SetSecretStore(CreateDatabaseOnlyStore());
    // libsecret's bus connection ends the process with SIGTERM when its bus goes away,
    // as a desktop program's should at the end of the session; the tests are done.
    std::signal(SIGTERM, SIG_IGN);
    delete g_session;
    g_session = nullptr;
}

TKeyringSession* TKeyringEnvironment::Session()
{
    return g_session;
}

QString TKeyringEnvironment::Error()
{
    return g_error;
}

QString StoredSmtpPass(TQuellixDB& db)
{
    // Reads the row straight from the table, past the secret store, so the result is what the
    // database itself holds.
    return QueryText(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpPass'"));
}

bool FileContains(const QString& fileName, const QString& text)
{
    QFile file(fileName);
    // Compares raw bytes with the text's UTF-8 form. A file that cannot be opened also gives
    // false, so false alone does not prove that the file was read.
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8());
}

}  // namespace quellix::test
