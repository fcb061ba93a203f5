// What the tree's row painter hands to its paint steps: the record of one cell
// being painted, with the images placed in it (the image list itself is
// image_list.h). The painter itself is TBaseVirtualTree::PaintRows
// (painting.cpp); cell texts are the string tree's (string_tree.cpp).
#pragma once

#include "smarttree/columns.h"
#include "smarttree/core.h"
#include "smarttree/image_list.h"

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QSize>
#include <array>
#include <vector>

class QPainter;

namespace quellix {

// Slots of TVTCellPaintInfo::ImageInfo.
enum TVTImageInfoIndex { iiNormal = 0, iiState = 1, iiCheck = 2, iiOverlay = 3 };

struct TVTImageInfo {
    int Index = -1;  // -1: none
    int XPos = 0;    // row coordinates
    int YPos = 0;
    bool Ghosted = false;
    TVTImageList* Images = nullptr;
};

// One cell on its way to the canvas. Coordinates are the row's own: the row's
// top-left is (0, 0) and the cell is as high as the row.
struct TVTCellPaintInfo {
    QPainter* Canvas = nullptr;
    TVTRowPaintOptions PaintOptions;
    PVirtualNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    TColumnPosition Position = 0;
    QRect CellRect;
    QRect ContentRect;
    int NodeWidth = 0;
    TAlignment Alignment = taLeftJustify;
    TBiDiMode BidiMode = bdLeftToRight;
    std::array<TVTImageInfo, 4> ImageInfo;
    int VAlign = 0;
    int ButtonX = 0;
    int ButtonY = 0;
    // Tree coordinates of the row's (0, 0): dotted lines keep their phase across
    // rows and scrolling.
    QPoint TreeOrigin;
};

}  // namespace quellix
