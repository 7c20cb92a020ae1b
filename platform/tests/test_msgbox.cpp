// Message boxes (scripted, terminal, none), debugger output and assertions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "plat/msgbox.h"

using namespace plat;

namespace {

// Points a standard descriptor somewhere else for the life of the object.
class Redirect {
 public:
  // The original descriptor is duplicated before dup2 replaces it. `to` stays the caller's to
  // close.
  Redirect(int fd, int to) : mFd(fd), mSaved(dup(fd)) { dup2(to, fd); }
  // Putting the original back also closes the redirected copy. For a pipe this matters: its reader
  // sees the end only when no copy of the write end remains.
  ~Redirect() {
    dup2(mSaved, mFd);
    close(mSaved);
  }

 private:
  int mFd, mSaved;
};

// Reads from fd until `until` appears in what was read, or time runs out.
bool ReadUntil(int fd, std::string* seen, const std::string& until, int ms = 10000) {
  // One deadline covers the whole call. Each round polls only for the time still left, so output
  // arriving in small pieces cannot extend the wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (seen->find(until) == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
            .count());
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero is the end of a pipe. A terminal's master side reports an error instead once the child
    // has closed its side, and both end the wait.
    if (n <= 0) return seen->find(until) != std::string::npos;
    seen->append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

TEST(MessageBox, ScriptedAnswersInOrderThenCannotBeShown) {
  ScriptedMessageBoxes script;
  script.Push(IDRETRY);
  script.Push(IDNO);
  SetMessageBoxProvider(&script);
  EXPECT_EQ(MessageBox("first", "cap", MB_RETRYCANCEL | MB_ICONWARNING), IDRETRY);
  EXPECT_EQ(MessageBox("second", "cap", MB_YESNO), IDNO);
  // No answer is left for the third box, so it returns 0, but it is still recorded and appears in
  // Boxes().
  EXPECT_EQ(MessageBox("third", "other", MB_OK), 0);
  // The provider is a local object, so it is unregistered before it goes out of scope.
  SetMessageBoxProvider(nullptr);

  auto boxes = script.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "first");
  EXPECT_EQ(boxes[0].caption, "cap");
  EXPECT_EQ(boxes[0].style, MB_RETRYCANCEL | MB_ICONWARNING);
  EXPECT_EQ(boxes[2].text, "third");
  EXPECT_EQ(boxes[2].caption, "other");
}

TEST(MessageBox, WithoutTerminalOrProviderTheBoxCannotBeShown) {
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  int answer;
  {
    Redirect in(0, devnull), out(2, err[1]);
    // Each of the two newlines in the text becomes a space, hence the space before the final
    // newline in the expected line.
    answer = MessageBox("Error encountered:\nbad\n", "IdHost", MB_ICONINFORMATION);
  }
  // Closes the last write end, so that a box that wrote nothing ends the read below at once
  // instead of using up its timeout.
  close(err[1]);
  std::string said;
  ReadUntil(err[0], &said, "\n");
  close(err[0]);
  close(devnull);
  EXPECT_EQ(answer, 0);
  // The text is not lost: it goes where a service's output goes, on one line.
  EXPECT_EQ(said, "Message box not shown: [IdHost] Error encountered: bad \n");
}

