// Image to minutiae (enhancement + extraction), single thread. Runs on the
// real images of the shared data folder when present (one iteration covers
// every image of a set; the reported time is divided per image), and on
// synthetic prints always; each result's label says which kind it timed.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CoreState.h"
#include "matchalg/image.h"
#include "matchalg/pipeline.h"
#include "synth.h"

namespace {

// Gives an empty set when the folder is missing, which RunImages turns into a skipped benchmark.
// Files that ReadPgm refuses are left out and do not count in the per-image figures.
std::vector<ma::GreyImage> LoadSet(const std::string& set) {
  std::vector<ma::GreyImage> out;
  const char* env = std::getenv("FM_SHARED_DIR");
  const std::string shared = env ? env : std::string(FM_SOURCE_DIR) + "/../shared";
  const std::string dir = shared + "/data/fingerprints/" + set;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // The length is tested first: for a name under 4 characters size() - 4 would wrap around and
      // substr would throw.
      if (n.size() > 4 && n.substr(n.size() - 4) == ".pgm") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting fixes the sequence in which the images are timed.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    ma::GreyImage img;
    if (ma::ReadPgm(dir + "/" + n, img)) out.push_back(std::move(img));
  }
  return out;
}

void RunImages(benchmark::State& state, const std::vector<ma::GreyImage>& images, const char* label) {
  if (images.empty()) {
    state.SkipWithError("images absent (shared data folder not found)");
    return;
  }
  // One output object serves all calls, so its allocation stays out of the timing.
  auto out = std::make_unique<ma::ExtractionOutput>();
  const corestate::OverRun core;
  for (auto _ : state)
    for (const ma::GreyImage& img : images) {
      const int rc = ma::ExtractMinutiae(img.pixels.data(), img.pixels.size(), img.width, img.height, *out);
      benchmark::DoNotOptimize(rc);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(images.size()));
  state.SetLabel(label);
  // The core's state over the run (see CoreState.h).
  state.counters["learnt_branch_ns"] = core.BranchNs();
  // The rate is the value times iterations over time, and kInvert turns it over. With 8 images, 10
  // iterations and 0.4 s: 0.008 * 10 / 0.4 = 0.2, inverted 5 ms per image.
  state.counters["ms_per_image"] =
      benchmark::Counter(static_cast<double>(images.size()) * 1e-3,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Fvc2002Db1b(benchmark::State& state) {
  // Static, because the library calls this function again for each repetition and while it seeks
  // an iteration count; the files are read once, outside the timed loop.
  static const auto images = LoadSet("fvc2002-db1b");
  RunImages(state, images, "real prints");
}
void BM_Swipe16x8(benchmark::State& state) {
  static const auto images = LoadSet("swipe-16x8");
  RunImages(state, images, "real prints");
}
void BM_Synthetic(benchmark::State& state) {
  static const auto images = [] {
    std::vector<ma::GreyImage> v;
    for (uint64_t f = 1; f <= 8; ++f) {
      const fpgen::Finger fin =
          fpgen::MakeFinger(f, fpgen::kTypicalWidth, fpgen::kTypicalHeight, fpgen::kTypicalPeriod);
      ma::GreyImage img;
      // Must be the size given to MakeFinger, since ExtractMinutiae is told width and height
      // separately from the pixels.
      img.width = fpgen::kTypicalWidth;
      img.height = fpgen::kTypicalHeight;
      img.pixels = fpgen::Render(fin, fpgen::MakeImpression(f, 1), f);
      v.push_back(std::move(img));
    }
    return v;
  }();
  RunImages(state, images, "synthetic prints (fpgen), not real ones");
}

}  // namespace

// Five repetitions, of which just the aggregates, such as mean and standard deviation, are
// reported.
BENCHMARK(BM_Fvc2002Db1b)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Swipe16x8)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Synthetic)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
