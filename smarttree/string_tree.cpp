// The string tree: cell texts asked of the owner, prepared, shortened and drawn
// into the content rectangles of the row painter, the per-node cache of the main
// text's width, and TSmartStringTree's text filter.
#include "smarttree/string_tree.h"

#include "smarttree/core_text.h"
#include "smarttree/header.h"
#include "smarttree/painting.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <cstring>

namespace quellix {

namespace {

const QString kEllipsis = QStringLiteral("...");

// Gives the horizontal flag alone, so PaintNormalText adds the vertical one itself. Values other
// than right and centre become left.
int QtAlignment(TAlignment alignment)
{
    switch (alignment) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    case taLeftJustify:
    default: return Qt::AlignLeft;
    }
}

}  // namespace

TCustomStringTreeOptions::TCustomStringTreeOptions(TBaseVirtualTree* tree)
    : TCustomVirtualTreeOptions(tree)
{
}

void TCustomStringTreeOptions::SetStringOptions(TVTStringOptions value)
{
    if (value == m_stringOptions)
        return;
    // XOR keeps just the flags that differ, so a repaint is asked for when toShowStaticText flips
    // and not for other changes.
    const bool staticChanged = (value ^ m_stringOptions).testFlag(toShowStaticText);
    m_stringOptions = value;
    if (staticChanged && Owner())
        Owner()->Invalidate();
}

void TCustomStringTreeOptions::Assign(const TCustomVirtualTreeOptions& source)
{
    // A source without string options fails the cast; this object then keeps its own and takes
    // over just the inherited sets.
    if (const auto* strings = dynamic_cast<const TCustomStringTreeOptions*>(&source))
        SetStringOptions(strings->m_stringOptions);
    TCustomVirtualTreeOptions::Assign(source);
}

// ---------------------------------------------------------------------------
// TCustomVirtualStringTree

TCustomVirtualStringTree::TCustomVirtualStringTree(QWidget* parent)
    : TBaseVirtualTree(parent)
{
    // A tree made in code (no form to load it) starts with "Node".
    if (!parent)
        m_defaultText = QStringLiteral("Node");
    // Each node carries a four-byte slot at this offset; the cache helpers and GetNodeWidth reach
    // it only through the offset.
    m_textWidthOffset = ReserveInternalData(sizeof(qint32));
    ReplaceOptions(std::make_unique<TCustomStringTreeOptions>(this));
    MeasureFont();
}

TCustomVirtualStringTree::~TCustomVirtualStringTree()
{
    // A QPainter must stop before its paint device goes. The member order also destroys the
    // painter before the image.
    if (m_measurePainter)
        m_measurePainter->end();
}

void TCustomVirtualStringTree::SetDefaultText(const QString& value)
{
    if (value == m_defaultText)
        return;
    m_defaultText = value;
    Invalidate();
}

QPainter& TCustomVirtualStringTree::MeasureCanvas()
{
    // Built on first use and then kept active. One pixel is enough because measuring reads font
    // metrics, not pixels.
    if (!m_measurePainter) {
        m_measureImage = std::make_unique<QImage>(1, 1, QImage::Format_ARGB32_Premultiplied);
        m_measurePainter = std::make_unique<QPainter>(m_measureImage.get());
    }
    // Set on each call, so the shared painter follows the tree's current font. Callers that let
    // the owner restyle it must bracket that with save and restore.
    m_measurePainter->setFont(font());
    return *m_measurePainter;
}

void TCustomVirtualStringTree::MeasureFont()
{
    const QFontMetrics metrics(font());
    m_ellipsisWidth = metrics.horizontalAdvance(kEllipsis);
    m_textHeight = metrics.height();
}

int TCustomVirtualStringTree::CachedTextWidth(PVirtualNode node) const
{
    if (!node || node == RootNode())
        return 0;
    qint32 width = 0;
    // The slot is raw node storage, so the value is copied bytewise rather than read through a
    // typed pointer.
    std::memcpy(&width, InternalData(node, m_textWidthOffset), sizeof(width));
    return width;
}

