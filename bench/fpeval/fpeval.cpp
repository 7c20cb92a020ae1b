// Accuracy and speed harness: extracts every <finger>_<impression>.pgm of a
// folder (or a synthetic set), runs genuine and impostor comparisons at
// security levels 1 to 5 and prints FTE, EER, FMR100, FMR1000, ZeroFMR,
// timings and a TSV of every comparison. Same input, same output (timings
// aside).
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../tools/fpgen/synth.h"
#include "matchalg/enroll.h"
#include "matchalg/image.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/template.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  int finger = 0, impression = 0;
  ma::GreyImage image;
  std::vector<uint8_t> tmpl;
  int count = 0;
  bool enrolled = false;
  ma::PreparedTemplate prepared;
};

struct Score {
  bool genuine;
  int score;
};

ma::GreyImage Rescale(const ma::GreyImage& in, double s) {
  if (s == 1.0) return in;
  ma::GreyImage out;
  out.width = std::max(1, int(std::lround(in.width * s)));
  out.height = std::max(1, int(std::lround(in.height * s)));
  out.pixels.resize(size_t(out.width) * size_t(out.height));
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Area average over the source footprint of the output pixel.
      const double x0 = x / s, x1 = (x + 1) / s, y0 = y / s, y1 = (y + 1) / s;
      double sum = 0, w = 0;
      for (int sy = int(y0); sy < int(std::ceil(y1)) && sy < in.height; ++sy)
        for (int sx = int(x0); sx < int(std::ceil(x1)) && sx < in.width; ++sx) {
          const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
          const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
          if (wx <= 0 || wy <= 0) continue;
          sum += wx * wy * in.pixels[size_t(sy) * size_t(in.width) + size_t(sx)];
          w += wx * wy;
        }
      out.pixels[size_t(y) * size_t(out.width) + size_t(x)] = uint8_t(w > 0 ? std::lround(sum / w) : 255);
    }
  return out;
}

bool LoadFolder(const std::string& dir, std::vector<Sample>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    Sample s;
    if (std::sscanf(n.c_str(), "%d_%d.pgm", &s.finger, &s.impression) != 2) continue;
    if (!ma::ReadPgm(dir + "/" + n, s.image)) {
      std::fprintf(stderr, "fpeval: cannot read %s\n", n.c_str());
      continue;
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) {
    return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
  });
  return !out.empty();
}

void Synthetic(std::vector<Sample>& out, int fingers, int impressions) {
  for (int f = 1; f <= fingers; ++f) {
    const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f), 300, 340, 7.0);
    for (int i = 1; i <= impressions; ++i) {
      Sample s;
      s.finger = f;
      s.impression = i;
      s.image.width = 300;
      s.image.height = 340;
      s.image.pixels = fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f), i - 1), uint64_t(f * 100 + i));
      out.push_back(std::move(s));
    }
  }
}

struct Metrics {
  double eer = 1, fmr100 = 1, fmr1000 = 1, zeroFmr = 1;
  double fnmrAtPass = 1, fmrAtPass = 1;
  double meanGenuine = 0, meanImpostor = 0;
};

// Decision "accept when score >= t" for every threshold t.
Metrics Evaluate(const std::vector<Score>& scores) {
  Metrics m;
  std::vector<int> g, im;
  for (const Score& s : scores) (s.genuine ? g : im).push_back(s.score);
  if (g.empty() || im.empty()) return m;
  int maxScore = 1;
  for (int v : g) maxScore = std::max(maxScore, v);
  for (int v : im) maxScore = std::max(maxScore, v);
  for (int v : g) m.meanGenuine += v;
  for (int v : im) m.meanImpostor += v;
  m.meanGenuine /= double(g.size());
  m.meanImpostor /= double(im.size());
  double bestGap = 2;
  for (int t = 1; t <= maxScore + 1; ++t) {
    const double fnmr = double(std::count_if(g.begin(), g.end(), [&](int v) { return v < t; })) / double(g.size());
    const double fmr = double(std::count_if(im.begin(), im.end(), [&](int v) { return v >= t; })) / double(im.size());
    if (t == 1) {
      m.fnmrAtPass = fnmr;
      m.fmrAtPass = fmr;
    }
    if (std::fabs(fnmr - fmr) < bestGap) {
      bestGap = std::fabs(fnmr - fmr);
      m.eer = (fnmr + fmr) / 2;
    }
    if (fmr <= 0.01) m.fmr100 = std::min(m.fmr100, fnmr);
    if (fmr <= 0.001) m.fmr1000 = std::min(m.fmr1000, fnmr);
    if (fmr <= 0.0) m.zeroFmr = std::min(m.zeroFmr, fnmr);
  }
  return m;
}

