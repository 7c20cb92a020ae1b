// fpgen: writes synthetic fingerprint impressions as 8-bit binary PGM.
// A test and demo tool: the fingers are made up, not real prints.
//
//   fpgen [--finger N] [--impressions K] [--width W] [--height H]
//         [--period P] [--truth] OUTDIR
// writes OUTDIR/<finger>_<impression>.pgm (impressions counted from 1), and
// with --truth also OUTDIR/<finger>_<impression>.txt with one "x y" line per
// inserted minutia.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "matchalg/image.h"
#include "synth.h"

namespace {

const char kUsage[] =
    "usage: fpgen [--finger N] [--impressions K] [--width W] [--height H] [--period P] [--truth] OUTDIR\n"
    "Writes OUTDIR/<finger>_<impression>.pgm, impressions of one made-up finger (the same N always gives\n"
    "the same finger), and with --truth OUTDIR/<finger>_<impression>.txt with one \"x y\" line per minutia\n"
    "inserted in the ridge pattern. OUTDIR is created.\n"
    "  --finger N       finger number, >= 0 (default 1)\n"
    "  --impressions K  1 to 100 (default 1)\n"
    "  --width W, --height H  image size, 64 and up (default 388 x 374, a 500 dpi capture)\n"
    "  --period P       ridge period in pixels, 3 to 30 (default 9)\n";

bool Whole(const char* text, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return end != text && *end == 0 && errno == 0;
}

bool Number(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text, &end);
  return end != text && *end == 0 && errno == 0 && std::isfinite(out);
}

}  // namespace

int main(int argc, char** argv) {
  long finger = 1, impressions = 1, width = fpgen::kTypicalWidth, height = fpgen::kTypicalHeight;
  double period = fpgen::kTypicalPeriod;
  bool truth = false;
  std::string outDir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long* whole = a == "--finger" ? &finger
                  : a == "--impressions" ? &impressions
                  : a == "--width"       ? &width
                  : a == "--height"      ? &height
                                         : nullptr;
    if (whole || a == "--period") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fpgen: %s needs a value\n", a.c_str());
        return 2;
      }
      const char* v = argv[++i];
      if (whole ? !Whole(v, *whole) : !Number(v, period)) {
        std::fprintf(stderr, "fpgen: %s wants a number, not '%s'\n", a.c_str(), v);
        return 2;
      }
    } else if (a == "--truth") {
      truth = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "fpgen: unknown option %s (see --help)\n", a.c_str());
      return 2;
    } else {
      outDir = a;
    }
  }
  if (outDir.empty()) {
    std::fprintf(stderr, "fpgen: no output folder given (see --help)\n");
    return 2;
  }
  if (finger < 0 || impressions < 1 || impressions > 100 || width < 64 || height < 64 ||
      width > ma::kMaxImageSide || height > ma::kMaxImageSide || !(period >= 3.0 && period <= 30.0)) {
    std::fprintf(stderr, "fpgen: a value is out of range (see --help)\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "fpgen: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
    return 1;
  }
  const fpgen::Finger f = fpgen::MakeFinger(static_cast<uint64_t>(finger), static_cast<int>(width),
                                            static_cast<int>(height), period);
  for (long k = 0; k < impressions; ++k) {
    const fpgen::Impression im = fpgen::MakeImpression(static_cast<uint64_t>(finger), static_cast<int>(k));
    ma::GreyImage img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    img.pixels = fpgen::Render(f, im, static_cast<uint64_t>(finger) * 1000 + static_cast<uint64_t>(k));
    const std::string base = outDir + "/" + std::to_string(finger) + "_" + std::to_string(k + 1);
    if (!ma::WritePgm(base + ".pgm", img)) {
      std::fprintf(stderr, "fpgen: cannot write %s.pgm\n", base.c_str());
      return 1;
    }
    if (truth) {
      std::FILE* t = std::fopen((base + ".txt").c_str(), "w");
      if (!t) {
        std::fprintf(stderr, "fpgen: cannot write %s.txt\n", base.c_str());
        return 1;
      }
      for (const fpgen::Point& p : fpgen::TruthMinutiae(f, im, 0)) std::fprintf(t, "%.1f %.1f\n", p.x, p.y);
      std::fclose(t);
    }
  }
  return 0;
}
