/*
 * Subclasses a static control so that it shows the current keyboard layout. Create installs Proc
 * and starts a timer; each tick reads the layout again and calls Update only if something that
 * shows has changed. Update stores the icon and label, sets the tooltip and invalidates the
 * control, and Paint draws from what was stored. Proc finds its object through the "dlgkit.kbd"
 * window property, so property and procedure are installed and removed together, by Detach or on
 * WM_DESTROY, whichever comes first. SetResources has to run before Create for its border to count
 * in the control's size.
 */
#include "dlgkit/KbdIndicator.h"
#include <cstdio>
#include <string>
#include "Module.h"
#include "Trace.h"
#include "dlgkit/DialogBase.h"
#include "plat/gfx.h"
#include "plat/uictl.h"
#include "plat/uidisplay.h"

TRACE_MODULE("kbdindicator");

namespace dlg {

namespace {
constexpr uint32_t kLayoutPollMs = 500;  // how often the indicator looks at the keyboard layout
constexpr size_t kMaxImeFileName = 260;  // the longest path an editor's file name has
}  // namespace

// The window system's layouts: the display's keyboard under X, else one US
// layout (or a test's fake).
KeyboardLayout KeyboardLayouts() {
  const plat::KeyboardLayout current = plat::CurrentKeyboardLayout();
  KeyboardLayout l;
  l.count = static_cast<uint32_t>(plat::KeyboardLayouts().size());
  l.id = current.id;
  l.language = BaseString(current.language.c_str());
  l.abbrev = BaseString(current.abbreviation.c_str());
  l.layoutText = BaseString(current.text.c_str());
  // For a layout that is no input method imeFile stays empty, which Update takes as the sign to
  // show the label instead of an icon.
  if (plat::ImmIsIME(current.id)) {
    char file[kMaxImeFileName] = {0};
    if (plat::ImmGetIMEFileName(current.id, file, sizeof(file)) > 0) l.imeFile = BaseString(file);
  }
  return l;
}

plat::HICON ImeFileIcon(const BaseString& file) { return plat::ImeFileIcon(file.c_str()); }

// ---- keyboard indicator ----

KbdIndicator::~KbdIndicator() { Detach(); }

// Undoes Create while the window still exists. After WM_DESTROY mhWnd is already 0, so the window
// part is skipped. The handles are zeroed, so a second call, such as the destructor's, does
// nothing.
void KbdIndicator::Detach() {
  if (mhWnd && plat::IsWindow(mhWnd)) {
    plat::KillTimer(mhWnd, reinterpret_cast<uintptr_t>(this));
    // Sent while Proc and the property are still in place, so it reaches the previous procedure;
    // the control lets go of the icon before it is destroyed below.
    plat::SendMessage(mhWnd, plat::STM_SETICON, 0, 0);
    plat::SetWindowLongPtr(mhWnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(mPrevProc));
    plat::RemoveProp(mhWnd, "dlgkit.kbd");
    // The tooltip names the layout over the control; it goes with the indicator.
    if (mhTooltip && plat::IsWindow(mhTooltip)) plat::DestroyWindow(mhTooltip);
  }
  mhWnd = 0;
  mhTooltip = 0;
  if (mIcon) plat::DestroyIcon(mIcon);
  mIcon = 0;
}

void KbdIndicator::SetResources(plat::HINSTANCE module, uint32_t background, uint32_t text,
                                uint32_t textBackground, uint32_t border) {
  // This is the index order Colour uses (background, text background, text), not the order of the
  // parameters.
  const uint32_t ids[3] = {background, textBackground, text};
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    char extra = 0;
    // The %c catches trailing characters: "ff00" converts one item and is taken, "ff00x" converts
    // two and is refused. A refused or empty string leaves the entry as it was.
    if (std::sscanf(LoadString(module, ids[i]).c_str(), "%x%c", &v, &extra) == 1) {
      mColours[i] = v;
      mSystem[i] = false;
    }
  }
  unsigned b = 0;
  if (std::sscanf(LoadString(module, border).c_str(), "%u", &b) == 1) mBorder = b;
}

// System colours are looked up at each call, so a changed scheme shows at the next paint. The
// index must be 0 to 2.
plat::COLORREF KbdIndicator::Colour(int which) const {
  static const int sys[3] = {plat::COLOR_BTNFACE, plat::COLOR_HIGHLIGHT, plat::COLOR_HIGHLIGHTTEXT};
  return mSystem[which] ? plat::GetSysColor(sys[which]) : mColours[which];
}

