// Whether each text shows where it is painted: inside the text's own area, pixels of
// the text's colour (its ink) standing out from the background there. A count of
// pixels unlike the window colour over a whole window cannot see one text drawn in
// its background's colour; this can. Nothing here depends on a font's exact pixels:
// one inked pixel per character is asked for, a small part of what any face paints.
#pragma once

#include "support/qt_print.h"  // texts, not bytes, in failures

#include <QColor>
#include <QPalette>
#include <QPointer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace quellix::test {

struct TPaintedText {
    QString What;  // the control and its text, for messages
    QRect Area;    // where it is drawn, in the picture's pixels
    // The colour it is drawn in; invalid where the control picks it per item (a
    // list's rows): then any colour at a contrast of 3 or more counts as ink.
    QColor Ink;
    int Glyphs = 0;  // characters other than blanks
};

// The characters of text other than blanks.
int GlyphCount(const QString& text);

// Pixels inside area drawn in ink over background, anti-aliased edges included from
// halfway: at least half the way from background to ink and close to the line
// between the two (another colour of the same lightness is no ink). None when ink
// and background can hardly be told apart.
int InkPixels(const QImage& image, const QRect& area, const QColor& ink, const QColor& background);
// The text shows: inside its area, on the colour most of the area has, at least one
// inked pixel per character (three at least).
bool TextShows(const QImage& image, const TPaintedText& text);
// One line for each of texts that does not show in image.
QStringList UnseenTexts(const QImage& image, const QList<TPaintedText>& texts);

// Every text the window's controls paint, in the window's coordinates: labels,
// buttons, check and radio boxes, group titles, combo and spin boxes, line edits, tabs
// (see window_check.h), the cells of item views and the rows of the program's tree
// lists that show.
QList<TPaintedText> PaintedTexts(QWidget& window);

// For the control cases of picture tests: every text colour of the window and its
// children made the colour of the background it is written on, for the scope; the
// palettes come back at its end.
class ScopedTextsInBackground {
public:
    explicit ScopedTextsInBackground(QWidget& window);
    ~ScopedTextsInBackground();
    ScopedTextsInBackground(const ScopedTextsInBackground&) = delete;
    ScopedTextsInBackground& operator=(const ScopedTextsInBackground&) = delete;

private:
    struct TSaved;
    QList<TSaved*> m_saved;
};

// A window's texts looked for in its picture, and looked for again in a picture
// taken with every text in its background's colour (the control: none may show).
struct TTextsCheck {
    int Texts = 0;
    QStringList Unseen;
    QStringList SeenWhenHidden;
};
TTextsCheck CheckTextsShow(QWidget& window, const QImage& image);

}  // namespace quellix::test
