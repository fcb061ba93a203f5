#include "general/lang.h"

namespace quellix {

TLanguageEx& Lang()
{
    static TLanguageEx lang;
    return lang;
}

}  // namespace quellix
