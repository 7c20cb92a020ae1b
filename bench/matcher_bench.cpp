// Matching speed on templates extracted from the real prints under
// ../shared/data/fingerprints (fvc2002-db1b and swipe-16x8) when present,
// else from synthetic prints (the label says which):
// - one-to-one on prepared templates;
// - verification from stored template bytes (archive read, decode,
//   preparation, comparison against a prepared reference), as the template
//   sets do for the templates of a passport; every template serves as the
//   reference in turn;
// - one-to-many over a gallery of 10,000 distinct fingers: the source
//   templates and made-up prints, with probes from the source templates.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "Binary.h"
#include "CoreState.h"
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
  std::vector<std::string> finger;        // set and finger the print comes from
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

void AddTemplate(Set& s, std::vector<uint8_t> t, int count, std::string finger) {
  ma::TemplateView v;
  ma::ReadTemplate(t.data(), t.size(), count, v);
  ma::PreparedTemplate p;
  ma::PrepareTemplate(v, p);
  s.templates.push_back(std::move(p));
  s.stored.push_back(Store(t, count));
  s.raw.push_back(std::move(t));
  s.finger.push_back(std::move(finger));
}

void AddImage(Set& s, std::vector<uint8_t> px, int w, int h, std::string finger) {
  std::vector<uint8_t> t;
  int count = 0;
  if (ma::ProcessImage(px.data(), px.size(), w, h, t, count, nullptr, 0, true) < 0 || count < 5) return;
  AddTemplate(s, std::move(t), count, std::move(finger));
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
    // <finger>_<impression>.pgm
    if (ma::ReadPgm(dir + "/" + n, img))
      AddImage(s, img.pixels, img.width, img.height, dir + "/" + n.substr(0, n.find('_')));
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
                   300, 340, std::to_string(f));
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
// and preparation of the stored side included. Genuine pairs (two
// impressions of one finger, as nearly every verification of a passport
// is) and impostor pairs (two fingers, which the cascade mostly rejects
// early) are timed apart. Each template is in turn the reference for its
// pairs (loading it is counted too).
void BM_VerifyStored(benchmark::State& state, bool genuine) {
  const Set& s = Templates();
  const size_t n = s.stored.size();
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t r = 0; r < n; ++r)
    for (size_t q = 0; q < n; ++q)
      if (q != r && (s.finger[q] == s.finger[r]) == genuine) pairs.emplace_back(r, q);
  if (pairs.empty()) {
    state.SkipWithError("no such pairs among the source templates");
    return;
  }
  size_t k = 0, loaded = n;
  int64_t passes = 0;
  const corestate::OverRun core;
  for (auto _ : state) {
    const auto [r, q] = pairs[k];
    if (r != loaded) ma::LoadReference(s.templates[loaded = r]);
    ReadArchive a(s.stored[q]);
    uint32_t version = 0, count = 0;
    Binary lib;
    a >> version >> count;
    a.ReadBinary(lib);
    passes += ma::MatchAgainstReference(lib.GetData(), lib.GetSize(), int(count)) > 0;
    if (++k == pairs.size()) k = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["pairs"] = double(pairs.size());
  state.counters["accepted_share"] = double(passes) / double(state.iterations());
  // The core's state over the run (see CoreState.h): compare only figures
  // taken in one state.
  state.counters["learnt_branch_ns"] = core.BranchNs();
  state.counters["stored_bytes_per_template"] = MeanStoredBytes(s);
  state.counters["prepared_bytes_per_template"] = MeanPreparedBytes(s.templates);
  state.SetLabel(s.source);
}
BENCHMARK_CAPTURE(BM_VerifyStored, genuine, true);
BENCHMARK_CAPTURE(BM_VerifyStored, impostor, false);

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

// A gallery of distinct fingers: every source template, then one print
// each of made-up fingers (fpgen, a finger per seed, rendered at the
// typical size and extracted as a real image is), so that no two templates
// come from the same finger but the source impressions of one real finger.
struct Gallery {
  std::vector<ma::PreparedTemplate> templates;
  size_t real = 0;
  double storedBytes = 0;
  double meanMinutiaeReal = 0, meanMinutiaeMadeUp = 0;
};

struct MadeUp {
  std::vector<uint8_t> tmpl;
  int count = 0;
};

MadeUp MadeUpPrint(uint64_t seed) {
  const fpgen::Finger finger =
      fpgen::MakeFinger(seed, fpgen::kTypicalWidth, fpgen::kTypicalHeight, fpgen::kTypicalPeriod);
  std::vector<uint8_t> px = fpgen::Render(finger, fpgen::MakeImpression(seed, 0), seed);
  MadeUp m;
  if (ma::ProcessImage(px.data(), px.size(), fpgen::kTypicalWidth, fpgen::kTypicalHeight, m.tmpl, m.count,
                       nullptr, 0, true) < 0 ||
      m.count < 5)
    m.tmpl.clear();
  return m;
}

// Seeds far from the ones the synthetic source set uses (1..10).
constexpr uint64_t kFirstSeed = 1000000;

