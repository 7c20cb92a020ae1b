// resart: draws the pictures of the resource modules at build time with
// Cairo, so the artwork is the project's own and reproducible from source.
//   resart <output folder>
// Every picture is a 24-bit PNG; the resource texts name them.
#include <cairo.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "artpng.h"
#include "cli.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};
Rgb Hex(unsigned v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

// The palette: a dark blue caption band, light bodies, readable dark text.
const Rgb kNavy = Hex(0x1F3A5F);
const Rgb kTeal = Hex(0x2A7F8F);
const Rgb kBody = Hex(0xF4F6F9);
const Rgb kLine = Hex(0xC5D0DC);
const Rgb kInk = Hex(0x202830);
const Rgb kSkin = Hex(0xF0C8A0);
const Rgb kSkinEdge = Hex(0xA86E48);
const Rgb kNail = Hex(0xF8E4D8);
const Rgb kGreen = Hex(0x2E8B57);
const Rgb kRed = Hex(0xC0392B);
const Rgb kOrange = Hex(0xE07A2F);
const Rgb kSensor = Hex(0x3C4450);
const Rgb kWhite = Hex(0xFFFFFF);
const Rgb kSlate = Hex(0x8FA3B8);      // the sensor's window, the dots of other steps
const Rgb kNavyPrint = Hex(0x2B4A72);  // a print faint on the navy band
const Rgb kPanel = Hex(0xDDE4EC);      // the bottom band of the wizard

// The animations' frame sizes, as their resource modules give them
// (ANIMATION 1, width, height).
constexpr int kFingerOnWidth = 86, kFingerOnHeight = 110;
constexpr int kMergeSize = 96;

// NOLINTBEGIN(readability-magic-numbers): from here to main the numbers are
// the pictures themselves (coordinates, sizes, strokes and shades in pixels
// of each drawing); a name for each would add nothing.

const fmcli::Program kProgram{"resart",
                              "usage: resart <output folder>\n"
                              "Draws the pictures of the resource modules as PNG files into the folder.\n"};

std::string gOut;

void Set(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void Ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
  cairo_restore(cr);
}

void Text(cairo_t* cr, double x, double y, const char* s, double size, bool bold, Rgb c) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  Set(cr, c);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s);
}

void CentredText(cairo_t* cr, double cx, double y, const char* s, double size, bool bold, Rgb c) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s, &e);
  Text(cr, cx - e.width / 2 - e.x_bearing, y, s, size, bold, c);
}

