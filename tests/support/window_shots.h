// Looking at windows in tests: the application switched to a light or a dark
// palette (Fusion style, so every control follows it) for a scope, light and dark
// palettes for one widget, a window's picture grabbed, pictures saved as PNG under
// QX_SAVE_IMAGES when that names a folder, and a count of the pixels that differ from
// a colour.
#pragma once

#include "gui/dark_mode.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace quellix::test {

// A light and a dark palette with every role the program's windows and lists paint
// with, for tests that set a palette on one widget.
inline QPalette LightPalette()
{
    QPalette p;
    const QColor window(0xf0, 0xf0, 0xf0), disabled(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3));
    p.setColor(QPalette::Mid, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Dark, QColor(0x69, 0x69, 0x69));
    p.setColor(QPalette::Shadow, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xd4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::ToolTipText, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

inline QPalette DarkPalette()
{
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 30), text(230, 230, 230), disabled(120, 120, 120);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::Light, QColor(90, 90, 96));
    p.setColor(QPalette::Midlight, QColor(70, 70, 74));
    p.setColor(QPalette::Mid, QColor(100, 100, 106));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, QColor(10, 10, 10));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(38, 110, 190));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// The program's own look for the scope (gui/dark_mode.h: Fusion with its light or
// dark palette); the previous style and palette come back at its end.
class ScopedLook {
public:
    explicit ScopedLook(bool dark) : m_palette(QApplication::palette()), m_style(QApplication::style()->name())
    {
        QApplication::setStyle(quellix::CreateProgramStyle());
        QApplication::setPalette(dark ? quellix::DarkModePalette() : quellix::LightModePalette());
    }
    ~ScopedLook()
    {
        // The program's style has no factory name of its own.
        QApplication::setStyle(QStyleFactory::create(m_style.isEmpty() ? QStringLiteral("Fusion") : m_style));
        QApplication::setPalette(m_palette);
    }
    ScopedLook(const ScopedLook&) = delete;
    ScopedLook& operator=(const ScopedLook&) = delete;

private:
    QPalette m_palette;
    QString m_style;
};

// Pictures for a look are saved only when QX_SAVE_IMAGES names a folder.
inline bool SavingImages()
{
    return !qEnvironmentVariableIsEmpty("QX_SAVE_IMAGES");
}

// Saves `image` as <name>.png in the QX_SAVE_IMAGES folder (made when missing); true
// when it was saved, false when the folder is not set or saving failed.
inline bool SaveImage(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("QX_SAVE_IMAGES");
    if (folder.isEmpty())
        return false;
    QDir().mkpath(folder);
    return image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The widget's picture at its device pixel ratio 1; saved as <name>.png when the
// QX_SAVE_IMAGES folder is set.
inline QImage Shot(QWidget& widget, const QString& name)
{
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    SaveImage(image, name);
    return image;
}

// Pixels inside rect whose colour differs from `colour` by more than a little.
inline int PixelsUnlike(const QImage& image, const QRect& rect, const QColor& colour)
{
    int count = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                > 30)
                ++count;
        }
    return count;
}

}  // namespace quellix::test
