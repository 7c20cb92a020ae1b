// The debug trace, seen from outside: options in the registry store, lines in
// log files and on stderr, assertion actions. Every case runs the traced
// program trace_child (a fresh trace context each time).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/named.h"
#include "plat/registry.h"
#include "plat/time.h"

namespace {

using plat::HKEY;

// Values directly in this key apply to every traced program; a subkey named after a program or
// library, such as trace_child or tracelib, holds that one's own options and the level letters of
// its modules.
constexpr char kRoot[] = "SOFTWARE\\zdbg_trace\\1.0";
constexpr char kProgram[] = "trace_child";
// Inserts are written %number!printf format!. Number 1 is the program, 2 the module, 6 and 7 the
// seconds and milliseconds. The width 8 pads but doesn't cut, so a line starts "trace_child|alpha
// |".
constexpr char kShortFormat[] = "%1!-8s!|%2!-8s!|%6!6u!.%7!03u!|";
// Adds to the short form the level letter (3), the process id and a second number in hex (4 and
// 5), an eight-character field (8), and the source file and line (9 and 10).
constexpr char kFullFormat[] = "%1!-8s!|%2!-8s!|%3!c!|%4!4x!:%5!4x!|%6!6u!.%7!03u!|%8!8s!|%9!12s!|%10!4u!|";

// An empty sub means the root key itself; "tracelib" gives SOFTWARE\zdbg_trace\1.0\tracelib.
std::string KeyPath(const std::string& sub) {
  return sub.empty() ? std::string(kRoot) : std::string(kRoot) + "\\" + sub;
}

// Creates the key when it is missing. The size counts bytes and, for a string, must include the
// terminating null.
void SetValue(const std::string& sub, const char* name, uint32_t type, const void* data, uint32_t size) {
  HKEY key = nullptr;
  // A fatal assertion in a helper returns from the helper alone: it keeps the unset handle from
  // being used below, but the calling test runs on, marked as failed.
  ASSERT_EQ(
      plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, KeyPath(sub).c_str(), plat::KEY_ALL_ACCESS, false, &key),
      0);
  EXPECT_EQ(plat::RegSetValueEx(key, name, type, static_cast<const uint8_t*>(data), size), 0);
  plat::RegCloseKey(key);
}

void SetSz(const std::string& sub, const char* name, const std::string& value) {
  // The extra byte is the terminating null, so "n" is stored as two bytes.
  SetValue(sub, name, plat::REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

// The string value, or nullopt when the key or the value is missing.
std::optional<std::string> GetSz(const std::string& sub, const char* name) {
  HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, KeyPath(sub).c_str(), plat::KEY_QUERY_VALUE, &key) != 0)
    return std::nullopt;
  char buf[512];
  uint32_t type = 0;
  // Goes in as the room in buf and comes back as the number of bytes stored.
  uint32_t size = sizeof buf;
  long rc = plat::RegQueryValueEx(key, name, &type, reinterpret_cast<uint8_t*>(buf), &size);
  // Closed before the result is looked at, so that neither return below leaks the handle.
  plat::RegCloseKey(key);
  // A value of another type counts as missing too. A test that finds the default string where it
  // had put a DWORD thus knows that the value was replaced.
  if (rc != 0 || type != plat::REG_SZ) return std::nullopt;
  // Stops at the null or at the stored size, whichever comes first: the terminator stays out of
  // the result, and a value stored without one isn't read past its end.
  return std::string(buf, strnlen(buf, size));
}

// Takes a full path, unlike the helpers above, so that a test can also ask about keys over the
// trace's root.
bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_QUERY_VALUE, &key) != 0)
    return false;
  plat::RegCloseKey(key);
  return true;
}

// Removes every trace option, so that each case starts from an empty store.
void WipeTraceKeys() {
  HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kRoot, plat::KEY_ALL_ACCESS, &key) != 0) return;
  // The names are gathered first and deleted later, because deleting during the enumeration would
  // shift the indexes and skip keys. One level is enough, as the options of programs and libraries
  // lie directly below the root.
  std::vector<std::string> subs;
  char name[256];
  for (uint32_t i = 0;; ++i) {
    // Set again on each pass, since the call replaces the room in the buffer with the length of
    // the name it found.
    uint32_t len = sizeof name;
    if (plat::RegEnumKeyEx(key, i, name, &len) != 0) break;
    subs.emplace_back(name, len);
  }
  // The handle is given up before its key is deleted. The deletions then go from the subkeys up to
  // the parents.
  plat::RegCloseKey(key);
  // Clean-up between cases: a key already gone is fine.
  for (const auto& s : subs) (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, KeyPath(s).c_str());
  (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kRoot);
  (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace");
}

