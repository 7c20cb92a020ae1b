// Registered messages and their broadcast to the whole session. A name's
// number is the same in every process of the account in the session (each
// account keeps its own table, which only it may write): the first process to
// register a name claims a number in a table in shared memory (starting at
// one derived from the name, moving on past numbers other names hold), and
// every later process finds it there. Broadcasts of registered messages go
// to the top-level windows of the other processes over the session's notice
// channel.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "plat/devnotify.h"
#include "plat/named.h"
#include "plat/sessioncast.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace {

constexpr uint32_t kFirstRegistered = 0xC000;
constexpr uint32_t kRegisteredCount = 0x4000;
constexpr uint32_t kLastRegistered = kFirstRegistered + kRegisteredCount - 1;

// Key of a name in the shared table: a 64-bit hash of its lower-case form,
// never 0 (a free entry).
struct Names {
  std::atomic<uint64_t> keys[kRegisteredCount];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the table is shared between processes");

// Kept for the process's life: numbers are asked for during exit too.
FileMapping* gNamesMap = nullptr;

Names* SharedNames() {
  static Names* names = [] {
    uint32_t saved = GetLastError();
    gNamesMap = FileMapping::Create("platui-registered-messages", sizeof(Names), {}, NamedAccess::kOwnerOnly)
                    .release();
    SetLastError(saved);
    return gNamesMap && gNamesMap->Size() >= sizeof(Names) ? static_cast<Names*>(gNamesMap->Data()) : nullptr;
  }();
  return names;
}

// FNV-1a.
constexpr uint32_t kFnv32Basis = 2166136261u;
constexpr uint32_t kFnv32Prime = 16777619u;
constexpr uint64_t kFnv64Basis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnv64Prime = 0x100000001b3ULL;

uint32_t Fnv32(const std::string& s) {
  uint32_t h = kFnv32Basis;
  for (unsigned char c : s) h = (h ^ c) * kFnv32Prime;
  return h;
}

uint64_t Fnv64(const std::string& s) {
  uint64_t h = kFnv64Basis;
  for (unsigned char c : s) h = (h ^ c) * kFnv64Prime;
  return h ? h : 1;
}

// The process's own numbering, used only when the shared table cannot be made.
uint32_t RegisterLocally(const std::string& key, uint32_t first) {
  uint32_t id = first;
  std::lock_guard<std::mutex> g(S().lock);
  for (uint32_t tries = 0; tries < kRegisteredCount; ++tries) {
    auto it = S().registered.find(id);
    if (it == S().registered.end()) {
      S().registered[id] = key;
      return id;
    }
    if (it->second == key) return id;
    id = id == kLastRegistered ? kFirstRegistered : id + 1;
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

// Notices come from any process of the session: only registered messages
// and well-formed device notices get through.
void OnNotice(const SessionNotice& n) {
  if (n.kind == kNoticeWindowMessage && n.senderPid != GetCurrentProcessId() && n.code >= kFirstRegistered &&
      n.code <= kLastRegistered) {
    DeliverBroadcastNotice(n.code, static_cast<WPARAM>(n.wParam), static_cast<LPARAM>(n.lParam),
                           (n.flags & kNoticeSent) != 0);
  } else if (n.kind == kNoticeDeviceInterface &&
             (n.code == DBT_DEVICEARRIVAL || n.code == DBT_DEVICEREMOVECOMPLETE) && !n.text.empty() &&
             n.text.size() <= kMaxDevicePath && n.text.find('\0') == std::string::npos) {
    DeliverDeviceNotice(n.sequence, n.code, n.id, n.text);
  } else if (n.kind == kNoticeDeviceNode &&
             (n.code == DBT_DEVICEARRIVAL || n.code == DBT_DEVICEREMOVECOMPLETE) && n.wParam != 0 &&
             n.wParam <= UINT32_MAX && n.text.empty()) {
    DeliverDeviceNodeNotice(n.sequence, n.code, static_cast<DEVINST>(n.wParam));
  }
}

}  // namespace

namespace internal {

void JoinSessionNotices() {
  static std::once_flag once;
  std::call_once(once, [] {
    uint32_t saved = GetLastError();
    // Without the channel the process only misses other processes' notices.
    (void)ListenToSessionNotices(OnNotice);
    SetLastError(saved);
  });
}

void BroadcastToSession(uint32_t message, WPARAM wParam, LPARAM lParam, bool sent) {
  if (message < kFirstRegistered || message > kLastRegistered) return;
  SessionNotice n;
  n.kind = kNoticeWindowMessage;
  n.code = message;
  n.flags = sent ? kNoticeSent : 0;
  n.wParam = wParam;
  n.lParam = lParam;
  uint32_t saved = GetLastError();
  (void)PublishSessionNotice(n);
  SetLastError(saved);
}

void DeliverBroadcastNotice(uint32_t message, WPARAM wParam, LPARAM lParam, bool sent) {
  for (HWND h : EnumTopLevelWindows()) {
    if (sent) {
      SendNotice(h, message, wParam, lParam, {});
    } else {
      PostMessage(h, message, wParam, lParam);
    }
  }
}

}  // namespace internal

uint32_t RegisterWindowMessage(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = Lower(name);
  uint32_t first = kFirstRegistered + Fnv32(key) % kRegisteredCount;
  Names* names = SharedNames();
  if (!names) return RegisterLocally(key, first);
  uint64_t want = Fnv64(key);
  uint32_t slot = first - kFirstRegistered;
  for (uint32_t tries = 0; tries < kRegisteredCount; ++tries) {
    uint64_t have = names->keys[slot].load(std::memory_order_acquire);
    if (have == 0 && names->keys[slot].compare_exchange_strong(have, want, std::memory_order_acq_rel)) {
      return kFirstRegistered + slot;
    }
    if (have == want) return kFirstRegistered + slot;
    slot = (slot + 1) % kRegisteredCount;  // another name holds it
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

}  // namespace plat
