// Cost of a named mutex: uncontended acquire + release (the cross-process
// lock taken and dropped each time) and recursive re-entry by the owner.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plat/named.h"

namespace {

std::string gRoot;

// A private data root so the benchmark never touches an installation.
void UsePrivateRoot() {
  if (!gRoot.empty()) return;
  char dir[] = "/tmp/named_bench_XXXXXX";
  if (mkdtemp(dir)) {
    gRoot = dir;
    setenv("FENMARK_ROOT", dir, 1);
  }
}

void BM_AcquireRelease(benchmark::State& state) {
  UsePrivateRoot();
  auto m = plat::NamedMutex::Create("bench-mutex");
  if (!m) {
    state.SkipWithError("cannot create the mutex");
    return;
  }
  for (auto _ : state) {
    if (m->Acquire() != plat::WAIT_OBJECT_0) return state.SkipWithError("cannot acquire the mutex");
    m->Release();
  }
}
BENCHMARK(BM_AcquireRelease);

void BM_RecursiveAcquireRelease(benchmark::State& state) {
  UsePrivateRoot();
  auto m = plat::NamedMutex::Create("bench-mutex-rec");
  if (!m) {
    state.SkipWithError("cannot create the mutex");
    return;
  }
  if (m->Acquire() != plat::WAIT_OBJECT_0) return state.SkipWithError("cannot acquire the mutex");
  for (auto _ : state) {
    if (m->Acquire() != plat::WAIT_OBJECT_0) return state.SkipWithError("cannot acquire the mutex");
    m->Release();
  }
  m->Release();
}
BENCHMARK(BM_RecursiveAcquireRelease);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gRoot.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(gRoot, ec);
  }
  return 0;
}
