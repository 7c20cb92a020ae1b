// A person's logon by finger as the logon front end sees it: from another
// impression of an enrolled finger at the simulated sensor, through the
// library's insertion callback, to the credentials LogonUserDlg hands back.
// The passport manager runs in the service program idhost, as on a computer;
// the passport is a local one, or a server passport on a token server
// reached over TLS on loopback.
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
// The waits the system keeps by design, counted apart:
// poll_wait_ms     the insertion watch's wait for its next poll (100 ms
//                  after the last one) once the image lies there;
// step_wait_ms     the verification dialog's step timers until its result
//                  (10 ms to the capture, 10 ms to the first look at the
//                  match, 200 ms for each further look);
// work_ms          without_hold_ms less those two: the system's own work
//                  (work_median_ms, work_min_ms, work_max_ms over the logons);
// cpu_ms           processor time of this process, idhost and the token
//                  server per logon: the work without the waits for a
//                  processor on a loaded machine.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BackWindow.h"
#include "ProcessCpu.h"
#include "ServerLogon.h"
#include "TokenServerStart.h"
#include "logonver/LogonApi.h"
#include "plat/process.h"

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

// The service program in service mode, with the data root of this process;
// it registers the plug-ins of its own folder. Up once it says it listens.
class IdHost {
 public:
  IdHost() = default;
  IdHost(const IdHost&) = delete;
  IdHost& operator=(const IdHost&) = delete;
  ~IdHost() { Stop(); }

