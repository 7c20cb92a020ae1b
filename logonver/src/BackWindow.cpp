/*
 * Keeps a background window and the Welcome dialog it owns, dressed with pictures, fonts and
 * positions from the skin modules. Show sends the window a message, so the dialog is built and
 * raised on the window's own thread, whichever thread asks. Texts, the dial-up flag and the
 * dialog's handle are shared under mLock; a setter stores its value, releases the lock and then
 * forces a redraw, during which the dialog fetches the composed text. ResetForStart belongs before
 * Create, and Create before Show, because Show waits without limit for an event that Create sets.
 * A click on OK leaves through the callback as a token insertion.
 */
#include "BackWindow.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "Branding.h"
#include "ConfigManager.h"
#include "EnumDomains.h"
#include "FacePtr.h"
#include "PersistentProperties.h"
#include "ResourceManager.h"
#include "State.h"
#include "Threads.h"
#include "Trace.h"
#include "gui/Bitmap.h"
#include "plat/ascii.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/thread.h"
#include "plat/uictl.h"
#include "plat/uicursor.h"
#include "plat/uidlg.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("backwindowt");

namespace logonver {
namespace {

// The window system keeps no per-class device contexts; the style is kept
// for the class's description.
constexpr uint32_t kCsOwnDc = 0x0020;
constexpr const char kAppSkin[] = "ResKvApp.dll";
constexpr const char kSkin[] = "ResKv.dll";
// The skin's mark alone, on black: under high contrast it stands for the
// Welcome picture's banner, over the place where the picture has its mark.
constexpr uint32_t kMarkBitmap = 25008;
constexpr plat::POINT kMarkAt{9, 5};
constexpr uint32_t kWelcomeBitmap = 28001;  // 28002 for server passports
// Four numbers in the order top, left, bottom, right; the position strings below hold top, left.
constexpr uint32_t kTextRectString = 28006;
constexpr uint32_t kDialUpPosString = 28007;
constexpr uint32_t kFontString = 28012;
constexpr uint32_t kUserPosString = 28014;
constexpr uint32_t kDomainPosString = 28015;
constexpr const char kServerPassportType[] = "ServerPassport";
constexpr const char kServerPassportBag[] = "Orvane\\Passport\\2.0\\ServerPassport";

// Null when the resource manager cannot be made or throws an Error. Callers treat that as having
// no skin and go on with the plain dialog, so a missing skin does not stop the logon.
plat::HINSTANCE SkinModule(const char* name) {
  try {
    FacePtr<ResourceManager> rm(CreateInstance(BaseString(""), BaseString("CID_ResourceManager"),
                                               BaseString(ResourceManager::FaceId())));
    return rm->GetModule(BaseString(name), BaseString(""));
  } catch (const Error& e) {
    TraceError("Resource manager", e);
    return nullptr;
  }
}

// Reads up to count numbers separated by ","; answers how many were read.
int ReadNumbers(plat::HINSTANCE module, uint32_t id, int* numbers, int count) {
  // A string that yields fewer than count numbers leaves the rest of the array as the caller set
  // it, so callers compare the answer with count before using any of them.
  const std::string text = plat::LoadString(module, id);
  int read = 0;
  const char* p = text.c_str();
  while (read < count && *p) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // strtol did not advance, so the text here is no number; without this stop the loop would
    // never end.
    if (end == p) break;
    numbers[read++] = static_cast<int>(v);
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return read;
}

}  // namespace

// Puts text in place of the first "%s" and turns "%%" into "%": "100%% of %s" with "A" gives "100%
// of A". Later "%s" and any other "%" are copied as they stand. No printf is involved, so a stray
// "%" in the template cannot read arguments that are not there.
BaseString ComposeApplicationText(const BaseString& applicationText, const BaseString& text) {
  std::string out;
  const char* p = applicationText.c_str();
  bool substituted = false;
  while (*p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      p += 2;
    } else if (p[0] == '%' && p[1] == 's' && !substituted) {
      // The inserted text goes straight to the output and is not scanned again, so percent signs
      // inside it stay as they are.
      out += text.c_str();
      substituted = true;
      p += 2;
    } else {
      out += *p++;
    }
  }
  return BaseString(out.c_str());
}