// Whole CR LF lines of a trace output; a line holding a lone CR or LF, or
// unterminated text at the end, fails the test.
std::vector<std::string> Lines(const std::string& text) {
  // "a\r\n\r\n" gives "a" and an empty line, so empty messages are counted; "a\r\nb" gives "a" and
  // a failure for the rest.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << text.substr(pos);
      break;
    }
    std::string line = text.substr(pos, end - pos);
    // The split is at CR LF pairs only, so a message that kept its own newline shows up here:
    // "ends\n\r\n" leaves "ends\n" as the line.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray CR or LF in: " << line;
    lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

// Runs argv as another account, as an intruder on the machine would.
int RunAsNobody(const std::vector<std::string>& argv) {
  // Clearing the groups matters as much as the two ids: with root's supplementary groups left in
  // place, the command could still get at files through them. Only root can switch accounts like
  // this, so the tests that use it check geteuid first.
  std::vector<std::string> v{"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
  v.insert(v.end(), argv.begin(), argv.end());
  return fmtest::Run(v);
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
  // A folder that can't be opened gives the same empty list as an empty one.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  // readdir returns names in no fixed order; sorting lets the tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fputs(text.c_str(), f);
  fclose(f);
  // The mode is set after writing because fopen filters a new file's mode through the umask and
  // leaves the mode of an existing file as it was.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length check comes first, as the unsigned subtraction would wrap for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Gives each case an empty option store and its own folder, then runs trace_child as a separate
// process. A test sets options, starts the program with a list of actions, and judges it by its
// exit status, its report, its stderr, its log file and what it left in the store.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WipeTraceKeys();
    mDir = fmtest::MakeTempDir("trace");
    // A fatal failure here keeps the test body from running, so no case works with paths built on
    // an empty folder name.
    ASSERT_FALSE(mDir.empty());
    mErr = mDir + "/stderr.txt";
    mOut = mDir + "/out.txt";
    mLog = mDir + "/log.txt";
  }

  std::vector<std::string> ChildArgs(const std::vector<std::string>& args) const {
    // The program reads options up to the first argument without "--", so args may begin with more
    // options, such as "--box", but these must come before the first action.
    std::vector<std::string> argv{fmtest::BinPath(kProgram), "--err", mErr, "--out", mOut};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  int RunChild(const std::vector<std::string>& args) const { return fmtest::Run(ChildArgs(args)); }
  // The program writes to mLog with its modules at the given letters.
  void UseLogFile(const std::string& alpha, const std::string& format = {}) const {
    // The leading space belongs to the option's name; module levels, such as "alpha", are stored
    // in the same key without one.
    SetSz(kProgram, " option_target", mLog);
    SetSz(kProgram, "alpha", alpha);
    // With no format given, a format stored earlier in the same test stays in force.
    if (!format.empty()) SetSz(kProgram, " option_format", format);
  }
  std::string Out() const { return fmtest::ReadFile(mOut); }
  std::string Err() const { return fmtest::ReadFile(mErr); }
  std::string Log() const { return fmtest::ReadFile(mLog); }

  // The program appends to mErr and mOut, so a test that runs it more than once must remove them
  // between runs if it wants the output of one run alone.
  std::string mDir, mErr, mOut, mLog;
};

TEST_F(TraceTest, EmptyStoreGetsDefaultsAndOnlyAssertionsAreTraced) {
  // Both modules start at "n", which hides even the level-0 message; the assertion is written
  // regardless of module levels.
  ASSERT_EQ(RunChild({"w:alpha:0:an error", "w:beta:3:a detail", "assert"}), 0);
  EXPECT_TRUE(Contains(Out(), "assert=1\n"));  // no box could be shown: break (if debugged)
  EXPECT_TRUE(Contains(Out(), "done"));

  std::vector<std::string> lines = Lines(Err());
  ASSERT_EQ(lines.size(), 1u) << Err();
  EXPECT_EQ(lines[0].rfind("trace_child|assert  |", 0), 0u) << lines[0];
  // The short format has no source file, so the assertion's message carries the file and line
  // itself.
  EXPECT_TRUE(EndsWith(lines[0], "trace_child.cpp(4242):assert fail:x == 1")) << lines[0];

  // The first run fills the store: the shared key gets working defaults, while the program's key
  // gets empty strings, which mean "take the shared value".
  EXPECT_EQ(GetSz("", " info_fullformat"), kFullFormat);
  EXPECT_EQ(GetSz("", " option_format"), kShortFormat);
  EXPECT_EQ(GetSz("", " option_target"), "<dbglog>");
  EXPECT_EQ(GetSz("", " option_blocktimes"), "n");
  EXPECT_EQ(GetSz("", " option_autoassert"), "d");
  EXPECT_EQ(GetSz(kProgram, " info_fullformat"), kFullFormat);
  for (const char* name : {" option_format", " option_target", " option_blocktimes", " option_autoassert"})
    EXPECT_EQ(GetSz(kProgram, name), "") << name;
  // Each registered module gets a level value of its own, but "assert", though it appears as a
  // module in the line, gets none.
  EXPECT_EQ(GetSz(kProgram, "alpha"), "n");
  EXPECT_EQ(GetSz(kProgram, "beta"), "n");
  EXPECT_EQ(GetSz(kProgram, "assert"), std::nullopt);
}

TEST_F(TraceTest, InvalidOptionsAreRewrittenAndProgramValuesOverride) {
  SetSz("", " option_blocktimes", "maybe");
  SetSz("", " option_autoassert", "z");
  uint32_t seven = 7;
  // A value of the wrong type must be replaced just like a string with a bad letter.
  SetValue("", " option_format", plat::REG_DWORD, &seven, sizeof seven);
  SetSz(kProgram, " option_blocktimes", "q");
  SetSz(kProgram, " option_autoassert", "x");
  SetSz(kProgram, " info_nodynupdate", "1");
  SetSz(kProgram, "beta", "T");  // levels read without regard to case
  // A level must be a single letter, so "tt" is invalid and becomes "n", which is why alpha's
  // error below isn't written.
  UseLogFile("tt", "[%2]");

  // "T" lets levels up to 3 through: the message at 3 is written and the one at 4 is not.
  ASSERT_EQ(RunChild({"w:beta:3:shown", "w:beta:4:hidden", "w:alpha:0:off"}), 0);
  EXPECT_EQ(Lines(Log()), std::vector<std::string>{"[beta]shown"});

  EXPECT_EQ(GetSz("", " option_blocktimes"), "n");
  EXPECT_EQ(GetSz("", " option_autoassert"), "d");
  EXPECT_EQ(GetSz("", " option_format"), kShortFormat);
  // Bad values in the program's key are repaired in different ways: the block times become "n",
  // the assertion action becomes empty and so falls back to the shared one, and info_nodynupdate
  // is removed.
  EXPECT_EQ(GetSz(kProgram, " option_blocktimes"), "n");
  EXPECT_EQ(GetSz(kProgram, " option_autoassert"), "");
  EXPECT_EQ(GetSz(kProgram, " info_nodynupdate"), std::nullopt);
  EXPECT_EQ(GetSz(kProgram, "alpha"), "n");
  // A valid letter is kept as it was typed, not rewritten in lower case.
  EXPECT_EQ(GetSz(kProgram, "beta"), "T");
}

// The two processes meet through files: the program makes "ready" after its first message and
// waits for "go", so the level changes while it runs, between two messages.
TEST_F(TraceTest, LevelChangeIsSeenAtTheNextMessage) {
  UseLogFile("n");
  int pid = fmtest::Spawn(
      ChildArgs({"w:alpha:3:before", "sync:" + mDir, "w:alpha:3:after", "w:alpha:4:too detailed"}));
  ASSERT_GT(pid, 0);
  // Waits at most about ten seconds, 1000 steps of 10 ms; the program's own wait for "go" has the
  // same limit.
  for (int i = 0; i < 1000 && access((mDir + "/ready").c_str(), F_OK) != 0; ++i) usleep(10000);
  // Must be stored before "go" appears, or the second message could still be judged by the old
  // level.
  SetSz(kProgram, "alpha", "T");
  FILE* go = fopen((mDir + "/go").c_str(), "w");
  ASSERT_NE(go, nullptr);
  fclose(go);
  ASSERT_EQ(fmtest::Wait(pid), 0);

  std::vector<std::string> lines = Lines(Log());
  // One line is left of three: "before" was sent while alpha was at "n", and level 4 lies above
  // what "T" admits.
  ASSERT_EQ(lines.size(), 1u) << Log();
  EXPECT_TRUE(EndsWith(lines[0], "|after")) << lines[0];
}

TEST_F(TraceTest, EachLibraryKeepsItsOwnContextAndTarget) {
  // In a target, %1 stands for the name of the context, so the library writes to tracelib.txt.
  SetSz("tracelib", " option_target", mDir + "/%1.txt");
  SetSz("tracelib", "lib", "d");
  SetSz(kProgram, "alpha", "e");
  // The library is unloaded before the program traces, which shows that closing one context leaves
  // the other working.
  ASSERT_EQ(RunChild({"--lib", fmtest::BinPath("tracelib.so"), "lib:from the library", "unload",
                      "w:alpha:0:from the program"}),
            0);

  std::vector<std::string> lib = Lines(fmtest::ReadFile(mDir + "/tracelib.txt"));
  ASSERT_EQ(lib.size(), 1u);
  EXPECT_EQ(lib[0].rfind("tracelib|lib     |", 0), 0u) << lib[0];
  EXPECT_TRUE(EndsWith(lib[0], "|from the library"));

  // The program has no target of its own and falls back to "<dbglog>", its stderr.
  std::vector<std::string> err = Lines(Err());
  ASSERT_EQ(err.size(), 1u) << Err();
  EXPECT_EQ(err[0].rfind("trace_child|alpha   |", 0), 0u) << err[0];
  EXPECT_TRUE(EndsWith(err[0], "|from the program"));

  // A context registers only its own modules: neither key has picked up the other's module name.
  EXPECT_EQ(GetSz("tracelib", "alpha"), std::nullopt);
  EXPECT_EQ(GetSz(kProgram, "lib"), std::nullopt);
}

TEST_F(TraceTest, ProcessThatMayNotWriteTheStoreKeepsTheDefaults) {
  // Keys other cases made open to all would let it write; only a store
  // without them shows the refusal.
  const bool emptyStore = !KeyExists("SOFTWARE");
  // Being unable to store the defaults must not stop the trace from using them: the error stays
  // hidden and the assertion still reaches stderr, as with an empty store.
  ASSERT_EQ(RunChild({"--nonadmin", "w:alpha:0:an error", "assert"}), 0);
  EXPECT_TRUE(Contains(Out(), "assert=1\n"));
  std::vector<std::string> lines = Lines(Err());
  ASSERT_EQ(lines.size(), 1u) << Err();
  EXPECT_TRUE(EndsWith(lines[0], "assert fail:x == 1"));
  if (emptyStore) {
    EXPECT_FALSE(KeyExists(kRoot));
  }
}

TEST_F(TraceTest, LinesAreCutAndEndWithExactlyOneCrLf) {
  const std::string prefix = "trace_child|alpha   |";
  UseLogFile("e");
  ASSERT_EQ(
      RunChild({"long:400", "w:alpha:0:ends\n", "w:alpha:0:two\r\n\n", "w:alpha:0:plain", "w:alpha:0:"}), 0);
  std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 5u) << Log();
  // The limit leaves out the CR LF, so such a line takes 255 bytes in the file.
  EXPECT_EQ(lines[0].size(), 253u);
  const std::regex stamp(R"(trace_child\|alpha   \| *\d+\.\d{3}\|)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, stamp)) << lines[0];
  // The prefix is kept whole and the message gives way. With seconds of up to six digits the
  // prefix takes 12 + 9 + 11 = 32 characters, which leaves 221 of the 400 'x'.
  EXPECT_EQ(m.suffix().str(), std::string(253 - m.length(0), 'x'));
  // Newline characters at the end of a message are dropped, however many there are, before the one
  // CR LF is added; an empty message still gives a line with its prefix.
  const char* tails[] = {"ends", "two", "plain", ""};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(std::regex_search(lines[i + 1], m, stamp)) << lines[i + 1];
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(m.suffix().str(), tails[i]);
  }

  // A prefix that alone fills the line leaves no room for the message.
  std::remove(mLog.c_str());
  // Padding "alpha" to 300 puts 295 spaces in front of it, so the cut at 253 leaves spaces alone:
  // no module name, no bar and no message.
  SetSz(kProgram, " option_format", "%2!300s!|");
  ASSERT_EQ(RunChild({"w:alpha:0:message"}), 0);
  lines = Lines(Log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(253, ' '));
}

