// Language table: the parser's line kinds and errors, "..." handling, switching
// and re-translation through the reverse table (German and French come from a
// test fixture, not the shipped table), the default language from the locale,
// and the shape of the shipped table.
#include "general/lang.h"
#include "support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::DataPath;

namespace {

QString FixturePath()
{
    return DataPath(QStringLiteral("languages_de_fr.txt"));
}

QStringList Lines(std::initializer_list<const char*> lines)
{
    QStringList out;
    for (const char* line : lines)
        out.append(QString::fromUtf8(line));
    return out;
}

}  // namespace

TEST(LangParse, LineKinds)
{
    TLanguage lang;
    lang.Parse(Lines({
        "orphan=before any section",  // no section open yet: ignored
        "[First]",
        ";comment=with an equals sign",
        "  plain line without equals  ",
        "",
        " \tPadded key \t=\t padded text \x01",
        "a=b=c",  // split at the first "="
        "Case=one",
        "case=two",
        "=empty key",
        "[A=B]",  // a header even though it holds "="
        "x=y",
        "[]",
        "[Second]",
        "Case=drei",
    }));

    QStringList names;
    lang.GetLanguageNames(names);
    EXPECT_EQ(names, (QStringList{"", "A=B", "First", "Second"}));

    const TLanguageSection* first = lang.FindSection("First");
    ASSERT_NE(first, nullptr);
    const QHash<QString, QString> expected{
        {"Padded key", "padded text"}, {"a", "b=c"}, {"Case", "one"}, {"case", "two"}, {"", "empty key"}};
    EXPECT_EQ(first->Entries, expected);
    EXPECT_EQ(lang.FindSection("A=B")->Entries.value("x"), "y");
    EXPECT_TRUE(lang.FindSection("")->Entries.isEmpty());
    EXPECT_EQ(lang.FindSection("Second")->Entries.value("Case"), "drei");
    EXPECT_EQ(lang.FindSection("first"), nullptr);  // names are case-sensitive
}

TEST(LangParse, DuplicatesAreErrors)
{
    struct Case {
        const char* name;
        QStringList lines;
        bool fails;
    };
    const Case cases[] = {
        {"section twice", Lines({"[German]", "a=1", "[French]", "[German]"}), true},
        {"key twice in a section", Lines({"[German]", "Stop=Halt", "Stop=Anhalten"}), true},
        {"key twice after trimming", Lines({"[German]", "Stop=Halt", " Stop =Halt"}), true},
        {"same key in two sections", Lines({"[German]", "Stop=Halt", "[French]", "Stop=Arrêt"}), false},
        {"keys differing in case", Lines({"[German]", "Stop=Halt", "stop=halt"}), false},
        {"sections differing in case", Lines({"[German]", "[german]"}), false},
    };
    for (const Case& c : cases) {
        TLanguage lang;
        if (c.fails)
            EXPECT_THROW(lang.Parse(c.lines), ELanguageError) << c.name;
        else
            EXPECT_NO_THROW(lang.Parse(c.lines)) << c.name;
    }
}

TEST(LangParse, MissingTableIsAnError)
{
    EXPECT_THROW(TLanguageEx(DataPath("no_such_languages.txt")), ELanguageError);
}

TEST(LangParse, ReparseDropsTheOldSelection)
{
    TLanguageEx lang(FixturePath());
    lang.SetLanguage("German");
    ASSERT_EQ(lang.Translate("Yesterday"), "Gestern");
    lang.Parse(Lines({"[German]", "Yesterday=Vortag"}));
    EXPECT_EQ(lang.CurrentLanguage(), "");
    EXPECT_EQ(lang.Translate("Today"), "Today");
    lang.SetLanguage("German");
    EXPECT_EQ(lang.Translate("Yesterday"), "Vortag");
}

