// Whether a control wrote the right texts at the right size: each text it reports
// having painted (a TDrawnText: its font, colour and place) is compared with the
// string a test expects there, written in that font and colour at that place over
// the same background, ink against ink; and its font and line box with the ones the
// control's rules give it. A figure cut short, a wrong figure, a text in its
// background's colour or one missing makes the inks differ; a figure at another
// size than its rules give makes the boxes differ. For the quota gauge its rules are
// stated here, from its ring geometry (GaugeRingGeometry) and its sizing rules.
#pragma once

#include "gui/controls/quota_gauge.h"

#include <QImage>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

class QWidget;

namespace quellix {
class TBaseVirtualTree;
}

namespace quellix::test {

struct TTextComparison {
    int ExpectedInk = 0;  // inked pixels of the expected string written alone
    int Differing = 0;    // pixels inked in one of the two pictures only
    int Glyphs = 0;       // characters of the expected string other than blanks
    // The expected string shows (an inked pixel per character at least) and the
    // picture differs from it in no more than a twentieth of its ink (two pixels on
    // a small text): anti-aliasing, or the end of the time marker reaching in.
    bool Same() const;
};

// The text a control painted (its place moved by offset: the control's place in a
// window's picture) against expected in image.
TTextComparison CompareText(const QImage& image, const TDrawnText& painted, const QString& expected,
                            QPoint offset = {});

// The line a text takes in font with its top-left corner at topLeft: its advance
// wide, the font's line height high.
QRect LineBox(const QFont& font, const QString& text, QPoint topLeft);
// The line at the left of box, centred in its height (DrawTextLeftCentred).
QRect LineBoxLeftCentred(const QFont& font, const QString& text, const QRect& box);
// The line centred in box both ways (DrawTextCentred).
QRect LineBoxCentred(const QFont& font, const QString& text, const QRect& box);

// What a text should be by its control's rules: the string, the font (its pixel
// size where it has one, else its point size, and its weight) and the line box.
struct TTextRule {
    QString What;  // names the text in messages
    QString Expected;
    QFont Font;
    QRect Line;
    QColor Color;  // invalid: the colour reported is taken as it is
};
// One line for each way painted is not what rule says (its size, weight or box),
// none when it is: the box may lie a pixel off (a centre rounded), no more.
QStringList WrongSize(const TDrawnText& painted, const TTextRule& rule);
// One line for each text that is not what its rule says, in ink (CompareText), in
// size (WrongSize) or in colour, and one when another number of texts was painted.
QStringList WrongDrawnTexts(const QImage& image, const TDrawnTexts& painted, const QList<TTextRule>& rules,
                            QPoint offset = {});
// The same for the message an empty list reports from its last paint, in a picture of
// window (which holds the list): expected, in the list's font and its grey, centred in
// the rows' area below the header.
QStringList WrongEmptyListMessage(const QImage& image, const TBaseVirtualTree& list, const QWidget& window,
                                  const QString& expected);

// The rectangles the gauge's rings are drawn in on a picture of pixels at scale s:
// the frame inside the margin less the caption's reserve, halved for two rings.
QList<QRectF> GaugeRingRects(TGaugeMode mode, QSize pixels, double s);
// One line for each text the gauge painted (as Render reported for data on a
// picture of pixels at scale s) whose font or box is not what the gauge's rules
// give it: the used amount round(0.3 r) pixels high in bold, the allowance line
// round(max(11 s, 0.14 r)), the title round(max(11 s, 0.12 r)) in bold, the badge
// round(max(10 s, 0.085 r)) in bold, the caption its reserve's height; a figure
// inside the ring smaller only where it would not fit at its size, a caption only
// where it is wider than the frame; each at its place in the layout.
QStringList WrongGaugeSizes(const TGaugeTexts& painted, const TGaugeData& data, QSize pixels, double s);

// The texts data should show, in the order the gauge reports them: per ring the used
// amount, the allowance line (or the no-quota text), the title and, with a quota,
// the budget badge; then the period caption when there is one. Made from the data's
// numbers and texts (amounts by FormatAmount where their text is empty), not from a
// picture.
QStringList ExpectedGaugeTexts(const TGaugeData& data);

// One line for each text that is not what it should be (and one when the gauge
// painted another number of texts): empty when every text is right.
QStringList WrongGaugeTexts(const QImage& image, const TGaugeTexts& painted, const QStringList& expected,
                            QPoint offset = {});

// What a kind of text is called in messages: "used amount", "allowance", "title",
// "badge", "caption".
QString GaugeTextName(TGaugeTextKind kind);

}  // namespace quellix::test
