// Accuracy and speed harness: extracts every <finger>_<impression>.pgm of a
// folder (or a synthetic set), runs genuine and impostor comparisons at
// security levels 1 to 5 and prints FTE, the operating point, the EER
// interval, FNMR at fixed FMRs, timings and a TSV of every comparison. Same input, same output (timings
// aside).
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "matchalg/enroll.h"
#include "matchalg/image.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/template.h"
#include "rates.h"
#include "synth.h"

namespace {

using fpeval::Evaluate;
using fpeval::FnmrAt;
using fpeval::Metrics;
using fpeval::Percent;
using fpeval::Score;
using Clock = std::chrono::steady_clock;

// One image and what is made of it. LoadFolder or Synthetic fills finger, impression and image;
// the extraction loop in main fills the rest.
struct Sample {
  int finger = 0, impression = 0;
  ma::GreyImage image;
  std::vector<uint8_t> tmpl;
  // Minutiae found by the extraction; ReadTemplate needs it along with the bytes of tmpl.
  int count = 0;
  // False when the extraction failed or found too few minutiae. The comparisons of such a sample
  // are not run but still count, with score 0.
  bool enrolled = false;
  ma::PreparedTemplate prepared;
};

// Resamples by the factor s, with each side at least one pixel. Each output pixel is the mean of
// the source pixels beneath it, weighted by the area they share. A width of 5 at s = 0.5 rounds to
// 3, and output column 2 covers source columns 4 to 6, of which only column 4 exists.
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
      // Both loops stop at the image's edge, so a footprint that reaches past it uses just the
      // pixels that exist.
      for (int sy = int(y0); sy < int(std::ceil(y1)) && sy < in.height; ++sy)
        for (int sx = int(x0); sx < int(std::ceil(x1)) && sx < in.width; ++sx) {
          const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
          const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
          if (wx <= 0 || wy <= 0) continue;
          sum += wx * wy * in.pixels[size_t(sy) * size_t(in.width) + size_t(sx)];
          // Dividing by the weight really gathered, not by the full footprint, keeps border pixels
          // from turning darker.
          w += wx * wy;
        }
      // With no source pixel beneath it the output is 255; an empty input thus becomes a single
      // pixel of that value, unless s is 1.
      out.pixels[size_t(y) * size_t(out.width) + size_t(x)] = uint8_t(w > 0 ? std::lround(sum / w) : 255);
    }
  return out;
}

// Appends the readable images of dir to out, ordered by finger and impression. Names without the
// two numbers are skipped silently, unreadable images with a message. False when the folder cannot
// be opened or out is still empty.
bool LoadFolder(const std::string& dir, std::vector<Sample>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) names.push_back(n);
  }
  closedir(d);
  // readdir gives names in no fixed order; sorting makes the messages and the results repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    Sample s;
    // The return value counts only the two numbers, so the text after the second one is not
    // compared here: 3_2_b.pgm is taken as finger 3, impression 2.
    if (std::sscanf(n.c_str(), "%d_%d.pgm", &s.finger, &s.impression) != 2) continue;
    if (!ma::ReadPgm(dir + "/" + n, s.image)) {
      std::fprintf(stderr, "fpeval: cannot read %s\n", n.c_str());
      continue;
    }
    out.push_back(std::move(s));
  }
  // By number, since by name 10_1 comes before 2_1. This order also decides which sample of a pair
  // is the reference in main, and which impressions are enrolled.
  std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) {
    return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
  });
  return !out.empty();
}

// Makes fingers * impressions samples, both numbered from 1 and already in the order LoadFolder
// sorts to. All seeds derive from the two numbers, so a run can be repeated. The last argument to
// Render differs from sample to sample while there are fewer than 100 impressions: finger 3,
// impression 2 gives 302.
void Synthetic(std::vector<Sample>& out, int fingers, int impressions) {
  for (int f = 1; f <= fingers; ++f) {
    const fpgen::Finger finger =
        fpgen::MakeFinger(uint64_t(f), fpgen::kTypicalWidth, fpgen::kTypicalHeight, fpgen::kTypicalPeriod);
    for (int i = 1; i <= impressions; ++i) {
      Sample s;
      s.finger = f;
      s.impression = i;
      s.image.width = fpgen::kTypicalWidth;
      s.image.height = fpgen::kTypicalHeight;
      s.image.pixels =
          fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f), i - 1), uint64_t(f * 100 + i));
      out.push_back(std::move(s));
    }
  }
}

