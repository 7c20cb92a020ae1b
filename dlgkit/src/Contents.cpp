/*
 * Implements two hosted dialogs that ask for input and let a callback decide whether they may
 * close. The constructors load the background and fonts, the setters only store values, and
 * WM_INITDIALOG then turns the stored state into a finished layout, so callbacks, texts and rows
 * have to be set before the dialog opens. OK and Cancel both pass through OnCommand, which hands
 * the field contents to the callback and ends the dialog only when that accepts. An Error on this
 * path is stored and closes the dialog with -2. Labels are painted by hand, except under high
 * contrast, where real controls show them.
 */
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
// The user id and password dialog: its template, fonts and controls.
constexpr int kUserIdTemplate = 25004;
constexpr uint32_t kUserIdLabelFont = 25011, kUserIdAddTextFont = 25012;
constexpr int kUserLabel = 1005, kUserEdit = 1006, kUserAddText = 1008, kPasswordEdit = 1009,
              kPasswordLabel = 1010, kIndicator = 1014;
// The parameter dialog: its template, fonts and the placeholders of its rows.
constexpr int kParamTemplate = 25005;
constexpr uint32_t kParamLabelFont = 25017, kParamAddTextFont = 25018;
constexpr int kParamValue = 1016, kParamLabel = 1017, kParamAddText = 1018;
constexpr uint32_t kFormatLabel = plat::DT_WORDBREAK | plat::DT_VCENTER;  // 20
constexpr uint32_t kFormatAddText = plat::DT_WORDBREAK;                   // 16

// Shifts all four edges, so the size stays the same: {10, 20, 110, 40} moved by (0, 50) becomes
// {10, 70, 110, 90}.
plat::RECT Offset(plat::RECT r, int dx, int dy) {
  return plat::RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The additional text's rectangle: the area control's width, the text's height.
plat::RECT MeasureAddText(plat::HWND dlg, plat::HWND area, const Font& font, const BaseString& text) {
  const plat::RECT r = ChildRect(area);
  auto dc = static_cast<plat::HDC>(plat::GetDC(dlg));
  // The measuring rectangle starts with no height and the area's width, so only the text decides
  // how tall the result is.
  plat::RECT m = font.GetSize(dc, plat::RECT{r.left, r.top, r.right, r.top}, text.c_str(), kFormatAddText);
  plat::ReleaseDC(dlg, dc);
  // A short text must not narrow the area: for an area from 10 to 310 and a text measured from 10
  // to 250, the right edge goes back to 310.
  m.right = std::max(m.right, r.right);
  return m;
}
}  // namespace

