// Header painting: the strip's background, group captions, and per cell the edge
// in the header's style, the image or check box, the caption (shortened with
// "..." or wrapped), the sort glyph and the drop mark, with owner drawing of
// single cells or elements. The fixed columns are painted over the scrolled ones.
// Edges are drawn with the palette's light and shadow roles; Qt's backing store
// already gives the flicker-free single copy an off-screen buffer was for.
#include "smarttree/core.h"
#include "smarttree/core_check_images.h"
#include "smarttree/core_text.h"
#include "smarttree/header.h"
#include "smarttree/image_list.h"
#include "smarttree/rendering.h"
#include "smarttree/themes.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace quellix {

namespace {

// Edge kinds and flags of the classic edge drawing.
constexpr int BDR_RAISEDOUTER = 0x1;
constexpr int BDR_SUNKENOUTER = 0x2;
constexpr int BDR_RAISEDINNER = 0x4;
constexpr int BDR_SUNKENINNER = 0x8;
constexpr int EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr int BF_LEFT = 0x1;
constexpr int BF_TOP = 0x2;
constexpr int BF_RIGHT = 0x4;
constexpr int BF_BOTTOM = 0x8;
constexpr int BF_MIDDLE = 0x800;
constexpr int BF_FLAT = 0x4000;

// Format bits for captions. QtFlags() translates the right, centre, vertical-centre and
// single-line bits. DT_NOPREFIX needs no counterpart there, because Qt draws an ampersand as it
// stands unless asked to show mnemonics.
constexpr int DT_CENTER = 0x1;
constexpr int DT_RIGHT = 0x2;
constexpr int DT_VCENTER = 0x4;
constexpr int DT_SINGLELINE = 0x20;
constexpr int DT_NOPREFIX = 0x800;
constexpr int DT_RTLREADING = 0x20000;

// Edge kind and flags for the three looks of a cell. EdgeStyleFor() fills it by position, so the
// order normal, pressed, hot must stay in step with the braces there.
struct TEdgeStyle {
    int NormalEdge, NormalFlags, PressedEdge, PressedFlags, HotEdge, HotFlags;
};

// The flag words combine the BF_ bits above: 0x380B holds left, top, bottom and middle but not
// right, 0x380F adds right, and 0x780F adds BF_FLAT as well. Where the right side is absent, the
// caller adds BF_RIGHT when the cell needs a divider. The bits 0x1000 and 0x2000 are not tested by
// the drawing here.
TEdgeStyle EdgeStyleFor(TVTHeaderStyle style)
{
    switch (style) {
    case hsThickButtons: return {EDGE_RAISED, 0x380B, EDGE_RAISED, 0x780F, EDGE_RAISED, 0x380B};
    case hsPlates: return {BDR_RAISEDINNER, 0x380F, BDR_SUNKENOUTER, 0x280F, BDR_RAISEDINNER, 0x280B};
    case hsFlatButtons:
    default: return {BDR_RAISEDINNER, 0x280B, BDR_SUNKENOUTER, 0x280F, BDR_RAISEDINNER, 0x280B};
    }
}

// One ring of an edge: top and left in `topLeft`, bottom and right in `bottomRight`.
void DrawRing(QPainter& p, const QRect& r, int flags, const QColor& topLeft, const QColor& bottomRight)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    if (flags & BF_TOP)
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    if (flags & BF_LEFT)
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    // Bottom and right are filled after top and left, so the shared corners at bottom left and top
    // right take the bottomRight colour.
    if (flags & BF_BOTTOM)
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
    if (flags & BF_RIGHT)
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

// The classic edge through the palette: light and shadow roles for the rings,
// Button for the middle.
void DrawEdge(QPainter& p, QRect r, int edge, int flags, const QPalette& palette)
{
    // The middle is filled first, since it covers the whole rectangle and would otherwise wipe out
    // the rings.
    if (flags & BF_MIDDLE)
        p.fillRect(r, palette.color(QPalette::Button));
    // A flat edge is a single ring in one colour, whatever the edge kind says; the pressed look of
    // hsThickButtons takes this path.
    if (flags & BF_FLAT) {
        DrawRing(p, r, flags, palette.color(QPalette::Mid), palette.color(QPalette::Mid));
        return;
    }
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
        if (edge & BDR_RAISEDOUTER)
            DrawRing(p, r, flags, palette.color(QPalette::Midlight), palette.color(QPalette::Shadow));
        else
            DrawRing(p, r, flags, palette.color(QPalette::Mid), palette.color(QPalette::Light));
        // The inner ring moves in only on sides where an outer line was drawn. With left, top and
        // bottom set, a 100 x 20 cell leaves 99 x 18, so the inner ring still reaches the right
        // side and joins the neighbouring cell without a gap.
        r.adjust(flags & BF_LEFT ? 1 : 0, flags & BF_TOP ? 1 : 0, flags & BF_RIGHT ? -1 : 0, flags & BF_BOTTOM ? -1 : 0);
    }
    if (edge & BDR_RAISEDINNER)
        DrawRing(p, r, flags, palette.color(QPalette::Light), palette.color(QPalette::Mid));
    else if (edge & BDR_SUNKENINNER)
        DrawRing(p, r, flags, palette.color(QPalette::Shadow), palette.color(QPalette::Midlight));
}

