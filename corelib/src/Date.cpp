// Time points and spans: validation, conversions through the platform's
// calendar, the two date-string forms and checked span arithmetic.
#include "Date.h"

#include <cstdio>

#include "Error.h"
#include "Trace.h"
#include "plat/error.h"

// Converts between calendar fields, date strings and a count of 100-nanosecond ticks since 1601,
// and computes with spans of the same ticks. Fields pass CheckDate before the platform's calendar
// turns them into ticks, so the parsers and the GetUtc and GetLocal makers reject the same bad
// dates. The parsers split a string into digits and a zone part, convert the digits as UTC and
// then shift the result by the zone. Writing goes the other way, through local time and the suffix
// of the present zone. Failures are thrown as Error, often with a layer added on the way up.
TRACE_MODULE("Date");

namespace {

const char kTooHigh[] = "The result of the operation with the date was too high.";
const char kConversion[] =
    "Error in date conversion to/from internal format. Invalid date was probably encountered.";

// Dates start in 1601, as file times do.
constexpr uint16_t kFirstYear = 1601;
constexpr uint16_t kMonthsPerYear = 12;
constexpr uint16_t kLastHour = 23, kLastMinute = 59, kLastSecond = 59, kLastMs = 999;
constexpr int32_t kMinutesPerHour = 60, kSecondsPerMinute = 60;
constexpr unsigned kLeapCycleYears = 400;
// UTC time strings: YYMMDDhhmm[ss]; two-digit years above 50 are 19yy,
// the others 20yy. Generalized time: YYYYMMDDhh[mm[ss]].
constexpr size_t kDigitsToMinute = 10, kDigitsToSecond = 12, kDigitsToSecondLong = 14;
constexpr uint16_t kLastYearOf1900s = 50;
constexpr uint16_t kCentury19 = 1900, kCentury20 = 2000;
// The largest differences the date arithmetic accepts, per unit.
constexpr int64_t kMaxDiffHours = 153722867280912929LL;
constexpr int64_t kMaxDiffMinutes = 153722867280912929LL;
constexpr int64_t kMaxDiffSeconds = 9223372036854774LL;
// This limit keeps the tick count within 64 bits: 922337203685476 ms times 10000 is
// 9223372036854760000, just under the signed maximum. It amounts to 10675199 days, 2 hours, 48
// minutes and 5.476 seconds.
constexpr int64_t kMaxDiffMs = 922337203685476LL;
constexpr int64_t kTicksPerMs = 10'000;

[[noreturn]] void ThrowBadFormat() {
  throw Error(ERROR_DATE_BAD_FORMAT, "Cannot read date from string; input string has invalid format.");
}

[[noreturn]] void ThrowInvalidDate() { throw Error(ERROR_DATE_INVALID, "Invalid date was encountered."); }

// Call it right after the platform call that failed: it reads the thread's last error for the
// inner layer and puts the date conversion error on top.
[[noreturn]] void ThrowConversion(const char* call) {
  TRACE(1, "Error in %s", call);
  Error error = MakeSystemError(plat::GetLastError(), BaseString(), true);
  error.AddLayer(ERROR_DATE_CONVERSION, kConversion);
  throw error;
}

// Checks run from year to millisecond because later ones need earlier ones: the month must be in
// range before it indexes the day table. A second of 60 is rejected, so leap seconds cannot be
// entered. There is no upper limit for the year here; the platform conversion may still refuse
// one.
void CheckDate(const plat::SystemTime& st) {
  TRACE_SCOPE(3, "CheckDate");
  static const uint16_t kDays[kMonthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st.wYear < kFirstYear) {
    TRACE(3, "Bad year %i", st.wYear);
    ThrowInvalidDate();
  }
  if (st.wMonth < 1 || st.wMonth > kMonthsPerYear) {
    TRACE(3, "Bad month %i", st.wMonth);
    ThrowInvalidDate();
  }
  unsigned y = st.wYear;
  // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not, as it divides by 100 but not by
  // 400.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % kLeapCycleYears == 0;
  unsigned days = kDays[st.wMonth - 1] + ((st.wMonth == 2 && leap) ? 1 : 0);
  if (st.wDay < 1 || st.wDay > days) {
    TRACE(3, "Bad day %i", st.wDay);
    ThrowInvalidDate();
  }
  if (st.wHour > kLastHour) {
    TRACE(3, "Bad hour %i", st.wHour);
    ThrowInvalidDate();
  }
  if (st.wMinute > kLastMinute) {
    TRACE(3, "Bad minute %i", st.wMinute);
    ThrowInvalidDate();
  }
  if (st.wSecond > kLastSecond) {
    TRACE(3, "Bad second %i", st.wSecond);
    ThrowInvalidDate();
  }
  if (st.wMilliseconds > kLastMs) {
    TRACE(3, "Bad ms %i", st.wMilliseconds);
    ThrowInvalidDate();
  }
}

plat::SystemTime Fields(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                        uint16_t second, uint16_t ms) {
  // Value initialisation zeroes any field that is not set below.
  plat::SystemTime st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return st;
}

// The zone suffix of the bias in force now: "Z", "+hhmm" east of UTC, "-hhmm" west.
BaseString ZoneSuffix() {
  int32_t bias = 0;
  uint32_t kind = plat::GetTimeZoneBias(&bias);
  if (kind == plat::TIME_ZONE_ID_INVALID) {
    TRACE(3, "Error");
    throw MakeSystemError(plat::GetLastError(), BaseString(), true);
  }
  TRACE(3, kind == plat::TIME_ZONE_ID_DAYLIGHT ? "Daylight zone" : "Standard zone");
  if (bias == 0) return BaseString("Z");
  // The bias is the minutes to add to local time to get UTC, so its sign is the reverse of the
  // suffix: -330 gives "+0530" and 300 gives "-0500". The absolute value is taken first, to keep a
  // minus sign out of the hour and minute digits.
  int32_t a = bias < 0 ? -bias : bias;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02i%02i", bias < 0 ? '+' : '-', int(a / kMinutesPerHour),
                int(a % kMinutesPerHour));
  return BaseString(buf);
}

