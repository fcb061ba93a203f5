// What the tree's row painter hands to its paint steps: the record of one cell
// being painted, with the images placed in it, and the image list the tree draws
// node images from. The painter itself is TBaseVirtualTree::PaintRows
// (painting.cpp); cell texts are the string tree's (string_tree.cpp).
#pragma once

#include "smarttree/columns.h"
#include "smarttree/core.h"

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

enum TVTImageEffect { ieNormal, ieShadowed, ieDisabled };

// A list of equally sized node images. Each entry is an icon, so one entry can
// carry several resolutions and the sharpest is drawn at the canvas's pixel
// ratio. Trees repaint when a list they show changes and forget a list that is
// destroyed.
class TVTImageList : public QObject {
    Q_OBJECT
public:
    explicit TVTImageList(QSize size, QObject* parent = nullptr);

    int Width() const { return m_size.width(); }
    int Height() const { return m_size.height(); }
    QSize Size() const { return m_size; }
    int Count() const { return int(m_icons.size()); }
    int Add(const QIcon& icon);
    void Replace(int index, const QIcon& icon);
    void Clear();
    // Draws entry `index` with its top-left at (x, y), `drawWidth` wide (0: the
    // list's width; the height follows the list's proportions). An index outside
    // the list draws nothing.
    void Draw(QPainter& canvas, int x, int y, int index, TVTImageEffect effect, int drawWidth = 0) const;
    // The size an entry is drawn at for a drawing width (0: the list's own).
    QSize DrawSize(int drawWidth) const;

signals:
    void Changed();

private:
    QSize m_size;
    std::vector<QIcon> m_icons;
};

}  // namespace quellix
