// The language table and translation: every English UI literal passes through
// Lang().Translate when it is shown. The compiled-in resource (one section per
// language, keys are the English texts) is checked whole when the program is built
// (a table from anywhere else when it is loaded), and a section's texts
// are read into memory only when it is first needed (English always, then each
// language selected), and only read afterwards. This module holds no translations of its own and picks no fonts or
// layout direction; re-translating what is on screen is up to the windows.
#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quellix {

// A missing or malformed language table (duplicate section or key).
class ELanguageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One language: its name and the map from English key to translation. Entries and
// Reverse are filled once, before Loaded is set, and never change afterwards.
struct TLanguageSection {
    QString Name;
    QHash<QString, QString> Entries;
    QHash<QString, QString> Reverse;  // translation -> English key
    std::atomic<bool> Loaded{false};
    // Where its lines lie in the resource text, while they are not read yet.
    qsizetype Begin = 0;
    qsizetype End = 0;
};

// The built-in table as compiled into the program.
inline constexpr const char* kLanguagesResource = ":/languages.txt";

class TLanguage {
public:
    // Reads and parses the table at `resourcePath` and selects the user's language.
    // Throws ELanguageError when the table is missing or malformed.
    explicit TLanguage(const QString& resourcePath = QString::fromLatin1(kLanguagesResource));
    virtual ~TLanguage();
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

    // The text in the current language; a trailing "..." is kept out of the look-up
    // and appended again. Safe to call from any thread while the main thread switches.
    virtual QString Translate(const QString& text) const;
    // Checks the table in the resource, reads English and selects the default language.
    virtual void Load();

    // Builds the table from the lines of the resource text (no byte-order mark).
    // Clears the table and the current selection first. Throws ELanguageError on a
    // duplicate section name or a duplicate key within one section.
    void Parse(const QStringList& lines);

    // Selects a section by its exact name, reading it first if need be; an unknown
    // name selects "English", and when that is missing too the selection stays as it
    // was.
    void SetLanguage(const QString& name);
    // The section name matching the user's interface language ("English" when none).
    QString GetDefaultLanguage() const;
    // The section name for a locale by its language (and, for Chinese, its territory).
    static QString LanguageForLocale(const QLocale& locale);
    // The locale whose texts (day and month names) are in a section's language: the
    // default locale when it speaks that language already, so its territory's
    // forms stay; plain English for a section no locale maps to.
    static QLocale LocaleForLanguage(const QString& section);

    bool IsEnglish() const;
    // Replaces target's content with all section names, sorted case-insensitively.
    void GetLanguageNames(QStringList& target) const;
    // Translates each item between delimiters (items are not trimmed).
    QString TranslateDelimited(const QString& text, QChar delimiter) const;

    QString CurrentLanguage() const;
    const TLanguageSection* CurrentSection() const { return m_current.load(std::memory_order_acquire); }
    // The section of that exact name, read into memory first if it was not; null for
    // an unknown name.
    const TLanguageSection* FindSection(const QString& name) const;
    // Number of sections.
    int Count() const { return static_cast<int>(m_sections.size()); }

protected:
    // Splits Text into key and trailing "..." (empty when absent).
    static void SplitEllipsis(const QString& text, QString& key, QString& suffix);
    QString TranslateKey(const QString& key) const;
    // Sections in the table's order, for whoever walks them all; only those whose
    // Loaded is set hold their texts.
    const std::vector<std::unique_ptr<TLanguageSection>>& Sections() const { return m_sections; }
    const TLanguageSection* English() const { return m_english; }

private:
    // Lists the table's sections with where their lines lie, reading none of them;
    // unless the table was checked already (the built-in one, when the program was
    // built), checks it whole first. Throws ELanguageError like Parse.
    void Index(QByteArrayView bytes, bool checked);
    // The listing alone: the section headers, nothing checked.
    void IndexHeaders(QByteArrayView bytes);
    // Reads a section's lines, if not done yet, from table (the resource's bytes)
    // or, when empty, from the built-in table or the resource anew.
    void LoadSection(TLanguageSection& section, QByteArrayView table) const;

    QString m_resourcePath;
    // The built-in table where it lies in the program; empty for any other table.
    QByteArrayView m_builtIn;
    std::vector<std::unique_ptr<TLanguageSection>> m_sections;
    QHash<QString, TLanguageSection*> m_byName;
    TLanguageSection* m_english = nullptr;
    // Workers read it while the main thread switches languages; the section it
    // points to lives until the next Parse or Load.
    std::atomic<const TLanguageSection*> m_current{nullptr};
    // Serialises the reading of sections; readers of loaded sections never take it.
    mutable std::mutex m_loading;
};

// Adds the reverse look-up, so that a text already shown in one language is turned
// back into its English key and translated into the language now selected. It
// covers every section read so far: English and each language selected since the
// start, so every text this program has shown.
class TLanguageEx : public TLanguage {
public:
    explicit TLanguageEx(const QString& resourcePath = QString::fromLatin1(kLanguagesResource));

    QString Translate(const QString& text) const override;
    // The English key a shown text stands for (without a trailing "..."), or the
    // text itself when no section read so far holds it. English wins over every
    // other language, and a later section over an earlier one.
    QString KeyOf(const QString& text) const;
};

// The program's one language object, created on first use from the built-in table.
TLanguageEx& Lang();
// Installs a language object (tests); the previous one is freed.
void SetLang(std::unique_ptr<TLanguageEx> lang);
// Frees the language object; the next Lang() call creates a new one.
void FreeLang();

// An English literal of the program (UTF-8) in the user's language.
QString Tr(const char* text);

}  // namespace quellix
