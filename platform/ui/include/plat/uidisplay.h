#pragma once
// Where the window system shows its windows, and the keyboard layouts of the
// display.
//
// The back end is chosen at the process's first use of a window: an X
// display when DISPLAY names one that answers, else off screen. The
// environment variable FM_UI_BACKEND ("offscreen" or "x11") or a call of
// UseOffscreenDisplay before that first use decides instead; test programs
// of the off-screen kind run off screen that way even where a display is up.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "plat/api.h"
#include "plat/gfx.h"
#include "plat/ui.h"

namespace plat {

// Keeps this process off screen; false when a real display was chosen
// already (windows have been made).
PLAT_API bool UseOffscreenDisplay();
// Whether windows are shown on a real display (chooses the back end).
PLAT_API bool OnRealDisplay();
// The display's own id of a top-level window (the X window); 0 off screen,
// for child windows and for unknown handles.
PLAT_API uint32_t NativeWindowId(HWND top);
// True once the latest frame drawn into a visible top-level window is on the
// display (it was mapped, exposed and its pixels were sent and answered).
// Always true off screen for visible windows.
PLAT_API bool FrameOnDisplay(HWND top);

// ---- Keyboard layouts ----
struct KeyboardLayout {
  uint32_t id = 0;           // input-locale id: language in both halves (0x04070407)
  std::string name;          // layout id as 8 hex digits ("00000407")
  std::string language;      // "German (Germany)"
  std::string abbreviation;  // two letters, first upper-case ("DE")
  std::string text;          // the layout's own name ("German")
  std::string imeFile;       // its input-method editor's file; empty: no input method
};
// The layout of an X keyboard layout name ("us", "de(nodeadkeys)", ...) or
// of the name a keymap gives it ("German"); unknown names get the neutral
// language 0x0400 and their own name as text.
PLAT_API KeyboardLayout KeyboardLayoutOf(const std::string& xkbName);

// Where the layouts come from: the display's keyboard under X, a fixed list
// set in its place, one US layout when neither is there.
class KeyboardLayoutSource {
 public:
  virtual ~KeyboardLayoutSource() = default;
  virtual std::vector<KeyboardLayout> Layouts() = 0;
  // Index into Layouts() of the layout in use.
  virtual size_t Current() = 0;
  // The icon of one of its input methods' editor files, new for the caller
  // to destroy; 0 when the file has none.
  virtual HICON ImeIcon(const std::string& /*imeFile*/) { return 0; }
};

// A source with a fixed list of layouts (the first current until Switch).
class PLAT_API FixedKeyboardLayouts : public KeyboardLayoutSource {
 public:
  explicit FixedKeyboardLayouts(std::vector<std::string> xkbNames);
  std::vector<KeyboardLayout> Layouts() override;
  size_t Current() override;
  void Switch(size_t index);

 private:
  std::vector<KeyboardLayout> mLayouts;
  std::atomic<size_t> mCurrent{0};
};

// Replaces the source (null: back to the display's).
PLAT_API void SetKeyboardLayoutSource(std::shared_ptr<KeyboardLayoutSource> source);
// The layouts there are (never empty) and the one in use.
PLAT_API std::vector<KeyboardLayout> KeyboardLayouts();
PLAT_API KeyboardLayout CurrentKeyboardLayout();
// Whether a layout (by id) belongs to an input-method editor, and that
// editor's file name copied into file (size bytes with the terminator;
// returns the length, 0 when the layout is none). The display's and the
// fake's layouts are never input methods: X keyboards have none.
PLAT_API bool ImmIsIME(uint32_t layout);
PLAT_API uint32_t ImmGetIMEFileName(uint32_t layout, char* file, uint32_t size);
// The icon an input-method editor's file shows, from the layout source, new
// for the caller to destroy; 0 when it has none (the display's and the
// fake's sources have no input methods).
PLAT_API HICON ImeFileIcon(const std::string& imeFile);

}  // namespace plat
