#pragma once
// Test support shared by every test program.
//
// Each test process runs with a fresh data root: FENMARK_ROOT points at a new
// temporary directory before any static initialiser of the program runs,
// removed when the process ends (also when it only lists its tests). Programs
// a test starts inherit it; a copy started by RunChildTest gets its own below
// it, which goes with the parent's also when the copy is killed. A test process whose threads do not all end
// before it exits fails (exit status 3), naming them.
#include <chrono>
#include <cstddef>
#include <cstdint>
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
// The shared data: FM_SHARED_DIR, else FM_DEFAULT_SHARED_DIR (../shared
// beside the project, set by CTest); empty when that is no folder.
std::string SharedDir();
// The folder of real fingerprint image set `set` in the shared data (under
// data/fingerprints/, or right in it), or empty; *why then says what is
// missing, for a skip message.
std::string FingerprintSet(const std::string& set, std::string* why);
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
// Runs a picture renderer (dlgshot, sensorshot, wizshot) of the build into
// dir; its listing of the pictures written goes to *listing. Returns its exit
// status as Wait does, or -1 when it could not start.
int RunShots(const std::string& program, const std::string& dir, std::string* listing);
// Polls done() every 10 ms until it answers true (true) or the limit passes
// (false).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Reads a whole file ("" when missing).
std::string ReadFile(const std::string& path);
// A number of /proc/<pid>/status in its unit (kB for memory: "VmRSS",
// "VmHWM"; "Threads"), -1 when the process or the field is gone.
long ProcStatus(int pid, const char* field);
// A TCP connection from the loopback address from (host order, 127.x.y.z)
// to 127.0.0.1:port, or -1. Its own port lies below the system's ephemeral
// range, so that tests holding thousands of connections take no port that
// another test picks as a free one. With waitless the connection is only
// begun (a server's full accept queue would hold a blocking connect for
// seconds).
int ConnectFromLoopback(uint32_t from, uint16_t port, bool waitless = false);
// Waits until a connect begun on non-blocking fd is made and makes fd
// blocking again; false when it was refused or the limit passed.
bool FinishConnect(int fd, std::chrono::milliseconds limit);

// A loopback TCP port nobody is bound to now, below the range the system
// takes ports for outgoing connections from, so that no client of a test
// running beside this one takes it before the test listens there.
uint16_t FreeLoopbackPort();

// Checks a test runs in a copy of its own program with more environment
// (what a process reads at start-up): registered with GoogleTest only in the
// copy that RunChildTest starts for them, so never listed or run on their own.
//   FMTEST_CHILD_TEST(Suite, Name) { ...assertions... }
// and in the parent test: fmtest::RunChildTest("Suite.Name", {"VARIABLE=..."}).
bool RegisterChildTest(const char* suite, const char* name, void (*body)(), const char* file, int line);
// Runs child test `test` of this program in a copy whose environment has
// `env` ("NAME=value") added; returns as Run(), -1 for an unknown name.
int RunChildTest(const std::string& test, const std::vector<std::string>& env);

// A plain line saying what the running test did (who enrolled which finger,
// who was refused and why), for whoever runs it for show: the demo reads
// these lines from GoogleTest's XML report, where they are the test's
// properties "told1", "told2", ... in order.
void Tell(const std::string& line);

// Whether size bytes at a and b are the same: for results that must be
// bit-identical, floats included.
bool SameBytes(const void* a, const void* b, size_t size);

}  // namespace fmtest

#define FMTEST_CHILD_TEST(suite, name)                                                        \
  static void suite##_##name##_Child();                                                       \
  [[maybe_unused]] static const bool suite##_##name##_registered =                            \
      ::fmtest::RegisterChildTest(#suite, #name, suite##_##name##_Child, __FILE__, __LINE__); \
  static void suite##_##name##_Child()

namespace fmtest {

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

// A file system of its own, `bytes` large, over the folder dir, for the
// calling thread and the programs it starts from then on only (a private
// mount namespace: the machine and other tests never see it); gone with the
// object. Needs root: without, Active() is false and Why() says why, for a
// skip.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Active() const { return mWhy.empty(); }
  const std::string& Why() const { return mWhy; }
  // Fills it to its last byte with one file; Free removes that file.
  void Fill();
  void Free();

 private:
  std::string mDir;
  std::string mWhy;
};

}  // namespace fmtest
