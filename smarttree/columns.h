// The header's columns: TVirtualTreeColumn (caption, width limits, options, display
// position) and the collection TVirtualTreeColumns with the display order, the
// width rules (limits, fixed-area constraints, the auto-size column), hit tests
// along x and the queries painting and input use. A column's index is what the
// owner's events receive; its position only decides where it is drawn. Header
// cell painting is in header_painting.cpp.
#pragma once

#include "core/colors.h"
#include "general/alignment.h"
#include "smarttree/core_types.h"

#include <QFlags>
#include <QPoint>
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

// Models the header as columns with settings and geometry, plus a collection that owns them
// together with their drawing order and the state of header mouse handling. A column registers
// with its collection on construction and keeps a plain back pointer, while the collection holds
// it by unique_ptr. Other code goes through the setters, but the collection and the header are
// friends of the column and can write its private fields directly. BeginUpdate and EndUpdate
// bracket a series of changes through one shared counter. An index addresses a column in the
// collection, and DisplayOrder lists such indexes in drawing order.
class QPainter;

namespace quellix {

// Pointers and friend declarations need no complete type, so forward declarations are enough here.
class TVTHeader;
class TVirtualTreeColumns;

using TColumnPosition = quint32;

// Each option is one bit, so values combine with |. Bits 0 to 14 are taken, which leaves room for
// one more option before the quint16 base type has to grow.
enum TVTColumnOption : quint16 {
    coAllowClick = 1u << 0,
    coDraggable = 1u << 1,
    coEnabled = 1u << 2,
    coParentBidiMode = 1u << 3,
    coParentColor = 1u << 4,
    coResizable = 1u << 5,
    coShowDropMark = 1u << 6,
    coVisible = 1u << 7,
    coAutoSpring = 1u << 8,
    coFixed = 1u << 9,
    coSmartResize = 1u << 10,
    coAllowFocus = 1u << 11,
    coWrapCaption = 1u << 12,
    coUseCaptionAlignment = 1u << 13,
    coEditable = 1u << 14,
};
Q_DECLARE_FLAGS(TVTColumnOptions, TVTColumnOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTColumnOptions)

constexpr TVTColumnOptions DefaultColumnOptions =
    TVTColumnOptions(coAllowClick | coDraggable | coEnabled | coParentBidiMode | coParentColor | coResizable |
                     coShowDropMark | coVisible | coAllowFocus | coEditable);

enum TBiDiMode { bdLeftToRight, bdRightToLeft };
enum TVTHeaderColumnLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TVirtualTreeColumnStyle { vsText, vsOwnerDraw };

// One column, tied for life to the collection passed to the constructor. It can't be copied,
// because a copy would carry the same owner and position without being registered; Assign takes
// settings over from another column instead.
class TVirtualTreeColumn {
public:
    // Appends itself to the collection, at the last position.
    explicit TVirtualTreeColumn(TVirtualTreeColumns* owner);
    ~TVirtualTreeColumn();
    TVirtualTreeColumn(const TVirtualTreeColumn&) = delete;
    TVirtualTreeColumn& operator=(const TVirtualTreeColumn&) = delete;

