// The desktop keyring through QtKeychain, and the markers that stand for its entries
// in the database; see secret_store.h.
#include "core/secret_store.h"

#include "general/guard.h"
#include "general/job_runner.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/threading.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <qt6keychain/keychain.h>

namespace quellix {

TSecretStore::~TSecretStore() = default;

namespace {

// The keyring's worker, the one thread that talks to QtKeychain: its queue of jobs
// lives in the thread of its first job and moves on when that thread sees the job
// finish, so every job of the process runs here. A signalled worker
// (TSignalledThread): it sleeps on Wake between tasks and runs the tasks that callers
// on any thread queue, in order, one at a time (so two unlock prompts never show at
// once). A QtKeychain job runs in a local event loop of its own that ends when the job
// answers, when its time is up, or at once when the worker is stopped. A caller that
// needs an answer (a mail's worker reading its password) waits for its task as for
// any awaited job (TAwaitedJob, run by this worker), and stops waiting when the
// worker closes, which drops the tasks still queued; a background write hands its
// outcome to its owner through a TResultPost. The worker never waits for the main
// thread.
class TKeyringWorker final : public TSignalledThread {
public:
    struct TOutcome {
        QKeychain::Error Error = QKeychain::NoError;
        QString ErrorText;
        QString Text;
    };
    using TMakeJob = std::function<QKeychain::Job*()>;

    // Made on first use; null once closed (the quit) or without an application object.
    static TKeyringWorker* Instance()
    {
        std::lock_guard guard(InstanceLock());
        TKeyringWorker*& worker = Slot();
        if (!worker && !Closed() && QCoreApplication::instance()) {
            worker = new TKeyringWorker;
            worker->Start();
            static const bool routine = [] {
                // Stopped with the application object at the latest, before the statics go.
                qAddPostRoutine([] { Close(0); });
                return true;
            }();
            (void)routine;
        }
        return worker;
    }

    // Waits up to waitMs for the tasks queued or running, then stops the worker: its
    // job under way is abandoned, the tasks still queued are dropped, every caller
    // waiting returns, and nothing is queued any more. Joined here: its job's loop
    // ends within a tick.
    static void Close(int waitMs)
    {
        TKeyringWorker* worker = nullptr;
        {
            std::lock_guard guard(InstanceLock());
            Closed() = true;
            worker = std::exchange(Slot(), nullptr);
        }
        if (!worker)
            return;
        worker->WaitIdle(waitMs);
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard guard(worker->m_lock);
            worker->m_closing = true;
            dropped.swap(worker->m_tasks);
        }
        // Outside the lock: a dropped task ends the wait of its caller (RunJob).
        dropped.clear();
        worker->m_answered.notify_all();
        worker->Terminate();
        worker->WaitFor();
        // Left to the end of the process: a caller that saw the worker may still be
        // about to look at its queue (and find it closed).
        Retired().push_back(worker);
    }

    // Tests that set a new store after a closed worker.
    static void Reopen()
    {
        std::lock_guard guard(InstanceLock());
        Closed() = false;
    }

    // Queues a task; false (nothing queued) once closing.
    bool Queue(std::function<void()> task)
    {
        {
            std::lock_guard guard(m_lock);
            if (m_closing)
                return false;
            m_tasks.push_back(std::move(task));
        }
        Wake().SetEvent();
        return true;
    }

    // True when nothing is queued or running by the end of waitMs.
    bool WaitIdle(int waitMs)
    {
        std::unique_lock guard(m_lock);
        return m_answered.wait_for(guard, std::chrono::milliseconds(std::max(0, waitMs)),
                                   [this] { return m_closing || (m_tasks.empty() && !m_busy); });
    }

    bool OnWorker() const { return m_threadId.load() == std::this_thread::get_id(); }

    // Runs the job and answers its outcome: nothing when it did not finish within
    // timeoutMs or the worker closed. On the worker itself (a task's own jobs) at once,
    // elsewhere through the queue.
    std::optional<TOutcome> RunJob(const TMakeJob& make, int timeoutMs)
    {
        if (OnWorker())
            return ExecuteJob(make, timeoutMs);
        // Written by the task before the job's end, read after it; empty when the
        // task went unrun (the worker closed).
        auto outcome = std::make_shared<std::optional<TOutcome>>();
        const TAwaitedJob job(
            [this, outcome, make, timeoutMs](const TCancelToken&) { *outcome = ExecuteJob(make, timeoutMs); },
            // Refused once the worker closes: the task goes unrun, which ends the job.
            [this](std::function<void()> task) { Queue(std::move(task)); });
        job.Wait();
        return *outcome;
    }

protected:
    void Run() override
    {
        m_threadId.store(std::this_thread::get_id());
        while (!Terminated()) {
            std::function<void()> task;
            {
                std::lock_guard guard(m_lock);
                if (!m_tasks.empty()) {
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                    m_busy = true;
                }
            }
            if (!task) {
                Wake().WaitFor(-1);
                continue;
            }
            Guard(lcApp, "a keyring task", task);
            {
                std::lock_guard guard(m_lock);
                m_busy = false;
            }
            m_answered.notify_all();
        }
    }

private:
    TKeyringWorker() = default;