// Scores probe against ref. The matcher holds the loaded reference and the last result as shared
// state, so ma::Result() must be read before the next comparison.
int Compare(const ma::PreparedTemplate& ref, const ma::PreparedTemplate& probe) {
  ma::LoadReference(ref);
  return ma::MatchAgainstReference(probe);
}

// Prints one line of figures for a protocol and level. The rates divide by the genuine and
// impostor counts, so a set that lacks either kind gets a short notice instead.
void PrintRow(const char* proto, int level, const Metrics& m) {
  if (m.genuine == 0 || m.impostor == 0) {
    std::printf("%-7s %d  gen %zu imp %zu: no figures (needs genuine and impostor comparisons)\n", proto,
                level, m.genuine, m.impostor);
    return;
  }
  std::printf(
      "%-7s %d  gen %4zu imp %5zu | FMR %s (%zu/%zu) FNMR %s (%zu/%zu) | EER %s [%s, %s] | FNMR@FMR1%% %s "
      "FNMR@FMR0.1%% %s ZeroFMR %s lowest-FMR %s | mean %.1f/%.1f\n",
      proto, level, m.genuine, m.impostor, Percent(double(m.falseMatch) / double(m.impostor)).c_str(),
      m.falseMatch, m.impostor, Percent(double(m.falseNonMatch) / double(m.genuine)).c_str(), m.falseNonMatch,
      m.genuine, Percent((m.eerLow + m.eerHigh) / 2).c_str(), Percent(m.eerLow).c_str(),
      Percent(m.eerHigh).c_str(), FnmrAt(m, 0.01, m.fnmrAt100).c_str(),
      FnmrAt(m, 0.001, m.fnmrAt1000).c_str(), Percent(m.zeroFmr).c_str(),
      m.lowestNonzeroFmr < 1 ? Percent(m.lowestNonzeroFmr).c_str() : "none", m.meanGenuine, m.meanImpostor);
}

const char kUsage[] =
    "usage: fpeval [FOLDER | --synthetic] [--scale S] [--tsv FILE] [--min-minutiae N]\n"
    "Extracts every <finger>_<impression>.pgm of FOLDER (default: a synthetic set), compares genuine and\n"
    "impostor pairs at security levels 1 to 5 and prints, per protocol and level:\n"
    "  FMR and FNMR at the matcher's own decision (score > 0), with their counts;\n"
    "  EER as the midpoint of the interval [low, high] where the FMR and FNMR curves cross;\n"
    "  FNMR at FMR 1%, 0.1% and 0 (\"unreachable\" when no threshold gives a nonzero FMR that low).\n"
    "  --scale S         resample images by S (0 < S <= 4) before extraction\n"
    "  --tsv FILE        write every comparison to FILE (folders are created)\n"
    "  --min-minutiae N  images with fewer minutiae count as failures to enrol (default 5)\n"
    "  --expect-level1 FNM/GEN,FM/IMP\n"
    "                    fail (exit 4) unless level 1 of the full protocol gives exactly FNM false\n"
    "                    non-matches of GEN genuine and FM false matches of IMP impostor comparisons\n";

// Accepts text only if strtod consumes all of it and the value is finite: "1.5x", "" and "inf"
// fail. errno is cleared first because strtod sets it on a range error but does not reset it. out
// may be overwritten even on failure.
bool ParseDouble(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text, &end);
  return end != text && *end == 0 && errno == 0 && std::isfinite(out);
}

// The counts --expect-level1 names: false non-matches of genuine and false
// matches of impostor comparisons.
struct Expected {
  // True once --expect-level1 has been parsed; without it main skips the check at its end.
  bool set = false;
  long fnm = 0, genuine = 0, fm = 0, impostor = 0;
};