// A whorl of ridges in an oval pad: concentric ovals, each broken at a few
// places so that it reads as a print rather than as rings.
void Print(cairo_t* cr, double cx, double cy, double rx, double ry, Rgb c, double width) {
  cairo_save(cr);
  Ellipse(cr, cx, cy, rx, ry);
  cairo_clip(cr);
  Set(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double step = width * 2.2;
  int ring = 0;
  for (double r = step; r < std::max(rx, ry) * 1.5; r += step, ++ring) {
    const double gap = 0.5 + 0.35 * std::sin(ring * 1.7);
    const double start = ring * 2.39;
    cairo_save(cr);
    cairo_translate(cr, cx, cy + ry * 0.15);
    cairo_scale(cr, 1.0, 1.25);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, r, start + gap / std::max(1.0, r / 10), start + 2 * kPi - 0.25);
    cairo_restore(cr);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

// A finger pointing down, seen from above: skin, nail near the top end
// (the hand side is up), the pad at the tip.
void Finger(cairo_t* cr, double cx, double tipY, double w, double len, bool showPrint) {
  const double x = cx - w / 2, y = tipY - len;
  cairo_save(cr);
  RoundRect(cr, x, y - w, w, len + w, w / 2);
  Set(cr, kSkin);
  cairo_fill_preserve(cr);
  Set(cr, kSkinEdge);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  // Knuckle creases.
  cairo_set_line_width(cr, 1);
  for (double k : {0.35, 0.6}) {
    cairo_move_to(cr, x + w * 0.25, y + len * k);
    cairo_line_to(cr, x + w * 0.75, y + len * k);
  }
  cairo_stroke(cr);
  if (showPrint) {
    Print(cr, cx, tipY - w * 0.55, w * 0.38, w * 0.48, kSkinEdge, 0.8);
  } else {
    RoundRect(cr, x + w * 0.2, tipY - w * 0.95, w * 0.6, w * 0.75, w * 0.25);
    Set(cr, kNail);
    cairo_fill_preserve(cr);
    Set(cr, kSkinEdge);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

// The sensor: a dark body with its window and the small circle above it
// that the instructions name.
void Sensor(cairo_t* cr, double cx, double y, double w) {
  RoundRect(cr, cx - w / 2, y, w, w * 0.42, 5);
  Set(cr, kSensor);
  cairo_fill(cr);
  RoundRect(cr, cx - w * 0.32, y + w * 0.16, w * 0.64, w * 0.12, 2);
  Set(cr, kSlate);
  cairo_fill(cr);
  Ellipse(cr, cx, y - 7, 4, 4);
  Set(cr, kSensor);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

void Arrow(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c) {
  Set(cr, c);
  cairo_set_line_width(cr, 5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  const double a = std::atan2(y1 - y0, x1 - x0);
  cairo_move_to(cr, x1 + 4 * std::cos(a), y1 + 4 * std::sin(a));
  cairo_line_to(cr, x1 - 12 * std::cos(a - 0.6), y1 - 12 * std::sin(a - 0.6));
  cairo_line_to(cr, x1 - 12 * std::cos(a + 0.6), y1 - 12 * std::sin(a + 0.6));
  cairo_close_path(cr);
  cairo_fill(cr);
}

void Tick(cairo_t* cr, double cx, double cy, double s, Rgb c, double width) {
  Set(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, cx - s * 0.5, cy);
  cairo_line_to(cr, cx - s * 0.12, cy + s * 0.38);
  cairo_line_to(cr, cx + s * 0.55, cy - s * 0.4);
  cairo_stroke(cr);
}

void Cross(cairo_t* cr, double cx, double cy, double s, Rgb c, double width) {
  Set(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, cx - s / 2, cy - s / 2);
  cairo_line_to(cr, cx + s / 2, cy + s / 2);
  cairo_move_to(cr, cx + s / 2, cy - s / 2);
  cairo_line_to(cr, cx - s / 2, cy + s / 2);
  cairo_stroke(cr);
}

// The suite's mark: a print in a white disc.
void Logo(cairo_t* cr, double cx, double cy, double r) {
  Ellipse(cr, cx, cy, r, r);
  Set(cr, kWhite);
  cairo_fill(cr);
  Print(cr, cx, cy, r * 0.72, r * 0.8, kNavy, std::max(1.0, r / 14));
}

// The caption band: dark blue into teal, lighter at the top edge.
void Band(cairo_t* cr, double w, double h) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(p, 0, kNavy.r, kNavy.g, kNavy.b);
  cairo_pattern_add_color_stop_rgb(p, 1, kTeal.r, kTeal.g, kTeal.b);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_rectangle(cr, 0, h - 2, w, 2);
  Set(cr, kOrange);
  cairo_fill(cr);
}

void Body(cairo_t* cr, double w, double h) {
  cairo_rectangle(cr, 0, 0, w, h);
  Set(cr, kBody);
  cairo_fill(cr);
}

void Save(const char* name, int w, int h, const std::function<void(cairo_t*)>& draw) {
  fmart::SavePng(gOut + "/" + name, w, h, draw);
}

// ---- Skin ("ResKv") ----

void Skin() {
  // Banner of the error dialog and the logon windows (23504).
  Save("banner.png", 400, 48, [](cairo_t* cr) {
    Band(cr, 400, 48);
    Logo(cr, 26, 23, 16);
    Text(cr, 52, 30, "Fenmark", 17, true, kWhite);
  });
  // Caption window background (25002): the text and hint are drawn over it.
  Save("caption.png", 420, 64, [](cairo_t* cr) {
    Band(cr, 420, 64);
    Logo(cr, 34, 31, 22);
  });
  // The caption's mark alone (25008), drawn where the background is not
  // (high contrast): black is its see-through colour.
  Save("logo.png", 46, 46, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 46, 46);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    Logo(cr, 23, 23, 22);
  });
  // Contents-dialog background (25007): the middle rows repeat.
  Save("contents.png", 420, 60, [](cairo_t* cr) {
    Body(cr, 420, 60);
    cairo_rectangle(cr, 0, 0, 420, 1);
    Set(cr, kLine);
    cairo_fill(cr);
  });
  // Wizard frame bands (27024 to 27027) and step items (27028, 27029).
  Save("band-left.png", 168, 300, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 168, 300);
    Set(cr, kNavy);
    cairo_fill(cr);
    Print(cr, 84, 300, 70, 80, Hex(0x2B4A72), 3);
  });
  Save("band-top.png", 640, 64, [](cairo_t* cr) {
    Band(cr, 640, 64);
    Logo(cr, 36, 31, 22);
    Text(cr, 70, 40, "Fenmark", 22, true, kWhite);
  });
  // The right band continues the page to the frame's edge, in the page's
  // colour (27001).
  Save("band-right.png", 12, 300, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 12, 300);
    Set(cr, kBody);
    cairo_fill(cr);
  });
  Save("band-bottom.png", 640, 48, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 640, 48);
    Set(cr, Hex(0xDDE4EC));
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 0, 168, 48);
    Set(cr, kNavy);
    cairo_fill(cr);
    cairo_rectangle(cr, 168, 0, 472, 1);
    Set(cr, kLine);
    cairo_fill(cr);
  });
  Save("step-current.png", 160, 28, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 160, 28);
    Set(cr, kNavy);
    cairo_fill(cr);
    RoundRect(cr, 4, 2, 152, 24, 12);
    Set(cr, kTeal);
    cairo_fill(cr);
    Ellipse(cr, 16, 14, 4, 4);
    Set(cr, kOrange);
    cairo_fill(cr);
  });
  Save("step-other.png", 160, 28, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 160, 28);
    Set(cr, kNavy);
    cairo_fill(cr);
    Ellipse(cr, 16, 14, 3, 3);
    Set(cr, kSlate);
    cairo_fill(cr);
  });
}

