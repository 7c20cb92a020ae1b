// Help requests and the shell's opener: what reaches the help provider and
// the launcher, and what is refused before it does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/uishell.h"
#include "plat/uitesthooks.h"

using namespace plat;

namespace {

// These tests follow a request from the public call to whatever receives it. Help requests are
// read back from a recorded list, while open requests go first to an in-process hook and then to a
// real child process running a script in the launcher's place. Refused requests must leave no
// trace at the receiver, so the tests check what arrived as well as the return value. The recorded
// list and the hook outlast a single call: the list is cleared at the start, and the hook is
// removed at the end.
TEST(Help, RequestsAreCheckedAndKeptInOrder) {
  ClearHelpRequests();
  HWND frame = CreateWindowEx(0, "Static", "", WS_POPUP, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(WinHelp(frame, "/opt/suite/brevane.hlp", HELP_CONTEXT, 0x20000 + 29119));
  // HELP_QUIT is accepted with neither window nor file, whereas HELP_CONTEXT with an empty file
  // name is refused below.
  ASSERT_TRUE(WinHelp(0, nullptr, HELP_QUIT, 0));
  auto got = RecordedHelpRequests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hwnd, frame);
  EXPECT_EQ(got[0].file, "/opt/suite/brevane.hlp");
  EXPECT_EQ(got[0].command, HELP_CONTEXT);
  // The sum is 160191, too large for 16 bits; a truncated value would come back as 29119.
  EXPECT_EQ(got[0].data, 0x20000u + 29119);
  EXPECT_EQ(got[1].command, HELP_QUIT);

  struct Case {
    const char* what;
    HWND hwnd;
    const char* file;
    uint32_t command;
    uint32_t error;
  } cases[] = {
      {"no file", frame, "", HELP_CONTEXT, ERROR_INVALID_PARAMETER},
      {"unknown command", frame, "a.hlp", 0x77, ERROR_INVALID_PARAMETER},
      {"not a window", 0x5555, "a.hlp", HELP_CONTEXT, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(WinHelp(c.hwnd, c.file, c.command, 1)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(RecordedHelpRequests().size(), 2u);
  DestroyWindow(frame);
}

TEST(Shell, OpenGoesToTheLauncherOnlyForSoundTargets) {
  std::vector<std::string> launched;
  // The hook captures this by reference, so changing it later changes what the launcher appears to
  // answer.
  intptr_t answer = 42;
  SetShellOpenHook([&](const std::string& verb, const std::string& file) {
    EXPECT_EQ(verb, "open");
    launched.push_back(file);
    return answer;
  });
  EXPECT_GT(ShellExecute(0, "open", "https://example.org/help", nullptr, nullptr, SW_SHOWNORMAL), 32);
  // A null verb must reach the hook as "open", which the check inside the hook confirms.
  EXPECT_GT(ShellExecute(0, nullptr, "/tmp/readme.txt", nullptr, nullptr, SW_SHOWNORMAL), 32);
  answer = SE_ERR_NOASSOC;
  // Results above 32 mean success; an error code from the launcher is passed on unchanged, and the
  // target still counts as launched.
  EXPECT_EQ(ShellExecute(0, "open", "x-unknown:thing", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_NOASSOC);
  // Refused before the launcher sees them.
  EXPECT_EQ(ShellExecute(0, "open", "", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_FNF);
  // A name starting with a dash could be read by the launcher as an option.
  EXPECT_EQ(ShellExecute(0, "open", "--help", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_FNF);
  EXPECT_EQ(ShellExecute(0, "print", "/tmp/readme.txt", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_NOASSOC);
  EXPECT_EQ(launched,
            (std::vector<std::string>{"https://example.org/help", "/tmp/readme.txt", "x-unknown:thing"}));
  // The hook refers to locals of this test, so it must be removed before they go out of scope.
  SetShellOpenHook(nullptr);
}

// In a copy of this program whose PATH finds a stand-in launcher (see below).
FMTEST_CHILD_TEST(ShellChild, LauncherAnswersBecomeResults) {
  EXPECT_GT(ShellExecute(0, "open", "/tmp/a file; rm -rf x", nullptr, nullptr, SW_SHOWNORMAL), 32);
  EXPECT_EQ(ShellExecute(0, "open", "/tmp/missing.txt", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_FNF);
  EXPECT_EQ(ShellExecute(0, "open", "x-noapp:thing", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_NOASSOC);
}

// Runs the child test above with the script's directory as its PATH, then reads the file the
// script wrote to see exactly which arguments arrived.
TEST(Shell, LauncherIsStartedWithoutAShellAndItsStatusMapped) {
  // A stand-in named like the launcher: it keeps its arguments and fails as
  // the real one does for a missing file (2) or a missing handler (3).
  std::string dir = fmtest::MakeTempDir("launcher");
  std::string script = dir + "/xdg-open";
  {
    // The inner block closes the stream, so the script is fully written and no longer open for
    // writing when it is run.
    std::ofstream f(script);
    // Each call appends its argument count and first argument. A path with spaces and a semicolon
    // must be logged with a count of 1; a shell in between would have split it.
    f << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" << dir << "/args\"\n"
      << "case \"$1\" in *missing*) exit 2;; *noapp*) exit 3;; esac\nexit 0\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  EXPECT_EQ(fmtest::RunChildTest("ShellChild.LauncherAnswersBecomeResults", {"PATH=" + dir}), 0);
  EXPECT_EQ(fmtest::ReadFile(dir + "/args"),
            "1|/tmp/a file; rm -rf x\n1|/tmp/missing.txt\n1|x-noapp:thing\n");
}

}  // namespace
