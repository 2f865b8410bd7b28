// platform/posix/Times.cpp -- FILETIME and SYSTEMTIME on POSIX.
//
// A FILETIME counts 100-nanosecond intervals since 1601-01-01 00:00 UTC;
// a "local" FILETIME counts the same way in local time. Local time is what
// the C library says it is (TZ and the zone files), for the instant given.
// Divisions:
//   1. FILETIME <-> Unix time
//   2. Universal <-> local
//   3. FILETIME <-> calendar fields (SYSTEMTIME)
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;  // 100 ns ticks
constexpr std::int64_t kTicksPerMillisecond = 10000;
constexpr std::int64_t kNanosecondsPerTick = 100;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kTicksPerDay = kTicksPerSecond * kSecondsPerDay;
// Equals 134774 days of 86400 seconds, so it must change together with kDaysFrom1601To1970.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kDaysFrom1601To1970 = 134774;
// FILETIME values Windows converts: the high bit must be clear.
constexpr std::uint64_t kLargestFileTime = 0x7FFFFFFFFFFFFFFFull;
// SYSTEMTIME years Windows converts.
constexpr int kFirstYear = 1601;
// The largest convertible FILETIME falls within the year 30828, so every moment of 30827 still
// fits and SystemTimeToFileTimeImpl needs no overflow check after its field checks.
constexpr int kLastYear = 30827;

std::uint64_t TicksOf(const FileTime& time) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return (static_cast<std::uint64_t>(time.high) << 32) | time.low;
}

