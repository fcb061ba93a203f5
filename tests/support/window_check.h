// Checks of a window's picture that fail when it looks wrong: every text control's
// text measured against its own background (contrast ratio as WCAG 2 defines it),
// every control inside the window and inside each parent that clips it, no two
// controls overlapping, and text that fits its control. Also the small measuring
// pieces they use, for tests that check a drawn area of their own.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace quellix::test {

// (L1 + 0.05) / (L2 + 0.05) of the two colours' relative luminances: 1 for equal
// colours, 21 for black on white.
double ContrastRatio(const QColor& a, const QColor& b);
// The colour most pixels inside rect have (the background of a text, say).
QColor DominantColour(const QImage& image, const QRect& rect);
// The strongest contrast ratio inside rect between pixels up to two apart: a text's
// strokes against the background beside them; 1 when rect is one colour.
double InkContrast(const QImage& image, const QRect& rect);

// One text a control paints: where (in the control's own coordinates), what it says
// (mnemonics and markup removed), in which role of the control's palette, and why it
// does not fit its room (empty when it fits).
struct TControlText {
    QRect Area;
    // The room the contrast is measured in: Area but for a line edit, where it is
    // the whole inside, cursor and unselected text included.
    QRect Room;
    QString Text;
    QPalette::ColorRole Role = QPalette::WindowText;
    QString What;  // which of the control's texts: empty, " title", " tab \"...\""
    QString Misfit;
};

// The texts of one label, button, check or radio box, group box title, combo box,
// line edit or tab bar; none for other controls.
QList<TControlText> ControlTexts(QWidget& control);
// A control CheckWindow looks at: shown in the window, not part of another control
// or inside a scroll area.
bool IsWindowControl(const QWidget* w, const QWidget& window);
// The control's class, name and text, for messages.
QString DescribeControl(const QWidget* w);

struct TWindowCheck {
    // Enabled text must reach this contrast (WCAG AA for normal text) ...
    double MinTextContrast = 4.5;
    // ... disabled text this much: it is meant to look faint, but must stay visible.
    double MinDisabledContrast = 1.4;
    // Texts in colours the user picks (the chart colours, say): visible, no more.
    QList<const QWidget*> UserColoured;
    double MinUserColouredContrast = 1.4;
    // The lowest contrast met, and how many texts were measured.
    double LowestContrast = 21;
    int Texts = 0;
};

// Every problem found in `image` (the window's grab at device pixel ratio 1), one
// line each naming the control; empty when there is none. Controls inside scroll
// areas are measured for contrast only where they show.
QStringList CheckWindow(QWidget& window, const QImage& image, TWindowCheck& check);

}  // namespace quellix::test
