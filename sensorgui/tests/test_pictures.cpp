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
  int out = -1;
  const int pid = fmtest::SpawnWithOutput({fmtest::BinPath("sensorshot"), dir}, &out);
  ASSERT_GT(pid, 0);
  std::string listing;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) listing.append(buffer, size_t(n));
  ::close(out);
  ASSERT_EQ(0, fmtest::Wait(pid)) << listing;
  for (const char* name : {"enroll", "enroll-hc"}) {
    SCOPED_TRACE(name);
    const fmtest::PngDiff d = fmtest::ComparePng(dir + "/" + name + ".png",
                                                 std::string(SENSORGUI_GOLDEN_DIR) + "/" + name + ".png");
    EXPECT_TRUE(d.sameSize) << "see " << dir;
    EXPECT_LT(d.badShare, 0.01) << "see " << dir;
  }
}

}  // namespace