void TCustomVirtualStringTree::ClearWidthCache(PVirtualNode node)
{
    if (!node || node == RootNode())
        return;
    const qint32 zero = 0;
    std::memcpy(InternalData(node, m_textWidthOffset), &zero, sizeof(zero));
}

// For changes that make all cached widths stale at once: a new tree font, or another main column
// noticed in GetNodeWidth.
void TCustomVirtualStringTree::ClearAllWidthCaches()
{
    for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        ClearWidthCache(run);
}

QRect TCustomVirtualStringTree::InvalidateNode(PVirtualNode node)
{
    // Both measurements are dropped before the base runs, so it cannot work from a width or height
    // taken from the old text.
    if (node && node != RootNode()) {
        ClearWidthCache(node);
        node->Exclude(vsHeightMeasured);
    }
    return TBaseVirtualTree::InvalidateNode(node);
}

void TCustomVirtualStringTree::ReinitNode(PVirtualNode node, bool recursive)
{
    ClearWidthCache(node);
    TBaseVirtualTree::ReinitNode(node, recursive);
}

void TCustomVirtualStringTree::ResetNode(PVirtualNode node)
{
    ClearWidthCache(node);
    TBaseVirtualTree::ResetNode(node);
}

void TCustomVirtualStringTree::changeEvent(QEvent* event)
{
    TBaseVirtualTree::changeEvent(event);
    // The stored widths and the ellipsis width were taken in the old font, so both are renewed.
    if (event->type() == QEvent::FontChange) {
        MeasureFont();
        ClearAllWidthCaches();
    }
}

// ---- texts ----

QString TCustomVirtualStringTree::Text(PVirtualNode node, TColumnIndex column)
{
    QString text;
    if (!node || node == RootNode())
        return text;
    // Must precede the question to the owner, whose handler then sees an initialised node.
    if (!node->Has(vsInitialized))
        InitNode(node);
    text = m_defaultText;
    DoGetText(node, column, ttNormal, text);
    return text;
}

void TCustomVirtualStringTree::SetText(PVirtualNode node, TColumnIndex column, const QString& value)
{
    // The value is not stored here: without an OnNewText handler or an override of DoNewText it
    // goes nowhere.
    if (node && node != RootNode())
        DoNewText(node, column, value);
}

QString TCustomVirtualStringTree::StaticText(PVirtualNode node, TColumnIndex column)
{
    QString text;
    if (node && node != RootNode())
        DoGetText(node, column, ttStatic, text);
    return text;
}

void TCustomVirtualStringTree::DoGetText(PVirtualNode node, TColumnIndex column, TVSTTextType textType,
                                         QString& text)
{
    if (OnGetText)
        OnGetText(this, node, column, textType, text);
}

void TCustomVirtualStringTree::DoNewText(PVirtualNode node, TColumnIndex column, const QString& text)
{
    if (OnNewText)
        OnNewText(this, node, column, text);
    // Inside an update block the scroll bar is left alone, so a batch of edits does not recompute
    // it for each text.
    if (UpdateCount() == 0)
        UpdateHorizontalScrollBar(true);
}

void TCustomVirtualStringTree::DoPaintText(PVirtualNode node, QPainter& canvas, TColumnIndex column,
                                           TVSTTextType textType)
{
    if (OnPaintText)
        OnPaintText(this, canvas, node, column, textType);
}

QString TCustomVirtualStringTree::DoShortenString(QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                                  const QString& text, int width, int ellipsisWidth)
{
    QString result;
    bool done = false;
    if (OnShortenString)
        OnShortenString(this, canvas, node, column, text, width, result, done);
    // A handler's result counts only when it also sets done; otherwise it is discarded and the
    // default shortening runs with the canvas's current font.
    if (done)
        return result;
    return ShortenString(canvas.fontMetrics(), text, width, ellipsisWidth);
}

