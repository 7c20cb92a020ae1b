// Tick clock, file times, broken-down time and local time.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/testhooks.h"
#include "plat/time.h"

using namespace plat;

namespace {

// The cut to 32 bits is intended: the millisecond count wraps at 2^32, about every 49.7 days, just
// as the tick counter does.
uint32_t RawBootMs() {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// GetTickCount equals the boot clock plus offset, read between two clock reads.
bool TicksMatch(uint32_t offset) {
  uint32_t r0 = RawBootMs();
  uint32_t t = GetTickCount() - offset;
  uint32_t r1 = RawBootMs();
  // Unsigned differences keep the bracket right across a wrap: with r0 = 0xFFFFFFFF, t = 0 and r1
  // = 1 it compares 1 <= 2. A value from before r0 turns into a huge difference and fails.
  return uint32_t(t - r0) <= uint32_t(r1 - r0);
}

// Does no range checks, so tests can build impossible dates such as month 13. The day of week
// stays 0 and has to be compared separately.
SystemTime St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SystemTime st{};
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(mo);
  st.wDay = uint16_t(d);
  st.wHour = uint16_t(h);
  st.wMinute = uint16_t(mi);
  st.wSecond = uint16_t(s);
  st.wMilliseconds = uint16_t(ms);
  return st;
}

// Sets TZ for one test and restores the previous zone afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    mHad = old != nullptr;
    // Copied before setenv runs, because the pointer from getenv may not stay valid once the
    // variable changes.
    if (old) mOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty one mean different things to the C library, so the destructor must
    // know whether the variable existed at all.
    if (mHad)
      setenv("TZ", mOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool mHad = false;
  std::string mOld;
};

struct TickOffsetScope {
  // Puts the offset at 0, not at its earlier value, even when a failed assertion leaves the test
  // early.
  ~TickOffsetScope() { SetTickOffsetForTest(0); }
};

}  // namespace

TEST(TimeTicks, FollowBootClockAndWrap) {
  TickOffsetScope restore;
  SetTickOffsetForTest(0);
  EXPECT_TRUE(TicksMatch(0));

  // Put the counter 150 ms before the wrap; elapsed time stays right by
  // unsigned difference.
  SetTickOffsetForTest(uint32_t(0) - RawBootMs() - 150);
  // The offset makes the counter read 2^32 - 150: with a boot clock of 1000 it is 4294966146, and
  // 1000 added to that gives 4294967146.
  uint32_t before = GetTickCount();
  EXPECT_GT(before, 0xFFFF0000u);
  // Longer than the 150 ms left, so the wrap surely falls inside the sleep.
  Sleep(200);
  uint32_t after = GetTickCount();
  EXPECT_LT(after, before) << "the counter did not wrap";
  // For example, 50 - 4294967146 modulo 2^32 is 200, the true time elapsed.
  uint32_t elapsed = after - before;
  EXPECT_GE(elapsed, 200u);
  EXPECT_LT(elapsed, 5000u);
}

FMTEST_CHILD_TEST(TimeChild, TickOffsetFromEnvironment) {
  // Parsed as 64 bits, since values such as 4294966296 do not fit a signed 32-bit integer.
  uint32_t want = uint32_t(std::strtoll(std::getenv("FM_TIME_EXPECT_OFFSET"), nullptr, 0));
  EXPECT_TRUE(TicksMatch(want));
}

TEST(TimeTicks, OffsetFromEnvironment) {
  // Each pair is the text given and the offset expected from it. Negative values wrap modulo 2^32,
  // so -1000 becomes 4294966296, and hexadecimal is accepted.
  const char* cases[][2] = {{"4294000000", "4294000000"}, {"-1000", "4294966296"}, {"0x10", "16"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(fmtest::RunChildTest(
                  "TimeChild.TickOffsetFromEnvironment",
                  {std::string("FENMARK_TICK_OFFSET=") + c[0], std::string("FM_TIME_EXPECT_OFFSET=") + c[1]}),
              0);
  }
}

// A copy that leaves before its body ends exits 0 without having run its
// checks; the harness must not take that for a pass.
FMTEST_CHILD_TEST(TimeChild, LeavesEarly) { std::exit(0); }

TEST(TimeTicks, AChildCopyThatLeavesEarlyDoesNotPass) {
  EXPECT_NE(fmtest::RunChildTest("TimeChild.LeavesEarly", {}), 0);
}

TEST(TimeTicks, SleepWaitsAndZeroYields) {
  auto t0 = std::chrono::steady_clock::now();
  Sleep(0);
  Sleep(25);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 25);
  EXPECT_LT(ms, 2000);
}

