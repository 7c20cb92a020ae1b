// fmlogon: the logon front end. It plays the logon user interface for the
// logon library: loads logonver.so, starts it, answers its secure-attention
// callbacks with a logon dialog (a finger's insertion only at the Welcome
// screen, state 1, as the host's logged-out state alone takes it), checks
// the credentials it is handed through the accounts layer and tells the
// library how the logon went.
//
// Commands on standard input, one a line (the secure-attention key of a
// script or a terminal): "sas", "enroll", "state N [text]", "quit", a
// person's answers to the library's windows ("show", "picture", "press",
// "set", "select"), which wait a bounded time for their window, and
// questions answered at once ("windows", "info", "wait").
// Every outcome is one line on standard output.
#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "BaseString.h"
#include "cli.h"
#include "logonver/LogonApi.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/error.h"
#include "plat/libfolder.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/thread.h"
#include "plat/ui.h"
#include "plat/uiauto.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"

namespace {

// How long an answer waits for its window unless told otherwise: a dialog
// comes up well within it on a loaded machine, and a name that no window
// will hold (a typo, a text shown for a moment) gives way in time.
constexpr uint64_t kDefaultWaitSeconds = 30;
constexpr uint64_t kMaxWaitSeconds = uint64_t{24} * 60 * 60;

constexpr const char kUsage[] =
    "usage: fmlogon [--interrupt-event NAME] [--wait SECONDS] [--help]\n"
    "Runs the logon front end over logonver.so. The interrupt event (the logon\n"
    "time-out) ends every dialog the library shows once it is set. An answer\n"
    "waits at most SECONDS (1 to 86400, default 30) for its window.\n"
    "Commands on standard input:\n"
    "  sas             the secure-attention key: start a logon\n"
    "  enroll          the person asks to enrol a new passport\n"
    "  state N [text]  switch the library to logon state N with the application text\n"
    "  info            the passport set as the library reports it\n"
    "  wait SECONDS    answers from now on wait at most SECONDS for their window\n"
    "  quit            stop the library and end (so does the end of the input:\n"
    "                  the open dialogs are cancelled first)\n"
    "A person's answers to the library's windows, in order:\n"
    "  windows             list the windows shown now, top first, with the id,\n"
    "                      text and label of each control and a list's rows\n"
    "  show WINDOW         say when a window holding WINDOW is shown\n"
    "  picture PNG WINDOW  write a picture of it (PNG: a path without spaces)\n"
    "  press WINDOW        click that control\n"
    "  set WINDOW TEXT     put TEXT into that control\n"
    "  select WINDOW ITEM  pick item ITEM (its index, or its text) of that list\n"
    "WINDOW is a control's id, the caption of a window or of a control, or the\n"
    "label before a control (\"User name\" names the box after \"User name:\");\n"
    "in set and select, quote it when it has spaces. Each answer waits until a\n"
    "shown window holds WINDOW (and a list its item), the answers after it\n"
    "behind it; one aimed at a window that has gone fails at once, one whose\n"
    "window is not shown in time gives up (\"not shown WINDOW\"). The questions\n"
    "windows, info and wait are answered at once, ahead of waiting answers.\n"
    "Outcomes on standard output: \"ready N\" (N: the handle of the library's\n"
    "background window, not 0 once the library started), \"callback N\" (the\n"
    "library's callback code N), \"logon accepted USER\",\n"
    "\"logon refused USER\", \"logon failed\", \"enrolled\", \"enrolment failed\",\n"
    "\"info inNotification=N tokenIn=N\", \"wait SECONDS\", \"window CAPTION\" (and\n"
    "its controls), \"shown WINDOW\", \"pictured WINDOW\", \"pressed WINDOW\",\n"
    "\"set WINDOW\", \"selected WINDOW\", \"gone WINDOW\", \"not shown WINDOW\",\n"
    "\"stopped\".\n";

// What the main thread handles, in order: callbacks of the library's
// threads and commands of the reader thread.
struct Queue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> items;
  void Post(std::string item) {
    {
      std::lock_guard<std::mutex> g(lock);
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }
  // The next item, or "" when none came within the limit.
  std::string Take(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(lock);
    if (!ready.wait_for(g, limit, [this] { return !items.empty(); })) return "";
    std::string item = items.front();
    items.pop_front();
    return item;
  }
};

// A person's answer to one of the library's windows, kept until the window
// is shown. Only the main thread runs them: the library's dialogs run on
// the thread that called it.
struct WindowCommand {
  std::string verb;
  std::string target;
  std::string argument;
  uint64_t serial = 0;  // tells one waiting answer from the next
};

std::mutex gWindowLock;
std::deque<WindowCommand> gWindowCommands;
// Questions ("windows", "info", "wait"): answered at once, even while an
// answer waits for its window. Also run on the main thread only.
std::deque<WindowCommand> gQuestions;
uint64_t gLastSerial = 0;
uint32_t gMainThread = 0;

bool IsWindowCommand(const std::string& verb) {
  return verb == "show" || verb == "picture" || verb == "press" || verb == "set" || verb == "select";
}

bool IsQuestion(const std::string& verb) { return verb == "windows" || verb == "info" || verb == "wait"; }

// How long an answer waits for its window ("wait", --wait).
std::atomic<uint64_t> gWaitSeconds{kDefaultWaitSeconds};
// The answer that waits first and since when; the main thread's timer that
// wakes a dialog's loop (which sleeps until a message comes) when its time
// is up.
uint64_t gWaitingSerial = 0;
std::chrono::steady_clock::time_point gWaitingSince;
uintptr_t gWaitTimer = 0;

// A text as a person reads it: no mnemonic marks, no label's colon.
std::string Caption(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
  while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
  return text;
}

bool IsId(const std::string& target) {
  return !target.empty() && target.find_first_not_of("0123456789") == std::string::npos;
}

bool IsLabel(plat::HWND control) { return plat::AsciiLower(plat::GetClassName(control)) == "static"; }

// The control a label names: the next one of its dialog that is no label
// (an edit box, a list).
plat::HWND Labelled(const std::vector<plat::HWND>& children, size_t label) {
  const plat::HWND parent = plat::GetParent(children[label]);
  for (size_t i = label + 1; i < children.size(); ++i)
    if (plat::GetParent(children[i]) == parent && !IsLabel(children[i])) return children[i];
  return 0;
}

// The control of a shown window that a person's target names: its id, its
// caption, or the label before it; the window itself by its caption.
plat::HWND ControlOf(plat::HWND window, const std::string& target) {
  if (IsId(target)) return plat::uiauto::Item(window, std::atoi(target.c_str()));
  const std::string wanted = Caption(target);
  if (Caption(plat::GetWindowText(window)) == wanted) return window;
  const std::vector<plat::HWND> children = plat::uiauto::Children(window);
  plat::HWND found = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const plat::HWND c = children[i];
    if (!plat::IsWindowVisible(c) || Caption(plat::GetWindowText(c)) != wanted) continue;
    const plat::HWND labelled = IsLabel(c) ? Labelled(children, i) : 0;
    found = labelled ? labelled : c;
  }
  return found;
}