    static std::mutex& InstanceLock()
    {
        static std::mutex lock;
        return lock;
    }
    static TKeyringWorker*& Slot()
    {
        static TKeyringWorker* worker = nullptr;
        return worker;
    }
    // Never freed, so the workers it holds stay reachable to the end.
    static std::vector<TKeyringWorker*>& Retired()
    {
        static auto* retired = new std::vector<TKeyringWorker*>;
        return *retired;
    }
    static bool& Closed()
    {
        static bool closed = false;
        return closed;
    }

    std::optional<TOutcome> ExecuteJob(const TMakeJob& make, int timeoutMs)
    {
        if (Terminated())
            return std::nullopt;
        // The loop first: it gives this thread the event dispatcher the job and the
        // timer need.
        QEventLoop loop;
        std::optional<TOutcome> outcome;
        QKeychain::Job* job = make();
        // Never the plain-text settings file QtKeychain can fall back to.
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        // A job abandoned below may finish later: the loop is gone, and so is this
        // connection.
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
            TOutcome answer;
            answer.Error = done->error();
            answer.ErrorText = done->errorString();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done); read && answer.Error == QKeychain::NoError)
                answer.Text = read->textData();
            outcome = answer;
            loop.quit();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (Terminated() || elapsed.elapsed() >= timeoutMs)
                loop.quit();
        });
        tick.start();
        job->start();
        if (!outcome)
            loop.exec();
        return outcome;
    }

    std::mutex m_lock;
    std::condition_variable m_answered;
    std::deque<std::function<void()>> m_tasks;  // under m_lock
    bool m_busy = false;                         // under m_lock
    bool m_closing = false;                      // under m_lock
    std::atomic<std::thread::id> m_threadId{};
};

// The outcome of a job, or nothing when no worker runs it (closed, or no application).
std::optional<TKeyringWorker::TOutcome> RunKeyringJob(const TKeyringWorker::TMakeJob& make, int timeoutMs)
{
    TKeyringWorker* worker = TKeyringWorker::Instance();
    return worker ? worker->RunJob(make, timeoutMs) : std::nullopt;
}

class TKeychainStore final : public TSecretStore {
public:
    TKeychainStore(QString service, int probeMs, int promptMs)
        : m_service(std::move(service)), m_probeMs(probeMs), m_promptMs(promptMs)
    {
    }