// n made-up prints, the first n fpgen seeds from kFirstSeed on that give a
// template. Rendering one takes about 0.2 s, so they are kept in
// FM_GALLERY_CACHE between runs; the cache counts when its first print
// still comes out of fpgen and the extraction byte for byte.
std::vector<MadeUp> MadeUpPrints(size_t n) {
  std::vector<MadeUp> out;
  const MadeUp first = MadeUpPrint(kFirstSeed);
  if (FILE* f = std::fopen(FM_GALLERY_CACHE, "rb")) {
    uint32_t head[2];
    while (out.size() < n && std::fread(head, sizeof head, 1, f) == 1 && head[1] <= 1u << 16) {
      MadeUp m;
      m.count = int(head[0]);
      m.tmpl.resize(head[1]);
      if (std::fread(m.tmpl.data(), 1, m.tmpl.size(), f) != m.tmpl.size()) break;
      out.push_back(std::move(m));
    }
    std::fclose(f);
    if (out.size() == n && out[0].tmpl == first.tmpl && out[0].count == first.count) return out;
    out.clear();
  }
  std::fprintf(stderr, "matcher_bench: making %zu prints of made-up fingers (kept in %s)\n", n,
               FM_GALLERY_CACHE);
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  uint64_t next = kFirstSeed;
  while (out.size() < n) {
    const size_t batch = n - out.size();
    std::vector<MadeUp> made(batch);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
      pool.emplace_back([&, w] {
        for (size_t k = w; k < batch; k += workers) made[k] = MadeUpPrint(next + k);
      });
    for (std::thread& t : pool) t.join();
    next += batch;
    for (MadeUp& m : made)
      if (!m.tmpl.empty()) out.push_back(std::move(m));
  }
  const std::string tmp = std::string(FM_GALLERY_CACHE) + ".new";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    bool ok = true;
    for (const MadeUp& m : out) {
      const uint32_t head[2] = {uint32_t(m.count), uint32_t(m.tmpl.size())};
      ok = ok && std::fwrite(head, sizeof head, 1, f) == 1 &&
           std::fwrite(m.tmpl.data(), 1, m.tmpl.size(), f) == m.tmpl.size();
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), FM_GALLERY_CACHE) != 0) std::remove(tmp.c_str());
  }
  return out;
}

const Gallery& DistinctGallery(size_t total) {
  static Gallery g = [total] {
    const Set& s = Templates();
    Gallery out;
    double stored = 0, realMinutiae = 0, madeUpMinutiae = 0;
    for (size_t k = 0; k < s.templates.size() && out.templates.size() < total; ++k) {
      out.templates.push_back(s.templates[k]);
      stored += double(s.stored[k].GetSize());
      realMinutiae += double(s.templates[k].minutiae.size());
    }
    out.real = out.templates.size();
    for (MadeUp& m : MadeUpPrints(total - out.real)) {
      ma::TemplateView v;
      ma::ReadTemplate(m.tmpl.data(), m.tmpl.size(), m.count, v);
      ma::PreparedTemplate p;
      ma::PrepareTemplate(v, p);
      stored += double(Store(m.tmpl, m.count).GetSize());
      madeUpMinutiae += double(p.minutiae.size());
      out.templates.push_back(std::move(p));
    }
    out.storedBytes = stored / double(out.templates.size());
    out.meanMinutiaeReal = out.real ? realMinutiae / double(out.real) : 0;
    out.meanMinutiaeMadeUp = madeUpMinutiae / double(std::max<size_t>(1, out.templates.size() - out.real));
    return out;
  }();
  return g;
}

// Processor time of the calling thread: on a shared machine the wall clock
// counts the other programs' turns too.
double ThreadSeconds() {
  constexpr double kNanosecond = 1e-9;
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * kNanosecond;
}

// The value at fraction f of sorted values.
double At(const std::vector<double>& sorted, double f) {
  return sorted[std::min(sorted.size() - 1, size_t(std::lround(f * double(sorted.size() - 1))))];
}

// Identification: a probe is loaded as the reference once, then compared
// with every template of the gallery. kProbes probes spread evenly over the
// source templates (each also in the gallery, beside its finger's other
// impressions). The counters give the rate per probe over the thread's
// processor time: median, range and the 10th and 90th percentiles.
void BM_OneToMany(benchmark::State& state) {
  constexpr size_t kProbes = 100;
  constexpr double kMedian = 0.5, kLowDecile = 0.1, kHighDecile = 0.9;
  const Set& s = Templates();
  const Gallery& g = DistinctGallery(size_t(state.range(0)));
  std::vector<size_t> probes;
  for (size_t k = 0; k < kProbes; ++k) probes.push_back(k * s.templates.size() / kProbes);
  std::vector<double> rates;
  int64_t hits = 0;
  const corestate::OverRun core;
  for (auto _ : state) {
    for (size_t pi : probes) {
      ma::LoadReference(s.templates[pi]);
      const double t0 = ThreadSeconds();
      for (const ma::PreparedTemplate& t : g.templates) hits += ma::MatchAgainstReference(t) > 0;
      rates.push_back(double(g.templates.size()) / (ThreadSeconds() - t0));
    }
  }
  benchmark::DoNotOptimize(hits);
  std::sort(rates.begin(), rates.end());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(probes.size() * g.templates.size()));
  state.counters["probes"] = double(probes.size());
  state.counters["learnt_branch_ns"] = core.BranchNs();
  state.counters["median_per_s"] = At(rates, kMedian);
  state.counters["p10_per_s"] = At(rates, kLowDecile);
  state.counters["p90_per_s"] = At(rates, kHighDecile);
  state.counters["min_per_s"] = rates.front();
  state.counters["max_per_s"] = rates.back();
  state.counters["real_templates"] = double(g.real);
  state.counters["minutiae_real"] = g.meanMinutiaeReal;
  state.counters["minutiae_made_up"] = g.meanMinutiaeMadeUp;
  state.counters["stored_bytes_per_template"] = g.storedBytes;
  state.counters["prepared_bytes_per_template"] = MeanPreparedBytes(g.templates);
  state.SetLabel(s.source + " + made-up fingers (fpgen), one print per finger");
}
BENCHMARK(BM_OneToMany)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
