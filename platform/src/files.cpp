// Files and directories with Windows attributes, times and error numbers.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modes.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/time.h"

namespace plat {
namespace {

FileTime ToFileTime(const struct timespec& ts) { return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec); }

// The directory part of a path, found by text alone. Slashes at the end are skipped first: "/a/b/"
// gives "/a", "/a" and "/" give "/", and "name" or an empty path gives ".".
std::string ParentOf(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Windows tells a missing file (2) from a missing directory on the way (3).
uint32_t MissingPathError(const std::string& path, int err) {
  // The caller hands in err because the stat below may overwrite errno. For a missing "x/y/f" the
  // answer is 2 when "x/y" is a directory and 3 when it is not.
  if (err == ENOENT) {
    struct stat st;
    std::string parent = ParentOf(path);
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
  }
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return Win32FromErrno(err);
}

// Builds the attributes from the mode and the name. READONLY looks at the owner's write bit only,
// not at whether this process may write. The name decides HIDDEN: a leading dot hides, except for
// "." and ".." themselves.
uint32_t AttributesOf(const struct stat& st, const char* name) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (name && name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) a |= FILE_ATTRIBUTE_HIDDEN;
  // NORMAL stands only alone, as in Windows.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Returns a pointer into path, valid only while that string lives and is not changed. Slashes at
// the end stay in the result: "/a/b/" gives "b/".
const char* BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

// Follows links, so a link shows the attributes of its target but is hidden or not by its own
// name.
uint32_t GetFileAttributes(const char* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    SetLastError(MissingPathError(path, errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  // BaseName points into a temporary string made from path; that string lives until the end of
  // this statement, which is long enough for AttributesOf.
  return AttributesOf(st, BaseName(path));
}

bool GetLastWriteTime(const char* path, FileTime* ft) {
  if (!path || !ft) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    // An empty path needs its own case: ParentOf would turn it into ".", which exists, and the
    // error would come out as a missing file instead of a missing path.
    SetLastError(*path ? MissingPathError(path, errno) : ERROR_PATH_NOT_FOUND);
    return false;
  }
  *ft = ToFileTime(st.st_mtim);
  return true;
}

// Fills out with the entries that match mask, sorted by name in byte order because readdir
// promises no order. No match is a failure with ERROR_FILE_NOT_FOUND, while a directory that is
// missing gives ERROR_PATH_NOT_FOUND.
bool ListFiles(const std::string& dir, const std::string& mask, std::vector<FindData>* out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  out->clear();
  DIR* d = opendir(dir.empty() ? "" : dir.c_str());
  if (!d) {
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
    return false;
  }
  int dfd = dirfd(d);
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) {
        // Saved first because closedir may change errno.
        int err = errno;
        closedir(d);
        out->clear();
        SetLastErrorFromErrno(err);
        return false;
      }
      break;
    }
    // The match is case-sensitive, and without flags "*" also matches a leading dot, so "." and
    // ".." are listed too. "*.*" matches only names that contain a dot.
    if (fnmatch(mask.c_str(), e->d_name, 0) != 0) continue;
    struct stat st;
    // Links count as what they point to; a dangling one as itself.
    if (fstatat(dfd, e->d_name, &st, 0) != 0 && fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone meanwhile
    FindData f;
    f.name = e->d_name;
    f.attributes = AttributesOf(st, e->d_name);
    f.lastWrite = ToFileTime(st.st_mtim);
    f.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    out->push_back(std::move(f));
  }
  closedir(d);
  if (out->empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::sort(out->begin(), out->end(), [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return true;
}

// ---- Change notifications ----
//
// One inotify descriptor serves every notification of the process: the
// kernel allows few descriptors per user (128 by default) and every process
// of the suite watches its plug-in directories. Watching the same directory
// twice yields the same watch descriptor, so watches are shared by count.

namespace {

// The mask must be the same for every watch: adding a directory again replaces the mask of the
// watch that its users share. IN_ONLYDIR makes a path that is not a directory fail with ENOTDIR.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

// The state of one notification, guarded by the Watcher's lock. The path is kept so that a lost
// watch can be made again.
struct ChangeNotification::Impl {
  std::string dir;
  int wd = -1;  // -1 while the directory is not watched
  bool changed = false;
};

namespace {

// The process-wide state behind all notifications. Its methods do not lock; Open, HasChanged and
// the destructor hold the lock around them. The set holds every open notification, the map only
// those with a live watch, and neither owns what it points to.
struct Watcher {
  std::mutex lock;
  int fd = -1;
  pid_t pid = 0;
  std::multimap<int, ChangeNotification::Impl*> byWd;
  std::set<ChangeNotification::Impl*> all;

  // A forked child shares the parent's descriptor (and would steal its
  // events): it gets one of its own, with every watch made again.
  bool EnsureFd() {
    if (fd >= 0 && pid == getpid()) return true;
    // Closes only the child's copy; the parent's descriptor stays open. The old watch numbers mean
    // nothing on a new descriptor, so the map is emptied too.
    if (fd >= 0) close(fd);
    byWd.clear();
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    pid = getpid();
    // The watches are not added here. With wd at -1, the next HasChanged of each notification does
    // it, and changed is set because events may have been missed in between.
    for (auto* n : all) {
      n->wd = -1;
      n->changed = true;
    }
    return true;
  }

  // Adds n to the watch of its directory. n must not be in the map already, or it would stand
  // there twice. On failure errno is left for Open to translate.
  bool Watch(ChangeNotification::Impl* n) {
    if (!EnsureFd()) return false;
    int wd = inotify_add_watch(fd, n->dir.c_str(), kWatchMask);
    if (wd < 0) return false;
    n->wd = wd;
    byWd.emplace(wd, n);
    return true;
  }

  void Unwatch(ChangeNotification::Impl* n, bool removeFromKernel) {
    if (n->wd < 0) return;
    int wd = n->wd;
    n->wd = -1;
    auto range = byWd.equal_range(wd);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == n) {
        byWd.erase(it);
        break;
      }
    }
    // The kernel's watch goes only with its last user. In a forked child that has no descriptor of
    // its own yet, removing it would take the watch away from the parent.
    if (removeFromKernel && byWd.count(wd) == 0 && fd >= 0 && pid == getpid()) inotify_rm_watch(fd, wd);
  }

  // Every watcher of wd has lost its directory (deleted or moved away).
  void Lose(int wd, bool removeFromKernel) {
    auto range = byWd.equal_range(wd);
    // Collected before the erase, which makes the range's iterators invalid.
    std::vector<ChangeNotification::Impl*> gone;
    for (auto it = range.first; it != range.second; ++it) gone.push_back(it->second);
    byWd.erase(range.first, range.second);
    for (auto* n : gone) {
      n->wd = -1;
      n->changed = true;
    }
    // Not wanted for IN_IGNORED, which says that the kernel has already dropped the watch.
    if (removeFromKernel && fd >= 0) inotify_rm_watch(fd, wd);
  }

  // Reads everything queued and turns it into changed flags. The descriptor does not block, so an
  // empty queue ends the loop through a failed read. A forked child leaves the parent's queue
  // alone.
  void Drain() {
    if (fd < 0 || pid != getpid()) return;
    alignas(struct inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(buf + off);
        // An event is its header plus len bytes of padded name: with a 16-byte header and a len of
        // 16 the next one starts 32 bytes on. The step is taken before the event is handled so
        // that each continue below moves on.
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          // Events were lost: everyone may have missed a change.
          for (auto* c : all) c->changed = true;
          continue;
        }
        if (ev->mask & IN_IGNORED) {
          Lose(ev->wd, false);
          continue;
        }
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // The path no longer names the watched directory: watch the path
          // again when asked next.
          Lose(ev->wd, true);
          continue;
        }
        // Names and kinds of events are not kept; many changes between two questions merge into
        // one flag.
        auto range = byWd.equal_range(ev->wd);
        for (auto it = range.first; it != range.second; ++it) it->second->changed = true;
      }
    }
  }
};

Watcher& TheWatcher() {
  static Watcher* w = new Watcher;  // never destroyed: notifications may outlive statics
  return *w;
}

}  // namespace

