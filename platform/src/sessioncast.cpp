// The session's notice channel: one ring of fixed-size slots per account, a
// file "notices.<uid>" in the session's object folder that only its account
// writes (0644) and every process maps to read. The file's owner, which the
// kernel keeps, names the sender's account: a process reads its own
// account's ring and root's, and no other account's notices reach it.
// Publishers of one account write one slot at a time under the account's
// lock file (0600; a publisher that dies while writing lets go of it, and
// the next one writes the same slot again), then move the head and wake the
// ring's listeners through a futex word in it (futexes on a shared file
// mapping work across processes). Each listening process keeps its own read
// position per ring and checks a slot's sequence number before and after
// copying it, so a slot overwritten meanwhile is dropped rather than read
// torn.
#include "plat/sessioncast.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modes.h"
#include "objfolder.h"
#include "plat/error.h"
#include "plat/thread.h"

namespace plat {
namespace {

constexpr uint32_t kRingSlots = 256;
// A listener looks again this often for a ring that is not there yet, and
// for its stop when the ring is another account's (it cannot move its word).
constexpr long kRecheckNs = 500'000'000;

struct Slot {
  std::atomic<uint64_t> seq;  // index + 1 once written, 0 while being written
  uint64_t time;              // monotonic clock at publication, ns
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

constexpr uint64_t kNsPerSecond = 1'000'000'000u;

uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

std::string RingName(uid_t uid) { return "notices." + std::to_string(uid); }

// Opens (creating when missing) a file of this account in the session's
// folder. Whatever another account planted there under the name is not
// used: root moves it aside and makes its own, another account fails (5).
int OpenOwnFile(int dir, const std::string& name, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      if ((st.st_mode & kPermissionBits) != mode) fchmod(fd, mode);  // mode went through the umask
      return fd;
    }
    const int err = fd >= 0 ? EACCES : errno;
    if (fd >= 0) close(fd);
    const bool planted = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         (!S_ISREG(st.st_mode) || st.st_uid != geteuid());
    if (!planted) {
      SetLastErrorFromErrno(err);
      return -1;
    }
    const std::string aside = ".planted." + name + "." + std::to_string(getpid());
    if (geteuid() != 0 || renameat(dir, name.c_str(), dir, aside.c_str()) != 0) break;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return -1;
}

// This account's ring, mapped to write, and its lock.
struct Channel {
  Ring* ring = nullptr;
  int lockFd = -1;
  std::mutex lock;  // orders this process's publishers (the flock only processes)
};

std::mutex gChannelLock;  // guards the channel and the listener while they are made

// Made on first use and kept: publishers use it until the process ends.
Channel* TheChannel() {
  static Channel* channel = nullptr;
  std::lock_guard<std::mutex> g(gChannelLock);
  if (channel) return channel;
  const int dir = ObjectFolderFd(false);
  if (dir < 0) return nullptr;
  const std::string name = RingName(geteuid());
  int lockFd = OpenOwnFile(dir, name + ".lock", kPrivateFileMode);
  if (lockFd < 0) return nullptr;
  int fd = OpenOwnFile(dir, name, kPublicFileMode);
  if (fd < 0) {
    close(lockFd);
    return nullptr;
  }
  struct stat st;
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 &&
      (static_cast<size_t>(st.st_size) >= sizeof(Ring) || ftruncate(fd, sizeof(Ring)) == 0))
    p = mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int err = errno;
  close(fd);
  if (p == MAP_FAILED) {
    close(lockFd);
    SetLastErrorFromErrno(err);
    return nullptr;
  }
  auto* c = new Channel;
  c->ring = static_cast<Ring*>(p);
  c->lockFd = lockFd;
  channel = c;
  return channel;
}

// Maps the ring of account uid to read, or null when it is missing or not
// that account's alone.
const Ring* MapRing(uid_t uid) {
  const int dir = ObjectFolderFd(false);
  if (dir < 0) return nullptr;
  int fd = openat(dir, RingName(uid).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && (st.st_mode & kOthersWrite) == 0 &&
      static_cast<size_t>(st.st_size) >= sizeof(Ring))
    p = mmap(nullptr, sizeof(Ring), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<const Ring*>(p);
}

uint32_t* FutexWord(const std::atomic<uint32_t>* a) {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(a));
}

void Wake(const Ring* ring) {
  syscall(SYS_futex, FutexWord(&ring->wake), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Copies slot `index`; false when it was overwritten (or is being written).
bool ReadSlot(const Ring* ring, uint64_t index, SessionNotice* out) {
  const Slot& s = ring->slots[index % kRingSlots];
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
  out->sequence = s.time;
  // The copies above stay before the second look (the mapping is read-only:
  // no read-modify-write). The thread sanitizer has no fences; its builds
  // run on x86, where loads keep their order and the compiler's is enough.
#if defined(__SANITIZE_THREAD__)
  std::atomic_signal_fence(std::memory_order_acquire);
#else
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  return s.seq.load(std::memory_order_relaxed) == index + 1;
}

struct Listener {
  std::atomic<SessionNoticeHandler> handler{nullptr};
  std::atomic<bool> stop{false};
  std::mutex calls;  // one handler call at a time, whichever ring it came from
  std::vector<std::thread> threads;
  std::vector<const Ring*> rings;  // guarded by gChannelLock
  pid_t pid = 0;                   // a forked child has no such threads
};
Listener* gListener = nullptr;  // guarded by gChannelLock once set

// One thread per accepted account's ring. own: the ring is this account's,
// whose word the stop can move; another's is looked at again every while.
void Listen(uid_t uid, const Ring* ring, uint64_t seen, bool own) {
  pthread_setname_np(pthread_self(), "session-notices");
  const timespec recheck{0, kRecheckNs};
  while (!ring) {  // not made yet: every notice of it comes later
    if (gListener->stop.load(std::memory_order_acquire)) return;
    nanosleep(&recheck, nullptr);
    ring = MapRing(uid);
    seen = 0;
  }
  {
    std::lock_guard<std::mutex> g(gChannelLock);
    gListener->rings.push_back(ring);
  }
  while (!gListener->stop.load(std::memory_order_acquire)) {
    uint32_t w = ring->wake.load(std::memory_order_acquire);
    uint64_t head = ring->head.load(std::memory_order_acquire);
    if (head - seen > kRingSlots) seen = head - kRingSlots;  // fell behind: the oldest are gone
    for (; seen < head; ++seen) {
      SessionNotice n;
      if (!ReadSlot(ring, seen, &n)) continue;
      n.senderUid = uid;
      std::lock_guard<std::mutex> g(gListener->calls);
      if (SessionNoticeHandler h = gListener->handler.load(std::memory_order_acquire)) h(n);
    }
    if (gListener->stop.load(std::memory_order_acquire)) break;
    syscall(SYS_futex, FutexWord(&ring->wake), FUTEX_WAIT, w, own ? nullptr : &recheck, nullptr, 0);
  }
}

// At exit, before the test harness and static destructors look: the
// threads are woken (every listener of the account's ring wakes with them
// and finds nothing new) and joined.
void StopListener() {
  if (gListener->pid != getpid()) return;
  gListener->stop.store(true, std::memory_order_release);
  if (Channel* c = TheChannel()) {
    c->ring->wake.fetch_add(1, std::memory_order_acq_rel);
    Wake(c->ring);
  }
  {
    std::lock_guard<std::mutex> g(gChannelLock);
    for (const Ring* r : gListener->rings) Wake(r);
  }
  for (std::thread& t : gListener->threads)
    if (t.joinable()) t.join();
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
  {
    std::lock_guard<std::mutex> local(c->lock);
    int r;
    do r = flock(c->lockFd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    uint64_t index = ring->head.load(std::memory_order_relaxed);
    Slot& s = ring->slots[index % kRingSlots];
    // Marked as being written before any byte of it changes (an exchange
    // orders the writes below after it, as a store and a fence would).
    s.seq.exchange(0, std::memory_order_acq_rel);
    s.time = NowNs();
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
    flock(c->lockFd, LOCK_UN);
  }
  ring->wake.fetch_add(1, std::memory_order_acq_rel);
  Wake(ring);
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
  gListener->pid = getpid();
  // The account's own ring, and root's: an administrator's notices reach
  // every account of the session, another account's only its own.
  std::vector<uid_t> accepted{geteuid()};
  if (geteuid() != 0) accepted.push_back(0);
  for (uid_t uid : accepted) {
    const Ring* ring = MapRing(uid);
    // Read here, so that every notice published after this call is seen.
    const uint64_t start = ring ? ring->head.load(std::memory_order_acquire) : 0;
    gListener->threads.emplace_back(Listen, uid, ring, start, uid == geteuid());
  }
  std::atexit(StopListener);
  return true;
}

uint64_t SessionNoticesPublished() { return NowNs(); }

}  // namespace plat
