// fpview: shows each stage of the image pipeline for one 8-bit PGM image.
//   fpview IMAGE.pgm OUTPREFIX
// writes OUTPREFIX-dirs.png (block directions over the image, background
// blocks shaded), OUTPREFIX-binary.png (the ridge image the extraction
// traces) and OUTPREFIX-minutiae.png (red: ending-like, blue:
// bifurcation-like, with a tick along the direction code). Prints the
// consolidation value and the minutiae. The folder of OUTPREFIX is created
// when missing.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "matchalg/image.h"
#include "matchalg/pipeline.h"

namespace {

// Turns the result of one extraction run into three pictures and a text listing. View checks the
// arguments, reads the image and runs the extraction once. It then draws on separate Rgb canvases,
// so the direction strokes and the minutia marks don't overlay each other. WritePng is called only
// after the drawing and printing are done. Errors travel as fmcli exceptions thrown from View or
// WritePng.
constexpr fmcli::Program kProgram{
    "fpview",
    "usage: fpview IMAGE.pgm OUTPREFIX\n"
    "Runs the image pipeline on one 8-bit binary PGM image and writes its stages as\n"
    "pictures: OUTPREFIX-dirs.png (block directions), OUTPREFIX-binary.png (the\n"
    "ridge image) and OUTPREFIX-minutiae.png (red: ending-like, blue:\n"
    "bifurcation-like). Prints the minutiae and the consolidation value.\n"
    "The folder of OUTPREFIX is created when missing.\n"};

struct Rgb {
  int w, h;
  std::vector<uint8_t> px;
  // The cast comes before the multiplication, so the byte count is computed in size_t and not in
  // int. The pixels start at zero, which is black.
  Rgb(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 3) {}
  void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // Points outside the picture are dropped, so callers may draw across the border: a ring of
    // radius 4 around x = 2 simply loses its points at x = -2.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  void Line(double x0, double y0, double x1, double y1, uint8_t r, uint8_t g, uint8_t b) {
    // The step count exceeds the longer side, so neighbouring samples are less than a pixel apart
    // and leave no gaps. From (0,0) to (10,0), n is 11 and the step 10/11. The added 1 also keeps
    // n above zero when both ends coincide.
    const int n = static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
    for (int i = 0; i <= n; ++i)
      Set(static_cast<int>(std::lround(x0 + (x1 - x0) * i / n)),
          static_cast<int>(std::lround(y0 + (y1 - y0) * i / n)), r, g, b);
  }
};

Rgb FromGrey(const std::vector<uint8_t>& g, int w, int h) {
  Rgb o(w, h);
  // The loop is bounded by g and not by the canvas, so g may hold at most w * h values.
  for (size_t i = 0; i < g.size(); ++i) o.px[i * 3] = o.px[i * 3 + 1] = o.px[i * 3 + 2] = g[i];
  return o;
}

void WritePng(const std::string& path, const Rgb& img) {
  const auto fail = [&](int err) {
    throw fmcli::Failure("cannot write '" + path + "'" + (err ? ": " + fmcli::SystemText(err) : ""));
  };
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail(errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back here, where setjmp then returns non-zero, so failures
  // in the calls below also end in this cleanup. errno is saved first because the cleanup calls
  // can change it.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    const int err = errno;
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::remove(path.c_str());
    fail(err);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.h; ++y)
    png_write_row(png, const_cast<png_bytep>(&img.px[static_cast<size_t>(y) * img.w * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so a full disk can first show up here.
  errno = 0;
  if (std::fclose(f) != 0) fail(errno);
}

int View(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (fmcli::IsHelp(a))
      throw fmcli::HelpRequested{};
    else if (a.size() > 1 && a[0] == '-')
      throw fmcli::UnknownArgument(a);
  if (args.size() < 2) throw fmcli::UsageError("IMAGE.pgm and OUTPREFIX are needed");
  if (args.size() > 2) throw fmcli::UnknownArgument(args[2]);
  const std::string& image = args[0];
  const std::string& prefix = args[1];
  // ReadPgm only answers yes or no, so this earlier check supplies the system's reason for an
  // unreadable file.
  if (access(image.c_str(), R_OK) != 0)
    throw fmcli::Failure("cannot read '" + image + "': " + fmcli::SystemText(errno));
  ma::GreyImage in;
  if (!ma::ReadPgm(image, in)) throw fmcli::Failure("'" + image + "' is not an 8-bit binary PGM image");
  fmcli::MakeFoldersFor(prefix + "-dirs.png");
  auto out = std::make_unique<ma::ExtractionOutput>();
  const int score = ma::ExtractMinutiae(in.pixels.data(), in.pixels.size(), in.width, in.height, *out);
  if (score < 0) throw fmcli::Failure("the extraction failed (" + std::to_string(score) + ")");
  const int w = in.width, h = in.height;
  // Directions: ridge direction code c runs at c * 22.5 degrees from vertical.
  Rgb dirs = FromGrey(in.pixels, w, h);
  for (int r = 0; r < out->map.rows; ++r)
    for (int c = 0; c < out->map.cols; ++c) {
      const int d = out->map.At(r, c);
      const int cx = 7 + ma::kBlock * c, cy = 7 + ma::kBlock * r;
      // Codes 0 to 7 are directions; from 8 up the block gets diagonal yellow stripes, one pixel
      // in four, which leave the image visible.
      if (d >= 8) {
        for (int y = cy - 7; y < cy + 7; ++y)
          for (int x = cx - 7; x < cx + 7; ++x)
            if (x >= 0 && y >= 0 && x < w && y < h && ((x + y) & 3) == 0) dirs.Set(x, y, 255, 200, 0);
        continue;
      }
      // Code 4 gives 90 degrees, a level stroke from cx - 6 to cx + 6.
      const double th = d * M_PI / 8.0;
      dirs.Line(cx - 6 * std::sin(th), cy - 6 * std::cos(th), cx + 6 * std::sin(th), cy + 6 * std::cos(th), 0,
                160, 0);
    }
  std::vector<uint8_t> bin(out->work.size());
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = out->work[i] ? 0 : 255;
  Rgb binary = FromGrey(bin, w, h);
  Rgb marks = FromGrey(in.pixels, w, h);
  // Steps for the eight codes, clockwise on screen as y grows downwards: 0 is up, 2 right, 4 down.
  static const int kVx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, kVy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  int kept = 0;
  for (int i = 0; i < out->count; ++i) {
    const ma::Minutia& m = out->minutiae[i];
    // Entries of kind 0 are neither drawn, printed nor counted in kept.
    if (m.kind == 0) continue;
    ++kept;
    const uint8_t r = m.kind == 1 ? 230 : 0, b = m.kind == 1 ? 0 : 230;
    for (int a = 0; a < 24; ++a)
      marks.Set(m.x + static_cast<int>(std::lround(4 * std::cos(a * M_PI / 12))),
                m.y + static_cast<int>(std::lround(4 * std::sin(a * M_PI / 12))), r, 0, b);
    marks.Line(m.x, m.y, m.x + 10 * kVx[m.directionCode & 7], m.y + 10 * kVy[m.directionCode & 7], r, 0, b);
    std::printf("%d %d kind %d code %d angle %.3f\n", m.x, m.y, m.kind, m.directionCode, m.angle);
  }
  std::printf("consolidation %d, minutiae %d, removed at the boundary %d\n", score, kept,
              out->boundaryDeleted);
  WritePng(prefix + "-dirs.png", dirs);
  WritePng(prefix + "-binary.png", binary);
  WritePng(prefix + "-minutiae.png", marks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, View); }