    bool AnswersAtOnce() const override
    {
        // No session bus to reach: libsecret and KWallet fail at once.
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (address.startsWith("disabled:"))
            return true;
        if (!address.isEmpty())
            return false;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QFileInfo::exists(QFile::decodeName(runtime) + QStringLiteral("/bus")))
            return false;
        // Neither an address nor a bus in the runtime folder: D-Bus still starts a
        // session bus for an X display (dbus-launch's autolaunch), and that bus starts
        // the keyring and its unlock prompt on demand, which then waits for the user.
        return qEnvironmentVariableIsEmpty("DISPLAY");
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
        return Status(RunKeyringJob(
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
        return Status(RunKeyringJob(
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
        const std::optional<TKeyringWorker::TOutcome> outcome = RunKeyringJob(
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
    static TSecretStatus Status(const std::optional<TKeyringWorker::TOutcome>& outcome, TSecretStatus late)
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
    bool AnswersAtOnce() const override { return true; }
};

// A probe answers within seconds on a desktop; an unlock prompt waits for the user.
constexpr int kProbeMs = 5000;
constexpr int kPromptMs = 120000;

std::mutex& StoreLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<TSecretStore>& StoreSlot()
{
    static std::shared_ptr<TSecretStore> store;
    return store;
}

// What the last probe of this run found (none yet: unknown); read and written by the
// keyring's worker and by callers that wait for it.
enum class TKeyringState { Unknown, Present, Absent };
std::atomic<TKeyringState>& KeyringState()
{
    static std::atomic<TKeyringState> state{TKeyringState::Unknown};
    return state;
}

const QString kMarkerPrefix = QStringLiteral("$keyring$");

QString EntryName(const QString& scope, const QString& id)
{
    return scope + QLatin1Char('/') + id;
}

// Secrets written under a marker of their own whose write the keyring has not
// finished (or took not at all): they serve this run from memory. By entry name.
std::mutex& RunSecretsLock()
{
    static std::mutex lock;
    return lock;
}

std::map<QString, QString>& RunSecrets()
{
    static std::map<QString, QString> secrets;
    return secrets;
}

std::optional<QString> RunSecret(const QString& entry)
{
    std::lock_guard guard(RunSecretsLock());
    const auto found = RunSecrets().find(entry);
    return found == RunSecrets().end() ? std::nullopt : std::optional<QString>(found->second);
}

void DropRunSecret(const QString& entry)
{
    std::lock_guard guard(RunSecretsLock());
    RunSecrets().erase(entry);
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

namespace {

std::shared_ptr<TSecretStore> SharedSecretStore()
{
    std::lock_guard guard(StoreLock());
    std::shared_ptr<TSecretStore>& store = StoreSlot();
    if (!store)
        store = CreateKeychainStore(QStringLiteral("Quellix"), kProbeMs, kPromptMs);
    return store;
}

}  // namespace

TSecretStore& SecretStore()
{
    return *SharedSecretStore();
}

void SetSecretStore(std::unique_ptr<TSecretStore> store)
{
    std::lock_guard guard(StoreLock());
    StoreSlot() = std::move(store);
    KeyringState() = TKeyringState::Unknown;
    TKeyringWorker::Reopen();
}

namespace {

// One keyring exchange at a time among the callers that wait for one: a second unlock
// prompt while the first is open would only confuse. (The worker's own tasks never
// take it: a caller holding it may be waiting for the worker.)
std::mutex& ExchangeLock()
{
    static std::mutex lock;
    return lock;
}

// Asked at every exchange that stores: a keyring absent or slow when the run began may
// answer later, and one that answered may be gone. The log says when it stops answering.
bool KeyringAnswers(TSecretStore& store)
{
    const TKeyringState now =
        store.Probe() == TSecretStatus::NoKeyring ? TKeyringState::Absent : TKeyringState::Present;
    const TKeyringState before = KeyringState().exchange(now);
    if (now == TKeyringState::Absent && before != TKeyringState::Absent)
        qCInfo(lcApp) << "no keyring answers: passwords stay in the private database file unless it keeps them in "
                         "the keyring";
    return now == TKeyringState::Present;
}

// ProtectSecret's work, on whichever thread runs it.
TSecretStatus Protect(TSecretStore& store, const QString& scope, const QString& secret, QString& stored)
{
    if (!KeyringAnswers(store)) {
        stored = secret;
        return TSecretStatus::NoKeyring;
    }
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    if (store.Write(EntryName(scope, id), secret) == TSecretStatus::Ok) {
        stored = kMarkerPrefix + id;
        return TSecretStatus::Ok;
    }
    stored.clear();
    // The keyring answered the probe; a write it did not finish is a declined unlock.
    return TSecretStatus::Refused;
}

}  // namespace

bool KeyringAnsweredThisRun()
{
    const TKeyringState state = KeyringState().load();
    if (state != TKeyringState::Unknown)
        return state == TKeyringState::Present;
    // Never asked yet: asked in the background (a stopped keyring would hold the
    // window for the probe's whole time), and taken as answering meanwhile; where the
    // answer comes at once, asked now.
    std::shared_ptr<TSecretStore> store = SharedSecretStore();
    if (store->AnswersAtOnce())
        return KeyringAnswers(*store);
    if (TKeyringWorker* worker = TKeyringWorker::Instance()) {
        worker->Queue([store] {
            if (KeyringState().load() == TKeyringState::Unknown)
                KeyringAnswers(*store);
        });
        return true;
    }
    return false;
}

void ProtectSecretLater(const QString& scope, const QString& secret, TSecretWritten onWorker, TResultPost post,
                        TSecretWritten done)
{
    std::shared_ptr<TSecretStore> store = SharedSecretStore();
    auto work = [store, scope, secret, onWorker = std::move(onWorker), post, done = std::move(done)] {
        QString stored;
        const TSecretStatus status = Protect(*store, scope, secret, stored);
        if (onWorker)
            onWorker(status, stored);
        if (done)
            post.Post([done, status, stored] { done(status, stored); });
    };
    TKeyringWorker* worker = TKeyringWorker::Instance();
    if (!worker || !worker->Queue(work)) {
        // No worker (the quit has begun): nothing is asked, the secret stays in memory.
        if (done)
            post.Post([done] { done(TSecretStatus::NoKeyring, QString()); });
    }
}

QString NewSecretMarker()
{
    return kMarkerPrefix + QUuid::createUuid().toString(QUuid::Id128);
}

void WriteSecretsLater(std::vector<TSecretEntry> entries, TSecretsWritten onWorker, TResultPost post,
                       TSecretsWritten done)
{
    std::vector<std::pair<QString, QString>> writes;  // entry name, secret
    for (const TSecretEntry& entry : entries) {
        if (entry.Secret.isEmpty() || !IsSecretMarker(entry.Marker))
            continue;
        writes.emplace_back(EntryName(entry.Scope, entry.Marker.mid(kMarkerPrefix.size())), entry.Secret);
    }
    {
        std::lock_guard guard(RunSecretsLock());
        for (const auto& [name, secret] : writes)
            RunSecrets()[name] = secret;
    }
    std::shared_ptr<TSecretStore> store = SharedSecretStore();
    auto work = [store, writes, onWorker = std::move(onWorker), post, done = std::move(done)] {
        TSecretStatus status = TSecretStatus::Ok;
        if (!KeyringAnswers(*store)) {
            status = TSecretStatus::NoKeyring;
        } else {
            std::vector<QString> written;
            for (const auto& [name, secret] : writes) {
                if (store->Write(name, secret) != TSecretStatus::Ok) {
                    status = TSecretStatus::Refused;
                    break;
                }
                written.push_back(name);
            }
            if (status == TSecretStatus::Ok) {
                for (const QString& name : written)
                    DropRunSecret(name);
            } else {
                for (const QString& name : written)
                    store->Remove(name);
            }
        }
        if (onWorker)
            onWorker(status);
        if (done)
            post.Post([done, status] { done(status); });
    };
    TKeyringWorker* worker = TKeyringWorker::Instance();
    if (worker)
        worker->Queue(std::move(work));
}

bool WaitSecretWrites(int waitMs)
{
    TKeyringWorker* worker = TKeyringWorker::Instance();
    return !worker || worker->WaitIdle(waitMs);
}

namespace {

std::vector<TSecretsRetry>& DeclinedSecretsRetries()
{
    static std::vector<TSecretsRetry> retries;
    return retries;
}

}  // namespace

void AddDeclinedSecretsRetry(TSecretsRetry retry)
{
    DeclinedSecretsRetries().push_back(std::move(retry));
}

void RetryDeclinedSecrets(TSQLiteDBEx& db)
{
    for (const TSecretsRetry& retry : DeclinedSecretsRetries())
        retry(db);
}

void ShutdownKeyring(int waitMs)
{
    TKeyringWorker::Close(waitMs);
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
    std::shared_ptr<TSecretStore> store = SharedSecretStore();
    std::lock_guard guard(ExchangeLock());
    return Protect(*store, scope, secret, stored);
}

TSecretStatus RevealSecret(const QString& scope, const QString& stored, QString& secret)
{
    if (!IsSecretMarker(stored)) {
        secret = stored;
        return TSecretStatus::Ok;
    }
    const QString entry = EntryName(scope, stored.mid(kMarkerPrefix.size()));
    if (const std::optional<QString> kept = RunSecret(entry)) {
        secret = *kept;
        return TSecretStatus::Ok;
    }
    std::shared_ptr<TSecretStore> store = SharedSecretStore();
    std::lock_guard guard(ExchangeLock());
    QString value;
    const TSecretStatus status = store->Read(entry, value);
    secret = status == TSecretStatus::Ok ? value : QString();
    return status;
}

void ForgetSecretLater(const QString& scope, const QString& stored)
{
    if (!IsSecretMarker(stored))
        return;
    std::shared_ptr<TSecretStore> store = SharedSecretStore();
    const QString entry = EntryName(scope, stored.mid(kMarkerPrefix.size()));
    DropRunSecret(entry);
    // Queued even from the worker's own task: that task may hold the database.
    if (TKeyringWorker* worker = TKeyringWorker::Instance())
        worker->Queue([store, entry] { store->Remove(entry); });
}

bool KeyringAnswersAtOnce()
{
    return SharedSecretStore()->AnswersAtOnce();
}

void ForgetSecret(const QString& scope, const QString& stored)
{
    if (!IsSecretMarker(stored))
        return;
    const QString entry = EntryName(scope, stored.mid(kMarkerPrefix.size()));
    DropRunSecret(entry);
    std::shared_ptr<TSecretStore> store = SharedSecretStore();
    std::lock_guard guard(ExchangeLock());
    store->Remove(entry);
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

QString SecretKeptForRunText()
{
    return Tr("The keyring did not take the email password: it did not answer, stayed locked or declined the access. "
              "Every other setting was saved; the password is kept only for this run of Quellix and offered to the "
              "keyring again at the next save.");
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
