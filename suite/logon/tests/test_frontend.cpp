// The logon front end as a program: it starts the library, follows the
// commands of its input in order, and stops it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "FrontEnd.h"
#include "fmtest.h"
#include "plat/named.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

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
  for (const char* wrong : {"--no-such-option", "--wait 0", "--wait 86401", "--wait soon", "--wait"}) {
    RunFrontEnd("", wrong, &status);
    EXPECT_EQ(2, status) << wrong;
  }
}

// An answer whose window does not come gives up after the front end's wait,
// and the answers after it run.
TEST(FrontEnd, AnAnswerGivesUpOnAWindowThatDoesNotCome) {
  FrontEnd front;
  ASSERT_TRUE(
      front.Start({"FM_UI_BACKEND=offscreen"}, "fmlogon-wait-" + std::to_string(getpid()), {"--wait", "1"}));
  ASSERT_NE("", front.WaitFor("ready")) << front.Output();
  front.Send("show Nothing-of-that-name");
  front.Send("show Welcome");
  EXPECT_EQ("not shown Nothing-of-that-name", front.WaitFor("not shown")) << front.Output();
  EXPECT_EQ("shown Welcome", front.WaitFor("shown")) << front.Output();
  EXPECT_EQ(0, front.Stop()) << front.Output();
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

// A finger's insertion starts a logon at the Welcome screen alone: one the
// library reports as a logon ends (the finger still on the sensor) or while
// a session runs starts none, and the commands after it are answered.
TEST(FrontEnd, AnInsertionAwayFromTheWelcomeScreenStartsNoLogon) {
  int status = -1;
  const std::string out = RunFrontEnd("state 3\ncallback 5\nstate 1\nquit\n", "", &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ(out.substr(0, out.find('\n')) + "\nstate 3\nstate 1\nstopped\n", out);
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

// The front end with a person at its input, without a service: the Welcome
// dialog comes up; a logon ends in the error display.
class Person : public ::testing::Test {
 protected:
  void SetUp() override {
    mEvent = "fmlogon-person-" + std::to_string(getpid());
    ASSERT_TRUE(mFront.Start({"FM_UI_BACKEND=offscreen"}, mEvent));
    ASSERT_NE("", mFront.WaitFor("ready")) << mFront.Output();
    mFront.Send("show Welcome");
    ASSERT_EQ("shown Welcome", mFront.WaitFor("shown")) << mFront.Output();
  }
  // The lines "windows" printed, up to its end.
  std::vector<std::string> Windows() {
    mFront.Send("windows");
    std::vector<std::string> lines;
    for (std::string line = mFront.WaitFor(""); !line.empty() && line != "windows end";
         line = mFront.WaitFor(""))
      lines.push_back(line);
    return lines;
  }
  // A logon that ends in the error display, shown.
  void ShowTheError() {
    mFront.Send("sas");
    mFront.Send(std::string("show ") + kErrorWindow);
    ASSERT_EQ(std::string("shown ") + kErrorWindow, mFront.WaitFor("shown")) << mFront.Output();
  }
  static constexpr char kErrorWindow[] = "OK";
  static constexpr char kErrorCaption[] = "Fenmark fingerprint software";
  std::string mEvent;
  FrontEnd mFront;
};

// "windows" says which dialog is up and what its controls are called; an
// answer names a control by its caption, quoted or not, or by its id.
TEST_F(Person, ListsTheWindowsShownAndNamesControlsByCaptionOrId) {
  ASSERT_NO_FATAL_FAILURE(ShowTheError());
  std::vector<std::string> windows = Windows();
  ASSERT_FALSE(windows.empty()) << mFront.Output();
  EXPECT_EQ(std::string("window \"") + kErrorCaption + "\"", windows[0]) << mFront.Output();
  EXPECT_NE(windows.end(), std::find(windows.begin(), windows.end(), "  button 1 \"OK\"")) << mFront.Output();
  const struct {
    const char* command;
    const char* said;
  } cases[] = {
      {"set 1002 by its id", "set 1002"},
      {"press \"Details >>\"", "pressed Details >>"},
      {"show \"Fenmark fingerprint software\"", "shown Fenmark fingerprint software"},
  };
  for (const auto& c : cases) {
    mFront.Send(c.command);
    EXPECT_EQ(c.said, mFront.WaitFor(std::string(c.said).substr(0, std::string(c.said).find(' '))))
        << mFront.Output();
  }
  windows = Windows();
  EXPECT_NE(windows.end(), std::find(windows.begin(), windows.end(), "  edit 1002 \"by its id\""))
      << mFront.Output();
  // A name no window holds waits; the end of the input drops it and stops
  // the front end.
  mFront.Send("show Nothing-of-that-name");
  mFront.CloseInput();
  EXPECT_EQ("stopped", mFront.WaitFor("stopped")) << mFront.Output();
  EXPECT_EQ(std::string::npos, mFront.Output().find("shown Nothing")) << mFront.Output();
  EXPECT_EQ(0, mFront.Stop());
}

// Without a service the error keeps its text, and its details, which
// "windows" lists as the rows of the error's list, say why: the socket tried
// and how to start the service. The library learns the reason when its first
// try to connect fails, which may come after the Welcome dialog: a logon
// before it is tried again.
TEST_F(Person, TheErrorWithoutAServiceNamesTheSocketAndHowToStartIt) {
  const std::vector<std::string> said = {
      "| Orvane server is initializing. Please wait a moment and try again.",
      "cannot be reached through the socket '", "Is the service running?", "systemctl start IdHost"};
  std::string rows;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    ASSERT_NO_FATAL_FAILURE(ShowTheError());
    rows.clear();
    for (const std::string& line : Windows())
      if (line.find("    row ") == 0) rows += line + "\n";
    if (rows.find(said[1]) != std::string::npos) break;
    mFront.Send(std::string("press ") + kErrorWindow);
    ASSERT_EQ("logon failed", mFront.WaitFor("logon")) << mFront.Output();
  } while (std::chrono::steady_clock::now() < deadline);
  for (const std::string& text : said)
    EXPECT_NE(std::string::npos, rows.find(text)) << rows << mFront.Output();
  mFront.CloseInput();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();
}

// While an answer waits for a window that does not come (a mistyped name, a
// text already gone), questions are answered at once; a shorter wait, asked
// for then, ends it, and the answers after it run.
TEST_F(Person, QuestionsAreAnsweredWhileAnAnswerWaitsUntilItGivesUp) {
  ASSERT_NO_FATAL_FAILURE(ShowTheError());
  mFront.Send("show Nothing-of-that-name");
  mFront.Send(std::string("press ") + kErrorWindow);
  mFront.Send("info");
  EXPECT_EQ("info inNotification=0 tokenIn=0", mFront.WaitFor("info")) << mFront.Output();
  const std::vector<std::string> windows = Windows();
  ASSERT_FALSE(windows.empty()) << mFront.Output();
  EXPECT_EQ(std::string("window \"") + kErrorCaption + "\"", windows[0]) << mFront.Output();
  EXPECT_EQ(std::string::npos, mFront.Output().find("not shown")) << mFront.Output();
  for (const char* wrong : {"wait 0", "wait later", "wait 1 2"}) mFront.Send(wrong);
  mFront.Send("wait 1");
  EXPECT_EQ("wait 1", mFront.WaitFor("wait")) << mFront.Output();
  EXPECT_EQ("not shown Nothing-of-that-name", mFront.WaitFor("not shown")) << mFront.Output();
  EXPECT_EQ(std::string("pressed ") + kErrorWindow, mFront.WaitFor("pressed")) << mFront.Output();
  EXPECT_EQ("logon failed", mFront.WaitFor("logon")) << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();
}

// An answer aimed at a window that has gone fails at once, and the answers
// after it run.
TEST_F(Person, AnAnswerToAWindowThatHasGoneFailsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(ShowTheError());
  std::unique_ptr<plat::NamedEvent> timeout = plat::NamedEvent::Open(mEvent);
  ASSERT_TRUE(timeout);
  timeout->Set();
  ASSERT_EQ("logon failed", mFront.WaitFor("logon")) << mFront.Output();
  mFront.Send(std::string("press ") + kErrorWindow);
  mFront.Send("show Welcome");
  EXPECT_EQ(std::string("gone ") + kErrorWindow, mFront.WaitFor("gone")) << mFront.Output();
  EXPECT_EQ("shown Welcome", mFront.WaitFor("shown")) << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();
}

// The end of the input while a dialog is open cancels it, and the front
// end stops.
TEST_F(Person, TheEndOfItsInputCancelsTheOpenDialogAndStops) {
  ASSERT_NO_FATAL_FAILURE(ShowTheError());
  mFront.CloseInput();
  EXPECT_EQ("logon failed", mFront.WaitFor("logon")) << mFront.Output();
  EXPECT_EQ("stopped", mFront.WaitFor("stopped")) << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();
}

}  // namespace
