// The session's table of window handles, in shared memory, so that a handle
// made in one process means the same window in every other process of the
// same account (each account keeps its own table, which only it may write:
// another account can neither forge requests to its windows nor truncate the
// table under its readers): who owns it
// (process, thread), where a top-level window is and whether it is visible,
// minimised or disabled, and the display's id of a top-level window (so that
// another process's window can own one of ours on screen). The owning process publishes; others only read,
// except for enable requests, which the owning thread applies when it next
// takes messages. An entry of a process that died counts as gone and is
// reused.
//
// Every field is a lock-free atomic (the same in every process mapping the
// table). The rectangle is guarded by a sequence counter so that readers
// never see half of a move.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "internal.h"
#include "plat/named.h"
#include "plat/thread.h"

namespace plat::internal {

namespace {

constexpr uint32_t kSlots = 16384;
constexpr uint32_t kRequestPending = 0x80000000u;

struct Entry {
  std::atomic<uint32_t> pid;  // 0: free
  std::atomic<uint32_t> gen;  // generation of the handle now (or last) in the slot
  std::atomic<uint32_t> tid;
  std::atomic<uint32_t> flags;
  std::atomic<uint32_t> seq;  // odd while the rectangle is written
  std::atomic<int32_t> rect[4];
  std::atomic<uint32_t> root;     // top-level ancestor of a child
  std::atomic<uint32_t> request;  // kRequestPending | enable
  std::atomic<uint32_t> native;   // the display's id of a top-level window; 0: none
};

struct Table {
  std::atomic<uint32_t> epoch;  // moves at every enable request
  std::atomic<uint32_t> hint;
  uint32_t reserved[16 - 2];  // the header fills 64 bytes
  Entry entries[kSlots];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "the table is shared between processes");

struct Mapping {
  std::unique_ptr<FileMapping> map;
  Table* table = nullptr;
};

Table* T() {
  static Mapping* m = [] {
    auto* mm = new Mapping;  // immortal: windows may be touched during exit
    uint32_t saved = GetLastError();
    mm->map = FileMapping::Create("platui-window-handles", sizeof(Table), {}, NamedAccess::kOwnerOnly);
    if (mm->map && mm->map->Size() >= sizeof(Table)) mm->table = static_cast<Table*>(mm->map->Data());
    SetLastError(saved);
    return mm;
  }();
  return m->table;
}

bool ProcessAlive(uint32_t pid) {
  if (pid == 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A zombie has ended; its windows are gone even before it is reaped.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  if (FILE* f = std::fopen(path, "r")) {
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The state follows the last ')' (the command name may hold one).
    const char* close = nullptr;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == ')') close = buf + i;
    }
    if (close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) return false;
  }
  return true;
}

Entry* EntryOf(HWND h) {
  Table* t = T();
  uint32_t slot = h & 0xFFFF;
  uint32_t gen = h >> 16;
  if (!t || slot == 0 || slot >= kSlots || gen == 0) return nullptr;
  Entry& e = t->entries[slot];
  if (e.gen.load(std::memory_order_acquire) != gen) return nullptr;
  return &e;
}

}  // namespace

bool HandleTableOn() { return T() != nullptr; }

HWND AllocSharedHandle(uint32_t tid) {
  Table* t = T();
  if (!t) return 0;
  uint32_t me = GetCurrentProcessId();
  uint32_t start = t->hint.load(std::memory_order_relaxed) % kSlots;
  for (uint32_t i = 0; i < kSlots; ++i) {
    uint32_t slot = (start + i) % kSlots;
    if (slot == 0) continue;
    Entry& e = t->entries[slot];
    uint32_t pid = e.pid.load(std::memory_order_acquire);
    if (pid != 0 && (pid == me || ProcessAlive(pid))) continue;
    if (!e.pid.compare_exchange_strong(pid, me, std::memory_order_acq_rel)) continue;
    uint32_t gen = e.gen.load(std::memory_order_relaxed) % kMaxGeneration + 1;
    e.tid.store(tid, std::memory_order_relaxed);
    e.flags.store(0, std::memory_order_relaxed);
    e.root.store(0, std::memory_order_relaxed);
    e.request.store(0, std::memory_order_relaxed);
    e.native.store(0, std::memory_order_relaxed);
    e.gen.store(gen, std::memory_order_release);
    t->hint.store(slot + 1, std::memory_order_relaxed);
    return (gen << 16) | slot;
  }
  return 0;
}

