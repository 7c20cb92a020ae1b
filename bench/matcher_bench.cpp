// Matching speed on templates extracted from the real prints under
// ../shared/data/fingerprints (fvc2002-db1b and swipe-16x8) when present,
// else from synthetic prints (the label says which):
// - one-to-one on prepared templates;
// - verification from stored template bytes (archive read, decode,
//   preparation, comparison against a prepared reference), as the template
//   sets do for the templates of a passport; every template serves as the
//   reference in turn;
// - one-to-many over 10,000 distinct prepared templates derived from the
//   source templates, averaged over every source template as reference.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Archive.h"
#include "Binary.h"
#include "derive.h"
#include "matchalg/image.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/template.h"
#include "synth.h"

namespace {

struct Set {
  std::vector<ma::PreparedTemplate> templates;
  std::vector<std::vector<uint8_t>> raw;  // library templates
  std::vector<Binary> stored;             // stored templates (archive form)
  std::string source;
};

// The stored form the component writes: version 1, count, library template.
Binary Store(const std::vector<uint8_t>& lib, int count) {
  const int size = ma::TemplateSize(lib.data(), lib.size(), count);
  Binary out;
  WriteArchive w(out, ARCHIVE_FORMAT_DEFAULT);
  w << uint32_t(1) << uint32_t(count);
  w.WriteBinary(Binary(lib.data(), uint32_t(std::min<size_t>(lib.size(), size_t(size)))));
  return out;
}

void AddTemplate(Set& s, std::vector<uint8_t> t, int count) {
  ma::TemplateView v;
  ma::ReadTemplate(t.data(), t.size(), count, v);
  ma::PreparedTemplate p;
  ma::PrepareTemplate(v, p);
  s.templates.push_back(std::move(p));
  s.stored.push_back(Store(t, count));
  s.raw.push_back(std::move(t));
}

void AddImage(Set& s, std::vector<uint8_t> px, int w, int h) {
  std::vector<uint8_t> t;
  int count = 0;
  if (ma::ProcessImage(px.data(), px.size(), w, h, t, count, nullptr, 0, true) < 0 || count < 5) return;
  AddTemplate(s, std::move(t), count);
}

int AddFolder(Set& s, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  const size_t before = s.templates.size();
  for (const std::string& n : names) {
    ma::GreyImage img;
    if (ma::ReadPgm(dir + "/" + n, img)) AddImage(s, img.pixels, img.width, img.height);
  }
  return int(s.templates.size() - before);
}

const Set& Templates() {
  static Set s = [] {
    Set set;
    ma::StartMatcher();
    ma::SetSecurityLevel(3);
    const std::string root = std::string(FM_SOURCE_DIR) + "/../shared/data/fingerprints/";
    const int fvc = AddFolder(set, root + "fvc2002-db1b");
    const int swipe = AddFolder(set, root + "swipe-16x8");
    if (!set.templates.empty()) {
      set.source =
          "real (" + std::to_string(fvc) + " fvc2002-db1b + " + std::to_string(swipe) + " swipe-16x8)";
    } else {
      for (int f = 1; f <= 10; ++f)
        for (int i = 0; i < 8; ++i) {
          const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f), 300, 340, 7.0);
          AddImage(set, fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f), i), uint64_t(f * 100 + i)),
                   300, 340);
        }
      set.source = "synthetic (no real prints found)";
      std::fprintf(stderr, "matcher_bench: %s not found, fell back to synthetic prints\n", root.c_str());
    }
    return set;
  }();
  return s;
}

double MeanStoredBytes(const Set& s) {
  double bytes = 0;
  for (const Binary& b : s.stored) bytes += b.GetSize();
  return bytes / double(s.stored.size());
}