void TCustomVirtualStringTree::DoTextDrawing(TVTCellPaintInfo& info, const QString& text, const QRect& r, int flags)
{
    // Stays true unless the handler clears it. The handler receives the text as it would be drawn,
    // already shortened where the column was too narrow.
    bool defaultDraw = true;
    if (OnDrawText)
        OnDrawText(this, *info.Canvas, info.Node, info.Column, text, r, defaultDraw);
    if (defaultDraw)
        info.Canvas->drawText(r, flags, text);
}

int TCustomVirtualStringTree::DoTextMeasuring(QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                              const QString& text)
{
    const QFontMetrics metrics = canvas.fontMetrics();
    int width = metrics.horizontalAdvance(text);
    // The box is as wide as the unwrapped text and 1048576 pixels high, so the height sets no
    // practical limit and the result is the width of the laid-out lines. At least one pixel of
    // width keeps the box from being empty.
    if (node->Has(vsMultiline))
        width = metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, text).width();
    if (OnMeasureTextWidth)
        OnMeasureTextWidth(this, canvas, node, column, text, width);
    if (OnMeasureTextHeight) {
        int height = metrics.height();
        OnMeasureTextHeight(this, canvas, node, column, text, height);
    }
    return width;
}

int TCustomVirtualStringTree::ComputeMultilineHeight(QPainter& canvas, PVirtualNode, TColumnIndex,
                                                     const QString& text, int width)
{
    // The width can be zero or negative when a column is narrower than its two margins, hence the
    // minimum of 1.
    return canvas.fontMetrics()
        .boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, text)
        .height();
}

int TCustomVirtualStringTree::GetTextWidth(QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                           const QString& text)
{
    // Both margins are part of the width: with a margin of 4, a text of 50 pixels gives 58 and an
    // empty one gives 8 without asking the owner to style it.
    const int margins = 2 * TextMargin();
    if (text.isEmpty())
        return margins;
    canvas.save();
    canvas.setFont(font());
    // Styling comes before measuring because a bold or larger font changes the width. The
    // surrounding save and restore keep that style from reaching the next cell measured on this
    // canvas.
    DoPaintText(node, canvas, column, ttNormal);
    const int width = margins + DoTextMeasuring(canvas, node, column, text);
    canvas.restore();
    return width;
}

int TCustomVirtualStringTree::GetStaticTextWidth(QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                                 const QString& text)
{
    if (!static_cast<TCustomStringTreeOptions&>(TreeOptions()).StringOptions().testFlag(toShowStaticText) ||
        text.isEmpty())
        return 0;
    canvas.save();
    canvas.setFont(font());
    DoPaintText(node, canvas, column, ttStatic);
    // One margin only, the gap to the main text: with a margin of 4, a text of 30 pixels gives 34.
    // A hidden or empty static text takes no room at all.
    const int width = DoTextMeasuring(canvas, node, column, text) + TextMargin();
    canvas.restore();
    return width;
}

int TCustomVirtualStringTree::GetNodeWidth(PVirtualNode node, TColumnIndex column)
{
    if (!node || node == RootNode())
        return 0;
    // Multiline text wraps into its column, so the column's width is the answer and the cache is
    // bypassed. Without a valid column the text is measured below.
    if (column >= 0 && node->Has(vsMultiline))
        if (const TVirtualTreeColumn* c = Header().Columns()[column])
            return c->Width();
    // The cache holds the main column's width; a new main column starts it afresh.
    const TColumnIndex mainColumn = Header().MainColumn();
    if (mainColumn != m_cachedMainColumn) {
        ClearAllWidthCaches();
        m_cachedMainColumn = mainColumn;
    }
    // With no columns in use there is a single text per node, so whatever column is passed counts
    // as the main one.
    const bool isMain = !Header().UseColumns() || column == mainColumn;
    if (isMain) {
        // Zero means not measured. A true width of zero, possible with an empty text and no
        // margin, is simply measured again.
        if (const int cached = CachedTextWidth(node))
            return cached;
    }
    const int width = GetTextWidth(MeasureCanvas(), node, column, Text(node, column));
    if (isMain) {
        const qint32 value = width;
        std::memcpy(InternalData(node, m_textWidthOffset), &value, sizeof(value));
    }
    return width;
}