TEST(TimeFileTimes, SystemTimeIsHundredNanosecondsSince1601) {
  // time() may read a coarser clock that lags the precise one by a tick.
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before = now();
  FileTime ft = GetSystemTimeAsFileTime();
  time_t after = now();
  // A file time counts units of 100 ns, so 10,000,000 of them make a second. Whole seconds can
  // then be bracketed by the two clock reads.
  int64_t sec = int64_t((ft - kUnixEpochAsFileTime) / 10000000);
  EXPECT_GE(sec, int64_t(before));
  EXPECT_LE(sec, int64_t(after));
  EXPECT_EQ(FileTimeFromUnix(0, 0), kUnixEpochAsFileTime);
  // One second less 100 ns is 10,000,000 - 1 units, so negative nanoseconds must borrow from the
  // seconds.
  EXPECT_EQ(FileTimeFromUnix(1, -100), kUnixEpochAsFileTime + 9999999);
  // 11,644,473,600 seconds lie between 1601 and 1970, which makes this exactly file time 0.
  EXPECT_EQ(FileTimeFromUnix(-11644473600LL, 0), 0u);
  EXPECT_EQ(FileTimeFromUnix(-11644473601LL, 0), 0u);  // before 1601: clamped, never wrapped
}

TEST(TimeFileTimes, KnownDates) {
  struct Case {
    FileTime ft;
    SystemTime st;
    int dayOfWeek;
  };
  // The third row adds 2,500,000 units, which is 250 ms. The last is the largest signed 64-bit
  // value rounded down to a whole millisecond, the finest step a SystemTime can hold.
  const Case cases[] = {
      {0, St(1601, 1, 1), 1},
      {kUnixEpochAsFileTime, St(1970, 1, 1), 4},
      {kUnixEpochAsFileTime + 951827400ull * 10000000 + 2500000, St(2000, 2, 29, 12, 30, 0, 250), 2},
      {kUnixEpochAsFileTime + 4107542399ull * 10000000 + 9990000, St(2100, 2, 28, 23, 59, 59, 999), 0},
      {0x7FFFFFFFFFFFFFFFull - 0x7FFFFFFFFFFFFFFFull % 10000, St(30828, 9, 14, 2, 48, 5, 477), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ft);
    SystemTime st;
    ASSERT_TRUE(FileTimeToSystemTime(c.ft, &st));
    EXPECT_EQ(st.wYear, c.st.wYear);
    EXPECT_EQ(st.wMonth, c.st.wMonth);
    EXPECT_EQ(st.wDay, c.st.wDay);
    EXPECT_EQ(st.wHour, c.st.wHour);
    EXPECT_EQ(st.wMinute, c.st.wMinute);
    EXPECT_EQ(st.wSecond, c.st.wSecond);
    EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek);
    // Conversion back stops at the end of year 30827, so the last row is checked in one direction
    // only.
    if (c.st.wYear <= 30827) {
      // Starts at 1 because the first row expects 0; an output left unwritten would otherwise
      // pass.
      FileTime back = 1;
      ASSERT_TRUE(SystemTimeToFileTime(c.st, &back));
      EXPECT_EQ(back, c.ft);
    }
  }
}

