// Painting of TBaseVirtualTree: the paint handler (header, then the fixed and the
// scrolled part of the rows), the row painter PaintRows and its per-row and
// per-cell steps (row background with banding and selection, column colours,
// grid and tree lines, expand buttons, check boxes, images, highlight, focus
// rectangle, the area below the last row and the empty-list message), and the
// image list the rows draw from. Cell texts are the string tree's.
//
// Rows are drawn straight into the target painter, translated to the row's top
// left and clipped to it: Qt's backing store already gives the flicker-free single
// copy a row buffer was for, and painting at the target's own pixel ratio keeps
// every pixel sharp at ratio 2. A row's place on the target is its tree top minus
// the window's top plus the target's y: tree and target coordinates are never
// mixed, so a scrolled tree paints each row where it is.
#include "smarttree/painting.h"

#include "general/guard.h"
#include "general/rounding.h"
#include "smarttree/core_check_images.h"
#include "smarttree/header.h"
#include "smarttree/rendering.h"
#include "smarttree/themes.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

Q_LOGGING_CATEGORY(lcTreePaint, "quellix.tree")

// Pascal's Round: halves to even.
int RoundHalfEven(double value)
{
    // nearbyint follows the current rounding mode, by default halves to even: 4.5 gives 4 and 5.5
    // gives 6. Button and tree line positions both go through here, so they round alike.
    return int(std::nearbyint(value));
}

TAlignment TreeAlignment(Qt::Alignment alignment)
{
    // Right is tested before centre, and whatever has neither flag counts as left justified.
    if (alignment & Qt::AlignRight)
        return taRightJustify;
    if (alignment & Qt::AlignHCenter)
        return taCenter;
    return taLeftJustify;
}

// A one-pixel dotted line or frame: every other pixel, in phase with the tree's
// own coordinates (origin: the tree coordinates of the canvas's (0, 0)), so that
// lines continue seamlessly across rows.
// The pixel ratio of the device a painter paints on (redirected painters included).
qreal CanvasRatio(const QPainter& canvas)
{
    const QPaintDevice* device = canvas.paintEngine() ? canvas.paintEngine()->paintDevice() : canvas.device();
    // The ratio is floored at 1, and a painter without a device also counts as 1, so sizes
    // multiplied by it do not shrink.
    return device ? std::max<qreal>(1.0, device->devicePixelRatioF()) : 1.0;
}