// ---- the Welcome dialog ----

class WelcomeDialog {
 public:
  explicit WelcomeDialog(BackWindow* owner) : mpOwner(owner) {}
  // Destroying the window sends WM_DESTROY back into OnMessage, which still uses mFilter and
  // mhWnd. It therefore happens here, before the members go, and before mFont deletes the font the
  // labels may be using. A window already destroyed has left mhWnd at 0.
  ~WelcomeDialog() {
    if (mhWnd) plat::DestroyWindow(mhWnd);
  }
  WelcomeDialog(const WelcomeDialog&) = delete;
  WelcomeDialog& operator=(const WelcomeDialog&) = delete;

  // WM_INITDIALOG arrives inside CreateDialogParam, so OnInit has already run when the call
  // returns. The assignment then only repeats the handle DialogProc stored.
  bool Create(plat::HWND owner) {
    mhWnd = plat::CreateDialogParam(mpOwner->mhInstance, kWelcomeDialogId, owner, &DialogProc,
                                    reinterpret_cast<plat::LPARAM>(this));
    return mhWnd != 0;
  }
  plat::HWND GetWindow() const { return mhWnd; }
  const Bitmap& GetBitmap() const { return mBitmap; }

 private:
  // Lets the thread's message loop handle dialog keys such as Tab and Enter. It points at the
  // dialog's handle member instead of copying it, so it stops matching once WM_DESTROY has set the
  // handle to 0.
  struct Filter : MessageLoop::MessageFilter {
    plat::HWND* phWnd = nullptr;
    bool PreTranslateMessage(plat::Msg* msg) override { return *phWnd && plat::IsDialogMessage(*phWnd, msg); }
  };

