// Where the quota gauge writes each of its texts, for picture tests that look for
// them one by one: the used amount and the allowance line inside each ring, the
// ring's title and budget badge below it, the period caption along the bottom.
// Found from the gauge's own ring geometry; each area keeps clear of the ring and of
// the time marker, so only the text's own pixels can count as its ink.
#pragma once

#include "gui/controls/quota_gauge.h"
#include "support/text_visible.h"

#include <QList>
#include <QPoint>
#include <QSize>

namespace quellix::test {

// The texts of data rendered over a picture of `pixels` at `scale` device pixels per
// logical pixel, their areas moved by `offset` (the gauge's place in a window's
// picture). The texts are the data's own: titles and badge texts as set, amounts
// formatted where their text is empty.
QList<TPaintedText> GaugeTexts(const TGaugeData& data, QSize pixels, double scale, QPoint offset = {});

}  // namespace quellix::test