bool TCustomVirtualStringTree::DoGetCellIsEmpty(PVirtualNode node, TColumnIndex column)
{
    // DefaultText counts as content here, because Text puts it in before asking the owner. Only a
    // blank text leaves the decision to the base.
    if (!Text(node, column).isEmpty())
        return false;
    return TBaseVirtualTree::DoGetCellIsEmpty(node, column);
}

TColumnIndex TCustomVirtualStringTree::GetNextPaintColumn(TVTCellPaintInfo& info)
{
    TColumnIndex next = TBaseVirtualTree::GetNextPaintColumn(info);
    if (!TreeOptions().AutoOptions().testFlag(toAutoSpanColumns))
        return next;
    // Empty neighbours lend their room to the cell.
    TVirtualTreeColumns& columns = Header().Columns();
    // Stops at the first column with content or at a negative index. A cell 100 wide followed by
    // empty columns of 40 and 60 grows to 200, and the column after them is returned.
    while (next >= 0 && DoGetCellIsEmpty(info.Node, next)) {
        info.CellRect.setWidth(info.CellRect.width() + columns[next]->Width());
        next = columns.ShownColumnRightOf(next);
    }
    return next;
}

// ---- painting ----

void TCustomVirtualStringTree::PaintCellContent(TVTCellPaintInfo& info)
{
    const QString text = Text(info.Node, info.Column);
    // Goes before the static text: PaintNormalText may replace info.NodeWidth, and PaintStaticText
    // takes its starting position from it.
    if (!text.isEmpty())
        PaintNormalText(info, text);
    const auto& options = static_cast<TCustomStringTreeOptions&>(TreeOptions());
    // Static text stands beside a single line of main text, so a centred tree and multiline nodes
    // go without it.
    if (!(Alignment() & Qt::AlignHCenter) && !info.Node->Has(vsMultiline) &&
        options.StringOptions().testFlag(toShowStaticText)) {
        QString staticText;
        DoGetText(info.Node, info.Column, ttStatic, staticText);
        if (!staticText.isEmpty())
            PaintStaticText(info, staticText);
    }
}

void TCustomVirtualStringTree::PrepareCanvas(TVTCellPaintInfo& info)
{
    QPainter& canvas = *info.Canvas;
    QFont cellFont = font();
    // Later choices override earlier ones: the normal or disabled colour first, then the hot
    // colour, then the selection colour.
    QColor color = isEnabled() ? Colors().NodeTextColor() : Colors().Resolved(ciDisabledColor);
    if (TreeOptions().PaintOptions().testFlag(toHotTrack) && info.Node == HotNode()) {
        cellFont.setUnderline(true);
        color = Colors().Resolved(ciHotColor);
    }
    // Without full row selection only the focused column's cell can take the selection text
    // colour.
    if (info.PaintOptions.testFlag(rpoSelection) &&
        (info.Column == FocusedColumn() || TreeOptions().SelectionOptions().testFlag(toFullRowSelect))) {
        const bool selected = info.Node->Has(vsSelected);
        // A drop target takes the selection colour when the drop is onto it or it is selected.
        // Other selected nodes take it only while the tree paints as focused.
        if ((info.Node == DropTargetNode() && (DropMode() == dmOnNode || selected)) ||
            (selected && PaintsFocused()))
            color = Colors().Resolved(ciSelectionTextColor);
    }
    if (!color.isValid())
        color = Colors().NodeTextColor();
    canvas.setFont(cellFont);
    canvas.setPen(color);
}

