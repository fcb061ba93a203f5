// Renders the program's windows and pages, each in the light and the dark look, to
// PNG files in a folder (scripts/render-windows.sh runs it): settings pages, usage
// report pages, quota, reset, the settings' smaller dialogs, about, welcome and the
// rest (the windows of support/program_windows.h, which the language test walks
// too), and the tree's glyph and check-box sheets. Everything a picture depends on is fixed here, so two runs over the same
// code give the same pixels and two runs over different code show what changed:
// the time zone, locale and clock, a generated usage database in a temporary
// folder, the language, the style and palettes, the window sizes, and a text cursor
// that does not blink. Windows are made only through their constructors, shown,
// and switched between pages through their tab widgets; no network is used (the
// router dialog's discovery sends no searches).
//
// Usage: qx_render_windows <folder> [name-filter]
//        qx_render_windows --compare <folder> <folder>  (lists the pictures that differ
//        or are in one folder only; exit status 1 when any does)
// With QX_RENDER_CHECK set, each picture's window checks (support/window_check.h:
// text contrast, clipping, overlaps) are printed as well.
#include "core/adapters.h"
#include "core/monitoring.h"
#include "core/peer_caps.h"
#include "core/peer_sync.h"
#include "core/db.h"
#include "core/quota.h"
#include "core/router_secrets.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "core/upnp.h"
#include "general/date_time.h"
#include "core/rate_history.h"
#include "general/lang.h"
#include "gui/controls/histogram.h"
#include "gui/about.h"
#include "gui/adapters.h"
#include "gui/auto_reports_edit.h"
#include "gui/base_dialog.h"
#include "gui/email_settings.h"
#include "gui/form_translation.h"
#include "gui/graph_window.h"
#include "gui/hidden_settings.h"
#include "gui/net_selection.h"
#include "gui/pass_prompt.h"
#include "gui/quota.h"
#include "gui/quota_modify.h"
#include "gui/reset_init.h"
#include "gui/router_select.h"
#include "gui/speed_test_schedule.h"
#include "gui/settings_snmp.h"
#include "gui/settings_window.h"
#include "gui/timed_message.h"
#include "gui/timed_message_postpone.h"
#include "gui/timed_message_shutdown.h"
#include "gui/update_found.h"
#include "gui/usage_report.h"
#include "gui/welcome.h"
#include "smarttree/core_check_images.h"
#include "smarttree/icons.h"
#include "support/program_windows.h"
#include "support/usage_fixture.h"
#include "support/window_check.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <memory>
#include <arpa/inet.h>

using namespace quellix;

namespace {

// Every hour of 2024 and of this morning, two adapters, two users.
void Generate(TQuellixDB& db)
{
    test::AddAdapter(db, QStringLiteral("eth0"));
    test::AddAdapter(db, QStringLiteral("wlan0"));
    test::AddUser(db, QStringLiteral("alice"));
    test::AddUser(db, QStringLiteral("bob"));
    test::ExecSql(db,
        QStringLiteral(
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT)\n"
            "WITH RECURSIVE D(N, DAY) AS (SELECT 0, '2024-01-01' UNION ALL SELECT N + 1, date(DAY, '+1 day') FROM D "
            "WHERE N < 366),\n"
            "H(HOUR) AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM H WHERE HOUR < 23)\n"
            "SELECT A.ID, U.ID, D.DAY, H.HOUR,\n"
            "(20 + (H.HOUR * 7 + D.N * 13) % 90) * 1048576 * A.ID / U.ID,\n"
            "(3 + (H.HOUR * 5 + D.N * 11) % 20) * 1048576 * A.ID / U.ID\n"
            "FROM D CROSS JOIN H CROSS JOIN ADAPTER AS A CROSS JOIN USER AS U\n"
            "WHERE D.DAY < '2025-01-01' OR H.HOUR <= 9"));
    // Two computers of the peer exchange this morning, and a third one announcing the
    // first one's name from another address (figures only: nothing is sent).
    std::vector<TPeerRecord> office;
    std::vector<TPeerRecord> laptop;
    for (int hour = 0; hour <= 9; ++hour) {
        office.push_back({Date(), hour, (hour + 3) * 41'943'040LL, (hour + 1) * 6'291'456LL});
        laptop.push_back({Date(), hour, (12 - hour) * 20'971'520LL, (hour % 4 + 1) * 3'145'728LL});
    }
    StorePeerUsage(db, QStringLiteral("office-pc"), inet_addr("192.168.1.20"), ClockNowUtcMSecs(), office, kMaxPeers);
    StorePeerUsage(db, QStringLiteral("laptop"), inet_addr("192.168.1.31"), ClockNowUtcMSecs(), laptop, kMaxPeers);
    NotePeerConflict(db, QStringLiteral("office-pc"), inet_addr("192.168.1.57"), ClockNowUtcMSecs());
}

