// A person's logon by finger as the logon front end sees it: from another
// impression of an enrolled finger at the simulated sensor, through the
// library's insertion callback, to the credentials LogonUserDlg hands back.
// The passport manager runs in this process; the passport is a local one, or
// a server passport on a token server reached over TLS on loopback.
//
// Counters split the time of a logon (ms, averaged over the logons):
// to_callback_ms   image at the sensor to the insertion callback;
// to_dialog_ms     the callback to the verification dialog up (finding and
//                  opening the passport: for a server passport its first
//                  load from the server);
// to_match_ms      the dialog up to its result shown (the capture, template
//                  and match; for a server passport the server's match);
// hold_ms          the result shown until the dialog ends: the hold of
//                  "Finger matched." the dialog keeps for the person to see;
// after_dialog_ms  the dialog's end to the credentials (the passport's
//                  records read; for a server passport its data loaded);
// without_hold_ms  the whole logon less hold_ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "BackWindow.h"
#include "PpService.h"
#include "ServerLogon.h"
#include "TokenServerStart.h"
#include "logonver/LogonApi.h"

namespace {

constexpr uint64_t kFinger = 31;
// Impressions of the finger that the quality check takes (9 lies too far
// right), each used once per benchmark: the same image twice in a row would
// be refused as a residual print left on the sensor.
constexpr uint32_t kImpressions[] = {5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
constexpr int kIterations = static_cast<int>(sizeof kImpressions / sizeof kImpressions[0]);
// The insertion watch reads the sensor every 100 ms; the iterations spread
// the finger's arrival across that poll.
constexpr int kPollPhaseMs = 100 / kIterations;

BenchTokenServer gServer;
bool gServerUp = false;

fingerlogon::Credentials Account() {
  fingerlogon::Credentials c;
  c.user = BaseString("alice");
  c.domain = BaseString("TESTDOM");
  c.password = BaseString("Secret-1");
  return c;
}

double Ms(fingerlogon::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits until the insertion watch has read the sensor since the call: the
// finger then comes to a logon screen that waits for it, as a person's does.
// False when nothing read it within 30 s.
bool ReaderWatched(sensorsim::Spool& spool) {
  spool.PushEmpty(1);
  const auto deadline = fingerlogon::Clock::now() + std::chrono::seconds(30);
  while (!spool.GetStatus().queue.empty()) {
    if (fingerlogon::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One logon per iteration with the library initialised once. welcomeUser:
// the name typed into the Welcome dialog first (a server passport is found
// by it).
void Logons(benchmark::State& state, sensorsim::Spool& spool, const char* welcomeUser) {
  if (!Initialize(&fingerlogon::Callbacks::Record, false, nullptr)) {
    state.SkipWithError("Initialize failed");
    return;
  }
  const uint32_t* impression = kImpressions;
  double toCallback = 0, toDialog = 0, toMatch = 0, hold = 0, afterDialog = 0;
  for (auto _ : state) {
    state.PauseTiming();
    spool.Clear();
    SetState(1, BaseString("%s"));  // the Welcome screen again: the next finger is an insertion
    if (welcomeUser)
      plat::SetDlgItemText(logonver::GetBackWindow().GetWelcomeHandle(), logonver::kIdUserBox, welcomeUser);
    const int index = static_cast<int>(impression - kImpressions);
    const sensorsim::Image image = sensorsim::MadeUpFinger(kFinger, *impression++);
    if (!ReaderWatched(spool)) {
      state.SkipWithError("nothing reads the sensor at the Welcome screen");
      break;
    }
    // The finger comes at another point of the watch's poll each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollPhaseMs * index));
    state.ResumeTiming();
    fingerlogon::Credentials got;
    std::string why;
    fingerlogon::RoadTimes t;
    if (!fingerlogon::LogonByFinger(spool, image, got, why, &t)) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.PauseTiming();
    if (t.matched == fingerlogon::Clock::time_point() || t.dialogEnd == fingerlogon::Clock::time_point()) {
      state.SkipWithError("the verification dialog was not seen");
      break;
    }
    toCallback += Ms(t.callback - t.image);
    toDialog += Ms(t.dialog - t.callback);
    toMatch += Ms(t.matched - t.dialog);
    hold += Ms(t.dialogEnd - t.matched);
    afterDialog += Ms(t.credentials - t.dialogEnd);
    if (std::string(got.user.c_str()) != "alice" || std::string(got.password.c_str()) != "Secret-1")
      state.SkipWithError("other credentials than the enrolled account's");
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["to_callback_ms"] = benchmark::Counter(toCallback / n);
  state.counters["to_dialog_ms"] = benchmark::Counter(toDialog / n);
  state.counters["to_match_ms"] = benchmark::Counter(toMatch / n);
  state.counters["hold_ms"] = benchmark::Counter(hold / n);
  state.counters["after_dialog_ms"] = benchmark::Counter(afterDialog / n);
  state.counters["without_hold_ms"] = benchmark::Counter((toCallback + toDialog + toMatch + afterDialog) / n);
  Deinitialize();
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
  Logons(state, spool, nullptr);
}
BENCHMARK(BM_FingerLogonLocalPassport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

// After the one above: the passport service takes over, with the server type
// as its default.
void BM_FingerLogonServerPassport(benchmark::State& state) {
  if (!gServerUp) {
    state.SkipWithError("no token server (is the openssl tool there?)");
    return;
  }
  sensorsim::Spool spool;
  fingerlogon::RegisterSuite();
  PpService service;
  try {
    const Binary templates = fingerlogon::EnrolTemplates(spool, kFinger, fingerlogon::LocalServerType());
    fingerlogon::UseTokenServer(gServer.plugin, gServer.port, Account().domain);
    if (!service.Start({"--caption", "--server"}))
      throw Error(ERROR_GENERAL, BaseString("The passport service did not start."));
    LogonTestSetServiceBinding(BaseString("kvserver"));
    fingerlogon::StoreServerPassport(spool, kFinger, templates, Account());
  } catch (const Error& e) {
    state.SkipWithError(e.Format().c_str());
    return;
  }
  Logons(state, spool, "alice");
}
BENCHMARK(BM_FingerLogonServerPassport)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
  // The token server's data root is this process's too, as on one computer.
  gServerUp = gServer.Start("logon-bench", "TESTDOM:alice:Secret-1\nTESTDOM:tokensrv:Srv-pass\n");
  if (gServer.root.empty()) {
    char root[] = "/tmp/fm-logon-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    gServer.root = root;
    ::setenv("FENMARK_ROOT", root, 1);
  }
  ::setenv("FENMARK_ADMIN", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gServer.Stop();
  return 0;
}
