// fpgen: writes synthetic fingerprint impressions as 8-bit binary PGM.
// A test and demo tool: the fingers are made up, not real prints.
//
//   fpgen [--finger N] [--impressions K] [--width W] [--height H]
//         [--period P] [--truth] OUTDIR
// writes OUTDIR/<finger>_<impression>.pgm (impressions counted from 1), and
// with --truth also OUTDIR/<finger>_<impression>.txt with one "x y" line per
// inserted minutia.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "matchalg/image.h"
#include "synth.h"

int main(int argc, char** argv) {
  long finger = 1, impressions = 1, width = 300, height = 340;
  double period = 7.0;
  bool truth = false;
  std::string outDir;
  for (int i = 1; i < argc; ++i) {
    auto need = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fpgen: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (!std::strcmp(argv[i], "--finger")) finger = std::strtol(need("--finger"), nullptr, 10);
    else if (!std::strcmp(argv[i], "--impressions")) impressions = std::strtol(need("--impressions"), nullptr, 10);
    else if (!std::strcmp(argv[i], "--width")) width = std::strtol(need("--width"), nullptr, 10);
    else if (!std::strcmp(argv[i], "--height")) height = std::strtol(need("--height"), nullptr, 10);
    else if (!std::strcmp(argv[i], "--period")) period = std::strtod(need("--period"), nullptr);
    else if (!std::strcmp(argv[i], "--truth")) truth = true;
    else if (argv[i][0] == '-') {
      std::fprintf(stderr, "fpgen: unknown option %s\n", argv[i]);
      return 2;
    } else outDir = argv[i];
  }
  if (outDir.empty() || finger < 0 || impressions < 1 || impressions > 100 || width < 64 || height < 64 ||
      width > ma::kMaxImageSide || height > ma::kMaxImageSide || !(period >= 3.0 && period <= 30.0)) {
    std::fprintf(stderr,
                 "usage: fpgen [--finger N] [--impressions K] [--width W] [--height H] [--period P] [--truth] OUTDIR\n");
    return 2;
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
      if (!t) return 1;
      for (const fpgen::Point& p : fpgen::TruthMinutiae(f, im, 0)) std::fprintf(t, "%.1f %.1f\n", p.x, p.y);
      std::fclose(t);
    }
  }
  return 0;
}
