// Every dialog rendered in normal colours and high contrast (dlgshot), and
// a few of them compared with the kept pictures, with a tolerance for small
// differences of font rendering.
//
// A change that alters a picture on purpose: look at the new pictures in the
// folder the failure names and copy them over tests/golden.
#include <sstream>
#include <string>
#include <vector>
#include "DlgTest.h"
#include "pngdiff.h"

namespace {

TEST(Pictures, EveryDialogRendersAndAFewMatchTheKeptPictures) {
  const std::string dir = fmtest::MakeTempDir("shots");
  std::string listing;
  ASSERT_EQ(0, fmtest::RunShots("dlgshot", dir, &listing)) << listing;
  for (const char* name : {"caption-userid", "caption-password", "caption-userid-password", "caption-param",
                           "msgbox", "error", "error-reader", "error-reader-end"})
    for (const char* suffix : {".png", "-hc.png"})
      EXPECT_NE(std::string::npos, listing.find(dir + "/" + name + suffix)) << name << suffix;
  // In high contrast the fields keep their borders, the heading its weight
  // and mark, the close box and combo arrow their glyphs; the error display's
  // banner takes the system's colour around its mark.
  for (const char* name : {"caption-userid-password", "caption-param-hc", "caption-password-hc",
                           "caption-userid-hc", "error", "error-hc", "msgbox-hc"}) {
    SCOPED_TRACE(name);
    const fmtest::PngDiff d =
        fmtest::ComparePng(dir + "/" + name + ".png", std::string(DLGKIT_GOLDEN_DIR) + "/" + name + ".png");
    EXPECT_TRUE(d.sameSize) << "see " << dir;
    EXPECT_LT(d.badShare, 0.01) << "see " << dir;
  }
}

// Templates as they stand, for dialogs nothing else shows: those of a
// plug-in and of a resource module are drawn in both schemes; an id the
// module lacks fails the run and is named, and the others are still drawn.
TEST(Pictures, TemplatesRenderAsTheyStandAndAMissingOneIsNamed) {
  const std::string dir = fmtest::MakeTempDir("templates");
  const std::string errors = dir + "/errors.txt";
  struct Case {
    std::string module, stem;
    std::vector<std::string> ids;
    int status;
    const char* named;  // in the error text, or null
  };
  for (const Case& c : {Case{fmtest::BinPath("dlgkit.so"), "dlgkit", {"101"}, 0, nullptr},
                        Case{fmtest::BinPath("resources/ResKv.so"),
                             "ResKv",
                             {"25004", "4242", "25005"},
                             1,
                             "not rendered: 4242, 4242 (high contrast)"}}) {
    SCOPED_TRACE(c.stem);
    std::vector<std::string> argv{
        "/bin/sh", "-c",    "\"$@\" 2>" + errors, "sh", fmtest::BinPath("dlgshot"), "--templates",
        dir,       c.module};
    argv.insert(argv.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(c.status, fmtest::Run(argv)) << fmtest::ReadFile(errors);
    for (const std::string& id : c.ids) {
      if (id == "4242") continue;
      for (const char* suffix : {".png", "-hc.png"})
        EXPECT_EQ(0u, fmtest::ReadFile(dir + "/" + c.stem + "-" + id + suffix).find("\x89PNG"))
            << id << suffix;
    }
    if (c.named) {
      EXPECT_NE(std::string::npos, fmtest::ReadFile(errors).find(c.named)) << fmtest::ReadFile(errors);
    }
  }
}

}  // namespace
