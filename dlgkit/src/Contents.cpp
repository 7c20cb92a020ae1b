#include "Contents.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "Module.h"
#include "Trace.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/uictl.h"
#include "plat/uidisplay.h"

TRACE_MODULE("userid");

namespace dlg {

namespace {
constexpr uint32_t kBgBitmap = 25007, kBgLayout = 25010;
constexpr uint32_t kStrRefusalCaption = 23502;
// The keyboard indicator's pictures: background, text, text background, frame.
constexpr uint32_t kIndicatorBg = 25013, kIndicatorText = 25014, kIndicatorTextBg = 25015,
                   kIndicatorFrame = 25016;
constexpr uint32_t kLayoutPollMs = 500;  // how often the indicator looks at the keyboard layout
// The user id and password dialog: its template, fonts and controls.
constexpr int kUserIdTemplate = 25004;
constexpr uint32_t kUserIdLabelFont = 25011, kUserIdAddTextFont = 25012;
constexpr int kUserLabel = 1005, kUserEdit = 1006, kUserAddText = 1008, kPasswordEdit = 1009,
              kPasswordLabel = 1010, kIndicator = 1014;
// The parameter dialog: its template, fonts and the placeholders of its rows.
constexpr int kParamTemplate = 25005;
constexpr uint32_t kParamLabelFont = 25017, kParamAddTextFont = 25018;
constexpr int kParamValue = 1016, kParamLabel = 1017, kParamAddText = 1018;
constexpr size_t kMaxImeFileName = 260;  // the longest path an editor's file name has
constexpr uint32_t kFormatLabel = plat::DT_WORDBREAK | plat::DT_VCENTER;  // 20
constexpr uint32_t kFormatAddText = plat::DT_WORDBREAK;                   // 16

// The window system's layouts: the display's keyboard under X, else one US
// layout (or a test's fake).
KeyboardLayout DisplayLayouts() {
  const plat::KeyboardLayout current = plat::CurrentKeyboardLayout();
  KeyboardLayout l;
  l.count = static_cast<uint32_t>(plat::KeyboardLayouts().size());
  l.id = current.id;
  l.language = BaseString(current.language.c_str());
  l.abbrev = BaseString(current.abbreviation.c_str());
  l.layoutText = BaseString(current.text.c_str());
  if (plat::ImmIsIME(current.id)) {
    char file[kMaxImeFileName] = {0};
    if (plat::ImmGetIMEFileName(current.id, file, sizeof(file)) > 0) l.imeFile = BaseString(file);
  }
  return l;
}
KeyboardLayout (*gLayoutSource)() = nullptr;

// The window system reads no icons out of files, and its layouts are never
// input methods, so an editor's file never gives an icon here.
plat::HICON NoFileIcon(const char*) { return 0; }
plat::HICON (*gImeIconReader)(const char*) = nullptr;

plat::RECT Offset(plat::RECT r, int dx, int dy) {
  return plat::RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The additional text's rectangle: the area control's width, the text's height.
plat::RECT MeasureAddText(plat::HWND dlg, plat::HWND area, const Font& font, const BaseString& text) {
  const plat::RECT r = ChildRect(area);
  auto dc = static_cast<plat::HDC>(plat::GetDC(dlg));
  plat::RECT m = font.GetSize(dc, plat::RECT{r.left, r.top, r.right, r.top}, text.c_str(), kFormatAddText);
  plat::ReleaseDC(dlg, dc);
  m.right = std::max(m.right, r.right);
  return m;
}
}  // namespace

KeyboardLayout KeyboardLayouts() { return gLayoutSource ? gLayoutSource() : DisplayLayouts(); }
void SetKeyboardLayoutSource(KeyboardLayout (*source)()) { gLayoutSource = source; }
plat::HICON ImeFileIcon(const BaseString& file) {
  return (gImeIconReader ? gImeIconReader : NoFileIcon)(file.c_str());
}
void SetImeIconReader(plat::HICON (*reader)(const char* file)) { gImeIconReader = reader; }

int CommonDialogsMessageBox(plat::HWND owner, const BaseString& text, const BaseString& caption,
                            uint32_t flags, const BaseString& event, uint32_t seconds) {
  try {
    FacePtr<Gui::CommonDialogs> face(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    TRACE_ASSERT(face != 0);
    return face->MessageBox(owner, text, caption, flags, event, seconds);
  } catch (const Error&) {
    (void)owner;
    return plat::MessageBox(text.c_str(), caption.c_str(), flags);
  }
}

// ---- keyboard indicator ----

KbdIndicator::~KbdIndicator() {
  if (mhWnd && plat::IsWindow(mhWnd)) {
    plat::KillTimer(mhWnd, reinterpret_cast<uintptr_t>(this));
    plat::SendMessage(mhWnd, plat::STM_SETICON, 0, 0);
    plat::SetWindowLongPtr(mhWnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(mPrevProc));
    plat::RemoveProp(mhWnd, "dlgkit.kbd");
  }
  if (mIcon) plat::DestroyIcon(mIcon);
}

void KbdIndicator::SetResources(plat::HINSTANCE module, uint32_t background, uint32_t text,
                                uint32_t textBackground, uint32_t border) {
  const uint32_t ids[3] = {background, textBackground, text};
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    char extra = 0;
    if (std::sscanf(LoadString(module, ids[i]).c_str(), "%x%c", &v, &extra) == 1) {
      mColours[i] = v;
      mSystem[i] = false;
    }
  }
  unsigned b = 0;
  if (std::sscanf(LoadString(module, border).c_str(), "%u", &b) == 1) mBorder = b;
}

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

bool KbdIndicator::Create(plat::HWND control) {
  TRACE_ASSERT(control);
  mhWnd = control;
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

void KbdIndicator::Update(const KeyboardLayout& layout) {
  if (layout.count > 1) {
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
      if (wParam == reinterpret_cast<uintptr_t>(self)) {
        const KeyboardLayout l = KeyboardLayouts();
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
      self->mhWnd = 0;
      break;
    default:
      break;
  }
  return plat::CallWindowProc(prev, hwnd, message, wParam, lParam);
}

// ---- user id and password ----

CdUserIdImpl::CdUserIdImpl(uint32_t mode)
    : ContentsDialogImpl(kUserIdTemplate, GetResourceModule()), mMode(mode) {
  LoadBackground(kBgBitmap, kBgLayout, mhResource, false, false);
  const bool a = mLabelFont.Create(LoadString(mhResource, kUserIdLabelFont).c_str());
  TRACE_ASSERT(a && "mLabelFont.Create(temp)");
  const bool b = mAddTextFont.Create(LoadString(mhResource, kUserIdAddTextFont).c_str());
  TRACE_ASSERT(b && "mAddTextFont.Create(temp)");
}

void CdUserIdImpl::OnInitDialog() {
  if (mMode == 0)
    TRACE_ASSERT(mpUserIdCallback != 0);
  else if (mMode == 1)
    TRACE_ASSERT(mpPasswordCallback != 0);
  else if (mMode == 2)
    TRACE_ASSERT(mpUserIdPasswordCallback != 0);
  else
    TRACE_FORCED_ASSERT();
  auto item = [&](int id) { return plat::GetDlgItem(mhWnd, id); };
  plat::RECT wr{}, fr{};
  plat::GetWindowRect(mhWnd, &wr);
  plat::GetWindowRect(item(kUserEdit), &fr);
  const int margin = wr.right - fr.right;
  FitToBackground(true, false);
  if (mMode == 0) {
    const int dy = ChildRect(item(kPasswordEdit)).top - ChildRect(item(1)).top;
    for (int id : {1, 2, kIndicator}) MoveChildBy(item(id), 0, dy);
    GrowBy(mhWnd, dy);
  } else if (mMode == 1) {
    const int dy = ChildRect(item(kUserEdit)).top - ChildRect(item(kPasswordEdit)).top;
    for (int id : {1, 2, kPasswordEdit, kPasswordLabel, kIndicator}) MoveChildBy(item(id), 0, dy);
    GrowBy(mhWnd, dy);
  }
  mUserLabel = BaseString(plat::GetWindowText(item(kUserLabel)).c_str());
  mPasswordLabel = BaseString(plat::GetWindowText(item(kPasswordLabel)).c_str());
  const plat::RECT l = ChildRect(item(kUserLabel)), u = ChildRect(item(kUserEdit)),
                   p = ChildRect(item(kPasswordEdit));
  mUserLabelRect = plat::RECT{l.left, u.top, u.left, u.bottom};
  mPasswordLabelRect = plat::RECT{l.left, p.top, p.left, p.bottom};
  if (!mAddText.IsEmpty()) {
    mAddTextRect = MeasureAddText(mhWnd, item(kUserAddText), mAddTextFont, mAddText);
    const int dy = mAddTextRect.bottom - mAddTextRect.top + 10;
    for (int id : {kUserLabel, kUserEdit, kPasswordLabel, kPasswordEdit, 1, 2, kIndicator})
      MoveChildBy(item(id), 0, dy);
    mUserLabelRect = Offset(mUserLabelRect, 0, dy);
    mPasswordLabelRect = Offset(mPasswordLabelRect, 0, dy);
    GrowBy(mhWnd, dy);
    // With high contrast the control shows the text, sized to it, so that
    // the prompt is never lost.
    plat::SetWindowText(item(kUserAddText), mAddText.c_str());
    plat::SetWindowPos(item(kUserAddText), 0, mAddTextRect.left, mAddTextRect.top,
                       mAddTextRect.right - mAddTextRect.left, mAddTextRect.bottom - mAddTextRect.top,
                       plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  }
  plat::GetWindowRect(mhWnd, &wr);
  auto alignRight = [&](int id) {
    plat::RECT r{};
    plat::GetWindowRect(item(id), &r);
    const int dx = wr.right - r.right - margin;
    MoveChildBy(item(id), dx, 0);
    return dx;
  };
  alignRight(kUserEdit);
  alignRight(kPasswordEdit);
  const int cancelDx = alignRight(2);
  MoveChildBy(item(1), cancelDx, 0);
  if (!IsHighContrast())
    for (int id : {kUserAddText, kUserLabel, kPasswordLabel}) plat::ShowWindow(item(id), plat::SW_HIDE);
  if (mMode == 0) plat::ShowWindow(item(kPasswordEdit), plat::SW_HIDE);
  if (mMode == 1) plat::ShowWindow(item(kUserEdit), plat::SW_HIDE);
  if (mMode == 0) plat::ShowWindow(item(kPasswordLabel), plat::SW_HIDE);
  if (mMode == 1) plat::ShowWindow(item(kUserLabel), plat::SW_HIDE);
  plat::SetWindowText(item(kUserEdit), mUserId.c_str());
  plat::SendMessage(item(kUserEdit), plat::EM_SETREADONLY, (mMode == 2 && !mEditable) ? 1 : 0, 0);
  plat::SetFocus((mMode == 1 || (mMode == 2 && !mEditable)) ? item(kPasswordEdit) : item(kUserEdit));
  UpdateOk();
  mIndicator.SetResources(mhResource, kIndicatorBg, kIndicatorText, kIndicatorTextBg, kIndicatorFrame);
  mIndicator.Create(item(kIndicator));
}

void CdUserIdImpl::UpdateOk() {
  bool enable = mMode == 1 || (mMode == 2 && !mEditable);
  if (!enable) enable = plat::GetWindowTextLength(plat::GetDlgItem(mhWnd, kUserEdit)) > 0;
  plat::EnableWindow(plat::GetDlgItem(mhWnd, 1), enable);
}

void CdUserIdImpl::OnCommand(int id) {
  try {
    const BaseString user = TakeWindowText(plat::GetDlgItem(mhWnd, kUserEdit));
    const BaseString password = TakeWindowText(plat::GetDlgItem(mhWnd, kPasswordEdit));
    const uint32_t cancelled = id == 2 ? 1 : 0;
    if (!cancelled && mMode != 1 && user.IsEmpty()) {
      TRACE_FORCED_ASSERT();
      return;
    }
    BaseString message("");
    bool accept = true;
    if (mMode == 0 && mpUserIdCallback) accept = mpUserIdCallback->OnCommand(cancelled, user, message);
    if (mMode == 1 && mpPasswordCallback)
      accept = mpPasswordCallback->OnCommand(cancelled, password, message);
    if (mMode == 2 && mpUserIdPasswordCallback)
      accept = mpUserIdPasswordCallback->OnCommand(cancelled, user, password, message);
    if (accept) {
      EndDialog(cancelled ? 2 : 1);
      return;
    }
    CommonDialogsMessageBox(plat::GetParent(mhWnd), message, LoadString(mhResource, kStrRefusalCaption),
                            plat::MB_ICONWARNING, GetText(), 0);
  } catch (const Error& e) {
    SetError(e);
    EndDialog(-2);
  }
}

void CdUserIdImpl::OnPaint() {
  plat::PAINTSTRUCT ps{};
  auto dc = static_cast<plat::HDC>(plat::BeginPaint(mhWnd, &ps));
  if (dc && !IsHighContrast()) {
    if (mMode != 1) mLabelFont.Draw(dc, mUserLabelRect, mUserLabel.c_str(), kFormatLabel);
    if (mMode != 0) mLabelFont.Draw(dc, mPasswordLabelRect, mPasswordLabel.c_str(), kFormatLabel);
    if (!mAddText.IsEmpty()) mAddTextFont.Draw(dc, mAddTextRect, mAddText.c_str(), kFormatAddText);
  }
  plat::EndPaint(mhWnd, &ps);
}

bool CdUserIdImpl::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                  plat::LRESULT& result) {
  switch (message) {
    case plat::WM_INITDIALOG:
      OnInitDialog();
      result = 0;
      return true;
    case plat::WM_PAINT:
      OnPaint();
      result = 0;
      return true;
    case plat::WM_COMMAND: {
      const int id = plat::LoWord(wParam);
      if (id == kUserEdit && plat::HiWord(wParam) == plat::EN_CHANGE) {
        UpdateOk();
        result = 0;
        return true;
      }
      if ((id == 1 || id == 2) && plat::HiWord(wParam) == 0) {
        OnCommand(id);
        result = 0;
        return true;
      }
      return false;
    }
    default:
      return ContentsDialogImpl::ProcessMessage(message, wParam, lParam, result);
  }
}

// ---- parameter dialog ----

struct CdParamImpl::Item {
  enum Kind { kEdit = 1, kCombo = 2 };
  Kind kind;
  BaseString label, value;
  bool password = false, readOnly = false, listOnly = false, sorted = false, enabled = true;
  std::vector<BaseString> items;
  Font labelFont;
  plat::RECT labelRect{};
  plat::HWND labelWnd = 0, valueWnd = 0;

  void Create(CdParamImpl& dlg, int row) {
    const int dy = row * dlg.mRowPitch + dlg.mRowOffset;
    labelRect = Offset(dlg.mRectLabel, 0, dy);
    plat::RECT valueRect = Offset(dlg.mRectValue, 0, dy);
    if (IsHighContrast())
      labelWnd = CreateChild(dlg.mhWnd, "STATIC", labelRect, label, plat::WS_CHILD | plat::WS_VISIBLE, 0, 0);
    if (kind == kEdit) {
      uint32_t style = plat::WS_CHILD | plat::WS_VISIBLE;
      if (password) style |= plat::ES_PASSWORD;
      style |= readOnly ? plat::ES_READONLY : plat::WS_TABSTOP;
      if (!enabled) style |= plat::WS_DISABLED;
      valueWnd = CreateChild(dlg.mhWnd, "EDIT", valueRect, value, style, plat::WS_EX_CLIENTEDGE, 0);
      TRACE_ASSERT(valueWnd && "mEditValue.Create(rDlg.m_hWnd, rectValue, mValue, editStyle, 0x00000200L)");
    } else {
      valueRect.bottom = valueRect.top + 9 * (valueRect.bottom - valueRect.top);
      uint32_t style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP;
      style |= listOnly ? plat::CBS_DROPDOWNLIST : plat::CBS_DROPDOWN;
      if (sorted) style |= plat::CBS_SORT;
      if (!enabled) style |= plat::WS_DISABLED;
      valueWnd =
          CreateChild(dlg.mhWnd, "COMBOBOX", valueRect, BaseString(""), style, plat::WS_EX_CLIENTEDGE, 0);
      TRACE_ASSERT(valueWnd && "mComboValue.Create(rDlg.m_hWnd, rectValue, 0, comboStyle, 0x00000200L)");
      if ((!value.IsEmpty() || listOnly) &&
          std::none_of(items.begin(), items.end(),
                       [&](const BaseString& s) { return std::strcmp(s.c_str(), value.c_str()) == 0; })) {
        if (sorted)
          items.push_back(value);
        else
          items.insert(items.begin(), value);
      }
      for (const BaseString& s : items)
        plat::SendMessage(valueWnd, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(s.c_str()));
      plat::SendMessage(valueWnd, plat::CB_SELECTSTRING, static_cast<plat::WPARAM>(-1),
                        reinterpret_cast<plat::LPARAM>(value.c_str()));
    }
  }
  bool TakeFocus() {
    TRACE_ASSERT(valueWnd);
    if (!enabled) return false;
    if (kind == kEdit) {
      if (readOnly) return false;
      plat::SendMessage(valueWnd, plat::EM_SETSEL, 0, -1);
      plat::SendMessage(valueWnd, plat::EM_SCROLLCARET, 0, 0);
    } else if (!listOnly) {
      plat::SendMessage(valueWnd, plat::CB_SETEDITSEL, 0, plat::MakeLong(0, 0xFFFF));
    }
    plat::SetFocus(valueWnd);
    return true;
  }
  void Paint(plat::HDC dc) {
    if (!labelWnd) labelFont.Draw(dc, labelRect, label.c_str(), kFormatLabel);
  }
};

CdParamImpl::CdParamImpl() : ContentsDialogImpl(kParamTemplate, GetResourceModule()) {
  LoadBackground(kBgBitmap, kBgLayout, mhResource, false, false);
  const bool a = mAddTextFont.Create(LoadString(mhResource, kParamAddTextFont).c_str());
  TRACE_ASSERT(a && "mAddTextFont.Create(temp)");
}

CdParamImpl::~CdParamImpl() = default;

int CdParamImpl::AddEdit(const BaseString& label, const BaseString& value, bool password, bool readOnly) {
  auto item = std::make_unique<Item>();
  item->kind = Item::kEdit;
  item->label = label;
  item->labelFont.Create(LoadString(mhResource, kParamLabelFont).c_str());
  mControls.push_back(std::move(item));
  SetEdit(static_cast<int>(mControls.size() - 1), value, password, readOnly);
  return static_cast<int>(mControls.size() - 1);
}

int CdParamImpl::AddCombo(const BaseString& label, const BaseString& value,
                          const std::vector<BaseString>& items, bool listOnly, bool sorted) {
  auto item = std::make_unique<Item>();
  item->kind = Item::kCombo;
  item->label = label;
  item->labelFont.Create(LoadString(mhResource, kParamLabelFont).c_str());
  mControls.push_back(std::move(item));
  SetCombo(static_cast<int>(mControls.size() - 1), value, items, listOnly, sorted);
  return static_cast<int>(mControls.size() - 1);
}

// The setters are reached from other processes: an index out of range or of
// the other kind is refused and changes nothing.
CdParamImpl::Item& CdParamImpl::At(int index, int kind) {
  if (index < 0 || index >= static_cast<int>(mControls.size()) ||
      (kind != 0 && mControls[index]->kind != kind))
    throw Error(ERROR_GENERAL, BaseString("The parameter dialog has no such field."));
  return *mControls[index];
}

void CdParamImpl::SetEdit(int index, const BaseString& value, bool password, bool readOnly) {
  Item& item = At(index, Item::kEdit);
  item.value = value;
  item.password = password;
  item.readOnly = readOnly;
}

void CdParamImpl::SetCombo(int index, const BaseString& value, const std::vector<BaseString>& items,
                           bool listOnly, bool sorted) {
  Item& item = At(index, Item::kCombo);
  item.value = value;
  item.items = items;
  item.listOnly = listOnly;
  item.sorted = sorted;
}

void CdParamImpl::SetControlState(int index, bool enabled) { At(index, 0).enabled = enabled; }

void CdParamImpl::OnInitDialog() {
  const StretchInfo stretch = StretchInfo::GetDefault();
  TRACE_ASSERT(mpCallback != 0);
  auto item = [&](int id) { return plat::GetDlgItem(mhWnd, id); };
  mRectLabel = ChildRect(item(kParamLabel));
  mRectValue = ChildRect(item(kParamValue));
  const int gap = stretch.ScaleY(20);
  // The first row stands at the placeholders (below the additional text),
  // and OK and Cancel go below the last row, whatever the skin's template
  // leaves between the placeholders and the text area.
  mRowOffset = 0;
  mRowPitch = (mRectLabel.bottom - mRectLabel.top) + gap;
  if (!mAddText.IsEmpty()) {
    mAddTextRect = MeasureAddText(mhWnd, item(kParamAddText), mAddTextFont, mAddText);
    mRowOffset = mAddTextRect.bottom - mAddTextRect.top;
  }
  const int rows = static_cast<int>(mControls.size());
  const int lastBottom =
      rows == 0 ? mRectLabel.top + mRowOffset : mRectLabel.top + mRowOffset + rows * mRowPitch - gap;
  const int dy = lastBottom + stretch.ScaleY(10) - ChildRect(item(1)).top;
  plat::ShowWindow(item(kParamAddText), plat::SW_HIDE);  // the text is drawn, the area only gives its place
  for (int id : {1, 2, kIndicator}) MoveChildBy(item(id), 0, dy);
  GrowBy(mhWnd, dy);
  bool focused = false;
  for (size_t i = 0; i < mControls.size(); ++i) {
    mControls[i]->Create(*this, static_cast<int>(i));
    if (!focused) focused = mControls[i]->TakeFocus();
  }
  if (!focused) plat::SetFocus(item(1));
  mIndicator.SetResources(mhResource, kIndicatorBg, kIndicatorText, kIndicatorTextBg, kIndicatorFrame);
  TRACE(3, "    ::GetKeyboardLayoutList(0,0) = %i", int(KeyboardLayouts().count));
  mIndicator.Create(item(kIndicator));
}

void CdParamImpl::OnCommand(int id) {
  try {
    BaseString message("");
    bool accept = true;
    if (mpCallback) {
      std::vector<BaseString> values;
      for (auto& c : mControls) values.push_back(TakeWindowText(c->valueWnd));
      accept = mpCallback->OnCommand(id == 2 ? 1 : 0, values, message);
    }
    if (accept) {
      EndDialog(id);
    } else if (message.IsEmpty()) {
      plat::MessageBeep(plat::MB_ICONWARNING);
    } else {
      CommonDialogsMessageBox(plat::GetParent(mhWnd), message, LoadString(mhResource, kStrRefusalCaption),
                              plat::MB_ICONWARNING, GetText(), 0);
    }
  } catch (const Error& e) {
    SetError(e);
    EndDialog(-2);
  }
}

void CdParamImpl::OnPaint() {
  plat::PAINTSTRUCT ps{};
  auto dc = static_cast<plat::HDC>(plat::BeginPaint(mhWnd, &ps));
  if (dc) {
    if (!mAddText.IsEmpty()) mAddTextFont.Draw(dc, mAddTextRect, mAddText.c_str(), kFormatAddText);
    for (auto& c : mControls) c->Paint(dc);
  }
  plat::EndPaint(mhWnd, &ps);
}

bool CdParamImpl::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                 plat::LRESULT& result) {
  switch (message) {
    case plat::WM_INITDIALOG:
      OnInitDialog();
      result = 0;
      return true;
    case plat::WM_PAINT:
      OnPaint();
      result = 0;
      return true;
    case plat::WM_COMMAND: {
      const int id = plat::LoWord(wParam);
      if ((id == 1 || id == 2) && plat::HiWord(wParam) == 0) {
        OnCommand(id);
        result = 0;
        return true;
      }
      return false;
    }
    default:
      return ContentsDialogImpl::ProcessMessage(message, wParam, lParam, result);
  }
}

}  // namespace dlg
