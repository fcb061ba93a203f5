// The language table and translation: every English UI literal passes through
// Lang().Translate when it is shown.
// (Interim: translation is the identity until the table lands.)
#pragma once

#include <QString>

namespace quellix {

class TLanguageEx {
public:
    virtual ~TLanguageEx() = default;
    virtual QString Translate(const QString& text) const { return text; }
};

// The program's one language object, created on first use.
TLanguageEx& Lang();

}  // namespace quellix
