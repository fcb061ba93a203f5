// The header strip above a tree's rows: its option bits, height, sort column and
// direction and main column. This holds what the node model and sorting read;
// columns, painting and the header's mouse handling build on it.
#pragma once

#include "smarttree/core_types.h"

#include <QFlags>

namespace quellix {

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

class TVTHeader {
public:
    explicit TVTHeader(TBaseVirtualTree* tree);
    virtual ~TVTHeader();
    TVTHeader(const TVTHeader&) = delete;
    TVTHeader& operator=(const TVTHeader&) = delete;

    TBaseVirtualTree* Tree() const { return m_tree; }

    TVTHeaderOptions Options() const { return m_options; }
    void SetOptions(TVTHeaderOptions value);
    int Height() const { return m_height; }
    void SetHeight(int value);

    TColumnIndex SortColumn() const { return m_sortColumn; }
    void SetSortColumn(TColumnIndex value);
    TSortDirection SortDirection() const { return m_sortDirection; }
    void SetSortDirection(TSortDirection value);
    TColumnIndex MainColumn() const { return m_mainColumn; }

    // Whether the header shows columns at all (a tree without columns is one cell wide).
    virtual bool UseColumns() const { return false; }
    virtual bool IsValidColumn(TColumnIndex column) const;
    // Left and right edge of a column in tree coordinates (unscrolled); false for an invalid one.
    virtual bool GetColumnBounds(TColumnIndex column, int& left, int& right) const;
    // The columns' total width (the horizontal range when columns are used).
    virtual int TotalColumnsWidth() const { return 0; }

private:
    TBaseVirtualTree* m_tree;
    TVTHeaderOptions m_options = TVTHeaderOptions(hoColumnResize | hoDrag | hoHotTrack | hoShowSortGlyphs);
    int m_height = 25;
    TColumnIndex m_sortColumn = NoColumn;
    TSortDirection m_sortDirection = sdAscending;
    TColumnIndex m_mainColumn = NoColumn;
};

}  // namespace quellix