// Right wins over centre when both are set, and left and top are the defaults when no bit asks for
// anything else.
int QtFlags(int format)
{
    int flags = 0;
    if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else
        flags |= Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
    if (format & DT_SINGLELINE)
        flags |= Qt::TextSingleLine;
    return flags;
}

// Draws one caption, either a group's or a cell's. Only an unwrapped caption is shortened to the
// rectangle; a wrapped one is expected to arrive with its line breaks already in place.
void PaintCaption(TBaseVirtualTree* tree, QPainter& canvas, QString text, const QRect& rect, bool enabled, bool hot,
                  int format, bool wrapped)
{
    const QFontMetrics metrics(canvas.font());
    if (!wrapped && metrics.horizontalAdvance(text) > rect.width())
        text = ShortenString(metrics, text, rect.width(), 0);
    // Qt breaks lines at "\n" alone, so the "\r" is dropped before drawing. PaintHeaderCell()
    // measures the text after the same replacement, which keeps measured and drawn height equal.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const int flags = QtFlags(format) | (wrapped ? 0 : Qt::TextSingleLine);
    const QPalette& palette = tree->palette();
    if (enabled) {
        QColor color = hot ? tree->Colors().Resolved(ciHeaderHotColor) : tree->Colors().HeaderTextColor();
        // A theme or colour set may leave the header colour unset; the rows' text colour then
        // stands in.
        if (!color.isValid())
            color = tree->Colors().NodeTextColor();
        canvas.setPen(color);
        canvas.drawText(rect, flags, text);
    } else {
        // Disabled text looks engraved: a light copy one pixel down and right, then the darker
        // text over it. The order matters, as the light copy would otherwise cover the text.
        canvas.setPen(palette.color(QPalette::Light));
        canvas.drawText(rect.translated(1, 1), flags, text);
        canvas.setPen(palette.color(QPalette::Mid));
        canvas.drawText(rect, flags, text);
    }
}

// Draws a check box or radio button from the tree's check image list if there is one, otherwise
// through the widget style. A combination without an image index draws nothing in either case.
void PaintCheck(TBaseVirtualTree* tree, QPainter& canvas, const QRect& box, TCheckType type, TCheckState state,
                bool enabled)
{
    const int index = GetCheckImageIndex(type, state, enabled, false);
    if (index < 0)
        return;
    if (const TCheckImageList* list = GetCheckImageList(tree->CheckImageKind())) {
        // The image is requested in device pixels and drawn into the logical box, so it stays
        // sharp on scaled screens: a 16 pixel box at ratio 1.5 asks for 24.
        canvas.drawImage(box, list->Image(index, int(box.width() * canvas.device()->devicePixelRatioF())));
        return;
    }
    QStyleOptionButton option;
    // initFrom() also sets the rectangle and state from the tree widget, so both must be assigned
    // after it.
    option.initFrom(tree);
    option.rect = box;
    option.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
    if (state == csCheckedNormal || state == csCheckedPressed)
        option.state |= QStyle::State_On;
    else if (state == csMixedNormal || state == csMixedPressed)
        option.state |= QStyle::State_NoChange;
    else
        option.state |= QStyle::State_Off;
    tree->style()->drawPrimitive(type == ctRadioButton ? QStyle::PE_IndicatorRadioButton
                                                       : QStyle::PE_IndicatorCheckBox,
                                 &option, &canvas, tree);
}

}  // namespace

