// Remote calls to a service process over the local transport.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include "RtFaces.h"
#include "RtSetup.h"

extern char** environ;

namespace {

FacePtr<RtEcho>& Service() {
  static FacePtr<RtEcho> p(BaseString("CID_RtEcho"), BaseString("kvserver"));
  return p;
}

void BM_EmptyCall(benchmark::State& state) {
  RtEcho& p = *Service();
  for (auto _ : state) p.Nothing();
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyCall)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_NumberCall(benchmark::State& state) {
  RtEcho& p = *Service();
  uint32_t v = 0;
  for (auto _ : state) v = p.Next(v);
  benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_NumberCall)->UseRealTime();

void BM_Binary64K(benchmark::State& state) {
  RtEcho& p = *Service();
  Binary data;
  data.SetSize(65536);
  for (auto _ : state) benchmark::DoNotOptimize(p.Echo(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536 * 2);
}
BENCHMARK(BM_Binary64K)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/fm-remote-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  const std::string service = RtBinDir() + "/remote_service";
  char* args[] = {const_cast<char*>(service.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, service.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
  const std::string ready = std::string(root) + "/service.ready";
  for (int i = 0; i < 500 && !std::ifstream(ready).good(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RtRegister();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Service().Release();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::system((std::string("rm -rf ") + root).c_str());
  return 0;
}
