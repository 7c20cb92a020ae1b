// Every program a person runs answers --help and -h with its usage on
// standard output, and refuses an unknown argument or a malformed number with
// one line on standard error that names it, before doing any work.
// Programs are found in FM_BIN_DIR, wherever the test itself lives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fmtest.h"

namespace fs = std::filesystem;

namespace {

struct Output {
  int status;
  std::string out, err;
};

std::string BinDir() {
  const char* dir = std::getenv("FM_BIN_DIR");
  return dir ? dir : "";
}

// The program in FM_BIN_DIR, else beside the benchmarks (the accuracy
// harness is built with them).
std::string ProgramPath(const std::string& name) {
  const std::string suite = BinDir() + "/" + name;
#ifdef FM_BUILD_BENCH_BIN_DIR
  if (!fs::exists(suite) && fs::exists(std::string(FM_BUILD_BENCH_BIN_DIR) + "/" + name))
    return std::string(FM_BUILD_BENCH_BIN_DIR) + "/" + name;
#endif
  return suite;
}

// The program run with args, and with the data root root when one is given.
Output RunProgram(const std::string& name, const std::vector<std::string>& args,
                  const std::string& root = "") {
  const std::string dir = fmtest::MakeTempDir("run");
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "o=$0; e=$1; shift; exec \"$@\" >\"$o\" 2>\"$e\" </dev/null", dir + "/out",
                                   dir + "/err"};
  if (!root.empty()) argv.insert(argv.end(), {"/usr/bin/env", "FENMARK_ROOT=" + root});
  argv.push_back(ProgramPath(name));
  argv.insert(argv.end(), args.begin(), args.end());
  Output r;
  r.status = fmtest::Run(argv);
  r.out = fmtest::ReadFile(dir + "/out");
  r.err = fmtest::ReadFile(dir + "/err");
  return r;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " " + a;
  return s;
}

// One program and command lines it must refuse. "@OUT" stands for an output
// folder that must not come into being when the command line is refused.
struct Program {
  const char* name;
  std::vector<std::string> unknown;                  // an unknown argument among good ones
  std::vector<std::vector<std::string>> badNumbers;  // each with one malformed number
};

// Test names and messages show the program by its name.
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

const std::string kUnwritten = "@OUT";

const Program kPrograms[] = {
    {"fpgen",
     {"--bogus", kUnwritten},
     {{"--impressions", "12x", kUnwritten},
      {"--finger", "abc", kUnwritten},
      {"--finger", "99999999999999999999", kUnwritten},
      {"--width", "", kUnwritten},
      {"--period", "7.5.1", kUnwritten},
      {"--period", "nan", kUnwritten}}},
    {"fpview", {"--bogus", "in.pgm", "out"}, {}},
    {"fmrc", {"--bogus", "in.rc", "out.cpp"}, {}},
    {"reg",
     {"frobnicate"},
     {{"add", "HKCU\\Software\\CliTest", "/v", "N", "/t", "REG_DWORD", "/d", "12x"},
      {"add", "HKCU\\Software\\CliTest", "/v", "N", "/t", "REG_DWORD", "/d", "0x100000000"}}},
    {"fingerdemo", {"--bogus"}, {{"abc"}, {"7x"}, {"99999999999999999999999"}}},
    {"fmconfig", {"--bogus"}, {{"set", "/X", "--flag", "2x"}, {"set", "/X", "--number", "N=12x"}}},
    {"tracedemo", {"--bogus"}, {}},
    {"resview", {"--bogus", kUnwritten}, {}},
    {"fmsensor",
     {"--bogus", "lift"},
     {{"put", "--finger", "abc"}, {"empty", "--times", "7x"}, {"error", "-90x"}, {"grab", "--wait", "1e3"}}},
    {"uidemo", {"--bogus"}, {{"--seconds", "12x"}, {"--seconds", "99999"}}},
    {"fmdevice",
     {"--bogus", "verify"},
     {{"enrol", "--set", kUnwritten, "--index", "11"}, {"enrol", "--index", "2x"}}},
    {"idhost", {"--bogus"}, {}},
    {"fmtokensrv", {"--bogus"}, {{"--port", "12x"}, {"--port", "99999"}}},
    {"fmroam", {"--bogus", "load"}, {}},
    {"fmccenter", {"--bogus"}, {}},
    {"fmpassport", {"--bogus"}, {{"post", "7x"}, {"post", "9"}}},
    {"fpeval",
     {"--bogus"},
     {{"--scale", "0.7x"}, {"--min-minutiae", "12x"}, {"--min-minutiae", "99999999999999999999"}}},
};

// A refusal: exit status 2, nothing on stdout, one line on stderr that
// names the program and the offending text, and no output folder.
void ExpectRefused(const std::string& name, std::vector<std::string> args, const std::string& offending) {
  const std::string out = fmtest::MakeTempDir("out") + "/made";
  std::replace(args.begin(), args.end(), kUnwritten, out);
  SCOPED_TRACE(name + Shown(args));
  const Output r = RunProgram(name, args);
  EXPECT_EQ(2, r.status) << "a usage error ends with exit status 2";
  EXPECT_EQ("", r.out);
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_EQ('\n', r.err.empty() ? 0 : r.err.back()) << r.err;
  EXPECT_EQ(0u, r.err.find(name + ": ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(offending)) << "the line does not name '" << offending << "'";
  EXPECT_FALSE(fs::exists(out)) << "work was done before the command line was checked";
}

class Programs : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BinDir().empty()) << "FM_BIN_DIR names the folder of the programs";
    if (!fs::exists(ProgramPath(GetParam().name))) GTEST_SKIP() << GetParam().name << " is not built";
  }
  void ExpectRefused(const std::vector<std::string>& args, const std::string& offending) {
    ::ExpectRefused(GetParam().name, args, offending);
  }
};