// Works in two steps: place the parts by alignment and layout, then push them inside the margins.
// For a 100 x 20 content with margin 4, spacing 3, a left 16 x 16 glyph, 62 x 14 text and a sort
// glyph, left to right, the glyph lands at (4, 2), the text starts at (23, 3) and the sort glyph
// at x 67. The text must end before 64, so its rectangle is 41 wide and the caption gets
// shortened.
THeaderCellLayout LayoutHeaderCell(const THeaderCellLayoutInput& in)
{
    THeaderCellLayout out;
    if (!in.HasText && !in.ShowGlyph && !in.ShowSortGlyph)
        return out;
    const int W = in.Width, H = in.Height, M = in.Margin, S = in.Spacing;
    const bool rtl = in.RightToLeft;
    // Right-to-left columns swap left and right alignment once here; the branches below then work
    // with the visual side, and test rtl only to place the sort glyph.
    TAlignment a = in.Alignment;
    if (rtl && a == taLeftJustify)
        a = taRightJustify;
    else if (rtl && a == taRightJustify)
        a = taLeftJustify;
    // Absent parts count as zero size, so the sums below need no separate cases. E is the gap that
    // goes with the text and vanishes with it.
    const int GW = in.ShowGlyph ? in.GlyphSize.width() : 0;
    const int GH = in.ShowGlyph ? in.GlyphSize.height() : 0;
    const bool sort = in.ShowSortGlyph;
    const int TW = in.HasText ? in.TextSize.width() : 0;
    const int TH = in.HasText ? in.TextSize.height() : 0;
    const int E = in.HasText ? S : 0;
    const bool glyph = in.ShowGlyph;
    const bool sideLayout = in.Layout == blGlyphLeft || in.Layout == blGlyphRight;
    int glyphX = 0, glyphY = 0, textX = 0, textY = 0, sortX = 0;
    const int sortY = sort ? (H - 9) / 2 : 0;

    // Alone in the cell, the sort glyph is centred in its 29 pixel slot. This position survives
    // only for right-to-left columns, because the limits below set it anew for the others.
    if (!glyph && !in.HasText && sort) {
        sortX = (W - 29) / 2;
    } else {
        // Vertical.
        if (sideLayout || !glyph) {
            glyphY = (H - GH) / 2;
            // Text taller than the cell may stick out at the top by 5 pixels at most: height 20
            // with text height 40 gives -10, raised to -5, and the rest runs over at the bottom.
            textY = std::max((H - TH) / 2, -5);
        } else {
            // Glyph, gap and text are centred as one block. With height 40, glyph 16, text 13 and
            // gap 3, the block starts at 4; blGlyphTop puts the text at 23, while the reverse
            // order puts the glyph at 20.
            const int b = (H - GH - TH - E) / 2;
            if (in.Layout == blGlyphTop) {
                glyphY = b;
                textY = b + GH + E;
            } else {
                textY = b;
                glyphY = b + TH + E;
            }
        }
        // Horizontal.
        if (a == taLeftJustify) {
            // Left aligned: x is the next free position and moves right as each part is placed. A
            // right-to-left column puts the sort glyph first, at the leading margin.
            int x = M;
            if (rtl && sort) {
                sortX = x;
                x += S + 29;
            }
            if (sideLayout || !glyph) {
                if (glyph && in.Layout == blGlyphLeft) {
                    glyphX = x;
                    x += S + GW;
                }
                textX = x;
                x += E + TW;
                if (glyph && in.Layout == blGlyphRight) {
                    glyphX = x;
                    x += S + GW;
                }
            } else {
                textX = x;
                if (!glyph) {
                    x += E + TW;
                } else {
                    // In a stacked layout the glyph is centred over the cell but never starts left
                    // of the text; x then continues after whichever of the two reaches further.
                    glyphX = std::max((W - GW) / 2, x);
                    x = std::max(textX + TW + E, glyphX + GW + S);
                }
            }
            if (!rtl && sort)
                sortX = x;
        } else if (a == taCenter) {
            if (sideLayout || !glyph) {
                // The row is centred as a whole. Width 100, glyph 16, gap 3 and text 41 leave 40,
                // so the glyph starts at 20 and the text at 39, ending at 80.
                int x = (W - GW - E - TW) / 2;
                if (glyph && in.Layout == blGlyphLeft) {
                    glyphX = x;
                    x += E + GW;
                }
                textX = x;
                if (glyph && in.Layout == blGlyphRight)
                    glyphX = x + E + TW;
            } else {
                glyphX = (W - GW) / 2;
                textX = (W - TW) / 2;
                // Stacked parts move left by 14, half of the 29 pixel sort slot rounded down, to
                // make room for it.
                if (sort) {
                    glyphX -= 14;
                    textX -= 14;
                }
            }
            // The outer bounds of glyph and text together, so that the sort glyph sits beside both
            // of them on the side the reading direction asks for.
            const int lo = glyph ? std::min(textX, glyphX) : textX;
            const int hi = glyph ? std::max(glyphX + GW, textX + TW) : textX + TW;
            if (sort)
                sortX = rtl ? lo - S - 29 : hi + S;
        } else {
            // Right aligned: x is the right limit for the next part and y the free position left
            // of what has been placed. With width 100, margin 4, spacing 3 and a sort glyph, x
            // drops from 96 to 64; text of 30 starts at 34, y becomes 31, and a left glyph of 16
            // starts at 15.
            int x = W - M;
            int y = 0;
            if (!rtl && sort) {
                sortX = x - 29;
                x -= 29 + S;
            }
            if (sideLayout || !glyph) {
                if (glyph && in.Layout == blGlyphRight) {
                    glyphX = x - GW;
                    x -= GW + S;
                }
                textX = x - TW;
                y = x - TW - E;
                if (glyph && in.Layout == blGlyphLeft) {
                    glyphX = y - GW;
                    y -= GW + S;
                }
            } else {
                textX = x - TW;
                if (!glyph) {
                    y = x - TW - E;
                } else {
                    glyphX = (W - GW) / 2;
                    // The centred glyph gives way when it would reach past the right limit, which
                    // the sort glyph may already have moved inwards.
                    if (x < glyphX + GW + S)
                        glyphX = x - GW - S;
                    y = std::min(glyphX - S, textX - E);
                }
            }
            if (rtl && sort)
                sortX = y - 29;
        }
    }
    // Limits.
    int lo = M;
    // From here lo and hi bound the space still free. Each part takes its share in the order sort
    // glyph, glyph, text, so in a narrow cell the text is what shrinks.
    int hi = W - M;
    if (sort) {
        // Left to right, the sort glyph is pinned to the right margin whatever was computed above;
        // right to left, it keeps its place and pushes the left limit past itself.
        if (!rtl) {
            sortX = hi - 29;
            hi -= 29 + S;
        }
        sortX = std::max(sortX, lo);
        if (rtl)
            lo = sortX + 29 + S;
    }
    if (glyph) {
        if (glyphX + GW > hi)
            glyphX = hi - GW;
        if (in.Layout == blGlyphRight)
            hi = glyphX - S;
        // The left limit is applied last and so wins when both cannot be met: a glyph too wide for
        // the cell is cut off at the right, not at the left.
        glyphX = std::max(glyphX, lo);
        if (in.Layout == blGlyphLeft)
            lo = glyphX + GW + S;
        // Moved after lo was derived from the glyph, so the text does not follow these 2 pixels.
        if (in.CheckBoxOrNotMain)
            glyphX -= 2;
    }
    textX = std::max(textX, lo);
    // If no room is left, textRight falls to textX or below and the rectangle comes out empty. The
    // -1 below is needed because QRect's corner constructor takes an inclusive bottom-right point.
    const int textRight = std::min(textX + TW, hi);
    out.GlyphPosition = QPoint(glyphX, glyphY);
    out.SortGlyphPosition = QPoint(sortX, sortY);
    out.TextRect = QRect(QPoint(textX, textY), QPoint(textRight - 1, textY + TH - 1));
    return out;
}

