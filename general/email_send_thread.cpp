// Mail sent in the background: each message a TEmailSendThread job on the sender's
// job runner, which owns the message and a copy of the settings; its callback
// follows on the main thread unless the caller abandoned the send or its context is
// gone, and the sender's end cancels and joins every send still running.
#include "general/email.h"

#include "general/job_runner.h"

#include <exception>

namespace quellix {

class TEmailSendThread final : public TJob {
public:
    TEmailSendThread(TEmailSender& sender, const TEmailSettings& settings, std::unique_ptr<TEmailMessage> msg,
                     TEmailSentEvent onDone)
        : m_sender(sender), m_settings(settings), m_msg(std::move(msg)), m_onDone(std::move(onDone))
    {
    }

    void Execute(const TCancelToken& token) override
    {
        m_success = m_sender.SendChecked(m_settings, *m_msg, m_errorText, token.Check());
    }
    void Done() override
    {
        if (m_onDone)
            m_onDone(m_success, m_errorText);
    }

private:
    TEmailSender& m_sender;  // outlives the job: its end joins every send
    const TEmailSettings m_settings;
    const std::unique_ptr<TEmailMessage> m_msg;
    const TEmailSentEvent m_onDone;
    bool m_success = false;
    QString m_errorText;
};

void TEmailSender::SendAsync(const TEmailSettings& settings, std::unique_ptr<TEmailMessage> msg,
                             TEmailSentEvent onDone, QObject* context, TCancelToken cancel)
{
    if (!msg)
        return;
    TEmailSentEvent report = onDone;
    try {
        m_jobs.Start(std::make_shared<TEmailSendThread>(*this, settings, std::move(msg), std::move(onDone)), context,
                     cancel);
    } catch (const std::exception& e) {
        // No thread could be made: the caller still hears of the failure, on the main
        // thread, by the way a finished send's callback would have taken.
        if (report) {
            const QString text = QString::fromUtf8(e.what());
            TResultPost(cancel, context).Post([report, text] { report(false, text); });
        }
    }
}

void TEmailSender::WaitForPending()
{
    m_jobs.WaitAll();
}

}  // namespace quellix
