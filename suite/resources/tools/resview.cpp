// resview: renders the resource modules' dialogs, pictures and animations
// to PNG files, each dialog with its skin as the owning window draws it, so
// that a person can look at the resources without the rest of the suite.
// In high contrast (FM_UI_HIGH_CONTRAST=1) it draws them as the suite's
// dialogs then do: no skin, every surface in the system's colours, labels as
// their statics, the skin's mark alone where a banner stood.
//   resview <output folder>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "ResourceManager.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "plat/module.h"
#include "plat/uiauto.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"

using namespace plat;

namespace {

constexpr fmcli::Program kProgram{"resview",
                                  "usage: resview <output folder>\n"
                                  "Renders dialogs, pictures and animation frames of the resource modules\n"
                                  "\"ResKv\", \"ResKvApp\" and \"sensorres\" to PNG files in the folder and\n"
                                  "names each file it writes. With FM_UI_HIGH_CONTRAST=1 they are drawn\n"
                                  "as the suite shows them in high contrast.\n"};

// The resources shown, by the ids their modules give them.
// "ResKv": the caption window, and the mark that stands alone in high
// contrast (where each window draws it).
constexpr int kCaptionDialog = 25003, kCaptionText = 1012, kCaptionHint = 1013;
constexpr uint32_t kMarkBitmap = 25008;
constexpr POINT kCaptionMarkAt{11, 8}, kWizardMarkAt{13, 8}, kWelcomeMarkAt{9, 5};
constexpr uint32_t kStrCaptionTitle = 23504;
constexpr uint32_t kCaptionLayout = 25000, kCaptionTextFont = 25001, kCaptionBitmap = 25002,
                   kCaptionTextPos = 25002, kCaptionHintFont = 25003, kCaptionHintPos = 25004;
// "ResKv": the user id and password dialog and the parameter dialog.
constexpr int kUserIdDialog = 25004, kParamDialog = 25005;
constexpr uint32_t kContentsBitmap = 25007, kContentsLayout = 25010, kUserIdLabelFont = 25011,
                   kParamLabelFont = 25017;
constexpr int kUserLabel = 1005, kUserEdit = 1006, kUserAddText = 1008, kPasswordEdit = 1009,
              kPasswordLabel = 1010, kIndicator = 1014, kParamValue = 1016, kParamLabel = 1017,
              kParamAddText = 1018;
// "ResKv": the wizard frame: four bands (left, top, right, bottom) with
// their layouts, the step items, fonts and places, the button texts.
constexpr uint32_t kBands = 4, kWizardBands = 27024, kWizardBandLayouts = 27017;
constexpr uint32_t kWizardColour = 27001, kWizardButtonRow = 27005, kWizardCurrentFont = 27006,
                   kWizardOtherFont = 27007, kWizardSteps = 27008, kWizardStepText = 27009,
                   kWizardButtonTexts = 27010, kWizardCurrentStep = 27028, kWizardOtherStep = 27029;
// "ResKvApp": the Welcome dialog of a server passport.
constexpr uint32_t kWelcomeServerBitmap = 28002, kWelcomeText = 28006, kWelcomeFont = 28012,
                   kWelcomeUserBox = 28014, kWelcomeDomainBox = 28015;
// "sensorres": the enrolment and verification dialogs and their pictures.
constexpr int kEnrolmentDialog = 101, kVerificationDialog = 102;
constexpr uint32_t kVerifyBitmap = 111, kEnrollBitmap = 112, kHandLeftBitmap = 114, kHandRightBitmap = 115,
                   kFingerBitmap = 116, kProgress1Bitmap = 163, kHintSwipeBitmap = 174, kHintGoodBitmap = 176,
                   kResultOkBitmap = 177, kSensorBitmap = 180;
constexpr uint32_t kStrCancel = 501, kPictureAreaPos = 511, kButtonRowPos = 513, kHintPicturePos = 514,
                   kProgressPos = 518, kCancelPos = 520, kEnrolmentLayout = 521, kHintTextPos = 524,
                   kVerifyHintPos = 525, kTitlePos = 526, kTextFont = 527, kInstructionPos = 528,
                   kInstructionSize = 529;

// Stand-ins the tool draws where the owning window would: push buttons of
// the usual size, text boxes, the fill behind the wizard's buttons.
constexpr int kButtonWidth = 75, kButtonHeight = 23;
constexpr int kWizardButtons = 4, kWizardStepCount = 4;
constexpr unsigned kFallbackColour = 0xC0C0C0, kButtonFace = 0xEEEEEE, kWhiteColour = 0xFFFFFF;
constexpr int kTitleHeight = 40, kHintHeight = 50, kVerifyHintHeight = 20, kVerifyHintRoom = 20,
              kButtonBelow = 7;
constexpr int kBoxWidth = 165, kBoxHeight = 21, kBoxInset = 4, kLabelGap = 2;
constexpr int kAnimationHostWidth = 120, kAnimationHostHeight = 130;  // room for the larger clip
constexpr int kAnimationControl = 1002;
constexpr int kPictureMargin = 10;  // around and between the pictures side by side

using Painter = std::function<void(HWND, HDC)>;

std::map<HWND, Painter>& Painters() {
  static std::map<HWND, Painter> m;
  return m;
}

bool Contrast() { return IsHighContrast(); }

// The colour a font draws in: its own on the skin, the system's text colour
// in high contrast.
COLORREF TextColour() { return Contrast() ? GetSysColor(COLOR_BTNTEXT) : Font::kSpecColour; }

intptr_t SkinProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_INITDIALOG) {
    Painters()[h] = *reinterpret_cast<Painter*>(l);
    return 1;
  }
  if (msg == WM_ERASEBKGND) {
    auto it = Painters().find(h);
    if (it == Painters().end()) return 0;
    it->second(h, static_cast<HDC>(w));
    return 1;
  }
  if (msg == WM_CTLCOLORSTATIC) {
    // Labels stand on the skin, as the skinned dialogs draw them; in high
    // contrast on the system's face, in its text colour.
    SetBkMode(static_cast<HDC>(w), TRANSPARENT);
    if (Contrast()) SetTextColor(static_cast<HDC>(w), GetSysColor(COLOR_BTNTEXT));
    return static_cast<intptr_t>(GetStockObject(NULL_BRUSH));
  }
  return 0;
}

