/*
 * Fixed texts keep their English pattern and arguments unformatted, so each call of Text
 * translates and fills them anew, while plain words pass through untouched.
 */
#include "general/user_text.h"

#include "general/lang.h"
#include "general/str_format.h"

namespace quellix {

TUserText TUserText::Of(const char* pattern, const QVariantList& args)
{
    TUserText text;
    text.m_pattern = QString::fromUtf8(pattern);
    text.m_args = args;
    text.m_literal = true;
    return text;
}

TUserText TUserText::Plain(const QString& words)
{
    TUserText text;
    text.m_pattern = words;
    return text;
}

QString TUserText::Text() const
{
    if (!m_literal)
        return m_pattern;
    const QString pattern = Lang().Translate(m_pattern);
    // Without arguments Format is skipped, so a percent sign stays as written.
    return m_args.isEmpty() ? pattern : Format(pattern, m_args);
}

}  // namespace quellix
