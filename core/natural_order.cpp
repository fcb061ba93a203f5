/*
 * Compares and sorts texts so that the numbers in them count by value, "file9" before "file10". It
 * holds two separate orders, which both walk two texts in step, run by run, to the first
 * difference. CompareLogical, also reached through CompareNatural, ignores case and compares
 * digits as strings. NaturalStrCompare, by which SortStringsNatural sorts, heeds case, skips some
 * spaces and reads numbers as doubles.
 */
#include "core/natural_order.h"

#include <QLocale>
#include <algorithm>

namespace quellix {

namespace {

// ASCII digits only: ReadNumber gets a digit's value by subtracting '0', so digits of other
// scripts must stay text.
bool IsDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// Answers from itself when a digit or the end stands there, which callers take as an empty run.
qsizetype RunEnd(const QString& s, qsizetype from)
{
    while (from < s.size() && !IsDigit(s.at(from)))
        ++from;
    return from;
}

// Length of the text in UTF-8 bytes, which the final length tie-break compares.
qsizetype Utf8Length(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            // A surrogate pair is two UTF-16 units but four bytes, so its low half is skipped; a
            // lone surrogate falls to the three-byte case.
            n += 4;
            ++i;
        } else
            n += 3;
    }
    return n;
}

bool MatchesAt(const QString& s, qsizetype pos, const QString& token)
{
    // Every text starts with the empty one, so an empty separator must be refused here.
    return !token.isEmpty() && QStringView(s).mid(pos).startsWith(token);
}

// Reads the number at pos, moving pos past it and adding the characters read to count.
double ReadNumber(const QString& s, qsizetype& pos, bool decimals, const QString& decimalSep,
                  const QString& thousandsSep, int& count)
{
    const qsizetype start = pos;
    double value = 0;
    if (!decimals) {
        while (pos < s.size() && IsDigit(s.at(pos)))
            value = value * 10 + (s.at(pos++).unicode() - u'0');
    } else {
        bool fraction = false;
        double scale = 0.1;
        while (pos < s.size()) {
            const QChar c = s.at(pos);
            if (IsDigit(c)) {
                const int d = c.unicode() - u'0';
                if (fraction) {
                    value += d * scale;
                    scale /= 10;
                } else
                    value = value * 10 + d;
                ++pos;
            } else if (!fraction && MatchesAt(s, pos, thousandsSep) && pos > start && IsDigit(s.at(pos - 1))
                       && pos + thousandsSep.size() + 3 <= s.size()
                       && IsDigit(s.at(pos + thousandsSep.size())) && IsDigit(s.at(pos + thousandsSep.size() + 1))
                       && IsDigit(s.at(pos + thousandsSep.size() + 2))) {
                // With "," and "." as separators, "1,234.5" reads as 1234.5 and counts 7
                // characters. In "1,23" no three digits follow, so the number ends at 1 and the
                // comma opens the next text run.
                pos += thousandsSep.size();
            } else if (!fraction && MatchesAt(s, pos, decimalSep)) {
                // Taken once, and even with no digit after it: "5." counts 2 characters, while
                // "1.2.3" stops after 1.2.
                fraction = true;
                pos += decimalSep.size();
            } else
                break;
        }
    }
    count += int(pos - start);
    return value;
}

// Two non-digit runs without regard to case, in the locale's order.
int CompareRunsIgnoringCase(QStringView a, QStringView b)
{
    if (a.compare(b, Qt::CaseInsensitive) == 0)
        return 0;
    return Sign(QString::localeAwareCompare(a.toString().toCaseFolded(), b.toString().toCaseFolded()));
}

}  // namespace

int CompareNatural(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b.isEmpty() ? 0 : -1;
    if (b.isEmpty())
        return 1;
    return CompareLogical(a, b);
}