// n decimal digits at p (within end); each must be a digit.
uint16_t DigitField(const char*& p, const char* end, int n) {
  // Moves the caller's pointer past the field, so successive calls read successive fields. The
  // widest field used is four digits, and 9999 fits the 16-bit result.
  unsigned v = 0;
  for (int i = 0; i < n; ++i, ++p) {
    if (p >= end || *p < '0' || *p > '9') ThrowBadFormat();
    v = v * 10 + unsigned(*p - '0');
  }
  return uint16_t(v);
}

// Needs zero-terminated text; the terminator is no digit and ends the scan.
const char* SkipDigits(const char* p) {
  while (*p >= '0' && *p <= '9') ++p;
  return p;
}

// The zone part of a date string: 'Z', '+' or '-' with optional hh and mm.
// Moves the time given in the zone's fields to UTC.
void ApplyZone(UtcTime& time, const BaseString& rest, bool allowHoursOnly) {
  size_t n = std::strlen(rest.c_str());
  // A lone sign or 'Z' has length 1, a sign with hhmm has 5, and a sign with hh has 3, which only
  // the generalized form allows. An empty zone is refused, so a caller for whom it is legal must
  // handle it beforehand.
  if (!(n == 1 || n == 5 || (allowHoursOnly && n == 3))) ThrowBadFormat();
  const char* p = rest.c_str();
  const char* end = p + n;
  char sign = *p++;
  if (sign != '+' && sign != '-' && sign != 'Z') ThrowBadFormat();
  if (n == 1) return;
  uint16_t hh = DigitField(p, end, 2);
  uint16_t mm = n == 5 ? DigitField(p, end, 2) : 0;
  // Subtracts the offset, negative for '-': 12:00 with "+0530" becomes 06:30 UTC, and 12:00 with
  // "-0500" becomes 17:00.
  time -= TimeDiff(0, hh, mm, 0, 0, sign == '-');
}

BaseString Trimmed(const char* first, const char* last) {
  BaseString s(first, last);
  s.Trim(" \t");
  return s;
}

}  // namespace

// ---- UtcTime ----