void AddAdapterItem(TAdapterKind kind, const char* name, bool active)
{
    auto item = AdapterList().NewItem();
    item->Kind = kind;
    item->Name = QString::fromLatin1(name);
    AdapterList().Add(std::move(item))->SetActive(active);
}

// Graph previews draw random samples; these are the same on every run.
void FixPreviews(QWidget& window)
{
    static const std::unique_ptr<TRateHistory[]> histories = [] {
        std::unique_ptr<TRateHistory[]> h(new TRateHistory[2]);
        uint32_t state = 12345;
        for (int i = 0; i < TRateHistory::kSize; ++i) {
            state = state * 1103515245u + 12345u;
            h[0].Values[i] = 300000 + (state >> 8) % 100000;
            state = state * 1103515245u + 12345u;
            h[1].Values[i] = 100000 + (state >> 8) % 100000;
        }
        h[0].Count = h[1].Count = TRateHistory::kSize;
        return h;
    }();
    for (THistogram* graph : window.findChildren<THistogram*>())
        graph->SetSamples(histories[0], histories[1]);
}

// A graph window's histories: the same ten minutes on every run.
void FixedHistories(TRateHistory& received, TRateHistory& sent)
{
    received.Clear();
    sent.Clear();
    for (int i = 0; i < 600; ++i) {
        received.Push(400000 + uint64_t(i % 60) * 5000);
        sent.Push(60000 + uint64_t(i % 25) * 2000);
    }
}

QTabWidget* Tabs(QWidget& window)
{
    return window.findChild<QTabWidget*>();
}

class TRenderer {
public:
    TRenderer(QString folder, QString filter) : m_folder(std::move(folder)), m_filter(std::move(filter)) {}

    bool Wanted(const QString& name) const { return m_filter.isEmpty() || name.contains(m_filter); }

    // Shows the window translated, lets it lay itself out and paint, and saves it.
    void Shoot(QWidget& window, const QString& name)
    {
        if (!Wanted(name))
            return;
        if (!window.isVisible()) {
            window.show();
            TFormTranslator::TranslateForm(&window);
        }
        QApplication::processEvents();
        QApplication::processEvents();
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (qEnvironmentVariableIsSet("QX_RENDER_CHECK")) {
            test::TWindowCheck check;
            const QStringList problems = test::CheckWindow(window, image, check);
            std::printf("%s: %d texts, lowest contrast %.2f\n", qPrintable(name), check.Texts, check.LowestContrast);
            for (const QString& p : problems)
                std::printf("  %s\n", qPrintable(p));
        }
        Save(image, name);
    }
    void Save(const QImage& image, const QString& name)
    {
        if (!Wanted(name))
            return;
        const QString file = m_folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!image.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++m_failures;
        } else {
            ++m_count;
        }
    }
    // Every page of the window's first tab widget, named <prefix>-<page>-<look>.
    void ShootPages(QWidget& window, const QString& prefix, const QString& look)
    {
        QTabWidget* tabs = Tabs(window);
        if (!tabs) {
            Shoot(window, prefix + QLatin1Char('-') + look);
            return;
        }
        window.show();
        TFormTranslator::TranslateForm(&window);
        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            QApplication::processEvents();
            FixPreviews(window);
            QString pageName = tabs->widget(page)->objectName();
            if (pageName.isEmpty())
                pageName = QString::number(page);
            Shoot(window, prefix + QLatin1Char('-') + pageName + QLatin1Char('-') + look);
        }
    }

    int Count() const { return m_count; }
    int Failures() const { return m_failures; }