BaseString KbdIndicator::Label(const KeyboardLayout& layout) {
  char label[3] = {'?', '?', 0};
  if (layout.abbrev.GetLength() >= 2) {
    label[0] = layout.abbrev.c_str()[0];
    label[1] = layout.abbrev.c_str()[1];
  }
  if (label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
  return BaseString(label);
}

// Returns false, with the property and mhWnd cleared again, if the control can't be subclassed. A
// tooltip that can't be made is no failure: mhTooltip stays 0 and Update skips it.
bool KbdIndicator::Create(plat::HWND control) {
  TRACE_ASSERT(control);
  mhWnd = control;
  // Set before the procedure is replaced, because Proc needs it from its first message on.
  plat::SetProp(control, "dlgkit.kbd", reinterpret_cast<intptr_t>(this));
  plat::SetLastError(0);
  mPrevProc = reinterpret_cast<plat::WNDPROC>(
      plat::SetWindowLongPtr(control, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&KbdIndicator::Proc)));
  if (!mPrevProc) {
    TRACE_ASSERT(false && "boSubclassRetVal");
    plat::RemoveProp(control, "dlgkit.kbd");
    mhWnd = 0;
    return false;
  }
  mCreated = true;
  const KeyboardLayout layout = KeyboardLayouts();
  mLastCount = layout.count;
  const int cx = plat::GetSystemMetrics(plat::SM_CXSMICON), cy = plat::GetSystemMetrics(plat::SM_CYSMICON);
  // The border counts on both sides: a 16 pixel icon with a border of 2 makes the control 20
  // pixels wide.
  plat::SetWindowPos(control, 0, 0, 0, cx + 2 * int(mBorder), cy + 2 * int(mBorder),
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  plat::INITCOMMONCONTROLSEX icc;
  icc.dwICC = plat::ICC_TAB_CLASSES;  // the tooltip's family
  if (!plat::InitCommonControlsEx(&icc)) TRACE(1, "tooltips unavailable, error %u", plat::GetLastError());
  const plat::HWND parent = plat::GetParent(control);
  mhTooltip = plat::CreateWindowEx(0, plat::TOOLTIPS_CLASS, "",
                                   plat::WS_POPUP | plat::TTS_NOPREFIX | plat::TTS_ALWAYSTIP,
                                   plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, plat::CW_USEDEFAULT,
                                   plat::CW_USEDEFAULT, parent, 0, Module::GetInstance(), nullptr);
  if (mhTooltip) {
    plat::SendMessage(mhTooltip, plat::TTM_ACTIVATE, 1, 0);
    plat::TOOLINFO ti{};
    // The tool is a rectangle of the parent, whose mouse messages the tooltip watches. Parent and
    // id 1 together name the tool, so Update has to use the same pair.
    ti.uFlags = plat::TTF_SUBCLASS;
    ti.hwnd = parent;
    ti.uId = 1;
    ti.rect = ChildRect(control);
    char empty[1] = {0};
    ti.lpszText = empty;
    plat::SendMessage(mhTooltip, plat::TTM_ADDTOOL, 0, reinterpret_cast<plat::LPARAM>(&ti));
  }
  Update(layout);
  mLastLayout = layout.id;
  plat::SetTimer(control, reinterpret_cast<uintptr_t>(this), kLayoutPollMs, nullptr);
  return true;
}

// With a single layout there is nothing to tell apart, so the control is hidden.
void KbdIndicator::Update(const KeyboardLayout& layout) {
  if (layout.count > 1) {
    // Destroyed only after the control has received the new icon, so it never holds a freed
    // handle.
    const plat::HICON old = mIcon;
    mIcon = layout.imeFile.IsEmpty() ? 0 : ImeFileIcon(layout.imeFile);
    plat::SendMessage(mhWnd, plat::STM_SETICON, mIcon, 0);
    if (old) plat::DestroyIcon(old);
    mLabel = Label(layout);
    plat::SetWindowText(mhWnd, mLabel.c_str());  // the language, readable by tests and screen readers
    if (mhTooltip && !layout.layoutText.IsEmpty()) {
      std::string tip = std::string(layout.language.c_str()) + " - " + layout.layoutText.c_str();
      plat::TOOLINFO ti{};
      ti.hwnd = plat::GetParent(mhWnd);
      ti.uId = 1;
      ti.lpszText = tip.data();
      plat::SendMessage(mhTooltip, plat::TTM_UPDATETIPTEXT, 0, reinterpret_cast<plat::LPARAM>(&ti));
    }
    plat::ShowWindow(mhWnd, plat::SW_SHOWNA);
    plat::InvalidateRect(mhWnd, nullptr, false);
  } else {
    plat::ShowWindow(mhWnd, plat::SW_HIDE);
  }
}

void KbdIndicator::Paint() {
  plat::PAINTSTRUCT ps{};
  auto dc = static_cast<plat::HDC>(plat::BeginPaint(mhWnd, &ps));
  plat::RECT cr{};
  plat::GetClientRect(mhWnd, &cr);
  plat::HBRUSH bg = plat::CreateSolidBrush(Colour(0));
  plat::FillRect(dc, &cr, bg);
  plat::DeleteObject(bg);
  if (mIcon) {
    plat::DrawIconEx(dc, int(mBorder), int(mBorder), mIcon, plat::GetSystemMetrics(plat::SM_CXSMICON),
                     plat::GetSystemMetrics(plat::SM_CYSMICON));
  } else if (!mLabel.IsEmpty()) {
    // Leaves the border in the background colour: a 20 pixel control with a border of 2 gets a box
    // from 2 to 18.
    plat::RECT icon{int(mBorder), int(mBorder), cr.right - int(mBorder), cr.bottom - int(mBorder)};
    plat::HBRUSH tb = plat::CreateSolidBrush(Colour(1));
    plat::FillRect(dc, &icon, tb);
    plat::DeleteObject(tb);
    plat::SetBkMode(dc, 1);
    plat::SetTextColor(dc, Colour(2));
    // The label is drawn in the icon-title font; without it, no label.
    plat::LOGFONT lf{};
    const plat::HFONT font = plat::SystemParametersInfo(plat::SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0)
                                 ? plat::CreateFontIndirect(&lf)
                                 : 0;
    if (font) {
      plat::HGDIOBJ old = plat::SelectObject(dc, font);
      plat::DrawText(dc, mLabel.c_str(), -1, &icon, plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_CENTER);
      // A font must not be deleted while it is selected into a device context.
      plat::SelectObject(dc, old);
      plat::DeleteObject(font);
    }
  }
  plat::EndPaint(mhWnd, &ps);
}

plat::LRESULT KbdIndicator::Proc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                 plat::LPARAM lParam) {
  auto* self = reinterpret_cast<KbdIndicator*>(plat::GetProp(hwnd, "dlgkit.kbd"));
  if (!self) return plat::DefWindowProc(hwnd, message, wParam, lParam);
  const plat::WNDPROC prev = self->mPrevProc;
  switch (message) {
    case plat::WM_PAINT:
      self->Paint();
      return 0;
    case plat::WM_TIMER:
      // The timer id is the object's address; other timers of the control go on to the previous
      // procedure.
      if (wParam == reinterpret_cast<uintptr_t>(self)) {
        const KeyboardLayout l = KeyboardLayouts();
        // Updates when the count goes from 2 to 1 or from 1 to 2, or when the layout changes among
        // several. A new id with a count of 1 changes nothing, as the control is hidden.
        if ((l.count < 2 && self->mLastCount > 1) ||
            (l.count >= 2 && (l.id != self->mLastLayout || self->mLastCount < 2)))
          self->Update(l);
        self->mLastLayout = l.id;
        self->mLastCount = l.count;
        return 0;
      }
      break;
    case plat::WM_DESTROY:
      plat::KillTimer(hwnd, reinterpret_cast<uintptr_t>(self));
      plat::CallWindowProc(prev, hwnd, plat::STM_SETICON, 0, 0);
      if (self->mIcon) plat::DestroyIcon(self->mIcon);
      self->mIcon = 0;
      plat::RemoveProp(hwnd, "dlgkit.kbd");
      plat::SetWindowLongPtr(hwnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(prev));
      // Keeps a later Detach away from the dying window. The message itself still goes on to the
      // previous procedure below.
      self->mhWnd = 0;
      break;
    default:
      break;
  }
  return plat::CallWindowProc(prev, hwnd, message, wParam, lParam);
}

}  // namespace dlg