void TCustomVirtualStringTree::PaintNormalText(TVTCellPaintInfo& info, const QString& text)
{
    QPainter& canvas = *info.Canvas;
    PrepareCanvas(info);
    const int margin = TextMargin();
    QRect r = info.ContentRect.adjusted(margin, 0, -margin, 0);
    QString shown = text;
    int flags = Qt::TextSingleLine | Qt::AlignVCenter;
    if (!info.Node->Has(vsMultiline)) {
        // An owner that restyles the font makes the text measure anew, and the
        // ellipsis with it.
        const QFont before = canvas.font();
        int ellipsisWidth = m_ellipsisWidth;
        DoPaintText(info.Node, canvas, info.Column, ttNormal);
        // The comparison is with the font PrepareCanvas set, so the hot-track underline alone does
        // not count as restyling.
        if (canvas.font() != before) {
            info.NodeWidth = canvas.fontMetrics().horizontalAdvance(text) + 2 * margin;
            // m_ellipsisWidth was measured in the tree's own font and no longer fits, so it is not
            // passed on.
            ellipsisWidth = 0;
        }
        // Without a column there is no column width to keep to, so the text is not shortened.
        if (info.Column < 0) {
            flags |= QtAlignment(info.Alignment);
        } else if (r.width() < info.NodeWidth - 2 * margin) {
            // With a margin of 4, a node width of 120 means 112 pixels of text; a rectangle 92
            // wide is too narrow, so the text is cut to 92.
            shown = DoShortenString(canvas, info.Node, info.Column, text, r.width(), ellipsisWidth);
            // A shortened text has no spare room to be centred in, so centred cells fall back to
            // left.
            flags |= info.Alignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
        } else {
            flags |= QtAlignment(info.Alignment);
        }
    } else {
        // The owner's font must be on the canvas before the wrapped height is computed from it.
        DoPaintText(info.Node, canvas, info.Column, ttNormal);
        const int height = ComputeMultilineHeight(canvas, info.Node, info.Column, text, r.width());
        flags = Qt::TextWordWrap | QtAlignment(info.Alignment) | Qt::AlignTop;
        // Centres by hand, since the flags align to the top: 60 pixels of room and 20 of text move
        // both edges in by 20. Taller text starts at the top edge.
        if (height < r.height()) {
            const int shrink = (r.height() - height) / 2;
            r.adjust(0, shrink, 0, -shrink);
        }
    }
    if (info.BidiMode != bdLeftToRight)
        canvas.setLayoutDirection(Qt::RightToLeft);
    DoTextDrawing(info, shown, r, flags);
}

void TCustomVirtualStringTree::PaintStaticText(TVTCellPaintInfo& info, const QString& text)
{
    QPainter& canvas = *info.Canvas;
    // The main text was painted on the same canvas, so font and pen start over; its underline, hot
    // colour and owner styling must not carry across.
    canvas.setFont(font());
    QColor color = Colors().NodeTextColor();
    if (TreeOptions().SelectionOptions().testFlag(toFullRowSelect)) {
        const bool selected = info.Node->Has(vsSelected);
        // A drop target is decided here alone: unselected, with the drop beside it, it keeps the
        // normal colour.
        if (info.Node == DropTargetNode()) {
            if (DropMode() == dmOnNode || selected)
                color = Colors().Resolved(ciSelectionTextColor);
        } else if (selected && PaintsFocused()) {
            color = Colors().Resolved(ciSelectionTextColor);
        }
    }
    canvas.setPen(color);
    DoPaintText(info.Node, canvas, info.Column, ttStatic);
    // Runs after the owner's handler, so the disabled colour wins over the owner's pen. For the
    // main text it is the other way round.
    if (info.Node->Has(vsDisabled) || !isEnabled())
        canvas.setPen(Colors().Resolved(ciDisabledColor));
    // The static text follows the main text with one text margin between.
    QRect r = info.ContentRect;
    // NodeWidth already includes both margins of the main text: a margin of 4 and a node width of
    // 58 shift the static text by 62.
    const int offset = TextMargin() + info.NodeWidth;
    // For right-aligned cells the main text occupies the right end, so the room is taken off there
    // and the static text stays to its left.
    if (info.Alignment == taRightJustify)
        r.setRight(r.right() - offset);
    else
        r.setLeft(r.left() + offset);
    DoTextDrawing(info, text, r, Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignLeft);
}

