// The program's windows and its tray menu switched to German: no text they show is
// an English text of the language table that has a German entry of its own (a text
// left in English, or set before the switch and never set again). The windows are
// opened in English first and switched as the program switches them, then opened
// anew in German. And one thing has one name: a menu entry and the window it opens
// say the same in every language.
#include "core/adapters.h"
#include "core/db.h"
#include "core/monitoring.h"
#include "core/quota.h"
#include "core/settings.h"
#include "core/upnp.h"
#include "core/uptime.h"
#include "general/lang.h"
#include "gui/about.h"
#include "gui/adapters.h"
#include "gui/auto_reports_edit.h"
#include "gui/common_tree.h"
#include "gui/email_settings.h"
#include "gui/form_translation.h"
#include "gui/graph_window.h"
#include "gui/hidden_settings.h"
#include "gui/main_view.h"
#include "gui/net_selection.h"
#include "gui/net_stat.h"
#include "gui/pass_prompt.h"
#include "gui/process_properties.h"
#include "gui/quota.h"
#include "gui/quota_modify.h"
#include "gui/reset_init.h"
#include "gui/router_select.h"
#include "gui/settings_snmp.h"
#include "gui/settings_window.h"
#include "gui/speed_test_schedule.h"
#include "gui/timed_message.h"
#include "gui/update_found.h"
#include "gui/uptime.h"
#include "gui/usage_report.h"
#include "gui/welcome.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "support/fake_engine.h"
#include "support/program_windows.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"
#include "support/window_shots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <memory>

namespace quellix {
namespace {

using TSection = std::map<QString, QString>;

// One section of the language table, key to text, read from the file itself.
TSection ReadSection(const QString& name)
{
    QFile file(QStringLiteral(QX_SOURCE_DIR "/resources/languages.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    TSection section;
    bool inside = false;
    while (!in.atEnd()) {
        QString line = in.readLine();
        if (line.startsWith(QChar(0xfeff)))
            line.remove(0, 1);
        if (line.startsWith(QLatin1Char('['))) {
            inside = line == QLatin1Char('[') + name + QLatin1Char(']');
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inside && !line.startsWith(QLatin1Char(';')) && equals > 0)
            section[line.left(equals)] = line.mid(equals + 1);
    }
    return section;
}

// The English texts that must not show in German: those whose German entry says
// something else. Texts of fewer than four letters (units, "OK") are left out, as
// are those made of placeholders only.
QStringList EnglishOnly()
{
    const TSection english = ReadSection(QStringLiteral("English"));
    const TSection german = ReadSection(QStringLiteral("German"));
    QStringList texts;
    for (const auto& [key, text] : english) {
        const auto other = german.find(key);
        if (other == german.end() || other->second == text)
            continue;
        QString words = text;
        words.remove(QRegularExpression(QStringLiteral("%[sdu]|[^\\p{L}]")));
        if (words.size() >= 4)
            texts << text;
    }
    return texts;
}

// A text as shown: without the mnemonic's ampersand and a trailing colon or ellipsis.
QString Plain(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    text = text.trimmed();
    for (const QString& end : {QStringLiteral("..."), QStringLiteral(":")})
        if (text.endsWith(end))
            text.chop(end.size());
    return text.trimmed();
}

// Every text a widget and its children show: the window's title, captions of labels,
// buttons, groups, tabs and lists' headers, choices of drop-downs, placeholders,
// tooltips, menus' entries and a list's empty-list message; each with where it is.
void CollectTexts(QWidget* widget, const QString& where, QStringList& out)
{
    const auto add = [&](const QString& text, const QString& what) {
        if (!text.trimmed().isEmpty())
            out << where + QStringLiteral(" / ") + what + QStringLiteral(": ") + text;
    };
    const auto name = [](QObject* o) {
        return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
    };
    QList<QWidget*> widgets{widget};
    widgets += widget->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (w->isWindow())
            add(w->windowTitle(), name(w) + QStringLiteral(" title"));
        add(w->toolTip(), name(w) + QStringLiteral(" tooltip"));
        if (auto* label = qobject_cast<QLabel*>(w))
            add(label->text(), name(w));
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(button->text(), name(w));
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            add(group->title(), name(w));
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            add(edit->placeholderText(), name(w) + QStringLiteral(" placeholder"));
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                add(combo->itemText(i), name(w) + QStringLiteral(" item"));
        else if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i), name(w) + QStringLiteral(" tab"));
        else if (auto* tree = dynamic_cast<TBaseVirtualTree*>(w)) {
            add(tree->EmptyListMessage(), name(w) + QStringLiteral(" empty list"));
            TVirtualTreeColumns& columns = tree->Header().Columns();
            for (int i = 0; i < columns.Count(); ++i)
                add(columns.Items(i)->Text(), name(w) + QStringLiteral(" column"));
        }
    }
    for (QMenu* menu : widget->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            add(action->text(), name(menu) + QStringLiteral(" entry"));
}

void CollectMenu(QMenu& menu, const QString& where, QStringList& out)
{
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        if (!action->text().isEmpty())
            out << where + QStringLiteral(": ") + action->text();
        if (QMenu* sub = action->menu())
            CollectMenu(*sub, where + QStringLiteral(" > ") + Plain(action->text()), out);
    }
}

// The collected texts that are English texts with a German entry of their own, whole
// or as a phrase of several words inside a longer text.
QStringList EnglishAmong(const QStringList& collected, const QStringList& english)
{
    QStringList found;
    for (const QString& line : collected) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const QString shown = Plain(line.mid(colon + 2));
        for (const QString& text : english) {
            const QString plain = Plain(text);
            if (plain.isEmpty())
                continue;
            const bool phrase = plain.count(QLatin1Char(' ')) >= 2 && !plain.contains(QLatin1Char('%'));
            if (shown == plain || (phrase && shown.contains(plain))) {
                found << line + QStringLiteral("   <- \"") + text + QLatin1Char('"');
                break;
            }
        }
    }
    return found;
}