// ---- Application skin ("ResKvApp") ----

void Welcome(cairo_t* cr, bool server) {
  Body(cr, 520, 210);
  Band(cr, 520, 56);
  Logo(cr, 32, 28, 20);
  Text(cr, 62, 36, "Fenmark", 20, true, kWhite);
  if (server) {
    // A small server: three stacked units with their lights.
    for (int i = 0; i < 3; ++i) {
      RoundRect(cr, 462, 10 + i * 12, 40, 10, 2);
      Set(cr, kWhite);
      cairo_fill(cr);
      Ellipse(cr, 494, 15 + i * 12, 2, 2);
      Set(cr, kGreen);
      cairo_fill(cr);
    }
    Text(cr, 330, 36, "Server passport", 12, false, kWhite);
  }
  cairo_rectangle(cr, 0, 209, 520, 1);
  Set(cr, kLine);
  cairo_fill(cr);
}

void App() {
  Save("welcome.png", 520, 210, [](cairo_t* cr) { Welcome(cr, false); });
  Save("welcome-server.png", 520, 210, [](cairo_t* cr) { Welcome(cr, true); });
}

// ---- Sensor dialogs ("sensorres") ----

// A hand seen palm down: the palm and five fingers, thumb on the inner side.
void Hand(cairo_t* cr, bool right) {
  cairo_save(cr);
  if (right) {
    cairo_translate(cr, 148, 0);
    cairo_scale(cr, -1, 1);
  }
  auto finger = [&](double x, double y, double w, double len, double angle) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    RoundRect(cr, -w / 2, -len, w, len + 20, w / 2);
    Set(cr, kSkin);
    cairo_fill_preserve(cr);
    Set(cr, kSkinEdge);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    RoundRect(cr, -w * 0.3, -len + 3, w * 0.6, w * 0.7, w * 0.25);
    Set(cr, kNail);
    cairo_fill(cr);
    cairo_restore(cr);
  };
  // Little, ring, middle, index (a left hand: thumb on the right).
  finger(22, 96, 17, 48, -0.22);
  finger(48, 78, 19, 62, -0.08);
  finger(76, 72, 20, 68, 0.04);
  finger(103, 80, 19, 60, 0.16);
  finger(112, 146, 20, 34, 0.75);
  RoundRect(cr, 12, 80, 108, 110, 30);
  Set(cr, kSkin);
  cairo_fill_preserve(cr);
  Set(cr, kSkinEdge);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void HintPicture(cairo_t* cr, const std::function<void(cairo_t*)>& draw) {
  cairo_rectangle(cr, 0, 0, 96, 96);
  Set(cr, kWhite);
  cairo_fill(cr);
  draw(cr);
}