UtcTime UtcTime::GetCurrent() {
  uint64_t t = plat::GetSystemTimeAsFileTime();
  // Rounds down to a whole millisecond, the finest unit the calendar fields hold, so the value
  // survives a trip through them unchanged.
  return UtcTime(t - t % kTicksPerMs);
}

void UtcTime::InternalToSystemTime(plat::SystemTime& st) const {
  if (!plat::FileTimeToSystemTime(mTicks, &st)) ThrowConversion("FileTimeToSystemTime");
}

void UtcTime::InternalToLocalSystemTime(plat::SystemTime& st) const {
  plat::FileTime local = 0;
  if (!plat::FileTimeToLocalFileTime(mTicks, &local)) ThrowConversion("FileTimeToLocalFileTime");
  if (!plat::FileTimeToSystemTime(local, &st)) ThrowConversion("FileTimeToSystemTime");
}

// The ticks are stored only after validation and conversion have both succeeded, so a failure
// leaves the object as it was.
void UtcTime::SystemTimeToInternal(const plat::SystemTime& st) {
  CheckDate(st);
  plat::FileTime ft = 0;
  if (!plat::SystemTimeToFileTime(st, &ft)) ThrowConversion("SystemTimeToFileTime");
  mTicks = ft;
}

// Two steps: the fields are first counted as if they were UTC, then the platform moves that count
// from local time to UTC.
void UtcTime::LocalSystemTimeToInternal(const plat::SystemTime& st) {
  CheckDate(st);
  plat::FileTime local = 0, utc = 0;
  if (!plat::SystemTimeToFileTime(st, &local)) ThrowConversion("SystemTimeToFileTime");
  if (!plat::LocalFileTimeToFileTime(local, &utc)) ThrowConversion("LocalFileTimeToFileTime");
  mTicks = utc;
}

// The error is caught by reference, so the layer is added to the very object that the bare throw
// passes on.
UtcTime UtcTime::GetUtc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                        uint16_t second, uint16_t millisecond) {
  UtcTime t;
  try {
    t.SystemTimeToInternal(Fields(year, month, day, hour, minute, second, millisecond));
  } catch (Error& e) {
    TRACE(1, "Error in UtcTime UTC initializer");
    e.AddLayer(ERROR_DATE_CREATING, "Error in date object creating.");
    throw;
  }
  return t;
}

UtcTime UtcTime::GetLocal(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                          uint16_t second, uint16_t millisecond) {
  UtcTime t;
  try {
    t.LocalSystemTimeToInternal(Fields(year, month, day, hour, minute, second, millisecond));
  } catch (Error& e) {
    TRACE(1, "Error in UtcTime UTC initializer");
    e.AddLayer(ERROR_DATE_CREATING, "Error in date object creating.");
    throw;
  }
  return t;
}

UtcTime& UtcTime::operator+=(const TimeDiff& diff) {
  // The cast makes a negative span work in unsigned arithmetic: -1 becomes 2^64-1, and adding that
  // is the same as subtracting 1.
  mTicks += uint64_t(diff.GetTicks());
  return *this;
}

UtcTime& UtcTime::operator-=(const TimeDiff& diff) {
  mTicks -= uint64_t(diff.GetTicks());
  return *this;
}

// Negative when the other time is later, as the unsigned difference is reinterpreted as signed.
TimeDiff UtcTime::operator-(const UtcTime& other) const { return TimeDiff(int64_t(mTicks - other.mTicks)); }