TEST_F(TraceTest, FullFormatShowsEveryField) {
  UseLogFile("l", kFullFormat);
  // Started with Spawn instead of RunChild because the process id is needed to check the hex
  // field.
  int pid = fmtest::Spawn(ChildArgs({"w:alpha:3:fields"}));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(fmtest::Wait(pid), 0);
  std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  // The level letter is that of the message, "t" for level 3, not the "l" the module is set to.
  const std::regex full(
      R"(trace_child\|alpha   \|t\| *([0-9a-f]+): *[0-9a-f]+\| *\d+\.\d{3}\|.{8}\|trace_child.cpp\| *\d+\|fields)");
  ASSERT_TRUE(std::regex_match(lines[0], m, full)) << lines[0];
  EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), static_cast<unsigned long>(pid));
}

TEST_F(TraceTest, ScopesWriteEntryAndExitLines) {
  struct Case {
    const char* blockTimes;
    const char* level;
    std::vector<std::string> expected;  // regexes of the messages
  };
  // The scope is at level 2 and the line inside it at level 3. So "t" shows all three lines, "d"
  // drops the inner one, and "w" hides the scope as well. Block times add the elapsed time to the
  // exit line only.
  const Case cases[] = {
      {"n", "t", {R"(==> Work\(7\))", "inside", R"(<== Work\(7\))"}},
      {"y", "t", {R"(==> Work\(7\))", "inside", R"(<== \((\d+)\.(\d{3})\) Work\(7\))"}},
      {"n", "d", {R"(==> Work\(7\))", R"(<== Work\(7\))"}},
      {"y", "w", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.blockTimes) + "/" + c.level);
    std::remove(mLog.c_str());
    UseLogFile(c.level, "%2|");
    SetSz(kProgram, " option_blocktimes", c.blockTimes);
    ASSERT_EQ(RunChild({"scope:60"}), 0);
    std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), c.expected.size()) << Log();
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, std::regex("alpha\\|" + c.expected[i]))) << lines[i];
      // A match counts itself and its groups, so the size is 3 only for the pattern with seconds
      // and milliseconds; "(0.060)" then gives 0 * 1000 + 60 = 60, the time the scope slept.
      if (m.size() == 3) {
        EXPECT_GE(std::stoi(m[1]) * 1000 + std::stoi(m[2]), 60) << lines[i];
      }
    }
  }
}

