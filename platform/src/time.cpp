// Clocks and calendar time with Windows semantics: boot-time ticks, 100-ns
// file times since 1601, broken-down time with the Windows limits, and local
// time with the zone bias in force now.
#include "plat/time.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plat/error.h"
#include "testoverrides.h"

namespace plat {
namespace {

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = 864000000000ULL;
constexpr int64_t kUnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;
constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kNsPerMs = 1'000'000;
constexpr uint64_t kMsPerMinute = 60'000;
constexpr uint64_t kMsPerHour = 3'600'000;
constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kMinutesPerHour = 60;

// The Gregorian calendar from 1601, the first year of a 400-year cycle, to
// the last year a file time can hold.
constexpr uint32_t kFirstYear = 1601;
constexpr uint32_t kLastYear = 30827;
constexpr uint32_t kMonthsPerYear = 12;
constexpr uint32_t kLastHour = 23;
constexpr uint32_t kLastMinute = 59;
constexpr uint32_t kLastSecond = 59;
constexpr uint32_t kLastMs = 999;
constexpr uint32_t kLeapFebruaryDays = 29;
constexpr uint64_t kYearsPerCycle = 400;
constexpr uint64_t kDaysPerYear = 365;
constexpr uint64_t kDaysPer4Years = 4 * kDaysPerYear + 1;
constexpr uint64_t kDaysPerCentury = 25 * kDaysPer4Years - 1;
constexpr uint64_t kDaysPerCycle = 4 * kDaysPerCentury + 1;

// The offset is read from the environment once; a test may replace it. All
// processes of one test share the environment, so they share the offset too.

uint32_t EnvOffset() {
  static const uint32_t v = [] {
    const char* e = std::getenv("FENMARK_TICK_OFFSET");
    if (!e || !*e) return uint32_t(0);
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(e, &end, 0);  // decimal, 0x hex; negative wraps
    if (*end || errno) return uint32_t(0);
    return uint32_t(uint64_t(n));
  }();
  return v;
}

bool IsLeap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % kYearsPerCycle == 0; }

uint32_t DaysInMonth(uint32_t y, uint32_t m) {
  static constexpr uint8_t kDays[kMonthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? kLeapFebruaryDays : kDays[m - 1];
}

// Days from 1601-01-01 to the first day of year y (y >= 1601).
uint64_t DaysBeforeYear(uint64_t y) {
  uint64_t p = y - kFirstYear;
  return p * kDaysPerYear + p / 4 - p / 100 + p / kYearsPerCycle;
}

uint64_t DaysBeforeMonth(uint32_t y, uint32_t m) {
  static constexpr uint16_t kCum[kMonthsPerYear] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kCum[m - 1] + (m > 2 && IsLeap(y) ? 1 : 0);
}

// The zone offset east of UTC in seconds in force now.
bool CurrentOffset(long* seconds, int* isDst) {
  time_t now = time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) {
    SetLastErrorFromErrno(errno ? errno : EINVAL);
    return false;
  }
  *seconds = tm.tm_gmtoff;
  if (isDst) *isDst = tm.tm_isdst;
  return true;
}

bool Shift(FileTime t, long offsetSeconds, FileTime* out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Whole minutes are moved; the magnitude is far below 2^63 ticks.
  int64_t delta = int64_t(offsetSeconds) * int64_t(kTicksPerSecond);
  if (delta < 0 ? t < uint64_t(-delta) : t > UINT64_MAX - uint64_t(delta)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *out = t + uint64_t(delta);
  return true;
}

}  // namespace

uint32_t GetTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / kNsPerMs;
  const TestOverrides* o = ActiveTestOverrides();
  uint32_t off = o && o->tickOffsetSet.load(std::memory_order_acquire)
                     ? o->tickOffset.load(std::memory_order_relaxed)
                     : EnvOffset();
  return uint32_t(ms) + off;
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == 0xFFFFFFFFu) {  // INFINITE
    for (;;) {
      struct timespec ts = {time_t(kMsPerHour / 1000), 0};
      nanosleep(&ts, nullptr);
    }
  }
  struct timespec req = {time_t(ms / 1000), long(ms % 1000 * kNsPerMs)};
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

