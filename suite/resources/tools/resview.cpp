// resview: renders the resource modules' dialogs, pictures and animations
// to PNG files, each dialog with its skin as the owning window draws it, so
// that a person can look at the resources without the rest of the suite.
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
#include "cli.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "plat/module.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

using namespace plat;

namespace {

constexpr fmcli::Program kProgram{"resview",
                                  "usage: resview <output folder>\n"
                                  "Renders dialogs, pictures and animation frames of the resource modules\n"
                                  "\"ResKv\", \"ResKvApp\" and \"sensorres\" to PNG files in the folder and\n"
                                  "names each file it writes.\n"};

using Painter = std::function<void(HWND, HDC)>;

std::map<HWND, Painter>& Painters() {
  static std::map<HWND, Painter> m;
  return m;
}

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
    // Labels stand on the skin, as the skinned dialogs draw them.
    SetBkMode(static_cast<HDC>(w), TRANSPARENT);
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
  uitest::Pump();
  const std::string path = gOut + "/" + name;
  if (!uitest::RenderPng(h, path)) throw fmcli::Failure("cannot render " + path);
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

void Write(HDC dc, const Font& f, RECT r, const std::string& text, uint32_t format) {
  f.Draw(dc, r, text.c_str(), format);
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
  bg.Load(25002, skin);
  text.Create(LoadString(skin, 25001).c_str());
  hint.Create(LoadString(skin, 25003).c_str());
  Painter p = [skin](HWND h, HDC dc) {
    RECT r{};
    GetClientRect(h, &r);
    bg.DrawRepeat(dc, {0, 0}, {r.right, r.bottom}, Layout(skin, 25000));
    int x = 0, y = 0;
    unsigned align = 0;
    std::sscanf(LoadString(skin, 25002).c_str(), "%d,%d;%x", &x, &y, &align);
    text.DrawAt(dc, {x, y, 0, 0}, "Place your finger on the reader");
    std::sscanf(LoadString(skin, 25004).c_str(), "%d,%d;%x", &x, &y, &align);
    hint.DrawAt(dc, {x, y, 0, 0}, "Please wait...");
  };
  HWND h = Dialog(skin, 25003, &p);
  SetWindowText(h, LoadString(skin, 23504));
  ShowWindow(GetDlgItem(h, 1012), SW_HIDE);
  ShowWindow(GetDlgItem(h, 1013), SW_HIDE);
  SetClientSize(h, bg.GetSize().cx, bg.GetSize().cy);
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
// when high contrast is off; the keyboard indicator's place stays empty.
// labels: (static whose text and left edge it is, field whose rows and left
// edge bound it). With a row, the parameter dialog's first row is made from
// its two placeholders.
void Contents(HINSTANCE skin, int id, const std::vector<std::pair<int, int>>& labels,
              const std::vector<int>& hidden, bool row, const std::string& name) {
  Bitmap bg;
  Font font;
  std::vector<std::pair<RECT, std::string>> painted;
  bg.Load(25007, skin);
  font.Create(LoadString(skin, id == 25004 ? 25011 : 25017).c_str());
  Painter p = [&](HWND h, HDC dc) {
    RECT r{};
    GetClientRect(h, &r);
    bg.DrawRepeat(dc, {0, 0}, {r.right, r.bottom}, Layout(skin, 25010));
    for (const auto& [rect, text] : painted) font.Draw(dc, rect, text.c_str(), DT_WORDBREAK | DT_VCENTER);
  };
  HWND h = Dialog(skin, id, &p);
  for (const auto& [label, field] : labels) {
    const RECT l = ItemRect(h, label), f = ItemRect(h, field);
    painted.push_back({RECT{l.left, f.top, f.left, f.bottom}, GetWindowText(GetDlgItem(h, label))});
    ShowWindow(GetDlgItem(h, label), SW_HIDE);
  }
  if (row) {
    painted.push_back({ItemRect(h, 1017), "&Server:"});
    const RECT v = ItemRect(h, 1016);
    CreateWindowEx(WS_EX_CLIENTEDGE, "Edit", "tokens.example.org", WS_CHILD | WS_VISIBLE | WS_TABSTOP, v.left,
                   v.top, v.right - v.left, v.bottom - v.top, h, 0, nullptr, nullptr);
  }
  for (int hide : hidden) ShowWindow(GetDlgItem(h, hide), SW_HIDE);
  RECT r{};
  GetClientRect(h, &r);
  SetClientSize(h, bg.GetSize().cx, r.bottom);
  InvalidateRect(h, nullptr, true);
  Render(h, name);
  DestroyWindow(h);
  Painters().erase(h);
}

// The wizard frame's skin: the four bands around an empty page, the steps
// view with one current step, and the button texts.
void Wizard(HINSTANCE skin) {
  static Bitmap band[4], current, other;
  for (uint32_t i = 0; i < 4; ++i) band[i].Load(27024 + i, skin);
  current.Load(27028, skin);
  other.Load(27029, skin);
  const SIZE l = band[0].GetSize(), t = band[1].GetSize(), b = band[3].GetSize();
  const int w = t.cx, h = t.cy + l.cy + b.cy;
  HWND c = Canvas("wizard", w, h, [skin, l, t, b, w, h](HWND, HDC dc) {
    unsigned colour = 0xC0C0C0;
    std::sscanf(LoadString(skin, 27001).c_str(), "%x", &colour);
    Fill(dc, {0, 0, w, h}, colour);
    band[0].DrawRepeat(dc, {0, t.cy}, {l.cx, l.cy}, Layout(skin, 27017));
    band[1].DrawRepeat(dc, {0, 0}, {w, t.cy}, Layout(skin, 27018));
    const SIZE r = band[2].GetSize();
    band[2].DrawRepeat(dc, {w - r.cx, t.cy}, {r.cx, l.cy}, Layout(skin, 27019));
    band[3].DrawRepeat(dc, {0, h - b.cy}, {w, b.cy}, Layout(skin, 27020));
    Font cur, oth, label;
    cur.Create(LoadString(skin, 27006).c_str());
    oth.Create(LoadString(skin, 27007).c_str());
    label.Create("DejaVu Sans;9;302820;400;0;1");
    int top = 0, spacing = 0, bottom = 0, tx = 0, ty = 0, unused = 0;
    std::sscanf(LoadString(skin, 27008).c_str(), "%d,%d,%d", &top, &spacing, &bottom);
    std::sscanf(LoadString(skin, 27009).c_str(), "%d,%d,%d", &tx, &ty, &unused);
    const char* steps[] = {"Welcome", "User Enrollment", "Power-on security", "Finish"};
    const SIZE item = current.GetSize();
    int y = t.cy + top;
    for (int i = 0; i < 4; ++i) {
      const bool isCurrent = i == 1;
      (isCurrent ? current : other).Draw(dc, {l.cx - item.cx, y});
      (isCurrent ? cur : oth).DrawAt(dc, {l.cx - item.cx + tx - (isCurrent ? 0 : 1), y + ty, 0, 0}, steps[i]);
      y += item.cy + spacing;
    }
    // The button row as the frame lays it out: spaced buttons centred
    // under the page area.
    int mins = 0, between = 0, side = 0, gap[3] = {}, above = 0, below = 0;
    std::sscanf(LoadString(skin, 27005).c_str(), "%d,%d;%d,%d,%d,%d;%d,%d", &mins, &between, &side, &gap[0],
                &gap[1], &gap[2], &above, &below);
    const int pageW = w - l.cx - r.cx;
    int x = l.cx + (pageW - (4 * 75 + gap[0] + gap[1] + gap[2])) / 2;
    const int by = h - b.cy + above;
    for (uint32_t i = 0; i < 4; ++i) {
      RECT br{x, by, x + 75, by + 23};
      Fill(dc, br, 0xEEEEEE);
      Write(dc, label, br, LoadString(skin, 27010 + i), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if (i < 3) x += 75 + gap[i];
    }
  });
  Render(c, "reskv-wizard-skin.png");
  DestroyWindow(c);
}

// The enrolment dialog (101) with its pictures and texts where the layout
// strings put them, before the second swipe, with the swipe hint showing.
void Enrolment(HINSTANCE m) {
  static Bitmap bg, progress, picture;
  static Font font;
  bg.Load(112, m, StretchInfo::GetNotChanging());
  progress.Load(163, m, StretchInfo::GetNotChanging());
  picture.Load(174, m, StretchInfo::GetNotChanging());
  font.Create(LoadString(m, 527).c_str());
  const SIZE size = bg.GetSize();
  Painter p = [m, size](HWND h, HDC dc) {
    RECT r{};
    GetClientRect(h, &r);
    bg.DrawRepeat(dc, {0, 0}, {r.right, r.bottom}, Layout(m, 521));
    progress.Draw(dc, Pt(m, 518));
    picture.Draw(dc, Pt(m, 514));
    const POINT title = Pt(m, 526), instr = Pt(m, 528), box = Pt(m, 529), hint = Pt(m, 524);
    const int right = 2 * Pt(m, 518).x + progress.GetSize().cx - title.x;
    Write(dc, font, {title.x, title.y, right, title.y + 40}, "Swipe your finger three times to enroll.",
          DT_CENTER);
    Write(dc, font, {instr.x, instr.y, instr.x + box.x, instr.y + box.y},
          "To use the fingerprint reader, place your fingertip on the small circle above the reader, then "
          "apply "
          "light pressure and swipe your finger across the reader in one smooth motion.",
          DT_WORDBREAK);
    Write(dc, font, {hint.x, hint.y, size.cx - 10, hint.y + 50}, "Swipe finger over the fingerprint reader.",
          DT_CENTER | DT_WORDBREAK);
  };
  HWND h = Dialog(m, 101, &p);
  const POINT cancel = Pt(m, 520);
  HWND button = CreateWindowEx(0, "Button", LoadString(m, 501), WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                               size.cx + cancel.x - 75, cancel.y, 75, 23, h, 2, nullptr, nullptr);
  (void)button;
  SetClientSize(h, size.cx, cancel.y + 23 + 7);
  Render(h, "sensorres-enrollment-101.png");
  DestroyWindow(h);
}

// The verification dialog (102) in the state "Finger matched.".
void Verification(HINSTANCE m) {
  static Bitmap bg, area, result;
  static Font font;
  bg.Load(111, m, StretchInfo::GetNotChanging());
  area.Load(176, m, StretchInfo::GetNotChanging());
  result.Load(177, m, StretchInfo::GetNotChanging());
  font.Create(LoadString(m, 527).c_str());
  const SIZE size = bg.GetSize();
  Painter p = [m, size](HWND, HDC dc) {
    bg.Draw(dc, {0, 0});
    result.Draw(dc, {(size.cx - area.GetSize().cx) / 2, Pt(m, 511).y});
    const POINT hint = Pt(m, 525);
    Write(dc, font, {hint.x, hint.y, hint.x + size.cx - 20, hint.y + 20}, "Finger matched.", DT_CENTER);
  };
  HWND h = Dialog(m, 102, &p);
  // Cancel alone: two gaps from the right edge, a gap being a quarter of
  // what is left, at most half the button's height.
  int gap = (size.cx - 75) / 4;
  if (gap > 23 / 2) gap = 23 / 2;
  CreateWindowEx(0, "Button", LoadString(m, 501), WS_CHILD | WS_VISIBLE | WS_TABSTOP, size.cx - 75 - 2 * gap,
                 Pt(m, 513).y, 75, 23, h, 2, nullptr, nullptr);
  SetClientSize(h, size.cx, size.cy);
  Render(h, "sensorres-verification-102.png");
  DestroyWindow(h);
}

// The Welcome dialog's branding for a server passport.
void Welcome(HINSTANCE app) {
  static Bitmap bg;
  static Font font;
  bg.Load(28002, app);
  font.Create(LoadString(app, 28012).c_str());
  const SIZE s = bg.GetSize();
  HWND c = Canvas("welcome", s.cx, s.cy, [app](HWND, HDC dc) {
    bg.Draw(dc, {0, 0});
    int top = 0, left = 0, bottom = 0, right = 0;
    std::sscanf(LoadString(app, 28006).c_str(), "%d,%d,%d,%d", &top, &left, &bottom, &right);
    Write(dc, font, {left, top, right, bottom},
          "Welcome. Put your finger on the reader, or choose your user name and domain.", DT_WORDBREAK);
    Font label;
    label.Create(LoadString(app, 28012).c_str());
    struct Field {
      uint32_t id;
      const char* label;
      const char* value;
    };
    for (const Field& f : {Field{28014, "Username:", "alice"}, Field{28015, "Domain:", "EXAMPLE"}}) {
      std::sscanf(LoadString(app, f.id).c_str(), "%d,%d", &top, &left);
      RECT box{left, top, left + 165, top + 21};
      Fill(dc, box, 0xFFFFFF);
      Write(dc, label, {box.left + 4, top, box.right, box.bottom}, f.value, DT_VCENTER | DT_SINGLELINE);
      const SIZE ts = label.GetSize(dc, f.label);
      Write(dc, label, {left - ts.cx - 2, top, left, box.bottom}, f.label, DT_VCENTER | DT_SINGLELINE);
    }
  });
  Render(c, "reskvapp-welcome-server.png");
  DestroyWindow(c);
}

// The hand, finger and sensor pictures side by side.
void Pictures(HINSTANCE m) {
  static Bitmap pics[4];
  const uint32_t ids[] = {114, 115, 116, 180};
  int w = 10, h = 0;
  for (int i = 0; i < 4; ++i) {
    pics[i].Load(ids[i], m, StretchInfo::GetNotChanging());
    w += pics[i].GetSize().cx + 10;
    if (pics[i].GetSize().cy > h) h = pics[i].GetSize().cy;
  }
  HWND c = Canvas("pictures", w, h + 20, [w, h](HWND, HDC dc) {
    Fill(dc, {0, 0, w, h + 20}, 0xFFFFFF);
    int x = 10;
    for (const Bitmap& b : pics) {
      b.Draw(dc, {x, 10 + h - b.GetSize().cy});
      x += b.GetSize().cx + 10;
    }
  });
  Render(c, "sensorres-hands-finger-sensor.png");
  DestroyWindow(c);
}

// Frames of the two enrolment animations, opened by path as the enrolment
// dialog opens them.
void Animations(FacePtr<ResourceManager>& rm) {
  HWND host = CreateWindowEx(0, "ResviewCanvas", "animation", WS_POPUP | WS_VISIBLE, 0, 0, 120, 130, 0, 0,
                             nullptr, nullptr);
  for (const char* clip : {"EnrFOn.avi", "EnrMerge.avi"}) {
    const std::string path = rm->GetPath(BaseString(clip), BaseString("")).c_str();
    HWND a = CreateWindowEx(0, ANIMATE_CLASS, "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, host, 1002, nullptr,
                            nullptr);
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
  for (const std::string& a : args) {
    if (fmcli::IsHelp(a)) throw fmcli::HelpRequested{};
    if (a.size() > 1 && a[0] == '-') throw fmcli::UnknownArgument(a);
  }
  if (args.size() != 1) throw fmcli::UsageError("one output folder is needed");
  gOut = args[0];
  std::error_code ec;
  std::filesystem::create_directories(gOut, ec);
  // The manager is in this program's folder when built, in the library
  // folder when installed.
  const std::string self = ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(&Main)));
  const std::string dir = std::filesystem::path(self).parent_path().string();
  for (const std::string& candidate : {dir + "/resmanager.so", dir + "/" FM_BIN_TO_LIB "/resmanager.so"}) {
    if (std::filesystem::exists(candidate)) {
      GetClassMgr()->Register(BaseString(candidate.c_str()));
      break;
    }
  }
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
    Contents(skin, 25004, {{1005, 1006}, {1010, 1009}}, {1008, 1014}, false,
             "reskv-userid-password-25004.png");
    Contents(skin, 25005, {}, {1018, 1014}, true, "reskv-parameters-25005.png");
    Wizard(skin);
    Welcome(app);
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
