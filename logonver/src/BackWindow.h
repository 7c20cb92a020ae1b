#pragma once
// The background window ("SecureGUIWindowClass"): a hidden anchor on the
// logon desktop that owns the modeless Welcome dialog with the branding
// picture and the status text. Both belong to the GUI thread; other threads
// change texts under the window's lock and ask for redraws.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include "BaseString.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "plat/ui.h"
#include "plat/wait.h"

namespace logonver {

constexpr const char kBackWindowClass[] = "SecureGUIWindowClass";
// Messages of the background window.
constexpr uint32_t kShowWelcomeMessage = plat::WM_USER + 10;
// Dialog 103 and its controls.
constexpr int kWelcomeDialogId = 103;
constexpr int kIdStaticText = 1002;
constexpr int kIdDomainBox = 1008;
constexpr int kIdUserLabel = 1009;
constexpr int kIdDialUp = 1010;
constexpr int kIdDomainLabel = 1011;
constexpr int kIdUserBox = 1012;

// The shown text: the application text with its first "%s" replaced by the
// status text. "%%" stands for "%"; every other character, other
// conversions included, is copied as it is (the application text is the
// caller's, never a format the library interprets further).
BaseString ComposeApplicationText(const BaseString& applicationText, const BaseString& text);

class WelcomeDialog;

class BackWindow {
 public:
  BackWindow();
  ~BackWindow();
  BackWindow(const BackWindow&) = delete;
  BackWindow& operator=(const BackWindow&) = delete;

  // On the GUI thread: registers the class and creates the window.
  bool Create(plat::HINSTANCE hInstance);
  // On the GUI thread, when its loop has ended.
  void Destroy();

  void SetApplicationText(const BaseString& text);
  void SetText(uint32_t index);
  void SetText(const BaseString& text);
  void SetMessage(const BaseString& message);
  void Show();
  void ShowDialUp(bool show);
  void Repaint();
  void HideWelcome();
  void Hide();
  bool IsRasSelected();
  void SetDialUp(bool dialUp);
  bool GetDialUp();

  plat::HWND GetHandle() const { return mhWnd; }
  plat::HWND GetWelcomeHandle();
  // The composed text and the status text (tests, and the dialog at creation).
  BaseString GetComposedText();
  BaseString GetText();
  // Set when the window has been destroyed (or could not be made).
  plat::Event& Destroyed() { return mDestroyed; }
  // A new run (after Deinitialize) starts from a fresh state.
  void ResetForStart();

 private:
  friend class WelcomeDialog;
  static plat::LRESULT WindowProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                  plat::LPARAM lParam);
  void ShowWelcome();
  void UpdateDialog();

  plat::Event mPainted{plat::EventReset::kManual};
  plat::Event mDestroyed{plat::EventReset::kManual};
  // Written by the GUI thread, read by the exports' threads.
  std::atomic<plat::HWND> mhWnd{0};
  plat::HINSTANCE mhInstance = nullptr;
  bool mDialUp = false;
  BaseString mText;
  BaseString mApplicationText;
  BaseString mMessage;
  std::mutex mLock;
  // Created and destroyed on the GUI thread; other threads read its window
  // handle under mLock.
  std::unique_ptr<WelcomeDialog> mDialog;
  plat::HWND mhDialog = 0;
};

BackWindow& GetBackWindow();

}  // namespace logonver
