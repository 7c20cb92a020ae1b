#pragma once
// A static text control turned into a web-style link: drawn underlined in
// the browser's link colour, a pointing hand over it, a tooltip naming the
// target, and a click, Enter or Space opens the target through the shell.
#include <cstdint>
#include <memory>
#include <string>

#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uicursor.h"

namespace hyper::detail {
class Subclass;
}

class HyperLinkCtrl {
 public:
  // The browser's defaults (COLORREF): blue, and purple once visited.
  static constexpr plat::COLORREF kLinkColour = 0xFF0000;
  static constexpr plat::COLORREF kVisitedColour = 0x800080;

  HyperLinkCtrl();
  virtual ~HyperLinkCtrl();
  HyperLinkCtrl(const HyperLinkCtrl&) = delete;
  HyperLinkCtrl& operator=(const HyperLinkCtrl&) = delete;

  // Takes over the control and sets it up; false when it cannot be
  // subclassed (no window, or one another link already holds).
  bool Attach(plat::HWND control);
  // Gives the control back to its own procedure.
  void Detach();

  // The text shown (default: the window's text) and what is opened
  // (default: the label). False when the copy cannot be made.
  bool SetLabel(const char* label);
  bool SetTarget(const char* target);

  plat::HWND GetWindow() const;
  bool IsTextLink() const { return mTextLink; }
  bool IsVisited() const { return mVisited; }
  plat::COLORREF GetLinkColour() const { return mLinkColour; }
  plat::COLORREF GetVisitedColour() const { return mVisitedColour; }
  // Where the text is drawn and clicks count, in client coordinates.
  const plat::RECT& GetHotRect() const { return mHotRect; }
  const std::string& GetLabel() const { return mLabel; }
  const std::string& GetTarget() const { return mTarget; }

  // Reads an "Anchor Color" value ("r,g,b", decimal): false for anything
  // else, and colour is left alone.
  static bool ParseColour(const std::string& text, plat::COLORREF* colour);

 protected:
  // What a click in the hot rectangle, Enter or Space does: open the target
  // with the shell; a success marks the link visited.
  virtual void Open();
  // The answer to WM_GETDLGCODE.
  virtual plat::LRESULT DialogCode() const;

 private:
  static plat::LRESULT Proc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  plat::LRESULT Handle(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  void Init();
  void ReadColours();
  void ComputeHotRect();
  uint32_t AlignFlags() const;
  void Paint(plat::HDC dc);
  const std::string& ShownText() const { return mLabel.empty() ? mTarget : mLabel; }
  void Release();

  std::unique_ptr<hyper::detail::Subclass> mpSubclass;
  bool mTextLink = true;
  bool mVisited = false;
  bool mHasLabel = false;
  bool mHasTarget = false;
  plat::COLORREF mLinkColour = kLinkColour;
  plat::COLORREF mVisitedColour = kVisitedColour;
  std::string mLabel;
  std::string mTarget;
  plat::HFONT mLinkFont = 0;
  plat::HCURSOR mHandCursor = 0;
  plat::HWND mhTooltip = 0;
  plat::RECT mHotRect{0, 0, 0, 0};
};

// The variant a settings page uses for its "Learn more." link: opening it
// tells the page (WM_COMMAND with the control's id and window) instead of
// starting the shell, and the dialog treats it as a button.
class CommandLinkCtrl : public HyperLinkCtrl {
 protected:
  void Open() override;
  plat::LRESULT DialogCode() const override;
};