void PublishWindow(HWND h, const RECT* screenRect, uint32_t flags, HWND root) {
  Entry* e = EntryOf(h);
  if (!e || e->pid.load(std::memory_order_relaxed) != GetCurrentProcessId()) return;
  if (screenRect) {
    e->seq.fetch_add(1, std::memory_order_acq_rel);
    e->rect[0].store(screenRect->left, std::memory_order_relaxed);
    e->rect[1].store(screenRect->top, std::memory_order_relaxed);
    e->rect[2].store(screenRect->right, std::memory_order_relaxed);
    e->rect[3].store(screenRect->bottom, std::memory_order_relaxed);
    e->seq.fetch_add(1, std::memory_order_release);
  }
  // A request not yet applied decides the enabled state others see.
  uint32_t req = e->request.load(std::memory_order_acquire);
  if (req & kRequestPending) flags = (req & 1) ? (flags & ~kSharedDisabled) : (flags | kSharedDisabled);
  e->root.store(root, std::memory_order_relaxed);
  e->flags.store(flags | kSharedPublished, std::memory_order_release);
}

void PublishNativeWindow(HWND h, uint32_t native) {
  Entry* e = EntryOf(h);
  if (e && e->pid.load(std::memory_order_relaxed) == GetCurrentProcessId())
    e->native.store(native, std::memory_order_release);
}

void ReleaseSharedHandle(HWND h) {
  Entry* e = EntryOf(h);
  if (!e) return;
  uint32_t me = GetCurrentProcessId();
  e->flags.store(0, std::memory_order_relaxed);
  e->request.store(0, std::memory_order_relaxed);
  e->pid.compare_exchange_strong(me, 0, std::memory_order_acq_rel);
}

bool FindForeign(HWND h, ForeignWindow* out) {
  Entry* e = EntryOf(h);
  if (!e) return false;
  uint32_t pid = e->pid.load(std::memory_order_acquire);
  if (pid == 0 || pid == GetCurrentProcessId() || !ProcessAlive(pid)) return false;
  ForeignWindow f;
  f.pid = pid;
  f.tid = e->tid.load(std::memory_order_relaxed);
  f.flags = e->flags.load(std::memory_order_acquire);
  f.root = e->root.load(std::memory_order_relaxed);
  f.native = e->native.load(std::memory_order_acquire);
  for (int tries = 0;; ++tries) {
    uint32_t s1 = e->seq.load(std::memory_order_acquire);
    // Acquire loads keep the second look at seq after them, as a fence
    // would, in a form ThreadSanitizer understands.
    f.rect = RECT{e->rect[0].load(std::memory_order_acquire), e->rect[1].load(std::memory_order_acquire),
                  e->rect[2].load(std::memory_order_acquire), e->rect[3].load(std::memory_order_acquire)};
    if (!(s1 & 1) && e->seq.load(std::memory_order_relaxed) == s1) break;
    if (tries > 1000) sched_yield();
  }
  // Still the same window (not released and reused meanwhile).
  if (e->gen.load(std::memory_order_acquire) != (h >> 16) || e->pid.load(std::memory_order_acquire) != pid) {
    return false;
  }
  if (out) *out = f;
  return true;
}

bool RequestEnable(HWND h, bool enable, bool* wasDisabled) {
  ForeignWindow f;
  if (!FindForeign(h, &f)) return false;
  Entry* e = EntryOf(h);
  if (!e) return false;
  if (wasDisabled) *wasDisabled = (f.flags & kSharedDisabled) != 0;
  e->request.store(kRequestPending | (enable ? 1u : 0u), std::memory_order_release);
  uint32_t fl = e->flags.load(std::memory_order_relaxed);
  uint32_t want;
  do {
    want = enable ? (fl & ~kSharedDisabled) : (fl | kSharedDisabled);
  } while (!e->flags.compare_exchange_weak(fl, want, std::memory_order_acq_rel));
  T()->epoch.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

uint32_t RemoteEpoch() {
  Table* t = T();
  return t ? t->epoch.load(std::memory_order_acquire) : 0;
}

bool TakeEnableRequest(HWND h, bool* enable) {
  Entry* e = EntryOf(h);
  if (!e || e->pid.load(std::memory_order_relaxed) != GetCurrentProcessId()) return false;
  uint32_t req = e->request.exchange(0, std::memory_order_acq_rel);
  if (!(req & kRequestPending)) return false;
  *enable = (req & 1) != 0;
  return true;
}

}  // namespace plat::internal