void DottedFill(QPainter& canvas, const QRect& r, const QColor& color, QPoint origin)
{
    if (r.isEmpty())
        return;
    // A 2 x 2 checkerboard texture: unlike the pattern brushes, textures scale with
    // the painter, so at pixel ratio 2 a dot is a logical pixel too.
    QImage texture(2, 2, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the texture is cleared before the two diagonal dots
    // are set; the other two pixels stay see-through and let the background show.
    texture.fill(Qt::transparent);
    texture.setPixelColor(0, 0, color);
    texture.setPixelColor(1, 1, color);
    canvas.save();
    // Moves the texture so that its corner falls on tree point (0, 0). A canvas pixel is then
    // coloured when the sum of its tree x and y is even: with origin (0, 19) and x = 8, canvas y 0
    // is tree y 19, sum 27, blank, and y 1 gives 28, a dot.
    canvas.setBrushOrigin(QPoint(-origin.x(), -origin.y()));
    canvas.fillRect(r, QBrush(texture));
    canvas.restore();
}

// A filled rectangle with a one-pixel border inside it, rounded with a radius.
void DrawSelectionRect(QPainter& canvas, const QRect& r, const QColor& brush, const QColor& pen, int radius)
{
    if (r.isEmpty())
        return;
    // Square corners need no antialiasing: a plain fill, then a border if there is a valid pen
    // colour that differs from the fill.
    if (radius <= 0) {
        canvas.fillRect(r, brush);
        if (pen.isValid() && pen != brush) {
            canvas.save();
            // Width 0 makes a cosmetic pen, one device pixel wide at whatever scale the painter
            // has.
            canvas.setPen(QPen(pen, 0));
            canvas.setBrush(Qt::NoBrush);
            // drawRect with a pen reaches one pixel past the rectangle's width and height, so the
            // size is cut by one to keep the border inside r.
            canvas.drawRect(r.adjusted(0, 0, -1, -1));
            canvas.restore();
        }
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(pen.isValid() ? QPen(pen, 1) : QPen(Qt::NoPen));
    canvas.setBrush(brush);
    // A pen of width 1 is centred on its path, so the path runs half a pixel inside: for a 10
    // pixel wide r it goes from 0.5 to 9.5 and the stroke fills exactly 0 to 10.
    canvas.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    canvas.restore();
}

// Whether a shown (visible, not filtered) sibling stands before the node: the
// backward counterpart of GetNextVisibleSiblingNoInit.
bool HasPreviousVisibleSibling(const TBaseVirtualTree* tree, PVirtualNode node)
{
    // Walks back to the nearest shown sibling, so the cost is the run of hidden siblings before
    // the node. The node must not be null.
    for (PVirtualNode run = node->PrevSibling; run; run = run->PrevSibling)
        if (tree->IsEffectivelyVisible(run))
            return true;
    return false;
}

}  // namespace


// ---------------------------------------------------------------------------
// Properties painting reads

TVTImageList* TBaseVirtualTree::Images() const
{
    // The slot is a QPointer to QObject, so a list that was deleted elsewhere reads as null here,
    // just like one that was not set.
    return qobject_cast<TVTImageList*>(m_images.data());
}

TVTImageList* TBaseVirtualTree::StateImages() const
{
    return qobject_cast<TVTImageList*>(m_stateImages.data());
}

namespace {

// Puts a list into one of the two image slots and ties its Changed signal to a repaint of the
// tree. The slot does not own the list.
void Listen(TBaseVirtualTree* tree, QPointer<QObject>& slot, TVTImageList* value)
{
    if (slot)
        QObject::disconnect(slot.data(), nullptr, tree, nullptr);
    slot = value;
    // The tree is the context object of the connection, so Qt drops it together with the tree; the
    // test inside covers a signal that arrives while the tree is already being torn down.
    if (value)
        QObject::connect(value, &TVTImageList::Changed, tree, [tree] {
            if (!tree->IsDestroying())
                tree->Invalidate();
        });
    // Repaints for a null value too, since images shown so far have to go.
    tree->Invalidate();
}

}  // namespace

void TBaseVirtualTree::SetImages(TVTImageList* value)
{
    if (value != Images())
        Listen(this, m_images, value);
}

void TBaseVirtualTree::SetStateImages(TVTImageList* value)
{
    if (value != StateImages())
        Listen(this, m_stateImages, value);
}

void TBaseVirtualTree::SetDropTarget(PVirtualNode node, TDropMode mode)
{
    // The root is not a row that can carry a mark, so it counts as no target, and below the mode
    // becomes dmNowhere whatever was passed.
    if (node == m_root)
        node = nullptr;
    if (node == m_dropTargetNode && mode == m_dropMode)
        return;
    // The old row is remembered because both rows need repainting: one loses the mark, the other
    // gains it. If just the mode changed, both are the same node.
    PVirtualNode old = m_dropTargetNode;
    m_dropTargetNode = node;
    m_dropMode = node ? mode : dmNowhere;
    InvalidateNode(old);
    InvalidateNode(node);
}

bool TBaseVirtualTree::PaintsFocused() const
{
    // With toPopupMode the tree paints in its focused colours and shows the focus rectangle
    // although the keyboard focus is elsewhere.
    return hasFocus() || m_options->PaintOptions().testFlag(toPopupMode);
}

int TBaseVirtualTree::CheckImageSize() const
{
    // The same 16 pixels at 96 dpi that hit tests and widths count for a check box.
    return ScaledPixels(16);
}

// ---------------------------------------------------------------------------
// Dispatchers

bool TBaseVirtualTree::DoGetCellIsEmpty(PVirtualNode node, TColumnIndex column)
{
    // Without a handler each cell counts as empty. PaintCell asks this for right-to-left cells
    // before it draws their vertical grid line.
    bool isEmpty = true;
    if (OnGetCellIsEmpty)
        OnGetCellIsEmpty(this, node, column, isEmpty);
    return isEmpty;
}

void TBaseVirtualTree::DoAfterCellPaint(QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                        const QRect& cellRect)
{
    if (OnAfterCellPaint)
        OnAfterCellPaint(this, canvas, node, column, cellRect);
}

void TBaseVirtualTree::DoAfterItemErase(QPainter& canvas, PVirtualNode node, const QRect& itemRect)
{
    if (OnAfterItemErase)
        OnAfterItemErase(this, canvas, node, itemRect);
}

void TBaseVirtualTree::DoAfterItemPaint(QPainter& canvas, PVirtualNode node, const QRect& itemRect)
{
    if (OnAfterItemPaint)
        OnAfterItemPaint(this, canvas, node, itemRect);
}

void TBaseVirtualTree::DoAfterPaint(QPainter& canvas)
{
    if (OnAfterPaint)
        OnAfterPaint(this, canvas);
}

void TBaseVirtualTree::DoBeforeCellPaint(QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                         TVTCellPaintMode mode, const QRect& cellRect, QRect& contentRect)
{
    // contentRect is the one rectangle a handler can change. PaintCell has placed the images by
    // then, so a change moves the highlight and the content but not the images.
    if (OnBeforeCellPaint)
        OnBeforeCellPaint(this, canvas, node, column, mode, cellRect, contentRect);
}

void TBaseVirtualTree::DoBeforeItemErase(QPainter& canvas, PVirtualNode node, const QRect& itemRect, QColor& color,
                                         TItemEraseAction& eraseAction)
{
    // Colour and action go by reference: PaintRowBackground reads both back after this call to
    // choose how to fill the row.
    if (OnBeforeItemErase)
        OnBeforeItemErase(this, canvas, node, itemRect, color, eraseAction);
}

bool TBaseVirtualTree::DoBeforeItemPaint(QPainter& canvas, PVirtualNode node, const QRect& itemRect)
{
    // A handler that sets this to true draws the row itself: PaintRows then skips the background
    // and the cells, but still calls DoAfterItemPaint and draws the drop mark.
    bool customDraw = false;
    if (OnBeforeItemPaint)
        OnBeforeItemPaint(this, canvas, node, itemRect, customDraw);
    return customDraw;
}

void TBaseVirtualTree::DoBeforePaint(QPainter& canvas)
{
    if (OnBeforePaint)
        OnBeforePaint(this, canvas);
}

void TBaseVirtualTree::DoBeforeDrawTreeLine(PVirtualNode node, int level, int& posX)
{
    // posX goes by reference, so a handler can shift the line of a single level; PaintTreeLines
    // works out both the upright and the arm from the returned value.
    if (OnBeforeDrawTreeLine)
        OnBeforeDrawTreeLine(this, node, level, posX);
}

bool TBaseVirtualTree::DoPaintBackground(QPainter& canvas, const QRect& r)
{
    // False lets PaintRows go on to PaintAreaBelowRows; true means the handler has filled the
    // area.
    bool handled = false;
    if (OnPaintBackground)
        OnPaintBackground(this, canvas, r, handled);
    return handled;
}

QString TBaseVirtualTree::DoGetImageText(PVirtualNode node, TVTImageKind kind, TColumnIndex column)
{
    QString text;
    if (OnGetImageText)
        OnGetImageText(this, node, kind, column, text);
    return text;
}

TVTImageList* TBaseVirtualTree::DoGetImageIndex(PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                                                bool& ghosted, int& index)
{
    // The result is null unless the extended handler supplies a list, and the caller then uses its
    // default. The extended handler wins when both are set; with neither, ghosted and index keep
    // the values the caller put in.
    TVTImageList* list = nullptr;
    if (OnGetImageIndexEx)
        OnGetImageIndexEx(this, node, kind, column, ghosted, index, list);
    else if (OnGetImageIndex)
        OnGetImageIndex(this, node, kind, column, ghosted, index);
    return list;
}

// ---------------------------------------------------------------------------
// Paint handler

void TBaseVirtualTree::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect updateRect = event->rect();
    Guard(lcTreePaint, "painting the tree", [&] { Paint(painter, updateRect); });
}

void TBaseVirtualTree::Paint(QPainter& canvas, const QRect& updateRect)
{
    // The device painted on: under QWidget::render the painter is redirected to it.
    m_paintScale = CanvasRatio(canvas);
    // Scale and theme are set before the rows are painted, because PaintRows reads the renderer's
    // button size for its layout and PaintCheckImage picks its image size by m_paintScale.
    m_renderer->SetScale(m_paintScale);
    m_renderer->SetTheme(ThemeModeFor(palette()));
    // PaintRows appends to this list, and one paint can call it twice, for the fixed and the
    // scrolled part; clearing here keeps just the texts of the current paint.
    m_emptyListTexts.clear();
    if (updateRect.isEmpty())
        return;
    PaintHeader(canvas, updateRect);
    const int headerHeight = HeaderHeightShown();
    // The rows' share of the viewport. The height is floored at 0 for a viewport lower than the
    // header.
    const QRect client(0, headerHeight, viewport()->width(), std::max(0, viewport()->height() - headerHeight));
    const QRect rows = updateRect.intersected(client);
    if (rows.isEmpty())
        return;
    // Stays 0 without columns or without visible fixed ones, and then a single scrolled part
    // covers the rows.
    int fixedWidth = 0;
    if (m_header->UseColumns())
        for (const TVirtualTreeColumn* c : m_header->Columns().GetVisibleColumns())
            if (c->Fixed())
                fixedWidth += c->Width();
    // Viewport to tree coordinates: below the header, scrolled (the fixed columns
    // only vertically).
    auto paintPart = [&](const QRect& part, bool scrolledHorizontally) {
        if (part.isEmpty())
            return;
        canvas.save();
        canvas.setClipRect(part);
        // With a header of 24, a vertical offset of -100 and a part starting at y 50, the window
        // starts at tree y 50 - 24 + 100 = 126. The part's own top left goes along as the target
        // point, so both describe the same pixel.
        const QRect window = part.translated(scrolledHorizontally ? -m_offsetX : 0, -headerHeight - m_offsetY);
        PaintRows(canvas, window, part.topLeft(), AllRowPaintOptions);
        canvas.restore();
    };
    if (fixedWidth <= 0) {
        paintPart(rows, true);
    } else {
        // The two parts meet at fixedWidth without overlapping, and each is clipped to itself, so
        // scrolled columns cannot run over the fixed ones. Each part is a full PaintRows call,
        // with its own before and after paint events.
        paintPart(rows.intersected(QRect(0, client.top(), fixedWidth, client.height())), false);
        paintPart(rows.intersected(QRect(fixedWidth, client.top(), std::max(0, client.width() - fixedWidth),
                                         client.height())),
                  true);
    }
    // The rubber band lies over the rows it crosses.
    PaintRubberBand(canvas, rows);
}

