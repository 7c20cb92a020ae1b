// Named kernel objects: each object is a set of files in a folder of the
// named-object directory. Existence is a shared flock held by every handle on
// "<name>.ref"; the object exists while that lock is held by someone, so it
// disappears with its last handle, also when the holder is killed. The ref
// file carries a small header (type, flags, size, backing path) written by
// the creator. Creation and destruction of one account's objects run under
// that account's creation lock of the folder, a file no other account can
// open; those of different accounts meet in the ref file alone: a new one is
// published whole (link or rename of a file made aside) and only in place of
// one nobody holds, and a handle joins a ref only while the name still
// stands for it. So no lock another account can take stands in the way of
// the account's own processes.
//
// A name created owner-only is reserved to its account: its objects live in a
// sibling folder of that account ("global.private.<uid>",
// "session-<id>.private.<uid>") that only it may write, with files only it may
// open. A "<name>.claim" file there stays after the last handle. A lookup
// goes first to the looking account's own reserved names, then to root's,
// then to the shared folder: so nobody else can plant an object of a
// reserved name for the account's readers to find, nor hold one that root
// reserved, and root never joins an object another account made of a name
// it reserved.
#include "plat/named.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "modes.h"
#include "objfolder.h"
#include "plat/error.h"
#include "plat/fnv.h"
#include "plat/process.h"

