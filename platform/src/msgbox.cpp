// Message boxes through a provider, debugger output and assertion bookkeeping.
#include "plat/msgbox.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/module.h"
#include "plat/process.h"

namespace plat {

MessageBoxProvider::~MessageBoxProvider() = default;

void ScriptedMessageBoxes::Push(int answer) {
  std::lock_guard<std::mutex> g(mLock);
  mAnswers.push_back(answer);
}

std::vector<ScriptedMessageBoxes::Shown> ScriptedMessageBoxes::Boxes() const {
  std::lock_guard<std::mutex> g(mLock);
  return mShown;
}

int ScriptedMessageBoxes::Show(const std::string& text, const std::string& caption, uint32_t style) {
  std::lock_guard<std::mutex> g(mLock);
  mShown.push_back({text, caption, style});
  if (mAnswers.empty()) return 0;
  int a = mAnswers.front();
  mAnswers.pop_front();
  return a;
}

namespace {

bool WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

struct Button {
  int id;
  const char* label;  // the first letter is the key
};

std::vector<Button> ButtonsOf(uint32_t style) {
  switch (style & 0xF) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default:
      return {{IDOK, "OK"}};
  }
}

// The terminal stands in for the desktop: the box is printed, the choice read
// as the first letter or the number of a button; an empty line takes the
// default button.
class ConsoleMessageBoxes : public MessageBoxProvider {
 public:
  int Show(const std::string& text, const std::string& caption, uint32_t style) override {
    std::lock_guard<std::mutex> g(mLock);
    std::vector<Button> buttons = ButtonsOf(style);
    size_t def = (style & MB_DEFBUTTON3) ? 2 : (style & MB_DEFBUTTON2) ? 1 : 0;
    if (def >= buttons.size()) def = 0;
    std::string box = "\n[" + caption + "]\n" + text + "\n";
    std::string prompt;
    for (size_t i = 0; i < buttons.size(); ++i) {
      prompt += std::to_string(i + 1) + ") " + buttons[i].label;
      if (i == def) prompt += " (default)";
      prompt += "  ";
    }
    prompt += "> ";
    if (!WriteAll(STDOUT_FILENO, box.data(), box.size())) return 0;
    for (;;) {
      if (!WriteAll(STDOUT_FILENO, prompt.data(), prompt.size())) return 0;
      std::string line;
      if (!ReadLine(&line)) return 0;  // end of input: nobody can answer
      size_t b = line.find_first_not_of(" \t\r");
      if (b == std::string::npos) return buttons[def].id;
      char c = AsciiToLower(line[b]);
      for (size_t i = 0; i < buttons.size(); ++i) {
        if (c == AsciiToLower(buttons[i].label[0]) || c == static_cast<char>('1' + i)) return buttons[i].id;
      }
    }
  }

 private:
  // Byte by byte from the descriptor, so nothing typed after the line is
  // swallowed by a buffer.
  static bool ReadLine(std::string* line) {
    for (;;) {
      char c;
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (c == '\n') return true;
      if (line->size() < 4096) line->push_back(c);
    }
  }

  std::mutex mLock;
};

std::atomic<MessageBoxProvider*> gProvider{nullptr};

void Anchor() {}

// Real boxes where a display is named and windows are not kept off screen:
// the window system lives above this library, so it is loaded from beside it
// then, and stays loaded.
MessageBoxProvider* DisplayBoxes() {
  static MessageBoxProvider* boxes = []() -> MessageBoxProvider* {
    const char* kind = getenv("FM_UI_BACKEND");
    if (!getenv("DISPLAY") || (kind && std::string(kind) == "offscreen")) return nullptr;
    std::string self = ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(&Anchor)));
    HMODULE ui = LoadLibrary((self.substr(0, self.rfind('/') + 1) + "platui.so").c_str());
    auto get =
        ui ? reinterpret_cast<MessageBoxProvider* (*)()>(GetProcAddress(ui, "platui_DisplayMessageBoxes"))
           : nullptr;
    return get ? get() : nullptr;
  }();
  return boxes;
}
std::atomic<uint32_t> gFailedAssertions{0};

}  // namespace

void SetMessageBoxProvider(MessageBoxProvider* provider) { gProvider.store(provider); }

int MessageBox(const std::string& text, const std::string& caption, uint32_t style) {
  if (MessageBoxProvider* p = gProvider.load()) return p->Show(text, caption, style);
  if (MessageBoxProvider* d = DisplayBoxes()) return d->Show(text, caption, style);
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    static ConsoleMessageBoxes* console = new ConsoleMessageBoxes;  // used until exit
    return console->Show(text, caption, style);
  }
  // No one can see the box; keep its text where a service's output goes.
  std::string line = "Message box not shown: [" + caption + "] " + text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += "\n";
  OutputDebugString(line.c_str());
  return 0;
}

void OutputDebugString(const char* text) {
  if (!text || !*text) return;
  int saved = errno;
  // One write per line keeps lines of concurrent writers apart.
  WriteAll(STDERR_FILENO, text, strlen(text));
  errno = saved;
}

bool DebugBreakIfDebugged() {
  if (!IsDebuggerPresent()) return false;
  raise(SIGTRAP);
  return true;
}

void CountFailedAssertion() { gFailedAssertions.fetch_add(1, std::memory_order_relaxed); }

uint32_t FailedAssertionCount() { return gFailedAssertions.load(std::memory_order_relaxed); }

}  // namespace plat
