/*
 * Fits text to a pixel width, by cutting it short or by wrapping it into lines, and adds small
 * helpers for measuring, rectangles and pointer order. Both text routines get widths from a
 * function passed in; the font overloads wrap QFontMetrics in such a function and hand over to
 * them. Cuts are made between code points, so text goes to UCS-4 first and pieces return to
 * QString to be measured. No state is kept between calls.
 */
#include "smarttree/core_text.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace quellix {

namespace {

const QString kEllipsis = QStringLiteral("...");

// Code-point aware prefix and suffix of a text.
QString Prefix(const std::vector<char32_t>& points, int count)
{
    return QString::fromUcs4(points.data(), count);
}

QString Suffix(const std::vector<char32_t>& points, int count)
{
    // The count must not exceed the number of points, or the unsigned subtraction wraps around.
    return QString::fromUcs4(points.data() + (points.size() - size_t(count)), count);
}

std::vector<char32_t> CodePoints(const QString& text)
{
    const QList<uint> ucs4 = text.toUcs4();
    return std::vector<char32_t>(ucs4.begin(), ucs4.end());
}

}  // namespace

QString ShortenString(const TTextWidthFunc& measure, const QString& text, int width, int ellipsisWidth)
{
    if (text.isEmpty() || width <= 0)
        return QString();
    if (ellipsisWidth == 0)
        ellipsisWidth = measure(kEllipsis);
    if (ellipsisWidth >= width)
        return QString();
    const std::vector<char32_t> points = CodePoints(text);
    int low = 0;
    // The whole text is not a candidate, so at least one code point goes even if everything would
    // fit; callers test for that first. With 10 pixels a character, width 60 and a 30 pixel
    // ellipsis, "abcdef" tries 3 (60, fits), then 4 (70, too wide), giving "abc...".
    int high = int(points.size()) - 1;
    while (low < high) {
        // Rounding up ends the loop: with low 3 and high 4, rounding down would try 3 forever.
        const int n = (low + high + 1) / 2;
        if (ellipsisWidth + measure(Prefix(points, n)) > width)
            high = n - 1;
        else
            low = n;
    }
    return Prefix(points, low) + kEllipsis;
}

QString ShortenString(const QFontMetrics& metrics, const QString& text, int width, int ellipsisWidth)
{
    return ShortenString([&metrics](const QString& s) { return metrics.horizontalAdvance(s); }, text, width,
                         ellipsisWidth);
}

QString WrapToWidth(const TTextWidthFunc& measure, const QString& text, const QRect& rect, bool rightToLeft)
{
    const int maxWidth = rect.width();
    QStringList words = text.trimmed().split(QLatin1Char(' '));
    // At 9 characters a line, "one two three" fills "two three" first, then "one"; the final
    // reversal puts "one" on top. Left to right it gives "one two" and "three".
    if (rightToLeft)
        std::reverse(words.begin(), words.end());
    QStringList lines;
    QString line;
    auto join = [rightToLeft](const QString& current, const QString& word) {
        if (current.isEmpty())
            return word;
        return rightToLeft ? word + QLatin1Char(' ') + current : current + QLatin1Char(' ') + word;
    };
    for (const QString& original : words) {
        QString word = original;
        for (;;) {
            const QString candidate = join(line, word);
            if (measure(candidate) <= maxWidth) {
                line = candidate;
                break;
            }
            if (!line.isEmpty()) {
                lines << line;
                line.clear();
                continue;  // the word gets an empty line of its own
            }
            // The word alone is too wide: keep its longest piece that fits.
            const std::vector<char32_t> points = CodePoints(word);
            const int length = int(points.size());
            int keep = 1;
            for (int n = length - 1; n >= 2; --n) {
                const QString piece = rightToLeft ? Suffix(points, n) : Prefix(points, n);
                if (measure(piece) <= maxWidth) {
                    keep = n;
                    break;
                }
            }
            // Only a word of at most one code point gets here; it is accepted even if too wide,
            // since it cannot be cut further.
            if (keep >= length) {
                line = word;
                break;
            }
            lines << (rightToLeft ? Suffix(points, keep) : Prefix(points, keep));
            // The rest is shorter by at least one code point, so the loop ends. Three characters
            // wide, "abcdefgh" leaves "gh" open for the next word.
            word = rightToLeft ? Prefix(points, length - keep) : Suffix(points, length - keep);
        }
    }
    if (!line.isEmpty())
        lines << line;
    // Right-to-left lines were filled from the end of the text.
    if (rightToLeft)
        std::reverse(lines.begin(), lines.end());
    return lines.join(QStringLiteral("\r\n"));
}

void MeasureText(const QFontMetrics& metrics, const QString& text, QRect& rect, int format)
{
    const QRect start(rect.topLeft(), QSize(1, 1));
    const QRect bounds = metrics.boundingRect(start, format, text);
    // Only the size is taken from the bounds, so alignment flags cannot move the rectangle.
    rect = QRect(start.topLeft(), bounds.size());
}

QString WrapToWidth(const QFontMetrics& metrics, const QString& text, const QRect& rect, bool rightToLeft,
                    int format)
{
    const TTextWidthFunc measure = [&metrics, format](const QString& s) {
        QRect r(0, 0, 1, 1);
        // With word wrap left on, the 1 pixel wide start rectangle would break the candidate at
        // its spaces and report too small a width.
        MeasureText(metrics, s, r, format & ~Qt::TextWordWrap);
        return r.width();
    };
    return WrapToWidth(measure, text, rect, rightToLeft);
}

TRectEdges NormalizeRect(const TRectEdges& source)
{
    return {std::min(source.Left, source.Right), std::min(source.Top, source.Bottom),
            std::max(source.Left, source.Right), std::max(source.Top, source.Bottom)};
}

void SortNodeReferences(std::vector<PVirtualNode>& nodes, int l, int r)
{
    while (l < r) {
        int i = l;
        int j = r;
        // The pivot is copied because the swaps below may move its element.
        const PVirtualNode pivot = nodes[size_t((l + r) / 2)];
        do {
            // std::less orders pointers into unrelated blocks, which the built-in < does not
            // guarantee.
            while (std::less<PVirtualNode>()(nodes[size_t(i)], pivot))
                ++i;
            while (std::less<PVirtualNode>()(pivot, nodes[size_t(j)]))
                --j;
            if (i <= j) {
                std::swap(nodes[size_t(i)], nodes[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            SortNodeReferences(nodes, l, j);
        // The right part is handled by looping instead of recursing. An empty or one-element range
        // ends at once.
        l = i;
    }
}

}  // namespace quellix