TEST(MessageBox, TerminalShowsTheBoxAndReadsTheChoice) {
  struct Case {
    uint32_t style;
    std::string typed;
    // The answer travels back as the child's exit status, 0 meaning that no choice was made.
    int expected;
    std::vector<std::string> shown;
  };
  // The rows cover a letter in either case, an empty line that takes the default, and an invalid
  // word after which the prompt returns and "3" picks the third button.
  const Case cases[] = {
      {MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON3,
       "r\n",
       IDRETRY,
       {"Abort", "Retry", "Ignore (default)"}},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "\n", IDIGNORE, {"Ignore (default)"}},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, "maybe\n3\n", IDCANCEL, {"Yes", "No (default)", "Cancel"}},
      {MB_YESNO, "N\n", IDNO, {"Yes (default)", "No"}},
      {MB_OK, "\n", IDOK, {"OK (default)"}},
      {MB_RETRYCANCEL, "\x04", 0, {"Retry", "Cancel"}},  // end of input
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    int master = -1;
    // The child gets a terminal of its own as standard input, output and error, while the test
    // types and reads on the master side.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string style = std::to_string(c.style);
      std::string probe = fmtest::BinPath("mod_probe");
      execl(probe.c_str(), probe.c_str(), "box", style.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string seen;
    EXPECT_TRUE(ReadUntil(master, &seen, "> ")) << seen;
    EXPECT_NE(seen.find("[Biometric device]"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Fingerprint operation failed."), std::string::npos) << seen;
    for (const auto& s : c.shown) EXPECT_NE(seen.find(s), std::string::npos) << s << " in " << seen;
    ASSERT_EQ(write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
    // Drain the echo so the child never blocks on a full terminal.
    std::string rest;
    // The marker is a text that is not expected to appear, so reading goes on until the child
    // closes the terminal or three seconds pass.
    ReadUntil(master, &rest, "\x01never", 3000);
    EXPECT_EQ(fmtest::Wait(pid), c.expected) << seen << rest;
    close(master);
  }
}

TEST(MessageBox, DebuggerOutputKeepsLinesWhole) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::string all;
  // Has to read while the writers run: 4 * 50 lines of 1502 bytes make 300400 bytes, more than a
  // Linux pipe holds by default, so the writers would block.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  });
  {
    Redirect out(2, p[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([t] {
        std::string line(1500, static_cast<char>('a' + t));
        line += "\r\n";
        for (int i = 0; i < 50; ++i) OutputDebugString(line.c_str());
      });
    }
    for (auto& w : writers) w.join();
    // Neither call may print anything. A bare line end would show below as a line of length 0
    // instead of 1500.
    OutputDebugString(nullptr);
    OutputDebugString("");
  }
  // The redirection ended with the block above, so this closes the last write end. The reader's
  // loop then ends and join can return.
  close(p[1]);
  reader.join();
  close(p[0]);

  std::map<char, int> lines;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(pos, end - pos);
    ASSERT_EQ(line.size(), 1500u);
    // Searches for a letter other than the line's first. Two writers mixed within one line would
    // be found here even if the length happened to be right.
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "lines interleaved";
    ++lines[line[0]];
    pos = end + 2;
  }
  EXPECT_EQ(lines, (std::map<char, int>{{'a', 50}, {'b', 50}, {'c', 50}, {'d', 50}}));
}

TEST(Assertions, BreakOnlyUnderADebugger) {
  EXPECT_FALSE(DebugBreakIfDebugged()) << "no debugger: nothing raised, and we are still here";

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A traced process stops when it executes a new program, which gives the parent control before
    // the probe runs. Status 99 reports that tracing was refused.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(99);
    // The leak checker of sanitizer builds cannot run under a tracer.
    const char* asan = getenv("ASAN_OPTIONS");
    // Adds to options already set, with a colon only if there are some: "a=1" becomes
    // "a=1:detect_leaks=0".
    std::string opts = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
    std::string probe = fmtest::BinPath("mod_probe");
    execl(probe.c_str(), probe.c_str(), "break", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "tracing is not allowed here";
  ASSERT_TRUE(WIFSTOPPED(status));  // stopped at exec
  int traps = 0;
  for (;;) {
    // Continuing with signal 0 drops the signal that stopped the child. The trap therefore does
    // not kill it, and it can go on to exit with 11.
    ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFSTOPPED(status)) break;
    // The stop at exec was taken before the loop and is not counted.
    if (WSTOPSIG(status) == SIGTRAP) ++traps;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11) << "the break was raised and the program went on";
  EXPECT_EQ(traps, 1);
}

TEST(Assertions, FailedAssertionsAreCounted) {
  // The counter belongs to the whole process, so only the difference is compared. A lost update
  // among the 4 * 1000 increments would leave it below 4000.
  uint32_t before = FailedAssertionCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) CountFailedAssertion();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(FailedAssertionCount() - before, 4000u);
}
