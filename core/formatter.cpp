// Numbers are printed with the user's locale: its decimal point, and its group
// separator when ThousandSeparator is on. Automatic thresholds are powers of 1024
// (bytes) or 1000 (bits); only traffic amounts divide by the VolumeMult base.
#include "core/formatter.h"

#include "core/settings.h"
#include "general/lang.h"
#include "general/singleton.h"
#include "general/str_format.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <memory>

namespace quellix {

namespace {

// These powers of 1024 choose the unit in the automatic modes, while the divisor for traffic
// amounts comes from GetKiloBase. With a base of 1000 the two differ: 1,048,575 bytes are still
// below kMB, so they are shown as about 1049 KB rather than 1.0 MB.
constexpr uint64_t kKB = 1024;
constexpr uint64_t kMB = kKB * 1024;
constexpr uint64_t kGB = kMB * 1024;
constexpr uint64_t kTB = kGB * 1024;

// Beyond what a double prints meaningfully; also keeps a corrupt setting harmless.
constexpr int kMaxDecimals = 15;

// The decimals GetNumberFormat's pattern asks for.
int DecimalsFor(double value)
{
    // A setting of 0 means automatic, not "no decimals"; any other value is clamped to
    // 0..kMaxDecimals, so a negative one gives whole numbers.
    const int wanted = Settings().Hidden.NumberOfDecimals;
    if (wanted != 0)
        return std::clamp(wanted, 0, kMaxDecimals);
    // The choice looks at the value before rounding: 9.96 gets one decimal and prints as 10.0,
    // while 10 itself prints as 10.
    return value < 10 ? 1 : 0;  // NaN compares false: no decimals
}

// "%.<decimals>n %s" (or f) applied to value and unit.
QString NumberWithUnit(double value, int decimals, const QString& unit)
{
    // The number options are changed on this local object only, so the program's default locale
    // stays as it is. Only the group separator flag is touched and the other options are kept.
    QLocale locale;
    if (Settings().Hidden.ThousandSeparator)
        locale.setNumberOptions(locale.numberOptions() & ~QLocale::NumberOptions(QLocale::OmitGroupSeparator));
    else
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals) + QLatin1Char(' ') + unit;
}

// minDecimals can only raise the count: with automatic decimals, 12.5 and a minimum of 2 gives
// 12.50, while a minimum of 0 leaves DecimalsFor's choice. The unit is the English key that Lang
// translates at each call.
QString Automatic(double value, const char* unit, int minDecimals = 0)
{
    const int decimals = std::max(DecimalsFor(value), std::min(minDecimals, kMaxDecimals));
    return NumberWithUnit(value, decimals, Lang().Translate(QString::fromLatin1(unit)));
}

struct TRateUnit {
    double Divisor = 0;  // 0: no text (an unknown DisplayFormat)
    const char* Name = "";
};

// The automatic mode picks the unit from the whole byte count, before any rounding: 1,048,575 is
// printed as 1024 KB and 1,048,576 as 1.0 MB. The fixed modes ignore the size.
TRateUnit ByteRateUnit(uint64_t bytesPerSecond)
{
    switch (Settings().DisplayFormat) {
    case 0:
        if (bytesPerSecond < kMB)
            return {double(kKB), "KB"};  // below 1 KB/s as a fraction of a KB
        if (bytesPerSecond < kGB)
            return {double(kMB), "MB"};
        if (bytesPerSecond < kTB)
            return {double(kGB), "GB"};
        return {double(kTB), "TB"};
    case 1:
        return {double(kKB), "KB"};
    case 2:
        return {double(kMB), "MB"};
    case 3:
        return {double(kGB), "GB"};
    default:
        return {};
    }
}

// Takes bits, not bytes, and steps by 1000. Gbit is the largest unit, so 2,500,000,000,000 bits
// per second become 2500 Gbit.
TRateUnit BitRateUnit(uint64_t bitsPerSecond)
{
    switch (Settings().DisplayFormat) {
    case 0:
        if (bitsPerSecond < 1000000)
            return {1e3, "Kbit"};
        if (bitsPerSecond < 1000000000)
            return {1e6, "Mbit"};
        return {1e9, "Gbit"};
    case 1:
        return {1e3, "Kbit"};
    case 2:
        return {1e6, "Mbit"};
    case 3:
        return {1e9, "Gbit"};
    default:
        return {};
    }
}

QString RateText(uint64_t value, const TRateUnit& unit, int minDecimals)
{
    // Must come before the division, since an unknown DisplayFormat leaves the divisor at 0.
    if (unit.Divisor == 0)
        return {};
    return Automatic(double(value) / unit.Divisor, unit.Name, minDecimals);
}

QString WithPrefix(const QString& prefix, const QString& text)
{
    return prefix.isEmpty() ? text : prefix + QLatin1Char(' ') + text;
}

}  // namespace

uint64_t TFormatter::GetKiloBase() const
{
    switch (Settings().Hidden.VolumeMult) {
    case 0:
        return 1024;
    case 1:
        return 1000;
    default:
        return 0;
    }
}

QChar TFormatter::GetNumberFormatChar() const
{
    return Settings().Hidden.ThousandSeparator ? QLatin1Char('n') : QLatin1Char('f');
}

// Shares DecimalsFor with Automatic, so the pattern matches an automatic text without a minimum:
// 3.5 gives "%.1f %s" under automatic decimals with separators off. The fixed volume units do not
// follow it, as they use two decimals.
QString TFormatter::GetNumberFormat(double value) const
{
    return QStringLiteral("%.") + QString::number(DecimalsFor(value)) + GetNumberFormatChar() + QStringLiteral(" %s");
}

