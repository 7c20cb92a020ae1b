// fwart: draws the hands page's pictures at build time with Cairo, so that
// the fingers lie under the hot spots of the string table.
//   fwart <output folder>
// Every picture is a 24-bit PNG on white, the colour the page keys out.
#include <cairo.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "artpng.h"
#include "cli.h"

namespace {

struct Rgb {
  double r, g, b;
};
Rgb Hex(unsigned v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }
const Rgb kSkin = Hex(0xF0C8A0);
const Rgb kSkinEdge = Hex(0xA86E48);
const Rgb kNail = Hex(0xF8E4D8);
const Rgb kMark = Hex(0xD02020);
const Rgb kMarkEdge = Hex(0x801010);
const Rgb kCursor = Hex(0x2A7F8F);
void Set(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

const fmcli::Program kProgram{"fwart",
                              "usage: fwart <output folder>\n"
                              "Draws the pictures of the finger wizard's hands page as PNG files into the\n"
                              "folder.\n"};

std::string gDir;

void Save(const char* name, int w, int h, const std::function<void(cairo_t*)>& draw) {
  fmart::SavePng(gDir + "/" + name, w, h, draw);
}

// NOLINTBEGIN(readability-magic-numbers): from here on the numbers are the
// pictures' geometry in pixels.
struct Tip {
  double x, y, baseX, baseY, width;
};

// A hand palm down: a palm and five fingers whose tips are the hot spots
// (finger centres of the string table), each reaching down into the palm.
void Hand(cairo_t* cr, const Tip (&tips)[5]) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The round end of a finger stops a few pixels above its hot spot, inside
  // the picture.
  auto top = [](const Tip& t) { return t.y + t.width / 2 - 4; };
  auto outline = [&](double extra) {
    for (const Tip& t : tips) {
      cairo_set_line_width(cr, t.width + extra);
      cairo_move_to(cr, t.x, top(t));
      cairo_line_to(cr, t.baseX, t.baseY);
      cairo_stroke(cr);
    }
    cairo_new_path(cr);
    cairo_arc(cr, 74, 140, 52 + extra / 2, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 40 - extra / 2, 140, 68 + extra, 60);
    cairo_fill(cr);
  };
  Set(cr, kSkinEdge);
  outline(2);
  Set(cr, kSkin);
  outline(0);
  Set(cr, kNail);
  for (const Tip& t : tips) {
    const double dx = t.baseX - t.x;
    const double dy = t.baseY - top(t);
    const double len = std::sqrt(dx * dx + dy * dy);
    cairo_arc(cr, t.x + dx / len * 4, top(t) + dy / len * 4, t.width / 4, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

// The pictures, the first that cannot be written ending the program.
void Draw() {
  // Left hand: little finger left, thumb right.
  const Tip left[5] = {{15, 43, 40, 120, 13},
                       {38, 19, 56, 110, 14},
                       {65, 6, 74, 110, 15},
                       {97, 11, 92, 112, 14},
                       {133, 77, 108, 150, 16}};
  // Right hand: thumb left, little finger right.
  const Tip right[5] = {{16, 78, 42, 150, 16},
                        {52, 13, 56, 112, 14},
                        {85, 8, 76, 110, 15},
                        {112, 20, 94, 110, 14},
                        {135, 45, 110, 120, 13}};
  Save("hand-left.png", 148, 200, [&](cairo_t* cr) { Hand(cr, left); });
  Save("hand-right.png", 148, 201, [&](cairo_t* cr) { Hand(cr, right); });
  Save("mark.png", 13, 13, [](cairo_t* cr) {
    cairo_arc(cr, 6.5, 6.5, 5.5, 0, 2 * M_PI);
    Set(cr, kMark);
    cairo_fill_preserve(cr);
    Set(cr, kMarkEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  // The finger cursor: a glow drawn behind the selected finger's tip.
  Save("cursor.png", 21, 31, [](cairo_t* cr) {
    Set(cr, kCursor);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 21);
    cairo_move_to(cr, 10.5, 10.5);
    cairo_line_to(cr, 10.5, 20.5);
    cairo_stroke(cr);
  });
  // The power-on list's images: a plain print (another user's), a print
  // with a green check (also in the passport), and a spare.
  auto print = [](cairo_t* cr) {
    cairo_set_line_width(cr, 1);
    Set(cr, kSkinEdge);
    for (double r = 2; r <= 6; r += 2) {
      cairo_arc(cr, 8, 9, r, M_PI, 2 * M_PI);
      cairo_stroke(cr);
    }
    cairo_rectangle(cr, 1.5, 9, 13, 5);
    cairo_stroke(cr);
  };
  Save("tbx-plain.png", 16, 16, print);
  Save("tbx-check.png", 16, 16, [&](cairo_t* cr) {
    print(cr);
    cairo_set_source_rgb(cr, 0.1, 0.6, 0.2);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, 3, 9);
    cairo_line_to(cr, 7, 13);
    cairo_line_to(cr, 14, 3);
    cairo_stroke(cr);
  });
  Save("tbx-other.png", 16, 16, [](cairo_t* cr) {
    Set(cr, kCursor);
    cairo_arc(cr, 8, 8, 5, 0, 2 * M_PI);
    cairo_fill(cr);
  });
}
// NOLINTEND(readability-magic-numbers)

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    gDir = fmcli::OutputFolder(args);
    Draw();
    return 0;
  });
}