TEST(TimeFileTimes, AgreeWithTheCLibraryDayByDay) {
  // Every day from 1900 to 2200 against timegm/gmtime_r, at a time of day
  // that exercises every field.
  const int64_t first = -2208988800LL;  // 1900-01-01
  const int64_t last = 7258118400LL;    // 2200-01-01
  // 45296 is 12 * 3600 + 34 * 60 + 56, or 12:34:56. Steps of 86400 keep that time of day, since
  // Unix time has no leap seconds.
  for (int64_t t = first + 45296; t < last; t += 86400) {
    struct tm tm;
    time_t tt = time_t(t);
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    FileTime ft = FileTimeFromUnix(t, 789000000);
    SystemTime st;
    ASSERT_TRUE(FileTimeToSystemTime(ft, &st));
    // The C library counts years from 1900 and months from 0, hence the added values.
    ASSERT_EQ(st.wYear, tm.tm_year + 1900) << t;
    ASSERT_EQ(st.wMonth, tm.tm_mon + 1) << t;
    ASSERT_EQ(st.wDay, tm.tm_mday) << t;
    ASSERT_EQ(st.wDayOfWeek, tm.tm_wday) << t;
    ASSERT_EQ(st.wHour, 12);
    ASSERT_EQ(st.wMinute, 34);
    ASSERT_EQ(st.wSecond, 56);
    ASSERT_EQ(st.wMilliseconds, 789);
    FileTime back;
    ASSERT_TRUE(SystemTimeToFileTime(st, &back));
    ASSERT_EQ(back, ft);
  }
  // And across the whole range, coarser.
  for (FileTime ft = 0; ft < 0x7FFFFFFFFFFFFFFFull; ft += 0x7FFFFFFFFFFFFFFFull / 4099) {
    SystemTime st;
    ASSERT_TRUE(FileTimeToSystemTime(ft, &st));
    if (st.wYear > 30827) continue;
    FileTime back;
    ASSERT_TRUE(SystemTimeToFileTime(st, &back));
    // The trip through SystemTime drops what is below a millisecond, 10,000 units: 123456789 comes
    // back as 123450000.
    ASSERT_EQ(back, ft - ft % 10000);
  }
}