ChangeNotification::ChangeNotification(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

// Starts watching dir, or returns null with last error set. Changes made before this call are not
// reported.
std::unique_ptr<ChangeNotification> ChangeNotification::Open(const std::string& dir) {
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> g(w.lock);
  // Events already queued for a shared watch belong to its older users.
  w.Drain();
  if (!w.Watch(impl.get())) {
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
    return nullptr;
  }
  // Entered only after Watch has succeeded, so a failed Open leaves no dangling pointer, and a
  // descriptor first made by that Watch does not mark the new notification as changed.
  w.all.insert(impl.get());
  return std::unique_ptr<ChangeNotification>(new ChangeNotification(std::move(impl)));
}

// Leaves both the map and the set under the lock before the Impl is freed, so that a Drain on
// another thread cannot reach it afterwards.
ChangeNotification::~ChangeNotification() {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> g(w.lock);
  w.Unwatch(mImpl.get(), true);
  w.all.erase(mImpl.get());
}

// Says whether something changed since the last call, and clears the flag. After the directory is
// deleted, the first call answers true; later ones answer false while it is missing, and true once
// more when it is back and the watch could be made again.
bool ChangeNotification::HasChanged() {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> g(w.lock);
  if (w.fd >= 0 && w.pid != getpid()) w.EnsureFd();
  w.Drain();
  Impl* n = mImpl.get();
  bool answer = n->changed;
  n->changed = false;
  if (n->wd < 0) {
    // Lost the directory earlier: a watch made anew may have missed changes.
    if (w.Watch(n)) answer = true;
  }
  return answer;
}

// ---- Directories ----

std::string CurrentDirectory() {
  // The buffer doubles on ERANGE, 256 to 512 to 1024 and so on, until the path fits. An empty
  // result means failure.
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      buf.resize(strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) {
      SetLastErrorFromErrno(errno);
      return {};
    }
    buf.resize(buf.size() * 2);
  }
}

