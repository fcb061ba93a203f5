#include "general/lang.h"

#include "general/singleton.h"

#include <QCollator>
#include <QFile>
#include <QResource>
#include <algorithm>

namespace quellix {

namespace {

const QString kEnglish = QStringLiteral("English");
const QString kEllipsis = QStringLiteral("...");

// Blanks and control characters, as the table's format trims them (not Unicode
// spaces such as U+00A0, which a translation may carry on purpose).
bool IsTrimmed(QChar c)
{
    return c.unicode() <= 0x20;
}

QString TrimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsTrimmed(text.at(first)))
        ++first;
    while (last > first && IsTrimmed(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

QByteArrayView TrimBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text = text.sliced(1);
    while (!text.isEmpty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.chop(1);
    return text;
}

// The table's bytes without the byte-order mark. Throws ELanguageError when it
// cannot be opened.
QByteArray ReadTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ELanguageError("Language table not found: " + path.toStdString());
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

// The built-in table in place, as the build compiled it in (stored uncompressed),
// without the byte-order mark; empty when the resource is missing or compressed.
QByteArrayView BuiltInTable(const QString& path)
{
    const QResource resource(path);
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression || !resource.data())
        return {};
    QByteArrayView bytes(reinterpret_cast<const char*>(resource.data()), resource.size());
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    return bytes;
}

// A section's translation -> key map, a text shared by several keys mapping back
// to the one stored last.
void FillReverse(TLanguageSection& section)
{
    section.Reverse.clear();
    section.Reverse.reserve(section.Entries.size());
    for (auto it = section.Entries.cbegin(); it != section.Entries.cend(); ++it)
        section.Reverse.insert(it.value(), it.key());
}

// Lines as a text list splits them: CR LF, LF or a lone CR end a line.
QStringList SplitLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();  // the final line end opens no line of its own
    return lines;
}

}  // namespace

// --- TLanguage -----------------------------------------------------------------

TLanguage::TLanguage(const QString& resourcePath) : m_resourcePath(resourcePath)
{
    // A base constructor cannot reach an override; TLanguageEx completes its own
    // part of Load in its constructor.
    TLanguage::Load();
}

TLanguage::~TLanguage() = default;

void TLanguage::Load()
{
    // The built-in table was checked whole when the program was built (the build
    // fails on a malformed one) and is read where it lies in the program: only its
    // section headers are found now. Any other table is read and checked here.
    QByteArray read;
    m_builtIn = m_resourcePath == QLatin1String(kLanguagesResource) ? BuiltInTable(m_resourcePath)
                                                                    : QByteArrayView();
    QByteArrayView bytes = m_builtIn;
    if (bytes.isEmpty()) {
        read = ReadTable(m_resourcePath);
        bytes = read;
    }
    Index(bytes, !m_builtIn.isEmpty());
    // Only the sections in use are read: English, which every other language falls
    // back on and which decides what a shown text means, and the user's language.
    if (m_english)
        LoadSection(*m_english, bytes);
    const QString wanted = GetDefaultLanguage();
    if (TLanguageSection* section = m_byName.value(wanted, nullptr))
        LoadSection(*section, bytes);
    SetLanguage(wanted);
}