// The top-most shown window that holds the target, and the control itself.
plat::HWND FindTarget(const std::string& target, plat::HWND* control) {
  *control = 0;
  return plat::uiauto::FindTopLevelIf([&](plat::HWND w) {
    if (!plat::IsWindowVisible(w)) return false;
    *control = ControlOf(w, target);
    return *control != 0;
  });
}

// What a person may name in a window: its caption, and each shown control's
// id, caption and label.
struct Named {
  std::string caption;
  struct Control {
    int id;
    std::string kind;
    std::string text;
    std::string label;
    std::vector<std::string> rows;  // a list view's, its cells joined by " | "
  };
  std::vector<Control> controls;
  bool Holds(const std::string& target) const {
    if (Caption(caption) == Caption(target)) return true;
    for (const Control& c : controls)
      if ((IsId(target) && c.id == std::atoi(target.c_str())) || Caption(c.text) == Caption(target) ||
          (!c.label.empty() && Caption(c.label) == Caption(target)))
        return true;
    return false;
  }
};

// The rows of a list view as a person reads them, each row's cells in
// column order.
std::vector<std::string> RowsOf(plat::HWND list) {
  std::vector<std::string> rows;
  if (plat::AsciiLower(plat::GetClassName(list)) != "syslistview32") return rows;
  int columns = 0;
  for (;; ++columns) {
    plat::LVCOLUMN col;
    col.mask = plat::LVCF_WIDTH;
    if (!plat::SendMessage(list, plat::LVM_GETCOLUMN, columns, reinterpret_cast<plat::LPARAM>(&col))) break;
  }
  const auto count = static_cast<int>(plat::SendMessage(list, plat::LVM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < count; ++r) {
    std::string row;
    for (int c = 0; c < std::max(columns, 1); ++c) {
      char cell[1024] = {};
      plat::LVITEM item;
      item.iSubItem = c;
      item.pszText = cell;
      item.cchTextMax = sizeof cell;
      plat::SendMessage(list, plat::LVM_GETITEMTEXT, r, reinterpret_cast<plat::LPARAM>(&item));
      row += (c ? " | " : "") + std::string(cell);
    }
    rows.push_back(row);
  }
  return rows;
}

Named NamesOf(plat::HWND window) {
  Named n;
  n.caption = plat::GetWindowText(window);
  const std::vector<plat::HWND> children = plat::uiauto::Children(window);
  std::string label;  // the last label, for the control after it
  for (plat::HWND c : children) {
    // A combo box's own edit box is the combo box; a wizard's page is only
    // the place of its controls.
    if (!plat::IsWindowVisible(c) || plat::AsciiLower(plat::GetClassName(plat::GetParent(c))) == "combobox" ||
        plat::GetClassName(c) == "#32770")
      continue;
    if (IsLabel(c)) {
      label = plat::GetWindowText(c);
      if (!label.empty()) n.controls.push_back({plat::GetDlgCtrlID(c), "label", label, "", {}});
      continue;
    }
    n.controls.push_back(
        {plat::GetDlgCtrlID(c), plat::AsciiLower(plat::GetClassName(c)),
         plat::SendMessage(c, plat::EM_GETPASSWORDCHAR, 0, 0) != 0 ? std::string() : plat::GetWindowText(c),
         label, RowsOf(c)});
    label.clear();
  }
  return n;
}

// The windows seen since the library last began to show something (a
// logon, an enrolment, a state): an answer whose window is among them and
// gone fails at once instead of waiting for a window that will not come.
std::map<plat::HWND, Named> gSeen;

void LookAtWindows() {
  plat::uiauto::FindTopLevelIf([](plat::HWND w) {
    if (plat::IsWindowVisible(w)) gSeen[w] = NamesOf(w);
    return false;
  });
}

bool Gone(const std::string& target) {
  for (const auto& [window, names] : gSeen)
    if (!plat::IsWindow(window) && names.Holds(target)) return true;
  return false;
}

// "windows": each shown window, top first, with what its controls are called.
void ListWindows() {
  plat::uiauto::FindTopLevelIf([](plat::HWND w) {
    if (!plat::IsWindowVisible(w)) return false;
    const Named n = NamesOf(w);
    std::printf("window \"%s\"\n", Caption(n.caption).c_str());
    for (const Named::Control& c : n.controls) {
      if (c.kind == "label") continue;
      std::printf("  %s %d", c.kind.c_str(), c.id);
      if (!Caption(c.text).empty()) std::printf(" \"%s\"", Caption(c.text).c_str());
      if (!Caption(c.label).empty()) std::printf(" label \"%s\"", Caption(c.label).c_str());
      std::printf("\n");
      for (const std::string& row : c.rows) std::printf("    row \"%s\"\n", row.c_str());
    }
    return false;
  });
  std::printf("windows end\n");
}

// A window of another thread (the library's Welcome dialog) is pictured as
// its thread painted it, so only once nothing of it waits to be painted.
bool Painted(plat::HWND window) {
  if (plat::GetWindowThreadProcessId(window, nullptr) == plat::GetCurrentThreadId()) return true;
  if (plat::GetUpdateRect(window, nullptr, false)) return false;
  for (plat::HWND c : plat::uiauto::Children(window))
    if (plat::IsWindowVisible(c) && plat::GetUpdateRect(c, nullptr, false)) return false;
  return true;
}

std::atomic<bool> gEndOfInput{false};
std::unique_ptr<plat::NamedEvent> gInterrupt;

// Input ended: the answers that still wait are dropped, and the dialogs of
// this thread are cancelled (the interrupt event ends the library's; a
// close asks the others), so that the library's call returns and the
// front end can stop.
void CancelDialogs() {
  {
    std::lock_guard<std::mutex> g(gWindowLock);
    for (const WindowCommand& c : gWindowCommands)
      std::fprintf(stderr, "fmlogon: input ended: %s %s dropped\n", c.verb.c_str(), c.target.c_str());
    gWindowCommands.clear();
  }
  if (gInterrupt) gInterrupt->Set();
  static std::set<plat::HWND> closed;
  plat::uiauto::FindTopLevelIf([](plat::HWND w) {
    if (plat::IsWindowVisible(w) && plat::GetWindowThreadProcessId(w, nullptr) == gMainThread &&
        closed.insert(w).second)
      plat::uiauto::Close(w);
    return false;
  });
}

bool WindowCommandsWaiting() {
  std::lock_guard<std::mutex> g(gWindowLock);
  return !gWindowCommands.empty();
}

// Whether the first answer, not yet possible, may wait on: false once its
// time is up, after the line that says what was not shown.
bool MayWait(const WindowCommand& c, bool windowShown) {
  const auto now = std::chrono::steady_clock::now();
  if (c.serial != gWaitingSerial) {
    gWaitingSerial = c.serial;
    gWaitingSince = now;
  }
  const auto deadline = gWaitingSince + std::chrono::seconds(gWaitSeconds.load());
  if (now < deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    gWaitTimer = plat::SetTimer(0, gWaitTimer, static_cast<uint32_t>(left), nullptr);
    return true;
  }
  if (windowShown)
    std::fprintf(stderr, "fmlogon: %s %s: %s was not shown within %llu s\n", c.verb.c_str(), c.target.c_str(),
                 c.verb == "picture" ? "its window, painted," : ("the item '" + c.argument + "'").c_str(),
                 static_cast<unsigned long long>(gWaitSeconds.load()));
  else
    std::fprintf(stderr, "fmlogon: %s %s: no window holding it was shown within %llu s\n", c.verb.c_str(),
                 c.target.c_str(), static_cast<unsigned long long>(gWaitSeconds.load()));
  std::printf("not shown %s\n", c.target.c_str());
  return false;
}

logonver::GetPassportSetInfoFn gGetPassportSetInfo = nullptr;

void Answer(const WindowCommand& question) {
  if (question.verb == "windows") {
    ListWindows();
  } else if (question.verb == "info") {
    // Whether the library watches for tokens yet: it does once the passport
    // manager's service answered.
    const logonver::PassportSetInfo info = gGetPassportSetInfo();
    std::printf("info inNotification=%d tokenIn=%d\n", info.inNotification ? 1 : 0, info.tokenIn ? 1 : 0);
  } else {
    gWaitSeconds = std::strtoull(question.target.c_str(), nullptr, 10);
    std::printf("wait %llu\n", static_cast<unsigned long long>(gWaitSeconds.load()));
  }
}

// Answers the questions, then runs the waiting answers in order, up to the
// first whose window is not shown yet. One whose window has gone fails and
// is dropped, and so is one that waited its time.
void RunWindowCommands() {
  if (plat::GetCurrentThreadId() != gMainThread) return;
  for (;;) {
    WindowCommand q;
    {
      std::lock_guard<std::mutex> g(gWindowLock);
      if (gQuestions.empty()) break;
      q = gQuestions.front();
      gQuestions.pop_front();
    }
    Answer(q);
  }
  LookAtWindows();
  for (;;) {
    WindowCommand c;
    {
      std::lock_guard<std::mutex> g(gWindowLock);
      if (gWindowCommands.empty()) break;
      c = gWindowCommands.front();
    }
    plat::HWND control = 0;
    const plat::HWND window = FindTarget(c.target, &control);
    if (!window && Gone(c.target)) {
      std::fprintf(stderr, "fmlogon: %s %s: that window has gone\n", c.verb.c_str(), c.target.c_str());
      std::printf("gone %s\n", c.target.c_str());
      std::lock_guard<std::mutex> g(gWindowLock);
      gWindowCommands.pop_front();
      continue;
    }
    bool possible = window && (c.verb != "picture" || Painted(window));
    // A list may still be filling (the domain list fills after its first
    // pick): the answer waits for its item as the others wait for their window.
    if (possible && c.verb == "select")
      possible = IsId(c.argument) ? plat::uiauto::Select(control, std::atoi(c.argument.c_str()))
                                  : plat::uiauto::SelectText(control, c.argument);
    if (!possible) {
      if (MayWait(c, window != 0)) break;
      std::lock_guard<std::mutex> g(gWindowLock);
      gWindowCommands.pop_front();
      continue;
    }
    if (c.verb == "show") {
      std::printf("shown %s\n", c.target.c_str());
    } else if (c.verb == "picture") {
      if (!plat::uiauto::RenderPng(window, c.argument))
        std::fprintf(stderr, "fmlogon: cannot write %s\n", c.argument.c_str());
      std::printf("pictured %s\n", c.target.c_str());
    } else if (c.verb == "press") {
      plat::uiauto::Click(control);
      std::printf("pressed %s\n", c.target.c_str());
    } else if (c.verb == "select") {
      std::printf("selected %s\n", c.target.c_str());
    } else {
      plat::SetWindowText(control, c.argument);
      std::printf("set %s\n", c.target.c_str());
    }
    std::lock_guard<std::mutex> g(gWindowLock);
    gWindowCommands.pop_front();
  }
  if (gWaitTimer && !WindowCommandsWaiting()) {
    plat::KillTimer(0, gWaitTimer);
    gWaitTimer = 0;
  }
  if (gEndOfInput) CancelDialogs();
}

// The next word of a line, or a text in double quotes (a label with
// spaces); the rest stays in line.
std::string TakeWord(std::string& line) {
  std::string word;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    if (close == std::string::npos) {
      word = line.substr(1);
      line.clear();
      return word;
    }
    word = line.substr(1, close - 1);
    line.erase(0, close + 1);
  } else {
    const size_t space = line.find(' ');
    word = line.substr(0, space);
    line.erase(0, space == std::string::npos ? line.size() : space);
  }
  line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
  return word;
}

