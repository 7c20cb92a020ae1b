// Cost of trace calls: a disabled message (the common case everywhere), a
// disabled scope, and an enabled message written to a log file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Trace.h"
#include "plat/regkey.h"

TRACE_MODULE("bench");

namespace {

zdbg::TraceModule gOn{"benchon", 5, nullptr};
[[maybe_unused]] const bool gOnRegistered = zdbg::TraceRegisterModule(gOn);

void SetSz(const std::string& key, const char* name, const std::string& value) {
  plat::RegKey k;
  if (k.Create(plat::HKEY_LOCAL_MACHINE, key.c_str(), plat::KEY_ALL_ACCESS) == 0)
    (void)k.WriteString(name, value);
}

void BM_DisabledMessage(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) TRACE(3, "value %d", ++n);
}
BENCHMARK(BM_DisabledMessage);

void BM_DisabledScope(benchmark::State& state) {
  for (auto _ : state) {
    TRACE_SCOPE(2, "Scope(%d)", 1);
  }
}
BENCHMARK(BM_DisabledScope);

void BM_EnabledMessageToFile(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) zdbg::TraceWrite(gOn, 3, false, __FILE__, __LINE__, "value %d and some text", ++n);
}
BENCHMARK(BM_EnabledMessageToFile);

}  // namespace

int main(int argc, char** argv) {
  // A private data root: the trace options and the log file live there.
  char root[] = "/tmp/trace-bench-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("FENMARK_ROOT", root, 1);
  const std::string key = "SOFTWARE\\zdbg_trace\\1.0\\trace_bench";
  SetSz(key, " option_target", std::string(root) + "/trace.log");
  SetSz(key, "bench", "n");
  SetSz(key, "benchon", "t");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