TEST(LangTranslate, Ellipsis)
{
    TLanguageEx lang(FixturePath());
    lang.SetLanguage("German");
    const std::pair<const char*, const char*> cases[] = {
        {"Settings...", "Einstellungen..."},
        {"Settings", "Einstellungen"},
        {"...", "..."},
        {"", ""},
        {"Settings....", "Settings...."},  // key "Settings." is no key
        {"Unknown text...", "Unknown text..."},
        {"Last %d hours", "Letzte %d Stunden"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(lang.Translate(text), QString::fromUtf8(expected)) << text;
}

TEST(LangTranslate, PlainTableHasNoReverse)
{
    TLanguage lang(FixturePath());
    lang.SetLanguage("French");
    EXPECT_EQ(lang.Translate("Yesterday"), "Hier");
    EXPECT_EQ(lang.Translate("Gestern"), "Gestern");  // only TLanguageEx maps back
}

TEST(LangTranslate, RetranslateGermanFrenchEnglish)
{
    TLanguageEx lang(FixturePath());
    lang.SetLanguage("German");
    const QString german = lang.Translate("Yesterday");
    const QString germanDots = lang.Translate("Settings...");
    EXPECT_EQ(german, "Gestern");

    lang.SetLanguage("French");
    const QString french = lang.Translate(german);
    EXPECT_EQ(french, "Hier");
    EXPECT_EQ(lang.Translate(germanDots), QString::fromUtf8("Paramètres..."));

    lang.SetLanguage("English");
    EXPECT_EQ(lang.Translate(french), "Yesterday");
    EXPECT_EQ(lang.Translate(QString::fromUtf8("Paramètres...")), "Settings...");
    EXPECT_EQ(lang.Translate("Not in any section"), "Not in any section");
}

TEST(LangTranslate, SharedTranslationsMapBackToOneKey)
{
    TLanguageEx lang(FixturePath());
    lang.SetLanguage("German");
    ASSERT_EQ(lang.Translate("Per Day"), "Pro Tag");
    ASSERT_EQ(lang.Translate("Daily report"), "Pro Tag");
    lang.SetLanguage("French");
    const QString back = lang.Translate("Pro Tag");
    EXPECT_TRUE(back == "Par jour" || back == "Rapport quotidien") << back.toStdString();
}

TEST(LangTranslate, EnglishLiteralStaysItsOwnKey)
{
    // German gives "KB" for "KB", "Kilobyte" and "K": the code's literal "KB" must
    // still be "KB" in English and "Ko" in French, whichever key "KB" maps back to.
    TLanguageEx lang(FixturePath());
    for (const char* name : {"English", "German", "French", "English"}) {
        lang.SetLanguage(name);
        const QString expected = lang.CurrentLanguage() == "French" ? "Ko" : "KB";
        EXPECT_EQ(lang.Translate("KB"), expected) << name;
        EXPECT_EQ(lang.Translate("K"), lang.CurrentLanguage() == "English" ? "K" : expected) << name;
    }
    EXPECT_EQ(lang.Reverse().value("KB"), "KB");

    // German shows "Start" for the key "Run" and "Starten" for "Start": the literal
    // "Start" still means the key "Start".
    lang.SetLanguage("English");
    EXPECT_EQ(lang.Translate("Start"), "Start");
    lang.SetLanguage("German");
    EXPECT_EQ(lang.Translate("Start"), "Starten");
    EXPECT_EQ(lang.Translate("Run"), "Start");
}

TEST(LangSelect, SetLanguageRules)
{
    TLanguageEx lang(FixturePath());
    lang.SetLanguage("German");
    EXPECT_EQ(lang.CurrentLanguage(), "German");
    EXPECT_FALSE(lang.IsEnglish());
    lang.SetLanguage("German");
    EXPECT_EQ(lang.CurrentSection(), lang.FindSection("German"));
    lang.SetLanguage("english");  // wrong case: not a section
    EXPECT_EQ(lang.CurrentLanguage(), "English");
    EXPECT_TRUE(lang.IsEnglish());
    lang.SetLanguage("French");
    lang.SetLanguage("Klingon");
    EXPECT_EQ(lang.CurrentLanguage(), "English");

    // Without an English section an unknown name keeps the selection.
    lang.Parse(Lines({"[German]", "Yesterday=Gestern"}));
    lang.SetLanguage("German");
    lang.SetLanguage("French");
    EXPECT_EQ(lang.CurrentLanguage(), "German");
}

TEST(LangSelect, LanguageNamesSortedIgnoringCase)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TLanguage lang;
    lang.Parse(Lines({"[Slovak]", "[chinese (Simplified)]", "[English]", "[Bulgarian]", "[Chinese (Traditional)]"}));
    QStringList names{"stale entry"};
    lang.GetLanguageNames(names);
    EXPECT_EQ(names,
              (QStringList{"Bulgarian", "chinese (Simplified)", "Chinese (Traditional)", "English", "Slovak"}));
}

TEST(LangTranslate, Delimited)
{
    TLanguageEx lang(FixturePath());
    lang.SetLanguage("German");
    EXPECT_EQ(lang.TranslateDelimited("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json", '|'),
              "Nur Text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json");
    // Blanks do not split and items are not trimmed; empty items survive.
    EXPECT_EQ(lang.TranslateDelimited("Yesterday| Yesterday||Settings...", '|'), "Gestern| Yesterday||Einstellungen...");
    EXPECT_EQ(lang.TranslateDelimited("", '|'), "");
}

TEST(LangDefault, LocaleToSection)
{
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE", "German"},
        {"de_AT", "German"},
        {"fr_CA", "French"},
        {"zh_TW", "Chinese (Traditional)"},
        {"zh_HK", "Chinese (Simplified)"},
        {"zh_CN", "Chinese (Simplified)"},
        {"en_GB", "English"},
        {"nb_NO", "Norwegian"},
        {"nn_NO", "Norwegian"},
        {"pt_BR", "Portuguese"},
        {"sl_SI", "Slovenian"},
        {"uk_UA", "Ukrainian"},
        {"el_GR", "Greek"},
        {"sr_RS", "English"},  // no section for it
        {"C", "English"},
    };
    for (const auto& [locale, expected] : cases)
        EXPECT_EQ(TLanguage::LanguageForLocale(QLocale(locale)), expected) << locale;
}