// "show WINDOW", "press WINDOW", "picture PNG WINDOW", "set WINDOW TEXT",
// "select WINDOW ITEM", "windows": the one-word (or quoted) argument comes
// first, the rest of the line is the last part.
WindowCommand ParseWindowCommand(const std::string& line) {
  WindowCommand c;
  std::string rest = line;
  c.verb = TakeWord(rest);
  if (c.verb == "show" || c.verb == "press") {
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    c.target = rest;
    return c;
  }
  if (c.verb == "picture") {
    c.argument = TakeWord(rest);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    c.target = rest;
    return c;
  }
  c.target = TakeWord(rest);
  c.argument = rest;
  return c;
}

// A number of seconds an answer may wait: 1 to kMaxWaitSeconds.
bool ParseWait(const std::string& text, uint64_t* seconds) {
  try {
    *seconds = fmcli::ParseUnsigned("the wait", text, kMaxWaitSeconds);
  } catch (const fmcli::UsageError&) {
    return false;
  }
  return *seconds > 0;
}

bool WellFormed(const WindowCommand& c) {
  uint64_t seconds = 0;
  if (c.verb == "wait") return c.argument.empty() && ParseWait(c.target, &seconds);
  if (IsQuestion(c.verb)) return c.target.empty() && c.argument.empty();
  return !c.target.empty() && ((c.verb != "picture" && c.verb != "select") || !c.argument.empty());
}

