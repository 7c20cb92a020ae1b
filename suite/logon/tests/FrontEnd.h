#pragma once
// The logon front end fmlogon as its own process, for the tests: commands
// into its input (a pipe that stays open until closed), outcomes read line
// by line from its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fmtest.h"

// A bound for one step on a slow, loaded machine.
inline constexpr std::chrono::milliseconds kFrontEndStep{60000};

// The front end as its own process: commands into its input, outcomes read
// line by line from its output.
class FrontEnd {
 public:
  ~FrontEnd() { Stop(); }
  // interruptEvent: the logon's time-out event, none when empty. args: more
  // of its command line. Its answers wait for their windows as
  // long as a test waits for one step, unless args say otherwise.
  bool Start(const std::vector<std::string>& env, const std::string& interruptEvent,
             const std::vector<std::string>& args = {
                 "--wait",
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kFrontEndStep).count())}) {
    // A front end started again reads nothing of the one before.
    mPending.clear();
    mStopped = false;
    const std::string input = fmtest::MakeTempDir("road") + "/in";
    if (::mkfifo(input.c_str(), 0600) != 0) return false;
    std::string command = "exec " + mAs + "env";
    for (const std::string& e : env) command += " '" + e + "'";
    command += " '" + fmtest::BinPath("fmlogon") + "'";
    if (!interruptEvent.empty()) command += " --interrupt-event " + interruptEvent;
    for (const std::string& a : args) command += " '" + a + "'";
    command += " < '" + input + "'";
    mPid = fmtest::SpawnWithOutput({"/bin/sh", "-c", command}, &mOut);
    if (mPid <= 0) return false;
    // Opens once the shell has the reading end; a shell that failed leaves
    // no reader, and the limit ends the wait.
    fmtest::WaitUntil([&] { return (mIn = ::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                      kFrontEndStep);
    if (mIn < 0) return false;
    ::fcntl(mIn, F_SETFL, 0);
    return true;
  }
  // Runs it as another account (setpriv, the test being root); its input
  // is opened before, by the test's own account.
  void RunAs(uid_t uid) {
    mAs = "/usr/bin/env -u FENMARK_ADMIN /usr/bin/setpriv --reuid=" + std::to_string(uid) +
          " --regid=" + std::to_string(uid) + " --clear-groups ";
  }
  // Ends its input, as a closed terminal or the end of a script would.
  void CloseInput() {
    if (mIn >= 0) ::close(mIn);
    mIn = -1;
  }
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (mIn < 0 || ::write(mIn, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "the front end takes no more commands: " << line;
  }
  // The next line that begins with prefix (earlier ones are passed over), or
  // "" when the output ends or the limit passes.
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds limit = kFrontEndStep) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t eol; (eol = mPending.find('\n')) != std::string::npos;) {
        const std::string line = mPending.substr(0, eol);
        mPending.erase(0, eol + 1);
        if (line == "stopped") mStopped = true;
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{mOut, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buffer[512];
      const ssize_t n = ::read(mOut, buffer, sizeof buffer);
      if (n <= 0) return "";
      mOutput.append(buffer, static_cast<size_t>(n));
      mPending.append(buffer, static_cast<size_t>(n));
    }
  }
  const std::string& Output() const { return mOutput; }
  // Asks it to end; its exit status (-1 when it had to be killed).
  int Stop() {
    if (mPid <= 0) return -1;
    if (mIn >= 0) {
      Send("quit");
      ::close(mIn);
      mIn = -1;
    }
    int status = -1;
    if (!mStopped && WaitFor("stopped").empty())
      ::kill(mPid, SIGKILL);
    else
      status = 0;
    const int exit = fmtest::Wait(mPid);
    ::close(mOut);
    mPid = -1;
    return status == 0 ? exit : -1;
  }

 private:
  std::string mAs;
  int mPid = -1;
  int mIn = -1;
  int mOut = -1;
  std::string mPending;
  std::string mOutput;
  bool mStopped = false;
};