// hOffset is added to column positions and is negative when scrolled right: with a fixed width of
// 50 and hOffset -30, the first pass starts at column coordinate 80, so a column whose Left is 200
// lands 170 pixels from r's left edge.
void TVirtualTreeColumns::PaintColumnsBuffered(QPainter& target, const QRect& r, int hOffset)
{
    const int fw = FixedAreaWidth();
    target.save();
    // The scrolling part, then the fixed columns over it.
    target.setClipRect(r);
    PaintColumns(target, QRect(fw - hOffset, 0, r.width(), r.height()), QPoint(r.left() + fw, r.top()), 0);
    if (fw > 0)
        PaintColumns(target, QRect(0, 0, std::min(fw, r.width()), r.height()), r.topLeft(), 0);
    target.restore();
}

// r selects a part of the header in column coordinates, and target is the canvas point where r's
// top-left goes. A column is therefore drawn at target.x() - r.left() + Left(), a relation every
// step below has to keep.
void TVirtualTreeColumns::PaintColumns(QPainter& canvas, QRect r, QPoint target, int rtlOffset)
{
    if (r.isEmpty())
        return;
    TBaseVirtualTree* tree = m_header->Tree();
    const bool advanced = m_header->Options().testFlag(hoOwnerDraw) && tree->AdvancedHeaderDrawAssigned();
    canvas.save();
    canvas.setFont(m_header->Font());
    tree->Renderer().SetTheme(ThemeModeFor(tree->palette()));
    THeaderPaintInfo info;
    info.Canvas = &canvas;
    THeaderPaintElements whole;
    // This first query is about the whole strip: Column stays null in the info, unlike in the
    // queries made for single cells. Here only the answer for the background is used.
    if (advanced) {
        info.CellRect = r;
        tree->DoHeaderDrawQueryElements(info, whole);
    }
    const QRect background(target.x(), target.y(), r.width(), m_header->Height());
    if (whole.testFlag(hpeBackground)) {
        info.CellRect = background;
        tree->DoAdvancedHeaderDraw(info, hpeBackground);
    } else {
        canvas.fillRect(background, ResolveTreeColor(m_header->Background(), tree->palette()));
    }
    const TEdgeStyle edges = EdgeStyleFor(m_header->Style());
    const bool groupView = m_header->InGroupView();
    const int height = m_header->Height();
    if (groupView) {
        // Group captions over runs of neighbouring columns with the same group text.
        const std::vector<TVirtualTreeColumn*> shown = GetVisibleColumns();
        // Each run is drawn once and i jumps to its end. Group texts A, A, empty, B give a caption
        // over the first two columns, nothing over the third and a caption over the fourth; two A
        // columns with another between them form separate runs.
        for (size_t i = 0; i < shown.size();) {
            const QString group = shown[i]->GroupText();
            if (group.isEmpty()) {
                ++i;
                continue;
            }
            size_t j = i + 1;
            while (j < shown.size() && shown[j]->GroupText() == group)
                ++j;
            const int left = target.x() - r.left() + shown[i]->Left() + rtlOffset;
            // A run ends where the next shown column begins, or at the right edge of all columns
            // when it is the last.
            const int right = target.x() - r.left() + (j < shown.size() ? shown[j]->Left() + rtlOffset : ColumnsRightEdge());
            const QRect cell(QPoint(left, target.y()), QPoint(right - 1, target.y() + height / 2 - 1));
            // The whole run is laid out even when partly scrolled out, so its caption stays
            // centred on the group; runs entirely outside the painted part are skipped.
            if (cell.right() >= target.x() && cell.left() < target.x() + r.width()) {
                DrawEdge(canvas, cell, edges.NormalEdge, edges.NormalFlags | BF_RIGHT, tree->palette());
                QFont bold = canvas.font();
                bold.setBold(true);
                canvas.save();
                canvas.setFont(bold);
                PaintCaption(tree, canvas, group, cell.adjusted(2, 2, -2, -2), true, false,
                             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, false);
                canvas.restore();
            }
            i = j;
        }
    }
    // Cut to the columns and the header.
    const QRect cut(QPoint(std::max(r.left(), 0), std::max(r.top(), 0)),
                    QPoint(std::min(r.left() + r.width(), ColumnsRightEdge()) - 1,
                           std::min(r.top() + r.height(), height) - 1));
    // Nothing but background lies here, for instance right of the last column, and that has been
    // painted already.
    if (cut.width() <= 0) {
        canvas.restore();
        return;
    }
    // Cutting r on the left must move target by the same amount, or the columns would shift: r
    // starting at -10 is cut to 0 and target moves 10 to the right.
    const int shift = cut.left() - r.left();
    r = cut;
    target.rx() += shift;
    // With group captions the upper half belongs to the groups, so the column is looked up at half
    // height, where the cells begin.
    TColumnIndex column = ColumnAtPoint(QPoint(rtlOffset + r.left(), groupView ? height / 2 : 0), false);
    if (column < 0) {
        canvas.restore();
        return;
    }
    const int top = groupView ? target.y() + height / 2 : target.y();
    const int bottom = groupView ? target.y() + height : target.y() + r.height();
    // Decides whether the cell at the far right gets a closing line too; the cells before it get
    // their divider in any case.
    const bool rightEdge = m_header->Style() == hsThickButtons || !m_header->Options().testFlag(hoAutoResize);
    // May lie left of target when the first column is partly scrolled out. The cell is still
    // passed at full width so that its layout does not depend on scrolling; the clip hides the
    // rest.
    int x = target.x() + m_items[size_t(column)]->Left() + rtlOffset - r.left();
    while (x < target.x() + r.width() && column >= 0) {
        TVirtualTreeColumn* c = m_items[size_t(column)].get();
        canvas.save();
        canvas.setClipRect(QRect(QPoint(std::max(x, target.x()), target.y() + r.top()),
                                 QPoint(std::min(x + c->Width(), target.x() + r.width()) - 1, bottom - 1)),
                           Qt::IntersectClip);
        PaintHeaderCell(canvas, c, QRect(x, top, c->Width(), bottom - top), rightEdge);
        canvas.restore();
        x += c->Width();
        column = ShownColumnRightOf(column);
    }
    canvas.restore();
}

