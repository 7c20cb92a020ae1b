// Windows' device-change registrations: which window watches which device
// interface class. Notices of every process of the session come in over the
// session's notice channel and are sent to the watching windows without
// waiting for them, each window getting its own copy of the broadcast
// structure for the call.
#include "plat/uidevnotify.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "plat/sessioncast.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace {

struct Registration {
  HWND hwnd;
  GUID cls;
  uint64_t since;  // notices from this one on are for it
};

std::mutex gLock;
std::map<HDEVNOTIFY, Registration>& Registrations() {
  static auto* regs = new std::map<HDEVNOTIFY, Registration>;  // used during exit too
  return *regs;
}
HDEVNOTIFY gNext = 1;

constexpr uint32_t kFilterMin = offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name);

}  // namespace

HDEVNOTIFY RegisterDeviceNotification(HWND recipient, const void* filter, uint32_t flags) {
  if (flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (!CheckL(recipient)) return 0;
  }
  DEV_BROADCAST_DEVICEINTERFACE f{};
  if (!filter) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  std::memcpy(&f, filter, sizeof(DEV_BROADCAST_HDR));
  if (f.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || f.dbcc_size < kFilterMin) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  std::memcpy(&f, filter, kFilterMin);
  JoinSessionNotices();
  uint64_t since = SessionNoticesPublished();
  std::lock_guard<std::mutex> g(gLock);
  HDEVNOTIFY h = gNext++;
  Registrations()[h] = Registration{recipient, f.dbcc_classguid, since};
  return h;
}

bool UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> g(gLock);
  if (Registrations().erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

namespace internal {

void DeliverDeviceNotice(uint64_t sequence, uint32_t event, const unsigned char* classId,
                         const std::string& path) {
  GUID cls;
  std::memcpy(&cls, classId, sizeof cls);
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> g(gLock);
    for (auto it = Registrations().begin(); it != Registrations().end();) {
      if (!IsWindow(it->second.hwnd)) {
        it = Registrations().erase(it);  // its window went without unregistering
        continue;
      }
      if (it->second.cls == cls && sequence >= it->second.since) targets.push_back(it->second.hwnd);
      ++it;
    }
  }
  DEV_BROADCAST_DEVICEINTERFACE head{};
  head.dbcc_size = static_cast<uint32_t>(kFilterMin + path.size() + 1);
  head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  head.dbcc_classguid = cls;
  std::vector<unsigned char> payload(std::max<size_t>(head.dbcc_size, sizeof head), 0);
  std::memcpy(payload.data(), &head, kFilterMin);
  std::memcpy(payload.data() + kFilterMin, path.data(), path.size());
  for (HWND h : targets) SendNotice(h, WM_DEVICECHANGE, event, 0, payload);
}

// A node's notice goes to every window that watches any interface class,
// once per window.
void DeliverDeviceNodeNotice(uint64_t sequence, uint32_t event, uint32_t node) {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> g(gLock);
    for (auto it = Registrations().begin(); it != Registrations().end();) {
      if (!IsWindow(it->second.hwnd)) {
        it = Registrations().erase(it);
        continue;
      }
      if (sequence >= it->second.since &&
          std::find(targets.begin(), targets.end(), it->second.hwnd) == targets.end())
        targets.push_back(it->second.hwnd);
      ++it;
    }
  }
  DEV_BROADCAST_DEVNODE b{sizeof b, DBT_DEVTYP_DEVNODE, 0, node};
  std::vector<unsigned char> payload(sizeof b);
  std::memcpy(payload.data(), &b, sizeof b);
  for (HWND h : targets) SendNotice(h, WM_DEVICECHANGE, event, 0, payload);
}

}  // namespace internal

}  // namespace plat
