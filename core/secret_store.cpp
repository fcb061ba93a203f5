// The desktop keyring through QtKeychain, and the markers that stand for its entries
// in the database; see secret_store.h.
#include "core/secret_store.h"

#include "general/lang.h"
#include "general/log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <qt6keychain/keychain.h>

namespace quellix {

TSecretStore::~TSecretStore() = default;

namespace {

// QtKeychain runs one job at a time through a queue that lives in the thread of its
// first job and moves on when that thread sees the job finish. So every job runs on
// one thread of its own, for the whole process, with its own event loop; callers on
// any thread hand a job over and wait for the answer or the time-out.
class TKeychainThread {
public:
    struct TOutcome {
        QKeychain::Error Error = QKeychain::NoError;
        QString ErrorText;
        QString Text;
    };
    using TMakeJob = std::function<QKeychain::Job*()>;

    static TKeychainThread& Instance()
    {
        static TKeychainThread* instance = [] {
            auto* created = new TKeychainThread;
            // Stopped with the application object, before the statics go.
            qAddPostRoutine([] { Instance().Stop(); });
            return created;
        }();
        return *instance;
    }

    // Nothing: the job did not finish within timeoutMs, or an earlier one still has
    // not (QtKeychain's queue then starts no other), or the application has ended.
    std::optional<TOutcome> Run(const TMakeJob& make, int timeoutMs)
    {
        if (m_stalled.load() || !EnsureStarted())
            return std::nullopt;
        auto promise = std::make_shared<std::promise<TOutcome>>();
        std::future<TOutcome> answer = promise->get_future();
        std::atomic<bool>* stalled = &m_stalled;
        QMetaObject::invokeMethod(
            m_context,
            [make, promise, stalled] {
                QKeychain::Job* job = make();
                // Never the plain-text settings file QtKeychain can fall back to.
                job->setInsecureFallback(false);
                job->setAutoDelete(true);
                QObject::connect(job, &QKeychain::Job::finished, job, [promise, stalled](QKeychain::Job* done) {
                    TOutcome outcome;
                    outcome.Error = done->error();
                    outcome.ErrorText = done->errorString();
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done);
                        read && outcome.Error == QKeychain::NoError)
                        outcome.Text = read->textData();
                    stalled->store(false);
                    promise->set_value(outcome);
                });
                job->start();
            },
            Qt::QueuedConnection);
        if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
            // Cleared again when the job finishes after all.
            m_stalled.store(true);
            return std::nullopt;
        }
        return answer.get();
    }

private:
    bool EnsureStarted()
    {
        std::lock_guard guard(m_lock);
        if (m_stopped || !QCoreApplication::instance())
            return false;
        if (!m_thread) {
            m_thread = std::make_unique<QThread>();
            m_thread->setObjectName(QStringLiteral("keyring"));
            m_context = new QObject;
            m_context->moveToThread(m_thread.get());
            QObject::connect(m_thread.get(), &QThread::finished, m_context, &QObject::deleteLater);
            m_thread->start();
        }
        return true;
    }

    void Stop()
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
        if (!m_thread)
            return;
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
    }

    std::mutex m_lock;
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr;
    bool m_stopped = false;
    std::atomic<bool> m_stalled{false};
};

class TKeychainStore final : public TSecretStore {
public:
    TKeychainStore(QString service, int probeMs, int promptMs)
        : m_service(std::move(service)), m_probeMs(probeMs), m_promptMs(promptMs)
    {
    }

    TSecretStatus Probe() override
    {
        // An entry that does not exist: the keyring answers without unlocking anything.
        QString ignored;
        const TSecretStatus status = ReadWithin(QStringLiteral("probe"), ignored, m_probeMs, TSecretStatus::NoKeyring);
        return status == TSecretStatus::Ok ? TSecretStatus::NotFound : status;
    }

    TSecretStatus Read(const QString& key, QString& value) override
    {
        const TSecretStatus status = ReadWithin(key, value, m_promptMs, TSecretStatus::Refused);
        // libsecret answers an unlock that was declined (or could not be asked) as a
        // missing entry; the Secret Service still lists the entry as locked.
        if (status == TSecretStatus::NotFound && IsLockedEntry(key))
            return TSecretStatus::Refused;
        return status;
    }

    TSecretStatus Write(const QString& key, const QString& value) override
    {
        const QString service = m_service;
        return Status(TKeychainThread::Instance().Run(
                          [service, key, value]() -> QKeychain::Job* {
                              auto* job = new QKeychain::WritePasswordJob(service);
                              job->setKey(key);
                              job->setTextData(value);
                              return job;
                          },
                          m_promptMs),
                      TSecretStatus::Refused);
    }