// What a prepared template keeps in memory: its record and its minutiae.
double MeanPreparedBytes(const std::vector<ma::PreparedTemplate>& ts) {
  double bytes = 0;
  for (const ma::PreparedTemplate& t : ts)
    bytes += double(sizeof t) + double(sizeof(ma::MatchMinutia)) * double(t.minutiae.size());
  return bytes / double(ts.size());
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

// Stored template bytes against a prepared reference: archive read, decode
// and preparation of the stored side included. Each template is the
// reference for one round over all of them (loading it is counted too).
void BM_VerifyStored(benchmark::State& state) {
  const Set& s = Templates();
  const size_t n = s.stored.size();
  size_t k = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    if (k % n == 0) ma::LoadReference(s.templates[(k / n) % n]);
    ReadArchive r(s.stored[k % n]);
    uint32_t version = 0, count = 0;
    Binary lib;
    r >> version >> count;
    r.ReadBinary(lib);
    passes += ma::MatchAgainstReference(lib.GetData(), lib.GetSize(), int(count)) > 0;
    ++k;
  }
  benchmark::DoNotOptimize(passes);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["stored_bytes_per_template"] = MeanStoredBytes(s);
  state.counters["prepared_bytes_per_template"] = MeanPreparedBytes(s.templates);
  state.SetLabel(s.source);
}
BENCHMARK(BM_VerifyStored);

// Both sides from library template bytes, as the one-to-one verification
// of two stored templates does.
void BM_VerifyBothFromBytes(benchmark::State& state) {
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
BENCHMARK(BM_VerifyBothFromBytes);

// Distinct templates derived from the source templates: each a copy of
// one of them turned by up to 0.35 rad about its centroid, shifted by up
// to 40 pixels, every minutia moved by up to 2 pixels and turned by up to
// 0.05 rad, and about one in ten dropped. Copies whose bytes repeat an
// earlier one are drawn again.
struct Derived {
  std::vector<ma::PreparedTemplate> templates;
  double storedBytes = 0;
};

const Derived& DerivedSet(size_t total) {
  static Derived d = [total] {
    const Set& s = Templates();
    Derived out;
    std::mt19937 rng(20261212);
    std::set<std::vector<uint8_t>> seen;
    size_t stored = 0;
    for (size_t k = 0; out.templates.size() < total; ++k) {
      const std::vector<uint8_t>& src = s.raw[k % s.raw.size()];
      ma::TemplateView v;
      if (ma::ReadTemplate(src.data(), src.size(), -1, v) <= 0) continue;
      std::vector<ma::TemplateEntry> entries = ma::testing::DistortedEntries(v, rng);
      if (entries.size() < 5) continue;
      std::vector<uint8_t> bytes = ma::WriteTemplate(v.header, 1, entries);
      if (!seen.insert(bytes).second) continue;
      stored += Store(bytes, int(entries.size())).GetSize();
      ma::TemplateView dv;
      ma::ReadTemplate(bytes.data(), bytes.size(), int(entries.size()), dv);
      ma::PreparedTemplate p;
      ma::PrepareTemplate(dv, p);
      out.templates.push_back(std::move(p));
    }
    out.storedBytes = double(stored) / double(total);
    return out;
  }();
  return d;
}

// Every source template as the reference against all the distinct
// templates; the rate is over all those comparisons.
void BM_OneToMany(benchmark::State& state) {
  const Set& s = Templates();
  const Derived& d = DerivedSet(size_t(state.range(0)));
  int64_t hits = 0;
  for (auto _ : state) {
    for (const ma::PreparedTemplate& ref : s.templates) {
      ma::LoadReference(ref);
      for (const ma::PreparedTemplate& t : d.templates) hits += ma::MatchAgainstReference(t) > 0;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.templates.size() * d.templates.size()));
  state.counters["references"] = double(s.templates.size());
  state.counters["stored_bytes_per_template"] = d.storedBytes;
  state.counters["prepared_bytes_per_template"] = MeanPreparedBytes(d.templates);
  state.SetLabel(s.source +
                 ", each turned <=0.35 rad, shifted <=40 px, minutiae jittered <=2 px, ~10% dropped");
}
BENCHMARK(BM_OneToMany)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
