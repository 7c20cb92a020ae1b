#pragma once
// Test support shared by every test program.
//
// Each test process runs with a fresh data root: FENMARK_ROOT points at a new
// temporary directory before any static initialiser of the program runs,
// removed at the end. Programs a
// test starts inherit it.
#include <chrono>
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
// A TCP connection from the loopback address from (host order, 127.x.y.z)
// to 127.0.0.1:port, or -1. Its own port lies below the system's ephemeral
// range, so that tests holding thousands of connections take no port that
// another test picks as a free one. With waitless the connection is only
// begun (a server's full accept queue would hold a blocking connect for
// seconds).
int ConnectFromLoopback(uint32_t from, uint16_t port, bool waitless = false);

}  // namespace fmtest