// The shell's own services but for its boxes, which a test cannot answer.
class TQuietShellServices : public TMainViewServices {
public:
    explicit TQuietShellServices(QStringList& errors) : m_errors(errors) {}
    void ShowError(const QString& text) override { m_errors << text; }
    void ShowInfo(const QString& text) override { m_errors << text; }
    bool HeadlessDisplay() override { return true; }
    void OpenPinnedGraphs() override {}
    void UpdateGraphWindows() override {}

private:
    QStringList& m_errors;
};

class WindowLanguage : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::SetLocalClock(2025, 1, 1, 9, 30);
        TQuellixDB& db = m_env.NewDatabase();
        test::AddAdapter(db, QStringLiteral("eth0"));
        test::AddUser(db, QStringLiteral("alice"));
        Lang().SetLanguage(QStringLiteral("English"));
        Settings().Load();
        SetRemoteDeviceFactory([](TAdapterKind) { return std::unique_ptr<TRemoteDevice>(); });
        FreeAdapterList();
        AdapterList().LoadFromDB();
        auto item = AdapterList().NewItem();
        item->Kind = akApplications;
        item->Name = QStringLiteral("Applications");
        AdapterList().Add(std::move(item))->SetActive(true);
        m_parts = std::make_unique<test::TProgramWindowParts>(db);
    }
    void TearDown() override
    {
        m_parts.reset();
        Lang().SetLanguage(QStringLiteral("English"));
        FreeAdapterList();
        SetRemoteDeviceFactory({});
        ResetClock();
    }

    // The windows, each made as the program makes it and shown translated.
    // (Guarded: a window that frees itself, as a timed message does, is gone.)
    using TWindows = std::vector<QPointer<QWidget>>;
    TWindows OpenWindows()
    {
        TWindows windows;
        for (const test::TProgramWindow& entry : test::ProgramWindows()) {
            SCOPED_TRACE(entry.Name.toStdString());
            // The welcome window selects the language of its list as it shows (the
            // system's on a first run); the user picks the one in use.
            const QString language = Lang().CurrentLanguage();
            std::unique_ptr<QWidget> window = entry.Make(*m_parts);
            auto* welcome = dynamic_cast<TfmWelcome*>(window.get());
            if (welcome)
                welcome->OnTranslate = [](QWidget* form) { TFormTranslator::TranslateForm(form); };  // as the shell does
            window->show();
            TFormTranslator::TranslateForm(window.get());
            windows.emplace_back(window.release());
            if (welcome) {
                welcome->cmbLang->setCurrentText(language);
                QApplication::processEvents();
                EXPECT_EQ(Lang().CurrentLanguage(), language);
            }
        }
        QApplication::processEvents();
        return windows;
    }
    // The connections list's link line while a download of the IP database is
    // trying: a status composed of a text of the table and the server.
    static QString StartDownload(const TWindows& windows)
    {
        for (const QPointer<QWidget>& window : windows)
            if (auto* netstat = dynamic_cast<TfmNetStat*>(window.data())) {
                QTest::mouseClick(netstat->lbEnableGeolocation, Qt::LeftButton);
                return netstat->lbEnableGeolocation->text();
            }
        return {};
    }
    static QString LinkLine(const TWindows& windows)
    {
        for (const QPointer<QWidget>& window : windows)
            if (auto* netstat = dynamic_cast<TfmNetStat*>(window.data()))
                return netstat->lbEnableGeolocation->text();
        return {};
    }
    // What the windows and the tray menu show that is English.
    static void CloseWindows(TWindows& windows)
    {
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
        windows.clear();
    }
    QStringList EnglishShown(const TWindows& windows, TfmMainView& view)
    {
        QStringList collected;
        for (const QPointer<QWidget>& window : windows) {
            if (!window)
                continue;
            // Every page of a window with tabs: some set their texts when shown.
            for (QTabWidget* tabs : window->findChildren<QTabWidget*>())
                for (int i = 0; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    QApplication::processEvents();
                }
            CollectTexts(window.data(), QString::fromLatin1(window->metaObject()->className()), collected);
        }
        view.UpdateActions();
        CollectMenu(view.pmMain(), QStringLiteral("tray menu"), collected);
        return EnglishAmong(collected, m_english);
    }

    test::TUsageEnv m_env;
    std::unique_ptr<test::TProgramWindowParts> m_parts;
    QStringList m_english = EnglishOnly();
};

