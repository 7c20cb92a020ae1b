#pragma once
// The keyboard-layout indicator: a static control turned into a small icon
// with the current input language, a tooltip with the layout's name, kept up
// to date by a timer. Every deliverable that shows logon or enrolment fields
// places one beside them.
#include <cstdint>
#include "BaseString.h"
#include "plat/gfx.h"
#include "plat/ui.h"

namespace dlg {

constexpr uint32_t kLangEnglishUs = 0x0409;  // the layout id of US English

// What the indicator shows, read through KeyboardLayouts() from the window
// system's layout source (plat::SetKeyboardLayoutSource replaces it).
struct KeyboardLayout {
  uint32_t count = 1;            // installed layouts
  uint32_t id = kLangEnglishUs;  // current layout, language in the low 16 bits
  BaseString language;           // full language name
  BaseString abbrev;             // abbreviated language name ("ENU")
  BaseString layoutText;         // name of the layout
  BaseString imeFile;            // its input-method editor's file; empty: no input method
};
KeyboardLayout KeyboardLayouts();
// The first small icon of an input-method editor's file, from the layout
// source; 0 when it has none. The caller owns it.
plat::HICON ImeFileIcon(const BaseString& file);

class KbdIndicator {
 public:
  KbdIndicator() = default;
  ~KbdIndicator();
  // The subclassed control finds its indicator by address.
  KbdIndicator(const KbdIndicator&) = delete;
  KbdIndicator& operator=(const KbdIndicator&) = delete;
  void SetResources(plat::HINSTANCE module, uint32_t background, uint32_t text, uint32_t textBackground,
                    uint32_t border);
  bool Create(plat::HWND control);
  // Gives the control back its own procedure and drops the icon, timer and
  // tooltip; a window whose indicator lives apart from it calls this before
  // it goes.
  void Detach();
  bool IsAttached() const { return mhWnd != 0; }
  // The two letters the icon shows.
  static BaseString Label(const KeyboardLayout& layout);

 private:
  static plat::LRESULT Proc(plat::HWND, uint32_t, plat::WPARAM, plat::LPARAM);
  void Update(const KeyboardLayout& layout);
  void Paint();
  plat::COLORREF Colour(int which) const;

  plat::HWND mhWnd = 0;
  plat::WNDPROC mPrevProc = nullptr;
  bool mCreated = false;
  plat::HWND mhTooltip = 0;
  plat::COLORREF mColours[3] = {};
  bool mSystem[3] = {true, true, true};  // background, text background, text
  uint32_t mBorder = 0;
  uint32_t mLastLayout = 0;
  uint32_t mLastCount = 0;
  BaseString mLabel;
  plat::HICON mIcon = 0;  // an input method's own icon, shown instead of the label
};

}  // namespace dlg
