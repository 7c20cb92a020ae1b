#pragma once
// Test support shared by every test program.
//
// Each test process runs with a fresh data root: FENMARK_ROOT points at a new
// temporary directory before any static initialiser of the program runs,
// removed at the end. Programs a
// test starts inherit it.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fmtest {

// The data root of this test process.
const std::string& DataRoot();
// A new empty directory below the data root.
std::string MakeTempDir(const std::string& hint = "dir");
// Directory of the suite's built programs and libraries.
std::string BinDir();
// Path of a built test program, child program or test plug-in of that name,
// else of the suite's program or library in BinDir().
std::string BinPath(const std::string& name);
// ../shared beside the project, or empty when absent.
std::string SharedDir();
// Runs a program with arguments; returns its exit status (128+signal when
// killed), -1 when it could not start.
int Run(const std::vector<std::string>& argv);
// Starts a program and returns its pid without waiting (-1 on failure).
int Spawn(const std::vector<std::string>& argv);
// Waits for a spawned program; returns as Run().
int Wait(int pid);
// Polls done() every 10 ms until it answers true (true) or the limit passes
// (false).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Reads a whole file ("" when missing).
std::string ReadFile(const std::string& path);

// Sets the process's C locale to a Turkish single-byte one, where tolower('I')
// is a dotless i, for the life of the object (then back to "C"). When the
// system has none installed it is built with localedef below the data root.
// Active() is false, with Why() saying so, when no such locale can be had.
class TurkishLocale {
 public:
  TurkishLocale();
  ~TurkishLocale();
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;
  bool Active() const { return mActive; }
  const std::string& Why() const { return mWhy; }

 private:
  bool mActive = false;
  std::string mWhy;
};

}  // namespace fmtest
