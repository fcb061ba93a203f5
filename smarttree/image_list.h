// TVTImageList, the list of equally sized images that the tree's rows and its
// header draw from. It knows nothing of trees: a tree or header listens to
// Changed and repaints.
#pragma once

#include <QIcon>
#include <QObject>
#include <QSize>
#include <vector>

class QPainter;

namespace quellix {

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