std::string TempDirectory() {
  // One shared parent like /tmp, and below it one private directory per
  // account, as Windows gives every account its own temp directory.
  std::string parent = DataRoot() + "/tmp";
  if (mkdir(parent.c_str(), kSharedDirMode) == 0) {
    // mkdir's mode is cut by the umask, so whoever creates the shared parent sets the full mode
    // afterwards.
    chmod(parent.c_str(), kSharedDirMode);
  } else if (errno != EEXIST) {
    SetLastError(MissingPathError(parent, errno));
    return {};
  }
  std::string mine = parent + "/u" + std::to_string(geteuid());
  if (mkdir(mine.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    SetLastError(MissingPathError(mine, errno));
    return {};
  }
  struct stat st;
  // lstat, not stat, so that a link is seen as a link and refused below.
  if (lstat(mine.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  // Someone else's directory (or a link) in a shared parent is not ours to use.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return mine + "/";
}

namespace {

// Adds an absolute directory as written and as resolved, each only once. Relative and empty names
// are dropped; one that does not exist is still added as written.
void AddDir(std::vector<std::string>* dirs, std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty() || d[0] != '/') return;
  auto add = [dirs](const std::string& x) {
    if (std::find(dirs->begin(), dirs->end(), x) == dirs->end()) dirs->push_back(x);
  };
  add(d);
  // /lib is often a link to /usr/lib: refuse both spellings.
  if (char* real = realpath(d.c_str(), nullptr)) {
    add(real);
    free(real);
  }
}

// Collects the directories named in a loader configuration file, following its include lines. The
// depth limit ends files that include each other. A file that cannot be opened adds nothing.
void ReadLoaderConfig(const std::string& file, std::vector<std::string>* dirs, int depth) {
  if (depth > 8) return;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) continue;
    line = line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
    if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
      std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
      if (pattern[0] != '/') pattern = ParentOf(file) + "/" + pattern;
      glob_t g{};
      if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) ReadLoaderConfig(g.gl_pathv[i], dirs, depth + 1);
      }
      globfree(&g);
      continue;
    }
    if (line.rfind("hwcap", 0) == 0) continue;
    AddDir(dirs, line);
  }
}

}  // namespace

// Worked out once per process, on first use; later changes to the loader configuration are not
// seen.
std::vector<std::string> SystemLibraryDirectories() {
  static const std::vector<std::string> dirs = [] {
    std::vector<std::string> d;
    for (const char* s : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/lib32", "/usr/lib32", "/libx32",
                          "/usr/libx32", "/usr/local/lib"})
      AddDir(&d, s);
    // The multiarch directory the C library itself came from.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&fnmatch), &info) && info.dli_fname)
      AddDir(&d, ParentOf(info.dli_fname));
    ReadLoaderConfig("/etc/ld.so.conf", &d, 0);
    return d;
  }();
  return dirs;
}

