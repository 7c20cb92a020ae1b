/*
 * Holds an instant or a span as one 64-bit tick count, so comparing and shifting are integer work.
 * Calendar fields and text come in through the static factories and the part-wise constructor; the
 * ToString methods turn an instant back into text. Subtracting two instants gives a span, and a
 * span added or subtracted moves an instant. Nothing here locks, so an object changed by several
 * threads needs the caller's own guard.
 */
#pragma once
// Points in time (UtcTime) and signed spans (TimeDiff), in 100-ns ticks on the
// file-time scale (since 1601-01-01 UTC), with the UTCTime and
// GeneralizedTime string forms. Local time uses the zone bias in force now.
#include <cstdint>
#include "BaseString.h"
#include "CoreApi.h"
#include "ErrorCodes.h"
#include "plat/time.h"

class TimeDiff;

class CORELIB_API UtcTime {
 public:
  // The 64-bit type keeps a product with a 16-bit or 32-bit count from being cut to 32 bits. A
  // signed operand turns unsigned in such a product, so a sign has to be applied afterwards.
  static constexpr uint64_t kTicksPerMs = 10000;
  static constexpr uint64_t kTicksPerSecond = 10000000;
  static constexpr uint64_t kTicksPerMinute = 600000000;
  static constexpr uint64_t kTicksPerHour = 36000000000;
  static constexpr uint64_t kTicksPerDay = 864000000000;

  // Zero is the start of 1601, a real instant that sorts before all others; no separate flag marks
  // an unset time.
  UtcTime() : mTicks(0) {}
  explicit UtcTime(uint64_t ticks) : mTicks(ticks) {}
  uint64_t GetTicks() const { return mTicks; }

  // The system time cut to whole milliseconds.
  static UtcTime GetCurrent();
  static UtcTime GetUtc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                        uint16_t second = 0, uint16_t millisecond = 0);
  static UtcTime GetLocal(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                          uint16_t second = 0, uint16_t millisecond = 0);

  // Unchecked 64-bit arithmetic.
  UtcTime& operator+=(const TimeDiff& diff);
  UtcTime& operator-=(const TimeDiff& diff);
  TimeDiff operator-(const UtcTime& other) const;

  bool operator==(const UtcTime& o) const { return Compare(o) == 0; }
  bool operator!=(const UtcTime& o) const { return Compare(o) != 0; }
  bool operator<(const UtcTime& o) const { return Compare(o) < 0; }
  bool operator<=(const UtcTime& o) const { return Compare(o) <= 0; }
  bool operator>(const UtcTime& o) const { return Compare(o) > 0; }
  bool operator>=(const UtcTime& o) const { return Compare(o) >= 0; }

  // YYMMDDhhmmss + zone, in local time ("040315123000+0100").
  BaseString ToStringUTC() const;
  // YYYYMMDDhhmmss[.fff] + zone, in local time.
  BaseString ToStringGeneralizedTime() const;
  static UtcTime FromStringUTC(const BaseString& text);
  static UtcTime FromStringGeneralizedTime(const BaseString& text);

 protected:
  // Compares instead of subtracting: the unsigned difference 1 - 2 would wrap to a huge positive
  // number.
  int Compare(const UtcTime& other) const {
    return mTicks < other.mTicks ? -1 : (mTicks > other.mTicks ? 1 : 0);
  }
  void InternalToSystemTime(plat::SystemTime& st) const;
  void InternalToLocalSystemTime(plat::SystemTime& st) const;
  void SystemTimeToInternal(const plat::SystemTime& st);
  void LocalSystemTimeToInternal(const plat::SystemTime& st);

  uint64_t mTicks;
};

class CORELIB_API TimeDiff {
 public:
  TimeDiff() : mTicks(0) {}
  explicit TimeDiff(int64_t ticks) : mTicks(ticks) {}
  // Throws 0xE743000D under 0xE743000B when a part is too large.
  TimeDiff(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t milliseconds,
           bool negative);
  int64_t GetTicks() const { return mTicks; }

  // Works in unsigned arithmetic, where 5 becomes 2^64 - 5 and reads back as -5. Signed negation
  // of the lowest int64_t would be undefined; here that value stays as it is.
  void Negate() { mTicks = int64_t(0ULL - uint64_t(mTicks)); }
  // Overflow throws 0xE743000D and leaves the value unchanged.
  TimeDiff& operator+=(const TimeDiff& other);
  TimeDiff& operator-=(const TimeDiff& other);

  bool operator==(const TimeDiff& o) const { return Compare(o) == 0; }
  bool operator!=(const TimeDiff& o) const { return Compare(o) != 0; }
  bool operator<(const TimeDiff& o) const { return Compare(o) < 0; }
  bool operator<=(const TimeDiff& o) const { return Compare(o) <= 0; }
  bool operator>(const TimeDiff& o) const { return Compare(o) > 0; }
  bool operator>=(const TimeDiff& o) const { return Compare(o) >= 0; }

 protected:
  int Compare(const TimeDiff& other) const {
    return mTicks < other.mTicks ? -1 : (mTicks > other.mTicks ? 1 : 0);
  }
  // The parts are magnitudes and the sign covers the whole span. An int64_t of ticks holds at most
  // 10675199 whole days, far fewer than a uint32_t can name.
  void DiffElementsToInternal(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds,
                              uint32_t milliseconds, bool negative);
  // Milliseconds are the finest part: 15000 ticks are 1 ms plus 5000 ticks that no part can carry.
  void InternalToDiffElements(uint32_t& days, uint32_t& hours, uint32_t& minutes, uint32_t& seconds,
                              uint32_t& milliseconds, bool& negative) const;

  int64_t mTicks;
};