LRESULT CanvasProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(h, &ps);
    auto it = Painters().find(h);
    if (it != Painters().end()) it->second(h, dc);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProc(h, msg, w, l);
}

std::string gOut;
std::vector<std::string> gWritten;

void Render(HWND h, const std::string& name) {
  uiauto::Pump();
  const std::string path = gOut + "/" + name;
  if (!uiauto::RenderPng(h, path)) throw fmcli::Failure("cannot render " + path);
  gWritten.push_back(path);
}

void SetClientSize(HWND h, int w, int ht) {
  RECT wr{}, cr{};
  GetWindowRect(h, &wr);
  GetClientRect(h, &cr);
  SetWindowPos(h, 0, 0, 0, w + (wr.right - wr.left) - cr.right, ht + (wr.bottom - wr.top) - cr.bottom,
               SWP_NOMOVE | SWP_NOZORDER);
}

// A layout point "x,y" of a module.
POINT Pt(HINSTANCE m, uint32_t id) {
  POINT p{};
  int x = 0, y = 0;
  if (std::sscanf(LoadString(m, id).c_str(), "%i,%i", &x, &y) == 2) p = {x, y};
  return p;
}

Bitmap::RepeatInfo Layout(HINSTANCE m, uint32_t id) {
  Bitmap::RepeatInfo r;
  r.Parse(LoadString(m, id).c_str());
  return r;
}