// ---------------------------------------------------------------------------
// Row painter

int TBaseVirtualTree::ComputeLineImages(PVirtualNode node, std::vector<quint8>& lineImages)
{
    // Fills lineImages with one code per indentation level, which PaintTreeLines draws, and
    // returns how many nodes on the path are selected. Codes: 0 nothing, 1 from the middle down
    // with an arm, 2 straight through, 3 through with an arm, 4 the arm alone, 5 from the top to
    // the middle with an arm.
    const TVTPaintOptions paint = m_options->PaintOptions();
    const bool showRoot = paint.testFlag(toShowRoot);
    const bool childrenAbove = paint.testFlag(toChildrenAbove);
    // The path from the top-level ancestor down to the node.
    std::vector<PVirtualNode> path;
    // The climb yields the node first and its top-level ancestor last; the reversal below makes
    // the index in the path equal the level.
    for (PVirtualNode run = node; run && run != m_root; run = run->Parent)
        path.push_back(run);
    std::reverse(path.begin(), path.end());
    int selectionLevel = 0;
    // A result above 0 lets PaintRows paint the row under rpoSelectedOnly, so a row below a
    // selected ancestor counts as well. With toChildrenAbove the node's own selection is left out.
    for (PVirtualNode run : path)
        if (run->Has(vsSelected) && (run != node || !childrenAbove))
            ++selectionLevel;

    // One entry per indentation level: the top level only with toShowRoot.
    const size_t first = showRoot ? 0 : 1;
    // A node on the third level gets three entries with toShowRoot and two without. A top-level
    // node without toShowRoot gets none, and so has no indentation, lines or button. The entries
    // are made even when lines are off, because PaintCell takes the indentation from their number.
    lineImages.assign(path.size() > first ? path.size() - first : 0, 0);
    if (lineImages.empty() || !paint.testFlag(toShowTreeLines))
        return selectionLevel;
    for (size_t i = 0; i < lineImages.size(); ++i) {
        // Entry i belongs to the ancestor on that level. The node's own entry carries an arm and
        // goes on down if a sibling follows; an ancestor's entry just carries its line past this
        // row to its next sibling, or is blank when there is none.
        PVirtualNode level = path[i + first];
        const bool following = GetNextVisibleSiblingNoInit(level) != nullptr;
        if (level == node)
            lineImages[i] = following ? 3 : 5;
        else
            lineImages[i] = following ? 2 : 0;
    }
    if (showRoot) {
        // The top level draws lines only with toShowRootTreeLines.
        if (!paint.testFlag(toShowRootTreeLines)) {
            // The entry is blanked, not removed, so the row keeps its indentation.
            lineImages[0] = 0;
        } else if (path.size() == 1) {
            // A top-level row may have nothing above it to connect to: the first of several gets
            // 1, a middle one 3, the last 5 and a lone one 4.
            const bool following = GetNextVisibleSiblingNoInit(node) != nullptr;
            const bool earlier = HasPreviousVisibleSibling(this, node);
            lineImages[0] = following ? (earlier ? 3 : 1) : (earlier ? 5 : 4);
        }
    }
    return selectionLevel;
}

int TBaseVirtualTree::GetCheckImage(PVirtualNode node)
{
    if (!node || node == m_root)
        return -1;
    // A disabled tree shows its check boxes disabled, whatever the node's own state.
    const bool enabled = !node->Has(vsDisabled) && isEnabled();
    return GetCheckImageIndex(TCheckType(node->CheckType), TCheckState(node->CheckState), enabled,
                              node == m_hotNode);
}