private:
    QString m_folder;
    QString m_filter;
    int m_count = 0;
    int m_failures = 0;
};

// The tree's sheets: every glyph kind at a few sizes and every check image, on the
// theme's list background.
void ShootTreeSheets(TRenderer& r, bool dark)
{
    const TThemeMode theme = dark ? tmDark : tmLight;
    const QString look = QLatin1String(dark ? "dark" : "light");
    const QColor background = dark ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white);
    const int sizes[] = {9, 13, 17, 25, 33, 49};
    QImage sheet(12 * 56 + 8, 6 * 56 + 8, QImage::Format_ARGB32);
    sheet.fill(background);
    {
        QPainter p(&sheet);
        TIconCache cache;
        for (int kind = 0; kind < gkGlyphKindCount; ++kind)
            for (int s = 0; s < 6; ++s)
                p.drawImage(8 + kind * 56, 8 + s * 56, cache.GetCachedGlyph(TGlyphKind(kind), theme, sizes[s]));
    }
    r.Save(sheet, QStringLiteral("tree-glyphs-") + look);
    const TCheckImageList* list = GetCheckImageList(dark ? ckDark : ckLight);
    QImage checks(25 * 52 + 8, 4 * 52 + 8, QImage::Format_ARGB32);
    checks.fill(background);
    {
        QPainter p(&checks);
        const int checkSizes[] = {16, 24, 32, 48};
        for (int index = 0; index < TCheckImageList::kCount; ++index)
            for (int s = 0; s < 4; ++s)
                p.drawImage(8 + index * 52, 8 + s * 52, list->Image(index, checkSizes[s]));
    }
    r.Save(checks, QStringLiteral("tree-checks-") + look);
}

// A timed message as TfmTimedMessage::Show opens it, its countdown held at 30 s.
void ShootMessage(TRenderer& r, TfmTimedMessage& message, const QString& name)
{
    message.Remaining = 31;
    message.lbInfo->setText(QStringLiteral("You have used 80% of your quota for this month."));
    message.show();
    message.tmCountdown.stop();
    message.CountdownStep();
    r.Shoot(message, name);
}

