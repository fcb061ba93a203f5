// The header strip above a tree's rows. It owns the columns, keeps the sort column
// and direction, applies the height rule and the fixed-area constraints, spreads
// width changes over columns, finds dividers and answers the mouse: hot tracking,
// pressing and clicking (click-to-sort), divider and bottom-edge dragging and
// column reordering. It is drawn in the top strip of the tree's viewport and sees
// the viewport's mouse events before the rows do.
#pragma once

#include "core/colors.h"
#include "smarttree/columns.h"
#include "smarttree/core_types.h"

#include <QFlags>
#include <QFont>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <memory>

class QEvent;
class QPainter;

namespace quellix {

class TVTImageList;

enum TVTHeaderOption : quint16 {
    hoAutoResize = 1u << 0,
    hoColumnResize = 1u << 1,
    hoDblClickResize = 1u << 2,
    hoDrag = 1u << 3,
    hoGroupView = 1u << 4,
    hoHotTrack = 1u << 5,
    hoOwnerDraw = 1u << 6,
    hoShowHint = 1u << 7,
    hoShowImages = 1u << 8,
    hoShowSortGlyphs = 1u << 9,
    hoVisible = 1u << 10,
    hoAutoSpring = 1u << 11,
    hoFullRepaintOnResize = 1u << 12,
    hoHeightResize = 1u << 13,
    hoHeightDblClickResize = 1u << 14,
    hoHeaderClickAutoSort = 1u << 15,
};
Q_DECLARE_FLAGS(TVTHeaderOptions, TVTHeaderOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTHeaderOptions)

enum TVTHeaderState : quint16 {
    hsDragging = 0x0002,
    hsDragPending = 0x0004,
    hsColumnWidthTracking = 0x0010,
    hsColumnWidthTrackPending = 0x0020,
    hsHeightTracking = 0x0040,
    hsHeightTrackPending = 0x0080,
    hsResizing = 0x0100,  // distributing a width change over several columns
    hsScaling = 0x0200,   // recomputing the fixed area
    hsNeedScaling = 0x0400,
};
Q_DECLARE_FLAGS(TVTHeaderStates, TVTHeaderState)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTHeaderStates)

enum TVTHeaderStyle { hsThickButtons, hsFlatButtons, hsPlates };

enum TVTHeaderHitPositionFlag { hhiNoWhere = 0, hhiOnColumn = 1, hhiOnIcon = 2, hhiOnCheckbox = 4 };
Q_DECLARE_FLAGS(TVTHeaderHitPositions, TVTHeaderHitPositionFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTHeaderHitPositions)

struct TVTHeaderHitInfo {
    TColumnIndex Column = NoColumn;
    TVTHeaderHitPositions HitPosition;
    int X = 0;
    int Y = 0;
    Qt::MouseButton Button = Qt::NoButton;
    Qt::KeyboardModifiers Shift;
    bool Double = false;
};

enum TVTDropMarkMode { dmmNone, dmmLeft, dmmRight };

// What header painting hands to the owner's header-drawing events.
struct THeaderPaintInfo {
    QPainter* Canvas = nullptr;
    TVirtualTreeColumn* Column = nullptr;
    QRect CellRect;
    QRect TextRect;
    bool Hot = false;
    bool Pressed = false;
    bool Enabled = false;
    bool GlyphShown = false;
    bool SortGlyphShown = false;
    bool RightEdge = false;
    TVTDropMarkMode DropMarkSide = dmmNone;
    QPoint GlyphPosition;
    QPoint SortGlyphPosition;
};

// The sizes a header cell's layout starts from (measured by the caller) and the
// positions it answers, relative to the content rectangle's top-left until the
// final move. Pure arithmetic, so that it can be checked by tables.
struct THeaderCellLayoutInput {
    int Width = 0;   // content rectangle
    int Height = 0;
    int Margin = 4;
    int Spacing = 3;
    bool RightToLeft = false;
    TAlignment Alignment = taLeftJustify;
    TVTHeaderColumnLayout Layout = blGlyphLeft;
    bool HasText = false;
    QSize TextSize;  // TW x TH (TW = text width + 2, or the content width when wrapping)
    bool ShowGlyph = false;
    QSize GlyphSize;
    bool ShowSortGlyph = false;
    bool CheckBoxOrNotMain = false;  // the glyph moves 2 pixels left
};

struct THeaderCellLayout {
    QPoint GlyphPosition;
    QPoint SortGlyphPosition;
    QRect TextRect;
};

THeaderCellLayout LayoutHeaderCell(const THeaderCellLayoutInput& in);

// Percentages 0..100 of the client size; 0 means no limit.
class TVTFixedAreaConstraints {
public:
    explicit TVTFixedAreaConstraints(TVTHeader* header) : m_header(header) {}
    int MaxHeightPercent() const { return m_maxHeightPercent; }
    int MaxWidthPercent() const { return m_maxWidthPercent; }
    int MinHeightPercent() const { return m_minHeightPercent; }
    int MinWidthPercent() const { return m_minWidthPercent; }
    void SetMaxHeightPercent(int value);
    void SetMaxWidthPercent(int value);
    void SetMinHeightPercent(int value);
    void SetMinWidthPercent(int value);
    void Assign(const TVTFixedAreaConstraints& source);

private:
    void Changed();
    TVTHeader* m_header;
    int m_maxHeightPercent = 0;
    int m_maxWidthPercent = 0;
    int m_minHeightPercent = 0;
    int m_minWidthPercent = 0;
};

// Options for SpreadWidthChange: the column options every matching column has.
class TVTHeader {
public:
    explicit TVTHeader(TBaseVirtualTree* tree);
    virtual ~TVTHeader();
    TVTHeader(const TVTHeader&) = delete;
    TVTHeader& operator=(const TVTHeader&) = delete;