// Paints the rows that cross window, given in tree coordinates, so that the window's top left
// lands on targetPoint. It walks the visible nodes downwards from the one at the window's top,
// then fills what is left below them. A call made while painting is under way returns at once, so
// an event handler cannot start a nested paint.
void TBaseVirtualTree::PaintRows(QPainter& target, const QRect& window, QPoint targetPoint,
                                 TVTRowPaintOptions options)
{
    if (m_states.Contains(tsPainting) || window.isEmpty())
        return;
    // The state is cleared by the destructor below, on each way out, an exception included;
    // otherwise the entry test would block later paints.
    DoStateChange({tsPainting});
    struct TLeavePainting {
        TBaseVirtualTree* Tree;
        ~TLeavePainting() { Tree->DoStateChange({}, {tsPainting}); }
    } leavePainting{this};

    // Nothing lands outside the target rectangle, also of a row that starts above
    // the window or ends below it.
    target.save();
    // IntersectClip narrows the clip the caller has set instead of replacing it.
    target.setClipRect(QRect(targetPoint, window.size()), Qt::IntersectClip);
    // Declared after leavePainting and so destroyed before it: the painter is restored while
    // tsPainting is still set.
    struct TRestore {
        QPainter& Painter;
        ~TRestore() { Painter.restore(); }
    } restoreTarget{target};

    DoBeforePaint(target);
    const TVTPaintOptions paint = m_options->PaintOptions();
    // toHideSelection takes effect just without focus, toAlwaysHideSelection at any time. Dropping
    // the flag here reaches the row background, the cell highlight and the choice of column colour
    // together.
    if (paint.testFlag(toAlwaysHideSelection) || (!hasFocus() && paint.testFlag(toHideSelection)))
        options &= ~TVTRowPaintOptions(rpoSelection);
    if (paint.testFlag(toHideFocusRect))
        options &= ~TVTRowPaintOptions(rpoFocusRect);

    const QColor background = m_colors->TreeBackgroundColor();
    const int buttonHeight = m_renderer->ButtonSize().height();
    // Centres the button in one indentation step: an indent of 18 and a button of 9 give 4.5,
    // rounded to 4, plus 1 = 5.
    const int baseButtonX = RoundHalfEven((m_indent - m_renderer->ButtonSize().width()) / 2.0) + 1;
    // The root's total height includes its own node height, which is not a row, so it is taken
    // off. The subtraction runs in 64 bits before the result is narrowed.
    const int rowsHeight = int(qint64(m_root->TotalHeight) - m_root->NodeHeight);

    int nodeTop = 0;
    // A window that starts below the last row gets no node; the loop is skipped and the whole
    // window is treated as the area below the rows.
    PVirtualNode node = window.top() < rowsHeight ? GetNodeAt(0, window.top(), false, nodeTop) : nullptr;
    // The row's place on the target follows from its tree top: never the tree top itself.
    int targetY = targetPoint.y() + (node ? nodeTop - window.top() : 0);
    // treeY and targetY advance together by each row's height. With a node top of 90, a window top
    // of 100 and a target y of 24, the row starts at target y 14 and the clip hides its first 10
    // pixels, while treeY stays 90 to keep dotted lines in phase.
    int treeY = nodeTop;
    const int targetBottom = targetPoint.y() + window.height();
    std::vector<quint8> lineImages;

    while (node && targetY < targetBottom) {
        const int selectionLevel = ComputeLineImages(node, lineImages);
        // Initialisation comes before the height, the alignment, the check type and the flags are
        // read for painting below, so the row is drawn with the values it leaves behind.
        if (!node->Has(vsInitialized))
            InitNode(node);
        const int rowHeight = GetNodeHeight(node);
        // A row left out here still moves targetY and treeY on below, so selected rows keep their
        // places and gaps stay between them.
        if (!options.testFlag(rpoSelectedOnly) || selectionLevel > 0) {
            target.save();
            // From here to the restore, (0, 0) is the row's top left; each rectangle handed to the
            // row and cell steps is in these coordinates.
            target.translate(targetPoint.x(), targetY);
            const QRect rowRect(0, 0, window.width(), rowHeight);
            target.setClipRect(rowRect, Qt::IntersectClip);
            target.setFont(font());
            // The row starts empty (what an owner that draws the row itself gets).
            target.fillRect(rowRect, background);

            TVTCellPaintInfo info;
            info.Canvas = &target;
            info.Node = node;
            info.TreeOrigin = QPoint(window.left(), treeY);
            const int levels = int(lineImages.size());
            // The button sits in the node's own level: a base of 5, an indent of 18 and three
            // levels give 5 + 36 = 41. Without levels the value falls a step too far left, but
            // PaintCell then draws no button.
            info.ButtonX = paint.testFlag(toFixedIndent) ? baseButtonX : baseButtonX + m_indent * (levels - 1);
            // The row's vertical reference line and the expand button's top.
            int vAlign = 0;
            switch (m_nodeAlignment) {
            case naFromBottom: vAlign = rowHeight - node->Align; break;
            case naFromTop: vAlign = node->Align; break;
            case naProportional:
            default:
                // Align is a percentage of the free height here. For a list 16 high in a row of 20
                // with Align 50 this gives 4 * 50 / 100 + 8 = 10, the middle of the row. The
                // normal images decide, then the state images, then the button, and without these
                // the bare row height.
                if (const TVTImageList* list = Images() ? Images() : StateImages())
                    vAlign = MulDiv(rowHeight - list->Height(), node->Align, 100) + list->Height() / 2;
                else if (paint.testFlag(toShowButtons))
                    vAlign = MulDiv(rowHeight - buttonHeight, node->Align, 100) + buttonHeight / 2;
                else
                    vAlign = MulDiv(rowHeight, node->Align, 100);
                break;
            }
            info.VAlign = vAlign;
            // An odd button height takes one pixel more off: VAlign 10 and a height of 9 give 10 -
            // 4 - 1 = 5, so the button covers 5 to 13 with its middle at 9, just where
            // PaintTreeLines draws the arm at VAlign - 1.
            info.ButtonY = vAlign - buttonHeight / 2 - buttonHeight % 2;

            if (!DoBeforeItemPaint(target, node, rowRect)) {
                PaintRowBackground(target, node, rowRect, options);
                auto paintCell = [&](TVTCellPaintInfo& cell) {
                    PaintCell(cell, options, lineImages, window);
                };
                if (m_header->UseColumns()) {
                    TVirtualTreeColumns& columns = m_header->Columns();
                    TColumnIndex column = columns.FirstShownColumn();
                    while (column >= 0) {
                        const TVirtualTreeColumn* c = columns[column];
                        const int left = c->Left();
                        // Columns come from left to right, so the first one that starts beyond the
                        // window ends the row.
                        if (left >= window.left() + window.width())
                            break;
                        // The same info serves each cell of the row. Column, position and cell
                        // rectangle are set anew here and PaintCell resets what it derives from
                        // them, while VAlign and the button position are the row's and must not be
                        // changed by a cell.
                        info.Column = column;
                        info.Position = c->Position();
                        // From tree to row coordinates: a column at 200 in a window that starts at
                        // 150 begins at 50. For a column cut off on the left the value is
                        // negative.
                        info.CellRect = QRect(left - window.left(), 0, c->Width(), rowHeight);
                        // Fetched before the cell is painted, because PaintCell shrinks CellRect
                        // for the grid lines. The width test below skips columns that end left of
                        // the window but still moves on to the next.
                        const TColumnIndex next = GetNextPaintColumn(info);
                        if (left + info.CellRect.width() > window.left())
                            paintCell(info);
                        column = next;
                    }
                } else {
                    info.Column = NoColumn;
                    info.Position = 0;
                    // The single cell starts at tree x 0 and reaches at least to the window's
                    // right edge, so backgrounds and grid lines have no gap when the window is
                    // wider than the content.
                    const int width = std::max({window.left() + window.width(), m_rangeX, ClientWidth()});
                    info.CellRect = QRect(-window.left(), 0, width, rowHeight);
                    paintCell(info);
                }
            }
            DoAfterItemPaint(target, node, rowRect);
            // Comes after the cells and the item event so that the mark lies on top, also on a row
            // a handler has drawn itself.
            if (node == m_dropTargetNode && paint.testFlag(toShowDropmark) && options.testFlag(rpoDropMark))
                PaintDropMark(target, rowRect);
            target.restore();
        }
        targetY += rowHeight;
        treeY += rowHeight;
        node = GetNextVisible(node);
    }

    // The area below the last row.
    if (targetY < targetBottom) {
        // Also reached when there are no rows: targetY is then still the target's top, and the
        // area is the whole window.
        const QRect area(0, 0, window.width(), targetBottom - targetY);
        target.save();
        target.translate(targetPoint.x(), targetY);
        target.setClipRect(area, Qt::IntersectClip);
        if (!DoPaintBackground(target, area))
            PaintAreaBelowRows(target, area, QPoint(window.left(), treeY), options);
        target.restore();
    }

    // An empty list shows its message centred in the painted area.
    if (m_root->ChildCount == 0 && !m_emptyListMessage.isEmpty()) {
        target.save();
        target.setFont(font());
        target.setPen(ResolveTreeColor(clGrayText, palette()));
        target.setBrush(Qt::NoBrush);
        m_emptyListTexts << DrawTextCentred(target, QRect(targetPoint, window.size()), m_emptyListMessage);
        target.restore();
    }
    // Runs before the two guards end, so a handler still draws inside the target rectangle's clip
    // and with tsPainting set.
    DoAfterPaint(target);
}