TEST_F(WindowLanguage, SwitchedToGermanNoWindowOrTrayMenuShowsEnglish)
{
    ASSERT_GT(m_english.size(), 300);
    QStringList errors;
    test::TFakeEngineState engine;
    TfmMainView view(std::make_unique<TQuietShellServices>(errors),
                     std::make_unique<test::TFakeEngineServices>(engine));
    // The check finds what it looks for: in English, the menu's and the windows'
    // own texts.
    TWindows windows = OpenWindows();
    const QStringList inEnglish = EnglishShown(windows, view);
    EXPECT_GT(inEnglish.size(), 200);
    EXPECT_TRUE(inEnglish.filter(QStringLiteral("tray menu: Applications")).size() == 1)
        << inEnglish.filter(QStringLiteral("tray menu")).join(QLatin1Char('\n')).toStdString();
    for (const char* window : {"TfmSpeedTest", "TfmNetStat", "TfmProcessProperties", "TfmUptime"})
        EXPECT_FALSE(inEnglish.filter(QLatin1String(window) + QStringLiteral(" /")).isEmpty()) << window;
    // A status line shown before the switch: the download trying to reach its server.
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_parts->SilentPort);
    EXPECT_EQ(StartDownload(windows), QStringLiteral("Connecting to ") + server);

    // Switched as the tray menu's language entry does: the open windows follow.
    view.SelectLanguage(QStringLiteral("German"));
    ASSERT_EQ(Lang().CurrentLanguage(), QStringLiteral("German"));
    // Stored as the started program stores it (the fake engine saves nothing), so
    // that a window that loads the settings keeps it.
    Settings().Save();
    QApplication::processEvents();
    const QStringList switched = EnglishShown(windows, view);
    EXPECT_TRUE(switched.isEmpty()) << "shown in English after the switch:\n"
                                    << switched.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(LinkLine(windows), Lang().Translate(QStringLiteral("Connecting to %s")).replace(QStringLiteral("%s"), server));
    EXPECT_FALSE(LinkLine(windows).startsWith(QStringLiteral("Connecting to")));
    if (test::SavingImages())
        for (const QPointer<QWidget>& window : windows)
            if (window && (dynamic_cast<TfmNetStat*>(window.data()) || dynamic_cast<TfmProcessProperties*>(window.data())))
                for (bool dark : {false, true}) {
                    test::ScopedLook look(dark);
                    QApplication::processEvents();
                    test::Shot(*window, QStringLiteral("%1-german-%2")
                                            .arg(QString::fromLatin1(window->metaObject()->className()).section(QStringLiteral("::"), -1),
                                                 QLatin1String(dark ? "dark" : "light")));
                }
    CloseWindows(windows);
    if (test::SavingImages())
        for (bool dark : {false, true}) {
            test::ScopedLook look(dark);
            view.pmMain().adjustSize();
            test::Shot(view.pmMain(), QStringLiteral("tray-menu-german-%1").arg(dark ? "dark" : "light"));
        }

    // Opened anew in German.
    ASSERT_EQ(Lang().CurrentLanguage(), QStringLiteral("German"));
    windows = OpenWindows();
    const QStringList opened = EnglishShown(windows, view);
    EXPECT_TRUE(opened.isEmpty()) << "shown in English when opened in German:\n"
                                  << opened.join(QLatin1Char('\n')).toStdString();
    CloseWindows(windows);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// A menu entry and the window it opens go by one name in every language: the
// window's title holds the entry's text, or the entry the title.
TEST(OneName, MenuEntriesAndTheirWindowsSayTheSame)
{
    struct TPair {
        const char* Entry;
        const char* Title;
    };
    // ("Quota" opens "My Quota": a possessive inflects the noun in Greek and
    // Romanian, so it is left to the eye.)
    const TPair pairs[] = {
        {"Usage Report", "Usage Report for"},
        {"Speed Test", "Speed Test"},
        {"Settings", "Settings"},
        {"Connection Monitor", "Connection Monitor"},
    };
    QStringList names;
    Lang().GetLanguageNames(names);
    ASSERT_GT(names.size(), 20);
    for (const QString& language : names) {
        Lang().SetLanguage(language);
        for (const TPair& pair : pairs) {
            const QString entry = Plain(Lang().Translate(QString::fromLatin1(pair.Entry))).toLower();
            const QString title = Plain(Lang().Translate(QString::fromLatin1(pair.Title))).toLower();
            EXPECT_TRUE(title.contains(entry) || entry.contains(title))
                << language.toStdString() << ": \"" << entry.toStdString() << "\" opens \"" << title.toStdString()
                << '"';
        }
    }
    Lang().SetLanguage(QStringLiteral("English"));
}

}  // namespace
}  // namespace quellix
