// fpgen: writes synthetic fingerprint impressions as 8-bit binary PGM.
// A test and demo tool: the fingers are made up, not real prints.
//
//   fpgen [--finger N] [--impressions K] [--width W] [--height H]
//         [--period P] [--truth] OUTDIR
// writes OUTDIR/<finger>_<impression>.pgm (impressions counted from 1), and
// with --truth also OUTDIR/<finger>_<impression>.txt with one "x y" line per
// inserted minutia. OUTDIR is created when missing.
#include <cerrno>
#include <cstdio>
#include <string>

#include "cli.h"
#include "matchalg/image.h"
#include "synth.h"

namespace {

// The defaults quoted here come from the kTypical constants and the initial values in Generate,
// and the limits from its Parse calls, so they must be changed together.
constexpr fmcli::Program kProgram{
    "fpgen",
    "usage: fpgen [--finger N] [--impressions K] [--width W] [--height H] [--period P] [--truth] OUTDIR\n"
    "Writes made-up fingerprint impressions as 8-bit binary PGM files\n"
    "OUTDIR/<finger>_<impression>.pgm (OUTDIR is created when missing).\n"
    "  --finger N       which made-up finger (default 1)\n"
    "  --impressions K  how many impressions, 1 to 100 (default 1)\n"
    "  --width W        image width in pixels, 64 and up (default 388, a 500 dpi capture)\n"
    "  --height H       image height in pixels, 64 and up (default 374)\n"
    "  --period P       ridge period in pixels, 3 to 30 (default 9)\n"
    "  --truth          also write OUTDIR/<finger>_<impression>.txt, one \"x y\" line\n"
    "                   per minutia put into the impression\n"};

// The margin of 0 keeps minutiae right up to the image border; those that this impression moves
// off the image or outside its footprint are left out, so two impressions of one finger may list
// different numbers.
void WriteTruth(const std::string& path, const fpgen::Finger& f, const fpgen::Impression& im) {
  std::FILE* t = std::fopen(path.c_str(), "w");
  if (!t) throw fmcli::Failure("cannot write '" + path + "': " + fmcli::SystemText(errno));
  bool ok = true;
  for (const fpgen::Point& p : fpgen::TruthMinutiae(f, im, 0))
    if (std::fprintf(t, "%.1f %.1f\n", p.x, p.y) < 0) ok = false;
  // Output is buffered, so a full disk may only show up when fclose flushes it; its result
  // therefore counts as much as that of each fprintf.
  if (std::fclose(t) != 0) ok = false;
  if (!ok) throw fmcli::Failure("cannot write '" + path + "': " + fmcli::SystemText(errno));
}

int Generate(const std::vector<std::string>& args) {
  int64_t finger = 1, impressions = 1, width = fpgen::kTypicalWidth, height = fpgen::kTypicalHeight;
  double period = fpgen::kTypicalPeriod;
  bool truth = false;
  std::string outDir;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i past the value, so the loop does not take it for OUTDIR.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw fmcli::UsageError(a + " needs a value");
      return args[++i];
    };
    if (fmcli::IsHelp(a))
      throw fmcli::HelpRequested{};
    else if (a == "--finger")
      finger = fmcli::ParseInteger(a, value(), 0, INT64_MAX);
    else if (a == "--impressions")
      impressions = fmcli::ParseInteger(a, value(), 1, 100);
    else if (a == "--width")
      width = fmcli::ParseInteger(a, value(), 64, ma::kMaxImageSide);
    else if (a == "--height")
      height = fmcli::ParseInteger(a, value(), 64, ma::kMaxImageSide);
    else if (a == "--period")
      period = fmcli::ParseNumber(a, value(), 3.0, 30.0);
    else if (a == "--truth")
      truth = true;
    else if (a.size() > 1 && a[0] == '-')
      throw fmcli::UnknownArgument(a);
    else if (!outDir.empty())
      throw fmcli::UnknownArgument(a);
    else
      outDir = a;
  }
  if (outDir.empty()) throw fmcli::UsageError("the output folder OUTDIR is missing");
  // Comes after all arguments have been checked, so a mistyped option creates no folder.
  fmcli::MakeFolders(outDir);
  // Made once and shared by all impressions, which is what makes them prints of the same finger.
  // The same number gives the same finger only with equal width, height and period.
  const fpgen::Finger f = fpgen::MakeFinger(static_cast<uint64_t>(finger), static_cast<int>(width),
                                            static_cast<int>(height), period);
  for (int64_t k = 0; k < impressions; ++k) {
    // Index 0 gives the undisturbed print; later ones are turned, shifted, warped and made
    // noisier, each in a way fixed by finger and index.
    const fpgen::Impression im = fpgen::MakeImpression(static_cast<uint64_t>(finger), static_cast<int>(k));
    ma::GreyImage img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    // k stays below 100, so the noise seeds of neighbouring fingers do not meet: finger 2 uses
    // 2000 to 2099, finger 3 starts at 3000.
    img.pixels = fpgen::Render(f, im, static_cast<uint64_t>(finger) * 1000 + static_cast<uint64_t>(k));
    const std::string base = outDir + "/" + std::to_string(finger) + "_" + std::to_string(k + 1);
    // Cleared so that a failure of WritePgm that sets no errno is reported without the reason of
    // some earlier call.
    errno = 0;
    if (!ma::WritePgm(base + ".pgm", img))
      throw fmcli::Failure("cannot write '" + base + ".pgm'" +
                           (errno ? ": " + fmcli::SystemText(errno) : ""));
    if (truth) WriteTruth(base + ".txt", f, im);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Generate); }
