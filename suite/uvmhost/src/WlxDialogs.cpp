// The dialog function of the logon process: dialogs run with the window
// system; every running one is known, so that the secure-attention sequence
// can be delivered to each.
#include "uvmhost/WlxDialogs.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "plat/uidlg.h"

namespace uvmhost {
namespace {

constexpr uint32_t kWlxWmSas = 0x659;
constexpr uintptr_t kLargestResourceId = 0xFFFF;

// One dialog being run: the caller's procedure and parameter, and its window
// once it exists.
struct Running {
  plat::DLGPROC proc = nullptr;
  plat::LPARAM param = 0;
  plat::HWND hwnd = 0;
};

std::mutex gLock;
std::vector<Running*> gRunning;  // guarded by gLock
// The dialog whose window is being created on this thread: its first
// messages come before the window can be told apart.
thread_local Running* tCreating = nullptr;
// Marks the pointers this provider handed out.
char gWlxHandle;
std::atomic<bool> gSasAtNextDialog{false};

Running* RunningOf(plat::HWND hwnd) {
  std::lock_guard<std::mutex> g(gLock);
  for (Running* r : gRunning)
    if (r->hwnd == hwnd) return r;
  if (tCreating && !tCreating->hwnd) {
    tCreating->hwnd = hwnd;
    return tCreating;
  }
  return nullptr;
}

// Stands between the window system and the caller's procedure, which gets
// every message with its own parameter.
intptr_t ProviderProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  Running* r = RunningOf(hwnd);
  if (!r) return 0;
  if (message != plat::WM_INITDIALOG) return r->proc(hwnd, message, wParam, lParam);
  const intptr_t result = r->proc(hwnd, message, wParam, r->param);
  if (gSasAtNextDialog.exchange(false)) plat::PostMessage(hwnd, kWlxWmSas, 0, 0);
  return result;
}

}  // namespace

uvm::GinaPtrs MakeGinaPtrs() { return uvm::GinaPtrs{&gWlxHandle, nullptr, nullptr, &WlxDialogBoxParam}; }

int WlxDialogBoxParam(void* hWlx, void* hInst, const char* templateName, uint32_t owner, void* dlgProc,
                      intptr_t param) {
  const auto id = reinterpret_cast<uintptr_t>(templateName);
  if (hWlx != &gWlxHandle || !dlgProc || id == 0 || id > kLargestResourceId) return -1;
  Running running;
  running.proc = reinterpret_cast<plat::DLGPROC>(dlgProc);
  running.param = param;
  {
    std::lock_guard<std::mutex> g(gLock);
    gRunning.push_back(&running);
  }
  Running* outer = tCreating;
  tCreating = &running;
  const intptr_t result = plat::DialogBoxParam(hInst, static_cast<int>(id), owner, &ProviderProc,
                                               reinterpret_cast<plat::LPARAM>(&running));
  tCreating = outer;
  {
    std::lock_guard<std::mutex> g(gLock);
    gRunning.erase(std::find(gRunning.begin(), gRunning.end(), &running));
  }
  return static_cast<int>(result);
}

size_t SecureAttention() {
  std::lock_guard<std::mutex> g(gLock);
  size_t reached = 0;
  for (const Running* r : gRunning)
    if (r->hwnd && plat::PostMessage(r->hwnd, kWlxWmSas, 0, 0)) ++reached;
  return reached;
}

void SecureAttentionAtNextDialog() { gSasAtNextDialog = true; }

size_t RunningDialogs() {
  std::lock_guard<std::mutex> g(gLock);
  return static_cast<size_t>(
      std::count_if(gRunning.begin(), gRunning.end(), [](const Running* r) { return r->hwnd != 0; }));
}

}  // namespace uvmhost