int CommonDialogsMessageBox(plat::HWND owner, const BaseString& text, const BaseString& caption,
                            uint32_t flags, const BaseString& event, uint32_t seconds) {
  try {
    // The message box is reached through its face, so creating the object as well as showing the
    // box can throw an Error. Either way the handler below still puts the text on screen with the
    // window system's own box.
    FacePtr<Gui::CommonDialogs> face(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    TRACE_ASSERT(face != 0);
    return face->MessageBox(owner, text, caption, flags, event, seconds);
  } catch (const Error&) {
    (void)owner;
    return plat::MessageBox(text.c_str(), caption.c_str(), flags);
  }
}

// ---- user id and password ----

CdUserIdImpl::CdUserIdImpl(uint32_t mode)
    : ContentsDialogImpl(kUserIdTemplate, GetResourceModule()), mMode(mode) {
  LoadBackground(kBgBitmap, kBgLayout, mhResource, false, false);
  // The call stands outside TRACE_ASSERT, so the font is created however that macro is defined.
  const bool a = mLabelFont.Create(LoadString(mhResource, kUserIdLabelFont).c_str());
  TRACE_ASSERT(a && "mLabelFont.Create(temp)");
  const bool b = mAddTextFont.Create(LoadString(mhResource, kUserIdAddTextFont).c_str());
  TRACE_ASSERT(b && "mAddTextFont.Create(temp)");
}

// Builds the layout in a fixed order: fit to the background, close the gap of an unused row,
// record the label rectangles, make room for the additional text, then align to the right edge.
// Each step reads positions left by the one before, so reordering them gives wrong rectangles.
void CdUserIdImpl::OnInitDialog() {
  // Mode 0 asks for the user id, 1 for the password and 2 for both; each mode has its own callback
  // type, and only the one that matches is consulted in OnCommand.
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
  // The template's distance between the edit field and the window's right edge, taken before the
  // background can change the window's size. alignRight restores it at the end.
  const int margin = wr.right - fr.right;
  FitToBackground(true, false);
  if (mMode == 0) {
    // Without the password row, OK moves up to where the password field began, and Cancel and the
    // indicator follow by the same amount. With the field at 80 and OK at 120, dy is -40, and
    // GrowBy with a negative value makes the window 40 shorter.
    const int dy = ChildRect(item(kPasswordEdit)).top - ChildRect(item(1)).top;
    for (int id : {1, 2, kIndicator}) MoveChildBy(item(id), 0, dy);
    GrowBy(mhWnd, dy);
  } else if (mMode == 1) {
    // Without the user id row, the password row takes its place and everything below it follows.
    // With the user field at 50 and the password field at 80, dy is -30.
    const int dy = ChildRect(item(kUserEdit)).top - ChildRect(item(kPasswordEdit)).top;
    for (int id : {1, 2, kPasswordEdit, kPasswordLabel, kIndicator}) MoveChildBy(item(id), 0, dy);
    GrowBy(mhWnd, dy);
  }
  // The label texts are read from the template's controls, because OnPaint draws them after those
  // controls have been hidden.
  mUserLabel = BaseString(plat::GetWindowText(item(kUserLabel)).c_str());
  mPasswordLabel = BaseString(plat::GetWindowText(item(kPasswordLabel)).c_str());
  const plat::RECT l = ChildRect(item(kUserLabel)), u = ChildRect(item(kUserEdit)),
                   p = ChildRect(item(kPasswordEdit));
  // A painted label runs from the label control's left edge to the edit field and takes its top
  // and bottom from the field, so text and field share one row even where the template's label has
  // another height.
  mUserLabelRect = plat::RECT{l.left, u.top, u.left, u.bottom};
  mPasswordLabelRect = plat::RECT{l.left, p.top, p.left, p.bottom};
  if (!mAddText.IsEmpty()) {
    mAddTextRect = MeasureAddText(mhWnd, item(kUserAddText), mAddTextFont, mAddText);
    // The fields, buttons and indicator move down by the text's height plus 10 pixels of space: a
    // text 40 high pushes them down by 50, and the window grows by the same 50.
    const int dy = mAddTextRect.bottom - mAddTextRect.top + 10;
    for (int id : {kUserLabel, kUserEdit, kPasswordLabel, kPasswordEdit, 1, 2, kIndicator})
      MoveChildBy(item(id), 0, dy);
    // The label rectangles were computed before the controls moved, so they need the same shift to
    // stay beside their fields.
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
  // Read again, because the fit and the GrowBy calls may have changed the window since the margin
  // was taken.
  plat::GetWindowRect(mhWnd, &wr);
  auto alignRight = [&](int id) {
    plat::RECT r{};
    plat::GetWindowRect(item(id), &r);
    // With the window's right edge at 500, a control ending at 380 and a margin of 20, the control
    // moves right by 100 and ends at 480.
    const int dx = wr.right - r.right - margin;
    MoveChildBy(item(id), dx, 0);
    return dx;
  };
  alignRight(kUserEdit);
  alignRight(kPasswordEdit);
  const int cancelDx = alignRight(2);
  // OK moves by Cancel's distance instead of being aligned itself; otherwise both buttons would
  // end at the same right edge.
  MoveChildBy(item(1), cancelDx, 0);
  if (!IsHighContrast())
    for (int id : {kUserAddText, kUserLabel, kPasswordLabel}) plat::ShowWindow(item(id), plat::SW_HIDE);
  if (mMode == 0) plat::ShowWindow(item(kPasswordEdit), plat::SW_HIDE);
  if (mMode == 1) plat::ShowWindow(item(kUserEdit), plat::SW_HIDE);
  // The unused label is hidden again on its own, because under high contrast the loop above is
  // skipped and the label control would stay visible without its field.
  if (mMode == 0) plat::ShowWindow(item(kPasswordLabel), plat::SW_HIDE);
  if (mMode == 1) plat::ShowWindow(item(kUserLabel), plat::SW_HIDE);
  plat::SetWindowText(item(kUserEdit), mUserId.c_str());
  // The user id is locked only in mode 2 with mEditable false. In mode 0 it is the only field, so
  // it stays writable.
  plat::SendMessage(item(kUserEdit), plat::EM_SETREADONLY, (mMode == 2 && !mEditable) ? 1 : 0, 0);
  // The focus goes to the first field the user can type in: the password when the user id is
  // absent or locked, else the user id.
  plat::SetFocus((mMode == 1 || (mMode == 2 && !mEditable)) ? item(kPasswordEdit) : item(kUserEdit));
  UpdateOk();
  mIndicator.SetResources(mhResource, kIndicatorBg, kIndicatorText, kIndicatorTextBg, kIndicatorFrame);
  mIndicator.Create(item(kIndicator));
}

// OK needs a non-empty user id only where the user can type one. In mode 1, and in mode 2 with a
// locked id, it stays enabled, so an empty password can be submitted and is left for the callback
// to judge.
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
    // UpdateOk keeps OK disabled while a required user id is empty, so this state is not expected
    // here. The dialog stays open and the callback is not asked.
    if (!cancelled && mMode != 1 && user.IsEmpty()) {
      TRACE_FORCED_ASSERT();
      return;
    }
    BaseString message("");
    // With no callback set, the answer counts as accepted and the dialog closes.
    bool accept = true;
    // Cancel is reported too, with 1 as the first argument, and the callback can refuse it like
    // any other answer. Both fields were read beforehand, so it receives their current contents
    // even on Cancel.
    if (mMode == 0 && mpUserIdCallback) accept = mpUserIdCallback->OnCommand(cancelled, user, message);
    if (mMode == 1 && mpPasswordCallback)
      accept = mpPasswordCallback->OnCommand(cancelled, password, message);
    if (mMode == 2 && mpUserIdPasswordCallback)
      accept = mpUserIdPasswordCallback->OnCommand(cancelled, user, password, message);
    if (accept) {
      EndDialog(cancelled ? 2 : 1);
      return;
    }
    // A refusal leaves the dialog open for another try. The box is owned by the parent window,
    // which hosts this dialog.
    CommonDialogsMessageBox(plat::GetParent(mhWnd), message, LoadString(mhResource, kStrRefusalCaption),
                            plat::MB_ICONWARNING, GetText(), 0);
  } catch (const Error& e) {
    // The error is stored before the dialog ends, and -2 keeps this outcome apart from OK (1) and
    // Cancel (2).
    SetError(e);
    EndDialog(-2);
  }
}