Queue gQueue;
// The event that ends the library's dialogs (the logon time-out): this
// program owns it, so that the dialogs can open it by its name.
BaseString gInterruptEvent;

void OnSecureAttention(uint32_t sasType) { gQueue.Post("callback " + std::to_string(sasType)); }

struct Exports {
  logonver::InitializeFn initialize = nullptr;
  logonver::DeinitializeFn deinitialize = nullptr;
  logonver::SetStateFn setState = nullptr;
  logonver::LogonUserDlgFn logonUserDlg = nullptr;
  logonver::EnrollUserFn enrollUser = nullptr;
  logonver::SetUserDataFn setUserData = nullptr;
  logonver::CleanUserDataFn cleanUserData = nullptr;
  logonver::StoreUnilogonFn storeUnilogon = nullptr;
  logonver::CloseUserFn closeUser = nullptr;
  logonver::GetPassportSetInfoFn getPassportSetInfo = nullptr;
};

template <class Fn>
bool Resolve(plat::HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(plat::GetProcAddress(module, name));
  if (!out) std::fprintf(stderr, "fmlogon: logonver.so has no export %s\n", name);
  return out != nullptr;
}

bool Load(Exports& e) {
  const std::string path = plat::LibraryFolder("logonver.so") + "/logonver.so";
  plat::HMODULE module = plat::LoadLibrary(path.c_str());
  if (!module) {
    std::fprintf(stderr, "fmlogon: cannot load %s: %s\n", path.c_str(), plat::LoaderMessage());
    return false;
  }
  return Resolve(module, "Initialize", e.initialize) && Resolve(module, "Deinitialize", e.deinitialize) &&
         Resolve(module, "SetState", e.setState) && Resolve(module, "LogonUserDlg", e.logonUserDlg) &&
         Resolve(module, "EnrollUser", e.enrollUser) && Resolve(module, "SetUserData", e.setUserData) &&
         Resolve(module, "CleanUserData", e.cleanUserData) &&
         Resolve(module, "StoreUnilogon", e.storeUnilogon) && Resolve(module, "CloseUser", e.closeUser) &&
         Resolve(module, "GetPassportSetInfo", e.getPassportSetInfo);
}

