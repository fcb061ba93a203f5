// Readable GoogleTest messages for Qt text types (otherwise printed as raw bytes).
#pragma once

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