// Paints one cell in two stages. First it lays out check box, state image and normal image and
// narrows ContentRect to what they leave; then it paints from back to front: grid lines,
// highlight, tree lines, button, check box, images, content. CellRect and ContentRect change on
// the way, so the order of the steps matters.
void TBaseVirtualTree::PaintCell(TVTCellPaintInfo& info, TVTRowPaintOptions rowOptions,
                                 const std::vector<quint8>& lineImages, const QRect& window)
{
    QPainter& canvas = *info.Canvas;
    PVirtualNode node = info.Node;
    const TVTPaintOptions paint = m_options->PaintOptions();
    const TVTSelectionOptions selection = m_options->SelectionOptions();
    const bool useColumns = m_header->UseColumns();
    const TVirtualTreeColumn* column = useColumns ? m_header->Columns()[info.Column] : nullptr;
    const bool selected = node->Has(vsSelected);
    const bool isMain = !useColumns || info.Column == m_header->MainColumn();
    if (useColumns && (!column || !column->Visible()))
        return;
    if (!isMain && rowOptions.testFlag(rpoMainColumnOnly))
        return;

    // The column colour is dropped where it would hide something already painted: the full-row
    // selection or, with coParentColor, the row's band. Without columns there is no colour to use.
    info.PaintOptions = rowOptions;
    if (!useColumns || (selected && selection.testFlag(toFullRowSelect) && rowOptions.testFlag(rpoSelection)) ||
        (column && column->Options().testFlag(coParentColor)))
        info.PaintOptions &= ~TVTRowPaintOptions(rpoColumnColor);
    info.Alignment = column ? column->Alignment() : TreeAlignment(m_alignment);
    info.BidiMode = column ? column->BiDiMode() : (layoutDirection() == Qt::RightToLeft ? bdRightToLeft : bdLeftToRight);
    const bool rtl = info.BidiMode != bdLeftToRight;

    // The margin goes on the side where reading starts: the right for right-to-left cells,
    // otherwise the left.
    info.ContentRect = info.CellRect;
    if (rtl)
        info.ContentRect.setRight(info.ContentRect.right() - m_margin);
    else
        info.ContentRect.setLeft(info.ContentRect.left() + m_margin);
    info.NodeWidth = GetNodeWidth(node, info.Column);
    // Cleared because info still holds the previous cell's images; a leftover index would paint
    // that cell's check box or image here.
    for (TVTImageInfo& image : info.ImageInfo)
        image = TVTImageInfo();

    // Check box, state image and normal image, in this order, each followed by 2 pixels.
    auto place = [&](TVTImageInfo& image, QSize size) {
        // Each image takes its place from the reading side of ContentRect. A 16 pixel image with a
        // content left of 4 goes to 4 and leaves the content at 22; right to left with a content
        // right of 99 it goes to 84 and leaves 81.
        if (rtl) {
            image.XPos = info.ContentRect.right() + 1 - size.width();
            info.ContentRect.setRight(info.ContentRect.right() - (size.width() + 2));
        } else {
            image.XPos = info.ContentRect.left();
            info.ContentRect.setLeft(info.ContentRect.left() + size.width() + 2);
        }
        image.YPos = info.CellRect.top() + info.VAlign - size.height() / 2;
    };
    // Check boxes belong to the main column. A negative index takes no room, so the images that
    // follow move up.
    if (isMain && m_options->MiscOptions().testFlag(toCheckSupport) && node->CheckType != ctNone) {
        TVTImageInfo& check = info.ImageInfo[iiCheck];
        check.Index = GetCheckImage(node);
        if (check.Index >= 0)
            place(check, QSize(CheckImageSize(), CheckImageSize()));
    }
    if (TVTImageList* states = StateImages()) {
        GetPaintImageIndex(info, ikState, iiState, states);
        if (info.ImageInfo[iiState].Index >= 0)
            place(info.ImageInfo[iiState], info.ImageInfo[iiState].Images->DrawSize(m_stateImagesWidth));
    }
    if (TVTImageList* images = Images()) {
        // A handler is told whether the node is selected by the kind it gets, so it can return
        // another picture for selected nodes.
        GetPaintImageIndex(info, selected ? ikSelected : ikNormal, iiNormal, images);
        if (info.ImageInfo[iiNormal].Index >= 0)
            place(info.ImageInfo[iiNormal], info.ImageInfo[iiNormal].Images->DrawSize(m_imagesWidth));
    }
    if (isMain) {
        // The images were laid out as if there were no indentation, so they and the content now
        // move by the same distance. With an indent of 18 and two levels, an image at 4 goes to
        // 40; toFixedIndent gives each node one step whatever its level.
        const int shift = m_indent * (paint.testFlag(toFixedIndent) ? 1 : int(lineImages.size()));
        if (rtl)
            info.ContentRect.setRight(info.ContentRect.right() - shift);
        else
            info.ContentRect.setLeft(info.ContentRect.left() + shift);
        for (TVTImageInfo& image : info.ImageInfo)
            if (image.Index >= 0)
                image.XPos += rtl ? -shift : shift;
    }

    canvas.save();
    // The clip is taken from the full cell, before the grid lines shrink CellRect, so the lines
    // themselves stay inside it. Without columns the row's clip is enough.
    if (useColumns)
        canvas.setClipRect(info.CellRect, Qt::IntersectClip);

    if (rowOptions.testFlag(rpoGridLines)) {
        const QColor grid = m_colors->Resolved(ciGridLineColor);
        if (paint.testFlag(toShowHorzGridLines)) {
            // DrawDottedHLine takes its colour from the canvas's pen, so the pen has to be set
            // first.
            canvas.setPen(grid);
            DrawDottedHLine(info, info.CellRect.left(), info.CellRect.right(), info.CellRect.bottom());
            // Takes the line's pixel row away from the cell, or the highlight painted next would
            // cover it: in a row of 20 the line is at y 19 and the cell now ends at 18.
            info.CellRect.setBottom(info.CellRect.bottom() - 1);
            info.ContentRect.setBottom(info.ContentRect.bottom() - 1);
        }
        if (useColumns && paint.testFlag(toShowVertGridLines)) {
            // No vertical line for the last column under hoAutoResize, nor for a scrolled column
            // that ends exactly at the window's right edge; nor for a right-to-left cell reported
            // as empty. Where no line is drawn, the cell keeps its full width.
            const bool lastWithAutoResize = m_header->Options().testFlag(hoAutoResize) &&
                                            info.Column == m_header->Columns().LastShownColumn();
            const bool endsAtWindow = info.CellRect.left() + info.CellRect.width() == window.width() &&
                                      !column->Options().testFlag(coFixed);
            if (!lastWithAutoResize && !endsAtWindow && (!rtl || !DoGetCellIsEmpty(node, info.Column))) {
                canvas.setPen(grid);
                DrawDottedVLine(info, info.CellRect.top(), info.CellRect.bottom(), info.CellRect.right());
                info.CellRect.setRight(info.CellRect.right() - 1);
                info.ContentRect.setRight(info.ContentRect.right() - 1);
            }
        }
    }

    // Lies under the tree lines, the button and the images painted below, and also raises the
    // before-paint event, which may still change ContentRect.
    PaintCellHighlight(info);

    if (isMain) {
        if (paint.testFlag(toShowTreeLines))
            PaintTreeLines(info, info.VAlign, m_indent, lineImages);
        const bool buttonShown = paint.testFlag(toShowButtons) && node->Has(vsHasChildren) &&
                                 !(node->Has(vsAllChildrenHidden) &&
                                   m_options->AutoOptions().testFlag(toAutoHideButtons));
        // No levels means a top-level node without toShowRoot, which has no indentation for a
        // button to stand in.
        if (buttonShown && !lineImages.empty())
            PaintExpandButton(canvas, node, info.CellRect, info.ButtonX, info.ButtonY);
        if (info.ImageInfo[iiCheck].Index >= 0)
            PaintCheckImage(canvas, info, selected);
    }
    // Outside the main column test: a handler can give images to cells of other columns too.
    if (info.ImageInfo[iiState].Index >= 0)
        PaintImage(info, iiState, false);
    if (info.ImageInfo[iiNormal].Index >= 0)
        PaintImage(info, iiNormal, true);

    // The extra save keeps pen, font or clip changes made by the content away from the after-paint
    // event, which gets CellRect without its grid lines.
    canvas.save();
    PaintCellContent(info);
    canvas.restore();
    DoAfterCellPaint(canvas, node, info.Column, info.CellRect);
    canvas.restore();
}