  // False when it did not start or did not listen within 60 s.
  bool Start() {
    const std::string program = fmpaths::Find("idhost");
    const std::string err = plat::DataRoot() + "/idhost.err";
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       S_IRUSR | S_IWUSR);
    ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int rc = ::posix_spawn(&mPid, program.c_str(), &files, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
      mPid = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::stringstream said;
      said << std::ifstream(err).rdbuf();
      if (said.str().find("listening on") != std::string::npos) return true;
      if (::waitpid(mPid, nullptr, WNOHANG) == mPid) {
        mPid = -1;
        std::fprintf(stderr, "idhost ended: %s\n", said.str().c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  pid_t Pid() const { return mPid; }
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    while (::waitpid(mPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
  }

 private:
  pid_t mPid = -1;
};

fingerlogon::Credentials Account() {
  fingerlogon::Credentials c;
  c.user = BaseString("alice");
  c.domain = BaseString("TESTDOM");
  c.password = BaseString("Secret-1");
  return c;
}

double Ms(fingerlogon::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The dialog's fixed step timers (ms): to the capture, to the first look at
// the match, and each further look while the match is not done.
constexpr double kStepToCapture = 10, kStepToResult = 10, kStepResultPoll = 200;
// The insertion watch's pause between two polls (ms).
constexpr double kWatchPoll = 100;

// Waits until the insertion watch has read the sensor since the call: the
// finger then comes to a logon screen that waits for it, as a person's does.
// *polled: when that read was seen. False when nothing read it within 30 s.
bool ReaderWatched(sensorsim::Spool& spool, fingerlogon::Clock::time_point* polled) {
  spool.PushEmpty(1);
  const auto deadline = fingerlogon::Clock::now() + std::chrono::seconds(30);
  while (!spool.GetStatus().queue.empty()) {
    if (fingerlogon::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *polled = fingerlogon::Clock::now();
  return true;
}

// One logon per iteration with the library initialised once. welcomeUser:
// the name typed into the Welcome dialog first (a server passport is found
// by it).
// service: the pid of idhost, whose processor time counts with this
// process's and the token server's.
void Logons(benchmark::State& state, sensorsim::Spool& spool, const char* welcomeUser, pid_t service) {
  if (!Initialize(&fingerlogon::Callbacks::Record, false, nullptr)) {
    state.SkipWithError("Initialize failed");
    return;
  }
  const uint32_t* impression = kImpressions;
  double toCallback = 0, toDialog = 0, toMatch = 0, hold = 0, afterDialog = 0, pollWait = 0, stepWait = 0;
  std::vector<double> work;  // per logon
  double cpu = 0;
  const auto systemCpu = [&] {
    return ProcessCpuMs(::getpid()) + ProcessCpuMs(service) + (gServerUp ? ProcessCpuMs(gServer.pid) : 0);
  };
  for (auto _ : state) {
    state.PauseTiming();
    spool.Clear();
    SetState(1, BaseString("%s"));  // the Welcome screen again: the next finger is an insertion
    if (welcomeUser)
      plat::SetDlgItemText(logonver::GetBackWindow().GetWelcomeHandle(), logonver::kIdUserBox, welcomeUser);
    const int index = static_cast<int>(impression - kImpressions);
    const sensorsim::Image image = sensorsim::MadeUpFinger(kFinger, *impression++);
    fingerlogon::Clock::time_point polled;
    if (!ReaderWatched(spool, &polled)) {
      state.SkipWithError("nothing reads the sensor at the Welcome screen");
      break;
    }
    // The finger comes at another point of the watch's poll each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollPhaseMs * index));
    const double cpuBefore = systemCpu();
    state.ResumeTiming();
    fingerlogon::Credentials got;
    std::string why;
    fingerlogon::RoadTimes t;
    if (!fingerlogon::LogonByFinger(spool, image, got, why, &t)) {
      why = "impression " + std::to_string(impression[-1]) + ": " + why;
      state.SkipWithError(why.c_str());
      break;
    }
    state.PauseTiming();
    cpu += systemCpu() - cpuBefore;
    if (t.matched == fingerlogon::Clock::time_point() || t.dialogEnd == fingerlogon::Clock::time_point()) {
      state.SkipWithError("the verification dialog was not seen");
      break;
    }
    toCallback += Ms(t.callback - t.image);
    toDialog += Ms(t.dialog - t.callback);
    toMatch += Ms(t.matched - t.dialog);
    hold += Ms(t.dialogEnd - t.matched);
    afterDialog += Ms(t.credentials - t.dialogEnd);
    // The watch polls again a pause after the read seen before the image.
    const double poll = std::max(0.0, kWatchPoll - Ms(t.image - polled));
    const double steps = kStepToCapture + kStepToResult + kStepResultPoll * std::max(0, t.steps - 2);
    pollWait += poll;
    stepWait += steps;
    work.push_back(Ms(t.credentials - t.image) - Ms(t.dialogEnd - t.matched) - poll - steps);
    if (std::string(got.user.c_str()) != "alice" || std::string(got.password.c_str()) != "Secret-1")
      state.SkipWithError("other credentials than the enrolled account's");
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  const double withoutHold = (toCallback + toDialog + toMatch + afterDialog) / n;
  state.counters["to_callback_ms"] = benchmark::Counter(toCallback / n);
  state.counters["to_dialog_ms"] = benchmark::Counter(toDialog / n);
  state.counters["to_match_ms"] = benchmark::Counter(toMatch / n);
  state.counters["hold_ms"] = benchmark::Counter(hold / n);
  state.counters["after_dialog_ms"] = benchmark::Counter(afterDialog / n);
  state.counters["without_hold_ms"] = benchmark::Counter(withoutHold);
  state.counters["poll_wait_ms"] = benchmark::Counter(pollWait / n);
  state.counters["step_wait_ms"] = benchmark::Counter(stepWait / n);
  state.counters["work_ms"] = benchmark::Counter(withoutHold - (pollWait + stepWait) / n);
  state.counters["cpu_ms"] = benchmark::Counter(cpu / n);
  std::sort(work.begin(), work.end());
  if (!work.empty()) {
    state.counters["work_median_ms"] = work[work.size() / 2];
    state.counters["work_min_ms"] = work.front();
    state.counters["work_max_ms"] = work.back();
  }
  Deinitialize();
}

void BM_FingerLogonLocalPassport(benchmark::State& state) {
  sensorsim::Spool spool;
  fingerlogon::RegisterSuite();
  IdHost service;
  try {
    fingerlogon::EnrolLocal(spool, kFinger, Account());
    if (!service.Start()) throw Error(ERROR_GENERAL, BaseString("idhost did not start."));
    lvtest::SetServiceBinding(BaseString("kvserver"));
  } catch (const Error& e) {
    state.SkipWithError(e.Format().c_str());
    return;
  }
  Logons(state, spool, nullptr, service.Pid());
}
BENCHMARK(BM_FingerLogonLocalPassport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

// The server type as the default of the passport manager in idhost.
void BM_FingerLogonServerPassport(benchmark::State& state) {
  if (!gServerUp) {
    state.SkipWithError("no token server (is the openssl tool there?)");
    return;
  }
  sensorsim::Spool spool;
  fingerlogon::RegisterSuite();
  IdHost service;
  try {
    const Binary templates = fingerlogon::EnrolTemplates(spool, kFinger, fingerlogon::LocalServerType());
    fingerlogon::UseTokenServer(gServer.plugin, gServer.port, Account().domain);
    if (!service.Start()) throw Error(ERROR_GENERAL, BaseString("idhost did not start."));
    lvtest::SetServiceBinding(BaseString("kvserver"));
    fingerlogon::StoreServerPassport(spool, kFinger, templates, Account());
  } catch (const Error& e) {
    state.SkipWithError(e.Format().c_str());
    return;
  }
  Logons(state, spool, "alice", service.Pid());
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