void SensorRes() {
  // Verification background (111): its size is the dialog's.
  Save("verify.png", 360, 220, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 360, 220);
    Set(cr, kWhite);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 170, 360, 50);
    Set(cr, kBody);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 170, 360, 1);
    Set(cr, kLine);
    cairo_fill(cr);
  });
  // Enrolment background (112): a framed place on the left for the
  // animation and the pictures, white as they are.
  Save("enroll.png", 420, 300, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 420, 300);
    Set(cr, kWhite);
    cairo_fill(cr);
    RoundRect(cr, 18, 86, 110, 122, 8);
    Set(cr, kWhite);
    cairo_fill_preserve(cr);
    Set(cr, kLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The button band starts below the hint's 50-pixel text area (10,210),
    // whose white background would otherwise cover its top.
    cairo_rectangle(cr, 0, 260, 420, 40);
    Set(cr, kBody);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 260, 420, 1);
    Set(cr, kLine);
    cairo_fill(cr);
  });
  Save("hand-left.png", 148, 200, [](cairo_t* cr) { Hand(cr, false); });
  Save("hand-right.png", 148, 200, [](cairo_t* cr) { Hand(cr, true); });
  Save("finger.png", 64, 96, [](cairo_t* cr) { Finger(cr, 32, 92, 30, 64, true); });
  Save("sensor.png", 96, 64, [](cairo_t* cr) { Sensor(cr, 48, 22, 80); });
  // Progress before the first, second and third swipe (161, 163, 165).
  for (int done = 0; done < 3; ++done) {
    const std::string name = "progress" + std::to_string(done) + ".png";
    Save(name.c_str(), 200, 24, [done](cairo_t* cr) {
      cairo_rectangle(cr, 0, 0, 200, 24);
      Set(cr, kWhite);
      cairo_fill(cr);
      Set(cr, kLine);
      cairo_rectangle(cr, 40, 11, 120, 2);
      cairo_fill(cr);
      for (int i = 0; i < 3; ++i) {
        const double cx = 40 + 60 * i;
        Ellipse(cr, cx, 12, 10, 10);
        Set(cr, i < done ? kGreen : i == done ? kTeal : kWhite);
        cairo_fill_preserve(cr);
        Set(cr, i <= done ? (i < done ? kGreen : kTeal) : kLine);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        if (i < done) {
          Tick(cr, cx, 12, 10, kWhite, 2.5);
        } else {
          const char digit[2] = {static_cast<char>('1' + i), 0};
          CentredText(cr, cx, 17, digit, 12, true, i == done ? kWhite : kInk);
        }
      }
    });
  }
  // Hint and result pictures, all of the size of 176 (the picture area).
  Save("hint-swipe.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Sensor(c, 48, 66, 70);
      Finger(c, 48, 52, 24, 46, false);
      Arrow(c, 80, 14, 80, 58, kTeal);
    });
  });
  Save("hint-left.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Sensor(c, 48, 66, 70);
      Finger(c, 60, 56, 24, 46, false);
      Arrow(c, 40, 30, 8, 30, kOrange);
    });
  });
  Save("hint-right.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Sensor(c, 48, 66, 70);
      Finger(c, 36, 56, 24, 46, false);
      Arrow(c, 56, 30, 88, 30, kOrange);
    });
  });
  Save("hint-good.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Print(c, 42, 46, 26, 34, kInk, 1.4);
      Ellipse(c, 72, 70, 16, 16);
      Set(c, kGreen);
      cairo_fill(c);
      Tick(c, 72, 70, 16, kWhite, 3.5);
    });
  });
  Save("result-ok.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Ellipse(c, 48, 48, 40, 40);
      Set(c, kGreen);
      cairo_fill(c);
      Tick(c, 48, 50, 40, kWhite, 8);
    });
  });
  Save("result-fail.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Ellipse(c, 48, 48, 40, 40);
      Set(c, kRed);
      cairo_fill(c);
      Cross(c, 48, 48, 34, kWhite, 8);
    });
  });
  Save("hint-align.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Sensor(c, 48, 66, 70);
      Finger(c, 48, 56, 24, 46, false);
      Set(c, kOrange);
      cairo_set_line_width(c, 2);
      const double dash[] = {4, 3};
      cairo_set_dash(c, dash, 2, 0);
      cairo_move_to(c, 48, 2);
      cairo_line_to(c, 48, 94);
      cairo_stroke(c);
    });
  });
  Save("hint-slow.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Sensor(c, 40, 66, 64);
      Finger(c, 40, 52, 24, 46, false);
      // A clock face: take your time.
      Ellipse(c, 78, 22, 14, 14);
      Set(c, kOrange);
      cairo_set_line_width(c, 3);
      cairo_stroke(c);
      cairo_move_to(c, 78, 22);
      cairo_line_to(c, 78, 12);
      cairo_move_to(c, 78, 22);
      cairo_line_to(c, 85, 25);
      cairo_stroke(c);
    });
  });
  Save("hint-retry.png", 96, 96, [](cairo_t* cr) {
    HintPicture(cr, [](cairo_t* c) {
      Set(c, kOrange);
      cairo_set_line_width(c, 8);
      cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
      cairo_new_sub_path(c);
      cairo_arc(c, 48, 50, 30, -kPi * 0.35, kPi * 1.45);
      cairo_stroke(c);
      cairo_move_to(c, 74, 8);
      cairo_line_to(c, 84, 36);
      cairo_line_to(c, 56, 32);
      cairo_close_path(c);
      cairo_fill(c);
    });
  });
}