TColumnIndex TBaseVirtualTree::GetNextPaintColumn(TVTCellPaintInfo& info)
{
    // A negative result ends the column loop in PaintRows.
    return m_header->Columns().ShownColumnRightOf(info.Column);
}

void TBaseVirtualTree::PaintRowBackground(QPainter& canvas, PVirtualNode node, const QRect& rowRect,
                                          TVTRowPaintOptions options)
{
    const QColor original = m_colors->TreeBackgroundColor();
    QColor color = original;
    TItemEraseAction action = eaDefault;
    DoBeforeItemErase(canvas, node, rowRect, color, action);
    // Bands apply just when the handler left the colour as it was, so a colour it chose wins.
    if (color == original &&
        (m_colors->OddRowColor() != clNone || m_colors->EvenRowColor() != clNone)) {
        // Bands follow the top-level rows; children share their top-level row's band.
        PVirtualNode top = node;
        while (top->Parent && top->Parent != m_root)
            top = top->Parent;
        // The index counts from 0, so the first top-level row gets the odd colour, the second the
        // even one. If just one of the two is set and the other resolves to an invalid colour,
        // those rows keep the background.
        const QColor band = m_colors->Resolved(GetRootRowIndex(top) % 2 == 0 ? ciOddRowColor : ciEvenRowColor);
        if (band.isValid())
            color = band;
    }
    switch (action) {
    case eaColor:
        canvas.fillRect(rowRect, color);
        break;
    case eaNone:
        // Leaves the plain background that PaintRows laid down before the row's events.
        break;
    case eaDefault:
    default: {
        canvas.fillRect(rowRect, color);
        const TVTPaintOptions paint = m_options->PaintOptions();
        // Fills the selection across the whole row, beyond the last column as well. The blended
        // form is left to PaintCellHighlight, because a translucent colour laid on twice would
        // come out stronger.
        if (options.testFlag(rpoSelection) && m_options->SelectionOptions().testFlag(toFullRowSelect) &&
            node->Has(vsSelected) && !paint.testFlag(toUseBlendedSelection)) {
            QRect r = rowRect;
            // The last pixel row is kept free for the horizontal grid line that PaintCell draws
            // later.
            if (paint.testFlag(toShowHorzGridLines))
                r.setBottom(r.bottom() - 1);
            const bool focused = PaintsFocused();
            DrawSelectionRect(canvas, r,
                              m_colors->Resolved(focused ? ciFocusedSelectionColor : ciUnfocusedSelectionColor),
                              m_colors->Resolved(focused ? ciFocusedSelectionBorderColor
                                                         : ciUnfocusedSelectionBorderColor),
                              int(m_selectionCurveRadius));
        }
        break;
    }
    }
    DoAfterItemErase(canvas, node, rowRect);
}

void TBaseVirtualTree::PaintCellHighlight(TVTCellPaintInfo& info)
{
    QPainter& canvas = *info.Canvas;
    PVirtualNode node = info.Node;
    const TVTPaintOptions paint = m_options->PaintOptions();
    const TVTMiscOptions misc = m_options->MiscOptions();
    const bool fullRow = m_options->SelectionOptions().testFlag(toFullRowSelect);
    const bool gridExtensions = misc.testFlag(toGridExtensions);
    // The column colour goes down first, then the event, then the selection, so what a handler
    // draws here lies over the colour and under the highlight.
    if (info.PaintOptions.testFlag(rpoColumnColor))
        if (const TVirtualTreeColumn* c = m_header->Columns()[info.Column])
            canvas.fillRect(info.CellRect, ResolveTreeColor(c->Color(), palette()));
    canvas.setFont(font());
    DoBeforeCellPaint(canvas, node, info.Column, cpmPaint, info.CellRect, info.ContentRect);

    // Starts as the content area and is narrowed to the node's width on the side the alignment
    // gives. With toGridExtensions or toFullRowSelect the cell rectangle replaces it below.
    QRect highlight = info.ContentRect;
    if (!gridExtensions) {
        switch (info.Alignment) {
        case taLeftJustify:
            highlight.setWidth(std::min(highlight.width(), info.NodeWidth));
            break;
        case taRightJustify:
            // Content 0 to 99 and a node width of 30 give a left of 100 - 30 = 70; the maximum
            // keeps a wider node inside the content area.
            highlight.setLeft(std::max(highlight.left(), highlight.right() + 1 - info.NodeWidth));
            break;
        case taCenter:
            // A content width of 100 and a node width of 30 move the left by 35. A node wider than
            // the content keeps the full content area.
            if (highlight.width() > info.NodeWidth) {
                highlight.setLeft(highlight.left() + (highlight.width() - info.NodeWidth) / 2);
                highlight.setWidth(info.NodeWidth);
            }
            break;
        }
    }
    const bool focused = PaintsFocused();
    if (info.PaintOptions.testFlag(rpoSelection) && (info.Column == m_focusedColumn || fullRow)) {
        QColor brush, pen;
        // The drop colours win over the selection's. A drop above or below an unselected node
        // colours nothing here; PaintDropMark shows it as a line. When no case applies, brush
        // stays invalid and the fill below is skipped.
        if (node == m_dropTargetNode && (m_dropMode == dmOnNode || node->Has(vsSelected))) {
            brush = m_colors->Resolved(ciDropTargetColor);
            pen = m_colors->Resolved(ciDropTargetBorderColor);
        } else if (node->Has(vsSelected)) {
            brush = m_colors->Resolved(focused ? ciFocusedSelectionColor : ciUnfocusedSelectionColor);
            pen = m_colors->Resolved(focused ? ciFocusedSelectionBorderColor : ciUnfocusedSelectionBorderColor);
        }
        if (gridExtensions || fullRow)
            highlight = info.CellRect;
        if (brush.isValid() && !highlight.isEmpty()) {
            if (paint.testFlag(toUseBlendedSelection)) {
                QColor blend = brush;
                blend.setAlpha(m_selectionBlendFactor);
                // The blended form has no border or round corners, and the cut to the cell keeps
                // it off the grid lines that CellRect no longer includes.
                canvas.fillRect(highlight.intersected(info.CellRect), blend);
            } else {
                DrawSelectionRect(canvas, highlight, brush, pen, int(m_selectionCurveRadius));
            }
        }
    }
    if (node == m_focusedNode && (info.Column == m_focusedColumn || fullRow) &&
        info.PaintOptions.testFlag(rpoFocusRect) && focused) {
        const QRect r = gridExtensions ? info.CellRect : info.ContentRect;
        const QColor color = palette().color(QPalette::Text);
        // Four strips one pixel thick form the frame. They share the tree's dot phase, so where
        // two meet in a corner they agree on whether there is a dot.
        DottedFill(canvas, QRect(r.left(), r.top(), r.width(), 1), color, info.TreeOrigin);
        DottedFill(canvas, QRect(r.left(), r.bottom(), r.width(), 1), color, info.TreeOrigin);
        DottedFill(canvas, QRect(r.left(), r.top(), 1, r.height()), color, info.TreeOrigin);
        DottedFill(canvas, QRect(r.right(), r.top(), 1, r.height()), color, info.TreeOrigin);
    }
}