int Compare(const ma::PreparedTemplate& ref, const ma::PreparedTemplate& probe) {
  ma::LoadReference(ref);
  return ma::MatchAgainstReference(probe);
}

void PrintRow(const char* proto, int level, size_t ng, size_t ni, const Metrics& m) {
  std::printf("%-10s %5d %6zu %7zu %7.2f%% %7.2f%% %8.2f%% %8.2f%% %7.2f%% %7.3f%% %6.2f %6.2f\n", proto, level, ng,
              ni, 100 * m.eer, 100 * m.fmr100, 100 * m.fmr1000, 100 * m.zeroFmr, 100 * m.fnmrAtPass,
              100 * m.fmrAtPass, m.meanGenuine, m.meanImpostor);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, tsvPath, name = "synthetic";
  double scale = 1.0;
  int minMinutiae = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc)
      scale = std::atof(argv[++i]);
    else if (a == "--tsv" && i + 1 < argc)
      tsvPath = argv[++i];
    else if (a == "--synthetic")
      dir.clear();
    else if (a == "--min-minutiae" && i + 1 < argc)
      minMinutiae = std::atoi(argv[++i]);
    else if (!a.empty() && a[0] != '-')
      dir = a;
    else {
      std::fprintf(stderr, "usage: fpeval [folder|--synthetic] [--scale S] [--tsv FILE] [--min-minutiae N]\n");
      return 2;
    }
  }
  std::vector<Sample> samples;
  if (!dir.empty()) {
    if (!LoadFolder(dir, samples)) {
      std::fprintf(stderr, "fpeval: no <finger>_<impression>.pgm images in %s\n", dir.c_str());
      return 1;
    }
    name = dir.substr(dir.find_last_of('/') + 1);
  } else {
    Synthetic(samples, 10, 8);
  }
  if (scale <= 0 || scale > 4) {
    std::fprintf(stderr, "fpeval: scale must be in (0, 4]\n");
    return 2;
  }
  ma::StartMatcher();
  std::vector<double> extractMs;
  int fte = 0;
  for (Sample& s : samples) {
    ma::GreyImage img = Rescale(s.image, scale);
    const auto t0 = Clock::now();
    const int r = ma::ProcessImage(img.pixels.data(), img.pixels.size(), img.width, img.height, s.tmpl, s.count,
                                   nullptr, 0, true);
    extractMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    s.enrolled = r >= 0 && s.count >= minMinutiae;
    if (!s.enrolled) ++fte;
    ma::TemplateView v;
    ma::ReadTemplate(s.tmpl.data(), s.tmpl.size(), s.count, v);
    ma::PrepareTemplate(v, s.prepared);
  }
  std::sort(extractMs.begin(), extractMs.end());
  double meanMinutiae = 0;
  for (const Sample& s : samples) meanMinutiae += s.count;
  meanMinutiae /= double(samples.size());

  FILE* tsv = tsvPath.empty() ? nullptr : std::fopen(tsvPath.c_str(), "w");
  if (tsv) std::fprintf(tsv, "protocol\tlevel\tfinger_a\timpression_a\tfinger_b\timpression_b\tgenuine\tscore\tpass\n");

  std::printf("set %s, %zu images, scale %.3f, FTE %d (%.2f%%), mean minutiae %.1f\n", name.c_str(), samples.size(),
              scale, fte, 100.0 * fte / double(samples.size()), meanMinutiae);
  std::printf("extraction per image: median %.2f ms, p95 %.2f ms\n", extractMs[extractMs.size() / 2],
              extractMs[std::min(extractMs.size() - 1, extractMs.size() * 95 / 100)]);
  std::printf("%-10s %5s %6s %7s %8s %8s %9s %9s %8s %8s %6s %6s\n", "protocol", "level", "gen", "imp", "EER",
              "FMR100", "FMR1000", "ZeroFMR", "FNMR@1", "FMR@1", "mean_g", "mean_i");
  double compareSeconds = 0;
  long comparisons = 0;
  bool genuineBeatsImpostor = true;
  for (int level = 1; level <= 5; ++level) {
    ma::SetSecurityLevel(level);
    std::vector<Score> full, fvc;
    for (size_t i = 0; i < samples.size(); ++i)
      for (size_t j = i + 1; j < samples.size(); ++j) {
        const Sample& a = samples[i];
        const Sample& b = samples[j];
        const bool genuine = a.finger == b.finger;
        const bool fvcImp = !genuine && a.impression == 1 && b.impression == 1;
        int score = 0, pass = 0;
        if (a.enrolled && b.enrolled) {
          const auto t0 = Clock::now();
          score = Compare(a.prepared, b.prepared);
          compareSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
          ++comparisons;
          pass = ma::Result().pass;
        }
        full.push_back({genuine, score});
        if (genuine || fvcImp) fvc.push_back({genuine, score});
        if (tsv)
          std::fprintf(tsv, "full\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", level, a.finger, a.impression, b.finger,
                       b.impression, genuine ? 1 : 0, score, pass);
      }
    const Metrics mf = Evaluate(fvc), mu = Evaluate(full);
    PrintRow("fvc", level, size_t(std::count_if(fvc.begin(), fvc.end(), [](const Score& s) { return s.genuine; })),
             size_t(std::count_if(fvc.begin(), fvc.end(), [](const Score& s) { return !s.genuine; })), mf);
    PrintRow("full", level, size_t(std::count_if(full.begin(), full.end(), [](const Score& s) { return s.genuine; })),
             size_t(std::count_if(full.begin(), full.end(), [](const Score& s) { return !s.genuine; })), mu);
    if (!(mu.meanGenuine > mu.meanImpostor)) genuineBeatsImpostor = false;

    // Enrolment from the first three impressions; the others are probes.
    std::map<int, ma::PreparedTemplate> enrolled;
    std::map<int, std::vector<const Sample*>> byFinger;
    for (const Sample& s : samples) byFinger[s.finger].push_back(&s);
    for (auto& [finger, list] : byFinger) {
      if (list.size() < 4) continue;
      ma::EnrollInput in[ma::kMaxEnrollInputs];
      for (int k = 0; k < ma::kMaxEnrollInputs; ++k)
        if (list[size_t(k)]->enrolled) in[k] = {list[size_t(k)]->tmpl.data(), list[size_t(k)]->tmpl.size()};
      std::vector<uint8_t> t;
      int count = 0;
      if (ma::MultiEnroll(in, t, count) != 0) continue;
      ma::TemplateView v;
      ma::ReadTemplate(t.data(), t.size(), count, v);
      ma::PrepareTemplate(v, enrolled[finger]);
    }
    ma::SetSecurityLevel(level);
    std::vector<Score> enr;
    for (auto& [finger, list] : byFinger) {
      if (list.size() < 4) continue;
      const auto it = enrolled.find(finger);
      for (const Sample& s : samples) {
        if (s.impression <= 3) continue;
        int score = 0;
        if (it != enrolled.end() && s.enrolled) score = Compare(it->second, s.prepared);
        enr.push_back({s.finger == finger, score});
        if (tsv)
          std::fprintf(tsv, "enrol3\t%d\t%d\t0\t%d\t%d\t%d\t%d\t%d\n", level, finger, s.finger, s.impression,
                       s.finger == finger ? 1 : 0, score, ma::Result().pass);
      }
    }
    PrintRow("enrol3", level, size_t(std::count_if(enr.begin(), enr.end(), [](const Score& s) { return s.genuine; })),
             size_t(std::count_if(enr.begin(), enr.end(), [](const Score& s) { return !s.genuine; })),
             Evaluate(enr));
  }
  // One-to-many: one reference against every template.
  ma::SetSecurityLevel(3);
  long oneToMany = 0;
  const auto t0 = Clock::now();
  for (const Sample& r : samples) {
    if (!r.enrolled) continue;
    ma::LoadReference(r.prepared);
    for (const Sample& s : samples)
      if (s.enrolled) {
        ma::MatchAgainstReference(s.prepared);
        ++oneToMany;
      }
  }
  const double oneToManySeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("one-to-one: %.0f comparisons/s; one-to-many: %.0f comparisons/s\n",
              comparisons / std::max(compareSeconds, 1e-9), oneToMany / std::max(oneToManySeconds, 1e-9));
  std::printf("genuine mean score above impostor mean at every level: %s\n", genuineBeatsImpostor ? "yes" : "no");
  if (tsv) std::fclose(tsv);
  return genuineBeatsImpostor ? 0 : 3;
}