TEST_F(TraceTest, TwoProcessesAppendWholeLines) {
  // Set in the shared key, so it also covers a program whose own target is missing or empty.
  SetSz("", " option_target", mLog);
  SetSz(kProgram, "alpha", "e");
  const int n = 400;
  // Both are started before either is waited for, so that their writes can overlap in the one
  // file.
  int a = fmtest::Spawn(ChildArgs({"many:400:A"}));
  int b = fmtest::Spawn(ChildArgs({"many:400:B"}));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(fmtest::Wait(a), 0);
  ASSERT_EQ(fmtest::Wait(b), 0);

  std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u * n);
  const std::regex whole(R"(trace_child\|alpha   \| *\d+\.\d{3}\|([AB]) (\d{5}) \.{120} end)");
  // The number expected next from A and from B. Lines of the two may mix freely, but each
  // program's own must come in order, without gaps or repeats.
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    int& expected = next[m[1] == "A" ? 0 : 1];
    EXPECT_EQ(std::stoi(m[2]), expected);
    expected = std::stoi(m[2]) + 1;
  }
  // The last number seen was 399, so the count has reached 400 and no line is missing at the end
  // either.
  EXPECT_EQ(next[0], n);
  EXPECT_EQ(next[1], n);
}

TEST_F(TraceTest, SecondsCountFromTheSharedTimeBase) {
  // Puts the time first on the line and a bar after it, so that stod can read the number and stop
  // at the bar.
  UseLogFile("e", "%6!u!.%7!03u!|");
  // Opens the four bytes that the traced programs share by name, and holds them through the test,
  // so that the base written here is the one the program finds.
  std::unique_ptr<plat::FileMapping> base =
      plat::FileMapping::Create("ph:zdbg_trace:timebase", 4, std::string(), plat::NamedAccess::kOwnerOnly);
  ASSERT_TRUE(base);
  auto* word = static_cast<uint32_t*>(base->Data());

  // Another process started the clock five seconds ago.
  *word = plat::GetTickCount() - 5000;
  ASSERT_EQ(RunChild({"w:alpha:0:"}), 0);
  std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 1u);
  double seconds = std::stod(lines[0]);
  EXPECT_GE(seconds, 5.0);
  // The upper bound is loose on purpose: starting the program takes time that counts as well.
  EXPECT_LT(seconds, 30.0);

  // A base later than now is lowered to now, for every process.
  std::remove(mLog.c_str());
  *word = plat::GetTickCount() + 100000;
  ASSERT_EQ(RunChild({"w:alpha:0:"}), 0);
  // Read after the program has ended, so a base that was lowered to the program's "now" can't be
  // later than this.
  uint32_t after = plat::GetTickCount();
  lines = Lines(Log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(std::stod(lines[0]), 1.0);
  EXPECT_LE(*word, after);
}