// ---- Animations ----

// Finger on the sensor (86 x 110): the finger comes down onto the small
// circle, presses, and swipes down across the sensor's window.
void FingerOn() {
  constexpr int kFrames = 12;
  for (int f = 0; f < kFrames; ++f) {
    const std::string name = "fon" + std::to_string(f) + ".png";
    Save(name.c_str(), kFingerOnWidth, kFingerOnHeight, [f](cairo_t* cr) {
      cairo_rectangle(cr, 0, 0, kFingerOnWidth, kFingerOnHeight);
      Set(cr, kWhite);
      cairo_fill(cr);
      Sensor(cr, 43, 70, 66);
      // Tip positions: down to the circle (y 63) in four frames, a pause,
      // then across the window to y 86, then off again.
      static const double kTip[kFrames] = {14, 30, 46, 60, 63, 63, 68, 74, 80, 86, 86, 40};
      const bool touching = f >= 4 && f <= 10;
      if (touching) {
        Ellipse(cr, 43, 80, 26, 6);
        Set(cr, kGreen, 0.35);
        cairo_fill(cr);
      }
      Finger(cr, 43, kTip[f], 24, 50, false);
      if (f >= 5 && f <= 9) Arrow(cr, 76, 56, 76, 94, kTeal);
    });
  }
}

// Merging (96 x 96): three prints move together and become one, which is
// then marked good.
void Merge() {
  constexpr int kFrames = 10;
  for (int f = 0; f < kFrames; ++f) {
    const std::string name = "merge" + std::to_string(f) + ".png";
    Save(name.c_str(), kMergeSize, kMergeSize, [f](cairo_t* cr) {
      cairo_rectangle(cr, 0, 0, kMergeSize, kMergeSize);
      Set(cr, kWhite);
      cairo_fill(cr);
      const double t = std::min(1.0, f / 6.0);  // 0 apart .. 1 together
      if (f < 7) {
        const double start[3][2] = {{24, 26}, {72, 26}, {48, 72}};
        for (const auto& s : start) {
          const double x = s[0] + (48 - s[0]) * t, y = s[1] + (48 - s[1]) * t;
          Ellipse(cr, x, y, 16, 20);
          Set(cr, kBody);
          cairo_fill(cr);
          Print(cr, x, y, 14, 18, kInk, 1);
        }
      } else {
        Ellipse(cr, 48, 46, 24, 30);
        Set(cr, kWhite);
        cairo_fill(cr);
        Print(cr, 48, 46, 22, 28, kNavy, 1.3);
        if (f >= 8) {
          Ellipse(cr, 72, 72, 13, 13);
          Set(cr, kGreen);
          cairo_fill(cr);
          Tick(cr, 72, 72, 13, kWhite, 3);
        }
      }
    });
  }
}

// NOLINTEND(readability-magic-numbers)

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    gOut = fmcli::OutputFolder(args);
    Skin();
    App();
    SensorRes();
    FingerOn();
    Merge();
    return 0;
  });
}