    TSecretStatus Remove(const QString& key) override
    {
        const QString service = m_service;
        return Status(TKeychainThread::Instance().Run(
                          [service, key]() -> QKeychain::Job* {
                              auto* job = new QKeychain::DeletePasswordJob(service);
                              job->setKey(key);
                              return job;
                          },
                          m_promptMs),
                      TSecretStatus::Refused);
    }

private:
    TSecretStatus ReadWithin(const QString& key, QString& value, int timeoutMs, TSecretStatus late)
    {
        const QString service = m_service;
        const std::optional<TKeychainThread::TOutcome> outcome = TKeychainThread::Instance().Run(
            [service, key]() -> QKeychain::Job* {
                auto* job = new QKeychain::ReadPasswordJob(service);
                job->setKey(key);
                return job;
            },
            timeoutMs);
        const TSecretStatus status = Status(outcome, late);
        if (status == TSecretStatus::Ok)
            value = outcome->Text;
        return status;
    }

    // late: what a job that did not answer in time counts as.
    static TSecretStatus Status(const std::optional<TKeychainThread::TOutcome>& outcome, TSecretStatus late)
    {
        if (!outcome)
            return late;
        switch (outcome->Error) {
        case QKeychain::NoError:
            return TSecretStatus::Ok;
        case QKeychain::EntryNotFound:
            return TSecretStatus::NotFound;
        case QKeychain::AccessDeniedByUser:
        case QKeychain::AccessDenied:
            return TSecretStatus::Refused;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return TSecretStatus::NoKeyring;
        default:
            // The backend's own words say which it was; they never carry the secret.
            qCDebug(lcApp).noquote() << "keyring:" << outcome->ErrorText;
            return LooksUnreachable(outcome->ErrorText) ? TSecretStatus::NoKeyring : TSecretStatus::Refused;
        }
    }

    // The attributes QtKeychain gives its Secret Service items.
    bool IsLockedEntry(const QString& key) const
    {
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        static const bool registered = [] {
            qDBusRegisterMetaType<QMap<QString, QString>>();
            return true;
        }();
        (void)registered;
        QMap<QString, QString> attributes;
        attributes.insert(QStringLiteral("server"), m_service);
        attributes.insert(QStringLiteral("user"), key);
        search << QVariant::fromValue(attributes);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, m_probeMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return false;
        const QVariant second = reply.arguments().at(1);
        QList<QDBusObjectPath> locked;
        if (second.canConvert<QDBusArgument>())
            second.value<QDBusArgument>() >> locked;
        else
            locked = qvariant_cast<QList<QDBusObjectPath>>(second);
        return !locked.isEmpty();
    }

    // libsecret reports a missing bus or service as a plain error.
    static bool LooksUnreachable(const QString& text)
    {
        static const QRegularExpression unreachable(
            QStringLiteral("D-?Bus|bus address|autolaunch|not provided by any|ServiceUnknown|No such interface|"
                           "Could not connect|Failed to connect|was not provided|transport|address"),
            QRegularExpression::CaseInsensitiveOption);
        return unreachable.match(text).hasMatch();
    }

    QString m_service;
    int m_probeMs;
    int m_promptMs;
};

class TDatabaseOnlyStore final : public TSecretStore {
public:
    TSecretStatus Probe() override { return TSecretStatus::NoKeyring; }
    TSecretStatus Read(const QString&, QString&) override { return TSecretStatus::NoKeyring; }
    TSecretStatus Write(const QString&, const QString&) override { return TSecretStatus::NoKeyring; }
    TSecretStatus Remove(const QString&) override { return TSecretStatus::NoKeyring; }
};

// A probe answers within seconds on a desktop; an unlock prompt waits for the user.
constexpr int kProbeMs = 5000;
constexpr int kPromptMs = 120000;

std::mutex& StoreLock()
{
    static std::mutex lock;
    return lock;
}

std::unique_ptr<TSecretStore>& StoreSlot()
{
    static std::unique_ptr<TSecretStore> store;
    return store;
}

// What the last probe of this run found (none yet: unknown).
enum class TKeyringState { Unknown, Present, Absent };
TKeyringState& KeyringState()
{
    static TKeyringState state = TKeyringState::Unknown;
    return state;
}

const QString kMarkerPrefix = QStringLiteral("$keyring$");

QString EntryName(const QString& scope, const QString& id)
{
    return scope + QLatin1Char('/') + id;
}

}  // namespace

std::unique_ptr<TSecretStore> CreateKeychainStore(const QString& service, int probeMs, int promptMs)
{
    return std::make_unique<TKeychainStore>(service, probeMs, promptMs);
}