void TCustomVirtualStringTree::GetTextInfo(PVirtualNode node, TColumnIndex column, QFont& fnt, QRect& r,
                                           QString& text)
{
    // The outputs are reset first, so a null or root node yields an empty rectangle, no text and
    // the tree's font.
    r = QRect();
    text.clear();
    fnt = font();
    if (!node || node == RootNode())
        return;
    QPainter& canvas = MeasureCanvas();
    canvas.save();
    DoPaintText(node, canvas, column, ttNormal);
    // Font and height are read before restore, which brings back the unstyled font.
    fnt = canvas.font();
    const int height = canvas.fontMetrics().height();
    canvas.restore();
    text = Text(node, column);
    r = GetDisplayRect(node, column, true);
    // Leaves out the bottom pixel row, which belongs to the grid line.
    if (TreeOptions().PaintOptions().testFlag(toShowHorzGridLines))
        r.setBottom(r.bottom() - 1);
    if (height < r.height()) {
        // Centres one line: 30 pixels of room and 20 of text move the top down by 5. setTop keeps
        // the bottom edge, so the height has to be set after it.
        r.setTop(r.top() + (r.height() - height) / 2);
        r.setHeight(height);
    }
}

// ---------------------------------------------------------------------------
// TSmartStringTree

TSmartStringTree::TSmartStringTree(QWidget* parent)
    : TCustomVirtualStringTree(parent)
{
    // Takes the place of the options the base constructor installed. The cast in TreeOptions
    // relies on this type, so later replacements must keep it.
    ReplaceOptions(std::make_unique<TStringTreeOptions>(this));
}

TStringTreeOptions& TSmartStringTree::TreeOptions() const
{
    return static_cast<TStringTreeOptions&>(TBaseVirtualTree::TreeOptions());
}

void TSmartStringTree::SetTreeOptions(const TStringTreeOptions& value)
{
    // Copies the values into the tree's own options object, which stays in place.
    TreeOptions().Assign(value);
}

void TSmartStringTree::ApplyTextFilter(const QString& filter)
{
    // Ends the update in its destructor, so the early return for an empty filter closes the block
    // too.
    struct TUpdateBlock {
        TBaseVirtualTree* Tree;
        explicit TUpdateBlock(TBaseVirtualTree* tree) : Tree(tree) { Tree->BeginUpdate(); }
        ~TUpdateBlock() { Tree->EndUpdate(); }
    } block(this);

    if (filter.isEmpty()) {
        for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
            if (IsFiltered(run))
                SetFiltered(run, false);
        return;
    }
    const QLocale locale;
    const QString needle = locale.toLower(filter);
    // A tree without columns reports 0 but still has one text per node, so column 0 is asked once.
    const int columnCount = std::max(1, Header().Columns().Count());
    // One text variable for every ask: a handler that leaves it alone repeats the
    // previous cell's text.
    QString text;
    for (PVirtualNode node = GetFirst(); node; node = GetNext(node)) {
        bool match = false;
        for (TColumnIndex column = 0; column < columnCount && !match; ++column) {
            DoGetText(node, column, ttNormal, text);
            // Both sides are lower-cased with the same locale. The first matching cell ends the
            // column loop.
            match = locale.toLower(text).contains(needle);
        }
        if (match) {
            // Clears marks that ancestors got earlier in this pass. With the filter "bet", a
            // parent "Alpha" is hidden first, then its child "Beta" matches and brings it back.
            // This needs parents to be visited before their children.
            for (PVirtualNode run = node; run && run != RootNode(); run = run->Parent)
                if (IsFiltered(run))
                    SetFiltered(run, false);
        } else if (!IsFiltered(node)) {
            SetFiltered(node, true);
        }
    }
}

}  // namespace quellix
