#pragma once
// Help and the shell's opener. WinHelp has no viewer here: requests are
// kept, in order, for whoever wants to show or check them. ShellExecute
// opens a document or address with the desktop's handler (xdg-open); tests
// put a hook in its place so that nothing is started.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plat/ui.h"

namespace plat {

constexpr uint32_t HELP_CONTEXT = 0x0001;
constexpr uint32_t HELP_QUIT = 0x0002;
constexpr uint32_t HELP_CONTENTS = 0x0003;
constexpr uint32_t HELP_FINDER = 0x000B;

struct HelpRequest {
  HWND hwnd = 0;
  std::string file;
  uint32_t command = 0;
  uintptr_t data = 0;  // the context id of HELP_CONTEXT
};
// False with last error 87 for an empty file (HELP_QUIT needs none) or
// another command; 1400 for a window that is not one.
PLAT_API bool WinHelp(HWND hwnd, const char* file, uint32_t command, uintptr_t data);
PLAT_API std::vector<HelpRequest> RecordedHelpRequests();
PLAT_API void ClearHelpRequests();

// Results at most 32 are errors, as Windows has them.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;
// verb null or "open" opens file (a path or an address) with the desktop's
// handler and waits for the handler's launcher to answer: above 32 when it
// did, SE_ERR_FNF for an empty target or one that starts with '-' (it would
// read as an option), or what the launcher reported; SE_ERR_NOASSOC for
// another verb or when there is no launcher. parameters, directory and show
// have no use for documents here.
PLAT_API intptr_t ShellExecute(HWND hwnd, const char* verb, const char* file, const char* parameters,
                               const char* directory, int show);

}  // namespace plat
