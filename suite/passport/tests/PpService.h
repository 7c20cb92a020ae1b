#pragma once
// The passport manager's test service: started with the data root of the
// caller, ready once it says so, killed at the end. Free of GoogleTest, so
// that the logon benchmark starts it too.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fmpaths.h"
#include "plat/process.h"

class PpService {
 public:
  PpService() = default;
  PpService(const PpService&) = delete;
  PpService& operator=(const PpService&) = delete;
  ~PpService() { Stop(); }

  // args: the service's options ("--caption", "--server"). False when it did
  // not start or did not say it is ready within 60 s.
  bool Start(const std::vector<std::string>& args = {}) {
    const std::string ready = plat::DataRoot() + "/service.ready";
    ::unlink(ready.c_str());
    const std::string program = fmpaths::Find("passport_service");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&mPid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      mPid = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string said;
    while (said.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream(ready) >> said;
    }
    return said == "ready";
  }
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    while (::waitpid(mPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
  }

 private:
  pid_t mPid = -1;
};