void CdUserIdImpl::OnPaint() {
  plat::PAINTSTRUCT ps{};
  // BeginPaint and EndPaint stay paired even when no device context comes back; BeginPaint also
  // validates the update region, without which WM_PAINT would keep arriving.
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
      // Every edit of the user id re-evaluates OK, including the one caused by SetWindowText
      // during initialisation.
      if (id == kUserEdit && plat::HiWord(wParam) == plat::EN_CHANGE) {
        UpdateOk();
        result = 0;
        return true;
      }
      // A zero high word marks a button click or the dialog manager's Enter and Escape, which
      // arrive as ids 1 and 2. Other notifications are left unhandled.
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
    // Rows are placed relative to the placeholders: with a pitch of 40 and an offset of 30, row 2
    // lies 2 * 40 + 30 = 110 below them.
    const int dy = row * dlg.mRowPitch + dlg.mRowOffset;
    labelRect = Offset(dlg.mRectLabel, 0, dy);
    plat::RECT valueRect = Offset(dlg.mRectValue, 0, dy);
    if (IsHighContrast())
      labelWnd = CreateChild(dlg.mhWnd, "STATIC", labelRect, label, plat::WS_CHILD | plat::WS_VISIBLE, 0, 0);
    if (kind == kEdit) {
      uint32_t style = plat::WS_CHILD | plat::WS_VISIBLE;
      if (password) style |= plat::ES_PASSWORD;
      // A read-only field gets no tab stop, so Tab passes over it, in line with TakeFocus, which
      // refuses it as well.
      style |= readOnly ? plat::ES_READONLY : plat::WS_TABSTOP;
      if (!enabled) style |= plat::WS_DISABLED;
      valueWnd = CreateChild(dlg.mhWnd, "EDIT", valueRect, value, style, plat::WS_EX_CLIENTEDGE, 0);
      TRACE_ASSERT(valueWnd && "mEditValue.Create(rDlg.m_hWnd, rectValue, mValue, editStyle, 0x00000200L)");
    } else {
      // A combo box's height includes its drop-down list, so the rectangle is made nine times as
      // tall: a field 24 high starting at 100 ends at 316. With the plain height there would be no
      // room for the list.
      valueRect.bottom = valueRect.top + 9 * (valueRect.bottom - valueRect.top);
      uint32_t style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP;
      style |= listOnly ? plat::CBS_DROPDOWNLIST : plat::CBS_DROPDOWN;
      if (sorted) style |= plat::CBS_SORT;
      if (!enabled) style |= plat::WS_DISABLED;
      valueWnd =
          CreateChild(dlg.mhWnd, "COMBOBOX", valueRect, BaseString(""), style, plat::WS_EX_CLIENTEDGE, 0);
      TRACE_ASSERT(valueWnd && "mComboValue.Create(rDlg.m_hWnd, rectValue, 0, comboStyle, 0x00000200L)");
      // A value missing from the list is added, or it could not be selected. A list-only box gets
      // this even for an empty value, which then becomes an empty entry. For an unsorted list it
      // goes to the front; in a sorted one the control orders the entries, so the end will do.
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
      // The start index -1 makes the search begin at the first entry.
      plat::SendMessage(valueWnd, plat::CB_SELECTSTRING, static_cast<plat::WPARAM>(-1),
                        reinterpret_cast<plat::LPARAM>(value.c_str()));
    }
  }
  // Returns false for a disabled row or a read-only edit, so that OnInitDialog tries the next row.
  // Otherwise the text is selected first, and typing replaces it.
  bool TakeFocus() {
    TRACE_ASSERT(valueWnd);
    if (!enabled) return false;
    if (kind == kEdit) {
      if (readOnly) return false;
      plat::SendMessage(valueWnd, plat::EM_SETSEL, 0, -1);
      plat::SendMessage(valueWnd, plat::EM_SCROLLCARET, 0, 0);
    } else if (!listOnly) {
      // The high word 0xFFFF is read as -1, which extends the selection to the end of the text. A
      // list-only box has no edit part to select in.
      plat::SendMessage(valueWnd, plat::CB_SETEDITSEL, 0, plat::MakeLong(0, 0xFFFF));
    }
    plat::SetFocus(valueWnd);
    return true;
  }
  void Paint(plat::HDC dc) {
    // A label window exists only if high contrast was on at creation; drawing the text as well
    // would show it twice.
    if (!labelWnd) labelFont.Draw(dc, labelRect, label.c_str(), kFormatLabel);
  }
};