    TVirtualTreeColumns* Owner() const { return m_owner; }
    // The column stores its position but no index, so this has to be worked out on request. Don't
    // keep the result across a deletion, which can shift the indexes of other columns.
    TColumnIndex Index() const;
    // The Text, else "Column %d" with the index.
    QString GetDisplayName() const;

    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment value);
    TBiDiMode BiDiMode() const { return m_biDiMode; }
    void SetBiDiMode(TBiDiMode value);
    TAlignment CaptionAlignment() const;
    void SetCaptionAlignment(TAlignment value);
    QString CaptionText() const { return m_captionText; }
    void SetCaptionText(const QString& value) { m_captionText = value; }
    TCheckType CheckType() const { return m_checkType; }
    void SetCheckType(TCheckType value);
    TCheckState CheckState() const { return m_checkState; }
    void SetCheckState(TCheckState value);
    bool CheckBox() const { return m_checkBox; }
    void SetCheckBox(bool value);
    TColor Color() const { return m_color; }
    void SetColor(TColor value);
    TSortDirection DefaultSortDirection() const { return m_defaultSortDirection; }
    void SetDefaultSortDirection(TSortDirection value) { m_defaultSortDirection = value; }
    QString GroupText() const { return m_groupText; }
    void SetGroupText(const QString& value);
    QString Hint() const { return m_hint; }
    void SetHint(const QString& value) { m_hint = value; }
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int value);
    TVTHeaderColumnLayout Layout() const { return m_layout; }
    void SetLayout(TVTHeaderColumnLayout value);
    int Margin() const { return m_margin; }
    void SetMargin(int value);
    int MaxWidth() const { return m_maxWidth; }
    void SetMaxWidth(int value);
    int MinWidth() const { return m_minWidth; }
    void SetMinWidth(int value);
    TVTColumnOptions Options() const { return m_options; }
    void SetOptions(TVTColumnOptions value);
    TColumnPosition Position() const { return m_position; }
    void SetPosition(TColumnPosition value);
    int Spacing() const { return m_spacing; }
    void SetSpacing(int value);
    TVirtualTreeColumnStyle Style() const { return m_style; }
    void SetStyle(TVirtualTreeColumnStyle value);
    qintptr Tag() const { return m_tag; }
    void SetTag(qintptr value) { m_tag = value; }
    QString Text() const { return m_text; }
    void SetText(const QString& value);
    // Fixed and Visible have no field of their own: both read a bit of the options. A caller that
    // passes a whole new set to SetOptions therefore decides about them too.
    bool Fixed() const { return m_options.testFlag(coFixed); }
    void SetFixed(bool value);
    bool Visible() const { return m_options.testFlag(coVisible); }
    void SetVisible(bool value);
    int Width() const { return m_width; }
    void SetWidth(int value);

    int Left() const { return m_left; }
    int PreviousWidth() const { return m_previousWidth; }
    double SpringRemainder() const { return m_springRemainder; }
    bool ExtraPixelFlag() const { return m_extraPixelFlag; }
    void RestorePreviousWidth();
    void GetEdges(int& left, int& right) const;
    int GetScrolledLeft() const;
    // The header cell in the header strip (tree coordinates, unscrolled).
    QRect GetCellRect() const;
    // Where painting last put the image or check box (valid after a paint).
    QRect GlyphRect() const { return m_glyphRect; }
    // Ask this before using GlyphRect: the rectangle starts out null and holds nothing useful
    // until a paint has filled it.
    bool GlyphRectValid() const { return m_glyphRectValid; }

    void FollowTreeBiDiMode();
    void FollowTreeColor();
    void Assign(const TVirtualTreeColumn& source);
    bool Equals(const TVirtualTreeColumn& other) const;

private:
    // Both friends can write fields such as the width, left edge and position without passing
    // through the setters. Whoever adds a rule to a setter must look for direct writes in these
    // two classes as well.
    friend class TVirtualTreeColumns;
    friend class TVTHeader;
    void Changed(bool allColumns = false);

    // Not owning: the collection owns the column, so a column must not be used after its
    // collection is gone.
    TVirtualTreeColumns* m_owner;
    TAlignment m_alignment = taLeftJustify;
    TBiDiMode m_biDiMode = bdLeftToRight;
    TAlignment m_captionAlignment = taLeftJustify;
    QString m_captionText;
    TCheckType m_checkType = ctCheckBox;
    TCheckState m_checkState = csUncheckedNormal;
    bool m_checkBox = false;
    TColor m_color = clWindow;
    TSortDirection m_defaultSortDirection = sdAscending;
    QString m_groupText;
    QString m_hint;
    int m_imageIndex = -1;
    TVTHeaderColumnLayout m_layout = blGlyphLeft;
    int m_margin = 4;
    int m_maxWidth = 10000;
    // The default width of 50 lies inside the default limits of 10 and 10000. Keep that so when
    // changing one of the three.
    int m_minWidth = 10;
    // Five options start switched off: coAutoSpring, coFixed, coSmartResize, coWrapCaption and
    // coUseCaptionAlignment.
    TVTColumnOptions m_options = DefaultColumnOptions;
    TColumnPosition m_position = 0;
    int m_spacing = 3;
    TVirtualTreeColumnStyle m_style = vsText;
    qintptr m_tag = 0;
    QString m_text;
    int m_width = 50;
    int m_left = 0;
    // Starts equal to m_width, so a column that was never resized has no differing earlier width.
    int m_previousWidth = 50;
    double m_springRemainder = 0;
    bool m_extraPixelFlag = false;
    QRect m_glyphRect;
    bool m_glyphRectValid = false;
};

// Owns the columns and the state that concerns several of them: drawing order, update counter, and
// which column is hot, pressed, resized, clicked or dragged. It can't be copied, since the columns
// are held by unique_ptr and point back to this object.
class TVirtualTreeColumns {
public:
    explicit TVirtualTreeColumns(TVTHeader* header);
    ~TVirtualTreeColumns();
    TVirtualTreeColumns(const TVirtualTreeColumns&) = delete;
    TVirtualTreeColumns& operator=(const TVirtualTreeColumns&) = delete;

    TVTHeader* Header() const { return m_header; }
    int Count() const { return int(m_items.size()); }
    TVirtualTreeColumn* Items(TColumnIndex index) const;
    // Forwards to Items, so both spellings treat an index out of range in the same way.
    TVirtualTreeColumn* operator[](TColumnIndex index) const { return Items(index); }
    TVirtualTreeColumn* Add();
    void Delete(TColumnIndex index);
    void Clear();
    // Calls nest: two BeginUpdate calls need two EndUpdate calls, and Updating stays true while
    // the counter is above zero.
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();
    bool Updating() const { return m_updateCount > 0; }