namespace {

// A path as one word of a shell command: quoted unless plainly safe.
std::string ShellWord(const std::string& path) {
  constexpr char kPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%=";
  if (!path.empty() && path.find_first_not_of(kPlain) == std::string::npos) return path;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes: it closes them, adds an escaped quote and
  // opens them again, so it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The name of this process's account, for a chown; its number without one.
std::string OwnAccount() {
  struct passwd pw, *found = nullptr;
  char buf[4096];
  // An account without an entry returns 0 with found still null, hence both tests. An entry too
  // large for buf fails and falls back to the number.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return std::to_string(geteuid());
}

}  // namespace

// An empty string means nothing to report, and that includes a path that stat cannot reach.
std::string SecretFileExposure(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string();
  return SecretFileExposure(path, st.st_uid, st.st_mode);
}

std::string SecretFileExposure(const std::string& path, uint32_t owner, uint32_t mode) {
  constexpr mode_t kOthersRights = 0077;
  const std::string chmod = "chmod 600 " + ShellWord(path);
  // A file of root passes, since root can read it in any case. Ownership comes before the mode
  // because another account's file needs the chown before this account can chmod it.
  if (owner != 0 && owner != geteuid())
    return "The file '" + path + "' holds a secret and belongs to another account (user id " +
           std::to_string(owner) + "): make it this account's own and closed to others with 'chown " +
           OwnAccount() + " " + ShellWord(path) + "' and '" + chmod + "'.";
  // Mode 0644 leaves 044 here and is reported; 0600 leaves 0 and passes.
  if ((mode & kOthersRights) != 0) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & kPermissionBits));
    return "The file '" + path + "' holds a secret and other accounts have rights to it (mode " + octal +
           "): close it to them with '" + chmod + "'.";
  }
  return std::string();
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, uint32_t mode) {
  return WriteFileAtomic(path, data, size, mode, {});
}

// Writes a temporary file beside the target and renames it over the target, so readers see the old
// content or the whole new one. It must be in the same directory because rename does not work
// across file systems. midWrite, when given, runs once with about half the data written and the
// target still unchanged.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, uint32_t mode,
                     const std::function<void()>& midWrite) {
  if (path.empty() || (!data && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string dir = ParentOf(path);
  std::string tmpl = dir + "/." + BaseName(path) + ".XXXXXX";
  // Replaces the X letters in place, so from here on tmpl names the real file.
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastError(MissingPathError(tmpl, errno));
    return false;
  }
  // Takes the error by value because close and unlink may change errno before it is recorded.
  auto fail = [&](int err) {
    if (fd >= 0) close(fd);
    unlink(tmpl.c_str());
    SetLastErrorFromErrno(err);
    return false;
  };
  // mkostemp creates the file for its owner only; fchmod sets the wanted mode regardless of the
  // umask, before any data is in it.
  if (fchmod(fd, mode & kPermissionBits) != 0) return fail(errno);
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  const size_t half = size / 2;
  bool midDone = !midWrite;
  while (left) {
    // Stops the first part at the halfway mark, even after short writes. With size 10 the first
    // chunk is 5; if only 2 bytes go out, left is 8 and the next chunk is 3. Then left is 5,
    // midWrite runs and the rest follows.
    const size_t chunk = midDone ? left : left - (size - half);
    ssize_t n = write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
    if (!midDone && left == size - half) {
      midDone = true;
      midWrite();
    }
  }
  // With no data the loop does not run, so the callback is made here.
  if (!midDone) midWrite();
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (fsync(fd) != 0) return fail(errno);
  int rc = close(fd);
  // Keeps fail from closing the descriptor a second time.
  fd = -1;
  if (rc != 0) return fail(errno);
  if (rename(tmpl.c_str(), path.c_str()) != 0) return fail(errno);
  // The new name must survive a crash too.
  SyncFolder(dir);
  return true;
}

// Deletes leftovers of WriteFileAtomic in dir and returns how many went. Without ours, every name
// of that form is taken. A write still in progress has such a name too, so the caller must rule
// that out.
size_t RemoveUnfinishedWrites(const std::string& dir,
                              const std::function<bool(const std::string& name)>& ours) {
  // mkostemp's six letters and digits after the name and a dot.
  constexpr size_t kRandomLetters = 6;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> gone;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // For ".b.a1B2c3", nine characters and the shortest accepted, the second dot is at index 2 and
    // the name comes out as "b".
    if (n.size() < kRandomLetters + 3 || n[0] != '.' || n[n.size() - kRandomLetters - 1] != '.') continue;
    const bool random = std::all_of(n.end() - kRandomLetters, n.end(),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    const std::string name = n.substr(1, n.size() - kRandomLetters - 2);
    if (random && (!ours || ours(name))) gone.push_back(n);
  }
  closedir(d);
  size_t removed = 0;
  // Deleted only after the directory has been read to its end, so that the listing is not
  // disturbed. A file that cannot be removed is not counted.
  for (const std::string& n : gone) removed += unlink((dir + "/" + n).c_str()) == 0;
  return removed;
}

// Flushes the directory's own entries, which fsync on a file does not promise to do. Needed after
// a rename for the new name to last through a crash.
bool SyncFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced) SetLastErrorFromErrno(errno);
  close(fd);
  return synced;
}

}  // namespace plat
