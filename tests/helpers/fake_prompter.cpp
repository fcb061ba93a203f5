// A stand-in for the desktop's keyring prompter (the program gnome-keyring asks to
// show its unlock dialog) on a test's private bus; gnome-keyring finds it under the
// name in GNOME_KEYRING_TEST_PROMPTER.
// Usage: qx_fake_prompter BUS-ADDRESS MODE. MODE "cancel": every prompt shown is
// answered at once as a user pressing its Cancel button; "hold": a prompt stays on
// show until a line "cancel" comes on standard input (a user who takes a while).
// Prints "ready" once registered, then one line per prompt: "prompt TYPE" when it is
// shown and "cancelled TYPE" once answered.
#include "support/fake_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QSocketNotifier>
#include <QVariantMap>
#include <cstdio>
#include <utility>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.quellix.test.Prompter");
const QString kCallbackInterface = QStringLiteral("org.gnome.keyring.internal.Prompter.Callback");

void Print(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

}  // namespace

class FakePrompter : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.keyring.internal.Prompter")

public:
    explicit FakePrompter(QString mode) : m_mode(std::move(mode)), m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, [this] { ReadInput(); });
    }

public slots:
    // A prompt opens: the prompter says it is ready for the first question.
    void BeginPrompting(const QDBusObjectPath& callback)
    {
        Answer(callback, QString());
    }
    // The question: shown, and answered as the mode says.
    void PerformPrompt(const QDBusObjectPath& callback, const QString& type, const QVariantMap& properties,
                       const QString& exchange)
    {
        Q_UNUSED(properties);
        Q_UNUSED(exchange);
        Print(QStringLiteral("prompt ") + type);
        m_held = {message().service(), callback, type};
        if (m_mode == QLatin1String("cancel"))
            Cancel();
    }
    void StopPrompting(const QDBusObjectPath& callback) { Q_UNUSED(callback); }

private:
    struct THeld {
        QString Caller;
        QDBusObjectPath Callback;
        QString Type;
    };

    void Cancel()
    {
        if (m_held.Caller.isEmpty())
            return;
        const THeld held = std::exchange(m_held, THeld());
        Answer(held.Caller, held.Callback, QStringLiteral("no"));
        Print(QStringLiteral("cancelled ") + held.Type);
    }
    void ReadInput()
    {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            m_input.setEnabled(false);
            return;
        }
        m_line.append(buffer, got);
        for (qsizetype end = m_line.indexOf('\n'); end >= 0; end = m_line.indexOf('\n')) {
            const QByteArray line = m_line.left(end).trimmed();
            m_line.remove(0, end + 1);
            if (line == "cancel")
                Cancel();
        }
    }
    void Answer(const QDBusObjectPath& callback, const QString& reply) { Answer(message().service(), callback, reply); }
    // After this call's own reply has gone: the prompt waits for that first.
    void Answer(const QString& caller, const QDBusObjectPath& callback, const QString& reply)
    {
        QDBusMessage ready = QDBusMessage::createMethodCall(caller, callback.path(), kCallbackInterface,
                                                            QStringLiteral("PromptReady"));
        ready << reply << QVariantMap() << QString();
        QDBusConnection bus(kService);
        QMetaObject::invokeMethod(
            this, [bus, ready]() mutable { bus.send(ready); }, Qt::QueuedConnection);
    }

    QString m_mode;
    QSocketNotifier m_input;
    QByteArray m_line;
    THeld m_held;  // the prompt on show, if any
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    FakePrompter prompter{QString::fromLocal8Bit(argv[2])};
    return quellix::test::ServeFakeService(QString::fromLocal8Bit(argv[1]), prompter,
                                           QStringLiteral("/org/gnome/keyring/Prompter"), kService);
}

#include "fake_prompter.moc"
