/*
 * Keeps a growing list of icons and paints them at one common, scalable size. Methods that alter
 * the list emit Changed after the change, so a listener sees the new state. Draw takes its
 * rectangle from DrawSize and skips an index outside the list.
 */
#include "smarttree/image_list.h"

#include "general/rounding.h"

#include <QPainter>
#include <cmath>

namespace quellix {

TVTImageList::TVTImageList(QSize size, QObject* parent)
    : QObject(parent), m_size(size)
{
}

int TVTImageList::Add(const QIcon& icon)
{
    m_icons.push_back(icon);
    emit Changed();
    return Count() - 1;
}

void TVTImageList::Replace(int index, const QIcon& icon)
{
    if (index < 0 || index >= Count())
        return;
    m_icons[size_t(index)] = icon;
    emit Changed();
}

void TVTImageList::Clear()
{
    m_icons.clear();
    emit Changed();
}

QSize TVTImageList::DrawSize(int drawWidth) const
{
    if (drawWidth <= 0 || m_size.width() <= 0)
        return m_size;
    // Keeps the proportions: a 16 by 20 list drawn 32 wide becomes 20 * 32 / 16 = 40 high.
    return QSize(drawWidth, MulDiv(m_size.height(), drawWidth, m_size.width()));
}

void TVTImageList::Draw(QPainter& canvas, int x, int y, int index, TVTImageEffect effect, int drawWidth) const
{
    if (index < 0 || index >= Count())
        return;
    const QRect r(QPoint(x, y), DrawSize(drawWidth));
    canvas.save();
    // Multiplied into the canvas's opacity, so a canvas already at 0.5 draws the shadowed image at
    // 0.25.
    if (effect == ieShadowed)
        canvas.setOpacity(canvas.opacity() * 0.5);
    m_icons[size_t(index)].paint(&canvas, r, Qt::AlignCenter, effect == ieDisabled ? QIcon::Disabled : QIcon::Normal);
    canvas.restore();
}

}  // namespace quellix
