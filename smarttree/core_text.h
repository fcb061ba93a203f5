// Text and geometry helpers of the tree's painting: shortening a text with "...",
// wrapping it into lines, measuring it, normalising a rectangle given by its
// edges, sorting node references by address. The text routines take the width
// measure as a function so they run the same with a font or a fixed-width metric.
#pragma once

#include "smarttree/core_types.h"

#include <QRect>
#include <QString>
#include <functional>
#include <vector>

class QFontMetrics;

namespace quellix {

// Width in pixels of a single-line text.
using TTextWidthFunc = std::function<int(const QString&)>;

// The longest prefix (in code points) whose width plus EllipsisWidth fits Width,
// followed by "..."; empty for an empty text, Width <= 0 or EllipsisWidth >= Width.
// EllipsisWidth 0 means: measure "..." now.
QString ShortenString(const TTextWidthFunc& measure, const QString& text, int width, int ellipsisWidth = 0);
QString ShortenString(const QFontMetrics& metrics, const QString& text, int width, int ellipsisWidth = 0);

// Greedy word wrap into lines joined by CR LF. Words are split at single spaces;
// a word wider than the rectangle is broken (at least two characters per piece
// when they fit, else one). Right-to-left text fills its lines from the last word
// and breaks words keeping their end.
QString WrapToWidth(const TTextWidthFunc& measure, const QString& text, const QRect& rect, bool rightToLeft);
QString WrapToWidth(const QFontMetrics& metrics, const QString& text, const QRect& rect, bool rightToLeft,
                    int format);

// The rectangle the text takes with these Qt text flags, starting from a 1 x 1
// rectangle at rect's top left; rect receives it.
void MeasureText(const QFontMetrics& metrics, const QString& text, QRect& rect, int format);

// A rectangle by its four edges (right and bottom exclusive, as the platform counts).
struct TRectEdges {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TRectEdges&, const TRectEdges&) = default;
};
TRectEdges NormalizeRect(const TRectEdges& source);

// In-place quicksort of node references by address, ascending, between L and R inclusive.
void SortNodeReferences(std::vector<PVirtualNode>& nodes, int l, int r);

}  // namespace quellix
