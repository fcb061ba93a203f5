// Whether the quota gauge wrote the right texts: each text the gauge reports having
// painted (TQuotaGauge::Render's list: its font, colour and place) is compared with
// the string a test expects there, written in that font and colour at that place
// over the same background, ink against ink. A figure cut short, a wrong figure, a
// text in its background's colour or one missing makes the two differ; the gauge's
// geometry is not copied here.
#pragma once

#include "gui/controls/quota_gauge.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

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

// The text the gauge painted (its place moved by offset: the gauge's place in a
// window's picture) against expected in image.
TTextComparison CompareText(const QImage& image, const TGaugeText& painted, const QString& expected,
                            QPoint offset = {});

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
