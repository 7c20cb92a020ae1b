// Every dialog rendered in normal colours and high contrast (dlgshot), and
// a few of them compared with the kept pictures, with a tolerance for small
// differences of font rendering.
//
// A change that alters a picture on purpose: look at the new pictures in the
// folder the failure names and copy them over tests/golden.
#include <sstream>
#include "DlgTest.h"
#include "pngdiff.h"

namespace {

TEST(Pictures, EveryDialogRendersAndAFewMatchTheKeptPictures) {
  const std::string dir = fmtest::MakeTempDir("shots");
  std::string listing;
  ASSERT_EQ(0, fmtest::RunShots("dlgshot", dir, &listing)) << listing;
  for (const char* name :
       {"caption-userid", "caption-password", "caption-userid-password", "caption-param", "msgbox", "error"})
    for (const char* suffix : {".png", "-hc.png"})
      EXPECT_NE(std::string::npos, listing.find(dir + "/" + name + suffix)) << name << suffix;
  // In high contrast the fields keep their borders, the heading its weight
  // and mark, the close box and combo arrow their glyphs.
  for (const char* name : {"caption-userid-password", "caption-param-hc", "caption-password-hc",
                           "caption-userid-hc", "error", "msgbox-hc"}) {
    SCOPED_TRACE(name);
    const fmtest::PngDiff d =
        fmtest::ComparePng(dir + "/" + name + ".png", std::string(DLGKIT_GOLDEN_DIR) + "/" + name + ".png");
    EXPECT_TRUE(d.sameSize) << "see " << dir;
    EXPECT_LT(d.badShare, 0.01) << "see " << dir;
  }
}

}  // namespace
