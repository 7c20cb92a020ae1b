// The verification dialog in the caption window, on the real clock: the
// time from a finger image arriving at the sensor to the dialog knowing the
// match's result, less the matcher's own time (the argument, in ms). The
// image arrives at a different point of the dialog's "no finger" poll in
// each iteration. The counter react_ms is the part of it until the match
// started: the dialog's reaction to the finger; after_match_ms is the rest,
// from the match's start to the dialog knowing its result, less the
// matcher's time. The real matcher's own time per image is what
// imagepipe_bench (extraction) and matcher_bench (comparison) measure.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ClassManager.h"
#include "CountedObject.h"
#include "DlgMatch.h"
#include "fmpaths.h"
#include "plat/uiauto.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPhases = 10;  // arrival points across one 100 ms poll
constexpr int kPhaseStepMs = 10;

class TimedSensor : public ZerEd::MatchServant {
 public:
  using Faces = FaceList<ZerEd::MatchServant>;
  explicit TimedSensor(int matcherMs) : mMatcherMs(matcherMs) {}
  uint32_t Capture(uint32_t*, uint32_t*) override { return imageArrived.load() ? 0 : 1; }
  void Match() override {
    matchAt = Clock::now();
    mDone = matchAt + std::chrono::milliseconds(mMatcherMs);
  }
  uint32_t GetMatchResult() override {
    if (Clock::now() < mDone) return kNoResult;
    resultAt = Clock::now();
    plat::PostMessage(window, plat::WM_COMMAND, 2, 0);  // the result is known: no need to show it
    return 0;
  }
  std::atomic<bool> imageArrived{false};
  Clock::time_point imageAt{};
  Clock::time_point matchAt{};
  Clock::time_point resultAt{};
  plat::HWND window = 0;

 private:
  int mMatcherMs;
  Clock::time_point mDone{};
};

void BM_ImageToMatchResult(benchmark::State& state) {
  const int matcherMs = static_cast<int>(state.range(0));
  int phase = 0;
  double react = 0;
  double afterMatch = 0;
  for (auto _ : state) {
    auto sensor = ModuleObject<TimedSensor>::CreateObject(matcherMs);
    auto dialog = ModuleObject<sensorgui::DlgMatchQxVerImpl>::CreateObject();
    dialog->SetServant(FacePtr<BaseFace>(static_cast<ZerEd::MatchServant*>(sensor.Get())));
    FacePtr<CaptionDialog2> caption(BaseString("CID_CommonCaptionDialog"), BaseString(""));
    // The finger comes a while after the dialog started polling.
    const int delayMs = 150 + (phase++ % kPhases) * kPhaseStepMs;
    std::thread finger([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      sensor->imageAt = Clock::now();
      sensor->imageArrived = true;
    });
    plat::uiauto::OnIdle([&] {
      sensor->window = dialog->GetWindow();
      return sensor->window != 0;
    });
    try {
      caption->DoModal(FacePtr<ContentsDialog>(static_cast<ContentsDialog*>(dialog.Get())), true);
    } catch (const Error&) {
      // ended once the result was known
    }
    finger.join();
    const double seconds = std::chrono::duration<double>(sensor->resultAt - sensor->imageAt).count();
    state.SetIterationTime(seconds - matcherMs / 1000.0);
    react += std::chrono::duration<double, std::milli>(sensor->matchAt - sensor->imageAt).count();
    afterMatch +=
        std::chrono::duration<double, std::milli>(sensor->resultAt - sensor->matchAt).count() - matcherMs;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["react_ms"] = benchmark::Counter(react / n);
  state.counters["after_match_ms"] = benchmark::Counter(afterMatch / n);
}
BENCHMARK(BM_ImageToMatchResult)
    ->Arg(0)
    ->Arg(50)
    ->Arg(150)
    ->Iterations(kPhases)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/fm-sensorgui-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  for (const char* lib : {"resmanager.so", "dlgkit.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
