// Child process of the window-handle tests.
//   platui_peer serve <dir>   makes a window, writes "<hwnd> <tid>" to
//                             <dir>/hwnd, then keeps writing its enabled state
//                             and the WM_ENABLE messages it got to
//                             <dir>/state until <dir>/stop exists (10 s at most).
//   platui_peer check <hwnd> <pid> <tid> <left> <top> <right> <bottom>
//                             checks what this process sees of another's
//                             window and owns a window by it; exit 0 when all
//                             holds, else the number of the failed check.
//   platui_peer register <file> <name>...
//                             registers the names in order and writes their
//                             numbers, one a line, to <file>.
//   platui_peer broadcast <name|#number> <post|send> <wParam> <lParam>
//                             broadcasts the message to every top-level window.
//   platui_peer report <arrive|remove> <class 0|1> <path>
//                             reports a device-interface change.
//   platui_peer node <arrive|remove> <device id>
//                             reports a device-node change.
//   platui_peer setevent <name>
//                             opens a named event and sets it.
//   platui_peer notice <kind> <code> <text> [<wParam>]
//                             publishes a raw notice on the session's channel
//                             (what a misbehaving process could send).
//   platui_peer spoil <hwnd> <objects dir>
//                             what another account could try on the window
//                             system's tables: asks for the window to be
//                             disabled, fills the registered messages and
//                             empties every "platui-*" file under the folder
//                             that it can write; exit 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/devnotify.h"
#include "plat/named.h"
#include "plat/sessioncast.h"
#include "plat/thread.h"
#include "plat/ui.h"

using namespace plat;

namespace {

int gEnableMessages = 0;

LRESULT PeerProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_ENABLE) ++gEnableMessages;
  return DefWindowProc(h, m, w, l);
}

void WriteAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

int Serve(const std::string& dir) {
  WNDCLASS wc;
  wc.lpszClassName = "PeerWindow";
  wc.lpfnWndProc = PeerProc;
  RegisterClass(wc);
  HWND h = CreateWindowEx(0, "PeerWindow", "Peer", WS_POPUP | WS_VISIBLE, 100, 50, 300, 200, 0, 0, nullptr,
                          nullptr);
  if (!h) return 2;
  WriteAtomically(dir + "/hwnd", std::to_string(h) + " " + std::to_string(GetCurrentThreadId()));
  std::string last;
  for (int i = 0; i < 1000; ++i) {
    Msg m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    std::string state =
        std::string(IsWindowEnabled(h) ? "enabled " : "disabled ") + std::to_string(gEnableMessages);
    if (state != last) {
      WriteAtomically(dir + "/state", state);
      last = state;
    }
    if (access((dir + "/stop").c_str(), F_OK) == 0) return 0;
    MsgWaitForMultipleObjectsEx(nullptr, 0, 10, QS_ALLINPUT, 0);
  }
  return 3;
}

int Check(char** a) {
  HWND h = static_cast<HWND>(std::strtoul(a[0], nullptr, 10));
  uint32_t pid = static_cast<uint32_t>(std::strtoul(a[1], nullptr, 10));
  uint32_t tid = static_cast<uint32_t>(std::strtoul(a[2], nullptr, 10));
  RECT want{std::atoi(a[3]), std::atoi(a[4]), std::atoi(a[5]), std::atoi(a[6])};
  if (!IsWindow(h)) return 10;
  uint32_t gotPid = 0;
  if (GetWindowThreadProcessId(h, &gotPid) != tid || gotPid != pid) return 11;
  RECT r{};
  if (!GetWindowRect(h, &r) || r.left != want.left || r.top != want.top || r.right != want.right ||
      r.bottom != want.bottom) {
    return 12;
  }
  if (!IsWindowVisible(h) || !IsWindowEnabled(h)) return 13;
  // Messages cannot cross: refused, not crashed.
  SetLastError(0);
  if (PostMessage(h, WM_USER, 0, 0) || GetLastError() != ERROR_INVALID_WINDOW_HANDLE) return 14;
  if (SendMessage(h, WM_USER, 0, 0) != 0 || DestroyWindow(h)) return 15;
  HWND own = CreateWindowEx(0, "Static", "owned", WS_POPUP, 0, 0, 10, 10, h, 0, nullptr, nullptr);
  if (!own || GetParent(own) != h || GetWindow(own, GW_OWNER) != h) return 16;
  DestroyWindow(own);
  if (CreateWindowEx(0, "Static", "child", WS_CHILD, 0, 0, 10, 10, h, 0, nullptr, nullptr) != 0) return 17;
  return 0;
}

