#pragma once
// Test support shared by every test program.
//
// Each test process runs with a fresh data root: FENMARK_ROOT points at a new
// temporary directory before any static initialiser of the program runs,
// removed when the process ends (also when it only lists its tests). Programs
// a test starts inherit it. A test process whose threads do not all end
// before it exits fails (exit status 3), naming them.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fmtest {

// The data root of this test process.
const std::string& DataRoot();
// A new empty directory below the data root.
std::string MakeTempDir(const std::string& hint = "dir");
// Directory of the built programs and libraries.
std::string BinDir();
// Path of a built program or library in BinDir().
std::string BinPath(const std::string& name);
// ../shared beside the project, or empty when absent.
std::string SharedDir();
// Runs a program with arguments; returns its exit status (128+signal when
// killed), -1 when it could not start.
int Run(const std::vector<std::string>& argv);
// Starts a program and returns its pid without waiting (-1 on failure).
int Spawn(const std::vector<std::string>& argv);
// As Spawn, with the program's standard output on a pipe; *out gets the
// reading end, which the caller closes.
int SpawnWithOutput(const std::vector<std::string>& argv, int* out);
// Reads from fd until `lines` line ends have come (true), or the pipe closes
// or the limit passes (false).
bool ReadLines(int fd, int lines, std::chrono::milliseconds limit);
// Waits for a spawned program; returns as Run().
int Wait(int pid);
// Polls done() every 10 ms until it answers true (true) or the limit passes
// (false).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Reads a whole file ("" when missing).
std::string ReadFile(const std::string& path);

}  // namespace fmtest