TEST_F(TraceTest, AssertionActions) {
  struct Case {
    const char* global;
    const char* program;  // "" takes the global one
    std::vector<std::string> boxes;
    int status;
    const char* result;  // in the report, or null when the process ended
  };
  // Box answers are 3 for Abort, 4 for Retry and 5 for Ignore. Abort ends the process with status
  // 255 before it can report; otherwise the result is 1 to break and 0 to go on. The last row
  // shows the program's own action winning over the shared one.
  const Case cases[] = {
      {"i", "", {}, 0, "assert=0"},    {"r", "", {}, 0, "assert=1"},
      {"a", "", {}, 255, nullptr},     {"d", "", {"5"}, 0, "assert=0"},  // Ignore
      {"d", "", {"4"}, 0, "assert=1"},                                   // Retry
      {"d", "", {"3"}, 255, nullptr},                                    // Abort
      {"d", "", {}, 0, "assert=1"},                                      // no box can be shown
      {"a", "i", {}, 0, "assert=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.global) + "/" + c.program + "/" + std::to_string(c.boxes.size()));
    std::remove(mOut.c_str());
    std::remove(mErr.c_str());
    SetSz("", " option_autoassert", c.global);
    SetSz(kProgram, " option_autoassert", c.program);
    std::vector<std::string> args;
    // Answers are options, so they have to stand before the "assert" action.
    for (const auto& b : c.boxes) args.insert(args.end(), {"--box", b});
    args.push_back("assert");
    EXPECT_EQ(RunChild(args), c.status);
    // The line is written whatever the action, even when the process then ends.
    EXPECT_EQ(Lines(Err()).size(), 1u) << Err();
    if (c.result) {
      EXPECT_TRUE(Contains(Out(), std::string(c.result) + "\n")) << Out();
      EXPECT_TRUE(Contains(Out(), "done"));
    } else {
      // "done" is the program's last report, so its absence shows that the process ended inside
      // the assertion.
      EXPECT_FALSE(Contains(Out(), "done"));
    }
  }

  // The box names the condition, the program, the module, the file and line.
  std::remove(mOut.c_str());
  SetSz("", " option_autoassert", "d");
  SetSz(kProgram, " option_autoassert", "");
  ASSERT_EQ(RunChild({"--box", "5", "assert"}), 0);
  const std::string program = fmtest::BinPath(kProgram);
  const std::string out = Out();
  // The program reports the box style in decimal, hence to_string: 0x212212 is compared as
  // 2171410.
  EXPECT_TRUE(Contains(out, "box=ZDBG debugging library|" + std::to_string(0x212212) +
                                "|Assertion failed!\n\nCondition: x == 1\n\nProgram: "))
      << out;
  // The program's own copy of the trace is in the program itself.
  EXPECT_TRUE(Contains(out, "Program: " + program + "\nModule: " + program + "\nFile: ")) << out;
  // Only the end of the source path is compared, as the folders in __FILE__ depend on how the
  // program was built.
  EXPECT_TRUE(Contains(out, "trace_child.cpp\nLine: 4242\n\n(Press 'Retry' for debugging)")) << out;
}

TEST_F(TraceTest, AssertionLinesAndTheProgramGoesOn) {
  // With "i" a failed assertion returns, so all three actions run in one process.
  SetSz("", " option_autoassert", "i");
  UseLogFile("e");
  // A format that prints the source file shortens the assertion line.
  SetSz(kProgram, " option_format", "%9!s!|");
  ASSERT_EQ(RunChild({"forced", "assertafter:count > 0", "assert"}), 0);
  EXPECT_TRUE(Contains(Out(), "after-forced\nafter-assertafter\nassert=0\n")) << Out();
  // With the source file in the prefix, the message no longer repeats file and line, and it starts
  // with "*** Assertion failure: ". A text passed to the assertion handler after a message is
  // written as it is.
  EXPECT_EQ(Lines(Log()), (std::vector<std::string>{"trace_child.cpp|*** Assertion failure: forced assert",
                                                    "trace_child.cpp|count > 0",
                                                    "trace_child.cpp|*** Assertion failure: x == 1"}));
}

TEST_F(TraceTest, TraceCallsKeepLastErrorAndErrno) {
  // The "errors" action fails an assertion on purpose; any action that ended the process would cut
  // the check short.
  SetSz("", " option_autoassert", "i");
  // "w" admits levels 0 and 1, and the "begin" action traces at level 1.
  UseLogFile("w");
  ASSERT_EQ(RunChild({"errors", "begin:prepared"}), 0);
  EXPECT_TRUE(Contains(Out(), "errors=ok\n")) << Out();
  // TraceBegin prepares the prefix, TraceEnd completes the same line.
  std::vector<std::string> lines = Lines(Log());
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // written.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("trace_child|alpha   |", 0), 0u) << lines.back();
  EXPECT_TRUE(EndsWith(lines.back(), "|prepared")) << lines.back();
}

// The attack on the trace options: another account points root's trace at a
// folder of root's, or at a file of root's with lines of its own choosing.
// The options key is the administrators'; one that an earlier install made
// open to all is taken back before anything in it is read.
TEST_F(TraceTest, AnotherAccountCannotChooseWhereRootsTraceWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another account (setpriv)";
  // Lets other accounts pass through the folder without being able to list it; otherwise the
  // commands run as nobody could fail for a reason that has nothing to do with the trace.
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0711), 0);
  const std::string vault = mDir + "/vault";  // root's alone
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  const std::string crontab = vault + "/crontab";
  const std::string cronLine = "* * * * * root /tmp/x #";
  struct Case {
    const char* what;
    bool openBefore;
    std::string target;
  } cases[] = {
      {"new file, the trace's own key", false, vault + "/%1.log"},
      {"root's file, the trace's own key", false, crontab},
      {"new file, a key an earlier install made open to all", true, vault + "/%1.log"},
      {"root's file, a key an earlier install made open to all", true, crontab},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The keys and the file are put back for each case, since a run may have repaired or created
    // the key.
    WipeTraceKeys();
    WriteFile(crontab, "# root's own\n", 0600);
    if (c.openBefore) {
      HKEY key = nullptr;
      // The true makes the key open to all, the state the trace has to undo before it reads.
      ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kRoot, plat::KEY_ALL_ACCESS, true, &key), 0);
      plat::RegCloseKey(key);
    } else {
      ASSERT_EQ(RunChild({"w:alpha:0:first call"}), 0);  // the trace makes its options
    }
    const std::string reg = fmtest::BinPath("reg");
    const int target = RunAsNobody({reg, "add", "HKLM\\SOFTWARE\\zdbg_trace\\1.0", "/v", " option_target",
                                    "/t", "REG_SZ", "/d", c.target, "/f"});
    const int format = RunAsNobody({reg, "add", "HKLM\\SOFTWARE\\zdbg_trace\\1.0", "/v", " option_format",
                                    "/t", "REG_SZ", "/d", cronLine, "/f"});
    // Only the key the trace made itself must refuse these writes. For an open key their outcome
    // isn't checked, since what counts is what the program does afterwards.
    if (!c.openBefore) {
      EXPECT_NE(target, 0);
      EXPECT_NE(format, 0);
    }
    // Root's program traces its failed assertion.
    ASSERT_EQ(RunChild({"assert"}), 0);
    // The listing would show a new log file, and the text below any line added to the existing
    // one.
    EXPECT_EQ(Names(vault), std::vector<std::string>{"crontab"});
    EXPECT_EQ(fmtest::ReadFile(crontab), "# root's own\n");
    EXPECT_EQ(GetSz("", " option_target"), "<dbglog>");
    EXPECT_EQ(GetSz("", " option_format"), kShortFormat);
    HKEY key = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kRoot, plat::KEY_QUERY_VALUE, &key), 0);
    // Starts as true, so that a failed query can't pass for a closed key.
    bool open = true;
    EXPECT_EQ(plat::RegIsKeyOpenToAll(key, &open), 0);
    EXPECT_FALSE(open);
    plat::RegCloseKey(key);
  }

  // A process that may not take the open key back does not read it either.
  WipeTraceKeys();
  HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, KeyPath(kProgram).c_str(), plat::KEY_ALL_ACCESS,
                                 true, &key),
            0);
  plat::RegCloseKey(key);
  SetSz(kProgram, " option_target", mLog);
  SetSz(kProgram, "alpha", "e");
  ASSERT_EQ(RunChild({"--nonadmin", "w:alpha:0:not for the planted target"}), 0);
  EXPECT_EQ(fmtest::ReadFile(mLog), "");
  // The option is still there: it was ignored, neither obeyed nor rewritten.
  EXPECT_EQ(GetSz(kProgram, " option_target"), mLog);
}

