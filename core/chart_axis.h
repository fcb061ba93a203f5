// Round value steps for the labelled lines of a chart's vertical axis, and the
// conversion of a round decimal value to the kilo base in use (1000 or 1024) and
// back, so an axis step that is round in decimal units stays round in binary ones.
#pragma once

#include <QtGlobal>

namespace quellix {

// Two labels of one scale stand at least this far apart (logical pixels; callers
// scale it to the device's), however small their font: closer, a column of
// numbers reads as one block.
constexpr qint32 kMinAxisLabelSpacing = 40;

// The distance between two labels of fontHeight: half a line between them, and at
// least minSpacing.
qint32 AxisLabelSpacing(qint32 fontHeight, qint32 minSpacing);

// step: a one-digit multiple (2 to 10) of a power of ten at or above maxValue/lines,
// where lines is how many labels of fontHeight fit into height with half a line
// between them (two labels at least minSpacing pixels apart); ticks: steps needed to reach
// maxValue. Both 0 when nothing fits; step 0 with ticks kept when the raw step is at
// most one half (callers skip labels).
void CalcAxisStep(quint64 maxValue, qint32 height, qint32 fontHeight, quint64& step, quint64& ticks,
                  qint32 minSpacing = 0);

// The same choice made in the kilo base the values are written in: the step is a
// one-digit multiple of 1, 10 or 100 times a power of base (200 KB, 1 MB, 30 GB), so
// that the text of every multiple of it is round in that base. For base 1000 (and any
// base not above 1000) it is CalcAxisStep. Labelling a decimal step in base 1024 (or
// the reverse) puts a round text on a line that stands for another value.
void CalcAxisStepInBase(quint64 maxValue, qint32 height, qint32 fontHeight, quint64 base, quint64& step,
                        quint64& ticks, qint32 minSpacing = 0);

// Each complete group of three digits beyond the first three multiplies by base/1000
// (5000 -> 5120 for base 1024); unchanged for base 1000 or value 0.
quint64 DecimalToBase(quint64 value, quint64 base);
// Undoes DecimalToBase (5242880 -> 5000000 for base 1024), and never falls as value
// rises: a value between the last one DecimalToBase makes of a digit group
// (1023999 from 999999) and the first of the next (1048576 from 1000000) stands at
// the next group's start (1000000), so a faster rate is never drawn lower.
quint64 BaseToDecimal(quint64 value, quint64 base);

}  // namespace quellix