void TLanguage::Index(QByteArrayView bytes, bool checked)
{
    // The old sections go away, so nothing may point at them any more.
    m_current.store(nullptr, std::memory_order_release);
    m_byName.clear();
    m_sections.clear();
    m_english = nullptr;
    if (checked) {
        IndexHeaders(bytes);
        return;
    }

    // The whole table is checked now, on its bytes, so that reading a section later
    // cannot fail: the blanks that are trimmed and the line ends are all ASCII, and
    // equal keys are equal bytes.
    TLanguageSection* section = nullptr;
    std::vector<std::pair<QByteArrayView, qsizetype>> keys;  // a section's keys and their lines
    const auto checkKeys = [&keys, &section]() {
        std::sort(keys.begin(), keys.end());
        for (size_t k = 1; k < keys.size(); ++k)
            if (keys[k].first == keys[k - 1].first)
                throw ELanguageError("Language table: key \"" + keys[k].first.toByteArray().toStdString() +
                                     "\" occurs twice in section \"" + section->Name.toStdString() + "\" (line " +
                                     std::to_string(keys[k].second) + ")");
        keys.clear();
    };
    const qsizetype size = bytes.size();
    qsizetype lineNumber = 0;
    for (qsizetype pos = 0; pos < size;) {
        ++lineNumber;
        qsizetype end = pos;
        while (end < size && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            ++end;
        const QByteArrayView line(bytes.constData() + pos, end - pos);
        const qsizetype next = end + 1 < size && bytes.at(end) == '\r' && bytes.at(end + 1) == '\n' ? end + 2 : end + 1;
        if (line.startsWith('[')) {
            if (section) {
                section->End = pos;
                checkKeys();
            }
            const QString header = QString::fromUtf8(line);
            const QString name = header.mid(1, header.size() - 2);
            if (m_byName.contains(name))
                throw ELanguageError("Language table: section \"" + name.toStdString() + "\" occurs twice (line " +
                                     std::to_string(lineNumber) + ")");
            auto owned = std::make_unique<TLanguageSection>();
            owned->Name = name;
            owned->Begin = std::min(next, size);
            section = owned.get();
            m_byName.insert(name, section);
            m_sections.push_back(std::move(owned));
        } else if (section && !line.startsWith(';')) {
            const qsizetype eq = line.indexOf('=');
            if (eq >= 0)
                keys.emplace_back(TrimBlanks(line.first(eq)), lineNumber);
        }
        pos = next;
    }
    if (section) {
        section->End = size;
        checkKeys();
    }
    m_english = m_byName.value(kEnglish, nullptr);
}

void TLanguage::IndexHeaders(QByteArrayView bytes)
{
    // A header is a "[" that begins a line; a "[" inside a text is preceded by
    // something else on its line.
    const qsizetype size = bytes.size();
    TLanguageSection* section = nullptr;
    for (qsizetype at = bytes.indexOf('['); at >= 0; at = bytes.indexOf('[', at + 1)) {
        if (at > 0 && bytes.at(at - 1) != '\n' && bytes.at(at - 1) != '\r')
            continue;
        qsizetype end = at;
        while (end < size && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            ++end;
        const qsizetype next = end + 1 < size && bytes.at(end) == '\r' && bytes.at(end + 1) == '\n' ? end + 2 : end + 1;
        if (section)
            section->End = at;
        const QString header = QString::fromUtf8(bytes.sliced(at, end - at));
        auto owned = std::make_unique<TLanguageSection>();
        owned->Name = header.mid(1, header.size() - 2);
        owned->Begin = std::min(next, size);
        section = owned.get();
        m_byName.insert(owned->Name, section);
        m_sections.push_back(std::move(owned));
        at = end;
    }
    if (section)
        section->End = size;
    m_english = m_byName.value(kEnglish, nullptr);
}

void TLanguage::LoadSection(TLanguageSection& section, QByteArrayView table) const
{
    std::lock_guard<std::mutex> lock(m_loading);
    if (section.Loaded.load(std::memory_order_acquire))
        return;
    if (section.End > section.Begin) {
        // The table was checked whole when it was indexed (or built); it does not
        // change while the program runs, so it reads the same now.
        QByteArray read;
        if (table.isEmpty())
            table = m_builtIn;
        if (table.isEmpty()) {
            try {
                read = ReadTable(m_resourcePath);
            } catch (const ELanguageError&) {
                // Gone since (a test's file): the section stays empty, its keys show.
            }
            table = read;
        }
        if (table.size() >= section.End) {
            const QStringList lines =
                SplitLines(QString::fromUtf8(table.data() + section.Begin, section.End - section.Begin));
            for (const QString& line : lines) {
                if (line.startsWith(QLatin1Char(';')))
                    continue;
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                if (eq >= 0)
                    section.Entries.insert(TrimBlanks(line.left(eq)), TrimBlanks(line.mid(eq + 1)));
            }
            section.Entries.squeeze();
        }
    }
    FillReverse(section);
    section.Loaded.store(true, std::memory_order_release);
}

void TLanguage::Parse(const QStringList& lines)
{
    // The old sections go away, so nothing may point at them any more.
    m_current.store(nullptr, std::memory_order_release);
    m_byName.clear();
    m_sections.clear();
    m_english = nullptr;

    TLanguageSection* section = nullptr;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.startsWith(QLatin1Char('['))) {
            const QString name = line.mid(1, line.size() - 2);
            if (m_byName.contains(name))
                throw ELanguageError("Language table: section \"" + name.toStdString() +
                                     "\" occurs twice (line " + std::to_string(i + 1) + ")");
            auto owned = std::make_unique<TLanguageSection>();
            owned->Name = name;
            section = owned.get();
            m_byName.insert(name, section);
            m_sections.push_back(std::move(owned));
        } else if (line.startsWith(QLatin1Char(';'))) {
            continue;
        } else {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0 || !section)
                continue;
            const QString key = TrimBlanks(line.left(eq));
            if (section->Entries.contains(key))
                throw ELanguageError("Language table: key \"" + key.toStdString() + "\" occurs twice in section \"" +
                                     section->Name.toStdString() + "\" (line " + std::to_string(i + 1) + ")");
            section->Entries.insert(key, TrimBlanks(line.mid(eq + 1)));
        }
    }
    for (const auto& parsed : m_sections) {
        FillReverse(*parsed);
        parsed->Loaded.store(true, std::memory_order_release);
    }
    m_english = m_byName.value(kEnglish, nullptr);
}