TEST(TimeFileTimes, WindowsLimits) {
  SystemTime st;
  SetLastError(0);
  // File times with the top bit set are refused, so 2^63 is the first value that fails.
  EXPECT_FALSE(FileTimeToSystemTime(0x8000000000000000ull, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(FileTimeToSystemTime(~0ull, &st));
  EXPECT_FALSE(FileTimeToSystemTime(0, nullptr));

  struct Case {
    SystemTime st;
    bool ok;
  };
  // The rows sit on either side of each limit: the years 1601 and 30827, leap days including the
  // century rule, month lengths, and the first value too large for each time field. Second 60 is
  // refused, so leap seconds cannot be expressed.
  const Case cases[] = {
      {St(1601, 1, 1), true},
      {St(1600, 12, 31), false},
      {St(30827, 12, 31, 23, 59, 59, 999), true},
      {St(30828, 1, 1), false},
      {St(2000, 2, 29), true},
      {St(2004, 2, 29), true},
      {St(1900, 2, 29), false},
      {St(2003, 2, 29), false},
      {St(2003, 4, 31), false},
      {St(2003, 12, 31), true},
      {St(2003, 0, 1), false},
      {St(2003, 13, 1), false},
      {St(2003, 1, 0), false},
      {St(2003, 1, 1, 24), false},
      {St(2003, 1, 1, 0, 60), false},
      {St(2003, 1, 1, 0, 0, 60), false},
      {St(2003, 1, 1, 0, 0, 0, 1000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay << " "
                                    << c.st.wHour << ":" << c.st.wMinute << ":" << c.st.wSecond << "."
                                    << c.st.wMilliseconds);
    FileTime ft = 12345;
    SetLastError(0);
    EXPECT_EQ(SystemTimeToFileTime(c.st, &ft), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      // A failed conversion must leave the caller's output as it was.
      EXPECT_EQ(ft, 12345u);
    }
  }
  // The day of week given is ignored.
  SystemTime odd = St(2004, 3, 15);
  // 2004-03-15 was a Monday, day 1, so 6 contradicts the date on purpose.
  odd.wDayOfWeek = 6;
  FileTime a, b;
  ASSERT_TRUE(SystemTimeToFileTime(odd, &a));
  ASSERT_TRUE(SystemTimeToFileTime(St(2004, 3, 15), &b));
  EXPECT_EQ(a, b);
}

TEST(TimeLocal, UsesTheBiasInForceNow) {
  const FileTime noon = kUnixEpochAsFileTime + 1079353800ull * 10000000;  // 2004-03-15 12:30 UTC
  const FileTime hour = 36000000000ull;
  struct Case {
    const char* tz;
    int32_t bias;
    uint32_t kind;
  };
  // A zone with daylight rules whose one daylight hour lies half a year away.
  time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  // Daylight time starts and ends on one day, at 0:00 and 1:00. The J form counts days from 1 to
  // 365 while tm_yday counts from 0: day 74 gives (74 + 182) % 365 + 1 = 257.
  const std::string standardNow = "AAA-1BBB,J" + std::to_string((today.tm_yday + 182) % 365 + 1) + "/0,J" +
                                  std::to_string((today.tm_yday + 182) % 365 + 1) + "/1";
  // The bias is in minutes and is what must be added to local time to get UTC, so zones east of
  // Greenwich are negative. In the last row daylight time takes 60 from 300, leaving 240.
  const Case cases[] = {
      {"UTC0", 0, TIME_ZONE_ID_UNKNOWN},
      {"<+0530>-5:30", -330, TIME_ZONE_ID_UNKNOWN},
      {"<-03>3", 180, TIME_ZONE_ID_UNKNOWN},
      // Standard time all year round in a zone that has daylight rules.
      {standardNow.c_str(), -60, TIME_ZONE_ID_STANDARD},
      // Daylight time all year round: UTC-5, daylight one hour ahead.
      {"XST5XDT,J1/0,J365/25", 240, TIME_ZONE_ID_DAYLIGHT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ZoneScope zone(c.tz);
    int32_t bias = 99999;
    EXPECT_EQ(GetTimeZoneBias(&bias), c.kind);
    EXPECT_EQ(bias, c.bias);
    FileTime local = 0, utc = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(noon, &local));
    // A minute is 600,000,000 units. The sign flips because going from UTC to local subtracts the
    // bias: -330 moves the time 330 minutes ahead.
    EXPECT_EQ(int64_t(local - noon), -int64_t(c.bias) * 600000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(local, &utc));
    EXPECT_EQ(utc, noon);
    // The same bias whatever the date converted (here one in another season).
    FileTime summer = noon + 120 * 24 * hour;
    ASSERT_TRUE(FileTimeToLocalFileTime(summer, &local));
    EXPECT_EQ(int64_t(local - summer), -int64_t(c.bias) * 600000000);
  }
  // Near the ends of the scale the shift fails instead of wrapping.
  {
    ZoneScope west("<-03>3");
    FileTime out = 7;
    SetLastError(0);
    // One hour after the start of 1601, less three hours, would fall below 0; the call must fail
    // and leave the output at 7.
    EXPECT_FALSE(FileTimeToLocalFileTime(hour, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out, 7u);
    EXPECT_TRUE(LocalFileTimeToFileTime(hour, &out));
    EXPECT_EQ(out, 4 * hour);
    // One hour below the 64-bit maximum, adding three hours would overflow.
    EXPECT_FALSE(LocalFileTimeToFileTime(~0ull - hour, &out));
  }
}

TEST(TimeLocal, TimeOfDay) {
  ZoneScope zone("UTC0");
  char buf[16];
  time_t before = time(nullptr);
  size_t n = FormatTimeOfDay(buf, sizeof buf);
  time_t after = time(nullptr);
  ASSERT_EQ(n, 5u);
  ASSERT_EQ(std::strlen(buf), 5u);
  struct tm a, b;
  gmtime_r(&before, &a);
  gmtime_r(&after, &b);
  char wantA[8], wantB[8];
  std::snprintf(wantA, sizeof wantA, "%02d:%02d", a.tm_hour, a.tm_min);
  std::snprintf(wantB, sizeof wantB, "%02d:%02d", b.tm_hour, b.tm_min);
  // The minute may change between the two clock reads, so the text may match either one.
  EXPECT_TRUE(std::string(buf) == wantA || std::string(buf) == wantB) << buf;
  char small[5];
  // Five characters and the terminator need 6 bytes. With only 5 the function returns 0 and leaves
  // an empty string, not a cut one.
  EXPECT_EQ(FormatTimeOfDay(small, sizeof small), 0u);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(FormatTimeOfDay(nullptr, 0), 0u);
}
