// One check of the administrator password as the security wizard makes it:
// the stored value read from its protected key and the password derived
// under its salt and cost. Each repetition is one check, so that the
// repetitions give the spread of single checks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "ClassManager.h"
#include "SecuritySettings.h"
#include "fmpaths.h"

namespace {

// Twenty single checks: their median and spread.
constexpr int kChecks = 20;

void AdminPasswordCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(security::CheckAdminPassword(BaseString("Admin-Pw2")));
}
BENCHMARK(AdminPasswordCheck)
    ->Iterations(1)
    ->Repetitions(kChecks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A registry of its own, written as an administrator.
  char root[] = "/tmp/fm-security-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  ::setenv("FENMARK_ADMIN", "1", 1);
  GetClassMgr()->Register(BaseString(fmpaths::Find("cryptkit.so").c_str()));
  security::StoreAdminPassword(BaseString("Admin-Pw1"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
