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

namespace plat {
namespace {

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = 864000000000ULL;
constexpr int64_t kUnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

// The offset is read from the environment once; a test may replace it. All
// processes of one test share the environment, so they share the offset too.
std::atomic<bool> gOffsetSet{false};
std::atomic<uint32_t> gOffset{0};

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

bool IsLeap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t DaysInMonth(uint32_t y, uint32_t m) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to the first day of year y (y >= 1601).
uint64_t DaysBeforeYear(uint64_t y) {
  uint64_t p = y - 1601;
  return p * 365 + p / 4 - p / 100 + p / 400;
}

uint64_t DaysBeforeMonth(uint32_t y, uint32_t m) {
  static constexpr uint16_t kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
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
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  uint32_t off =
      gOffsetSet.load(std::memory_order_acquire) ? gOffset.load(std::memory_order_relaxed) : EnvOffset();
  return uint32_t(ms) + off;
}

void SetTickOffsetForTest(uint32_t offset) {
  gOffset.store(offset, std::memory_order_relaxed);
  gOffsetSet.store(true, std::memory_order_release);
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == 0xFFFFFFFFu) {  // INFINITE
    for (;;) {
      struct timespec ts = {3600, 0};
      nanosleep(&ts, nullptr);
    }
  }
  struct timespec req = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

FileTime FileTimeFromUnix(int64_t sec, int64_t nsec) {
  // Normalise nsec into [0, 1e9) first.
  sec += nsec / 1000000000;
  nsec %= 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  if (sec < -kUnixEpochSeconds) return 0;
  uint64_t s = uint64_t(sec + kUnixEpochSeconds);
  if (s > (UINT64_MAX - 9999999) / kTicksPerSecond) return UINT64_MAX;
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
  uint64_t cycles = days / 146097;
  uint64_t d = days % 146097;
  uint64_t centuries = d / 36524;
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  d -= centuries * 36524;
  uint64_t quads = d / 1461;
  d %= 1461;
  uint64_t years = d / 365;
  if (years == 4) years = 3;  // the last day of a leap 4-year cycle
  d -= years * 365;
  uint32_t year = uint32_t(1601 + cycles * 400 + centuries * 100 + quads * 4 + years);
  uint32_t month = 1;
  while (d >= DaysInMonth(year, month)) {
    d -= DaysInMonth(year, month);
    ++month;
  }
  st->wYear = uint16_t(year);
  st->wMonth = uint16_t(month);
  st->wDay = uint16_t(d + 1);
  uint64_t ms = rest / kTicksPerMs;
  st->wHour = uint16_t(ms / 3600000);
  st->wMinute = uint16_t(ms / 60000 % 60);
  st->wSecond = uint16_t(ms / 1000 % 60);
  st->wMilliseconds = uint16_t(ms % 1000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime* ft) {
  if (!ft || st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  uint64_t days = DaysBeforeYear(st.wYear) + DaysBeforeMonth(st.wYear, st.wMonth) + (st.wDay - 1u);
  uint64_t ms = ((uint64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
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
  if (biasMinutes) *biasMinutes = int32_t(-off / 60);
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
