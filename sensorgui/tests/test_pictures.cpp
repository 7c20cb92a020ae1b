// The live enrolment and verification dialogs (sensorshot drives them off
// screen) against their kept pictures, with a tolerance for small
// differences of font rendering: the enrolment hint's white background stays
// above the button band, and under high contrast no picture keeps a white
// square around it.
//
// A change that alters the picture on purpose: look at the new picture in
// the folder the failure names and copy it over tests/golden.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fmtest.h"
#include "pngdiff.h"

namespace {

TEST(Pictures, TheLiveSensorDialogsMatchTheirKeptPictures) {
  const std::string dir = fmtest::MakeTempDir("shots");
  std::string listing;
  ASSERT_EQ(0, fmtest::RunShots("sensorshot", dir, &listing)) << listing;
  for (const char* name : {"enroll", "enroll-hc", "verify", "verify-hc"}) {
    SCOPED_TRACE(name);
    const fmtest::PngDiff d = fmtest::ComparePng(dir + "/" + name + ".png",
                                                 std::string(SENSORGUI_GOLDEN_DIR) + "/" + name + ".png");
    EXPECT_TRUE(d.sameSize) << "see " << dir;
    EXPECT_LT(d.badShare, 0.01) << "see " << dir;
  }
}

}  // namespace