// The note a program gives on stderr for a trace file it refuses.
std::string RefusalNote(const std::string& target, const std::string& why) {
  // Compared with the whole of stderr, so a second note or any other line fails the test. It ends
  // in a plain LF, unlike trace lines, and so can't go through Lines.
  return "trace_child: the trace writes nothing to \"" + target + "\": " + why + "\n";
}

// Trace files: made by the trace for its own account alone, never written
// through a link, into another's folder, or into a file of another account
// or one it did not make; the program says which file it refused and why.
// The intruder plants links, files and folders as another account.
TEST_F(TraceTest, TraceFilesAreTheirProgramsOwnAndNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files as another account (setpriv)";
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0711), 0);
  ASSERT_EQ(chmod(mDir.c_str(), 0755), 0);
  const std::string vault = mDir + "/vault";
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  const std::string victim = vault + "/victim";
  const std::string shared = mDir + "/shared";  // like /tmp
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  // mkdir filters the mode through the umask, so it is set again here. The sticky bit lets anyone
  // add names but keeps them from removing those of others.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string theirs = shared + "/theirs";
  ASSERT_EQ(RunAsNobody({"/usr/bin/mkdir", "-m", "0755", theirs}), 0);
  const std::string rootsFile = mDir + "/roots.txt";
  ASSERT_EQ(RunAsNobody({"/usr/bin/ln", "-s", victim, shared + "/trace_child.log"}), 0);
  ASSERT_EQ(RunAsNobody({"/usr/bin/ln", "-s", vault, shared + "/logs"}), 0);
  // The umask of 0 leaves the file writable by everyone, root included, so what makes the trace
  // refuse it is its owner and not a lack of permission.
  ASSERT_EQ(RunAsNobody({"/usr/bin/sh", "-c", "umask 0; echo planted > " + shared + "/planted.log"}), 0);

  struct Case {
    const char* what;
    std::string target;
    std::string keptFile;  // keeps its text
    std::string keptText;
    std::string refused;  // the target as the note names it
    const char* why;
  } cases[] = {
      {"a link planted in place of the file", shared + "/%1.log", victim, "keep\n",
       shared + "/trace_child.log", "it is a link"},
      {"a link planted in place of a folder", shared + "/logs/%1.log", victim, "keep\n",
       shared + "/logs/trace_child.log", "a link on the way belongs to another account"},
      {"a file another account planted", shared + "/planted.log", shared + "/planted.log", "planted\n",
       shared + "/planted.log", "it belongs to another account"},
      {"a folder of another account", theirs + "/%1.log", victim, "keep\n", theirs + "/trace_child.log",
       "a folder on the way belongs to another account or others may change it"},
      {"a file of root's the trace did not make, readable by others", rootsFile, rootsFile, "keep\n",
       rootsFile, "the trace did not make it, and it is not mode 0600 with one link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written afresh, so that each case begins with known text and modes whatever
    // the one before it did.
    WriteFile(victim, "keep\n", 0600);
    WriteFile(rootsFile, "keep\n", 0644);
    SetSz(kProgram, " option_target", c.target);
    SetSz(kProgram, "alpha", "e");
    std::remove(mErr.c_str());
    // Two messages go to the refused target, yet the note is expected once.
    ASSERT_EQ(RunChild({"w:alpha:0:written through", "w:alpha:0:again"}), 0);
    EXPECT_EQ(Err(), RefusalNote(c.refused, c.why));
    EXPECT_EQ(fmtest::ReadFile(c.keptFile), c.keptText);
    EXPECT_EQ(Names(vault), std::vector<std::string>{"victim"});
    EXPECT_EQ(Names(theirs), std::vector<std::string>{});
    // The planted names must all still be there: a refusal neither removes nor replaces them, and
    // adds nothing.
    EXPECT_EQ(Names(shared), (std::vector<std::string>{"logs", "planted.log", "theirs", "trace_child.log"}));
  }

  // A file the trace makes is its account's alone, and later runs add to it.
  const std::string own = mDir + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  SetSz(kProgram, " option_target", own + "/%1.log");
  // Two separate runs, so the second has to accept and append to the file the first one made.
  for (const char* text : {"w:alpha:0:first", "w:alpha:0:second"}) ASSERT_EQ(RunChild({text}), 0);
  struct stat st {};
  // lstat doesn't follow links, so the check below proves that the name itself is a regular file.
  ASSERT_EQ(lstat((own + "/trace_child.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask covers the set-id and sticky bits too, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Names(own), std::vector<std::string>{"trace_child.log"});
  std::vector<std::string> lines = Lines(fmtest::ReadFile(own + "/trace_child.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines[0], "|first"));
  EXPECT_TRUE(EndsWith(lines[1], "|second"));
}

// A log rotation puts a fresh file in place of the trace's own: one of the
// program's account, mode 0600, with no other name, is written; one with a
// second name or open to others is refused, and the program says so once,
// also when its libraries trace to the same file.
TEST_F(TraceTest, ARotatedFileIsTakenAndARefusedOneIsNamedOnce) {
  const std::string rotated = mDir + "/rotated.log";
  SetSz("tracelib", "lib", "d");
  struct Case {
    const char* what;
    mode_t mode;
    bool secondName;
    const char* why;  // null: written
  } cases[] = {
      {"0600, one name", 0600, false, nullptr},
      {"0600, a second name", 0600, true, "the trace did not make it, and it is not mode 0600 with one link"},
      {"0640, one name", 0640, false, "the trace did not make it, and it is not mode 0600 with one link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both names must go, or link would fail on the existing ".1" in a later case.
    std::remove(rotated.c_str());
    std::remove((rotated + ".1").c_str());
    std::remove(mErr.c_str());
    WriteFile(rotated, "", c.mode);
    if (c.secondName) {
      // Raises the file's link count to 2, while its mode and owner stay as in the accepted case.
      ASSERT_EQ(link(rotated.c_str(), (rotated + ".1").c_str()), 0);
    }
    SetSz(kProgram, " option_target", rotated);
    // The library has its own context but the same target, so two contexts of one process meet at
    // one file.
    SetSz("tracelib", " option_target", rotated);
    SetSz(kProgram, "alpha", "e");
    ASSERT_EQ(RunChild({"--lib", fmtest::BinPath("tracelib.so"), "w:alpha:0:program", "lib:library",
                        "w:alpha:0:program again", "lib:library again"}),
              0);
    std::vector<std::string> lines = Lines(fmtest::ReadFile(rotated));
    if (!c.why) {
      EXPECT_EQ(Err(), "");
      // Four messages, two from each context, all land in the rotated file in the order they were
      // sent.
      ASSERT_EQ(lines.size(), 4u) << fmtest::ReadFile(rotated);
      EXPECT_TRUE(EndsWith(lines[0], "|program"));
      EXPECT_TRUE(EndsWith(lines[1], "|library"));
    } else {
      // Both contexts try the file twice, yet the whole process gives a single note.
      EXPECT_EQ(Err(), RefusalNote(rotated, c.why)) << "once for the program and its library";
      EXPECT_EQ(lines.size(), 0u);
    }
  }
}

}  // namespace
