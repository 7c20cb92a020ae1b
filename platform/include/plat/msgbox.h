#pragma once
// Message boxes through a provider (scripted for tests, console, window
// system), debugger output and failed-assertion bookkeeping.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include "plat/api.h"

namespace plat {

constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
constexpr uint32_t MB_TASKMODAL = 0x2000;
constexpr uint32_t MB_SETFOREGROUND = 0x10000;
constexpr uint32_t MB_TOPMOST = 0x40000;
constexpr uint32_t MB_SERVICE_NOTIFICATION = 0x200000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class PLAT_API MessageBoxProvider {
 public:
  virtual ~MessageBoxProvider();
  // The pressed button's id, or 0 when the box cannot be shown.
  virtual int Show(const std::string& text, const std::string& caption, uint32_t style) = 0;
};

// Answers from a script, in order; records every box. With no answer left the
// box "cannot be shown" (0).
class PLAT_API ScriptedMessageBoxes : public MessageBoxProvider {
 public:
  struct Shown {
    std::string text, caption;
    uint32_t style;
  };
  void Push(int answer);
  std::vector<Shown> Boxes() const;
  int Show(const std::string& text, const std::string& caption, uint32_t style) override;

 private:
  mutable std::mutex mLock;
  std::deque<int> mAnswers;
  std::vector<Shown> mShown;
};

// The provider in use: the one set, else the window system's boxes when a
// display is up (DISPLAY names one that answers and FM_UI_BACKEND is not
// "offscreen"), else the console when stdin and stdout are terminals, else
// none (0). Passing null restores that default. The caller
// keeps ownership.
PLAT_API void SetMessageBoxProvider(MessageBoxProvider* provider);
PLAT_API int MessageBox(const std::string& text, const std::string& caption, uint32_t style);

// The debugger-output target "<dbglog>": the whole line to stderr in one write.
PLAT_API void OutputDebugString(const char* text);

// Raises SIGTRAP only when a debugger is attached; returns whether it did.
PLAT_API bool DebugBreakIfDebugged();
// Failed debug assertions of the process (tests read it).
PLAT_API void CountFailedAssertion();
PLAT_API uint32_t FailedAssertionCount();

}  // namespace plat
