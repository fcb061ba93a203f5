/*
 * Builds text from a pattern in one pass from left to right, copying ordinary characters and
 * replacing each placeholder with a converted argument. A running position picks the argument, and
 * an explicit index moves that position. Each placeholder is parsed with a separate look-ahead
 * index, which the main loop takes over only once the result or the unchanged text has been
 * written. The list separator is worked out from the locale alone.
 */
#include "general/str_format.h"

#include <QLocale>

namespace quellix {

namespace {

// Width is a minimum: longer text comes back whole, never cut.
QString Pad(const QString& text, int width, bool leftAlign)
{
    if (width <= text.size())
        return text;
    const QString fill(width - text.size(), QLatin1Char(' '));
    return leftAlign ? text + fill : fill + text;
}

}  // namespace

QString Format(const QString& pattern, const QVariantList& args)
{
    QString out;
    out.reserve(pattern.size() + 16);
    int next = 0;
    const int n = pattern.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (i + 1 < n && pattern.at(i + 1) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // %[index:][-][width][.prec]type
        int j = i + 1;
        // Reads digits at j and moves past them. It sets value to 0 even when there are none, and
        // the return value tells the two cases apart.
        auto readNumber = [&](int& value) {
            bool any = false;
            value = 0;
            while (j < n && pattern.at(j).isDigit()) {
                value = value * 10 + pattern.at(j).digitValue();
                if (value > 1000)
                    value = 1000;  // keep a hostile width from allocating gigabytes
                any = true;
                ++j;
            }
            return any;
        };
        int number = 0;
        // Digits may be an index or a width, and only a following colon tells which. Without one,
        // j goes back so that the 8 in "%8d" is read again as the width.
        const int save = j;
        // An index also sets where later placeholders continue: with a, b and c, "%1:s %s" gives
        // "b c".
        if (readNumber(number) && j < n && pattern.at(j) == QLatin1Char(':'))
            next = number, ++j;
        else
            j = save;
        bool left = false;
        if (j < n && pattern.at(j) == QLatin1Char('-'))
            left = true, ++j;
        int width = 0;
        readNumber(width);
        int prec = -1;
        if (j < n && pattern.at(j) == QLatin1Char('.')) {
            ++j;
            // A dot without digits gives precision 0, not the default, because readNumber clears
            // prec from -1.
            readNumber(prec);
        }
        if (j >= n) {  // a dangling '%': keep it as text
            out += pattern.mid(i);
            break;
        }
        const QChar type = pattern.at(j).toLower();
        // Past the end of the list an invalid QVariant stands in, which converts to 0 for numbers
        // and to empty text for 's'.
        const QVariant arg = next < args.size() ? args.at(next) : QVariant();
        ++next;
        QString piece;
        switch (type.unicode()) {
        case 'd': {
            const qlonglong v = arg.toLongLong();
            // The sign is set aside so that zeros go between it and the digits: -5 with "%.3d"
            // becomes "005", then "-005".
            piece = QString::number(v < 0 ? -v : v);
            if (prec > 0 && piece.size() < prec)
                piece = QString(prec - piece.size(), QLatin1Char('0')) + piece;
            if (v < 0)
                piece.prepend(QLatin1Char('-'));
            break;
        }
        case 'u':
            piece = QString::number(arg.toULongLong());
            if (prec > 0 && piece.size() < prec)
                piece = QString(prec - piece.size(), QLatin1Char('0')) + piece;
            break;
        case 'x':
            piece = QString::number(arg.toULongLong(), 16).toUpper();
            if (prec > 0 && piece.size() < prec)
                piece = QString(prec - piece.size(), QLatin1Char('0')) + piece;
            break;
        case 'f':
            piece = QString::number(arg.toDouble(), 'f', prec < 0 ? 2 : prec);
            break;
        case 'n':
            piece = QLocale::c().toString(arg.toDouble(), 'f', prec < 0 ? 2 : prec);
            break;
        case 'e':
            piece = QString::number(arg.toDouble(), 'e', prec < 0 ? 6 : prec);
            break;
        case 'g':
            piece = QString::number(arg.toDouble(), 'g', prec < 0 ? 15 : prec);
            break;
        case 's':
            piece = arg.toString();
            // For text, precision is a maximum length, so "%.3s" turns "abcdef" into "abc".
            if (prec >= 0)
                piece.truncate(prec);
            break;
        default:  // unknown type: keep the text as written
            out += pattern.mid(i, j - i + 1);
            // Gives the argument back, so an unknown placeholder uses none: "%q %d" with 7 gives
            // "%q 7".
            --next;
            i = j;
            continue;
        }
        out += Pad(piece, width, left);
        i = j;
    }
    return out;
}

QChar ListSeparator(const QLocale& locale)
{
    // Where numbers are written like 1,5 a comma between them could not be told from the decimal
    // separator.
    return locale.decimalPoint() == QLatin1String(",") ? QLatin1Char(';') : QLatin1Char(',');
}

}  // namespace quellix