void Fill(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void FillFace(HDC dc, const RECT& r) { Fill(dc, r, GetSysColor(COLOR_BTNFACE)); }

void Write(HDC dc, const Font& f, RECT r, const std::string& text, uint32_t format) {
  f.Draw(dc, r, text.c_str(), format, TextColour());
}

// A picture of a dialog; in high contrast its pale surround takes the
// system's face, as the sensor dialogs draw theirs.
void DrawPicture(HDC dc, const Bitmap& b, POINT at) {
  b.Draw(dc, at);
  if (!Contrast()) return;
  const SIZE size = b.GetSize();
  const RECT area{at.x, at.y, at.x + size.cx, at.y + size.cy};
  FillSurround(dc, &area, GetSysColor(COLOR_BTNFACE));
}

Bitmap& Mark(HINSTANCE skin) {
  static Bitmap mark;
  if (!mark.GetHandle()) mark.Load(kMarkBitmap, skin);
  return mark;
}

// A push button of the usual size on a window drawn in high contrast: the
// window system draws it in the scheme, where the skin's pictures show a
// painted one.
void Button(HWND parent, const std::string& text, const RECT& r) {
  CreateWindowEx(0, "Button", text, WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 parent, 0, nullptr, nullptr);
}

HWND Dialog(HINSTANCE m, int id, Painter* painter) {
  HWND h = CreateDialogParam(m, id, 0, SkinProc, reinterpret_cast<LPARAM>(painter));
  if (!h) throw fmcli::Failure("dialog " + std::to_string(id) + " cannot be created");
  ShowWindow(h, SW_SHOW);
  return h;
}

HWND Canvas(const std::string& title, int w, int h, Painter painter) {
  HWND c =
      CreateWindowEx(0, "ResviewCanvas", title, WS_POPUP | WS_VISIBLE, 0, 0, w, h, 0, 0, nullptr, nullptr);
  if (!c) throw fmcli::Failure("cannot create a window");
  Painters()[c] = std::move(painter);
  InvalidateRect(c, nullptr, true);
  return c;
}

// The caption window with its band, title, text and wait hint.
void Caption(HINSTANCE skin) {
  static Bitmap bg;
  static Font text, hint;
  bg.Load(kCaptionBitmap, skin);
  text.Create(LoadString(skin, kCaptionTextFont).c_str());
  hint.Create(LoadString(skin, kCaptionHintFont).c_str());
  Painter p = [skin](HWND h, HDC dc) {
    RECT r{};
    GetClientRect(h, &r);
    if (Contrast()) {
      // The statics show the texts; the mark is drawn on its own.
      FillFace(dc, r);
      Mark(skin).DrawTransparent(dc, kCaptionMarkAt);
      return;
    }
    bg.DrawRepeat(dc, {0, 0}, {r.right, r.bottom}, Layout(skin, kCaptionLayout));
    int x = 0, y = 0;
    unsigned align = 0;
    std::sscanf(LoadString(skin, kCaptionTextPos).c_str(), "%d,%d;%x", &x, &y, &align);
    text.DrawAt(dc, {x, y, 0, 0}, "Place your finger on the reader");
    std::sscanf(LoadString(skin, kCaptionHintPos).c_str(), "%d,%d;%x", &x, &y, &align);
    hint.DrawAt(dc, {x, y, 0, 0}, "Please wait...");
  };
  HWND h = Dialog(skin, kCaptionDialog, &p);
  SetWindowText(h, LoadString(skin, kStrCaptionTitle));
  if (Contrast()) {
    // The window keeps its template's size; the heading keeps the skin's
    // face and weight.
    SetDlgItemText(h, kCaptionText, "Place your finger on the reader");
    SetDlgItemText(h, kCaptionHint, "Please wait...");
    SendMessage(GetDlgItem(h, kCaptionText), WM_SETFONT, static_cast<WPARAM>(text.GetHandle()), 0);
  } else {
    ShowWindow(GetDlgItem(h, kCaptionText), SW_HIDE);
    ShowWindow(GetDlgItem(h, kCaptionHint), SW_HIDE);
    SetClientSize(h, bg.GetSize().cx, bg.GetSize().cy);
  }
  Render(h, "reskv-caption-25003.png");
  DestroyWindow(h);
}

// A control's rectangle in its dialog's client coordinates.
RECT ItemRect(HWND dlg, int id) {
  RECT r{}, d{};
  GetWindowRect(GetDlgItem(dlg, id), &r);
  GetWindowRect(dlg, &d);
  RECT c{};
  GetClientRect(dlg, &c);
  const int frameX = ((d.right - d.left) - c.right) / 2;
  const int frameY = (d.bottom - d.top) - c.bottom - frameX;
  return {r.left - d.left - frameX, r.top - d.top - frameY, r.right - d.left - frameX,
          r.bottom - d.top - frameY};
}

// A contents dialog on the contents background, fitted to its width, with
// its labels painted in the label font over the skin, as the dialogs do
// when high contrast is off; in high contrast on the system's face at the
// template's size, the labels their statics. The keyboard indicator's
// place stays empty.
// labels: (static whose text and left edge it is, field whose rows and left
// edge bound it). With a row, the parameter dialog's first row is made from
// its two placeholders.
void Contents(HINSTANCE skin, int id, const std::vector<std::pair<int, int>>& labels,
              const std::vector<int>& hidden, bool row, const std::string& name) {
  Bitmap bg;
  Font font;
  std::vector<std::pair<RECT, std::string>> painted;
  bg.Load(kContentsBitmap, skin);
  font.Create(LoadString(skin, id == kUserIdDialog ? kUserIdLabelFont : kParamLabelFont).c_str());
  Painter p = [&](HWND h, HDC dc) {
    RECT r{};
    GetClientRect(h, &r);
    if (Contrast()) {
      FillFace(dc, r);
      return;
    }
    bg.DrawRepeat(dc, {0, 0}, {r.right, r.bottom}, Layout(skin, kContentsLayout));
    for (const auto& [rect, text] : painted) font.Draw(dc, rect, text.c_str(), DT_WORDBREAK | DT_VCENTER);
  };
  HWND h = Dialog(skin, id, &p);
  if (!Contrast()) {
    for (const auto& [label, field] : labels) {
      const RECT l = ItemRect(h, label), f = ItemRect(h, field);
      painted.push_back({RECT{l.left, f.top, f.left, f.bottom}, GetWindowText(GetDlgItem(h, label))});
      ShowWindow(GetDlgItem(h, label), SW_HIDE);
    }
  }
  if (row) {
    const RECT l = ItemRect(h, kParamLabel);
    if (Contrast()) {
      CreateWindowEx(0, "Static", "&Server:", WS_CHILD | WS_VISIBLE, l.left, l.top, l.right - l.left,
                     l.bottom - l.top, h, 0, nullptr, nullptr);
    } else {
      painted.push_back({l, "&Server:"});
    }
    const RECT v = ItemRect(h, kParamValue);
    CreateWindowEx(WS_EX_CLIENTEDGE, "Edit", "tokens.example.org", WS_CHILD | WS_VISIBLE | WS_TABSTOP, v.left,
                   v.top, v.right - v.left, v.bottom - v.top, h, 0, nullptr, nullptr);
  }
  for (int hide : hidden) ShowWindow(GetDlgItem(h, hide), SW_HIDE);
  RECT r{};
  GetClientRect(h, &r);
  if (!Contrast()) SetClientSize(h, bg.GetSize().cx, r.bottom);
  InvalidateRect(h, nullptr, true);
  Render(h, name);
  DestroyWindow(h);
  Painters().erase(h);
}

// The wizard frame's skin: the four bands around an empty page, the steps
// view with one current step, and the button texts. In high contrast, as
// the frame draws then: the system's face with the skin's mark in the
// banner's place, the current step highlighted, the others plain text.
void Wizard(HINSTANCE skin) {
  static Bitmap band[kBands], current, other;
  for (uint32_t i = 0; i < kBands; ++i) band[i].Load(kWizardBands + i, skin);
  current.Load(kWizardCurrentStep, skin);
  other.Load(kWizardOtherStep, skin);
  const SIZE l = band[0].GetSize(), t = band[1].GetSize(), b = band[3].GetSize(), r = band[2].GetSize();
  const int w = t.cx, h = t.cy + l.cy + b.cy;
  // The button row as the frame lays it out: spaced buttons centred under
  // the page area.
  std::vector<std::pair<RECT, std::string>> buttons;
  {
    int mins = 0, between = 0, side = 0, gap[3] = {}, above = 0, below = 0;
    std::sscanf(LoadString(skin, kWizardButtonRow).c_str(), "%d,%d;%d,%d,%d,%d;%d,%d", &mins, &between, &side,
                &gap[0], &gap[1], &gap[2], &above, &below);
    const int pageW = w - l.cx - r.cx;
    int x = l.cx + (pageW - (kWizardButtons * kButtonWidth + gap[0] + gap[1] + gap[2])) / 2;
    const int by = h - b.cy + above;
    for (int i = 0; i < kWizardButtons; ++i) {
      buttons.emplace_back(RECT{x, by, x + kButtonWidth, by + kButtonHeight},
                           LoadString(skin, kWizardButtonTexts + i));
      if (i < kWizardButtons - 1) x += kButtonWidth + gap[i];
    }
  }
  HWND c = Canvas("wizard", w, h, [skin, l, t, b, r, w, h, buttons](HWND, HDC dc) {
    const bool contrast = Contrast();
    if (contrast) {
      FillFace(dc, {0, 0, w, h});
      Mark(skin).DrawTransparent(dc, kWizardMarkAt);
    } else {
      unsigned colour = kFallbackColour;
      std::sscanf(LoadString(skin, kWizardColour).c_str(), "%x", &colour);
      Fill(dc, {0, 0, w, h}, colour);
      band[0].DrawRepeat(dc, {0, t.cy}, {l.cx, l.cy}, Layout(skin, kWizardBandLayouts));
      band[1].DrawRepeat(dc, {0, 0}, {w, t.cy}, Layout(skin, kWizardBandLayouts + 1));
      band[2].DrawRepeat(dc, {w - r.cx, t.cy}, {r.cx, l.cy}, Layout(skin, kWizardBandLayouts + 2));
      band[3].DrawRepeat(dc, {0, h - b.cy}, {w, b.cy}, Layout(skin, kWizardBandLayouts + 3));
    }
    Font cur, oth, label;
    cur.Create(LoadString(skin, kWizardCurrentFont).c_str());
    oth.Create(LoadString(skin, kWizardOtherFont).c_str());
    label.Create("DejaVu Sans;9;302820;400;0;1");
    int top = 0, spacing = 0, bottom = 0, tx = 0, ty = 0, unused = 0;
    std::sscanf(LoadString(skin, kWizardSteps).c_str(), "%d,%d,%d", &top, &spacing, &bottom);
    std::sscanf(LoadString(skin, kWizardStepText).c_str(), "%d,%d,%d", &tx, &ty, &unused);
    const char* steps[] = {"Welcome", "User Enrollment", "Power-on security", "Finish"};
    const SIZE item = current.GetSize();
    int y = t.cy + top;
    for (int i = 0; i < kWizardStepCount; ++i) {
      const bool isCurrent = i == 1;
      const int left = l.cx - item.cx;
      const RECT at{left + tx - (isCurrent ? 0 : 1), y + ty, 0, 0};
      if (contrast) {
        if (isCurrent) Fill(dc, {left, y, left + item.cx, y + item.cy}, GetSysColor(COLOR_HIGHLIGHT));
        (isCurrent ? cur : oth)
            .DrawAt(dc, at, steps[i], GetSysColor(isCurrent ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
      } else {
        (isCurrent ? current : other).Draw(dc, {left, y});
        (isCurrent ? cur : oth).DrawAt(dc, at, steps[i]);
      }
      y += item.cy + spacing;
    }
    if (contrast) return;  // the buttons are the window system's
    for (const auto& [br, text] : buttons) {
      Fill(dc, br, kButtonFace);
      Write(dc, label, br, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
  });
  if (Contrast())
    for (const auto& [br, text] : buttons) Button(c, text, br);
  Render(c, "reskv-wizard-skin.png");
  DestroyWindow(c);
}

// The enrolment dialog (101) with its pictures and texts where the layout
// strings put them, before the second swipe, with the swipe hint showing.
void Enrolment(HINSTANCE m) {
  static Bitmap bg, progress, picture;
  static Font font;
  bg.Load(kEnrollBitmap, m, StretchInfo::GetNotChanging());
  progress.Load(kProgress1Bitmap, m, StretchInfo::GetNotChanging());
  picture.Load(kHintSwipeBitmap, m, StretchInfo::GetNotChanging());
  font.Create(LoadString(m, kTextFont).c_str());
  const SIZE size = bg.GetSize();
  Painter p = [m, size](HWND h, HDC dc) {
    RECT r{};
    GetClientRect(h, &r);
    if (Contrast()) {
      FillFace(dc, r);
    } else {
      bg.DrawRepeat(dc, {0, 0}, {r.right, r.bottom}, Layout(m, kEnrolmentLayout));
    }
    DrawPicture(dc, progress, Pt(m, kProgressPos));
    DrawPicture(dc, picture, Pt(m, kHintPicturePos));
    const POINT title = Pt(m, kTitlePos), instr = Pt(m, kInstructionPos), box = Pt(m, kInstructionSize),
                hint = Pt(m, kHintTextPos);
    const int right = 2 * Pt(m, kProgressPos).x + progress.GetSize().cx - title.x;
    Write(dc, font, {title.x, title.y, right, title.y + kTitleHeight},
          "Swipe your finger three times to enroll.", DT_CENTER);
    Write(dc, font, {instr.x, instr.y, instr.x + box.x, instr.y + box.y},
          "To use the fingerprint reader, place your fingertip on the small circle above the reader, then "
          "apply "
          "light pressure and swipe your finger across the reader in one smooth motion.",
          DT_WORDBREAK);
    Write(dc, font, {hint.x, hint.y, size.cx - 10, hint.y + kHintHeight},
          "Swipe finger over the fingerprint reader.", DT_CENTER | DT_WORDBREAK);
  };
  HWND h = Dialog(m, kEnrolmentDialog, &p);
  const POINT cancel = Pt(m, kCancelPos);
  HWND button = CreateWindowEx(0, "Button", LoadString(m, kStrCancel), WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                               size.cx + cancel.x - kButtonWidth, cancel.y, kButtonWidth, kButtonHeight, h,
                               IDCANCEL, nullptr, nullptr);
  (void)button;
  SetClientSize(h, size.cx, cancel.y + kButtonHeight + kButtonBelow);
  Render(h, "sensorres-enrollment-101.png");
  DestroyWindow(h);
}

// The verification dialog (102) in the state "Finger matched.".
void Verification(HINSTANCE m) {
  static Bitmap bg, area, result;
  static Font font;
  bg.Load(kVerifyBitmap, m, StretchInfo::GetNotChanging());
  area.Load(kHintGoodBitmap, m, StretchInfo::GetNotChanging());
  result.Load(kResultOkBitmap, m, StretchInfo::GetNotChanging());
  font.Create(LoadString(m, kTextFont).c_str());
  const SIZE size = bg.GetSize();
  Painter p = [m, size](HWND, HDC dc) {
    if (Contrast()) {
      FillFace(dc, {0, 0, size.cx, size.cy});
    } else {
      bg.Draw(dc, {0, 0});
    }
    DrawPicture(dc, result, {(size.cx - area.GetSize().cx) / 2, Pt(m, kPictureAreaPos).y});
    const POINT hint = Pt(m, kVerifyHintPos);
    Write(dc, font, {hint.x, hint.y, hint.x + size.cx - kVerifyHintRoom, hint.y + kVerifyHintHeight},
          "Finger matched.", DT_CENTER);
  };
  HWND h = Dialog(m, kVerificationDialog, &p);
  // Cancel alone: two gaps from the right edge, a gap being a quarter of
  // what is left, at most half the button's height.
  int gap = (size.cx - kButtonWidth) / 4;
  if (gap > kButtonHeight / 2) gap = kButtonHeight / 2;
  CreateWindowEx(0, "Button", LoadString(m, kStrCancel), WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                 size.cx - kButtonWidth - 2 * gap, Pt(m, kButtonRowPos).y, kButtonWidth, kButtonHeight, h,
                 IDCANCEL, nullptr, nullptr);
  SetClientSize(h, size.cx, size.cy);
  Render(h, "sensorres-verification-102.png");
  DestroyWindow(h);
}

// The Welcome dialog's branding for a server passport; in high contrast the
// system's face with the skin's mark, and the fields the window system's.
void Welcome(HINSTANCE app, HINSTANCE skin) {
  static Bitmap bg;
  static Font font;
  bg.Load(kWelcomeServerBitmap, app);
  font.Create(LoadString(app, kWelcomeFont).c_str());
  const SIZE s = bg.GetSize();
  struct Field {
    uint32_t id;
    const char* label;
    const char* value;
  };
  static const Field kFields[] = {{kWelcomeUserBox, "Username:", "alice"},
                                  {kWelcomeDomainBox, "Domain:", "EXAMPLE"}};
  const auto box = [app](const Field& f) {
    int top = 0, left = 0;
    std::sscanf(LoadString(app, f.id).c_str(), "%d,%d", &top, &left);
    return RECT{left, top, left + kBoxWidth, top + kBoxHeight};
  };
  HWND c = Canvas("welcome", s.cx, s.cy, [app, skin, s, box](HWND, HDC dc) {
    const bool contrast = Contrast();
    if (contrast) {
      FillFace(dc, {0, 0, s.cx, s.cy});
      Mark(skin).DrawTransparent(dc, kWelcomeMarkAt);
    } else {
      bg.Draw(dc, {0, 0});
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    std::sscanf(LoadString(app, kWelcomeText).c_str(), "%d,%d,%d,%d", &top, &left, &bottom, &right);
    Write(dc, font, {left, top, right, bottom},
          "Welcome. Put your finger on the reader, or choose your user name and domain.", DT_WORDBREAK);
    Font label;
    label.Create(LoadString(app, kWelcomeFont).c_str());
    for (const Field& f : kFields) {
      const RECT b = box(f);
      if (!contrast) {
        Fill(dc, b, kWhiteColour);
        Write(dc, label, {b.left + kBoxInset, b.top, b.right, b.bottom}, f.value, DT_VCENTER | DT_SINGLELINE);
      }
      const SIZE ts = label.GetSize(dc, f.label);
      Write(dc, label, {b.left - ts.cx - kLabelGap, b.top, b.left, b.bottom}, f.label,
            DT_VCENTER | DT_SINGLELINE);
    }
  });
  if (Contrast()) {
    for (const Field& f : kFields) {
      const RECT b = box(f);
      CreateWindowEx(WS_EX_CLIENTEDGE, "Edit", f.value, WS_CHILD | WS_VISIBLE, b.left, b.top,
                     b.right - b.left, b.bottom - b.top, c, 0, nullptr, nullptr);
    }
  }
  Render(c, "reskvapp-welcome-server.png");
  DestroyWindow(c);
}

// The hand, finger and sensor pictures side by side, on white, or on the
// system's face in high contrast, as the hands page draws them.
void Pictures(HINSTANCE m) {
  static Bitmap pics[4];
  const uint32_t ids[] = {kHandLeftBitmap, kHandRightBitmap, kFingerBitmap, kSensorBitmap};
  int w = kPictureMargin, h = 0;
  for (int i = 0; i < 4; ++i) {
    pics[i].Load(ids[i], m, StretchInfo::GetNotChanging());
    w += pics[i].GetSize().cx + kPictureMargin;
    if (pics[i].GetSize().cy > h) h = pics[i].GetSize().cy;
  }
  HWND c = Canvas("pictures", w, h + 2 * kPictureMargin, [w, h](HWND, HDC dc) {
    const RECT all{0, 0, w, h + 2 * kPictureMargin};
    if (Contrast()) {
      FillFace(dc, all);
    } else {
      Fill(dc, all, kWhiteColour);
    }
    int x = kPictureMargin;
    for (const Bitmap& b : pics) {
      DrawPicture(dc, b, {x, kPictureMargin + h - b.GetSize().cy});
      x += b.GetSize().cx + kPictureMargin;
    }
  });
  Render(c, "sensorres-hands-finger-sensor.png");
  DestroyWindow(c);
}

// Frames of the two enrolment animations, opened by path as the enrolment
// dialog opens them.
void Animations(FacePtr<ResourceManager>& rm) {
  HWND host = CreateWindowEx(0, "ResviewCanvas", "animation", WS_POPUP | WS_VISIBLE, 0, 0,
                             kAnimationHostWidth, kAnimationHostHeight, 0, 0, nullptr, nullptr);
  for (const char* clip : {"EnrFOn.avi", "EnrMerge.avi"}) {
    const std::string path = rm->GetPath(BaseString(clip), BaseString("")).c_str();
    HWND a = CreateWindowEx(0, ANIMATE_CLASS, "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, host,
                            kAnimationControl, nullptr, nullptr);
    if (!SendMessage(a, ACM_OPEN, 0, reinterpret_cast<LPARAM>(path.c_str())))
      throw fmcli::Failure(std::string("cannot open ") + path);
    for (uint16_t frame : {0, 4, 8}) {
      SendMessage(a, ACM_PLAY, 1, static_cast<LPARAM>(MakeLong(frame, frame)));
      const std::string stem = std::filesystem::path(clip).stem().string();
      Render(a, "sensorres-" + stem + "-frame" + std::to_string(frame) + ".png");
    }
    DestroyWindow(a);
  }
  DestroyWindow(host);
}

int Main(const std::vector<std::string>& args) {
  gOut = fmcli::OutputFolder(args);
  std::error_code ec;
  std::filesystem::create_directories(gOut, ec);
  RegisterSuitePlugins({"resmanager.so"});
  WNDCLASS wc;
  wc.lpszClassName = "ResviewCanvas";
  wc.lpfnWndProc = CanvasProc;
  RegisterClass(wc);
  try {
    FacePtr<ResourceManager> rm(CreateInstance(BaseString(""), BaseString("CID_ResourceManager"),
                                               BaseString(ResourceManager::FaceId())));
    auto* skin = static_cast<HINSTANCE>(rm->GetModule(BaseString("ResKv.dll"), BaseString("")));
    auto* app = static_cast<HINSTANCE>(rm->GetModule(BaseString("ResKvApp.dll"), BaseString("")));
    auto* sensor = static_cast<HINSTANCE>(rm->GetModule(BaseString("sensorres.dll"), BaseString("")));
    Caption(skin);
    Contents(skin, kUserIdDialog, {{kUserLabel, kUserEdit}, {kPasswordLabel, kPasswordEdit}},
             {kUserAddText, kIndicator}, false, "reskv-userid-password-25004.png");
    Contents(skin, kParamDialog, {}, {kParamAddText, kIndicator}, true, "reskv-parameters-25005.png");
    Wizard(skin);
    Welcome(app, skin);
    Enrolment(sensor);
    Verification(sensor);
    Pictures(sensor);
    Animations(rm);
  } catch (const Error& e) {
    throw fmcli::Failure(e.Format().c_str());
  }
  for (const std::string& p : gWritten) std::printf("%s\n", p.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Main); }
