// The build's check of the language table that becomes the program's built-in one:
// the table read and checked as the program checks any table that is not built in
// (each section name once, each key once in its section). It prints what is wrong
// and fails, and so fails the build; the program itself then only finds the built-in
// table's sections.
#include "general/lang.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TABLE\n", argv[0]);
        return 2;
    }
    try {
        const quellix::TLanguage table(QString::fromLocal8Bit(argv[1]));
        if (table.Count() == 0 || !table.FindSection(QStringLiteral("English"))) {
            std::fprintf(stderr, "%s: no English section\n", argv[1]);
            return 1;
        }
    } catch (const quellix::ELanguageError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
