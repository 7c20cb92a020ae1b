// The logon front end as a program: it starts the library, follows the
// commands of its input in order, and stops it again.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "fmtest.h"

namespace {

std::string RunFrontEnd(const std::string& commands, const std::string& extra, int* status) {
  const std::string dir = fmtest::MakeTempDir("fmlogon");
  std::ofstream(dir + "/in") << commands;
  *status = fmtest::Run({"/bin/sh", "-c",
                         "FM_UI_BACKEND=offscreen exec '" + fmtest::BinPath("fmlogon") + "' " + extra +
                             " < '" + dir + "/in' > '" + dir + "/out'"});
  return fmtest::ReadFile(dir + "/out");
}

TEST(FrontEnd, AnswersHelpAndRefusesUnknownArguments) {
  int status = -1;
  EXPECT_NE(std::string::npos, RunFrontEnd("", "--help", &status).find("usage: fmlogon"));
  EXPECT_EQ(0, status);
  RunFrontEnd("", "--no-such-option", &status);
  EXPECT_NE(0, status);
}

TEST(FrontEnd, StartsTheLibraryFollowsItsCommandsAndStopsIt) {
  int status = -1;
  const std::string out = RunFrontEnd("state 4 Hello %s\nstate 1\nquit\nstate 2\n", "", &status);
  EXPECT_EQ(0, status) << out;
  const std::string ready = out.substr(0, out.find('\n'));
  EXPECT_EQ(0u, ready.find("ready ")) << out;
  EXPECT_NE("ready 0", ready);  // the background window's handle
  // In order; nothing after quit.
  EXPECT_EQ(ready + "\nstate 4\nstate 1\nstopped\n", out);
}

}  // namespace
