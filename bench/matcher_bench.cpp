// Matching speed: one-to-one comparisons and one reference against many
// templates, on templates extracted from real prints when present, else
// from synthetic prints.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../tools/fpgen/synth.h"
#include "matchalg/image.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/template.h"

namespace {

struct Set {
  std::vector<ma::PreparedTemplate> templates;
  std::vector<std::vector<uint8_t>> raw;
  std::string source;
};

void Add(Set& s, std::vector<uint8_t> px, int w, int h) {
  std::vector<uint8_t> t;
  int count = 0;
  if (ma::ProcessImage(px.data(), px.size(), w, h, t, count, nullptr, 0, true) < 0 || count < 5) return;
  ma::TemplateView v;
  ma::ReadTemplate(t.data(), t.size(), count, v);
  ma::PreparedTemplate p;
  ma::PrepareTemplate(v, p);
  s.templates.push_back(std::move(p));
  s.raw.push_back(std::move(t));
}

const Set& Templates() {
  static Set s = [] {
    Set set;
    ma::StartMatcher();
    ma::SetSecurityLevel(3);
    const std::string dir = std::string(FM_SOURCE_DIR) + "/../shared/data/fingerprints/fvc2002-db1b";
    if (DIR* d = opendir(dir.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) names.push_back(n);
      }
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        ma::GreyImage img;
        if (ma::ReadPgm(dir + "/" + n, img)) Add(set, img.pixels, img.width, img.height);
      }
      set.source = "fvc2002-db1b";
    }
    if (set.templates.empty()) {
      for (int f = 1; f <= 10; ++f)
        for (int i = 0; i < 8; ++i) {
          const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f), 300, 340, 7.0);
          Add(set, fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f), i), uint64_t(f * 100 + i)), 300, 340);
        }
      set.source = "synthetic";
    }
    return set;
  }();
  return s;
}

// Reference loaded and probe matched, as a one-to-one verification does.
void BM_OneToOne(benchmark::State& state) {
  const Set& s = Templates();
  const size_t n = s.templates.size();
  size_t i = 0, j = 1;
  for (auto _ : state) {
    ma::LoadReference(s.templates[i % n]);
    benchmark::DoNotOptimize(ma::MatchAgainstReference(s.templates[j % n]));
    if (++j % n == i % n) ++j;
    if (j % n == 0) ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(s.source);
}
BENCHMARK(BM_OneToOne);

// The same from stored bytes: decoding and preparing both sides included.
void BM_OneToOneFromBytes(benchmark::State& state) {
  const Set& s = Templates();
  const size_t n = s.raw.size();
  size_t k = 0;
  for (auto _ : state) {
    const auto& a = s.raw[k % n];
    const auto& b = s.raw[(k * 7 + 3) % n];
    benchmark::DoNotOptimize(ma::Verify(a.data(), a.size(), a[11], b.data(), b.size(), b[11]));
    ++k;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(s.source);
}
BENCHMARK(BM_OneToOneFromBytes);

// One reference against 10,000 prepared templates (the set repeated).
void BM_OneToMany(benchmark::State& state) {
  const Set& s = Templates();
  const size_t total = size_t(state.range(0));
  size_t r = 0;
  for (auto _ : state) {
    ma::LoadReference(s.templates[r++ % s.templates.size()]);
    int hits = 0;
    for (size_t k = 0; k < total; ++k) hits += ma::MatchAgainstReference(s.templates[k % s.templates.size()]) > 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(total));
  size_t bytes = 0;
  for (const auto& t : s.raw) bytes += t.size();
  state.counters["stored_bytes_per_template"] = double(bytes) / double(s.raw.size());
  // Mean over the set (minutia count varies from print to print).
  size_t minutiae = 0;
  for (const auto& t : s.templates) minutiae += t.minutiae.size();
  state.counters["prepared_bytes_per_template"] =
      double(sizeof(ma::MatchMinutia)) * double(minutiae) / double(s.templates.size());
  state.SetLabel(s.source);
}
BENCHMARK(BM_OneToMany)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