CdParamImpl::CdParamImpl() : ContentsDialogImpl(kParamTemplate, GetResourceModule()) {
  LoadBackground(kBgBitmap, kBgLayout, mhResource, false, false);
  const bool a = mAddTextFont.Create(LoadString(mhResource, kParamAddTextFont).c_str());
  TRACE_ASSERT(a && "mAddTextFont.Create(temp)");
}

// Defined here because destroying the unique_ptr elements needs the complete Item, which the
// header only declares.
CdParamImpl::~CdParamImpl() = default;

int CdParamImpl::AddEdit(const BaseString& label, const BaseString& value, bool password, bool readOnly) {
  auto item = std::make_unique<Item>();
  item->kind = Item::kEdit;
  item->label = label;
  item->labelFont.Create(LoadString(mhResource, kParamLabelFont).c_str());
  // The row is stored first, since SetEdit looks it up by index through At. Rows are only ever
  // appended, so the returned index stays valid for the later setters and matches the position of
  // the row's value in the callback's list.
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

// Changes the stored row only. Item::Create reads it once during initialisation, so the values
// have to be in place before the dialog opens.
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

// Kind 0 lets At accept either kind, because edits and combos share the enabled flag.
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
  // One row takes the label placeholder's height plus the scaled gap.
  mRowPitch = (mRectLabel.bottom - mRectLabel.top) + gap;
  if (!mAddText.IsEmpty()) {
    mAddTextRect = MeasureAddText(mhWnd, item(kParamAddText), mAddTextFont, mAddText);
    // The additional text pushes all rows down by its measured height.
    mRowOffset = mAddTextRect.bottom - mAddTextRect.top;
  }
  const int rows = static_cast<int>(mControls.size());
  // The gap after the last row does not count. With the label at 50, a height of 20, a gap of 20
  // and three rows, the last row ends at 50 + 3 * 40 - 20 = 150. Without rows, the buttons follow
  // the text directly.
  const int lastBottom =
      rows == 0 ? mRectLabel.top + mRowOffset : mRectLabel.top + mRowOffset + rows * mRowPitch - gap;
  // The distance that puts OK a scaled 10 below the last row. It is negative when the template
  // leaves more space than needed, and the window then shrinks with it.
  const int dy = lastBottom + stretch.ScaleY(10) - ChildRect(item(1)).top;
  plat::ShowWindow(item(kParamAddText), plat::SW_HIDE);  // the text is drawn, the area only gives its place
  for (int id : {1, 2, kIndicator}) MoveChildBy(item(id), 0, dy);
  GrowBy(mhWnd, dy);
  bool focused = false;
  for (size_t i = 0; i < mControls.size(); ++i) {
    mControls[i]->Create(*this, static_cast<int>(i));
    // Creation goes on for every row, but only the first one willing to take the focus gets it; if
    // none does, OK receives it.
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
      // One text per row in row order, so the callback can use the indexes that AddEdit and
      // AddCombo returned.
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
