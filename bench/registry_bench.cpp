// Cached registry reads (the trace reads its level on every call) and, for
// scale, an uncached read after another process's change and a write.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

using namespace plat;

namespace {

HKEY BenchKey() {
  static HKEY key = [] {
    if (!getenv("FENMARK_ROOT")) {
      static char dir[] = "/tmp/regbench.XXXXXX";
      if (mkdtemp(dir)) setenv("FENMARK_ROOT", dir, 1);
    }
    SetAdministratorForTest(1);
    HKEY k = nullptr;
    const uint32_t level = 3;
    const char text[] = "ewdt";
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\bench", KEY_ALL_ACCESS, true, &k) ||
        RegSetValueEx(k, "main", REG_DWORD, reinterpret_cast<const uint8_t*>(&level), sizeof level) ||
        RegSetValueEx(k, " option_levels", REG_SZ, reinterpret_cast<const uint8_t*>(text), sizeof text)) {
      fprintf(stderr, "registry_bench: cannot write the benchmark key\n");
      exit(1);
    }
    return k;
  }();
  return key;
}

void BM_CachedQueryDword(benchmark::State& state) {
  HKEY k = BenchKey();
  for (auto _ : state) {
    uint32_t v = 0, size = sizeof v, type = 0;
    long e = RegQueryValueEx(k, "main", &type, reinterpret_cast<uint8_t*>(&v), &size);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CachedQueryDword)->Repetitions(5)->ReportAggregatesOnly(true)->ThreadRange(1, 4);

void BM_CachedQueryString(benchmark::State& state) {
  HKEY k = BenchKey();
  for (auto _ : state) {
    char buf[64];
    uint32_t size = sizeof buf, type = 0;
    long e = RegQueryValueEx(k, " option_levels", &type, reinterpret_cast<uint8_t*>(buf), &size);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_CachedQueryString)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenQueryClose(benchmark::State& state) {
  BenchKey();
  for (auto _ : state) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\bench", KEY_READ, &k))
      return state.SkipWithError("cannot open the benchmark key");
    uint32_t v = 0, size = sizeof v;
    long e = RegQueryValueEx(k, "main", nullptr, reinterpret_cast<uint8_t*>(&v), &size);
    RegCloseKey(k);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_OpenQueryClose)->Repetitions(5)->ReportAggregatesOnly(true);

// The owned key's reads: the string read asks the size first, then reads.
void BM_RegKeyReadString(benchmark::State& state) {
  RegKey k(BenchKey());
  std::string text;
  for (auto _ : state) {
    long e = k.ReadString(" option_levels", &text);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(text);
  }
  (void)k.Release();  // the shared bench key stays open
}
BENCHMARK(BM_RegKeyReadString)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RegKeyOpenReadDwordClose(benchmark::State& state) {
  BenchKey();
  for (auto _ : state) {
    RegKey k;
    uint32_t v = 0;
    if (k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\bench", KEY_READ) == 0)
      benchmark::DoNotOptimize(k.ReadDword("main", &v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RegKeyOpenReadDwordClose)->Repetitions(5)->ReportAggregatesOnly(true);

// Every write invalidates the cache, so this is a write plus a database read.
void BM_WriteThenRead(benchmark::State& state) {
  HKEY k = BenchKey();
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    if (RegSetValueEx(k, "counter", REG_DWORD, reinterpret_cast<const uint8_t*>(&n), sizeof n))
      return state.SkipWithError("cannot write the counter");
    uint32_t v = 0, size = sizeof v;
    long e = RegQueryValueEx(k, "counter", nullptr, reinterpret_cast<uint8_t*>(&v), &size);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_WriteThenRead)->Repetitions(3)->ReportAggregatesOnly(true);

// A value written to, then deleted from the administrators' file, which
// every account reads: the deletion zeroes the value's bytes and cuts the
// WAL, so that neither file keeps them.
void BM_WriteThenDelete(benchmark::State& state) {
  BenchKey();
  RegKey k;
  if (k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\bench\\erase", KEY_ALL_ACCESS))
    return state.SkipWithError("cannot make the key");
  const uint8_t secret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    if (k.WriteBinary("secret", secret, sizeof secret) || k.DeleteValue("secret"))
      return state.SkipWithError("cannot write or delete the value");
  }
}
BENCHMARK(BM_WriteThenDelete)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
