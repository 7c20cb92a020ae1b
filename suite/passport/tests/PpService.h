#pragma once
// The passport manager's test service for one test: started with the data
// root of the test, ready once it says so, killed at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fmtest.h"
#include "plat/process.h"

class PpService {
 public:
  PpService() = default;
  PpService(const PpService&) = delete;
  PpService& operator=(const PpService&) = delete;
  ~PpService() { Stop(); }

  void Start() {
    const std::string ready = plat::DataRoot() + "/service.ready";
    ::unlink(ready.c_str());
    mPid = fmtest::Spawn({fmtest::BinPath("passport_service")});
    ASSERT_GT(mPid, 0);
    ASSERT_TRUE(
        fmtest::WaitUntil([&] { return !fmtest::ReadFile(ready).empty(); }, std::chrono::seconds(60)));
    ASSERT_EQ("ready\n", fmtest::ReadFile(ready));
  }
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    fmtest::Wait(mPid);
    mPid = -1;
  }

 private:
  int mPid = -1;
};