void TLanguage::SetLanguage(const QString& name)
{
    const TLanguageSection* current = CurrentSection();
    if (current && current->Name == name)
        return;
    const TLanguageSection* wanted = FindSection(name);
    if (!wanted)
        wanted = FindSection(kEnglish);
    if (wanted)
        m_current.store(wanted, std::memory_order_release);
}

const TLanguageSection* TLanguage::FindSection(const QString& name) const
{
    TLanguageSection* section = m_byName.value(name, nullptr);
    if (section && !section->Loaded.load(std::memory_order_acquire))
        LoadSection(*section, {});
    return section;
}

QString TLanguage::CurrentLanguage() const
{
    const TLanguageSection* current = CurrentSection();
    return current ? current->Name : QString();
}

bool TLanguage::IsEnglish() const
{
    return CurrentLanguage() == kEnglish;
}

QString TLanguage::LanguageForLocale(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::Bulgarian: return QStringLiteral("Bulgarian");
    case QLocale::Chinese:
        // Only Taiwan's sublanguage selects the traditional script; Hong Kong and
        // Macau follow the simplified one, as the Windows language ids did.
        return locale.territory() == QLocale::Taiwan ? QStringLiteral("Chinese (Traditional)")
                                                     : QStringLiteral("Chinese (Simplified)");
    case QLocale::Czech: return QStringLiteral("Czech");
    case QLocale::Danish: return QStringLiteral("Danish");
    case QLocale::German: return QStringLiteral("German");
    case QLocale::Greek: return QStringLiteral("Greek");
    case QLocale::Spanish: return QStringLiteral("Spanish");
    case QLocale::Finnish: return QStringLiteral("Finnish");
    case QLocale::French: return QStringLiteral("French");
    case QLocale::Hungarian: return QStringLiteral("Hungarian");
    case QLocale::Italian: return QStringLiteral("Italian");
    case QLocale::Japanese: return QStringLiteral("Japanese");
    case QLocale::Korean: return QStringLiteral("Korean");
    case QLocale::Dutch: return QStringLiteral("Dutch");
    case QLocale::NorwegianBokmal:
    case QLocale::NorwegianNynorsk: return QStringLiteral("Norwegian");
    case QLocale::Polish: return QStringLiteral("Polish");
    case QLocale::Portuguese: return QStringLiteral("Portuguese");
    case QLocale::Romanian: return QStringLiteral("Romanian");
    case QLocale::Russian: return QStringLiteral("Russian");
    case QLocale::Slovak: return QStringLiteral("Slovak");
    case QLocale::Swedish: return QStringLiteral("Swedish");
    case QLocale::Turkish: return QStringLiteral("Turkish");
    case QLocale::Ukrainian: return QStringLiteral("Ukrainian");
    case QLocale::Slovenian: return QStringLiteral("Slovenian");
    default: return kEnglish;
    }
}

