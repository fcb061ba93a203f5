// Date-time values as the database stores and compares them: days since
// 1899-12-30 in local time, the fraction being the time of day, 0 meaning none.
// Also the process-wide clock, which tests may set or shift; everything that asks
// for "now" (including SQLite's 'now', through the clock VFS) reads it here.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdint>

class QLocale;

namespace quellix {

using TDateTime = double;

constexpr TDateTime kNoDate = 0.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMSecsPerDay = 86400000.0;

// --- the settable clock -----------------------------------------------------

// Milliseconds since the Unix epoch, UTC, as the program sees them.
int64_t ClockNowUtcMSecs();
// Fixes the clock at the given instant (it does not advance) until reset.
void SetClockFixed(const QDateTime& at);
// Moves a fixed clock forward, or adds to the offset of a running one.
void AdvanceClock(int64_t msecs);
// Back to real time.
void ResetClock();

// A monotonic millisecond tick count (never 0 once the program runs); tests may
// fix it, so time-outs and "last activity" stamps can be driven by hand.
uint64_t GetTickCount64();
void SetTickCountFixed(uint64_t ticks);  // 0 lets it run again

// --- conversions --------------------------------------------------------------

QDateTime NowDateTime();   // local time
TDateTime Now();           // local time as TDateTime
TDateTime Date();          // today, whole day number

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// Whole day part (the date), and fraction part (the time of day).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

QDate ToQDate(TDateTime value);
QTime ToQTime(TDateTime value);
QDateTime ToQDateTime(TDateTime value);  // local time; invalid for kNoDate
TDateTime FromQDate(const QDate& date);
TDateTime FromQTime(const QTime& time);
TDateTime FromQDateTime(const QDateTime& value);  // converted to local time first

// 1 = Monday .. 7 = Sunday.
int DayOfTheWeek(TDateTime value);
int HourOf(TDateTime value);

// The locale's long time format without its time-zone field: the texts that show a
// time of day (report cells, the graph-data file) carry no zone.
QString LongTimeFormatWithoutZone(const QLocale& locale);

}  // namespace quellix