    std::vector<TVirtualTreeColumn*> GetVisibleColumns() const;
    // With three columns the indexes 0 to 2 pass, while -1 and 3 fail; in an empty collection no
    // index passes.
    bool IsColumnIndex(TColumnIndex index) const { return index >= 0 && index < Count(); }
    void GetShownEdges(TColumnIndex index, int& left, int& right) const;
    TColumnIndex ColumnAtPosition(TColumnPosition position) const;
    TColumnIndex ColumnAtPoint(QPoint p, bool relative) const;
    TColumnIndex ColumnAndEdgesAtPoint(QPoint p, int& left, int& right, bool relative) const;
    TColumnIndex FirstShownColumn(bool considerAllowFocus = false) const;
    TColumnIndex LastShownColumn(bool considerAllowFocus = false) const;
    TColumnIndex ColumnRightOf(TColumnIndex index) const;
    TColumnIndex ColumnLeftOf(TColumnIndex index) const;
    TColumnIndex ShownColumnRightOf(TColumnIndex index, bool considerAllowFocus = false) const;
    TColumnIndex ShownColumnLeftOf(TColumnIndex index, bool considerAllowFocus = false) const;
    int FixedAreaWidth() const;
    int ColumnsRightEdge() const;
    int AverageShownWidth() const;
    void SetColumnWidthClamped(TColumnIndex index, int newWidth);
    void FitAutoSizeColumn(TColumnIndex currentIndex, bool force);

    // Returns a reference to the live vector. Take a copy before looping over it if the loop body
    // may move, add or delete columns.
    const std::vector<TColumnIndex>& DisplayOrder() const { return m_displayOrder; }
    void LayoutColumns(bool force);
    void RepairPositions();
    void ResetDisplayOrder(bool rightToLeft);
    void RemoveFromDisplayOrder(TColumnIndex index);
    // A column changed (null: several or all of them).
    void Update(TVirtualTreeColumn* item);

    int DefaultColumnWidth() const { return m_defaultColumnWidth; }
    // Stores the value and nothing else, so columns that already exist keep their widths.
    void SetDefaultColumnWidth(int value) { m_defaultColumnWidth = value; }
    TColumnIndex HotColumn() const { return m_hotColumn; }
    TColumnIndex PressedColumn() const { return m_pressedColumn; }
    TColumnIndex ResizingColumn() const { return m_resizingColumn; }
    TColumnIndex ClickedColumn() const { return m_clickedColumn; }
    bool DownOnCheckBox() const { return m_downOnCheckBox; }
    TColumnIndex DraggedColumn() const { return m_draggedColumn; }
    TColumnIndex DropTargetColumn() const { return m_dropTargetColumn; }
    bool DropOnLeftSide() const { return m_dropOnLeftSide; }

    bool TrackHotColumn(QPoint p);
    TColumnIndex PressColumnAt(QPoint p);
    bool CanSplitterResize(QPoint p, TColumnIndex column) const;
    // The header's click rule; the answer tells whether a column was hit.
    bool HandleHeaderClick(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, bool force,
                           bool dblClick);

    // Header painting (header_painting.cpp). HOffset: 0 or the negative horizontal scroll.
    void PaintColumnsBuffered(QPainter& target, const QRect& r, int hOffset);
    void PaintColumns(QPainter& canvas, QRect r, QPoint target, int rtlOffset);

private:
    // Lets a column enter itself into the private lists when it is constructed.
    friend class TVirtualTreeColumn;
    friend class TVTHeader;
    void ColumnRemoved(TColumnIndex index);
    void PaintHeaderCell(QPainter& canvas, TVirtualTreeColumn* column, const QRect& cellRect, bool rightEdge);

    TVTHeader* m_header;
    // The vector may move its pointers as it grows, but the columns stay where they are, so a
    // TVirtualTreeColumn pointer survives the adding of further columns.
    std::vector<std::unique_ptr<TVirtualTreeColumn>> m_items;
    // Holds column indexes, ordered by position: {2, 0, 1} draws column 2 first, then 0, then 1.
    // As the entries are indexes, deleting a column means dropping its entry and lowering the
    // higher ones.
    std::vector<TColumnIndex> m_displayOrder;
    int m_defaultColumnWidth = 50;
    int m_updateCount = 0;
    bool m_removingAll = false;
    // NoColumn in these fields means that no column is in that role at the moment. They store
    // indexes, so they too have to be kept in step when a column goes away.
    TColumnIndex m_hotColumn = NoColumn;
    TColumnIndex m_pressedColumn = NoColumn;
    TColumnIndex m_resizingColumn = NoColumn;
    TColumnIndex m_clickedColumn = NoColumn;
    bool m_downOnCheckBox = false;
    TColumnIndex m_draggedColumn = NoColumn;
    TColumnIndex m_dropTargetColumn = NoColumn;
    bool m_dropOnLeftSide = false;
};

}  // namespace quellix