namespace plat {
namespace {

constexpr mode_t kFileMode = kSharedFileMode;
constexpr mode_t kDirMode = kSharedDirMode;
constexpr size_t kMaxBaseName = 200;
constexpr uint32_t kMaxBackingPath = 4096;
constexpr uint64_t kMaxMappingSize = uint64_t{1} << 32;
constexpr off_t kLockFileSize = 64;
// A timed wait for another process's lock polls, from 50 us up to 2 ms apart.
constexpr long kFirstPauseNs = 50'000;
constexpr long kLongestPauseNs = 2'000'000;

enum ObjectType : uint32_t { kMutex = 1, kEvent = 2, kMapping = 3 };
constexpr uint32_t kFlagManualReset = 1;
constexpr uint32_t kFlagBackingFile = 2;

struct RefHeader {
  char magic[4];
  uint32_t version;
  uint32_t type;
  uint32_t flags;
  uint64_t size;
  uint32_t pathLen;
  uint32_t reserved;
};
static_assert(sizeof(RefHeader) == 32);
constexpr char kMagic[4] = {'F', 'M', 'N', 'O'};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Every open below the object folders: never through a symlink, and never
// waiting (a FIFO another account planted at a name would hold a reading
// open until a writer came, and with it the folder's creation lock).
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A file of an object: only a regular file is one. -1 with errno set, EINVAL
// for anything else standing at the name (a FIFO, a device, a folder), ELOOP
// for a symlink.
int OpenObjectFile(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd = openat(dir, name.c_str(), flags | kOpenFlags, mode);
  if (fd < 0) {
    if (errno == EISDIR) errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Whether what stands at the name is no regular file (a symlink, a FIFO, a
// folder): something no object's file can be, so planted.
bool PlantedAt(int dir, const std::string& name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
}

// Moves what stands at the name aside, whole (a folder may hold files), so
// that the name is free again; only where this account may (root anywhere,
// another account only its own in the sticky folders).
bool MoveAside(int dir, const std::string& name) {
  static std::atomic<uint32_t> moved{0};
  const std::string aside =
      ".planted." + name + "." + std::to_string(getpid()) + "." + std::to_string(++moved);
  return renameat(dir, name.c_str(), dir, aside.c_str()) == 0;
}

// Clears the name for a new file of the object: removes a regular file,
// moves anything else aside. Whatever stays is refused by the open that
// follows.
void ClearName(int dir, const std::string& name) {
  if (unlinkat(dir, name.c_str(), 0) != 0 && errno == EISDIR) MoveAside(dir, name);
}

int FlockRetry(int fd, int op) {
  int r;
  do r = flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

// flock has no time-out: polls with growing pauses until the deadline.
bool FlockExclusiveUntil(int fd, std::chrono::steady_clock::time_point deadline) {
  bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
  long pauseNs = kFirstPauseNs;
  while (!got) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    timespec ts{0, std::min<long>(pauseNs, left)};
    nanosleep(&ts, nullptr);
    pauseNs = std::min<long>(pauseNs * 2, kLongestPauseNs);
    got = flock(fd, LOCK_EX | LOCK_NB) == 0;
  }
  return got;
}

// One folder of the directory ("global" or "session-<id>"): its descriptor and
// this account's creation lock of it. The flock orders the account's
// processes; the mutex orders the threads of this process, which share the
// lock file's open description.
struct Folder {
  // A reserved folder's own lock file (-1 in another account's: it cannot
  // create there); for a shared folder this account's lock of it, in its
  // reserved sibling, opened at the first creation.
  int createFd = -1;
  int dirFd = -1;
  int parentFd = -1;  // the "objects" folder, kept to look for the reserved sibling
  bool reserved = false;
  std::string sub;
  std::string path;
  std::mutex lock;
};

// Kept for the process's life (never destroyed: handles held by other
// static objects may close after this file's statics are gone).
std::mutex gFoldersLock;
std::map<std::string, Folder*>& Folders() {
  static auto* folders = new std::map<std::string, Folder*>;
  return *folders;
}

// Root takes over a shared folder that another account made first: as its
// owner it could remove root's files from the folder and open its mode.
// True when it took the folder over.
bool TakeOverForRoot(int fd) {
  struct stat st;
  if (geteuid() != 0 || fstat(fd, &st) != 0 || st.st_uid == 0 || !S_ISDIR(st.st_mode)) return false;
  return fchown(fd, 0, 0) == 0;
}

// Opens (creating when missing) a sub-folder shared by all accounts; never
// follows a symlink planted in place of it.
int OpenSharedDir(int parentFd, const char* name) {
  bool created = mkdirat(parentFd, name, kDirMode) == 0;
  if (!created && errno != EEXIST) return -1;
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | kOpenFlags);
  // Another account's FIFO, file or symlink of the name, made before the
  // folder was: root moves it aside and makes the folder.
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP) && geteuid() == 0 && MoveAside(parentFd, name)) {
    created = mkdirat(parentFd, name, kDirMode) == 0;
    if (!created) return -1;
    fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | kOpenFlags);
  }
  if (fd < 0) return -1;
  // mkdir's mode went through the umask; another account's folder had its own.
  if (TakeOverForRoot(fd) || created) fchmod(fd, kDirMode);
  return fd;
}

std::string BaseDirectory() { return DataRoot() + "/objects"; }

// Only root and the caller itself are trusted to own the folder holding the
// reserved folders, whose owner could rename them away.
bool TrustedOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

constexpr char kReservedSuffix[] = ".private.";
// In a reserved folder: its own creation lock, and the one of this account's
// creations in the shared folder beside it.
constexpr char kCreationLock[] = ".create";
constexpr char kSharedCreationLock[] = ".create-shared";

// The files of an object in a folder: open to all in the shared folder, to
// the owning account only in a reserved one.
mode_t FileModeIn(const Folder* f, mode_t shared) { return f->reserved ? kPrivateFileMode : shared; }

Folder* GetFolder(bool global) {
  const std::string root = DataRoot();
  std::string sub = global ? "global" : "session-" + std::to_string(CurrentSessionId());
  std::string path = root + "/objects/" + sub;
  std::lock_guard<std::mutex> g(gFoldersLock);
  auto it = Folders().find(path);
  if (it != Folders().end()) return it->second;
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (rootFd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  int baseFd = OpenSharedDir(rootFd, "objects");
  int err = errno;
  close(rootFd);
  if (baseFd < 0) {
    SetLastErrorFromErrno(err);
    return nullptr;
  }
  int dirFd = OpenSharedDir(baseFd, sub.c_str());
  err = errno;
  if (dirFd < 0) {
    close(baseFd);
    SetLastErrorFromErrno(err);
    return nullptr;
  }
  auto* f = new Folder;
  f->dirFd = dirFd;
  f->parentFd = baseFd;
  f->sub = sub;
  f->path = path;
  Folders()[path] = f;
  return f;
}

// Whether a reserved folder is the one of account uid: its own, and nobody
// else may add to it.
bool OwnedReserved(int dirFd, uid_t uid) {
  struct stat st;
  return fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & kOthersWrite) == 0;
}

// The reserved sibling of a shared folder of account uid; made (readable by
// all, writable by this account) when create is set, which only this
// account's own may be. Null with last error 2 when it does not exist, 5
// when it is not one this account can trust. A folder of the name that
// another account made first is no account's reservation: root moves it
// aside and makes its own; another account cannot.
Folder* GetReservedFolder(Folder* shared, uid_t uid, bool create) {
  const std::string sub = shared->sub + kReservedSuffix + std::to_string(uid);
  const std::string path = shared->path + kReservedSuffix + std::to_string(uid);
  create = create && uid == geteuid();
  std::lock_guard<std::mutex> g(gFoldersLock);
  auto it = Folders().find(path);
  if (it != Folders().end()) return it->second;
  struct stat st;
  if (fstat(shared->parentFd, &st) != 0 || !TrustedOwner(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  for (int attempt = 0;; ++attempt) {
    bool made = create && mkdirat(shared->parentFd, sub.c_str(), kPublicDirMode) == 0;
    int dirFd = openat(shared->parentFd, sub.c_str(), O_RDONLY | O_DIRECTORY | kOpenFlags);
    if (dirFd < 0 && (errno == ELOOP || errno == ENOTDIR)) errno = EACCES;
    if (dirFd >= 0 && made) fchmod(dirFd, kPublicDirMode);  // mkdir's mode went through the umask
    if (dirFd >= 0 && !OwnedReserved(dirFd, uid)) {
      close(dirFd);
      dirFd = -1;
      errno = EACCES;
    }
    if (dirFd < 0 && errno == EACCES && create && geteuid() == 0 && attempt == 0) {
      // Planted by another account: moved aside whole (it may hold files).
      const std::string aside = "." + sub + ".planted." + std::to_string(getpid()) + "." +
                                std::to_string(static_cast<long long>(time(nullptr)));
      if (renameat(shared->parentFd, sub.c_str(), shared->parentFd, aside.c_str()) == 0) continue;
    }
    if (dirFd < 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    // Other accounts only look here and never take the creation lock's file.
    int createFd =
        uid == geteuid() ? OpenObjectFile(dirFd, kCreationLock, O_RDWR | O_CREAT, kPrivateFileMode) : -1;
    auto* f = new Folder;
    f->dirFd = dirFd;
    f->createFd = createFd;
    f->reserved = true;
    f->sub = sub;
    f->path = path;
    Folders()[path] = f;
    return f;
  }
}

// This account's lock of its creations in a shared folder: a file of its
// own reserved sibling, which no other account can open. -1 when the
// account has no reserved folder it can trust there (its creations then go
// unordered, as those of different accounts always do).
int OwnSharedCreationLock(Folder* shared) {
  Folder* own = GetReservedFolder(shared, geteuid(), true);
  if (!own || own->createFd < 0) return -1;
  return OpenObjectFile(own->dirFd, kSharedCreationLock, O_RDWR | O_CREAT, kPrivateFileMode);
}

class CreationLock {
 public:
  explicit CreationLock(Folder* f) : mFolder(f) {
    mFolder->lock.lock();
    if (!mFolder->reserved && mFolder->createFd < 0) mFolder->createFd = OwnSharedCreationLock(mFolder);
    if (mFolder->createFd >= 0) mLocked = FlockRetry(mFolder->createFd, LOCK_EX) == 0;
  }
  ~CreationLock() {
    if (mLocked) flock(mFolder->createFd, LOCK_UN);
    mFolder->lock.unlock();
  }
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

 private:
  Folder* mFolder;
  bool mLocked = false;
};

// The second half of a name's hash: FNV-1a from the usual offset with its
// halves swapped.
constexpr uint64_t kSecondHashSeed = 0x84222325cbf29ce4ULL;
// Of an over-long escaped name, this much stays readable before the hash.
constexpr size_t kKeptPrefix = 120;

// A file-name-safe form of an object name: separators, '%', non-printable and
// non-ASCII bytes and a leading '.' are percent-encoded; over-long results
// keep a readable prefix and end in a 128-bit hash of the whole name.
std::string EscapeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool encode =
        c < 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == ':' || c == '%' || (i == 0 && c == '.');
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() <= kMaxBaseName) return out;
  char hash[2 * 16 + 2];  // "#", two 64-bit values in hex, the terminator
  snprintf(hash, sizeof hash, "#%016llx%016llx",
           static_cast<unsigned long long>(Fnv1a64(kFnv64Offset, name.data(), name.size())),
           static_cast<unsigned long long>(Fnv1a64(kSecondHashSeed, name.data(), name.size())));
  // Cut on an escape boundary so the prefix stays a valid escaped text.
  size_t cut = kKeptPrefix;
  while (cut > 0 && (out[cut - 1] == '%' || (cut > 1 && out[cut - 2] == '%'))) --cut;
  return out.substr(0, cut) + hash;
}

struct Location {
  Folder* folder = nullptr;
  std::string base;
  std::string File(const char* suffix) const { return base + suffix; }
  std::string Key() const { return folder->path + "/" + base; }
};

bool Resolve(const std::string& name, NamedAccess access, Location& loc) {
  static const std::string kGlobal = "Global\\";
  static const std::string kLocal = "Local\\";
  bool global = false;
  std::string rest = name;
  if (rest.compare(0, kGlobal.size(), kGlobal) == 0) {
    global = true;
    rest.erase(0, kGlobal.size());
  } else if (rest.compare(0, kLocal.size(), kLocal) == 0) {
    rest.erase(0, kLocal.size());
  }
  if (rest.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  Folder* shared = GetFolder(global);
  if (!shared) return false;
  loc.base = EscapeName(rest);
  const std::string claim = loc.File(".claim");
  if (access == NamedAccess::kOwnerOnly) {
    loc.folder = GetReservedFolder(shared, geteuid(), true);
    if (!loc.folder) return false;
    int fd = OpenObjectFile(loc.folder->dirFd, claim, O_RDONLY | O_CREAT, kPublicFileMode);
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    close(fd);
    return true;
  }
  // A reserved name is looked up where this account keeps it, else where
  // root does.
  const uid_t me = geteuid();
  const uid_t owners[] = {me, 0};
  for (size_t i = 0; i < (me == 0 ? 1u : 2u); ++i) {
    Folder* reserved = GetReservedFolder(shared, owners[i], false);
    struct stat st;
    if (reserved && fstatat(reserved->dirFd, claim.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      loc.folder = reserved;
      return true;
    }
  }
  loc.folder = shared;
  return true;
}

// A new regular file of the object, replacing whatever a dead generation
// left. When the old file belongs to another account in the sticky folder it
// cannot be removed; it is reused (emptied) when writable, and refused when
// it is no regular file.
int CreateFresh(const Location& loc, const char* suffix, mode_t mode) {
  const std::string name = loc.File(suffix);
  const int dir = loc.folder->dirFd;
  ClearName(dir, name);
  int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, mode);
  if (fd < 0 && errno == EEXIST) {
    fd = OpenObjectFile(dir, name, O_RDWR);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
      int err = errno ? errno : EACCES;
      close(fd);
      errno = err;
      return -1;
    }
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, mode);
  return fd;
}

bool ReadHeader(int fd, RefHeader& h, std::string& path) {
  if (pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return false;
  if (memcmp(h.magic, kMagic, 4) != 0 || h.version != 1) return false;
  if (h.type < kMutex || h.type > kMapping) return false;
  if (h.pathLen > kMaxBackingPath) return false;
  if (h.type == kMapping && (h.size == 0 || h.size > kMaxMappingSize)) return false;
  path.assign(h.pathLen, '\0');
  if (h.pathLen != 0 && pread(fd, path.data(), h.pathLen, sizeof h) != static_cast<ssize_t>(h.pathLen))
    return false;
  if (path.find('\0') != std::string::npos) return false;
  if ((h.flags & kFlagBackingFile) && (path.empty() || path[0] != '/')) return false;
  return true;
}

bool WriteHeader(int fd, uint32_t type, uint32_t flags, uint64_t size, const std::string& path) {
  RefHeader h{};
  memcpy(h.magic, kMagic, 4);
  h.version = 1;
  h.type = type;
  h.flags = flags;
  h.size = size;
  h.pathLen = static_cast<uint32_t>(path.size());
  std::string buf(reinterpret_cast<const char*>(&h), sizeof h);
  buf += path;
  return pwrite(fd, buf.data(), buf.size(), 0) == static_cast<ssize_t>(buf.size());
}

// Result of attaching a handle to an object's existence.
struct Attach {
  int refFd = -1;
  bool existed = false;
  RefHeader header{};
  std::string path;
};

// A ref file held exclusively is being made or removed by a creator of
// another account, for microseconds; one held longer is another account's
// doing, and waited for no longer than this.
constexpr auto kHeldRefWait = std::chrono::milliseconds(200);
// Rounds of one creation's publishing while the name keeps changing.
constexpr int kMaxCreateRounds = 8;

// Whether the object's name still stands for the open ref file.
bool StillNamed(const Location& loc, int fd) {
  struct stat named;
  struct stat open;
  return fstatat(loc.folder->dirFd, loc.File(".ref").c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Under the creation lock: joins an existing object (its header checked
// against the wanted type) or reports that none exists. Sets last error 2
// when there is none, 6 when the name belongs to another kind of object,
// 170 (kHeld) when another account holds its ref file exclusively.
enum class Found { kExisting, kMissing, kHeld, kFailed };
Found JoinExisting(const Location& loc, uint32_t type, Attach& out) {
  const std::string ref = loc.File(".ref");
  const auto deadline = std::chrono::steady_clock::now() + kHeldRefWait;
  for (;;) {
    int fd = OpenObjectFile(loc.folder->dirFd, ref, O_RDONLY);
    if (fd < 0) {
      // Something planted at the name is no object: a creation replaces it.
      if (errno == ENOENT || errno == EINVAL || errno == ELOOP) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return Found::kMissing;
      }
      SetLastErrorFromErrno(errno);
      return Found::kFailed;
    }
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: a leftover
      close(fd);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return Found::kMissing;
    }
    if (errno != EWOULDBLOCK) {
      SetLastErrorFromErrno(errno);
      close(fd);
      return Found::kFailed;
    }
    // Held, by its handles; never waited for without end: only a creator or
    // remover holds it exclusively, and not for long.
    bool shared = FlockRetry(fd, LOCK_SH | LOCK_NB) == 0;
    for (long pauseNs = kFirstPauseNs; !shared && std::chrono::steady_clock::now() < deadline;
         pauseNs = std::min(pauseNs * 2, kLongestPauseNs)) {
      timespec ts{0, pauseNs};
      nanosleep(&ts, nullptr);
      shared = FlockRetry(fd, LOCK_SH | LOCK_NB) == 0;
    }
    if (!shared) {
      close(fd);
      SetLastError(ERROR_BUSY);
      return Found::kHeld;
    }
    // Removed (or replaced) before the lock was had: look again.
    if (!StillNamed(loc, fd)) {
      close(fd);
      continue;
    }
    RefHeader h;
    std::string path;
    if (!ReadHeader(fd, h, path)) {
      close(fd);
      SetLastError(ERROR_INVALID_DATA);
      return Found::kFailed;
    }
    if (h.type != type) {
      close(fd);
      SetLastError(ERROR_INVALID_HANDLE);
      return Found::kFailed;
    }
    out.refFd = fd;
    out.existed = true;
    out.header = h;
    out.path = std::move(path);
    return Found::kExisting;
  }
}

// Under the creation lock: a new generation of the object with its header,
// made aside and published whole. It takes the name only where nobody holds
// the ref file there (held: with replaceHeld, what JoinExisting found held
// too long is replaced where this account may). A leftover of another
// account, which the sticky folder keeps from being replaced, is rewritten
// in place when writable. False with last error 183 when another account's
// creation won meanwhile: join that one.
bool CreateRef(const Location& loc, uint32_t type, uint32_t flags, uint64_t size, const std::string& path,
               mode_t mode, bool replaceHeld, Attach& out) {
  static std::atomic<uint32_t> made{0};
  const int dir = loc.folder->dirFd;
  const std::string name = loc.File(".ref");
  const std::string aside = "." + name + ".new." + std::to_string(getpid()) + "." + std::to_string(++made);
  // Opened to others only once held: nobody can hold it first.
  int fd = openat(dir, aside.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kPrivateFileMode);
  bool ok = fd >= 0 && WriteHeader(fd, type, flags, size, path) && FlockRetry(fd, LOCK_SH) == 0 &&
            fchmod(fd, mode) == 0;
  int err = ok ? 0 : errno;
  bool raced = false;
  // What another account swaps in at the name again and again is refused
  // after a few rounds.
  int rounds = 0;
  while (ok && linkat(dir, aside.c_str(), dir, name.c_str(), 0) != 0) {
    if (errno != EEXIST || ++rounds > kMaxCreateRounds) {
      err = errno == EEXIST ? EACCES : errno;
      ok = false;
      break;
    }
    // Anything but a regular file at the name (a FIFO, a symlink, a
    // folder) is no ref: moved aside where this account may, else refused.
    if (PlantedAt(dir, name)) {
      if (MoveAside(dir, name)) continue;
      err = EACCES;
      ok = false;
      break;
    }
    // A ref of the name: a leftover nobody holds is replaced while held
    // here, so that nobody joins or replaces it meanwhile.
    int old = OpenObjectFile(dir, name, O_RDWR);
    if (old < 0 && errno == EACCES) old = OpenObjectFile(dir, name, O_RDONLY);
    if (old < 0 && (errno == ENOENT || errno == EINVAL || errno == ELOOP)) continue;
    const bool held = old >= 0 && FlockRetry(old, LOCK_EX | LOCK_NB) != 0;
    if (old < 0 || (held && !replaceHeld)) {
      err = errno;
      raced = old >= 0;
      ok = false;
      if (old >= 0) close(old);
      break;
    }
    if (renameat(dir, aside.c_str(), dir, name.c_str()) == 0) {
      close(old);
      break;
    }
    err = errno;
    struct stat st;
    if (held || fstat(old, &st) != 0 || !S_ISREG(st.st_mode) || !StillNamed(loc, old) ||
        ftruncate(old, 0) != 0 || !WriteHeader(old, type, flags, size, path) ||
        FlockRetry(old, LOCK_SH) != 0) {
      close(old);
      ok = false;
      break;
    }
    close(fd);
    fd = old;
    break;
  }
  unlinkat(dir, aside.c_str(), 0);  // after a link the name keeps the file
  if (!ok) {
    if (fd >= 0) close(fd);
    if (raced) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else {
      SetLastErrorFromErrno(err == EPERM || err == 0 ? EACCES : err);
    }
    return false;
  }
  out.refFd = fd;
  out.existed = false;
  return true;
}

// Under the creation lock: the handle's object, joined or (with create, when
// there is none) made, both kExisting (out.existed tells which); a creation
// another account's won meanwhile joins that one.
Found JoinOrCreate(const Location& loc, uint32_t type, bool create, uint32_t flags, mode_t mode,
                   Attach& out) {
  for (int round = 0;; ++round) {
    const Found f = JoinExisting(loc, type, out);
    if (f == Found::kExisting || f == Found::kFailed || !create) return f;
    if (CreateRef(loc, type, flags, 0, {}, mode, f == Found::kHeld, out)) return Found::kExisting;
    if (GetLastError() != ERROR_ALREADY_EXISTS || round == 2) return Found::kFailed;
  }
}

// Under the creation lock, after the handle dropped its ref lock: removes the
// files when that was the last handle anywhere, holding the ref file so
// that nobody joins it meanwhile.
void RemoveIfUnused(const Location& loc) {
  int fd = OpenObjectFile(loc.folder->dirFd, loc.File(".ref"), O_RDONLY);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(loc, fd)) {
    for (const char* suffix : {".lock", ".fifo", ".map", ".ref"})
      unlinkat(loc.folder->dirFd, loc.File(suffix).c_str(), 0);
  }
  close(fd);
}

// A number per thread, never reused: a thread that ends while owning a mutex
// must not pass the ownership on to a later thread.
std::atomic<uintptr_t> gNextThreadTag{1};
uintptr_t CurrentThreadTag() {
  static thread_local uintptr_t tag = 0;
  if (tag == 0) tag = gNextThreadTag.fetch_add(1, std::memory_order_relaxed);
  return tag;
}

// The process-wide state of one named mutex, shared by all handles of the
// process: ownership is per thread and recursive, as on Windows; the flock on
// the lock file excludes other processes while some thread here owns it.
struct MutexState {
  std::string key;
  int handles = 0;
  int lockFd = -1;
  uint32_t* holder = nullptr;  // in the lock file: pid of the owning process, 0 when free
  std::atomic<uintptr_t> owner{0};
  uint32_t count = 0;  // touched only by the owning thread
  std::mutex m;
  std::condition_variable cv;
};

std::mutex gMutexTableLock;
std::unordered_map<std::string, MutexState*>& MutexTable() {
  static auto* table = new std::unordered_map<std::string, MutexState*>;
  return *table;
}

void FreeMutexState(MutexState* s) {
  if (s->holder) munmap(s->holder, kLockFileSize);
  CloseFd(s->lockFd);
  delete s;
}

// Under the creation lock: the process's state for the mutex, opening its
// lock file once per process.
MutexState* GetMutexState(const Location& loc, bool newObject) {
  const std::string key = loc.Key();
  {
    std::lock_guard<std::mutex> g(gMutexTableLock);
    auto it = MutexTable().find(key);
    if (it != MutexTable().end()) {
      ++it->second->handles;
      return it->second;
    }
  }
  int fd;
  if (newObject) {
    fd = CreateFresh(loc, ".lock", FileModeIn(loc.folder, kFileMode));
    if (fd >= 0 && ftruncate(fd, kLockFileSize) != 0) CloseFd(fd);
  } else {
    fd = OpenObjectFile(loc.folder->dirFd, loc.File(".lock"), O_RDWR);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_size < kLockFileSize)) {
      CloseFd(fd);
      errno = EINVAL;
    }
  }
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  void* p = mmap(nullptr, kLockFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  auto* s = new MutexState;
  s->key = key;
  s->handles = 1;
  s->lockFd = fd;
  s->holder = static_cast<uint32_t*>(p);
  std::lock_guard<std::mutex> g(gMutexTableLock);
  MutexTable()[key] = s;
  return s;
}

}  // namespace

int ObjectFolderFd(bool global) {
  Folder* f = GetFolder(global);
  return f ? f->dirFd : -1;
}

std::string NamedObjectDirectory() {
  std::string dir = BaseDirectory();
  if (mkdir(dir.c_str(), kDirMode) == 0) chmod(dir.c_str(), kDirMode);
  return dir;
}

// ---------------------------------------------------------------- NamedMutex

struct NamedMutex::Impl {
  Location loc;
  int refFd = -1;
  MutexState* state = nullptr;
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

static std::unique_ptr<NamedMutex::Impl> AttachMutex(const std::string& name, bool create, bool initialOwner,
                                                     NamedAccess access, bool& existed) {
  auto impl = std::make_unique<NamedMutex::Impl>();
  if (!Resolve(name, access, impl->loc)) return nullptr;
  CreationLock lock(impl->loc.folder);
  Attach a;
  const Found f = JoinOrCreate(impl->loc, kMutex, create, 0, FileModeIn(impl->loc.folder, kFileMode), a);
  if (f != Found::kExisting) return nullptr;
  impl->refFd = a.refFd;
  impl->state = GetMutexState(impl->loc, !a.existed);
  if (!impl->state) {
    uint32_t err = GetLastError();
    CloseFd(impl->refFd);
    RemoveIfUnused(impl->loc);
    SetLastError(err);
    return nullptr;
  }
  existed = a.existed;
  if (!a.existed && initialOwner) {
    // A new object: nobody else can hold its lock yet.
    MutexState* s = impl->state;
    FlockRetry(s->lockFd, LOCK_EX);
    __atomic_store_n(s->holder, static_cast<uint32_t>(getpid()), __ATOMIC_RELEASE);
    s->count = 1;
    s->owner.store(CurrentThreadTag(), std::memory_order_release);
  }
  return impl;
}

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initialOwner,
                                               NamedAccess access) {
  bool existed = false;
  auto impl = AttachMutex(name, true, initialOwner, access, existed);
  if (!impl) return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) {
  bool existed = false;
  auto impl = AttachMutex(name, false, false, NamedAccess::kShared, existed);
  if (!impl) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

NamedMutex::~NamedMutex() {
  CreationLock lock(mImpl->loc.folder);
  MutexState* s = mImpl->state;
  bool last;
  {
    std::lock_guard<std::mutex> g(gMutexTableLock);
    last = --s->handles == 0;
    if (last) MutexTable().erase(s->key);
  }
  // A thread still owning it when the process lets go of the object leaves
  // the holder word set: the next owner learns it was abandoned.
  if (last) FreeMutexState(s);
  CloseFd(mImpl->refFd);
  RemoveIfUnused(mImpl->loc);
}

uint32_t NamedMutex::Acquire(uint32_t timeoutMs) {
  MutexState* s = mImpl->state;
  const uintptr_t me = CurrentThreadTag();
  // Re-entry by the owner costs no system call and no lock.
  if (s->owner.load(std::memory_order_relaxed) == me) {
    ++s->count;
    return WAIT_OBJECT_0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  {
    std::unique_lock<std::mutex> l(s->m);
    while (s->owner.load(std::memory_order_relaxed) != 0) {
      if (timeoutMs == 0) return WAIT_TIMEOUT;
      if (timeoutMs == INFINITE) {
        s->cv.wait(l);
      } else if (s->cv.wait_until(l, deadline) == std::cv_status::timeout &&
                 s->owner.load(std::memory_order_relaxed) != 0) {
        return WAIT_TIMEOUT;
      }
    }
    // Claimed for this thread; other local threads wait until the other
    // processes let go too.
    s->owner.store(me, std::memory_order_relaxed);
  }
  bool got = flock(s->lockFd, LOCK_EX | LOCK_NB) == 0;
  if (!got) {
    if (timeoutMs == INFINITE) {
      got = FlockRetry(s->lockFd, LOCK_EX) == 0;
    } else {
      got = FlockExclusiveUntil(s->lockFd, deadline);
    }
  }
  if (!got) {
    {
      std::lock_guard<std::mutex> g(s->m);
      s->owner.store(0, std::memory_order_relaxed);
    }
    s->cv.notify_one();
    return WAIT_TIMEOUT;
  }
  s->count = 1;
  uint32_t previous = __atomic_exchange_n(s->holder, static_cast<uint32_t>(getpid()), __ATOMIC_ACQ_REL);
  return previous != 0 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

bool NamedMutex::Release() {
  MutexState* s = mImpl->state;
  if (s->owner.load(std::memory_order_relaxed) != CurrentThreadTag()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--s->count > 0) return true;
  __atomic_store_n(s->holder, 0u, __ATOMIC_RELEASE);
  // The flock goes before the local claim: a local thread taking it next
  // shares this open description and would otherwise lose its lock to us.
  flock(s->lockFd, LOCK_UN);
  {
    std::lock_guard<std::mutex> g(s->m);
    s->owner.store(0, std::memory_order_relaxed);
  }
  s->cv.notify_one();
  return true;
}

int NamedMutex::PollFd() const { return -1; }

bool NamedMutex::TryAcquire() { return Acquire(0) != WAIT_TIMEOUT; }

void NamedMutex::Unacquire() { Release(); }

// ---------------------------------------------------------------- NamedEvent
//
// The state is a FIFO shared by every handle: it holds at least one byte
// exactly while the event is set, so its descriptor is readable then and a
// multi-object wait can poll it with local descriptors. Taking an auto-reset
// event is one read() that empties the pipe: only one waiter wins.

struct NamedEvent::Impl {
  Location loc;
  int refFd = -1;
  int fifoFd = -1;
  bool manual = false;
};

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

static int OpenFifo(const Location& loc, bool fresh) {
  const std::string name = loc.File(".fifo");
  const int dir = loc.folder->dirFd;
  if (fresh) {
    ClearName(dir, name);
    if (mkfifoat(dir, name.c_str(), FileModeIn(loc.folder, kFileMode)) != 0 && errno != EEXIST) return -1;
  }
  // Read-write: the pipe stays alive with no separate writer and never hangs up.
  int fd = openat(dir, name.c_str(), O_RDWR | kOpenFlags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (fresh && st.st_uid == geteuid()) fchmod(fd, FileModeIn(loc.folder, kFileMode));
  if (fresh) {  // a leftover pipe that another account owns may hold stale bytes
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  }
  return fd;
}

static std::unique_ptr<NamedEvent::Impl> AttachEvent(const std::string& name, bool create, bool manualReset,
                                                     bool initialState, NamedAccess access, bool& existed) {
  auto impl = std::make_unique<NamedEvent::Impl>();
  if (!Resolve(name, access, impl->loc)) return nullptr;
  CreationLock lock(impl->loc.folder);
  Attach a;
  const Found f = JoinOrCreate(impl->loc, kEvent, create, manualReset ? kFlagManualReset : 0,
                               FileModeIn(impl->loc.folder, kFileMode), a);
  if (f != Found::kExisting) return nullptr;
  impl->refFd = a.refFd;
  impl->manual = a.existed ? (a.header.flags & kFlagManualReset) != 0 : manualReset;
  impl->fifoFd = OpenFifo(impl->loc, !a.existed);
  if (impl->fifoFd < 0) {
    SetLastErrorFromErrno(errno);
    uint32_t err = GetLastError();
    CloseFd(impl->refFd);
    RemoveIfUnused(impl->loc);
    SetLastError(err);
    return nullptr;
  }
  if (!a.existed && initialState) {
    char c = 1;
    (void)!write(impl->fifoFd, &c, 1);
  }
  existed = a.existed;
  return impl;
}

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name, EventReset reset, EventState initial,
                                               NamedAccess access) {
  bool existed = false;
  auto impl = AttachEvent(name, true, reset == EventReset::kManual, initial == EventState::kSignalled, access,
                          existed);
  if (!impl) return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::string& name) {
  bool existed = false;
  auto impl = AttachEvent(name, false, false, false, NamedAccess::kShared, existed);
  if (!impl) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

NamedEvent::~NamedEvent() {
  CreationLock lock(mImpl->loc.folder);
  CloseFd(mImpl->fifoFd);
  CloseFd(mImpl->refFd);
  RemoveIfUnused(mImpl->loc);
}

void NamedEvent::Set() {
  int pending = 0;
  if (ioctl(mImpl->fifoFd, FIONREAD, &pending) == 0 && pending > 0) return;
  char c = 1;
  (void)!write(mImpl->fifoFd, &c, 1);  // a full pipe is set anyway
}

void NamedEvent::Reset() {
  char buf[64];
  while (read(mImpl->fifoFd, buf, sizeof buf) > 0) {
  }
}

int NamedEvent::PollFd() const { return mImpl->fifoFd; }

void NamedEvent::Unacquire() {
  if (!mImpl->manual) Set();
}

bool NamedEvent::TryAcquire() {
  if (mImpl->manual) {
    int pending = 0;
    return ioctl(mImpl->fifoFd, FIONREAD, &pending) == 0 && pending > 0;
  }
  char buf[64];
  return read(mImpl->fifoFd, buf, sizeof buf) > 0;
}

// --------------------------------------------------------------- FileMapping

struct FileMapping::Impl {
  Location loc;
  int refFd = -1;
  void* data = nullptr;
  size_t size = 0;
  bool existed = false;
};

FileMapping::FileMapping(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

static void* MapFile(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Opens the backing file named in an existing object's header. The header is
// in a file others may have written, so the path is trusted only when the
// ref file is not writable by others and has the backing file's owner.
static int OpenRecordedBacking(int refFd, const std::string& path, uint64_t size) {
  struct stat ref;
  if (fstat(refFd, &ref) != 0 || (ref.st_mode & kOthersWrite) != 0) {
    errno = EACCES;
    return -1;
  }
  int fd = open(path.c_str(), O_RDWR | kOpenFlags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ref.st_uid ||
      static_cast<uint64_t>(st.st_size) < size) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// A new object on a caller's backing file: kept after the last handle, grown
// to the size, zero-filled only where it grows. Reports whether it existed.
static int OpenNewBacking(const std::string& path, uint64_t size, bool& existed, bool& created) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kFileMode);
  existed = false;
  created = fd >= 0;
  if (fd >= 0) {
    fchmod(fd, kFileMode);
  } else if (errno == EEXIST) {
    existed = true;
    fd = open(path.c_str(), O_RDWR | kOpenFlags);
  }
  if (fd < 0) return -1;
  struct stat st;
  // Only a regular file, and as root only one of root's own: never map a
  // device, and never let another account steer the service's writes.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (geteuid() == 0 && st.st_uid != 0)) {
    close(fd);
    if (created) unlink(path.c_str());
    errno = EACCES;
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int err = errno;
    close(fd);
    if (created) unlink(path.c_str());
    errno = err;
    return -1;
  }
  existed = existed && st.st_size > 0;
  return fd;
}

static std::unique_ptr<FileMapping::Impl> AttachMapping(const std::string& name, bool create, size_t size,
                                                        const std::string& backing, NamedAccess access) {
  if (create && (size == 0 || size > kMaxMappingSize ||
                 (!backing.empty() && (backing[0] != '/' || backing.size() > kMaxBackingPath)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto impl = std::make_unique<FileMapping::Impl>();
  if (!Resolve(name, access, impl->loc)) return nullptr;
  CreationLock lock(impl->loc.folder);
  Attach a;
  Found f = JoinExisting(impl->loc, kMapping, a);
  if (f == Found::kFailed || (f != Found::kExisting && !create)) return nullptr;
  int fd = -1;
  bool contentsExisted = a.existed;
  uint64_t mapSize = size;
  if (f == Found::kExisting) {
    mapSize = a.header.size;
    if (a.header.flags & kFlagBackingFile) {
      fd = OpenRecordedBacking(a.refFd, a.path, mapSize);
    } else {
      fd = OpenObjectFile(impl->loc.folder->dirFd, impl->loc.File(".map"), O_RDWR);
      struct stat st;
      if (fd >= 0 && (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < mapSize)) {
        CloseFd(fd);
        errno = EINVAL;
      }
    }
  } else if (!backing.empty()) {
    bool created = false;
    fd = OpenNewBacking(backing, size, contentsExisted, created);
    // The header names the file: keep it writable by its creator only.
    if (fd >= 0 && !CreateRef(impl->loc, kMapping, kFlagBackingFile, size, backing,
                              FileModeIn(impl->loc.folder, kPublicFileMode), f == Found::kHeld, a)) {
      close(fd);
      if (created) unlink(backing.c_str());  // a new file nobody uses
      return nullptr;
    }
  } else {
    const mode_t mode = FileModeIn(impl->loc.folder, kFileMode);
    fd = CreateFresh(impl->loc, ".map", mode);
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) CloseFd(fd);
    if (fd >= 0 && !CreateRef(impl->loc, kMapping, 0, size, {}, mode, f == Found::kHeld, a)) {
      close(fd);
      unlinkat(impl->loc.folder->dirFd, impl->loc.File(".map").c_str(), 0);
      return nullptr;
    }
  }
  if (fd >= 0) {
    impl->data = MapFile(fd, mapSize);
    if (!impl->data) CloseFd(fd);
  }
  if (fd < 0) {
    SetLastErrorFromErrno(errno ? errno : EIO);
    uint32_t err = GetLastError();
    if (a.refFd >= 0) {
      close(a.refFd);
      RemoveIfUnused(impl->loc);
    }
    SetLastError(err);
    return nullptr;
  }
  close(fd);  // the mapping keeps the file
  impl->refFd = a.refFd;
  impl->size = mapSize;
  impl->existed = contentsExisted;
  SetLastError(a.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return impl;
}

std::unique_ptr<FileMapping> FileMapping::Create(const std::string& name, size_t size,
                                                 const std::string& backingFile, NamedAccess access) {
  auto impl = AttachMapping(name, true, size, backingFile, access);
  if (!impl) return nullptr;
  return std::unique_ptr<FileMapping>(new FileMapping(std::move(impl)));
}

std::unique_ptr<FileMapping> FileMapping::Open(const std::string& name) {
  auto impl = AttachMapping(name, false, 0, {}, NamedAccess::kShared);
  if (!impl) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return std::unique_ptr<FileMapping>(new FileMapping(std::move(impl)));
}

FileMapping::~FileMapping() {
  CreationLock lock(mImpl->loc.folder);
  if (mImpl->data) munmap(mImpl->data, mImpl->size);
  CloseFd(mImpl->refFd);
  RemoveIfUnused(mImpl->loc);
}

void* FileMapping::Data() const { return mImpl->data; }
size_t FileMapping::Size() const { return mImpl->size; }
bool FileMapping::Existed() const { return mImpl->existed; }

}  // namespace plat