std::unique_ptr<TSecretStore> CreateDatabaseOnlyStore()
{
    return std::make_unique<TDatabaseOnlyStore>();
}

TSecretStore& SecretStore()
{
    std::lock_guard guard(StoreLock());
    std::unique_ptr<TSecretStore>& store = StoreSlot();
    if (!store)
        store = CreateKeychainStore(QStringLiteral("Quellix"), kProbeMs, kPromptMs);
    return *store;
}

void SetSecretStore(std::unique_ptr<TSecretStore> store)
{
    std::lock_guard guard(StoreLock());
    StoreSlot() = std::move(store);
    KeyringState() = TKeyringState::Unknown;
}

namespace {

// One keyring exchange at a time, whichever thread asks: a second unlock prompt
// while the first is open would only confuse.
std::mutex& ExchangeLock()
{
    static std::mutex lock;
    return lock;
}

// Asked at every exchange that stores: a keyring absent or slow when the run began may
// answer later, and one that answered may be gone. The log says when it stops answering.
bool KeyringAnswers(TSecretStore& store)
{
    TKeyringState& state = KeyringState();
    const TKeyringState now =
        store.Probe() == TSecretStatus::NoKeyring ? TKeyringState::Absent : TKeyringState::Present;
    if (now == TKeyringState::Absent && state != TKeyringState::Absent)
        qCInfo(lcApp) << "no keyring answers: passwords stay in the private database file unless it keeps them in "
                         "the keyring";
    state = now;
    return now == TKeyringState::Present;
}

}  // namespace

bool KeyringAnsweredThisRun()
{
    TSecretStore& store = SecretStore();
    std::lock_guard guard(ExchangeLock());
    if (KeyringState() == TKeyringState::Unknown)
        return KeyringAnswers(store);
    return KeyringState() == TKeyringState::Present;
}

bool IsSecretMarker(const QString& stored)
{
    static const QRegularExpression marker(QStringLiteral("^\\$keyring\\$[0-9a-f]{32}$"));
    return marker.match(stored).hasMatch();
}

TSecretStatus ProtectSecret(const QString& scope, const QString& secret, QString& stored)
{
    if (secret.isEmpty() || IsSecretMarker(secret)) {
        stored = secret;
        return TSecretStatus::Ok;
    }
    TSecretStore& store = SecretStore();
    std::lock_guard guard(ExchangeLock());
    if (!KeyringAnswers(store)) {
        stored = secret;
        return TSecretStatus::NoKeyring;
    }
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    const TSecretStatus status = store.Write(EntryName(scope, id), secret);
    if (status == TSecretStatus::Ok) {
        stored = kMarkerPrefix + id;
        return status;
    }
    stored.clear();
    // The keyring answered the probe; a write it did not finish is a declined unlock.
    return TSecretStatus::Refused;
}

TSecretStatus RevealSecret(const QString& scope, const QString& stored, QString& secret)
{
    if (!IsSecretMarker(stored)) {
        secret = stored;
        return TSecretStatus::Ok;
    }
    TSecretStore& store = SecretStore();
    std::lock_guard guard(ExchangeLock());
    QString value;
    const TSecretStatus status = store.Read(EntryName(scope, stored.mid(kMarkerPrefix.size())), value);
    secret = status == TSecretStatus::Ok ? value : QString();
    return status;
}

void ForgetSecret(const QString& scope, const QString& stored)
{
    if (!IsSecretMarker(stored))
        return;
    TSecretStore& store = SecretStore();
    std::lock_guard guard(ExchangeLock());
    store.Remove(EntryName(scope, stored.mid(kMarkerPrefix.size())));
}

QString SecretErrorText(TSecretStatus status)
{
    switch (status) {
    case TSecretStatus::NotFound:
        return Tr("The password is not in this computer's keyring; enter it again in the settings");
    case TSecretStatus::NoKeyring:
        return Tr("No keyring answers, so the stored password cannot be read");
    default:
        return Tr("The keyring did not give the password: it stayed locked or the access was declined");
    }
}

QString SecretStoreErrorText()
{
    return Tr("The keyring did not take the password: it stayed locked or the access was declined. Nothing was "
              "saved.");
}

QString KeyringOnlyErrorText()
{
    return Tr("No keyring answers, and this computer keeps its passwords in the keyring, never in the database file: "
              "the password was not saved.");
}

ESecretUnavailable::ESecretUnavailable(TSecretStatus status)
    : std::runtime_error(SecretErrorText(status).toStdString()), Status(status)
{
}

}  // namespace quellix