  // The object's address comes with WM_INITDIALOG and is kept in the window's user data. Messages
  // sent before that find null there and get the default handling.
  static intptr_t DialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
    WelcomeDialog* self = nullptr;
    if (message == plat::WM_INITDIALOG) {
      self = reinterpret_cast<WelcomeDialog*>(lParam);
      plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, lParam);
      // Set before OnInit runs, which already looks up child controls through mhWnd.
      self->mhWnd = hwnd;
    } else {
      self = reinterpret_cast<WelcomeDialog*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
    }
    if (!self) return 0;
    return self->OnMessage(message, wParam, lParam);
  }

  intptr_t OnMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
    switch (message) {
      case plat::WM_INITDIALOG:
        OnInit();
        return 1;
      case plat::WM_ERASEBKGND:
        return Draw(reinterpret_cast<plat::HDC>(wParam)) ? 1 : 0;
      case plat::WM_CTLCOLORSTATIC:
        plat::SetBkMode(reinterpret_cast<plat::HDC>(wParam), plat::TRANSPARENT);
        // On the system's dialog colour the labels take the system's text colour.
        if (plat::IsHighContrast())
          plat::SetTextColor(reinterpret_cast<plat::HDC>(wParam), plat::GetSysColor(plat::COLOR_BTNTEXT));
        // Transparent text and an empty brush let the picture painted by Draw show through behind
        // the labels.
        return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(plat::GetStockObject(plat::NULL_BRUSH)));
      case plat::WM_COMMAND: {
        const int id = static_cast<int>(wParam & 0xFFFF);
        // WM_COMMAND packs the control's id in the low 16 bits of wParam and the notification code
        // in the next 16.
        const uint32_t code = static_cast<uint32_t>(wParam >> 16) & 0xFFFF;
        // A selection can change from the keyboard without the list being dropped, so both
        // notifications fill the list; mDomainsFilled makes the later ones cheap.
        if (id == kIdDomainBox && (code == plat::CBN_DROPDOWN || code == plat::CBN_SELCHANGE)) {
          FillDomains();
          return 1;
        }
        if (id == plat::IDOK && code == plat::BN_CLICKED) {
          CallCallback(kSasTokenInserted);
          return 1;
        }
        return 0;
      }
      case plat::WM_QUERYNEWPALETTE:
      case plat::WM_PALETTECHANGED: {
        plat::LRESULT result = 0;
        PaletteOwner palette(mBitmap);
        if (palette.ProcessWindowMessage(mhWnd, message, wParam, lParam, result, 0)) return result;
        return 0;
      }
      case plat::WM_DESTROY: {
        // The loop is looked up by thread id. Window messages come on the thread that made the
        // dialog, so this finds the loop where OnInit added the filter.
        if (MessageLoop* loop = GetThreadMap().Find(plat::GetCurrentThreadId()))
          loop->RemoveMessageFilter(&mFilter);
        mhWnd = 0;
        return 0;
      }
      default:
        return 0;
    }
  }

  // Lends the dialog's bitmap palette to the shared palette handling for the length of one
  // message. It holds a reference, so it must not outlive the bitmap.
  struct PaletteOwner : PaletteMessageMap {
    explicit PaletteOwner(const Bitmap& bitmap) : mBitmap(bitmap) {}
    plat::HPALETTE GetPalette() override { return mBitmap.GetPalette(); }
    const Bitmap& mBitmap;
  };

  // Loads the skin, then decides which controls are seen, and sizes the window last, when the
  // bitmap is known. Each skin item is optional: one that is missing leaves the template's
  // placement or the plain drawing in force.
  void OnInit() {
    mDomainsFilled = false;
    const bool highContrast = plat::IsHighContrast();
    plat::HINSTANCE skin = SkinModule(kAppSkin);
    mFilter.phWnd = &mhWnd;
    if (MessageLoop* loop = GetThreadMap().Find(plat::GetCurrentThreadId())) loop->AddMessageFilter(&mFilter);
    bool server = false;
    if (skin) {
      mFont.Create(plat::LoadString(skin, kFontString).c_str());
      server = IsServerPassport();
      // The picture for server passports has the next id: 28001 + 1 = 28002.
      mBitmap.Load(kWelcomeBitmap + (server ? 1 : 0), skin);
      if (plat::HINSTANCE main = SkinModule(kSkin)) mMark.Load(kMarkBitmap, main);
      int rect[4] = {0, 0, 0, 0};
      // Reorders top, left, bottom, right into RECT's left, top, right, bottom: "10,20,110,220"
      // becomes left 20, top 10, right 220, bottom 110.
      if (ReadNumbers(skin, kTextRectString, rect, 4) == 4) mTextRect = {rect[1], rect[0], rect[3], rect[2]};
      int pos[2] = {0, 0};
      if (ReadNumbers(skin, kDialUpPosString, pos, 2) == 2) MoveTo(kIdDialUp, pos);
    }
    // User and domain are asked for only with a server passport. Otherwise a token insertion
    // starts the logon, and OK, which stands in for one, is disabled.
    if (!skin || !server) {
      for (int id : {kIdDomainLabel, kIdDomainBox, kIdUserLabel, kIdUserBox})
        plat::ShowWindow(plat::GetDlgItem(mhWnd, id), plat::SW_HIDE);
      plat::EnableWindow(plat::GetDlgItem(mhWnd, plat::IDOK), false);
    } else {
      LayoutServerFields(skin, highContrast);
      plat::EnableWindow(plat::GetDlgItem(mhWnd, plat::IDOK), true);
    }
    if (mBitmap.GetHandle()) {
      const plat::SIZE size = mBitmap.GetSize();
      plat::RECT frame{0, 0, size.cx, size.cy};
      // The bitmap has to fill the client area, so the frame that the window's styles add is put
      // around its size.
      plat::AdjustWindowRectEx(&frame, static_cast<uint32_t>(plat::GetWindowLongPtr(mhWnd, plat::GWL_STYLE)),
                               false,
                               static_cast<uint32_t>(plat::GetWindowLongPtr(mhWnd, plat::GWL_EXSTYLE)));
      plat::SetWindowPos(mhWnd, 0, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                         plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
    }
    // Draw paints the text itself into mTextRect, so the template's static control would only show
    // a second one.
    plat::ShowWindow(plat::GetDlgItem(mhWnd, kIdStaticText), plat::SW_HIDE);
    if (!mpOwner->GetDialUp()) plat::ShowWindow(plat::GetDlgItem(mhWnd, kIdDialUp), plat::SW_HIDE);
    CenterWindow(mhWnd, 3);
  }

  // Judges by the first child of "/Passport" alone: its DSN must have a PASSTYPE that begins with
  // "ServerPassport", in any case. No child, or a configuration that cannot be read, counts as no
  // server passport.
  static bool IsServerPassport() {
    try {
      FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
      std::vector<Config::NodeInfo> nodes;
      config->GetChildren(BaseString("/Passport"), nodes, 0);
      if (nodes.empty()) return false;
      ParamMap dsn;
      dsn.Parse(nodes.front().data.GetString(BaseString("DSN"), BaseString("")));
      return plat::AsciiStartsWithNoCase(dsn.Get("PASSTYPE").c_str(), kServerPassportType);
    } catch (const Error& e) {
      TraceError("Passport configuration", e);
      return false;
    }
  }

  // topLeft holds the top first and the left second, hence the swapped indexes. The numbers are
  // for an unscaled screen and grow with its resolution, as the bitmap does.
  void MoveTo(int id, const int* topLeft) {
    const StretchInfo& stretch = StretchInfo::GetDefault();
    plat::SetWindowPos(plat::GetDlgItem(mhWnd, id), 0, stretch.ScaleX(topLeft[1]), stretch.ScaleY(topLeft[0]),
                       0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  }

  // Shrinks the label to its text and sets it against the left of its box, so the box must be in
  // its final place first. With the box at left 100, top 50, a text 40 by 14 and a label 20 high,
  // the label goes to left 58, top 54, and is 42 wide, ending where the box begins.
  void PlaceLabel(int labelId, int boxId, bool highContrast) {
    plat::HWND label = plat::GetDlgItem(mhWnd, labelId);
    if (!highContrast && mFont.GetHandle())
      plat::SendMessage(label, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(mFont.GetHandle()), 1);
    plat::HDC dc = static_cast<plat::HDC>(plat::GetDC(label));
    // A fresh device context holds the system font, so the skin's font is selected for the
    // measuring and put back before the context is released.
    plat::HGDIOBJ old = mFont.GetHandle() ? plat::SelectObject(dc, mFont.GetHandle()) : 0;
    const std::string text = plat::GetWindowText(label);
    plat::RECT measure{0, 0, 0, 0};
    // DT_CALCRECT draws nothing; it only widens measure to the extent of the text.
    plat::DrawText(dc, text.c_str(), -1, &measure, plat::DT_CALCRECT | plat::DT_SINGLELINE);
    if (old) plat::SelectObject(dc, old);
    plat::ReleaseDC(label, dc);
    const plat::RECT box = ChildRect(plat::GetDlgItem(mhWnd, boxId));
    const plat::RECT current = ChildRect(label);
    const int textWidth = measure.right - measure.left;
    const int textHeight = measure.bottom - measure.top;
    const int labelHeight = current.bottom - current.top;
    plat::SetWindowPos(label, 0, box.left - textWidth - 2,
                       box.top + std::abs(labelHeight - textHeight) / 2 + 1, textWidth + 2, textHeight,
                       plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  }

  // GetWindowRect answers in screen coordinates, while SetWindowPos places a child in its
  // parent's; the mapping from window 0, the screen, to the dialog converts both corners.
  plat::RECT ChildRect(plat::HWND child) {
    plat::RECT r{};
    plat::GetWindowRect(child, &r);
    plat::POINT pts[2] = {{r.left, r.top}, {r.right, r.bottom}};
    plat::MapWindowPoints(0, mhWnd, pts, 2);
    return {pts[0].x, pts[0].y, pts[1].x, pts[1].y};
  }

  // Fills and places the user and domain fields. Each box is moved before its label, since
  // PlaceLabel reads the box's position.
  void LayoutServerFields(plat::HINSTANCE skin, bool highContrast) {
    int pos[2] = {0, 0};
    if (ReadNumbers(skin, kUserPosString, pos, 2) == 2) {
      MoveTo(kIdUserBox, pos);
      PersistentProperties logonBag;
      logonBag.Open(BaseString(kLogonBag), false);
      const std::string users = logonBag.GetString(BaseString("LastUser"), BaseString("")).c_str();
      plat::HWND box = plat::GetDlgItem(mhWnd, kIdUserBox);
      size_t start = 0;
      // Splits at ";" and skips empty names: "a;;b" adds "a" and "b". Without a further ";" find
      // gives npos, which min cuts to the length, so the last name is taken too and the next start
      // lies past the end. An empty value adds nothing.
      while (start <= users.size()) {
        const size_t end = std::min(users.find(';', start), users.size());
        if (end > start) {
          const std::string name = users.substr(start, end - start);
          plat::SendMessage(box, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
        }
        start = end + 1;
      }
      plat::SendMessage(box, plat::CB_SETCURSEL, 0, 0);
      PlaceLabel(kIdUserLabel, kIdUserBox, highContrast);
    }
    plat::HWND domains = plat::GetDlgItem(mhWnd, kIdDomainBox);
    std::vector<BaseString> servers;
    try {
      FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
      servers = config->ListNodes(BaseString("/Servers/TokenServers"), 0);
    } catch (const Error& e) {
      TraceError("Token servers", e);
    }
    // No servers, or a list that could not be read: there is nothing to choose, so the domain
    // field is hidden and only the user is asked for.
    if (servers.empty()) {
      plat::ShowWindow(plat::GetDlgItem(mhWnd, kIdDomainLabel), plat::SW_HIDE);
      plat::ShowWindow(domains, plat::SW_HIDE);
      return;
    }
    if (ReadNumbers(skin, kDomainPosString, pos, 2) == 2) {
      MoveTo(kIdDomainBox, pos);
      PlaceLabel(kIdDomainLabel, kIdDomainBox, highContrast);
    }
    for (const BaseString& path : servers) {
      const std::string p = path.c_str();
      // Only the part after the last "/" is listed; a path without one is taken whole.
      const std::string last =
          p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
      plat::SendMessage(domains, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(last.c_str()));
    }
    char first[kMaxPath] = {0};
    plat::SendMessage(domains, plat::CB_GETLBTEXT, 0, reinterpret_cast<plat::LPARAM>(first));
    PersistentProperties serverBag;
    serverBag.Open(BaseString(kServerPassportBag), false);
    // The stored database name is preferred; the first list entry serves when none is stored.
    const BaseString database = serverBag.GetString(BaseString("Database"), BaseString(first));
    // Start index -1 searches the whole list, from its first entry. CB_FINDSTRING matches
    // beginnings, in any case.
    const plat::LRESULT found = plat::SendMessage(domains, plat::CB_FINDSTRING, static_cast<plat::WPARAM>(-1),
                                                  reinterpret_cast<plat::LPARAM>(database.c_str()));
    plat::SendMessage(domains, plat::CB_SETCURSEL, found == plat::CB_ERR ? 0 : found, 0);
    // With a single server the choice is made already. The field is hidden, but its entry stays
    // selected.
    if (plat::SendMessage(domains, plat::CB_GETCOUNT, 0, 0) == 1) {
      plat::ShowWindow(plat::GetDlgItem(mhWnd, kIdDomainLabel), plat::SW_HIDE);
      plat::ShowWindow(domains, plat::SW_HIDE);
    }
  }

  void FillDomains();

  // Paints background and text together in answer to WM_ERASEBKGND, so a change of text needs a
  // redraw with erasing. The answer tells whether a background was painted.
  bool Draw(plat::HDC dc) {
    bool drawn = false;
    const bool highContrast = plat::IsHighContrast();
    if (highContrast) {
      // Every surface takes the system's colours: the skin's picture gives
      // way to the dialog colour, its banner to the skin's mark alone.
      plat::RECT all{};
      plat::GetClientRect(mhWnd, &all);
      const plat::HBRUSH face = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
      plat::FillRect(dc, &all, face);
      plat::DeleteObject(face);
      if (mMark.GetHandle()) mMark.DrawTransparent(dc, kMarkAt);
      drawn = true;
    } else if (mBitmap.GetHandle()) {
      mBitmap.Draw(dc, {0, 0});
      drawn = true;
    }
    const BaseString text = mpOwner->GetComposedText();
    const int oldMode = plat::SetBkMode(dc, plat::TRANSPARENT);
    const plat::COLORREF textColour = plat::GetSysColor(plat::COLOR_BTNTEXT);
    if (mFont.GetHandle()) {
      // kSpecColour keeps the colours of the skin's font description; high contrast overrides them
      // with the system's text colour.
      mFont.Draw(dc, mTextRect, text.c_str(), plat::DT_WORDBREAK,
                 highContrast ? textColour : Font::kSpecColour);
    } else {
      const plat::COLORREF oldColour = highContrast ? plat::SetTextColor(dc, textColour) : 0;
      // DrawText takes a rectangle it may write to, so it gets a copy and mTextRect stays as
      // loaded.
      plat::RECT r = mTextRect;
      plat::DrawText(dc, text.c_str(), -1, &r, plat::DT_WORDBREAK);
      if (highContrast) plat::SetTextColor(dc, oldColour);
    }
    plat::SetBkMode(dc, oldMode);
    return drawn;
  }

  BackWindow* mpOwner;
  plat::HWND mhWnd = 0;
  Font mFont;
  Bitmap mBitmap;
  Bitmap mMark;  // the banner under high contrast
  // Stays empty when the skin gives no complete rectangle.
  plat::RECT mTextRect{0, 0, 0, 0};
  bool mDomainsFilled = false;
  Filter mFilter;
};

// Adds the enumerated domains to the entries LayoutServerFields put in, once per dialog; OnInit
// clears the flag for a new one.
void WelcomeDialog::FillDomains() {
  if (mDomainsFilled) return;
  plat::HWND box = plat::GetDlgItem(mhWnd, kIdDomainBox);
  for (const BaseString& name : EnumerateDomains()) {
    if (plat::SendMessage(box, plat::CB_FINDSTRING, static_cast<plat::WPARAM>(-1),
                          reinterpret_cast<plat::LPARAM>(name.c_str())) == plat::CB_ERR)
      plat::SendMessage(box, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
  }
  mDomainsFilled = true;
}

// ---- the background window ----

BackWindow::BackWindow() = default;

BackWindow::~BackWindow() {
  mDialog.reset();
  if (mhInstance) plat::UnregisterClass(kBackWindowClass, mhInstance);
}

// One window for the whole process, made on first use; the language makes that first use safe from
// several threads at once.
BackWindow& GetBackWindow() {
  static BackWindow window;
  return window;
}

// Clears what an earlier run left signalled. It must not come after Create, whose mPainted it
// would take back, leaving Show to wait for a paint.
void BackWindow::ResetForStart() {
  mDestroyed.Reset();
  mPainted.Reset();
}

// Must run on the thread that will pump the window's messages, since a window belongs to the
// thread that creates it.
bool BackWindow::Create(plat::HINSTANCE hInstance) {
  mhInstance = hInstance;
  plat::WNDCLASS wc;
  wc.style = plat::CS_VREDRAW | plat::CS_HREDRAW | kCsOwnDc;
  wc.lpfnWndProc = &BackWindow::WindowProc;
  wc.hInstance = hInstance;
  wc.hCursor = plat::LoadCursor(nullptr, plat::IDC_ARROW);
  // A system colour index plus one stands for that colour's brush in a window class.
  wc.hbrBackground = plat::COLOR_BTNFACE + 1;
  wc.lpszClassName = kBackWindowClass;
  plat::RegisterClass(wc);  // a second start finds it registered
  SkinModule(kAppSkin);     // loads the skin before the dialog needs it
  // The window is created without WS_VISIBLE, so a first WM_PAINT cannot be counted on; setting
  // the event here lets Show go on without one.
  mPainted.Set();
  mhWnd =
      plat::CreateWindowEx(plat::WS_EX_TOOLWINDOW, kBackWindowClass, "",
                           plat::WS_POPUP | plat::WS_DISABLED | plat::WS_CLIPSIBLINGS | plat::WS_CLIPCHILDREN,
                           0, 0, 10, 10, 0, 0, hInstance, this);  // a top-level window: the desktop's
  if (!mhWnd) return false;
  plat::SetWindowPos(mhWnd, 0, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  bool emptyMessage = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    emptyMessage = mMessage.IsEmpty();
    if (emptyMessage) mMessage = BaseString(kStartingText);
  }
  // Called after the lock's scope has ended, because SetText locks mLock itself and a std::mutex
  // must not be locked twice by one thread.
  if (emptyMessage) SetText(BaseString(kStartingText));
  return true;
}

// The dialog goes before the window that owns it. Clearing mhDialog turns later text changes into
// plain stores without a redraw.
void BackWindow::Destroy() {
  mDialog.reset();
  {
    std::lock_guard<std::mutex> lock(mLock);
    mhDialog = 0;
  }
  if (mhWnd) plat::DestroyWindow(mhWnd);
  mhWnd = 0;
  // Also set in WM_DESTROY; setting it here too signals the end even when no window existed.
  mDestroyed.Set();
}

plat::LRESULT BackWindow::WindowProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                     plat::LPARAM lParam) {
  // Null until WM_CREATE has stored the address, as some messages arrive earlier; the cases below
  // check for it.
  auto* self = reinterpret_cast<BackWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
  switch (message) {
    case plat::WM_CREATE: {
      const auto* create = reinterpret_cast<const plat::CREATESTRUCT*>(lParam);
      // The last argument of CreateWindowEx, passed as this by Create.
      self = static_cast<BackWindow*>(create->lpCreateParams);
      plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, reinterpret_cast<intptr_t>(self));
      {
        std::lock_guard<std::mutex> lock(self->mLock);
        if (self->mText.IsEmpty()) self->mText = BaseString(kStartingText);
      }
      AttachBrandingBitmap(hwnd);
      plat::INITCOMMONCONTROLSEX icc;
      icc.dwICC = plat::ICC_TAB_CLASSES | plat::ICC_ANIMATE_CLASS;
      plat::InitCommonControlsEx(&icc);
      plat::SetWindowText(hwnd, "");
      break;
    }
    case plat::WM_PAINT:
      if (self) self->mPainted.Set();
      break;
    case plat::WM_DESTROY:
      if (self) self->mDestroyed.Set();
      break;
    case plat::WM_SYSCOMMAND:
      // Swallows system commands such as close, move and minimise, which DefWindowProc would carry
      // out.
      return 1;
    case kShowWelcomeMessage:
      if (self) self->ShowWelcome();
      return 1;
    default:
      break;
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

// Runs on the window's thread through kShowWelcomeMessage. The first call builds the dialog and
// returns; later calls centre it, bring it to the front and make it topmost. After a failed
// creation mDialog is empty again, so the next call tries anew.
void BackWindow::ShowWelcome() {
  if (!mDialog) {
    auto dialog = std::make_unique<WelcomeDialog>(this);
    WelcomeDialog* raw = dialog.get();
    mDialog = std::move(dialog);
    if (!raw->Create(mhWnd)) {
      TRACE(0, "Welcome dialog not created: %u", plat::GetLastError());
      mDialog.reset();
      return;
    }
    std::lock_guard<std::mutex> lock(mLock);
    // Published only after OnInit is done. Until then other methods find 0 and leave the
    // half-built dialog alone.
    mhDialog = raw->GetWindow();
    return;
  }
  const plat::HWND dialog = mDialog->GetWindow();
  CenterWindow(dialog, 3);
  plat::ShowWindow(dialog, plat::SW_SHOW);
  plat::SetForegroundWindow(dialog);
  plat::BringWindowToTop(dialog);
  plat::SetActiveWindow(dialog);
  const Bitmap& bitmap = mDialog->GetBitmap();
  if (bitmap.GetHandle()) {
    const plat::SIZE size = bitmap.GetSize();
    plat::RECT frame{0, 0, size.cx, size.cy};
    plat::AdjustWindowRectEx(&frame, static_cast<uint32_t>(plat::GetWindowLongPtr(dialog, plat::GWL_STYLE)),
                             false, static_cast<uint32_t>(plat::GetWindowLongPtr(dialog, plat::GWL_EXSTYLE)));
    plat::SetWindowPos(dialog, plat::HWND_TOPMOST, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                       plat::SWP_NOMOVE);
  } else {
    plat::SetWindowPos(dialog, plat::HWND_TOPMOST, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE);
  }
}

// Stores the template into which the current text is put at "%s". The lock ends before
// UpdateDialog, which takes it again, as does the painting that UpdateDialog forces.
void BackWindow::SetApplicationText(const BaseString& text) {
  TRACE(3, "SetApplicationText %s", text.c_str());
  {
    std::lock_guard<std::mutex> lock(mLock);
    mApplicationText = text;
  }
  UpdateDialog();
}

// Brings up the message last stored by SetMessage.
void BackWindow::SetText(uint32_t index) {
  TRACE(3, "SetText(1) %u", index);
  {
    std::lock_guard<std::mutex> lock(mLock);
    mText = mMessage;
  }
  UpdateDialog();
}

void BackWindow::SetText(const BaseString& text) {
  TRACE(3, "SetText(2) %s", text.c_str());
  {
    std::lock_guard<std::mutex> lock(mLock);
    mText = text;
  }
  UpdateDialog();
}

// Stores without redrawing; the message appears with the next SetText(uint32_t).
void BackWindow::SetMessage(const BaseString& message) {
  std::lock_guard<std::mutex> lock(mLock);
  mMessage = message;
}

// Composes under the lock, so template and text belong together even while another thread is
// setting one of them.
BaseString BackWindow::GetComposedText() {
  std::lock_guard<std::mutex> lock(mLock);
  return ComposeApplicationText(mApplicationText, mText);
}

BaseString BackWindow::GetText() {
  std::lock_guard<std::mutex> lock(mLock);
  return mText;
}

plat::HWND BackWindow::GetWelcomeHandle() {
  std::lock_guard<std::mutex> lock(mLock);
  return mhDialog;
}

void BackWindow::UpdateDialog() {
  const plat::HWND dialog = GetWelcomeHandle();
  if (!dialog) {
    TRACE(3, "No dialog");
    return;
  }
  TRACE(3, "Text = %s", GetComposedText().c_str());
  // RDW_ERASE is needed because the text is drawn with the background; RDW_UPDATENOW has it
  // painted before the call returns.
  plat::RedrawWindow(dialog, nullptr, 0, plat::RDW_UPDATENOW | plat::RDW_ERASE | plat::RDW_INVALIDATE);
}

// SendMessage returns only when ShowWelcome is done, so from another thread this blocks until the
// window's thread handles its messages.
void BackWindow::Show() {
  plat::Waitable* painted[1] = {&mPainted};
  (void)plat::WaitForMultipleObjects(painted, 1, false, plat::INFINITE);
  if (mhWnd) plat::SendMessage(mhWnd, kShowWelcomeMessage, 0, 0);
}

void BackWindow::ShowDialUp(bool show) {
  const plat::HWND dialog = GetWelcomeHandle();
  if (!dialog) return;
  // The box appears only if dial-up is enabled at all; show cannot override a false GetDialUp.
  plat::ShowWindow(plat::GetDlgItem(dialog, kIdDialUp), GetDialUp() && show ? plat::SW_SHOW : plat::SW_HIDE);
  plat::RedrawWindow(dialog, nullptr, 0, plat::RDW_UPDATENOW | plat::RDW_ERASE | plat::RDW_INVALIDATE);
}

void BackWindow::Repaint() {
  // Marks the whole window invalid and has it painted at once, without waiting for the message
  // queue to run empty.
  if (!mhWnd) return;
  plat::InvalidateRect(mhWnd, nullptr, true);
  plat::UpdateWindow(mhWnd);
}

void BackWindow::HideWelcome() {
  const plat::HWND dialog = GetWelcomeHandle();
  if (dialog) plat::ShowWindow(dialog, plat::SW_HIDE);
}

void BackWindow::Hide() {
  if (mhWnd) plat::ShowWindow(mhWnd, plat::SW_HIDE);
}

// False as long as there is no dialog to ask.
bool BackWindow::IsRasSelected() {
  const plat::HWND dialog = GetWelcomeHandle();
  return dialog && plat::IsDlgButtonChecked(dialog, kIdDialUp) == plat::BST_CHECKED;
}

// Changes nothing on screen: OnInit reads the flag when the dialog is built, ShowDialUp when it is
// called.
void BackWindow::SetDialUp(bool dialUp) {
  std::lock_guard<std::mutex> lock(mLock);
  mDialUp = dialUp;
}

bool BackWindow::GetDialUp() {
  std::lock_guard<std::mutex> lock(mLock);
  return mDialUp;
}

}  // namespace logonver