// The logon state this front end last set; 1 is the Welcome screen. Set and
// read on the main thread alone.
uint32_t gState = 0;

void SetState(const Exports& e, uint32_t state, const BaseString& text = BaseString("%s")) {
  gState = state;
  e.setState(state, text);
}

// The logon as the logon user interface runs it: the library's dialog, then
// the account's own check of the password it handed back. While it runs the
// Welcome screen is down: the library's insertion watch would otherwise take
// the sensor's grabs from the logon's own dialogs (an enrolment's swipes).
// A logon that did not end in a session returns to the Welcome screen.
void RunLogon(const Exports& e) {
  gSeen.clear();
  SetState(e, 5);
  BaseString user;
  BaseString domain;
  BaseString password;
  BaseString oldPassword;
  bool dialUp = false;
  if (!e.logonUserDlg(user, domain, password, oldPassword, &dialUp, gInterruptEvent, false, true, false,
                      false)) {
    SetState(e, 1);
    std::printf("logon failed\n");
    return;
  }
  const plat::PasswordResult check = plat::CheckPassword(user.c_str(), password.c_str());
  if (check.check != plat::PasswordCheck::kOk) {
    e.cleanUserData(gInterruptEvent);
    e.closeUser();
    SetState(e, 1);
    std::printf("logon refused %s\n", user.c_str());
    return;
  }
  e.setUserData(user, domain, password, gInterruptEvent);
  // The user token the single logon store is called under: the account's id.
  if (const struct passwd* pw = ::getpwnam(user.c_str())) e.storeUnilogon(pw->pw_uid, 1);
  SetState(e, 3);
  e.closeUser();
  std::printf("logon accepted %s\n", user.c_str());
}