TEST(LangDefault, FromProcessEnvironment)
{
    struct Case {
        QStringList env;
        const char* expected;
    };
    const Case cases[] = {
        {{"LANG=de_DE.UTF-8"}, "German"},
        {{"LANG=zh_TW.UTF-8"}, "Chinese (Traditional)"},
        {{"LANG=zh_HK.UTF-8"}, "Chinese (Simplified)"},
        {{"LANG=en_GB.UTF-8"}, "English"},
        {{"LANG=C"}, "English"},
        {{"LANG=de_DE.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"}, "French"},
        {{"LANG=en_US.UTF-8", "LANGUAGE=it_IT:de_DE"}, "Italian"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(name);
        for (const QString& assignment : c.env)
            env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.start(quellix::test::HelperPath("lang_default"), {});
        ASSERT_TRUE(helper.waitForFinished(30000)) << c.expected;
        ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
        const QStringList out = QString::fromUtf8(helper.readAllStandardOutput()).split('\n');
        ASSERT_GE(out.size(), 2);
        EXPECT_EQ(out[0], c.expected) << c.env.join(' ').toStdString();
        // The shipped table falls back to English for a language it does not hold yet.
        TLanguage shipped;
        EXPECT_EQ(out[1], shipped.FindSection(c.expected) ? c.expected : "English");
    }
}

TEST(LangShipped, EnglishHoldsEveryKeyAsItself)
{
    QFile file(kLanguagesResource);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    ASSERT_TRUE(raw.startsWith("\xEF\xBB\xBF"));
    ASSERT_TRUE(raw.endsWith("\r\n"));
    EXPECT_EQ(raw.count('\n'), raw.count("\r\n"));

    TLanguageEx lang;
    const TLanguageSection* english = lang.FindSection("English");
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->Entries.size(), 399);
    for (auto it = english->Entries.cbegin(); it != english->Entries.cend(); ++it) {
        EXPECT_EQ(it.key(), it.value());
        EXPECT_FALSE(it.key().endsWith("...")) << it.key().toStdString();
    }
    // Order and groups: the first entry follows the header and the first group comment.
    const QStringList lines = QString::fromUtf8(raw.mid(3)).split("\r\n");
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"[English]", ";About window", "About=About"}));
    EXPECT_TRUE(lines.contains(";IP address range manager"));
    EXPECT_TRUE(english->Entries.contains(QString::fromUtf8("🌐 Average connection uptime: %.1f%%")));

    // Every section holds the same keys as English.
    const QSet<QString> keys(english->Entries.keyBegin(), english->Entries.keyEnd());
    QStringList names;
    lang.GetLanguageNames(names);
    for (const QString& name : names) {
        const auto& entries = lang.FindSection(name)->Entries;
        EXPECT_EQ(QSet<QString>(entries.keyBegin(), entries.keyEnd()), keys) << name.toStdString();
    }
}

TEST(LangGlobal, InstallAndFree)
{
    SetLang(std::make_unique<TLanguageEx>(FixturePath()));
    Lang().SetLanguage("French");
    EXPECT_EQ(Lang().Translate("Yesterday"), "Hier");
    FreeLang();
    // The next call builds a fresh object from the shipped table.
    ASSERT_NE(Lang().FindSection("English"), nullptr);
    EXPECT_EQ(Lang().FindSection("English")->Entries.size(), 399);
    FreeLang();
}