int CompareLogical(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    int zerosTie = 0;  // the first difference in leading zeros, for otherwise equal texts
    while (i < a.size() && j < b.size()) {
        const bool da = IsDigit(a.at(i));
        const bool db = IsDigit(b.at(j));
        if (da && db) {
            // Compare by digit strings without leading zeros: no overflow on long runs.
            const qsizetype zi = i, zj = j;
            while (i < a.size() && a.at(i) == u'0')
                ++i;
            while (j < b.size() && b.at(j) == u'0')
                ++j;
            const qsizetype si = i, sj = j;
            while (i < a.size() && IsDigit(a.at(i)))
                ++i;
            while (j < b.size() && IsDigit(b.at(j)))
                ++j;
            // Without leading zeros the longer run is the larger number, 10 against 9; at equal
            // length, character order is numeric order.
            if (i - si != j - sj)
                return i - si < j - sj ? -1 : 1;
            const int c = QStringView(a).mid(si, i - si).compare(QStringView(b).mid(sj, j - sj));
            if (c != 0)
                return Sign(c);
            // Fewer zeros sort first, but only if nothing later differs: "a1" precedes "a01", yet
            // "a01b" precedes "a1c".
            if (zerosTie == 0)
                zerosTie = Sign(int((si - zi) - (sj - zj)));
            continue;
        }
        // A digit sorts before any other character, spaces included.
        if (da != db)
            return da ? -1 : 1;
        const qsizetype ei = RunEnd(a, i), ej = RunEnd(b, j);
        const int c = CompareRunsIgnoringCase(QStringView(a).mid(i, ei - i), QStringView(b).mid(j, ej - j));
        if (c != 0)
            return c;
        i = ei;
        j = ej;
    }
    // A text that runs on past the other's end sorts after it, whatever zerosTie holds.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return zerosTie;
}

int NaturalStrCompare(const QString& a, const QString& b, bool decimals)
{
    int result = 0;
    if (!a.isEmpty() && !b.isEmpty()) {
        const QLocale locale;
        const QString decimalSep = decimals ? locale.decimalPoint() : QString();
        const QString thousandsSep = decimals ? locale.groupSeparator() : QString();
        qsizetype i = 0, j = 0;
        int countA = 0, countB = 0;
        while (i < a.size() && j < b.size()) {
            // Only spaces at the start of a step are skipped; one after a letter belongs to its
            // text run.
            while (i < a.size() && a.at(i) == u' ') {
                ++i;
                ++countA;
            }
            while (j < b.size() && b.at(j) == u' ') {
                ++j;
                ++countB;
            }
            if (i < a.size() && j < b.size() && IsDigit(a.at(i)) && IsDigit(b.at(j))) {
                const double va = ReadNumber(a, i, decimals, decimalSep, thousandsSep, countA);
                const double vb = ReadNumber(b, j, decimals, decimalSep, thousandsSep, countB);
                // Equal values fall back on the characters counted so far, which decides at once:
                // "1b" precedes "01a", 1 against 2.
                if (vb > va)
                    result = -1;
                else if (vb < va)
                    result = 1;
                else
                    result = Sign(countA - countB);
            } else {
                // A digit facing text gives an empty run on its side; the other side still moves
                // on, so the loop ends.
                const qsizetype ei = RunEnd(a, i), ej = RunEnd(b, j);
                const QStringView ra = QStringView(a).mid(i, ei - i);
                const QStringView rb = QStringView(b).mid(j, ej - j);
                // Case matters here (linguistic casing, not ignored).
                result = ra == rb ? 0 : Sign(QString::localeAwareCompare(ra, rb));
                i = ei;
                j = ej;
            }
            if (result != 0)
                break;
        }
    }
    if (result == 0) {
        // An empty text, or one that ended first in the walk, is placed by length alone. A result
        // of 0 does not mean identical texts: " 1" and "01" agree in value, count and length.
        const qsizetype la = Utf8Length(a), lb = Utf8Length(b);
        if (la != lb)
            result = la < lb ? -1 : 1;
    }
    return result;
}

void SortStringsNatural(QStringList& list, quint8 mode)
{
    // Mode 0 reads plain digit runs, mode 1 also the locale's separators; a higher one leaves the
    // list as it is.
    if (mode > 1)
        return;
    QStringList sorted = list;
    const bool decimals = mode == 1;
    // A stable merge sort stays safe even where the order is not strictly transitive.
    std::stable_sort(sorted.begin(), sorted.end(), [decimals](const QString& x, const QString& y) {
        return NaturalStrCompare(x, y, decimals) < 0;
    });
    list = sorted;
}

}  // namespace quellix