// Writes local time with its offset, always with seconds; milliseconds are dropped. The year keeps
// only two digits, so just 1951 to 2050 read back as the same year.
BaseString UtcTime::ToStringUTC() const {
  plat::SystemTime st{};
  InternalToLocalSystemTime(st);
  BaseString s;
  s.Format("%.02i%02i%02i%02i%02i%02i", st.wYear % 100, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return s + ZoneSuffix();
}

BaseString UtcTime::ToStringGeneralizedTime() const {
  plat::SystemTime st{};
  InternalToLocalSystemTime(st);
  BaseString s;
  s.Format("%04i%02i%02i%02i%02i%02i", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  // The fraction appears only when it is not zero, always with three digits: 5 ms gives ".005".
  if (st.wMilliseconds) {
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03i", st.wMilliseconds);
    s += ms;
  }
  return s + ZoneSuffix();
}

// Takes ten or twelve digits and requires a zone. Blanks and tabs around the zone are trimmed, so
// a space before it is accepted.
UtcTime UtcTime::FromStringUTC(const BaseString& text) {
  const char* begin = text.c_str();
  const char* digitsEnd = SkipDigits(begin);
  BaseString rest = Trimmed(digitsEnd, text.GetEnd());
  size_t n = size_t(digitsEnd - begin);
  if (n != kDigitsToMinute && n != kDigitsToSecond) ThrowBadFormat();
  const char* p = begin;
  uint16_t yy = DigitField(p, digitsEnd, 2);
  uint16_t month = DigitField(p, digitsEnd, 2);
  uint16_t day = DigitField(p, digitsEnd, 2);
  uint16_t hour = DigitField(p, digitsEnd, 2);
  uint16_t minute = DigitField(p, digitsEnd, 2);
  uint16_t second = n == kDigitsToSecond ? DigitField(p, digitsEnd, 2) : 0;
  // 51 becomes 1951, 50 becomes 2050.
  uint16_t year = uint16_t(yy > kLastYearOf1900s ? yy + kCentury19 : yy + kCentury20);
  UtcTime t;
  // The digits are validated as written and the zone is applied to the ticks afterwards, so a
  // shift across midnight or New Year needs no calendar work here: "9901010030+0100" gives 23:30
  // on 31 December 1998.
  t.SystemTimeToInternal(Fields(year, month, day, hour, minute, second, 0));
  ApplyZone(t, rest, false);
  return t;
}

UtcTime UtcTime::FromStringGeneralizedTime(const BaseString& text) {
  const char* begin = text.c_str();
  const char* end = text.GetEnd();
  const char* digitsEnd = SkipDigits(begin);
  const char* restStart = digitsEnd;
  uint16_t ms = 0;
  // The fraction runs from after the separators to the zone character or the end of the text, and
  // the zone is then looked for from there. Without a separator the zone starts right after the
  // digits.
  if (*digitsEnd == '.' || *digitsEnd == ',') {
    const char* f = digitsEnd;
    while (*f == '.' || *f == ',') ++f;
    const char* fEnd = f;
    while (*fEnd && *fEnd != 'Z' && *fEnd != '+' && *fEnd != '-') ++fEnd;
    restStart = fEnd;
    // The fraction of a second: its first three digits, right-padded with
    // zeros (".5" is 500 ms, ".0001" is 0); further digits are dropped.
    BaseString fraction = Trimmed(f, fEnd);
    int digits = 0;
    for (const char* q = fraction.c_str(); *q; ++q) {
      if (*q < '0' || *q > '9') ThrowBadFormat();
      if (digits < 3) ms = uint16_t(ms * 10 + (*q - '0'));
      ++digits;
    }
    for (; digits < 3; ++digits) ms = uint16_t(ms * 10);
  }
  BaseString rest = Trimmed(restStart, end);
  size_t n = size_t(digitsEnd - begin);
  // Ten digits stop at the hour in this form, because the year takes four; missing minutes and
  // seconds count as zero.
  if (n != kDigitsToMinute && n != kDigitsToSecond && n != kDigitsToSecondLong) ThrowBadFormat();
  const char* p = begin;
  uint16_t year = DigitField(p, digitsEnd, 4);
  uint16_t month = DigitField(p, digitsEnd, 2);
  uint16_t day = DigitField(p, digitsEnd, 2);
  uint16_t hour = DigitField(p, digitsEnd, 2);
  uint16_t minute = n >= kDigitsToSecond ? DigitField(p, digitsEnd, 2) : 0;
  uint16_t second = n == kDigitsToSecondLong ? DigitField(p, digitsEnd, 2) : 0;
  plat::SystemTime st = Fields(year, month, day, hour, minute, second, ms);
  UtcTime t;
  // Without a zone the fields are taken as local time. This must be settled before ApplyZone,
  // which refuses an empty zone.
  if (rest.IsEmpty()) {
    t.LocalSystemTimeToInternal(st);
    return t;
  }
  t.SystemTimeToInternal(st);
  ApplyZone(t, rest, true);
  return t;
}

// ---- TimeDiff ----

TimeDiff::TimeDiff(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t milliseconds,
                   bool negative)
    : mTicks(0) {
  try {
    DiffElementsToInternal(days, hours, minutes, seconds, milliseconds, negative);
  } catch (Error& e) {
    TRACE(1, "Error in TimeDiff constructor");
    e.AddLayer(ERROR_DATE_DIFF_CREATING, "Error in date difference object creating.");
    throw;
  }
}

// Carries each unit into the next smaller one. The parts need not be normalised: 1 day and 2 hours
// make 26 hours, 1560 minutes, 93600 seconds, 93600000 ms and 936000000000 ticks, and 90 minutes
// is as good as 1 hour 30.
void TimeDiff::DiffElementsToInternal(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds,
                                      uint32_t milliseconds, bool negative) {
  // 128-bit intermediates: each limit is checked on the exact value.
  using Wide = __int128;
  Wide h = Wide(days) * 24 + hours;
  if (h > Wide(kMaxDiffHours)) throw Error(ERROR_DATE_TOO_HIGH, kTooHigh);
  Wide m = h * kMinutesPerHour + minutes;
  if (m > Wide(kMaxDiffMinutes)) throw Error(ERROR_DATE_TOO_HIGH, kTooHigh);
  Wide s = m * kSecondsPerMinute + seconds;
  if (s > Wide(kMaxDiffSeconds)) throw Error(ERROR_DATE_TOO_HIGH, kTooHigh);
  Wide ms = s * 1000 + milliseconds;
  if (ms > Wide(kMaxDiffMs)) throw Error(ERROR_DATE_TOO_HIGH, kTooHigh);
  int64_t ticks = int64_t(ms) * kTicksPerMs;
  // The limit above keeps the magnitude below the signed maximum, so negating it cannot overflow.
  mTicks = negative ? -ticks : ticks;
}

void TimeDiff::InternalToDiffElements(uint32_t& days, uint32_t& hours, uint32_t& minutes, uint32_t& seconds,
                                      uint32_t& milliseconds, bool& negative) const {
  negative = mTicks < 0;
  // Takes the magnitude in unsigned arithmetic, because the smallest 64-bit value has no positive
  // signed counterpart.
  uint64_t t = negative ? 0ULL - uint64_t(mTicks) : uint64_t(mTicks);
  // Each remainder is passed to the next smaller unit: 936000000000 ticks give 1 day and 2 hours.
  // The day count is at most 10675199, so it fits 32 bits. Ticks below a millisecond are lost.
  days = uint32_t(t / UtcTime::kTicksPerDay);
  hours = uint32_t(t % UtcTime::kTicksPerDay / UtcTime::kTicksPerHour);
  minutes = uint32_t(t % UtcTime::kTicksPerHour / UtcTime::kTicksPerMinute);
  seconds = uint32_t(t % UtcTime::kTicksPerMinute / UtcTime::kTicksPerSecond);
  milliseconds = uint32_t(t % UtcTime::kTicksPerSecond / UtcTime::kTicksPerMs);
}

TimeDiff& TimeDiff::operator+=(const TimeDiff& other) {
  int64_t result = 0;
  // The builtin reports overflow instead of running into undefined signed arithmetic. The sum goes
  // to a local first, so the span keeps its old value when the error is thrown.
  if (__builtin_add_overflow(mTicks, other.mTicks, &result)) {
    TRACE(1, "Overflow in TimeDiff += operator");
    throw Error(ERROR_DATE_TOO_HIGH, kTooHigh);
  }
  mTicks = result;
  return *this;
}

TimeDiff& TimeDiff::operator-=(const TimeDiff& other) {
  int64_t result = 0;
  // Subtracts directly rather than adding the negated operand, since negating the smallest 64-bit
  // value would itself overflow.
  if (__builtin_sub_overflow(mTicks, other.mTicks, &result)) {
    TRACE(1, "Overflow in TimeDiff -= operator");
    throw Error(ERROR_DATE_TOO_HIGH, kTooHigh);
  }
  mTicks = result;
  return *this;
}
