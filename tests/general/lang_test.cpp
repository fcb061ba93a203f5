// Language table: the parser's line kinds and errors, "..." handling, switching
// and re-translation through the reverse table (German and French come from a
// test fixture, not the shipped table), the default language from the locale,
// sections read only once in use but the whole table checked at the start (the
// built-in one, checked by the build, only found section by section, alike),
// and the shipped table: its format, its 26 sections with the same keys, the
// placeholders and symbols every translation must keep, and switching between
// languages of different scripts.
#include "general/lang.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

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

// The sections of the shipped table, in the order the file keeps them.
const QStringList kShippedSections{
    "English",   "Russian",   "French",  "German",  "Chinese (Simplified)", "Chinese (Traditional)", "Polish",
    "Italian",   "Portuguese", "Swedish", "Spanish", "Korean",               "Finnish",               "Czech",
    "Dutch",     "Japanese",  "Norwegian", "Danish", "Greek",                "Ukrainian",             "Turkish",
    "Romanian",  "Hungarian", "Bulgarian", "Slovak", "Slovenian"};

QByteArray ShippedBytes()
{
    QFile file(kLanguagesResource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The placeholders of a text in order, read the way Format reads them: "%%", and "%"
// with optional index, "-", width and precision before its type character; a "%" at
// the very end stays text but is kept here too, so a translation cannot move it.
QStringList Placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(?:%|(?:\\d+:)?-?\\d*(?:\\.\\d*)?(?:.|$))"));
    QStringList out;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    return out;
}

// The arrows and emoji of a text (Unicode "other symbols"), in order.
QList<char32_t> Symbols(const QString& text)
{
    QList<char32_t> out;
    for (char32_t c : text.toUcs4())
        if (QChar::category(c) == QChar::Symbol_Other)
            out.append(c);
    return out;
}

// The symbols a text opens with, up to its first other character.
QString LeadingSymbols(const QString& text)
{
    QString out;
    const QList<uint> ucs4 = text.toUcs4();
    for (char32_t c : ucs4) {
        if (QChar::category(c) != QChar::Symbol_Other)
            break;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

bool HasLetterOf(const QString& text, QChar::Script script)
{
    const QList<uint> ucs4 = text.toUcs4();
    return std::any_of(ucs4.cbegin(), ucs4.cend(), [script](char32_t c) { return QChar::script(c) == script; });
}

std::string Quoted(const QString& name, const QString& key)
{
    return ("[" + name + "] \"" + key + "\"").toStdString();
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

namespace {

// A table written to a file, with the byte-order mark the shipped one has.
QString WriteTable(const QTemporaryDir& dir, const char* text)
{
    const QString path = dir.filePath(QStringLiteral("languages.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("\xEF\xBB\xBF");
    file.write(text);
    return path;
}

}  // namespace

TEST(LangLoad, ASectionIsReadWhenSelectedAndItsTextsMapBackAfterTheNextSwitch)
{
    // Section names no locale selects, so the start reads English only.
    QTemporaryDir dir;
    const QString path =
        WriteTable(dir, "[English]\r\nYesterday=Yesterday\r\nStart=Start\r\nRun=Run\r\n[Aa]\r\nYesterday=Gestern\r\n"
                        "Start=Starten\r\nRun=Start\r\n[Bb]\r\nYesterday=Hier\r\nStart=D\u00e9marrer\r\nRun=Ex\u00e9cuter\r\n");
    TLanguageEx lang(path);
    ASSERT_EQ(lang.CurrentLanguage(), "English");
    EXPECT_EQ(lang.Count(), 3);
    // No text of a language not read yet has a key.
    EXPECT_EQ(lang.KeyOf("Gestern"), "Gestern");
    EXPECT_EQ(lang.Translate("Hier"), "Hier");

    lang.SetLanguage("Aa");
    EXPECT_EQ(lang.Translate("Yesterday"), "Gestern");
    EXPECT_EQ(lang.Translate("Start"), "Starten");  // the English literal stays its own key
    EXPECT_EQ(lang.Translate("Run"), "Start");
    lang.SetLanguage("Bb");
    EXPECT_EQ(lang.Translate("Gestern..."), QString::fromUtf8("Hier..."));
    EXPECT_EQ(lang.Translate("Starten"), QString::fromUtf8("D\u00e9marrer"));
    lang.SetLanguage("English");
    EXPECT_EQ(lang.Translate("Hier"), "Yesterday");
    EXPECT_EQ(lang.Translate("Gestern"), "Yesterday");
    EXPECT_EQ(lang.KeyOf(QString::fromUtf8("Ex\u00e9cuter")), "Run");
}

TEST(LangLoad, TheWholeTableIsCheckedAtTheStart)
{
    struct Case {
        const char* name;
        const char* text;
        bool fails;
    };
    const Case cases[] = {
        {"key twice in a later section", "[English]\r\nStop=Stop\r\n[Aa]\r\nStop=Halt\r\nStop=Anhalten\r\n", true},
        {"key twice after trimming", "[English]\r\nStop=Stop\r\n[Aa]\r\nStop=Halt\r\n \tStop =Halt\r\n", true},
        {"key twice in English", "[English]\nStop=Stop\nStop=Stop\n", true},
        {"section twice", "[English]\r\n[Aa]\r\n[Bb]\r\n[Aa]\r\n", true},
        {"same key in two sections", "[English]\r\nStop=Stop\r\n[Aa]\r\nStop=Halt\r\n", false},
        {"keys differing in case", "[English]\r\n[Aa]\r\nStop=Halt\r\nstop=halt\r\n", false},
        {"a comment repeating a key", "[English]\r\n[Aa]\r\nStop=Halt\r\n;Stop=Halt\r\n", false},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = WriteTable(dir, c.text);
        if (c.fails)
            EXPECT_THROW(TLanguageEx{path}, ELanguageError) << c.name;
        else
            EXPECT_NO_THROW(TLanguageEx{path}) << c.name;
    }
}

// The built-in table is checked when the program is built and only its headers
// are found at the start: it gives the same sections, in the same order, with the
// same texts, as the same bytes read from a file and checked whole.
TEST(LangLoad, TheBuiltInTableReadsAsTheSameTableCheckedWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("languages.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ShippedBytes());
    }
    TLanguageEx builtIn;
    TLanguageEx checked(path);
    QStringList builtInNames;
    QStringList checkedNames;
    builtIn.GetLanguageNames(builtInNames);
    checked.GetLanguageNames(checkedNames);
    ASSERT_EQ(builtInNames.size(), kShippedSections.size());
    EXPECT_EQ(builtInNames, checkedNames);
    EXPECT_EQ(builtIn.CurrentLanguage(), checked.CurrentLanguage());
    for (const QString& name : kShippedSections) {
        const TLanguageSection* a = builtIn.FindSection(name);
        const TLanguageSection* b = checked.FindSection(name);
        ASSERT_NE(a, nullptr) << name.toStdString();
        ASSERT_NE(b, nullptr) << name.toStdString();
        EXPECT_EQ(a->Begin, b->Begin) << name.toStdString();
        EXPECT_EQ(a->End, b->End) << name.toStdString();
        EXPECT_EQ(a->Entries, b->Entries) << name.toStdString();
        EXPECT_GT(a->Entries.size(), 400) << name.toStdString();
    }
    builtIn.SetLanguage(QStringLiteral("German"));
    checked.SetLanguage(QStringLiteral("German"));
    EXPECT_EQ(builtIn.Translate(QStringLiteral("Yesterday...")), checked.Translate(QStringLiteral("Yesterday...")));
}

TEST(LangLoad, SectionsReadLaterSplitLinesAsAtTheStart)
{
    // LF, a lone CR and CR LF all end a line; blanks around key and text are trimmed;
    // a line before any section and a line without "=" are ignored.
    QTemporaryDir dir;
    const QString path = WriteTable(dir, "orphan=x\n[English]\rStop=Stop\r\n[Aa]\nnot an entry\r Stop \t= Halt \r\n"
                                         "a=b=c\r[Bb]\r\nStop=Arr\u00eat");
    TLanguageEx lang(path);
    const TLanguageSection* aa = lang.FindSection("Aa");
    ASSERT_NE(aa, nullptr);
    EXPECT_EQ(aa->Entries, (QHash<QString, QString>{{"Stop", "Halt"}, {"a", "b=c"}}));
    lang.SetLanguage("Bb");
    EXPECT_EQ(lang.Translate("Stop"), QString::fromUtf8("Arr\u00eat"));
    EXPECT_EQ(lang.FindSection("English")->Entries, (QHash<QString, QString>{{"Stop", "Stop"}}));
    EXPECT_EQ(lang.FindSection("orphan"), nullptr);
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
    EXPECT_EQ(lang.KeyOf("KB"), "KB");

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
        ASSERT_TRUE(helper.waitForFinished(quellix::test::kStartBoundMs)) << c.expected;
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
    EXPECT_EQ(english->Entries.size(), 533);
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

TEST(LangShipped, FileFormat)
{
    const QByteArray raw = ShippedBytes();
    ASSERT_FALSE(raw.isEmpty());
    ASSERT_TRUE(raw.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(raw.mid(3).contains("\xEF\xBB\xBF"));
    ASSERT_TRUE(raw.endsWith("\r\n"));
    // Every line ends with CR LF: no bare LF and no bare CR.
    EXPECT_EQ(raw.count('\n'), raw.count("\r\n"));
    EXPECT_EQ(raw.count('\r'), raw.count("\r\n"));

    QStringList headers;
    const QStringList lines = QString::fromUtf8(raw.mid(3)).split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        if (line.startsWith('['))
            headers.append(line);
        else
            EXPECT_TRUE(line.isEmpty() || line.startsWith(';') || line.contains('=')) << line.toStdString();
    }
    QStringList expected;
    for (const QString& name : kShippedSections)
        expected.append('[' + name + ']');
    EXPECT_EQ(headers, expected);
}

TEST(LangShipped, EverySectionHasExactlyTheEnglishKeys)
{
    TLanguageEx lang;
    ASSERT_EQ(lang.Count(), kShippedSections.size());
    const TLanguageSection* english = lang.FindSection("English");
    ASSERT_NE(english, nullptr);
    for (const QString& name : kShippedSections) {
        const TLanguageSection* section = lang.FindSection(name);
        ASSERT_NE(section, nullptr) << name.toStdString();
        for (auto it = english->Entries.cbegin(); it != english->Entries.cend(); ++it)
            EXPECT_TRUE(section->Entries.contains(it.key())) << "missing " << Quoted(name, it.key());
        for (auto it = section->Entries.cbegin(); it != section->Entries.cend(); ++it)
            EXPECT_TRUE(english->Entries.contains(it.key())) << "not an English key " << Quoted(name, it.key());
    }
}

TEST(LangShipped, TranslationsKeepPlaceholdersAndSymbols)
{
    TLanguageEx lang;
    const TLanguageSection* english = lang.FindSection("English");
    ASSERT_NE(english, nullptr);
    int checked = 0;
    for (const QString& name : kShippedSections) {
        const TLanguageSection* section = lang.FindSection(name);
        ASSERT_NE(section, nullptr) << name.toStdString();
        for (auto it = section->Entries.cbegin(); it != section->Entries.cend(); ++it) {
            const QString& key = it.key();
            const QString& text = it.value();
            ++checked;
            EXPECT_FALSE(text.isEmpty()) << Quoted(name, key);
            EXPECT_EQ(Placeholders(text), Placeholders(key)) << Quoted(name, key) << " = " << text.toStdString();
            EXPECT_EQ(Symbols(text), Symbols(key)) << Quoted(name, key) << " = " << text.toStdString();
            EXPECT_TRUE(text.startsWith(LeadingSymbols(key))) << Quoted(name, key) << " = " << text.toStdString();
            // The product name stays as it is.
            EXPECT_EQ(text.count(QStringLiteral("Quellix")), key.count(QStringLiteral("Quellix")))
                << Quoted(name, key) << " = " << text.toStdString();
        }
    }
    EXPECT_EQ(checked, english->Entries.size() * kShippedSections.size());
}

TEST(LangShipped, PlaceholderAndSymbolReading)
{
    const std::pair<const char*, QStringList> placeholders[] = {
        {"%s (%d days left)", {"%s", "%d"}},
        {"🌐 Average connection uptime: %.1f%%", {"%.1f", "%%"}},
        {"Display %u", {"%u"}},
        {"%dm %ds", {"%d", "%d"}},
        {"Window opacity, %", {"%"}},
        {"Opacité (%)", {"%)"}},  // Format would read "%)" as a placeholder
        {"%1:s %-5.2d", {"%1:s", "%-5.2d"}},
        {"No placeholders", {}},
    };
    for (const auto& [text, expected] : placeholders)
        EXPECT_EQ(Placeholders(QString::fromUtf8(text)), expected) << text;

    EXPECT_EQ(Symbols(QString::fromUtf8("🚀 Best speed test: %s ▼ / %s ▲")),
              (QList<char32_t>{U'\U0001F680', U'▼', U'▲'}));
    EXPECT_EQ(LeadingSymbols(QString::fromUtf8("📈 Monitored")), QString::fromUtf8("📈"));
    EXPECT_EQ(LeadingSymbols(QString::fromUtf8("▼ Downloaded or ▲ Uploaded")), QString::fromUtf8("▼"));
    EXPECT_EQ(LeadingSymbols(QStringLiteral("%s of %s")), QString());
}

TEST(LangShipped, SwitchRetranslatesAcrossScripts)
{
    TLanguageEx lang;
    const TLanguageSection* english = lang.FindSection("English");
    ASSERT_NE(english, nullptr);
    // The keys that share each text anywhere in the table: such a text maps back to
    // one of them only (which one is not defined).
    QHash<QString, QSet<QString>> keysOf;
    for (const QString& name : kShippedSections) {
        const TLanguageSection* section = lang.FindSection(name);
        ASSERT_NE(section, nullptr) << name.toStdString();
        for (auto it = section->Entries.cbegin(); it != section->Entries.cend(); ++it)
            keysOf[it.value()].insert(it.key());
    }

    // On screen: every text of the table, alone and as a menu item with "...".
    lang.SetLanguage("English");
    QStringList keys = english->Entries.keys();
    keys.sort();
    struct Shown {
        QString key;     // the key whose translation is on screen
        QString suffix;  // "" or "..."
        QString text;
    };
    std::vector<Shown> screen;
    for (const QString& key : keys)
        for (const QString& suffix : {QString(), QStringLiteral("...")})
            screen.push_back({key, suffix, lang.Translate(key + suffix)});

    struct Step {
        const char* language;
        QChar::Script script;
    };
    const Step steps[] = {
        {"Russian", QChar::Script_Cyrillic},
        {"Chinese (Simplified)", QChar::Script_Han},
        {"Korean", QChar::Script_Hangul},
        {"Russian", QChar::Script_Cyrillic},
        {"English", QChar::Script_Latin},
    };
    qsizetype exact = 0;
    for (const Step& step : steps) {
        lang.SetLanguage(step.language);
        ASSERT_EQ(lang.CurrentLanguage(), step.language);
        const TLanguageSection* section = lang.CurrentSection();
        qsizetype inScript = 0;
        for (Shown& shown : screen) {
            const QString before = shown.text.chopped(shown.suffix.size());
            const QSet<QString> candidates = keysOf.value(before);
            ASSERT_TRUE(candidates.contains(shown.key)) << step.language << ": " << before.toStdString();
            shown.text = lang.Translate(shown.text);
            ASSERT_TRUE(shown.text.endsWith(shown.suffix)) << shown.text.toStdString();
            const QString after = shown.text.chopped(shown.suffix.size());
            if (candidates.size() == 1) {
                EXPECT_EQ(after, section->Entries.value(shown.key)) << step.language << ": " << before.toStdString();
                ++exact;
            } else {
                // A shared text becomes the translation of one of the keys sharing it.
                const auto match = std::find_if(candidates.cbegin(), candidates.cend(), [&](const QString& key) {
                    return section->Entries.value(key) == after;
                });
                ASSERT_NE(match, candidates.cend()) << step.language << ": " << before.toStdString();
                shown.key = *match;
            }
            inScript += HasLetterOf(after, step.script) ? 1 : 0;
        }
        // Most texts are written in the language's own script (units and names such as
        // "KB" or "SMTP" may stay Latin).
        EXPECT_GT(inScript, qsizetype(screen.size()) * 3 / 4) << step.language;
    }
    // Most texts belong to one key only and come back exactly.
    EXPECT_GT(exact, qsizetype(screen.size() * std::size(steps)) * 3 / 4);

    // A few texts step by step, with "..." kept.
    const std::tuple<const char*, const char*, const char*, const char*> samples[] = {
        {"Yesterday", "Вчера", "昨天", "어제"},
        {"Settings...", "Настройки...", "设置...", "설정..."},
        {"Usage Report for %s", "Отчёт о трафике за %s", "%s 的流量报告", "%s 사용량 보고서"},
    };
    for (const auto& [key, russian, chinese, korean] : samples) {
        lang.SetLanguage("English");
        QString text = lang.Translate(key);
        for (const auto& [language, expected] :
             {std::pair{"Russian", russian}, {"Chinese (Simplified)", chinese}, {"Korean", korean}, {"English", key}}) {
            lang.SetLanguage(language);
            text = lang.Translate(text);
            EXPECT_EQ(text, QString::fromUtf8(expected)) << language;
        }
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
    EXPECT_EQ(Lang().FindSection("English")->Entries.size(), 533);
    FreeLang();
}
