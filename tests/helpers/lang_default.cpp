// Prints the default language the built-in language object picks from this
// process's locale environment, then the language it selected, one per line.
// Started by the language tests with LANG, LANGUAGE and LC_* set as each case needs.
#include "general/lang.h"

#include <cstdio>
#include <exception>

int main()
{
    try {
        quellix::TLanguageEx& lang = quellix::Lang();
        std::printf("%s\n%s\n", lang.GetDefaultLanguage().toUtf8().constData(),
                    lang.CurrentLanguage().toUtf8().constData());
        quellix::FreeLang();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
