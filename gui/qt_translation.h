// Qt's own texts (the buttons of message boxes and dialogs, the file dialog) in the
// interface language: Qt's catalogue (qtbase_*.qm, Debian's qt6-translations-l10n)
// for the language table's current section, installed at the start and again at
// every switch of the language. A language Qt has no catalogue for leaves Qt's
// texts in English, as English itself does.
#pragma once

#include <QString>

namespace quellix {

// The locale name of Qt's catalogue for a section of the language table ("German"
// gives "de", "Chinese (Traditional)" "zh_TW"); empty for English and for names the
// table does not have.
QString QtCatalogueLocale(const QString& language);

// Replaces the installed Qt catalogue with the one for language, looked for in
// folder (Qt's translations folder when empty). True when one was installed; false
// leaves Qt's texts in English.
bool InstallQtTranslation(const QString& language, const QString& folder = {});

// Removes the installed catalogue (the program's end, tests).
void RemoveQtTranslation();

}  // namespace quellix
