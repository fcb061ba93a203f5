#include "gui/controls/svg_paint_box.h"

#include "general/log.h"

#include <QPainter>

namespace quellix {

TSvgPaintBox::TSvgPaintBox(const QString& resourceName, TAlignment horzAlign, TTextLayout vertAlign, QWidget* parent)
    : QWidget(parent), m_resourceName(resourceName), m_horzAlign(horzAlign), m_vertAlign(vertAlign)
{
}

void TSvgPaintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    try {
        SVGRenderer().DrawControl(painter, *this, m_resourceName, false, m_horzAlign, m_vertAlign);
    } catch (const std::exception& e) {
        // A missing picture leaves the box empty; the window stays usable.
        qCWarning(lcGui) << "cannot draw" << m_resourceName << ":" << e.what();
    }
}

}  // namespace quellix
