#include "gui/controls/svg_paint_box.h"

#include "general/guard.h"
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
    // A missing picture leaves the box empty (and a line in the log); the window
    // stays usable.
    Guard(
        lcGui, "drawing a picture box",
        [&] { SVGRenderer().DrawControl(painter, *this, m_resourceName, false, m_horzAlign, m_vertAlign); },
        [this](const QString&) { qCWarning(lcGui) << "the picture" << m_resourceName << "is left empty"; });
}

}  // namespace quellix