// The pictures of one window of the list: by default every page of its tabs under
// the window's name; some windows are set up first or shown in several states.
void ShootWindow(TRenderer& r, const test::TProgramWindow& entry, test::TProgramWindowParts& parts,
                 const QString& look)
{
    const QString& name = entry.Name;
    if (name == QLatin1String("quota")) {
        // A window reads the quota when made: one for each kind.
        TQuotaFields& fields = Quota();
        fields.Period = qpWeek;
        fields.Kind = qkFlatRate;
        fields.Direction = qdAll;
        fields.AmountUnit = quGB;
        fields.Amount = 5;
        fields.OffPeakAmount = 0;
        std::unique_ptr<QWidget> flat = entry.Make(parts);
        r.Shoot(*flat, QStringLiteral("quota-flat-") + look);
        fields.Period = qpMonth;
        fields.Kind = qkPeakOffPeak;
        fields.Amount = 20;
        fields.OffPeakAmount = 10;
        std::unique_ptr<QWidget> peak = entry.Make(parts);
        r.Shoot(*peak, QStringLiteral("quota-peak-") + look);
        return;
    }
    if (name == QLatin1String("reset-init")) {
        // Its states come from its constructor's arguments.
        TfmResetInit dialog(QStringLiteral("All Users Combined"), true, 0, nullptr,
                            {3, EncodeDate(2024, 6, 3), 913, true});
        r.Shoot(dialog, QStringLiteral("reset-init-") + look);
        TfmResetInit none(QStringLiteral("bob"), false, 0);
        r.Shoot(none, QStringLiteral("reset-init-disabled-") + look);
        return;
    }
    if (name == QLatin1String("timed-message")) {
        TfmTimedMessage message;
        ShootMessage(r, message, QStringLiteral("timed-message-") + look);
        TfmTimedMessagePostpone postpone;
        ShootMessage(r, postpone, QStringLiteral("timed-message-postpone-") + look);
        TfmTimedMessageShutdown shutdown;
        ShootMessage(r, shutdown, QStringLiteral("timed-message-shutdown-") + look);
        return;
    }
    std::unique_ptr<QWidget> window = entry.Make(parts);
    if (auto* report = dynamic_cast<TfmUsageReport*>(window.get())) {
        report->resize(800, 600);
        report->show();
        TFormTranslator::TranslateForm(report);
        const char* names[] = {"general", "day", "week", "month", "year", "custom", "applications", "computers"};
        for (int page = 0; page <= TfmUsageReport::tsComputer; ++page) {
            report->SetPage(TfmUsageReport::TPage(page));
            r.Shoot(*report, QStringLiteral("report-%1-%2").arg(QLatin1String(names[page]), look));
        }
        return;
    }
    if (auto* modify = dynamic_cast<TfmQuotaModify*>(window.get()))
        modify->SetFields(Quota());
    if (auto* update = dynamic_cast<TfmUpdateFound*>(window.get()))
        update->SetVersions(QStringLiteral("9.1.0"), QStringLiteral("9.0.4"));
    if (auto* graph = dynamic_cast<TfmGraph*>(window.get())) {
        graph->OnGetHistories = FixedHistories;
        graph->resize(455, 161);
    }
    if (dynamic_cast<TfmSettings*>(window.get()) || dynamic_cast<TfmEmailSettings*>(window.get())
        || dynamic_cast<TfmSnmpSettings*>(window.get()) || dynamic_cast<TfmRouterSelect*>(window.get()))
        r.ShootPages(*window, name, look);
    else
        r.Shoot(*window, name + QLatin1Char('-') + look);
    if (name == QLatin1String("router-select")) {
        // The router dialog's word when the keyring did not take the secrets, in the
        // box the program shows its errors in (gui/gui_services.cpp).
        QMessageBox box;
        box.setWindowTitle(QStringLiteral("Quellix"));
        box.setText(SnmpSecretKeptForRunText());
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        r.Shoot(box, QStringLiteral("router-secret-kept-for-run-") + look);
    }
    if (name == QLatin1String("email-settings")) {
        // Its word when the keyring did not take the password.
        QMessageBox box;
        box.setWindowTitle(QStringLiteral("Quellix"));
        box.setText(SecretKeptForRunText());
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        r.Shoot(box, QStringLiteral("email-secret-kept-for-run-") + look);
    }
    if (name == QLatin1String("email-settings") || name == QLatin1String("snmp-settings")) {
        // Where no keyring has ever answered, beside the passwords.
        window = entry.Make(parts);
        if (auto* email = dynamic_cast<TfmEmailSettings*>(window.get())) {
            email->ShowStorageNote(true);
            r.Shoot(*email, QStringLiteral("email-settings-no-keyring-") + look);
        } else if (auto* snmp = dynamic_cast<TfmSnmpSettings*>(window.get())) {
            snmp->ShowStorageNote(true);
            r.ShootPages(*snmp, QStringLiteral("snmp-settings-no-keyring"), look);
        }
    }
}