// Collects the cell's state, asks the owner which elements it wants, then paints edge, glyph,
// caption, sort glyph and drop mark in that order and hands the claimed elements over at the end.
// The caller has set the font and the clip.
void TVirtualTreeColumns::PaintHeaderCell(QPainter& canvas, TVirtualTreeColumn* column, const QRect& cellRect,
                                          bool rightEdge)
{
    TBaseVirtualTree* tree = m_header->Tree();
    const TColumnIndex index = column->Index();
    const TVTHeaderOptions options = m_header->Options();
    THeaderPaintInfo info;
    info.Canvas = &canvas;
    info.Column = column;
    info.CellRect = cellRect;
    // Hot tracking is suspended while a column is being dragged.
    info.Hot = index == m_hotColumn && options.testFlag(hoHotTrack) && column->Options().testFlag(coEnabled) &&
               m_draggedColumn < 0;
    // A press on the column's check box does not make the whole cell look pressed.
    info.Pressed = index == m_pressedColumn && !m_downOnCheckBox;
    if (column->Options().testFlag(coShowDropMark) && index == m_dropTargetColumn && index != m_draggedColumn)
        info.DropMarkSide = m_dropOnLeftSide ? dmmLeft : dmmRight;
    info.Enabled = column->Options().testFlag(coEnabled) && tree->isEnabled();
    // Check boxes depend on hoShowImages as well, but need neither an image list nor an image
    // index.
    info.GlyphShown = options.testFlag(hoShowImages) &&
                      ((m_header->Images() && column->ImageIndex() >= 0) || column->CheckBox());
    info.SortGlyphShown = index == m_header->SortColumn() && options.testFlag(hoShowSortGlyphs);
    info.RightEdge = rightEdge;

    // The advanced events take precedence: the plain drawing event is used only when no advanced
    // handler is assigned, and it then draws the entire cell, edge included.
    const bool plain = options.testFlag(hoOwnerDraw) && tree->HeaderDrawAssigned() && !tree->AdvancedHeaderDrawAssigned();
    if (column->Style() == vsOwnerDraw && plain) {
        tree->DoHeaderDraw(canvas, index, cellRect, info.Hot, info.Pressed, info.DropMarkSide);
        return;
    }
    THeaderPaintElements owner;
    if (options.testFlag(hoOwnerDraw) && tree->AdvancedHeaderDrawAssigned())
        tree->DoHeaderDrawQueryElements(info, owner);

    const TEdgeStyle edges = EdgeStyleFor(m_header->Style());
    const bool last = index == Count() - 1;
    if (owner.testFlag(hpeBackground)) {
        tree->DoAdvancedHeaderDraw(info, hpeBackground);
    } else if (info.Pressed) {
        DrawEdge(canvas, cellRect, edges.PressedEdge, edges.PressedFlags, tree->palette());
    } else {
        // Only hsPlates changes its edge when hot, and only for columns that can be clicked. In
        // the other styles the hot state shows in the caption's colour.
        const bool hotPlate = m_header->Style() == hsPlates && info.Hot &&
                              column->Options().testFlag(coAllowClick) && column->Options().testFlag(coEnabled);
        int flags = hotPlate ? edges.HotFlags : edges.NormalFlags;
        if (info.RightEdge || !last)
            flags |= BF_RIGHT;
        DrawEdge(canvas, cellRect, hotPlate ? edges.HotEdge : edges.NormalEdge, flags, tree->palette());
    }
    // Two pixels on each side are kept for the edge. The owner sees the full cell when queried and
    // for the background, but this inner rectangle in the later drawing call.
    const QRect content = cellRect.adjusted(2, 2, -2, -2);
    info.CellRect = content;

    // No vertical centring is asked for, because LayoutHeaderCell() already puts the top of the
    // text rectangle where the text belongs.
    int format = DT_NOPREFIX;
    if (column->CaptionAlignment() == taRightJustify)
        format |= DT_RIGHT;
    else if (column->CaptionAlignment() == taCenter)
        format |= DT_CENTER;
    const bool rtl = column->BiDiMode() != bdLeftToRight;
    if (rtl)
        format |= DT_RTLREADING;

    const QFontMetrics metrics(canvas.font());
    THeaderCellLayoutInput in;
    in.Width = content.width();
    in.Height = content.height();
    in.Margin = column->Margin();
    in.Spacing = column->Spacing();
    in.RightToLeft = rtl;
    in.Alignment = column->CaptionAlignment();
    in.Layout = column->Layout();
    in.HasText = !column->Text().isEmpty();
    const bool wrap = column->Options().testFlag(coWrapCaption);
    if (in.HasText) {
        if (wrap) {
            // The wrapped caption is kept in the column and computed only while it is empty.
            // Whatever changes the text, width, font or wrapping must empty it, or the old line
            // breaks stay.
            if (column->m_captionText.isEmpty())
                column->m_captionText = WrapToWidth(metrics, column->Text(), QRect(QPoint(), content.size()), rtl,
                                                    QtFlags(format));
            QRect measured(0, 0, content.width(), content.height());
            QString lines = column->m_captionText;
            lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            MeasureText(metrics, lines, measured, QtFlags(format));
            // A wrapped caption claims the full content width, and the limits in
            // LayoutHeaderCell() cut it down: with width 100 and margin 4 and nothing else shown,
            // it runs from 4 to 96.
            in.TextSize = QSize(content.width(), measured.height());
        } else {
            column->m_captionText = column->Text();
            in.TextSize = QSize(metrics.horizontalAdvance(column->Text()) + 2, metrics.height());
        }
    }
    const int checkSize = tree->ScaledPixels(16);
    const QSize imageSize = m_header->ImageSize();
    const QSize glyphSize = column->CheckBox() ? QSize(checkSize, checkSize) : imageSize;
    in.ShowGlyph = info.GlyphShown;
    in.GlyphSize = info.GlyphShown ? glyphSize : QSize();
    in.ShowSortGlyph = info.SortGlyphShown;
    in.CheckBoxOrNotMain = column->CheckBox() || index != m_header->MainColumn();
    const THeaderCellLayout layout = LayoutHeaderCell(in);
    info.GlyphPosition = layout.GlyphPosition + content.topLeft();
    info.SortGlyphPosition = layout.SortGlyphPosition + content.topLeft();
    info.TextRect = layout.TextRect.translated(content.topLeft());
    // The contents move one pixel down and right with a pressed cell; the edge and cellRect stay.
    if (info.Pressed) {
        info.TextRect.translate(1, 1);
        info.GlyphPosition += QPoint(1, 1);
        info.SortGlyphPosition += QPoint(1, 1);
    }
    // Cleared first, so that the rectangle counts as valid only if the glyph is really drawn
    // below.
    column->m_glyphRectValid = false;

    // A glyph that would reach under the sort glyph is left out.
    if (info.GlyphShown && !owner.testFlag(hpeHeaderGlyph) &&
        (!info.SortGlyphShown || rtl || info.SortGlyphPosition.x() >= info.GlyphPosition.x() + imageSize.width())) {
        if (column->CheckBox()) {
            // Horizontally the box follows the layout, but vertically it is centred in the
            // content.
            const QRect box(info.GlyphPosition.x(), content.top() + (content.height() - checkSize) / 2, checkSize,
                            checkSize);
            PaintCheck(tree, canvas, box, column->CheckType(), column->CheckState(), info.Enabled);
        } else {
            m_header->Images()->Draw(canvas, info.GlyphPosition.x(), info.GlyphPosition.y(), column->ImageIndex(),
                                     info.Enabled ? ieNormal : ieDisabled, m_header->ImagesWidth());
        }
        column->m_glyphRect = QRect(info.GlyphPosition, glyphSize);
        column->m_glyphRectValid = true;
    }
    if (!owner.testFlag(hpeText) && in.HasText)
        PaintCaption(tree, canvas, wrap ? column->m_captionText : column->Text(), info.TextRect, info.Enabled, info.Hot,
                     format, wrap);
    if (!owner.testFlag(hpeSortGlyph) && info.SortGlyphShown) {
        const int right = content.left() + content.width();
        const int y = (content.top() + content.top() + content.height() - 9) / 2;
        tree->Renderer().DrawSortGlyph(canvas, QRect(right - 29, y, 11, 9), m_header->SortDirection() == sdDescending);
    }
    if (!owner.testFlag(hpeDropMark) && info.DropMarkSide != dmmNone)
        tree->Renderer().DrawHeaderDropMark(canvas, content, info.DropMarkSide == dmmLeft);
    // The background was handed over at the start, so it is masked out here. The remaining
    // elements go to the owner in one call, after everything painted above, and therefore lie on
    // top.
    const THeaderPaintElements rest = owner & ~THeaderPaintElements(hpeBackground);
    if (rest) {
        canvas.save();
        tree->DoAdvancedHeaderDraw(info, rest);
        canvas.restore();
    }
}

}  // namespace quellix