    TBaseVirtualTree* Tree() const { return m_tree; }
    TVirtualTreeColumns& Columns() const { return *m_columns; }
    TVTFixedAreaConstraints& FixedAreaConstraints() const { return *m_fixedAreaConstraints; }

    TVTHeaderOptions Options() const { return m_options; }
    void SetOptions(TVTHeaderOptions value);
    int Height() const { return m_height; }
    void SetHeight(int value);
    int DefaultHeight() const { return m_defaultHeight; }
    void SetDefaultHeight(int value);
    int MinHeight() const { return m_minHeight; }
    void SetMinHeight(int value);
    int MaxHeight() const { return m_maxHeight; }
    void SetMaxHeight(int value);
    TColumnIndex AutoSizeIndex() const { return m_autoSizeIndex; }
    void SetAutoSizeIndex(TColumnIndex value);
    TColor Background() const { return m_background; }
    void SetBackground(TColor value);
    QFont Font() const { return m_font; }
    void SetFont(const QFont& value);
    bool ParentFont() const { return m_parentFont; }
    void SetParentFont(bool value);
    TColumnIndex MainColumn() const;
    void SetMainColumn(TColumnIndex value);
    TColumnIndex SortColumn() const { return m_sortColumn; }
    virtual void SetSortColumn(TColumnIndex value);
    TSortDirection SortDirection() const { return m_sortDirection; }
    void SetSortDirection(TSortDirection value);
    TVTHeaderStyle Style() const { return m_style; }
    void SetStyle(TVTHeaderStyle value);
    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* value) { m_popupMenu = value; }
    TVTHeaderStates States() const { return m_states; }
    // The images header cells show (with hoShowImages, by each column's
    // ImageIndex); the header repaints when the list changes and forgets a list
    // that is destroyed. ImagesWidth 0 draws them at the list's own size.
    TVTImageList* Images() const;
    void SetImages(TVTImageList* value);
    int ImagesWidth() const { return m_imagesWidth; }
    void SetImagesWidth(int value);
    // The size header images are drawn at (0 x 0 without images).
    QSize ImageSize() const;

    // What the rows need of the columns.
    bool UseColumns() const { return m_columns->Count() > 0; }
    bool IsValidColumn(TColumnIndex column) const { return m_columns->IsColumnIndex(column); }
    bool GetColumnBounds(TColumnIndex column, int& left, int& right) const;
    int TotalColumnsWidth() const { return m_columns->ColumnsRightEdge(); }

    // The header strip in viewport coordinates (empty while hidden).
    QRect HeaderRect() const;
    bool InGroupView() const;
    bool PointInHeader(QPoint p) const;
    bool PointOnBottomEdge(QPoint p) const;
    // Finds the divider under p; sets the resizing column and the resize origin.
    bool FindDivider(QPoint p);
    int ResizeOrigin() const { return m_resizeOrigin; }

    // Spreads ChangeBy pixels over the columns at positions RangeStart..RangeEnd
    // that have all of `options`, within their width limits.
    void SpreadWidthChange(int changeBy, TColumnPosition rangeStart, TColumnPosition rangeEnd,
                           TVTColumnOptions options);
    // The tree's width changed: with hoAutoSpring the spring columns share it.
    void ResizeColumns();
    // Re-applies the height rule and the fixed-area constraints.
    void RecalculateHeader();
    // Fits the columns shown at positions rangeStart..rangeEnd to their widest cell
    // (negative start: the first; negative or past the end: the last).
    void FitColumnsToContent(TSmartAutoFitType smartAutoFitType, int rangeStart, int rangeEnd);
    void ScaleByRatio(int m, int d);

    // Mouse and key events of the tree's viewport, header first; true when handled.
    bool HandleHeaderMessage(QEvent* event);
    // Repaints one column's cell or the whole header (all = true for the full width).
    void Invalidate(TVirtualTreeColumn* column = nullptr, bool expandToBorder = false);

    void Assign(const TVTHeader& source);

private:
    friend class TVirtualTreeColumns;
    friend class TVirtualTreeColumn;
    friend class TVTFixedAreaConstraints;
    void DoStateChange(TVTHeaderStates enter, TVTHeaderStates leave = {});
    bool DividerHitForMouse(QPoint p);
    bool BottomEdgeHit(QPoint p);
    void UpdateDropTarget(QPoint p);
    void EndInteraction(QPoint p, bool cancel);
    void SortChanged();

    TBaseVirtualTree* m_tree;
    std::unique_ptr<TVirtualTreeColumns> m_columns;
    std::unique_ptr<TVTFixedAreaConstraints> m_fixedAreaConstraints;
    TVTHeaderOptions m_options = TVTHeaderOptions(hoColumnResize | hoDrag | hoHotTrack | hoShowSortGlyphs);
    int m_height = 25;
    int m_defaultHeight = 25;
    int m_minHeight = 10;
    int m_maxHeight = 10000;
    TColumnIndex m_autoSizeIndex = 0;
    TColor m_background = clBtnFace;
    QFont m_font;
    bool m_parentFont = false;
    TColumnIndex m_mainColumn = NoColumn;
    TColumnIndex m_sortColumn = NoColumn;
    TSortDirection m_sortDirection = sdAscending;
    TVTHeaderStyle m_style = hsFlatButtons;
    QPointer<QMenu> m_popupMenu;
    QPointer<QObject> m_images;  // TVTImageList
    QMetaObject::Connection m_imagesChanged;
    int m_imagesWidth = 0;
    TVTHeaderStates m_states;
    QPoint m_edgeGrabPoint;
    int m_resizeOrigin = 0;
    QPoint m_pressPoint;
    int m_lastSpringWidth = 0;
};

}  // namespace quellix