TEST_P(Programs, HelpGoesToStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const Output r = RunProgram(GetParam().name, {help});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("usage: " + std::string(GetParam().name))) << r.out;
    EXPECT_EQ('\n', r.out.empty() ? 0 : r.out.back());
    EXPECT_EQ("", r.err);
  }
}

TEST_P(Programs, AnUnknownArgumentIsRefusedInOneLine) {
  ExpectRefused(GetParam().unknown, GetParam().unknown.front());
}

TEST_P(Programs, AMalformedNumberIsRefusedInOneLine) {
  if (GetParam().badNumbers.empty()) GTEST_SKIP() << GetParam().name << " takes no number";
  for (const std::vector<std::string>& args : GetParam().badNumbers) {
    // The malformed number is the argument before a trailing "@OUT", else the last.
    const std::string& number = args.back() == kUnwritten ? args[args.size() - 2] : args.back();
    ExpectRefused(args, number);
  }
}

// Every program in the build's program folder, listed or not: --help
// answers with status 0 and an unknown option is refused with status 2, and
// neither touches the data root (no registry, named object or log made), nor
// makes a missing one.
TEST(EveryProgram, HelpAndARefusalLeaveAnEmptyDataRootEmpty) {
  ASSERT_FALSE(BinDir().empty()) << "FM_BIN_DIR names the folder of the programs";
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(BinDir(), ec)) {
    const fs::path& p = e.path();
    if (e.is_regular_file() && p.extension() != ".so" && ::access(p.c_str(), X_OK) == 0)
      names.push_back(p.filename().string());
  }
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(names.empty());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string empty = fmtest::MakeTempDir("empty-root");
    const std::string missing = fmtest::MakeTempDir("no-root") + "/root";
    for (const std::string& root : {empty, missing}) {
      const Output help = RunProgram(name, {"--help"}, root);
      EXPECT_EQ(0, help.status) << help.err;
      EXPECT_NE(std::string::npos, help.out.find("usage: ")) << help.out;
      const Output refused = RunProgram(name, {"--no-such-option"}, root);
      EXPECT_EQ(2, refused.status) << refused.err;
      EXPECT_EQ(1, std::count(refused.err.begin(), refused.err.end(), '\n')) << refused.err;
    }
    EXPECT_TRUE(fs::is_empty(empty, ec)) << "the data root was touched";
    EXPECT_FALSE(fs::exists(missing)) << "a missing data root was made";
  }
}

// A word too many is refused before the command acts past it.
TEST(ProgramWords, AWordTooManyIsRefusedInOneLine) {
  ASSERT_FALSE(BinDir().empty()) << "FM_BIN_DIR names the folder of the programs";
  const std::vector<std::string> cases[] = {{"install", "now"}, {"uninstall", "IdHost"}, {"run", "here"}};
  for (const std::vector<std::string>& args : cases) ExpectRefused("idhost", args, args.back());
}

// Output folders are made as needed; a failure of the work names the file
// and the reason in one line.
TEST(ProgramFiles, OutputFoldersAreMadeAndFailuresSayWhy) {
  ASSERT_FALSE(BinDir().empty()) << "FM_BIN_DIR names the folder of the programs";
  const std::string dir = fmtest::MakeTempDir("files");
  Output r = RunProgram("fpgen", {"--truth", dir + "/a/b"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(fs::exists(dir + "/a/b/1_1.pgm"));
  EXPECT_TRUE(fs::exists(dir + "/a/b/1_1.txt"));
  r = RunProgram("fpview", {dir + "/a/b/1_1.pgm", dir + "/c/d/view"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(fs::exists(dir + "/c/d/view-minutiae.png"));

  // A plain file where a folder is expected fails for root too.
  const std::string file = dir + "/plain";
  { std::ofstream(file) << "not an image\n"; }
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"fpgen", {file + "/out"}, {"cannot create the folder '" + file + "/out'", "Not a directory"}},
      {"fpview", {dir + "/missing.pgm", dir + "/v"}, {dir + "/missing.pgm", "No such file or directory"}},
      {"fpview", {file, dir + "/v"}, {file, "is not an 8-bit binary PGM image"}},
      {"fpview", {dir + "/a/b/1_1.pgm", file + "/v"}, {"'" + file + "'", "Not a directory"}},
      {"fmrc", {dir + "/missing.rc", dir + "/out.cpp"}, {dir + "/missing.rc", "No such file or directory"}},
      {"reg", {"import", dir + "/missing.reg"}, {dir + "/missing.reg", "No such file or directory"}},
      {"reg", {"export", "HKCU", file + "/out.reg"}, {file + "/out.reg", "Not a directory"}},
      {"reg", {"query", "HKCU\\Software\\NoSuchKey"}, {"NoSuchKey: not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + Shown(c.args));
    r = RunProgram(c.program, c.args);
    EXPECT_NE(0, r.status);
    EXPECT_EQ(0, r.status & 128) << r.status;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(0u, r.err.find(c.program + std::string(": "))) << r.err;
    for (const std::string& part : c.said) EXPECT_NE(std::string::npos, r.err.find(part)) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(All, Programs, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
