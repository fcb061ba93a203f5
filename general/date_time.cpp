// The clock is a fixed instant or an offset from real time; both live in atomics so
// that worker threads read a consistent value without a lock.
#include "general/date_time.h"

#include <QLocale>
#include <atomic>
#include <chrono>
#include <cmath>

namespace quellix {

namespace {

// While g_fixed is set the clock reads g_fixedAt and ignores g_offset. The tick count has its own
// fixed value, so setting or shifting the clock leaves the ticks alone.
std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_fixedAt{0};
std::atomic<int64_t> g_offset{0};
std::atomic<uint64_t> g_fixedTicks{0};

const QDate kEpoch(1899, 12, 30);

int64_t RealNowUtcMSecs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t ClockNowUtcMSecs()
{
    if (g_fixed.load(std::memory_order_acquire))
        return g_fixedAt.load(std::memory_order_relaxed);
    return RealNowUtcMSecs() + g_offset.load(std::memory_order_relaxed);
}

void SetClockFixed(const QDateTime& at)
{
    // The instant goes in before the flag: the release store pairs with the acquire load in
    // ClockNowUtcMSecs, so a thread that sees the flag set also sees this instant.
    g_fixedAt.store(at.toMSecsSinceEpoch(), std::memory_order_relaxed);
    g_fixed.store(true, std::memory_order_release);
}

void AdvanceClock(int64_t msecs)
{
    if (g_fixed.load(std::memory_order_acquire))
        g_fixedAt.fetch_add(msecs, std::memory_order_relaxed);
    else
        g_offset.fetch_add(msecs, std::memory_order_relaxed);
}

void ResetClock()
{
    g_fixed.store(false, std::memory_order_release);
    // Without this, shifts made by AdvanceClock on a running clock would outlast the reset.
    g_offset.store(0, std::memory_order_relaxed);
}

uint64_t GetTickCount64()
{
    const uint64_t fixed = g_fixedTicks.load(std::memory_order_relaxed);
    if (fixed != 0)
        return fixed;
    using namespace std::chrono;
    // +1 so that a freshly booted machine never answers the "never" value 0.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) + 1;
}

void SetTickCountFixed(uint64_t ticks)
{
    g_fixedTicks.store(ticks, std::memory_order_relaxed);
}

QDateTime NowDateTime()
{
    return QDateTime::fromMSecsSinceEpoch(ClockNowUtcMSecs(), Qt::LocalTime);
}

TDateTime Now()
{
    return FromQDateTime(NowDateTime());
}

TDateTime Date()
{
    return DateOf(Now());
}

TDateTime EncodeDate(int year, int month, int day)
{
    // An impossible date, such as 30 February, makes an invalid QDate and so comes back as
    // kNoDate.
    return FromQDate(QDate(year, month, day));
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    // 06:00 is 21,600,000 ms, divided by 86,400,000 gives 0.25. The factors are doubles, so the
    // division keeps its fraction.
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    ToQDate(value).getDate(&year, &month, &day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec)
{
    const QTime t = ToQTime(value);
    hour = t.hour();
    minute = t.minute();
    second = t.second();
    msec = t.msec();
}

TDateTime DateOf(TDateTime value)
{
    return std::trunc(value);
}

TDateTime TimeOf(TDateTime value)
{
    return std::fabs(value - std::trunc(value));
}

QDate ToQDate(TDateTime value)
{
    return kEpoch.addDays(static_cast<qint64>(std::trunc(value)));
}

QTime ToQTime(TDateTime value)
{
    // Round to the millisecond so that 10:00:00 stored as a double is not 09:59:59.999.
    auto ms = static_cast<int64_t>(std::llround(TimeOf(value) * kMSecsPerDay));
    // There is no date to carry into here, and QTime cannot hold 24:00, so a fraction that rounds
    // up to a full day stays at 23:59:59.999.
    if (ms >= static_cast<int64_t>(kMSecsPerDay))
        ms = static_cast<int64_t>(kMSecsPerDay) - 1;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

QDateTime ToQDateTime(TDateTime value)
{
    if (value == kNoDate)
        return {};
    auto ms = static_cast<int64_t>(std::llround(TimeOf(value) * kMSecsPerDay));
    QDate date = ToQDate(value);
    // Unlike ToQTime, a time that rounds up to midnight moves to the next day: 1.999999999 is
    // 86,399,999.9 ms into 1899-12-31, rounds to 86,400,000 and becomes 1900-01-01 00:00.
    if (ms >= static_cast<int64_t>(kMSecsPerDay)) {
        date = date.addDays(1);
        ms -= static_cast<int64_t>(kMSecsPerDay);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::LocalTime);
}

TDateTime FromQDate(const QDate& date)
{
    if (!date.isValid())
        return kNoDate;
    return static_cast<double>(kEpoch.daysTo(date));
}

TDateTime FromQTime(const QTime& time)
{
    // An invalid time counts as midnight, so adding it to a date leaves the date unchanged.
    if (!time.isValid())
        return 0.0;
    return time.msecsSinceStartOfDay() / kMSecsPerDay;
}

TDateTime FromQDateTime(const QDateTime& value)
{
    if (!value.isValid())
        return kNoDate;
    const QDateTime local = value.toLocalTime();
    return FromQDate(local.date()) + FromQTime(local.time());
}

int DayOfTheWeek(TDateTime value)
{
    // Day 2 is 1900-01-01, a Monday, and gives 1.
    return ToQDate(value).dayOfWeek();
}

int HourOf(TDateTime value)
{
    return ToQTime(value).hour();
}

QString LongTimeFormatWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        // A 't' inside quotes is literal text and stays. The quotes are copied too, as the result
        // is still a format; a doubled quote toggles twice and changes nothing.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    // Dropping the zone leaves its space behind: "HH:mm:ss t" becomes "HH:mm:ss " and is trimmed
    // here.
    return out.simplified();
}

}  // namespace quellix
