// WinHelp: no help viewer exists on this desktop, so requests are checked
// and kept for the program's own use and for tests.
#include <cstring>
#include <mutex>
#include <vector>

#include "plat/uishell.h"

namespace plat {

namespace {

std::mutex gLock;
std::vector<HelpRequest>& Requests() {
  static auto* r = new std::vector<HelpRequest>;  // used during exit too
  return *r;
}

}  // namespace

bool WinHelp(HWND hwnd, const char* file, uint32_t command, uintptr_t data) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  bool known =
      command == HELP_CONTEXT || command == HELP_QUIT || command == HELP_CONTENTS || command == HELP_FINDER;
  if (!known || (command != HELP_QUIT && (!file || !*file))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HelpRequest r;
  r.hwnd = hwnd;
  r.file = file ? file : "";
  r.command = command;
  r.data = data;
  std::lock_guard<std::mutex> g(gLock);
  Requests().push_back(std::move(r));
  return true;
}

std::vector<HelpRequest> RecordedHelpRequests() {
  std::lock_guard<std::mutex> g(gLock);
  return Requests();
}

void ClearHelpRequests() {
  std::lock_guard<std::mutex> g(gLock);
  Requests().clear();
}

}  // namespace plat