QLocale TLanguage::LocaleForLanguage(const QString& section)
{
    const QLocale current;
    if (LanguageForLocale(current) == section)
        return current;
    static const struct {
        QLocale::Language Language;
        QLocale::Territory Territory;
    } kLocales[] = {
        {QLocale::Bulgarian, QLocale::AnyTerritory}, {QLocale::Chinese, QLocale::China},
        {QLocale::Chinese, QLocale::Taiwan},         {QLocale::Czech, QLocale::AnyTerritory},
        {QLocale::Danish, QLocale::AnyTerritory},    {QLocale::German, QLocale::AnyTerritory},
        {QLocale::Greek, QLocale::AnyTerritory},     {QLocale::Spanish, QLocale::AnyTerritory},
        {QLocale::Finnish, QLocale::AnyTerritory},   {QLocale::French, QLocale::AnyTerritory},
        {QLocale::Hungarian, QLocale::AnyTerritory}, {QLocale::Italian, QLocale::AnyTerritory},
        {QLocale::Japanese, QLocale::AnyTerritory},  {QLocale::Korean, QLocale::AnyTerritory},
        {QLocale::Dutch, QLocale::AnyTerritory},     {QLocale::NorwegianBokmal, QLocale::AnyTerritory},
        {QLocale::Polish, QLocale::AnyTerritory},    {QLocale::Portuguese, QLocale::AnyTerritory},
        {QLocale::Romanian, QLocale::AnyTerritory},  {QLocale::Russian, QLocale::AnyTerritory},
        {QLocale::Slovak, QLocale::AnyTerritory},    {QLocale::Swedish, QLocale::AnyTerritory},
        {QLocale::Turkish, QLocale::AnyTerritory},   {QLocale::Ukrainian, QLocale::AnyTerritory},
        {QLocale::Slovenian, QLocale::AnyTerritory},
    };
    for (const auto& entry : kLocales) {
        const QLocale locale(entry.Language, entry.Territory);
        if (LanguageForLocale(locale) == section)
            return locale;
    }
    return current.language() == QLocale::English ? current : QLocale(QLocale::English, QLocale::UnitedStates);
}

QString TLanguage::GetDefaultLanguage() const
{
    // The interface language, not the formats: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG.
    const QLocale system = QLocale::system();
    const QStringList ui = system.uiLanguages();
    return LanguageForLocale(ui.isEmpty() ? system : QLocale(ui.first()));
}

void TLanguage::GetLanguageNames(QStringList& target) const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_sections.size()));
    for (const auto& section : m_sections)
        names.append(section->Name);
    QCollator collator(QLocale{});
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    target = names;
}

void TLanguage::SplitEllipsis(const QString& text, QString& key, QString& suffix)
{
    if (text.endsWith(kEllipsis)) {
        key = text.left(text.size() - kEllipsis.size());
        suffix = kEllipsis;
    } else {
        key = text;
        suffix.clear();
    }
}

QString TLanguage::TranslateKey(const QString& key) const
{
    const TLanguageSection* current = CurrentSection();
    if (!current)
        return key;
    const auto it = current->Entries.constFind(key);
    return it == current->Entries.cend() ? key : it.value();
}

QString TLanguage::Translate(const QString& text) const
{
    QString key;
    QString suffix;
    SplitEllipsis(text, key, suffix);
    return TranslateKey(key) + suffix;
}

QString TLanguage::TranslateDelimited(const QString& text, QChar delimiter) const
{
    QStringList items = text.split(delimiter, Qt::KeepEmptyParts);
    for (QString& item : items)
        item = Translate(item);
    return items.join(delimiter);
}

// --- TLanguageEx ---------------------------------------------------------------

TLanguageEx::TLanguageEx(const QString& resourcePath) : TLanguage(resourcePath) {}

QString TLanguageEx::KeyOf(const QString& text) const
{
    // As if one table held every section read so far, English stored last: a text
    // which is itself an English key always stays that key, so the code's own
    // literals never turn into a different key merely because some language
    // translates another key to the same word. Of the other languages, the later
    // section wins.
    const TLanguageSection* english = English();
    if (english && english->Loaded.load(std::memory_order_acquire)) {
        const auto it = english->Reverse.constFind(text);
        if (it != english->Reverse.cend())
            return it.value();
    }
    const auto& sections = Sections();
    for (auto section = sections.crbegin(); section != sections.crend(); ++section) {
        if (section->get() == english || !(*section)->Loaded.load(std::memory_order_acquire))
            continue;
        const auto it = (*section)->Reverse.constFind(text);
        if (it != (*section)->Reverse.cend())
            return it.value();
    }
    return text;
}

QString TLanguageEx::Translate(const QString& text) const
{
    QString key;
    QString suffix;
    SplitEllipsis(text, key, suffix);
    return TranslateKey(KeyOf(key)) + suffix;
}

// --- the global object ---------------------------------------------------------

namespace {
TSingleton<TLanguageEx> g_lang;
}

TLanguageEx& Lang()
{
    return g_lang.Get();
}

void SetLang(std::unique_ptr<TLanguageEx> lang)
{
    g_lang.Set(std::move(lang));
}

void FreeLang()
{
    g_lang.Free();
}

QString Tr(const char* text)
{
    return Lang().Translate(QString::fromUtf8(text));
}

}  // namespace quellix
