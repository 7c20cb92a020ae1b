// A service object asks for a caption window with a parameter dialog at
// "back://": the time from the call until the dialog's first frame is drawn
// in this process (the loop's first idle point after showing it); the
// median and range over 50 dialogs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "DlgProc.h"
#include "DlgService.h"
#include "plat/ui.h"
#include "plat/uiauto.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Dialogs per run: each one sample of the median and range.
constexpr int kDialogs = 50;

void BM_CaptionWithParamToFirstFrame(benchmark::State& state) {
  FacePtr<DlgService> service(BaseString("CID_DlgTestService"), BaseString("kvserver"));
  std::vector<double> ms;
  for (auto _ : state) {
    Clock::time_point shown{};
    plat::uiauto::OnIdle([&shown] {
      plat::HWND caption = plat::uiauto::FindTopLevel("Service");
      if (!caption || !plat::IsWindowVisible(caption)) return false;
      auto edits = plat::uiauto::Children(caption, "Edit");
      if (edits.empty()) return false;
      shown = Clock::now();
      plat::PostMessage(plat::GetParent(edits[0]), plat::WM_COMMAND, 2, 0);
      return true;
    });
    const Clock::time_point start = Clock::now();
    service->RunParam(BaseString("Benchmark"));
    state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    ms.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
  }
  // One dialog is one sample: its median and range, beside the mean.
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["min_ms"] = ms.front();
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_CaptionWithParamToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kDialogs);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/fm-dlgkit-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  const std::string program = fmpaths::Find("dlg_service");
  char* args[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
  const std::string ready = std::string(root) + "/dlgservice.ready";
  for (int i = 0; i < 1000 && !std::ifstream(ready).good(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  DlgProcRegister();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::system((std::string("rm -rf ") + root).c_str());
  return 0;
}
