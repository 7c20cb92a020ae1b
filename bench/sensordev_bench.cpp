// A finger image put on the simulated sensor, verified by the device against
// a set of 10 enrolled fingers: the whole road through the scripted match
// dialog, the capture, the template, the callback's one-to-many match and
// the anti-latent check; in one process, and with the device in a service
// process that this program starts and the dialogs here.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "DriverFaces.h"
#include "ProcessCpu.h"
#include "SdSetup.h"
#include "SimSensor.h"
#include "matchalg/MatchAlgFaces.h"
#include "plat/process.h"

extern char** environ;

namespace {

constexpr int kFingers = 10;
// Made-up fingers whose impressions 1 to 4 the algorithm grades usable.
std::vector<uint64_t> gFingerIds;

bool Usable(const FacePtr<LibMatchAlg>& alg, uint64_t finger) {
  for (uint32_t i = 1; i <= 4; ++i) {
    const sensorsim::Image im = sensorsim::MadeUpFinger(finger, i);
    MatchAlgImage m;
    m.pixels = Binary(im.pixels.data(), uint32_t(im.pixels.size()));
    m.width = im.width;
    m.height = im.height;
    int32_t score = 0;
    int32_t quality = 0;
    if (alg->GetQuality(m, score, quality) != 0 || quality < 20) return false;  // the device's minimum
  }
  return true;
}

std::vector<sensorsim::Image> gProbes;

void PutProbe(sensorsim::Spool& spool, int i) { spool.PutFinger(gProbes[size_t(i % kFingers)], 1, false); }

void BM_VerifyInProcess(benchmark::State& state) {
  sensorsim::Spool spool;
  spool.Clear();
  FacePtr<ZerEd::Device> device(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
  FacePtr<ZerEd::TemplateSet> set(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  auto enrol = ModuleObject<scripted::Callback>::CreateObject(set, true, false);
  for (uint64_t f : gFingerIds) {
    for (uint32_t i = 1; i <= 3; ++i) spool.PutFinger(sensorsim::MadeUpFinger(f, i), 1, false);
    device->Enroll(FacePtr<ZerEd::TemplateOperation>(enrol), {});
  }
  if (set->GetCount() != kFingers) {
    state.SkipWithError("enrolment of the 10 fingers failed");
    return;
  }
  auto match = ModuleObject<scripted::Callback>::CreateObject(set, false, true);
  int i = 0;
  int failed = 0;
  for (auto _ : state) {
    PutProbe(spool, i++);
    if (device->Match(FacePtr<ZerEd::TemplateOperation>(match), {}) != 0) ++failed;
  }
  state.counters["failed"] = failed;
}
// The CPU column counts the matching worker's thread too.
BENCHMARK(BM_VerifyInProcess)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The service of the two-process tests, on this program's data root: it
// says "ready" once it listens at "kvserver", "failed" when it cannot.
class Service {
 public:
  Service() {
    const std::string ready = plat::DataRoot() + "/service.ready";
    ::unlink(ready.c_str());
    const std::string program = fmpaths::Find("sensordev_service");
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    if (::posix_spawn(&mPid, program.c_str(), nullptr, nullptr, args, environ) != 0) {
      mPid = -1;
      mWhy = "cannot start " + program;
      return;
    }
    // Loading its plug-ins takes a while on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::string said = ReadAll(ready);
      if (said == "ready\n") return;
      if (said == "failed\n" || ::waitpid(mPid, nullptr, WNOHANG) == mPid) {
        mWhy = "the service failed to start (see its standard error)";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        mWhy = "the service did not listen within 60 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Service() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    ::waitpid(mPid, nullptr, 0);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Empty when it listens.
  const std::string& Why() const { return mWhy; }
  // The service's processor time so far, in milliseconds.
  double CpuMs() const { return ProcessCpuMs(mPid); }

 private:
  pid_t mPid = -1;
  std::string mWhy;
};

void BM_VerifyTwoProcesses(benchmark::State& state) {
  // The dialogs' proxies and the remote manager, in this (the user's) process.
  static const bool registered = [] {
    for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    return true;
  }();
  (void)registered;
  Service service;
  if (!service.Why().empty()) {
    state.SkipWithError(service.Why().c_str());
    return;
  }
  sensorsim::Spool spool;
  spool.Clear();
  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  uint32_t count = 0;
  for (uint64_t f : gFingerIds) {
    for (uint32_t k = 1; k <= 3; ++k) spool.PutFinger(sensorsim::MadeUpFinger(f, k), 1, false);
    count = driver->Enroll();
  }
  if (count != kFingers) {
    state.SkipWithError("enrolment of the 10 fingers failed");
    return;
  }
  int i = 0;
  int failed = 0;
  const double cpuBefore = service.CpuMs();
  for (auto _ : state) {
    PutProbe(spool, i++);
    if (driver->Match() != 0) ++failed;
  }
  state.counters["failed"] = failed;
  state.counters["service_cpu_ms"] =
      benchmark::Counter(service.CpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
}
// The CPU column is this (the user's) process; the service's is its counter.
BENCHMARK(BM_VerifyTwoProcesses)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/fm-sensordev-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  // In one process "back://" is this process: no remote manager yet.
  for (const char* lib : {"sensordev.so", "config.so", "matchalg.so", "sensor.so", "sensordev_testlib.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  scripted::RegisterDialogs();
  FacePtr<LibMatchAlg> alg(BaseString("CID_MatchAlg::LibMatchAlgImpl"), BaseString(""));
  for (uint64_t f = 1; gFingerIds.size() < kFingers && f < 200; ++f)
    if (Usable(alg, f)) gFingerIds.push_back(f);
  for (uint64_t f : gFingerIds) gProbes.push_back(sensorsim::MadeUpFinger(f, 4));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system((std::string("rm -rf '") + root + "'").c_str());
  return 0;
}