// Expects bare digits without sign or decimal point, and groups by three whatever the locale's
// grouping. For "1234567" n starts at 5 and inserts at position 4, then n = 2 inserts at position
// 1, giving 1,234,567 with a comma as separator; "123" starts at n = 1 and stays whole.
QString TFormatter::InsertThousandSeparators(const QString& digits) const
{
    QString result = digits;
    if (!Settings().Hidden.ThousandSeparator)
        return result;
    const QString separator = QLocale().groupSeparator();
    // Positions come from the length before any insertion, right to left, so the
    // earlier insertions never shift the later ones.
    for (qsizetype n = digits.size() - 2; n > 1; n -= 3)
        result.insert(n - 1, separator);
    return result;
}

QString TFormatter::FormatVolume(uint64_t bytes, const QString& prefix, uint64_t minValue) const
{
    if (minValue > bytes)
        return {};
    const double base = static_cast<double>(GetKiloBase());
    const double b = static_cast<double>(bytes);
    // Units the user fixed get two decimals regardless of NumberOfDecimals, unlike the automatic
    // case, which goes through DecimalsFor.
    auto fixed = [&](double divisor, const char* unit) {
        return NumberWithUnit(b / divisor, 2, Lang().Translate(QString::fromLatin1(unit)));
    };
    QString text;
    // Case 0 below 1024 bytes and case 4 print the exact integer with no unit text; the other
    // known cases go through a double and carry a unit.
    switch (Settings().VolumeUnit) {
    case 0:
        if (bytes < kKB)
            text = InsertThousandSeparators(QString::number(bytes));
        else if (bytes < kMB)
            text = Automatic(b / base, "KB");
        else if (bytes < kGB)
            text = Automatic(b / (base * base), "MB");
        else if (bytes < kTB)
            text = Automatic(b / (base * base * base), "GB");
        else
            text = Automatic(b / (base * base * base * base), "TB");
        break;
    case 1:
        text = fixed(base * base * base, "GB");
        break;
    case 2:
        text = fixed(base * base, "MB");
        break;
    case 3:
        text = fixed(base, "KB");
        break;
    case 4:
        text = InsertThousandSeparators(QString::number(bytes));
        break;
    case 5:
        text = fixed(base * base * base * base, "TB");
        break;
    default:
        break;
    }
    return WithPrefix(prefix, text);
}

// minValue is compared in bytes per second even when the text is in bits; a rate equal to it is
// still shown.
QString TFormatter::FormatRate(uint64_t bytesPerSecond, const QString& prefix, uint64_t minValue) const
{
    if (minValue > bytesPerSecond)
        return {};
    QString text;
    switch (Settings().DisplayUnit) {
    case 0:
        text = FormatByteRate(bytesPerSecond);
        break;
    case 1:
        // The conversion comes before the unit is chosen, so the thresholds see bits: 125,000
        // bytes per second are 1,000,000 bits and print as 1.0 Mbit under automatic settings.
        text = FormatBitRate(bytesPerSecond * 8);
        break;
    default:
        break;
    }
    return WithPrefix(prefix, text);
}

QString TFormatter::FormatByteRate(uint64_t bytesPerSecond, int minDecimals) const
{
    return RateText(bytesPerSecond, ByteRateUnit(bytesPerSecond), minDecimals);
}

QString TFormatter::FormatBitRate(uint64_t bitsPerSecond, int minDecimals) const
{
    return RateText(bitsPerSecond, BitRateUnit(bitsPerSecond), minDecimals);
}

// The value must already be in the unit that bits names, because nothing is multiplied by 8 here.
// Using the same unit functions as the rate texts keeps a scale in step with its labels.
double TFormatter::RateDivisor(uint64_t value, bool bits) const
{
    return (bits ? BitRateUnit(value) : ByteRateUnit(value)).Divisor;
}

int TFormatter::RateDecimals(uint64_t value, bool bits) const
{
    const double divisor = RateDivisor(value, bits);
    return divisor > 0 ? DecimalsFor(double(value) / divisor) : 0;
}

QString TFormatter::FormatDay(TDateTime date, bool relative) const
{
    if (relative) {
        const TDateTime day = DateOf(date);
        // Read once, so both comparisons use the same day even if midnight passes between them. A
        // future date matches neither and gets the short date.
        const TDateTime today = quellix::Date();
        if (day == today)
            return Lang().Translate(QStringLiteral("Today"));
        if (day == today - 1)
            return Lang().Translate(QStringLiteral("Yesterday"));
    }
    return QLocale().toString(ToQDate(date), QLocale::ShortFormat);
}

QString TFormatter::FormatDayTime(TDateTime date, bool relative) const
{
    return FormatDay(date, relative) + QLatin1Char(' ') + QLocale().toString(ToQTime(date), QLocale::ShortFormat);
}

// Shows at most the two largest units and cuts the rest without rounding: 3725 seconds give h = 1,
// m = 2, s = 5 and print as 1h 2m. Hours are not turned into days, so 90,000 seconds are 25h 0m,
// and zero prints as 0s.
QString TFormatter::FormatDuration(int32_t seconds) const
{
    const int32_t h = seconds / 3600;
    const int32_t m = (seconds % 3600) / 60;
    const int32_t s = seconds % 60;
    if (h > 0)
        return Format(Lang().Translate(QStringLiteral("%dh %dm")), {h, m});
    if (m > 0)
        return Format(Lang().Translate(QStringLiteral("%dm %ds")), {m, s});
    return Format(Lang().Translate(QStringLiteral("%ds")), {s});
}

namespace {
TSingleton<TFormatter> g_formatter;
}

TFormatter& Formatter()
{
    return g_formatter.Get();
}

// The formatter has no fields, so freeing it loses no state.
void FreeFormatter()
{
    g_formatter.Free();
}

}  // namespace quellix