FileTime FileTimeFromUnix(int64_t sec, int64_t nsec) {
  // Normalise nsec into [0, 1e9) first.
  sec += nsec / kNsPerSecond;
  nsec %= kNsPerSecond;
  if (nsec < 0) {
    nsec += kNsPerSecond;
    --sec;
  }
  if (sec < -kUnixEpochSeconds) return 0;
  uint64_t s = uint64_t(sec + kUnixEpochSeconds);
  if (s > (UINT64_MAX - (kTicksPerSecond - 1)) / kTicksPerSecond) return UINT64_MAX;
  return s * kTicksPerSecond + uint64_t(nsec) / 100;
}

FileTime GetSystemTimeAsFileTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

bool FileTimeToSystemTime(FileTime ft, SystemTime* st) {
  if (!st || ft > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  uint64_t days = ft / kTicksPerDay;
  uint64_t rest = ft % kTicksPerDay;
  // 1601-01-01 was a Monday.
  st->wDayOfWeek = uint16_t((days + 1) % 7);
  // 400-year cycles of 146097 days, then centuries, 4-year cycles, years.
  uint64_t cycles = days / kDaysPerCycle;
  uint64_t d = days % kDaysPerCycle;
  uint64_t centuries = d / kDaysPerCentury;
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  d -= centuries * kDaysPerCentury;
  uint64_t quads = d / kDaysPer4Years;
  d %= kDaysPer4Years;
  uint64_t years = d / kDaysPerYear;
  if (years == 4) years = 3;  // the last day of a leap 4-year cycle
  d -= years * kDaysPerYear;
  uint32_t year = uint32_t(kFirstYear + cycles * kYearsPerCycle + centuries * 100 + quads * 4 + years);
  uint32_t month = 1;
  while (d >= DaysInMonth(year, month)) {
    d -= DaysInMonth(year, month);
    ++month;
  }
  st->wYear = uint16_t(year);
  st->wMonth = uint16_t(month);
  st->wDay = uint16_t(d + 1);
  uint64_t ms = rest / kTicksPerMs;
  st->wHour = uint16_t(ms / kMsPerHour);
  st->wMinute = uint16_t(ms / kMsPerMinute % kMinutesPerHour);
  st->wSecond = uint16_t(ms / 1000 % kSecondsPerMinute);
  st->wMilliseconds = uint16_t(ms % 1000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime* ft) {
  if (!ft || st.wYear < kFirstYear || st.wYear > kLastYear || st.wMonth < 1 || st.wMonth > kMonthsPerYear ||
      st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > kLastHour ||
      st.wMinute > kLastMinute || st.wSecond > kLastSecond || st.wMilliseconds > kLastMs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  uint64_t days = DaysBeforeYear(st.wYear) + DaysBeforeMonth(st.wYear, st.wMonth) + (st.wDay - 1u);
  uint64_t ms =
      ((uint64_t(st.wHour) * kMinutesPerHour + st.wMinute) * kSecondsPerMinute + st.wSecond) * 1000 +
      st.wMilliseconds;
  *ft = days * kTicksPerDay + ms * kTicksPerMs;
  return true;
}

bool FileTimeToLocalFileTime(FileTime utc, FileTime* local) {
  long off;
  if (!CurrentOffset(&off, nullptr)) return false;
  return Shift(utc, off, local);
}

bool LocalFileTimeToFileTime(FileTime local, FileTime* utc) {
  long off;
  if (!CurrentOffset(&off, nullptr)) return false;
  return Shift(local, -off, utc);
}

uint32_t GetTimeZoneBias(int32_t* biasMinutes) {
  long off;
  int isDst = 0;
  if (!CurrentOffset(&off, &isDst)) return TIME_ZONE_ID_INVALID;
  if (biasMinutes) *biasMinutes = int32_t(-off / int64_t(kSecondsPerMinute));
  // localtime_r has run tzset, so `daylight` tells whether the zone has
  // daylight saving rules at all (Windows answers "unknown" when not).
  if (isDst > 0) return TIME_ZONE_ID_DAYLIGHT;
  return daylight ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_UNKNOWN;
}

size_t FormatTimeOfDay(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  time_t now = time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) return 0;
  size_t n = strftime(buf, size, "%H:%M", &tm);
  if (n == 0) buf[0] = 0;
  return n;
}

}  // namespace plat