void RenderLook(TRenderer& r, test::TProgramWindowParts& parts, bool dark)
{
    const QString look = QLatin1String(dark ? "dark" : "light");
    const test::ScopedLook scoped(dark);
    Settings().DarkMode = dark;
    for (const test::TProgramWindow& entry : test::ProgramWindows())
        ShootWindow(r, entry, parts, look);
    ShootTreeSheets(r, dark);
}

// Names the pictures that are not the same pixel for pixel in both folders.
int Compare(const QString& before, const QString& after)
{
    const QStringList filters{QStringLiteral("*.png")};
    QStringList names = QDir(before).entryList(filters, QDir::Files, QDir::Name);
    const QStringList others = QDir(after).entryList(filters, QDir::Files, QDir::Name);
    int differ = 0;
    for (const QString& name : others)
        if (!names.contains(name)) {
            std::printf("only in %s: %s\n", qPrintable(after), qPrintable(name));
            ++differ;
        }
    for (const QString& name : names) {
        if (!others.contains(name)) {
            std::printf("only in %s: %s\n", qPrintable(before), qPrintable(name));
            ++differ;
            continue;
        }
        const QImage a = QImage(before + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        const QImage b = QImage(after + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        if (a.size() != b.size()) {
            std::printf("differs: %s (%dx%d, now %dx%d)\n", qPrintable(name), a.width(), a.height(), b.width(),
                        b.height());
            ++differ;
            continue;
        }
        int pixels = 0;
        QRect where;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    ++pixels;
                    where |= QRect(x, y, 1, 1);
                }
        if (pixels > 0) {
            std::printf("differs: %s (%d pixels within %d,%d %dx%d)\n", qPrintable(name), pixels, where.x(),
                        where.y(), where.width(), where.height());
            ++differ;
        }
    }
    std::printf("%d of %d pictures differ\n", differ, int(names.size()));
    return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [name-filter] | --compare <folder> <folder>\n", argv[0]);
        return 2;
    }
    if (qstrcmp(argv[1], "--compare") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: %s --compare <folder> <folder>\n", argv[0]);
            return 2;
        }
        return Compare(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing of the user's: settings, keyring and data folders all in a scratch folder.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, path.toLocal8Bit());
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // The offscreen platform says this of every window shown or raised.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.startsWith(QLatin1String("This plugin does not support")))
            previous(type, context, text);
    });
    QApplication app(argc, argv);
    // A blinking cursor would differ between two runs.
    QApplication::setCursorFlashTime(0);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }

    int count = 0, failures = 0;
    {
        test::TUsageEnv env;
        test::SetLocalClock(2025, 1, 1, 9, 30);
        TQuellixDB& db = env.NewDatabase();
        Generate(db);
        Lang().SetLanguage(QStringLiteral("English"));
        Settings().Load();
        Settings().WeekStartsOn = 1;
        Settings().MonthStartsOn = 1;
        Settings().ShowUsageChart = true;
        Settings().CustomDateFrom = EncodeDate(2024, 12, 1);
        Settings().CustomDateTo = EncodeDate(2024, 12, 24);
        Settings().SlidingWindowHours = 24;
        SetRemoteDeviceFactory([](TAdapterKind) { return std::unique_ptr<TRemoteDevice>(); });
        FreeAdapterList();
        AdapterList().LoadFromDB();
        AddAdapterItem(akApplications, "Applications", false);

        TRenderer renderer(folder, filter);
        {
            test::TProgramWindowParts parts(db);
            for (const bool dark : {false, true})
                RenderLook(renderer, parts, dark);
        }
        count = renderer.Count();
        failures = renderer.Failures();
        FreeAdapterList();
        SetRemoteDeviceFactory({});
    }
    std::printf("%d pictures in %s\n", count, qPrintable(folder));
    return failures == 0 && count > 0 ? 0 : 1;
}
