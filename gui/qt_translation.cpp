// Qt's own catalogues for the interface language; see qt_translation.h.
#include "gui/qt_translation.h"

#include "general/log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace quellix {

namespace {

// The one catalogue installed; main thread only, as every window.
std::unique_ptr<QTranslator>& Installed()
{
    // Null until a catalogue is installed. Returned by reference, so installing and removing
    // change the same pointer.
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

QString QtCatalogueLocale(const QString& language)
{
    // The table's sections by name. Portuguese takes Qt's Brazilian catalogue, the
    // only Portuguese one; Norwegian is Bokmål, for which Qt has none.
    static const struct {
        const char* Section;
        const char* Locale;
    } kLocales[] = {
        {"Russian", "ru"},    {"French", "fr"},     {"German", "de"},     {"Chinese (Simplified)", "zh_CN"},
        {"Chinese (Traditional)", "zh_TW"},         {"Polish", "pl"},     {"Italian", "it"},
        {"Portuguese", "pt_BR"},                    {"Swedish", "sv"},    {"Spanish", "es"},
        {"Korean", "ko"},     {"Finnish", "fi"},    {"Czech", "cs"},      {"Dutch", "nl"},
        {"Japanese", "ja"},   {"Norwegian", "nb"},  {"Danish", "da"},     {"Greek", "el"},
        {"Ukrainian", "uk"},  {"Turkish", "tr"},    {"Romanian", "ro"},   {"Hungarian", "hu"},
        {"Bulgarian", "bg"},  {"Slovak", "sk"},     {"Slovenian", "sl"},
    };
    // An exact match, case included. A name not in the table, English among them, gives an empty
    // string.
    for (const auto& l : kLocales)
        if (language == QLatin1String(l.Section))
            return QString::fromLatin1(l.Locale);
    return {};
}

bool InstallQtTranslation(const QString& language, const QString& folder)
{
    // Comes before the checks, so going from German to a language without a catalogue ends in
    // English, not in leftover German.
    RemoveQtTranslation();
    const QString locale = QtCatalogueLocale(language);
    if (locale.isEmpty() || !QCoreApplication::instance())
        return false;
    const QString dir = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>();
    // For German in the default folder this looks for qtbase_de. On failure nothing is installed
    // and the local translator is freed on return.
    if (!translator->load(QStringLiteral("qtbase_") + locale, dir)) {
        qCInfo(lcGui).noquote() << "Qt has no catalogue for" << language << "in" << dir
                                << "- its own texts stay in English";
        return false;
    }
    // Qt doesn't take ownership, so the translator is kept below. Moving the unique_ptr leaves the
    // object at its address, and the pointer given to Qt stays valid.
    QCoreApplication::installTranslator(translator.get());
    Installed() = std::move(translator);
    return true;
}

void RemoveQtTranslation()
{
    std::unique_ptr<QTranslator>& installed = Installed();
    if (!installed)
        return;
    // Taken out of the application before it is deleted; with no application left there is nothing
    // to take it out of.
    if (QCoreApplication::instance())
        QCoreApplication::removeTranslator(installed.get());
    installed.reset();
}

}  // namespace quellix
