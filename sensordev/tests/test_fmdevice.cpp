// fmdevice as a person or the demo runs it: one process for each command,
// sharing only the sensor and the template set file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimSensor.h"
#include "fmtest.h"

namespace {

struct Output {
  int status;
  std::string out;
};

Output Fmdevice(const std::vector<std::string>& args) {
  const std::string dir = fmtest::MakeTempDir("fmdevice-run");
  std::vector<std::string> argv = {"/bin/sh", "-c", "o=$0; exec \"$@\" >\"$o\" </dev/null", dir + "/out",
                                   fmtest::BinPath("fmdevice")};
  argv.insert(argv.end(), args.begin(), args.end());
  Output r;
  r.status = fmtest::Run(argv);
  r.out = fmtest::ReadFile(dir + "/out");
  return r;
}

// Impressions 1 to 3 of a finger, each put on for two grabs and lifted, as
// a person enrols.
void TouchThreeTimes(sensorsim::Spool& spool, uint64_t finger) {
  for (uint32_t i = 1; i <= 3; ++i) {
    spool.PutFinger(sensorsim::MadeUpFinger(finger, i), 2, false);
    spool.Lift();
  }
}

// The enrolment waits for the finger to lift between its impressions: a
// finger resting on the sensor gives one, not three. Each enrolment adds a
// template, also for an index the set holds already.
TEST(Fmdevice, EnrolmentTakesAnImpressionOnlyAfterTheFingerLifted) {
  sensorsim::Spool spool;
  spool.Clear();
  const std::string set = fmtest::MakeTempDir("fmdevice") + "/set.bin";
  spool.PutFinger(sensorsim::MadeUpFinger(31, 1), 0, false);
  const Output resting = Fmdevice({"enrol", "--set", set});
  EXPECT_EQ(1, resting.status) << resting.out;
  EXPECT_EQ("", resting.out);
  for (const char* held : {"the set holds 1 template(s)", "the set holds 2 template(s)"}) {
    spool.Clear();
    TouchThreeTimes(spool, 31);
    const Output enrolled = Fmdevice({"enrol", "--set", set, "--index", "2"});
    EXPECT_EQ(0, enrolled.status) << enrolled.out;
    EXPECT_NE(std::string::npos, enrolled.out.find(held)) << enrolled.out;
  }
}

// The finger verified last is a residual print to the next verification,
// although that runs in a process of its own; a finger that is not verified
// ends fmdevice with status 1.
TEST(Fmdevice, EnrolsVerifiesAndRefusesAResidualPrintAcrossProcesses) {
  sensorsim::Spool spool;
  spool.Clear();
  const std::string set = fmtest::MakeTempDir("fmdevice") + "/set.bin";
  TouchThreeTimes(spool, 31);
  const Output enrolled = Fmdevice({"enrol", "--set", set});
  ASSERT_EQ(0, enrolled.status) << enrolled.out;
  EXPECT_NE(std::string::npos, enrolled.out.find("the set holds 1 template(s)")) << enrolled.out;

  struct Case {
    const char* what;
    uint64_t finger;  // 0: nothing lies on the sensor
    uint32_t impression;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"another impression", 31, 4, 0, "verified (device result 0x0, match result 0)"},
      {"the same impression again", 31, 4, 1,
       "not verified (device result 0xFFFFFFEF, match result 2, a "
       "residual print)"},
      {"another finger", 43, 1, 1, "not verified (device result 0xFFFFFFEF, match result 7)"},
      {"no finger", 0, 0, 1, "no usable impression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.finger == 0) {
      spool.Lift();
    } else {
      spool.PutFinger(sensorsim::MadeUpFinger(c.finger, c.impression), 0, false);
    }
    const Output r = Fmdevice({"verify", "--set", set});
    EXPECT_EQ(c.status, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(c.said)) << r.out;
  }
}

}  // namespace
