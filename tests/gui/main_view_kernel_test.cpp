// The main form over the program's own services against the real kernel: the first
// run waits for the welcome window while datagrams cross a veth pair between two
// network namespaces, and nothing of that traffic is counted when the window closes:
// the first reading after it is a base. The registry reads inside the namespace; the
// windows stay on the main thread. Needs root; skips with a message otherwise.
#include "gui/main_view.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/engine_services.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "gui/usage_report.h"
#include "gui/welcome.h"
#include "support/netns.h"
#include "support/qt_print.h"
#include "support/recording_env.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::KernelCounters;
using quellix::test::TKernelCounters;
using quellix::test::TNetnsLab;
using quellix::test::TRecordingEnv;
using quellix::test::TUdpLink;

namespace {

// The program's services with two changes: the registry reads inside the test's
// namespace, and the display counts as one someone looks at, so the welcome window
// waits for its answer (its errors are kept, not shown).
class TNamespaceEngineServices final : public TProgramEngineServices {
public:
    TNamespaceEngineServices(TNetnsLab& lab, QString ns) : m_lab(lab), m_ns(std::move(ns)) {}

    void Refresh() override
    {
        if (!m_lab.RunIn(m_ns, [this] { TProgramEngineServices::Refresh(); }))
            throw std::runtime_error("cannot join the test's namespace");
    }

private:
    TNetnsLab& m_lab;
    QString m_ns;
};

class TWatchedDisplayServices final : public TMainViewServices {
public:
    explicit TWatchedDisplayServices(QStringList& errors) : m_errors(errors) {}

    bool HeadlessDisplay() override { return false; }
    void ShowError(const QString& text) override { m_errors << text; }
    bool OpenDocument(const QString&) override { return false; }

private:
    QStringList& m_errors;
};

}  // namespace

TEST(MainViewKernel, TrafficWhileTheWelcomeWindowIsOpenIsNeitherCountedNorBooked)
{
    QX_SKIP_WITHOUT_NETNS();
    TNetnsLab lab;
    TUdpLink link(lab, QStringLiteral("10.78.9"), 9141, 9142);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.Link.A;
    const QString& veth = link.Veth();

    TRecordingEnv env;
    ASSERT_TRUE(env.Valid());
    qputenv("XDG_CONFIG_HOME", env.Path(QStringLiteral("config")).toLocal8Bit());
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(14, 20)));
    ASSERT_TRUE(env.OpenElected());

    // The first run: the registry is empty, its first reading adds the adapters.
    QStringList errors;
    auto view = std::make_unique<TfmMainView>(std::make_unique<TWatchedDisplayServices>(errors),
                                              std::make_unique<TNamespaceEngineServices>(lab, a));
    QCoreApplication::processEvents();
    ASSERT_NE(view->Welcome(), nullptr);
    EXPECT_FALSE(view->tmRead().isActive());

    // The user reads the window while the link carries traffic.
    link.SendAToB(200, 1200);
    link.SendBToA(100, 1400);
    view->Welcome()->close();
    ASSERT_TRUE(view->Started());
    view->tmRead().stop();
    const TKernelCounters started = KernelCounters(a, veth);

    const TAdapterItem* item = AdapterList().Find(akInterface, veth);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->Active());
    EXPECT_EQ(item->RunningIn + item->RunningOut, 0u) << "the first reading after the window is a base";
    EXPECT_EQ(AdapterList().HistoryIn.Values[0] + AdapterList().HistoryOut.Values[0], 0u);

    // A minute of recording books only what moved after it.
    link.SendAToB(20, 1000);
    view->SetTickCount(59);
    view->tmReadTimer();
    const TKernelCounters minute = KernelCounters(a, veth);
    ASSERT_TRUE(started.Ok && minute.Ok);
    TUsageTotals booked;
    Database().GetUsage(booked, EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 10), {hsIgnoreHour, {}, veth});
    EXPECT_EQ(static_cast<uint64_t>(booked.DataIn), minute.RxBytes - started.RxBytes);
    EXPECT_EQ(static_cast<uint64_t>(booked.DataOut), minute.TxBytes - started.TxBytes);
    EXPECT_GT(booked.DataOut, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    view.reset();
    qunsetenv("XDG_CONFIG_HOME");
}
