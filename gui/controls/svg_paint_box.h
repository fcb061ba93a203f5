// A paint box showing one of the program's SVG pictures, placed inside the box by the
// given alignment and redrawn at the screen's resolution on every paint.
#pragma once

#include "gui/controls/svg_renderer.h"

#include <QString>
#include <QWidget>

namespace quellix {

class TSvgPaintBox : public QWidget {
    Q_OBJECT
public:
    TSvgPaintBox(const QString& resourceName, TAlignment horzAlign, TTextLayout vertAlign, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_resourceName;
    TAlignment m_horzAlign;
    TTextLayout m_vertAlign;
};

}  // namespace quellix