// Parses the form 20/280,0/2880. %n stores how many characters were read, here 13, and is not
// counted in the return value, so 4 means that all numbers were found and text[used] shows whether
// anything follows them. An error count may not be negative or exceed its total.
bool ParseExpected(const char* text, Expected& out) {
  int used = 0;
  if (std::sscanf(text, "%ld/%ld,%ld/%ld%n", &out.fnm, &out.genuine, &out.fm, &out.impostor, &used) != 4 ||
      text[used] != 0 || out.fnm < 0 || out.fm < 0 || out.fnm > out.genuine || out.fm > out.impostor)
    return false;
  out.set = true;
  return true;
}

// Like ParseDouble for whole numbers. long can be wider than int, so the range is checked before
// the conversion; out stays untouched on failure.
bool ParseInt(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
  out = int(v);
  return true;
}

}  // namespace

// Reads the arguments, loads or makes the samples, extracts a template from each, then runs three
// protocols at each level and a speed test. Exit codes: 0 for success, 1 when input or output
// files fail, 2 for bad arguments, 3 when genuine scores do not beat impostor scores on average, 4
// when the expected counts differ.
int main(int argc, char** argv) {
  std::string dir, tsvPath, name = "synthetic (made-up prints from fpgen, not real ones)";
  double scale = 1.0;
  int minMinutiae = 5;
  Expected expected;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takesValue = a == "--scale" || a == "--tsv" || a == "--min-minutiae" || a == "--expect-level1";
    // Checked once for all options with a value, so that the branches below may read argv[++i].
    if (takesValue && i + 1 >= argc) {
      std::fprintf(stderr, "fpeval: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--scale") {
      if (!ParseDouble(argv[++i], scale) || scale <= 0 || scale > 4) {
        std::fprintf(stderr, "fpeval: --scale wants a number in (0, 4], not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--tsv") {
      tsvPath = argv[++i];
    } else if (a == "--min-minutiae") {
      if (!ParseInt(argv[++i], minMinutiae) || minMinutiae < 0) {
        std::fprintf(stderr, "fpeval: --min-minutiae wants a whole number >= 0, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--expect-level1") {
      if (!ParseExpected(argv[++i], expected)) {
        std::fprintf(stderr,
                     "fpeval: --expect-level1 wants FNM/GEN,FM/IMP (such as 20/280,0/2880), not '%s'\n",
                     argv[i]);
        return 2;
      }
    } else if (a == "--synthetic") {
      // The last choice wins: this drops a folder named earlier, and a folder named later replaces
      // the synthetic set.
      dir.clear();
    } else if (!a.empty() && a[0] != '-') {
      dir = a;
    } else {
      std::fprintf(stderr, "fpeval: unknown argument '%s' (see --help)\n", a.c_str());
      return 2;
    }
  }
  FILE* tsv = nullptr;
  // Opened before any image is read, so an unwritable path ends the run at once and not after the
  // comparisons.
  if (!tsvPath.empty()) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(tsvPath).parent_path();
    // A bare file name has an empty parent and needs no folder.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    tsv = ec ? nullptr : std::fopen(tsvPath.c_str(), "w");
    if (!tsv) {
      std::fprintf(stderr, "fpeval: cannot write %s: %s\n", tsvPath.c_str(),
                   ec ? ec.message().c_str() : std::strerror(errno));
      return 1;
    }
  }
  std::vector<Sample> samples;
  if (!dir.empty()) {
    if (!LoadFolder(dir, samples)) {
      std::fprintf(stderr, "fpeval: no <finger>_<impression>.pgm images in %s\n", dir.c_str());
      return 1;
    }
    // Keeps the last part of the path as the set's name. Without a slash find_last_of returns
    // npos, npos + 1 wraps to 0, and the whole path is kept.
    name = dir.substr(dir.find_last_of('/') + 1);
  } else {
    // 80 samples: 10 * 28 = 280 genuine pairs and 3160 - 280 = 2880 impostor pairs.
    Synthetic(samples, 10, 8);
  }
  ma::StartMatcher();
  std::vector<double> extractMs;
  int fte = 0;
  for (Sample& s : samples) {
    // Rescaled before the clock starts, so that the extraction times hold ProcessImage alone.
    ma::GreyImage img = Rescale(s.image, scale);
    const auto t0 = Clock::now();
    const int r = ma::ProcessImage(img.pixels.data(), img.pixels.size(), img.width, img.height, s.tmpl,
                                   s.count, nullptr, 0, true);
    extractMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // A negative result is a failed extraction; too few minutiae count as a failure to enrol as
    // well.
    s.enrolled = r >= 0 && s.count >= minMinutiae;
    if (!s.enrolled) ++fte;
    ma::TemplateView v;
    ma::ReadTemplate(s.tmpl.data(), s.tmpl.size(), s.count, v);
    ma::PrepareTemplate(v, s.prepared);
  }
  std::sort(extractMs.begin(), extractMs.end());
  double meanMinutiae = 0;
  for (const Sample& s : samples) meanMinutiae += s.count;
  // There is at least one sample here: LoadFolder refuses an empty set and Synthetic has just made
  // 80. The mean includes the images that failed to enrol.
  meanMinutiae /= double(samples.size());

  if (tsv)
    std::fprintf(tsv,
                 "protocol\tlevel\tfinger_a\timpression_a\tfinger_b\timpression_b\tgenuine\tscore\tpass\n");

  std::printf("set %s, %zu images, scale %.3f, FTE %d (%.2f%%), mean minutiae %.1f\n", name.c_str(),
              samples.size(), scale, fte, 100.0 * fte / double(samples.size()), meanMinutiae);
  // The times are sorted, so percentiles are plain indices: for 80 images, 40 for the median and
  // 76 for p95.
  std::printf("extraction per image: median %.2f ms, p95 %.2f ms\n", extractMs[extractMs.size() / 2],
              extractMs[std::min(extractMs.size() - 1, extractMs.size() * 95 / 100)]);
  std::printf(
      "per protocol and level: genuine and impostor comparisons | FMR and FNMR at the matcher's decision "
      "(score > 0) | EER midpoint [interval] | FNMR at FMR 1%%, 0.1%%, 0 | lowest nonzero FMR | mean "
      "genuine/impostor score\n");
  // Summed over the levels, but only for the pairwise comparisons; those against enrolled
  // templates are not timed.
  double compareSeconds = 0;
  long comparisons = 0;
  bool genuineBeatsImpostor = true;
  Metrics level1;
  for (int level = 1; level <= 5; ++level) {
    ma::SetSecurityLevel(level);
    // full takes each unordered pair once. fvc takes the same genuine pairs, but impostor pairs
    // only between first impressions: for the synthetic set 280 genuine and 10 * 9 / 2 = 45
    // impostor.
    std::vector<Score> full, fvc;
    for (size_t i = 0; i < samples.size(); ++i)
      for (size_t j = i + 1; j < samples.size(); ++j) {
        const Sample& a = samples[i];
        const Sample& b = samples[j];
        const bool genuine = a.finger == b.finger;
        const bool fvcImp = !genuine && a.impression == 1 && b.impression == 1;
        int score = 0, pass = 0;
        // A pair with a sample that failed to enrol keeps score 0, which is no match. Such
        // failures therefore raise the FNMR instead of vanishing from the counts.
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
    PrintRow("fvc", level, mf);
    PrintRow("full", level, mu);
    if (level == 1) level1 = mu;
    // Written as a negation so that equal means fail, and a mean that is not a number does too.
    if (!(mu.meanGenuine > mu.meanImpostor)) genuineBeatsImpostor = false;

    // Enrolment from the first three impressions; the others are probes.
    std::map<int, ma::PreparedTemplate> enrolled;
    std::map<int, std::vector<const Sample*>> byFinger;
    // samples is sorted and no longer grows, so each list is in impression order and the pointers
    // stay valid.
    for (const Sample& s : samples) byFinger[s.finger].push_back(&s);
    for (auto& [finger, list] : byFinger) {
      // Three impressions to enrol and at least one more to probe with.
      if (list.size() < 4) continue;
      ma::EnrollInput in[ma::kMaxEnrollInputs];
      // An impression that failed to enrol leaves its input at the default, and MultiEnroll
      // decides whether the others suffice.
      for (int k = 0; k < ma::kMaxEnrollInputs; ++k)
        if (list[size_t(k)]->enrolled) in[k] = {list[size_t(k)]->tmpl.data(), list[size_t(k)]->tmpl.size()};
      std::vector<uint8_t> t;
      int count = 0;
      if (ma::MultiEnroll(in, t, count) != 0) continue;
      ma::TemplateView v;
      ma::ReadTemplate(t.data(), t.size(), count, v);
      // The map entry is created only here, after a successful enrolment, so a finger missing from
      // the map is one that could not be enrolled.
      ma::PrepareTemplate(v, enrolled[finger]);
    }
    // Set again after the enrolments, so that the comparisons below run at this level whatever
    // MultiEnroll does to the matcher's state.
    ma::SetSecurityLevel(level);
    std::vector<Score> enr;
    // Each enrolled finger meets the later impressions of all fingers. The synthetic set has 50
    // such probes, hence 500 scores, 50 genuine and 450 impostor.
    for (auto& [finger, list] : byFinger) {
      if (list.size() < 4) continue;
      const auto it = enrolled.find(finger);
      for (const Sample& s : samples) {
        // Leaves out the impressions used for enrolment, which would match their own template;
        // this relies on impressions being numbered from 1.
        if (s.impression <= 3) continue;
        int score = 0;
        // A finger without a template, or a probe that failed to enrol, scores 0 and so counts as
        // a non-match.
        if (it != enrolled.end() && s.enrolled) score = Compare(it->second, s.prepared);
        enr.push_back({s.finger == finger, score});
        // impression_a is written as 0, since the reference comes from several impressions.
        if (tsv)
          std::fprintf(tsv, "enrol3\t%d\t%d\t0\t%d\t%d\t%d\t%d\t%d\n", level, finger, s.finger, s.impression,
                       s.finger == finger ? 1 : 0, score, ma::Result().pass);
      }
    }
    PrintRow("enrol3", level, Evaluate(enr));
  }
  // One-to-many: one reference against every template.
  ma::SetSecurityLevel(3);
  long oneToMany = 0;
  const auto t0 = Clock::now();
  for (const Sample& r : samples) {
    if (!r.enrolled) continue;
    // Loaded once for a whole row of probes, whereas Compare loads it for each pair; the two
    // printed speeds differ by that cost. A sample also meets itself here, so 80 enrolled samples
    // give 6,400 comparisons.
    ma::LoadReference(r.prepared);
    for (const Sample& s : samples)
      if (s.enrolled) {
        ma::MatchAgainstReference(s.prepared);
        ++oneToMany;
      }
  }
  const double oneToManySeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The lower bound on the seconds avoids a division by zero when no sample enrolled and nothing
  // was compared.
  std::printf("one-to-one: %.0f comparisons/s; one-to-many: %.0f comparisons/s\n",
              comparisons / std::max(compareSeconds, 1e-9), oneToMany / std::max(oneToManySeconds, 1e-9));
  std::printf("genuine mean score above impostor mean at every level: %s\n",
              genuineBeatsImpostor ? "yes" : "no");
  if (tsv) std::fclose(tsv);
  // Tested before the expected counts, so exit code 3 takes precedence over 4.
  if (!genuineBeatsImpostor) return 3;
  if (expected.set) {
    // The matcher is deterministic: any change of these counts is a change
    // of its decisions (or of the extraction), not noise.
    const bool same = long(level1.falseNonMatch) == expected.fnm &&
                      long(level1.genuine) == expected.genuine && long(level1.falseMatch) == expected.fm &&
                      long(level1.impostor) == expected.impostor;
    std::printf("level 1, full protocol: FNM %zu/%zu, FM %zu/%zu; expected %ld/%ld, %ld/%ld: %s\n",
                level1.falseNonMatch, level1.genuine, level1.falseMatch, level1.impostor, expected.fnm,
                expected.genuine, expected.fm, expected.impostor, same ? "same" : "CHANGED");
    if (!same) {
      std::fprintf(stderr, "fpeval: level 1 error counts moved from their known values\n");
      return 4;
    }
  }
  return 0;
}