void TBaseVirtualTree::DrawDottedHLine(const TVTCellPaintInfo& info, int left, int right, int y)
{
    // Both ends belong to the line and may come in either order, since the QRect made from two
    // points includes both.
    DottedFill(*info.Canvas, QRect(QPoint(std::min(left, right), y), QPoint(std::max(left, right), y)),
               info.Canvas->pen().color(), info.TreeOrigin);
}

void TBaseVirtualTree::DrawDottedVLine(const TVTCellPaintInfo& info, int top, int bottom, int x)
{
    DottedFill(*info.Canvas, QRect(QPoint(x, std::min(top, bottom)), QPoint(x, std::max(top, bottom))),
               info.Canvas->pen().color(), info.TreeOrigin);
}

void TBaseVirtualTree::PaintTreeLines(const TVTCellPaintInfo& info, int vAlign, int indentSize,
                                      const std::vector<quint8>& lineImages)
{
    QPainter& canvas = *info.Canvas;
    // Sets the colour for the whole loop: the two line helpers read it from the pen.
    canvas.setPen(m_colors->Resolved(m_lineMode == lmBands ? ciGridLineColor : ciTreeLineColor));
    const bool showRoot = m_options->PaintOptions().testFlag(toShowRoot);
    const int top = info.CellRect.top();
    const int bottom = info.CellRect.bottom();
    // One above VAlign, level with the middle of the expand button.
    const int y = top + vAlign - 1;
    for (int i = 0; i < int(lineImages.size()); ++i) {
        int posX = info.CellRect.left() + i * indentSize;
        // The handler gets the node's real level: without toShowRoot entry 0 stands for level 1.
        DoBeforeDrawTreeLine(info.Node, showRoot ? i : i + 1, posX);
        // The middle of the level's step, with halves to even: an indent of 18 gives 9, one of 17
        // gives 8 and one of 19 gives 10. The arm runs from there to the step's last pixel.
        const int x = posX + RoundHalfEven(indentSize * 0.5);
        const int right = posX + indentSize - 1;
        switch (lineImages[size_t(i)]) {
        case 1:
            DrawDottedVLine(info, y, bottom, x);
            DrawDottedHLine(info, x, right, y);
            break;
        case 2:
            DrawDottedVLine(info, top, bottom, x);
            break;
        case 3:
            DrawDottedVLine(info, top, bottom, x);
            DrawDottedHLine(info, x, right, y);
            break;
        case 4:
            DrawDottedHLine(info, x, right, y);
            break;
        case 5:
            DrawDottedVLine(info, top, y, x);
            DrawDottedHLine(info, x, right, y);
            break;
        // Codes 6 and 7 stand at the left edge of the level instead of its middle; 7 also closes
        // the level along the row's bottom.
        case 6:
            DrawDottedVLine(info, top, bottom, posX);
            break;
        case 7:
            DrawDottedVLine(info, top, bottom, posX);
            DrawDottedHLine(info, posX, right, bottom);
            break;
        default:
            break;
        }
    }
}

void TBaseVirtualTree::PaintExpandButton(QPainter& canvas, PVirtualNode node, const QRect& cellRect, int buttonX,
                                         int buttonY)
{
    const QSize size = m_renderer->ButtonSize();
    const QRect r(cellRect.left() + buttonX, cellRect.top() + buttonY, size.width(), size.height());
    // The button lights up just with toHotTrack, while GetCheckImage passes on the hot state
    // without asking for that option.
    const bool hot = m_options->PaintOptions().testFlag(toHotTrack) && node == m_hotNode;
    m_renderer->DrawButton(canvas, r, node->Has(vsExpanded), hot);
}

void TBaseVirtualTree::PaintCheckImage(QPainter& canvas, const TVTCellPaintInfo& info, bool /*selected*/)
{
    const TVTImageInfo& image = info.ImageInfo[iiCheck];
    if (image.Index < 0)
        return;
    const int size = CheckImageSize();
    const QRect box(image.XPos, image.YPos, size, size);
    if (const TCheckImageList* list = GetCheckImageList(m_checkImageKind)) {
        canvas.save();
        if (image.Ghosted)
            canvas.setOpacity(canvas.opacity() * 0.5);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is requested in device pixels and drawn into a box of logical ones: a size of
        // 16 at ratio 1.25 asks for 20 pixels, so it is not scaled up from a smaller picture.
        canvas.drawImage(box, list->Image(image.Index, int(std::ceil(size * m_paintScale))));
        canvas.restore();
        return;
    }
    // The system kind: the style's own radio buttons and check boxes. Index - 1 in
    // rows of four (normal, hot, pressed, disabled): radio buttons unchecked and
    // checked, then check boxes unchecked, checked and mixed.
    if (image.Index < 1 || image.Index > 20)
        return;
    // Index 14, for example, gives k = 13: not a radio button, 13 % 4 = 1 is hot and 13 / 4 = 3 is
    // a checked check box.
    const int k = image.Index - 1;
    const bool radio = k < 8;
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = box;
    // initFrom copies the tree's own state, such as focus and mouse over; it is cleared so that
    // the index alone decides how the box looks.
    option.state = QStyle::State_None;
    switch (k % 4) {
    case 1: option.state |= QStyle::State_Enabled | QStyle::State_MouseOver; break;
    case 2: option.state |= QStyle::State_Enabled | QStyle::State_Sunken; break;
    // Adds no State_Enabled flag and switches the palette as well, for styles that take their
    // colours from it.
    case 3: option.palette.setCurrentColorGroup(QPalette::Disabled); break;
    default: option.state |= QStyle::State_Enabled; break;
    }
    const int row = k / 4;  // 0, 1 radio; 2, 3, 4 check box
    if (row == 1 || row == 3)
        option.state |= QStyle::State_On;
    else if (row == 4)
        option.state |= QStyle::State_NoChange;
    else
        option.state |= QStyle::State_Off;
    style()->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option, &canvas,
                           this);
}

