// Time points and spans under a fixed time zone (UTC+1, no daylight time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Date.h"
#include "Error.h"

namespace {

// Pins the process to one time zone and then checks time spans and time points against worked-out
// values. The environment's SetUp runs before the tests, so local times and printed offsets do not
// depend on the machine. TimeDiff is tested for its limits and for overflow, UtcTime for calendar
// checks, arithmetic and its two string forms. Failing calls go through Catch, which hands the
// thrown Error back so that its code and layers can be examined.
class FixedZone : public ::testing::Environment {
 public:
  void SetUp() override {
    // In the TZ syntax the sign counts westward, so -1 means one hour ahead of UTC. The tzset call
    // makes the C library take up the new value.
    setenv("TZ", "XXX-1", 1);
    tzset();
  }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const gZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

// Returns a copy of the Error, layers included. If f throws nothing, the test is marked as failed
// and a default Error lets the caller continue; exceptions of other types pass through.
template <class F>
Error Catch(F&& f) {
  try {
    f();
  } catch (Error& e) {
    return e;
  }
  ADD_FAILURE() << "no Error thrown";
  return Error();
}

// A tick is 100 ns, so a millisecond has 10,000 of them.
constexpr uint64_t kMs = 10000;

// Derives from TimeDiff to call InternalToDiffElements on a copy of the span.
struct Elements : TimeDiff {
  explicit Elements(const TimeDiff& d) : TimeDiff(d) {}
  void Get(uint32_t (&parts)[5], bool& negative) const {
    InternalToDiffElements(parts[0], parts[1], parts[2], parts[3], parts[4], negative);
  }
};

TEST(TimeDiff, ConstructionAndLimits) {
  // One day is 86,400 s of 10,000,000 ticks each. The next line negates 5,400 s.
  EXPECT_EQ(TimeDiff(1, 0, 0, 0, 0, false).GetTicks(), 864000000000LL);
  EXPECT_EQ(TimeDiff(0, 1, 30, 0, 0, true).GetTicks(), -54000000000LL);
  // The largest span: 922,337,203,685,476 ms (256204778 h 48 min 5.476 s).
  EXPECT_EQ(TimeDiff(0, 256204778, 48, 5, 476, false).GetTicks(), 9223372036854760000LL);
  EXPECT_EQ(TimeDiff(0, 256204778, 48, 5, 476, true).GetTicks(), -9223372036854760000LL);
  // The first row is one millisecond over the limit, although its 9,223,372,036,854,770,000 ticks
  // would still fit in 64 bits. The last row spells the same hours as 10675199 days and 2 hours,
  // and at 478 ms its ticks no longer fit. The others overflow by far, one of them in every field.
  struct {
    uint32_t d, h, m, s, ms;
  } tooHigh[] = {{0, 256204778, 48, 5, 477},
                 {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                 {200000000, 0, 0, 0, 0},
                 {10675199, 2, 48, 5, 478}};
  for (auto c : tooHigh) {
    Error e = Catch([&] { TimeDiff(c.d, c.h, c.m, c.s, c.ms, false); });
    ASSERT_EQ(e.GetLayerCount(), 2u);
    // Layer 0 is the failed creation, layer 1 the reason for it.
    EXPECT_EQ(e.GetCode(0), ERROR_DATE_DIFF_CREATING);
    EXPECT_EQ(e.GetCode(1), ERROR_DATE_TOO_HIGH);
  }
  uint32_t parts[5];
  bool negative = false;
  Elements(TimeDiff(2, 3, 4, 5, 6, true)).Get(parts, negative);
  // The sign is returned apart from the parts, which stay positive.
  EXPECT_TRUE(negative);
  EXPECT_EQ(parts[0], 2u);
  EXPECT_EQ(parts[1], 3u);
  EXPECT_EQ(parts[2], 4u);
  EXPECT_EQ(parts[3], 5u);
  EXPECT_EQ(parts[4], 6u);
}

// Both operators must detect overflow at both ends, including the cases where the sign of the
// operand reverses the direction: min plus -1 and max minus -1. The code is ERROR_DATE_TOO_HIGH
// even when the value would fall below the minimum.
TEST(TimeDiff, OverflowLeavesTheValue) {
  TimeDiff max(INT64_MAX), min(INT64_MIN);
  EXPECT_EQ(Catch([&] { max += TimeDiff(1); }).GetCode(), ERROR_DATE_TOO_HIGH);
  EXPECT_EQ(max.GetTicks(), INT64_MAX);
  EXPECT_EQ(Catch([&] { min -= TimeDiff(1); }).GetCode(), ERROR_DATE_TOO_HIGH);
  EXPECT_EQ(min.GetTicks(), INT64_MIN);
  EXPECT_EQ(Catch([&] { min += TimeDiff(-1); }).GetCode(), ERROR_DATE_TOO_HIGH);
  EXPECT_EQ(Catch([&] { max -= TimeDiff(-1); }).GetCode(), ERROR_DATE_TOO_HIGH);
  TimeDiff d(5);
  d += TimeDiff(-7);
  d -= TimeDiff(1);
  // 5 - 7 - 1 = -3.
  EXPECT_EQ(d.GetTicks(), -3);
  d.Negate();
  EXPECT_EQ(d, TimeDiff(3));
}

TEST(UtcTime, CurrentIsWholeMilliseconds) {
  // Repeated, because a single reading could be a multiple of 10,000 ticks by chance.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(UtcTime::GetCurrent().GetTicks() % kMs, 0u);
}

// Each field is tried just past its limit. 1900 has no 29 February, being divisible by 100 but not
// by 400, while 2000 has one. 1601 is the first year accepted, and its first instant is tick 0.
TEST(UtcTime, CheckDateEdges) {
  struct {
    uint16_t y, mo, d, h, mi, s, ms;
    bool ok;
  } cases[] = {
      {2004, 2, 29, 0, 0, 0, 0, true},    {1900, 2, 29, 0, 0, 0, 0, false},
      {2000, 2, 29, 0, 0, 0, 0, true},    {2003, 2, 29, 0, 0, 0, 0, false},
      {1600, 1, 1, 0, 0, 0, 0, false},    {1601, 1, 1, 0, 0, 0, 0, true},
      {2004, 4, 31, 0, 0, 0, 0, false},   {2004, 13, 1, 0, 0, 0, 0, false},
      {2004, 1, 0, 0, 0, 0, 0, false},    {2004, 1, 1, 24, 0, 0, 0, false},
      {2004, 1, 1, 0, 60, 0, 0, false},   {2004, 1, 1, 0, 0, 60, 0, false},
      {2004, 1, 1, 0, 0, 0, 1000, false}, {2004, 12, 31, 23, 59, 59, 999, true},
  };
  for (auto c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(UtcTime::GetUtc(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms)) << c.y << "-" << c.mo;
      continue;
    }
    Error e = Catch([&] { UtcTime::GetUtc(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms); });
    ASSERT_EQ(e.GetLayerCount(), 2u) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(e.GetCode(0), ERROR_DATE_CREATING);
    EXPECT_EQ(e.GetCode(1), ERROR_DATE_INVALID);
  }
  EXPECT_EQ(UtcTime::GetUtc(1601, 1, 1).GetTicks(), 0u);
  // Beyond the calendar's range: the system error under the conversion layer.
  Error far = Catch([] { UtcTime::GetUtc(40000, 1, 1); });
  EXPECT_EQ(far.GetCode(0), ERROR_DATE_CREATING);
  EXPECT_EQ(far.GetCode(1), ERROR_DATE_CONVERSION);
}

TEST(UtcTime, ArithmeticAndLocal) {
  UtcTime t = UtcTime::GetUtc(2004, 3, 15, 12, 30);
  UtcTime later = t;
  later += TimeDiff(0, 1, 0, 0, 0, false);
  EXPECT_EQ(later, UtcTime::GetUtc(2004, 3, 15, 13, 30));
  // One hour is 3,600 s, or 36,000,000,000 ticks.
  EXPECT_EQ((later - t).GetTicks(), 36000000000LL);
  later -= TimeDiff(0, 2, 0, 0, 0, false);
  EXPECT_LT(later, t);
  EXPECT_EQ(UtcTime::GetLocal(2004, 3, 15, 13, 30), t);  // UTC+1
}

// Two-digit years from 51 count as 19xx and 50 still as 2050. Seconds may be left out, but a zone
// is required, with four digits if it is an offset. The offset is subtracted to reach UTC: 12:30
// at +0100 is 11:30, and at -0130 it is 14:00. Digits after Z act like a positive offset.
TEST(UtcTime, FromStringUTC) {
  struct {
    const char* text;
    UtcTime expected;
  } ok[] = {
      {"0403151230Z", UtcTime::GetUtc(2004, 3, 15, 12, 30)},
      {"5103151230Z", UtcTime::GetUtc(1951, 3, 15, 12, 30)},
      {"5003151230Z", UtcTime::GetUtc(2050, 3, 15, 12, 30)},
      {"040315123000+0100", UtcTime::GetUtc(2004, 3, 15, 11, 30)},
      {"040315123000-0130", UtcTime::GetUtc(2004, 3, 15, 14, 0)},
      {"040315123000Z0100", UtcTime::GetUtc(2004, 3, 15, 11, 30)},
      {"040315123045 Z\t", UtcTime::GetUtc(2004, 3, 15, 12, 30, 45)},
  };
  for (const auto& c : ok) EXPECT_EQ(UtcTime::FromStringUTC(c.text), c.expected) << c.text;
  const char* bad[] = {
      "040315123000",   "040315123000+01", "0403151230+01 0", "04031512Z", "0403151230X", "04031512300Z", "",
      "0403151230+0a00"};
  for (const char* text : bad)
    EXPECT_EQ(Catch([&] { UtcTime::FromStringUTC(text); }).GetCode(), ERROR_DATE_BAD_FORMAT) << text;
  // The text is well formed but names 30 February, so the date check refuses it and not the
  // parser.
  EXPECT_EQ(Catch([] { UtcTime::FromStringUTC("0402301230Z"); }).GetCode(), ERROR_DATE_INVALID);
}

// Differs from the UTC form in its four-digit year, optional minutes, fractions after a point or
// comma, and offsets of hours alone. Without a zone the text is local time. Extra fraction digits
// are cut and not rounded, so ,1239 gives 123 ms.
TEST(UtcTime, FromStringGeneralizedTime) {
  struct {
    const char* text;
    UtcTime expected;
  } ok[] = {
      {"20040315123000.250Z", UtcTime::GetUtc(2004, 3, 15, 12, 30, 0, 250)},
      {"2004031512", UtcTime::GetUtc(2004, 3, 15, 11, 0)},  // local time, UTC+1
      {"20040315123000+01", UtcTime::GetUtc(2004, 3, 15, 11, 30)},
      {"20040315123000-0030", UtcTime::GetUtc(2004, 3, 15, 13, 0)},
      {"200403151230Z", UtcTime::GetUtc(2004, 3, 15, 12, 30)},
      // Fractions: the first three digits, right-padded with zeros.
      {"20040315123000.5Z", UtcTime::GetUtc(2004, 3, 15, 12, 30, 0, 500)},
      {"20040315123000.05Z", UtcTime::GetUtc(2004, 3, 15, 12, 30, 0, 50)},
      {"20040315123000.0001Z", UtcTime::GetUtc(2004, 3, 15, 12, 30, 0, 0)},
      {"20040315123000,1239Z", UtcTime::GetUtc(2004, 3, 15, 12, 30, 0, 123)},
      {"20040315123000.005Z", UtcTime::GetUtc(2004, 3, 15, 12, 30, 0, 5)},
  };
  for (const auto& c : ok) EXPECT_EQ(UtcTime::FromStringGeneralizedTime(c.text), c.expected) << c.text;
  const char* bad[] = {"200403151230001", "20040315123000+1", "20040315123000+0100x", "20040315123000.1a5Z",
                       "200403151",       "20040315 23000Z",  "20040315123000X"};
  for (const char* text : bad)
    EXPECT_EQ(Catch([&] { UtcTime::FromStringGeneralizedTime(text); }).GetCode(), ERROR_DATE_BAD_FORMAT)
        << text;
}

// Both forms print local time with its offset, so 11:30 UTC appears as 12:30+0100. The generalized
// form adds a fraction only when there are milliseconds. The 1999 value also crosses the year:
// locally it is already 2000, and reading it back must undo that.
TEST(UtcTime, ToStringForms) {
  UtcTime t = UtcTime::GetUtc(2004, 3, 15, 11, 30);
  EXPECT_STREQ(t.ToStringUTC().c_str(), "040315123000+0100");
  EXPECT_STREQ(t.ToStringGeneralizedTime().c_str(), "20040315123000+0100");
  UtcTime ms = UtcTime::GetUtc(2004, 3, 15, 11, 30, 0, 5);
  EXPECT_STREQ(ms.ToStringGeneralizedTime().c_str(), "20040315123000.005+0100");
  for (UtcTime x : {t, ms, UtcTime::GetUtc(1999, 12, 31, 23, 59, 59, 999)})
    EXPECT_EQ(UtcTime::FromStringGeneralizedTime(x.ToStringGeneralizedTime()), x);
  EXPECT_EQ(UtcTime::FromStringUTC(t.ToStringUTC()), t);
}

}  // namespace
