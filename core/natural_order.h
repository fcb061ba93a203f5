// Natural ("logical") ordering of texts, as people expect lists of names and
// addresses sorted: runs of digits compare by their numeric value, so item 2
// comes before item 10 and 192.168.1.9 before 192.168.1.10. Pure functions; the
// locale they follow is QLocale's default.
#pragma once

#include <QString>
#include <QStringList>

namespace quellix {

// The list control's cell order: 0 when both are empty, the empty text first,
// else CompareLogical. Sign gives the order.
int CompareNatural(const QString& a, const QString& b);
// Digit runs by numeric value (with equal values the one with fewer leading zeros
// first), everything else by the locale's order without regard to case; digits
// sort before other characters.
int CompareLogical(const QString& a, const QString& b);

// -1, 0 or 1. Blanks before numbers are skipped but counted, so with equal values
// the number written with fewer blanks and digits comes first (1 before 01).
// With decimals, numbers may carry the locale's thousands separators and a decimal part.
int NaturalStrCompare(const QString& a, const QString& b, bool decimals);
// Mode 0: whole numbers; mode 1: numbers with separators and decimals; any other
// mode leaves the list as it is. Equal texts keep their order.
void SortStringsNatural(QStringList& list, quint8 mode);

}  // namespace quellix
