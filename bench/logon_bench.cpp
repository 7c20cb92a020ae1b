// A person's logon by finger as the logon front end sees it: from another
// impression of an enrolled finger at the simulated sensor, through the
// library's insertion callback, to the credentials LogonUserDlg hands back.
// The local passport lives in this process's passport manager.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "FingerLogon.h"

namespace {

constexpr uint64_t kFinger = 31;
// Impressions of the finger that the quality check takes (9 lies too far
// right), each used once: the same image twice would be refused as a
// residual print left on the sensor.
constexpr uint32_t kImpressions[] = {5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
constexpr int kIterations = static_cast<int>(sizeof kImpressions / sizeof kImpressions[0]);

fingerlogon::Credentials Account() {
  fingerlogon::Credentials c;
  c.user = BaseString("alice");
  c.domain = BaseString("TESTDOM");
  c.password = BaseString("Secret-1");
  return c;
}

void BM_FingerLogonLocalPassport(benchmark::State& state) {
  sensorsim::Spool spool;
  fingerlogon::RegisterSuite();
  try {
    fingerlogon::EnrolLocal(spool, kFinger, Account());
  } catch (const Error& e) {
    state.SkipWithError(e.Format().c_str());
    return;
  }
  if (!Initialize(&fingerlogon::Callbacks::Record, false, nullptr)) {
    state.SkipWithError("Initialize failed");
    return;
  }
  const uint32_t* impression = kImpressions;
  double toCallbackMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    spool.Clear();
    SetState(1, BaseString("%s"));  // the Welcome screen again: the next finger is an insertion
    state.ResumeTiming();
    fingerlogon::Credentials got;
    std::string why;
    std::chrono::steady_clock::duration toCallback{};
    if (!fingerlogon::LogonByFinger(spool, kFinger, *impression++, got, why, &toCallback)) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.PauseTiming();
    toCallbackMs += std::chrono::duration<double, std::milli>(toCallback).count();
    if (std::string(got.user.c_str()) != "alice" || std::string(got.password.c_str()) != "Secret-1")
      state.SkipWithError("other credentials than the enrolled account's");
    state.ResumeTiming();
  }
  // Of the time per logon, how much passed before the insertion callback; the
  // rest is LogonUserDlg with the verification dialog.
  state.counters["to_callback_ms"] = benchmark::Counter(toCallbackMs / double(state.iterations()));
  Deinitialize();
}
BENCHMARK(BM_FingerLogonLocalPassport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/fm-logon-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  ::setenv("FENMARK_ADMIN", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system((std::string("rm -rf '") + root + "'").c_str());
  return 0;
}