int Register(int argc, char** argv) {
  std::ofstream out(argv[0], std::ios::trunc);
  for (int i = 1; i < argc; ++i) out << RegisterWindowMessage(argv[i]) << "\n";
  return out ? 0 : 2;
}

int Broadcast(char** a) {
  std::string name = a[0];
  uint32_t message = name[0] == '#' ? static_cast<uint32_t>(std::strtoul(name.c_str() + 1, nullptr, 0))
                                    : RegisterWindowMessage(name);
  WPARAM w = static_cast<WPARAM>(std::strtoull(a[2], nullptr, 0));
  LPARAM l = static_cast<LPARAM>(std::strtoll(a[3], nullptr, 0));
  if (std::string(a[1]) == "send") {
    SendMessage(HWND_BROADCAST, message, w, l);
    return 0;
  }
  return PostMessage(HWND_BROADCAST, message, w, l) ? 0 : 2;
}

// The two classes the device tests watch.
constexpr GUID kClasses[2] = {{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}},
                              {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}};

int Report(char** a) {
  uint32_t event = std::string(a[0]) == "arrive" ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  return ReportDeviceInterfaceChange(event, kClasses[std::atoi(a[1]) & 1], a[2]) ? 0 : 2;
}

int ReportNode(char** a) {
  uint32_t event = std::string(a[0]) == "arrive" ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  return ReportDeviceNodeChange(event, a[1]) ? 0 : 2;
}

int SetEvent(const char* name) {
  auto ev = NamedEvent::Open(name);
  if (!ev) return 2;
  ev->Set();
  return 0;
}

int RawNotice(char** a) {
  SessionNotice n;
  n.kind = static_cast<uint32_t>(std::strtoul(a[0], nullptr, 0));
  n.code = static_cast<uint32_t>(std::strtoul(a[1], nullptr, 0));
  std::memcpy(n.id, &kClasses[0], sizeof n.id);
  n.text = a[2];
  if (a[3]) n.wParam = std::strtoull(a[3], nullptr, 0);
  return PublishSessionNotice(n) ? 0 : 2;
}

int Spoil(char** a) {
  EnableWindow(static_cast<HWND>(std::strtoul(a[0], nullptr, 10)), false);
  for (int i = 0; i < 20000; ++i) (void)RegisterWindowMessage("spoiler " + std::to_string(i));
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(a[1], ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind("platui-", 0) != 0) continue;
    int fd = open(it->path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      (void)!ftruncate(fd, 0);
      close(fd);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (argc == 3 && cmd == "serve") return Serve(argv[2]);
  if (argc == 9 && cmd == "check") return Check(argv + 2);
  if (argc >= 3 && cmd == "register") return Register(argc - 2, argv + 2);
  if (argc == 6 && cmd == "broadcast") return Broadcast(argv + 2);
  if (argc == 5 && cmd == "report") return Report(argv + 2);
  if (argc == 3 && cmd == "setevent") return SetEvent(argv[2]);
  if (argc == 4 && cmd == "node") return ReportNode(argv + 2);
  if ((argc == 5 || argc == 6) && cmd == "notice") return RawNotice(argv + 2);
  if (argc == 4 && cmd == "spoil") return Spoil(argv + 2);
  std::fprintf(stderr,
               "usage: platui_peer serve <dir> | check <hwnd> <pid> <tid> <l> <t> <r> <b> | register <file> "
               "<name>... | broadcast <name|#n> <post|send> <w> <l> | report <arrive|remove> <0|1> <path> | "
               "node <arrive|remove> <id> | setevent <name> | notice <kind> <code> <text> [<wParam>] | spoil "
               "<hwnd> <dir>\n");
  return 1;
}