void TBaseVirtualTree::GetPaintImageIndex(TVTCellPaintInfo& info, TVTImageKind kind, int slot,
                                          TVTImageList* defaultImages)
{
    TVTImageInfo& image = info.ImageInfo[size_t(slot)];
    // These defaults hold when no handler answers: the index stays -1, so the image is neither
    // given room nor painted.
    bool ghosted = false;
    int index = -1;
    TVTImageList* list = DoGetImageIndex(info.Node, kind, info.Column, ghosted, index);
    // A list from the handler replaces the default for this image alone. Without either list the
    // index is forced to -1, so an index of 0 or more guarantees a list to draw from.
    image.Images = list ? list : defaultImages;
    image.Index = image.Images ? index : -1;
    image.Ghosted = ghosted;
}

void TBaseVirtualTree::PaintImage(TVTCellPaintInfo& info, int slot, bool withOverlay)
{
    TVTImageInfo& image = info.ImageInfo[size_t(slot)];
    if (image.Index < 0 || !image.Images)
        return;
    // The overlay is asked for at paint time and takes no room of its own, since it is drawn over
    // the normal image. The state image is painted without one, and the slot is then marked empty.
    TVTImageInfo& overlay = info.ImageInfo[iiOverlay];
    if (withOverlay)
        GetPaintImageIndex(info, ikOverlay, iiOverlay, Images());
    else
        overlay.Index = -1;
    const TVTPaintOptions paint = m_options->PaintOptions();
    const bool fullRow = m_options->SelectionOptions().testFlag(toFullRowSelect);
    const bool gridExtensions = m_options->MiscOptions().testFlag(toGridExtensions);
    TVTImageEffect effect = ieNormal;
    // Disabled outranks shadowed. Shadowing needs toUseBlendedImages, then the focus or
    // toGhostedIfUnfocused, and an image that is ghosted or belongs to a selected node whose
    // highlight does not fill the cell.
    if (info.Node->Has(vsDisabled) || !isEnabled())
        effect = ieDisabled;
    else if (paint.testFlag(toUseBlendedImages) && (hasFocus() || paint.testFlag(toGhostedIfUnfocused)) &&
             (image.Ghosted || (info.Node->Has(vsSelected) && !fullRow && !gridExtensions)))
        effect = ieShadowed;
    // The same width PaintCell gave to DrawSize for this slot, so the picture fits the room
    // reserved for it.
    const int drawWidth = slot == iiState ? m_stateImagesWidth : m_imagesWidth;
    image.Images->Draw(*info.Canvas, image.XPos, image.YPos, image.Index, effect, drawWidth);
    if (withOverlay && overlay.Index >= 0 && overlay.Images)
        overlay.Images->Draw(*info.Canvas, image.XPos, image.YPos, overlay.Index, effect, drawWidth);
}

void TBaseVirtualTree::PaintDropMark(QPainter& canvas, const QRect& rowRect)
{
    // A drop on the node itself has no line; PaintCellHighlight shows it with the drop target
    // colours.
    if (m_dropMode != dmAbove && m_dropMode != dmBelow)
        return;
    m_renderer->DrawRowDropMark(canvas, rowRect, m_dropMode == dmAbove, m_colors->Resolved(ciDropMarkColor));
}

// Paints nothing here. PaintCell calls it with ContentRect reduced to what margin, images,
// indentation and grid lines have left.
void TBaseVirtualTree::PaintCellContent(TVTCellPaintInfo&)
{
}

void TBaseVirtualTree::PaintAreaBelowRows(QPainter& canvas, const QRect& area, QPoint treeOrigin,
                                          TVTRowPaintOptions options)
{
    const QColor background = m_colors->TreeBackgroundColor();
    // Without columns there are no column colours or vertical lines to carry on downwards.
    if (!m_header->UseColumns()) {
        canvas.fillRect(area, background);
        return;
    }
    const TVTPaintOptions paint = m_options->PaintOptions();
    const bool gridLines = options.testFlag(rpoGridLines) && paint.testFlag(toShowVertGridLines) &&
                           paint.testFlag(toFullVertGridLines);
    TVirtualTreeColumns& columns = m_header->Columns();
    const TColumnIndex last = columns.LastShownColumn();
    int right = area.left();
    for (TColumnIndex column = columns.FirstShownColumn(); column >= 0; column = columns.ShownColumnRightOf(column)) {
        const TVirtualTreeColumn* c = columns[column];
        // From tree to area coordinates, the same shift as for the cells above, so the colours and
        // lines continue the columns exactly.
        const QRect r(c->Left() - treeOrigin.x(), area.top(), c->Width(), area.height());
        // Kept up to date before the tests below, so after the loop it marks where the columns
        // end. If the loop stops at a column beyond the area, right lies past the area's edge and
        // no rest is filled.
        right = r.left() + r.width();
        if (right <= area.left())
            continue;
        if (r.left() >= area.left() + area.width())
            break;
        canvas.fillRect(r, c->Options().testFlag(coParentColor) ? background : ResolveTreeColor(c->Color(), palette()));
        // Skips the last column under hoAutoResize as PaintCell does, so no line starts below a
        // cell that has none.
        if (gridLines && !(column == last && m_header->Options().testFlag(hoAutoResize)))
            DottedFill(canvas, QRect(r.right(), r.top(), 1, r.height()), m_colors->Resolved(ciGridLineColor),
                       treeOrigin);
    }
    if (right < area.left() + area.width())
        canvas.fillRect(QRect(right, area.top(), area.left() + area.width() - right, area.height()), background);
}

QSize TBaseVirtualTree::GetCellContentMargin(PVirtualNode node, TColumnIndex column, int kind)
{
    // The margin comes from the before-paint handler alone, so without one it is zero.
    if (!OnBeforeCellPaint || !node)
        return QSize(0, 0);
    // The cell as the row painter hands it over: row coordinates, the row's height.
    const TVirtualTreeColumn* c = m_header->Columns()[column];
    // Without a column the cell is as wide as PaintCell's single cell can at least be, and the
    // height is kept at 1 or more so that the rectangle is not empty.
    const QRect cell(0, 0, c ? c->Width() : std::max(ClientWidth(), m_rangeX), std::max<int>(1, node->NodeHeight));
    QRect content = cell;
    // The handler needs a painter to work with; whatever it draws goes to this throwaway pixel.
    // The mode cpmGetContentMargin tells it that it is being measured, not painted.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    painter.setFont(font());
    DoBeforeCellPaint(painter, node, column, cpmGetContentMargin, cell, content);
    // The margin is what the handler took off each side: if it narrows a cell of 0 to 99 to 5 to
    // 94, left and right are both 5. Kind 1 then returns the left and top margins, kind 2 the
    // right and bottom ones, and other kinds the sums, here a width of 10.
    const int left = content.left() - cell.left();
    const int top = content.top() - cell.top();
    const int right = cell.right() - content.right();
    const int bottom = cell.bottom() - content.bottom();
    switch (kind) {
    case 1: return QSize(left, top);
    case 2: return QSize(right, bottom);
    default: return QSize(left + right, top + bottom);
    }
}

}  // namespace quellix
