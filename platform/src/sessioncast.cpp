// The session's notice channel: a ring of fixed-size slots in a named file
// mapping. Publishers write one slot at a time under a named mutex (a
// publisher that dies while writing leaves the mutex abandoned; the next one
// writes the same slot again), then move the head and wake every listener
// through a futex word in the mapping (futexes on a shared file mapping work
// across processes). Each listening process keeps its own read position and
// checks a slot's sequence number before and after copying it, so a slot
// overwritten meanwhile is dropped rather than read torn.
#include "plat/sessioncast.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "plat/error.h"
#include "plat/named.h"
#include "plat/thread.h"

namespace plat {
namespace {

constexpr uint32_t kRingSlots = 256;

struct Slot {
  std::atomic<uint64_t> seq;  // index + 1 once written, 0 while being written
  uint32_t kind;
  uint32_t pid;
  uint32_t code;
  uint32_t flags;
  uint64_t wParam;
  int64_t lParam;
  uint8_t id[16];
  uint32_t textLen;
  char text[kMaxNoticeText + 1];
};

struct Ring {
  std::atomic<uint32_t> wake;  // futex word: moves after every publish
  uint32_t reserved;
  std::atomic<uint64_t> head;  // notices published so far
  Slot slots[kRingSlots];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the ring is shared between processes");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");

struct Channel {
  std::unique_ptr<FileMapping> map;
  std::unique_ptr<NamedMutex> lock;
  Ring* ring = nullptr;
};

std::mutex gChannelLock;  // guards the channel and the listener while they are made

// Made on first use and kept: the listener reads it until the process ends.
Channel* TheChannel() {
  static Channel* channel = nullptr;
  std::lock_guard<std::mutex> g(gChannelLock);
  if (channel) return channel;
  auto c = std::make_unique<Channel>();
  c->map = FileMapping::Create("platform-session-notices", sizeof(Ring));
  if (!c->map) return nullptr;
  if (c->map->Size() < sizeof(Ring)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  c->lock = NamedMutex::Create("platform-session-notices-lock");
  if (!c->lock) return nullptr;
  c->ring = static_cast<Ring*>(c->map->Data());
  channel = c.release();
  return channel;
}

uint32_t* FutexWord(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

void WakeAll(Ring* ring) {
  ring->wake.fetch_add(1, std::memory_order_acq_rel);
  syscall(SYS_futex, FutexWord(&ring->wake), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Copies slot `index`; false when it was overwritten (or is being written).
bool ReadSlot(Ring* ring, uint64_t index, SessionNotice* out) {
  Slot& s = ring->slots[index % kRingSlots];
  if (s.seq.load(std::memory_order_acquire) != index + 1) return false;
  out->kind = s.kind;
  out->senderPid = s.pid;
  out->code = s.code;
  out->flags = s.flags;
  out->wParam = s.wParam;
  out->lParam = s.lParam;
  std::memcpy(out->id, s.id, sizeof out->id);
  uint32_t len = std::min<uint32_t>(s.textLen, kMaxNoticeText);
  out->text.assign(s.text, len);
  out->sequence = index;
  // A read-modify-write keeps the copies above before it as a fence would,
  // and the thread sanitizer understands it (it has no fences).
  return s.seq.fetch_add(0, std::memory_order_acq_rel) == index + 1;
}

struct Listener {
  std::atomic<SessionNoticeHandler> handler{nullptr};
  std::atomic<bool> stop{false};
  std::thread thread;
  pid_t pid = 0;  // a forked child has no such thread
};
Listener* gListener = nullptr;  // guarded by gChannelLock once set

void Listen(Ring* ring, uint64_t seen) {
  pthread_setname_np(pthread_self(), "session-notices");
  while (!gListener->stop.load(std::memory_order_acquire)) {
    uint32_t w = ring->wake.load(std::memory_order_acquire);
    uint64_t head = ring->head.load(std::memory_order_acquire);
    if (head - seen > kRingSlots) seen = head - kRingSlots;  // fell behind: the oldest are gone
    for (; seen < head; ++seen) {
      SessionNotice n;
      if (!ReadSlot(ring, seen, &n)) continue;
      if (SessionNoticeHandler h = gListener->handler.load(std::memory_order_acquire)) h(n);
    }
    if (gListener->stop.load(std::memory_order_acquire)) break;
    syscall(SYS_futex, FutexWord(&ring->wake), FUTEX_WAIT, w, nullptr, nullptr, 0);
  }
}

// At exit, before the test harness and static destructors look: the
// thread is woken (every listener of the session wakes with it and finds
// nothing new) and joined.
void StopListener() {
  if (gListener->pid != getpid()) return;
  Ring* ring = TheChannel()->ring;
  gListener->stop.store(true, std::memory_order_release);
  WakeAll(ring);
  if (gListener->thread.joinable()) gListener->thread.join();
}

}  // namespace

bool PublishSessionNotice(const SessionNotice& n) {
  if (n.kind == 0 || n.text.size() > kMaxNoticeText) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Channel* c = TheChannel();
  if (!c) return false;
  Ring* ring = c->ring;
  // Abandoned by a publisher that died: its slot is written again below.
  (void)c->lock->Acquire();
  uint64_t index = ring->head.load(std::memory_order_relaxed);
  Slot& s = ring->slots[index % kRingSlots];
  // Marked as being written before any byte of it changes (an exchange
  // orders the writes below after it, as a store and a fence would).
  s.seq.exchange(0, std::memory_order_acq_rel);
  s.kind = n.kind;
  s.pid = GetCurrentProcessId();
  s.code = n.code;
  s.flags = n.flags;
  s.wParam = n.wParam;
  s.lParam = n.lParam;
  std::memcpy(s.id, n.id, sizeof s.id);
  s.textLen = static_cast<uint32_t>(n.text.size());
  std::memcpy(s.text, n.text.data(), n.text.size());
  s.text[n.text.size()] = 0;
  s.seq.store(index + 1, std::memory_order_release);
  ring->head.store(index + 1, std::memory_order_release);
  c->lock->Release();
  WakeAll(ring);
  return true;
}

bool ListenToSessionNotices(SessionNoticeHandler handler) {
  Channel* c = TheChannel();
  if (!c) return false;
  std::lock_guard<std::mutex> g(gChannelLock);
  if (gListener) {
    gListener->handler.store(handler, std::memory_order_release);
    return true;
  }
  gListener = new Listener;  // kept: the exit handler uses it
  gListener->handler.store(handler, std::memory_order_release);
  // Read here, so that every notice published after this call is seen.
  uint64_t start = c->ring->head.load(std::memory_order_acquire);
  gListener->pid = getpid();
  gListener->thread = std::thread(Listen, c->ring, start);
  std::atexit(StopListener);
  return true;
}

uint64_t SessionNoticesPublished() {
  Channel* c = TheChannel();
  return c ? c->ring->head.load(std::memory_order_acquire) : 0;
}

}  // namespace plat
