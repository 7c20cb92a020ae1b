#pragma once
// The fingerprint window on the Welcome screen: a modeless, layered strip at
// the top of the screen whose blue background is its colour key, so that
// only the icon and the white status text show. It belongs to the window
// thread; the finger thread and the session-event handlers change its text
// and call OnEvent from their own threads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include "BaseString.h"
#include "FingerLogon.h"
#include "gui/Font.h"
#include "plat/named.h"
#include "plat/ui.h"

namespace userswitch {

class BioThread;

constexpr int kMainDialogId = 129;
constexpr int kFingerIconId = 102;
// Kind 0 in wParam: a finger or token was presented; 1: the status text changed.
constexpr uint32_t kEventMessage = plat::WM_USER + 111;
constexpr int kEventFinger = 0;
constexpr int kEventText = 1;
constexpr uint32_t kColourKey = 0xFF0000;  // pure blue, also the background
constexpr uint8_t kWindowAlpha = 128;
constexpr char kWindowFont[] = "Arial;15;ffffff;700";
constexpr char kPleaseWait[] = "Please wait...";

class CMainDlg {
 public:
  using LogonFn = std::function<bool(const LogonWindow&)>;

  // logon: what a presented finger runs.
  explicit CMainDlg(LogonFn logon = &PrintLogonUser);
  ~CMainDlg();
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  // On the window's thread: creates the dialog from module's template;
  // false (traced) when it cannot.
  bool Create(plat::HINSTANCE module);
  // On the window's thread, after its loop has ended.
  void Destroy();
  plat::HWND GetHandle() const { return mhWnd.load(); }

  // The session the window lives in (recorded by the window thread).
  void SetSessionId(uint32_t id) { mSessionId.store(id); }
  uint32_t GetSessionId() const { return mSessionId.load(); }
  // The finger thread whose status text the window shows; null unlinks it.
  void SetBioThread(BioThread* thread) { mpBioThread.store(thread); }

  void SetText(const BaseString& text);
  BaseString GetText() const;
  // Erase and repaint now (the window's thread paints).
  void Redraw();

  // Kind 1 copies the finger thread's text into the window; kind 0 runs a
  // logon while nobody is logged on (other windows of the process disabled
  // meanwhile), else re-arms the finger thread. Nothing while a screen saver
  // runs. Answers 1.
  intptr_t OnEvent(int kind);

  // Ends whatever dialog of a logon attempt is open (its interrupt event) and
  // keeps ending them until ResumeDialogs: the dialogs look at the event only
  // now and then, so it stays set, and a finger presented meanwhile starts no
  // attempt that would clear it. The threads' shutdown calls it first.
  void InterruptDialogs();
  // Lets fingers start attempts again (the threads' new start). The last
  // run's handle of the interrupt event goes: the next attempt opens the
  // event anew, where the process finds it now.
  void ResumeDialogs();

  // The window thread's message filter: a kind posted to the thread without
  // a window goes on to the window.
  bool PreTranslateMessage(const plat::Msg& msg);

 private:
  static intptr_t DialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  bool OnInitDialog();
  bool OnEraseBackground(plat::HDC dc);
  void ShowThreadText();
  void RunLogon();

  std::atomic<plat::HWND> mhWnd{0};
  std::atomic<uint32_t> mSessionId{0};
  std::atomic<BioThread*> mpBioThread{nullptr};
  plat::HINSTANCE mhModule = nullptr;  // of the template and the icon
  plat::HBRUSH mhBrush = 0;
  plat::HICON mhIcon = 0;
  Font mFont;
  const LogonFn mLogon;
  mutable std::mutex mLock;  // the text, the cancel event and its switch
  BaseString mText{kPleaseWait};
  std::unique_ptr<plat::NamedEvent> mpCancelEvent;
  bool mInterrupted = false;
};

// The library's one window.
CMainDlg& MainDlg();

}  // namespace userswitch
