// The logon front end as a program: it starts the library, follows the
// commands of its input in order, and stops it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <string>
#include "fmtest.h"
#include "plat/named.h"
#include "plat/registry.h"
#include "plat/regkey.h"

namespace {

using namespace std::chrono_literals;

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

// Without a service the logon ends in an error display; the front end's
// interrupt event (its logon time-out) ends it, and the front end goes on.
TEST(FrontEnd, ItsInterruptEventEndsTheErrorShownWhenNoServiceRuns) {
  const std::string dir = fmtest::MakeTempDir("fmlogon");
  const std::string out = dir + "/out";
  const std::string trace = dir + "/dlgkit.trace";
  // The error display's trace tells when its dialog runs.
  plat::SetAdministratorForTest(1);
  plat::RegKey key;
  ASSERT_EQ(0,
            key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\dlgkit", plat::KEY_ALL_ACCESS));
  ASSERT_EQ(0, key.WriteString(" option_target", trace.c_str()));
  ASSERT_EQ(0, key.WriteString("showerr", "t"));
  plat::SetAdministratorForTest(-1);
  const std::string in = dir + "/in";
  ASSERT_EQ(0, mkfifo(in.c_str(), 0600));
  const std::string event = "fmlogon-timeout-" + std::to_string(getpid());
  int pid = fmtest::Spawn({"/bin/sh", "-c",
                           "exec '" + fmtest::BinPath("fmlogon") + "' --interrupt-event " + event + " < '" +
                               in + "' > '" + out + "'"});
  ASSERT_GT(pid, 0);
  struct Reaper {
    int& pid;
    ~Reaper() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      fmtest::Wait(pid);
    }
  } reaper{pid};
  const int commands = open(in.c_str(), O_WRONLY | O_CLOEXEC);  // once the front end opened its input
  ASSERT_GE(commands, 0);
  auto say = [&](const std::string& line) {
    return write(commands, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  auto fileHas = [](const std::string& path, const std::string& text) {
    return fmtest::WaitUntil([&] { return fmtest::ReadFile(path).find(text) != std::string::npos; }, 60s);
  };
  ASSERT_TRUE(fileHas(out, "ready "));
  ASSERT_TRUE(say("sas\n"));
  ASSERT_TRUE(fileHas(trace, "before dlg.DoModal()")) << fmtest::ReadFile(trace);
  EXPECT_EQ(std::string::npos, fmtest::ReadFile(out).find("logon failed"));  // still shown

  std::unique_ptr<plat::NamedEvent> timeout = plat::NamedEvent::Open(event);
  ASSERT_TRUE(timeout);
  timeout->Set();
  EXPECT_TRUE(fileHas(out, "logon failed"));
  ASSERT_TRUE(say("quit\n"));
  close(commands);
  ASSERT_TRUE(fileHas(out, "stopped"));
  EXPECT_EQ(0, fmtest::Wait(pid));
  pid = -1;
  const std::string said = fmtest::ReadFile(out);
  EXPECT_EQ(said.substr(0, said.find('\n')) + "\nlogon failed\nstopped\n", said);
}

}  // namespace
