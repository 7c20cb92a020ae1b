#pragma once
// Clocks and calendar time with Windows semantics.
#include <cstddef>
#include <cstdint>
#include "plat/api.h"

namespace plat {

// Milliseconds of the boot-time clock as a wrapping u32, plus the test offset
// (FENMARK_TICK_OFFSET, or one a test set). Compare by unsigned difference.
PLAT_API uint32_t GetTickCount();
// Sleep(0) yields; 0xFFFFFFFF (INFINITE) never returns; signals do not cut
// a sleep short.
PLAT_API void Sleep(uint32_t ms);

// 100-ns ticks since 1601-01-01 UTC.
using FileTime = uint64_t;
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

struct SystemTime {
  uint16_t wYear;
  uint16_t wMonth;      // 1..12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

PLAT_API FileTime GetSystemTimeAsFileTime();
// Unix time to file time; times before 1601 give 0 (never a wrapped value).
PLAT_API FileTime FileTimeFromUnix(int64_t sec, int64_t nsec);
// Fails (false, last error 87) for ticks >= 2^63.
[[nodiscard]] PLAT_API bool FileTimeToSystemTime(FileTime ft, SystemTime* st);
// Fails (false, last error 87) for fields out of range or beyond year 30827;
// wDayOfWeek is ignored.
[[nodiscard]] PLAT_API bool SystemTimeToFileTime(const SystemTime& st, FileTime* ft);
// Both use the zone bias in force now, whatever the time converted; a shift
// that would leave the 64-bit scale fails (false, last error 87).
[[nodiscard]] PLAT_API bool FileTimeToLocalFileTime(FileTime utc, FileTime* local);
[[nodiscard]] PLAT_API bool LocalFileTimeToFileTime(FileTime local, FileTime* utc);

constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;
constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
constexpr uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;
// Bias in minutes in force now (UTC = local + bias) and which kind of time it
// is: daylight, standard, or unknown for a zone without daylight rules;
// TIME_ZONE_ID_INVALID when the local time cannot be had. A process that
// changes TZ calls tzset() first.
PLAT_API uint32_t GetTimeZoneBias(int32_t* biasMinutes);

// Local time of day now as hours and minutes ("14:05"); returns the length,
// 0 (and an empty buf) when unavailable or buf holds fewer than 6 bytes.
PLAT_API size_t FormatTimeOfDay(char* buf, size_t size);

}  // namespace plat