// The enrolment the person asked for. The Welcome screen is down meanwhile,
// as for a logon: the wizard's swipes are not insertions.
void RunEnrolment(const Exports& e) {
  gSeen.clear();
  SetState(e, 5);
  const bool enrolled = e.enrollUser(gInterruptEvent);
  SetState(e, 1);
  std::printf(enrolled ? "enrolled\n" : "enrolment failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--interrupt-event") == 0 && i + 1 < argc) {
      gInterruptEvent = BaseString(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
      uint64_t seconds = 0;
      if (!ParseWait(argv[++i], &seconds)) {
        std::fprintf(stderr, "fmlogon: --wait takes a number of seconds from 1 to %llu, not '%s'\n",
                     static_cast<unsigned long long>(kMaxWaitSeconds), argv[i]);
        return 2;
      }
      gWaitSeconds = seconds;
      continue;
    }
    std::fprintf(stderr, "fmlogon: unknown argument '%s' (see 'fmlogon --help')\n", argv[i]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Without a name of its own the front end still owns an interrupt event:
  // the end of its input ends the library's dialogs with it.
  if (gInterruptEvent.IsEmpty())
    gInterruptEvent = BaseString(("fmlogon-" + std::to_string(::getpid())).c_str());
  {
    gInterrupt = plat::NamedEvent::Create(gInterruptEvent.c_str(), plat::EventReset::kManual);
    if (!gInterrupt) {
      std::fprintf(stderr, "fmlogon: cannot create the interrupt event %s: error %u\n",
                   gInterruptEvent.c_str(), plat::GetLastError());
      return 1;
    }
  }
  gMainThread = plat::GetCurrentThreadId();
  plat::GetQueueStatus();  // the main thread's queue, so the reader can wake its dialogs
  // The dialogs' modal loops take the answers at their idle point.
  plat::uiauto::OnIdle([] {
    RunWindowCommands();
    return false;
  });
  Exports e;
  if (!Load(e)) return 1;
  gGetPassportSetInfo = e.getPassportSetInfo;
  logonver::WindowHandle back = 0;
  if (!e.initialize(&OnSecureAttention, false, &back)) {
    std::fprintf(stderr, "fmlogon: the logon library did not start\n");
    return 1;
  }
  SetState(e, 1);
  std::printf("ready %u\n", back);
  std::thread reader([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      WindowCommand c = ParseWindowCommand(line);
      if (!IsWindowCommand(c.verb) && !IsQuestion(c.verb)) {
        gQueue.Post(line);
        continue;
      }
      if (!WellFormed(c)) {
        std::fprintf(stderr, "fmlogon: bad command %s\n", line.c_str());
        continue;
      }
      {
        std::lock_guard<std::mutex> g(gWindowLock);
        c.serial = ++gLastSerial;
        (IsQuestion(c.verb) ? gQuestions : gWindowCommands).push_back(c);
      }
      // Wakes a dialog's loop on the main thread, or the main loop itself.
      plat::PostThreadMessage(gMainThread, plat::WM_NULL, 0, 0);
      gQueue.Post("");
    }
    // The end of the input cancels what is open and ends the front end.
    gEndOfInput = true;
    plat::PostThreadMessage(gMainThread, plat::WM_NULL, 0, 0);
    gQueue.Post("quit");
  });
  reader.detach();
  for (;;) {
    // While answers wait for their windows, look again now and then: the
    // library's own thread shows the Welcome dialog.
    const std::string item =
        gQueue.Take(WindowCommandsWaiting() ? std::chrono::milliseconds(50) : std::chrono::hours(1));
    RunWindowCommands();
    if (item == "quit") break;
    if (item == "callback 5" && gState != 1) {
      // The library may see a finger again before it learns that the
      // Welcome screen is down (one still lying there as a logon begins or
      // ends): the host starts a logon for an insertion at its Welcome
      // screen alone.
      std::fprintf(stderr, "fmlogon: an insertion away from the Welcome screen is ignored\n");
      continue;
    }
    if (item == "sas" || item == "callback 5") {
      if (item != "sas") std::printf("%s\n", item.c_str());
      RunLogon(e);
    } else if (item == "enroll") {
      RunEnrolment(e);
    } else if (item == "callback 6") {
      std::printf("%s\n", item.c_str());
      e.closeUser();
      SetState(e, 1);
    } else if (item.rfind("state ", 0) == 0) {
      const std::string rest = item.substr(std::strlen("state "));
      const size_t space = rest.find(' ');
      const uint32_t state = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
      gSeen.clear();
      SetState(e, state, BaseString(space == std::string::npos ? "%s" : rest.substr(space + 1).c_str()));
      std::printf("state %u\n", state);
    } else if (!item.empty()) {
      std::fprintf(stderr, "fmlogon: unknown command %s\n", item.c_str());
    }
  }
  e.deinitialize();
  std::printf("stopped\n");
  return 0;
}