FileTime FileTimeOfTicks(std::uint64_t ticks) {
    return FileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day falls at the very end.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero; taking 399 off a negative year first makes it round down,
    // which keeps yearOfEra within 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // March becomes month 0 and February month 11. The -3 wraps as unsigned, but the sum wraps
    // back. For 1 February, (153 * 11 + 2) / 5 gives 337, the days from 1 March to 31 January.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Leap days are taken out before dividing by 365. On the era's last day, 146096, this gives
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would give 400, a year too
    // many.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula of DaysFromCivil: day 337 gives 1687 / 153 = 11, which is
    // February.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, since it indexes the table unchecked;
// SystemTimeToFileTimeImpl tests the month before it calls this.
unsigned DaysInMonth(int year, unsigned month) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Sets the error and answers false in one step; callers return it before they write any result.
bool Fail() {
    SetError(kErrorInvalidParameter, EINVAL);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. FILETIME <-> Unix time
// ---------------------------------------------------------------------------

FileTime FileTimeFromUnix(std::int64_t seconds, long nanoseconds) {
    // Without this the sum below would be negative and turn into a huge unsigned count.
    if (seconds < -kSecondsFrom1601To1970) return FileTime{0, 0};  // before 1601
    // A fraction below 100 ns is dropped: 0 seconds and 150 ns give 116444736000000001 ticks.
    std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970) *
                              static_cast<std::uint64_t>(kTicksPerSecond) +
                          static_cast<std::uint64_t>(nanoseconds / kNanosecondsPerTick);
    return FileTimeOfTicks(ticks);
}

void UnixFromFileTime(const FileTime& time, std::int64_t* seconds, long* nanoseconds) {
    std::uint64_t ticks = TicksOf(time);
    // There is no way to report failure here, so a value with the high bit set is clamped. The
    // split is done on the unsigned count, so nanoseconds stay nonnegative before 1970 too: one
    // tick before it gives -1 second and 999999900 ns.
    if (ticks > kLargestFileTime) ticks = kLargestFileTime;
    *seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
    *nanoseconds = static_cast<long>((ticks % kTicksPerSecond) * kNanosecondsPerTick);
}

// ---------------------------------------------------------------------------
// 2. Universal <-> local
// ---------------------------------------------------------------------------

bool FileTimeToLocalFileTimeImpl(const FileTime* utc, FileTime* local) {
    if (utc == nullptr || local == nullptr) return Fail();
    std::uint64_t ticks = TicksOf(*utc);
    if (ticks > kLargestFileTime) return Fail();
    std::int64_t seconds;
    long nanoseconds;
    UnixFromFileTime(*utc, &seconds, &nanoseconds);
    time_t when = static_cast<time_t>(seconds);
    struct tm fields;
    if (localtime_r(&when, &fields) == nullptr) return Fail();
    // The offset, in seconds east of UTC, is added to the full tick count, so the fraction of a
    // second survives. One hour east adds 36000000000 ticks.
    std::int64_t shifted = static_cast<std::int64_t>(ticks) +
                           static_cast<std::int64_t>(fields.tm_gmtoff) * kTicksPerSecond;
    // West of UTC, the first hours of 1601 would fall before tick 0.
    if (shifted < 0) return Fail();
    *local = FileTimeOfTicks(static_cast<std::uint64_t>(shifted));
    return true;
}

bool LocalFileTimeToFileTimeImpl(const FileTime* local, FileTime* utc) {
    if (local == nullptr || utc == nullptr) return Fail();
    std::uint64_t ticks = TicksOf(*local);
    if (ticks > kLargestFileTime) return Fail();
    // Read the local clock reading as calendar fields, then ask the C library
    // which universal instant shows that reading.
    std::int64_t seconds;
    long nanoseconds;
    UnixFromFileTime(*local, &seconds, &nanoseconds);
    time_t reading = static_cast<time_t>(seconds);
    struct tm fields;
    if (gmtime_r(&reading, &fields) == nullptr) return Fail();
    // gmtime_r leaves 0 here, which would declare standard time and put summer readings off by the
    // daylight shift; -1 lets mktime decide. Where a reading occurs twice, as clocks go back, the
    // C library picks the instant.
    fields.tm_isdst = -1;
    errno = 0;
    time_t instant = mktime(&fields);
    // The result -1 is also a valid instant, one second before 1970, so errno, cleared beforehand,
    // tells it from a failure.
    if (instant == static_cast<time_t>(-1) && errno != 0) return Fail();
    // A reading of 12:00 that mktime places at 10:00 UTC gives 7200. Subtracting this offset from
    // the ticks keeps the fraction, which mktime never sees.
    std::int64_t offset = static_cast<std::int64_t>(reading) - static_cast<std::int64_t>(instant);
    std::int64_t shifted = static_cast<std::int64_t>(ticks) - offset * kTicksPerSecond;
    if (shifted < 0) return Fail();
    *utc = FileTimeOfTicks(static_cast<std::uint64_t>(shifted));
    return true;
}

// ---------------------------------------------------------------------------
// 3. FILETIME <-> calendar fields
// ---------------------------------------------------------------------------

bool FileTimeToSystemTimeImpl(const FileTime* time, SystemTime* system) {
    if (time == nullptr || system == nullptr) return Fail();
    std::uint64_t ticks = TicksOf(*time);
    if (ticks > kLargestFileTime) return Fail();
    std::int64_t days = static_cast<std::int64_t>(ticks / kTicksPerDay);
    std::int64_t rest = static_cast<std::int64_t>(ticks % kTicksPerDay);
    std::int64_t year;
    unsigned month, day;
    // Days are counted from 1601 here, but CivilFromDays expects them from 1970.
    CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
    system->year = static_cast<std::uint16_t>(year);
    system->month = static_cast<std::uint16_t>(month);
    system->day = static_cast<std::uint16_t>(day);
    // Sunday is 0, so day 0 gives 1.
    system->dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    std::int64_t secondOfDay = rest / kTicksPerSecond;
    system->hour = static_cast<std::uint16_t>(secondOfDay / 3600);
    system->minute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
    system->second = static_cast<std::uint16_t>(secondOfDay % 60);
    // Ticks below a millisecond are dropped, so converting back may give an earlier FILETIME.
    system->milliseconds =
        static_cast<std::uint16_t>(rest % kTicksPerSecond / kTicksPerMillisecond);
    return true;
}

bool SystemTimeToFileTimeImpl(const SystemTime* system, FileTime* time) {
    if (system == nullptr || time == nullptr) return Fail();
    const SystemTime& s = *system;
    // The checks SystemTimeToFileTime makes; the day of the week is ignored.
    if (s.year < kFirstYear || s.year > kLastYear || s.month < 1 || s.month > 12 || s.day < 1 ||
        s.day > DaysInMonth(s.year, s.month) || s.hour > 23 || s.minute > 59 || s.second > 59 ||
        s.milliseconds > 999) {
        return Fail();
    }
    // DaysFromCivil gives -134774 for 1601-01-01, so the sum starts at 0 and is never negative for
    // an accepted year.
    std::int64_t days = DaysFromCivil(s.year, s.month, s.day) + kDaysFrom1601To1970;
    std::int64_t seconds = (static_cast<std::int64_t>(s.hour) * 60 + s.minute) * 60 + s.second;
    std::int64_t ticks = days * kTicksPerDay + seconds * kTicksPerSecond +
                         static_cast<std::int64_t>(s.milliseconds) * kTicksPerMillisecond;
    *time = FileTimeOfTicks(static_cast<std::uint64_t>(ticks));
    return true;
}

}  // namespace posix
}  // namespace os
