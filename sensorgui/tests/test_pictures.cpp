// The live enrolment dialog (sensorshot drives it off screen) against its
// kept picture, with a tolerance for small differences of font rendering:
// its hint's white background stays above the button band.
//
// A change that alters the picture on purpose: look at the new picture in
// the folder the failure names and copy it over tests/golden.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fmtest.h"
#include "pngdiff.h"

namespace {

TEST(Pictures, TheLiveEnrolmentDialogMatchesItsKeptPicture) {
  const std::string dir = fmtest::MakeTempDir("shots");
  std::string listing;
  ASSERT_EQ(0, fmtest::RunShots("sensorshot", dir, &listing)) << listing;
  for (const char* name : {"enroll", "enroll-hc"}) {
    SCOPED_TRACE(name);
    const fmtest::PngDiff d = fmtest::ComparePng(dir + "/" + name + ".png",
                                                 std::string(SENSORGUI_GOLDEN_DIR) + "/" + name + ".png");
    EXPECT_TRUE(d.sameSize) << "see " << dir;
    EXPECT_LT(d.badShare, 0.01) << "see " << dir;
  }
}

}  // namespace
