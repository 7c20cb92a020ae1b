// The debug trace library. Every deliverable links its own copy (hidden
// symbols), so each keeps its own context named after its file.
//
// The context is plain constant-initialised data: source files register their
// trace modules from static initialisers in any order, and the context reads
// the registry only at the first trace call. Starting it lazily keeps static
// initialisation free of registry and file access, and lets a process choose
// its data root before anything is read.
#include "Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "plat/ascii.h"
#include "plat/atom.h"
#include "plat/error.h"
#include "plat/fnv.h"
#include "plat/module.h"
#include "plat/msgbox.h"
#include "plat/named.h"
#include "plat/regkey.h"
#include "plat/text.h"
#include "plat/thread.h"
#include "plat/time.h"

namespace zdbg {
namespace {

constexpr char kLevelLetters[] = "ewdtln";
constexpr int kLevelOff = 5;
constexpr char kRootKey[] = "SOFTWARE\\zdbg_trace\\1.0";
constexpr char kFullFormat[] = "%1!-8s!|%2!-8s!|%3!c!|%4!4x!:%5!4x!|%6!6u!.%7!03u!|%8!8s!|%9!12s!|%10!4u!|";
constexpr char kShortFormat[] = "%1!-8s!|%2!-8s!|%6!6u!.%7!03u!|";
constexpr char kDebuggerTarget[] = "<dbglog>";
constexpr char kTimeBaseName[] = "ph:zdbg_trace:timebase";
// Trace files are their account's alone, and carry this mark from the moment
// they have their name, so that the trace never writes into a file it did
// not make.
constexpr mode_t kTraceFileMode = 0600;
constexpr char kTraceFileMark[] = "user.zdbg_trace.file";
constexpr int kMaxLinks = 40;  // as the kernel's own bound on a path
// A refused target is named once per process, also when several deliverables
// trace to it: a process atom of this prefix and the target's hash says it
// was (atom names are at most 255 bytes, targets up to 259).
constexpr char kRefusedAtomPrefix[] = "zdbg_trace refused ";
constexpr int kHashDigits = 16;
constexpr size_t kNoteBuffer = 1024;  // the note names the target (up to 259) and why
// Failed assertions can be reached from outside (a peer calling a method no
// stub knows): a burst of lines, then one a second, and a count of the rest.
constexpr uint32_t kAssertLineBurst = 10;
constexpr uint32_t kAssertLineEveryMs = 1000;
constexpr char kUnknownName[] = "<\?\?\?>";
constexpr char kBoxTitle[] = "ZDBG debugging library";
constexpr uint32_t kBoxFlags = 0x212212;
constexpr size_t kFormatBuffer = 96;   // up to 95 characters of line format
constexpr size_t kTargetBuffer = 260;  // up to 259 characters of target
constexpr mode_t kPermissionBits = 07777;
constexpr size_t kLineBuffer = 256;
constexpr size_t kMaxLine = 253;  // characters before CR LF
constexpr size_t kBoxTextMax = 512;

enum State { kNotInitialised = 0, kReady = 1, kClosed = 2 };

struct Context {
  int state;
  char baseName[16];
  plat::HMODULE module;
  char format[kFormatBuffer];
  char target[kTargetBuffer];  // expanded
  bool toFile;
  bool formatShowsFile;  // "%9!" in the format
  bool formatShowsTime;  // %8 in the format
  bool blockTimes;
  char assertAction;
  plat::HKEY programKey;
  int fd;
  plat::FileMapping* timeMapping;
  uint32_t timeBase;
  char line[kLineBuffer];
  size_t prefixLen;
  // TraceBegin keeps the lock for TraceEnd; these tell TraceEnd whether the
  // calling thread holds a prepared line.
  int beginDepth;
  uint32_t beginOwner;
  TraceModule* modules;
  // Assertion lines still allowed, when the allowance last grew, and how many
  // lines were left out since the last one written.
  bool assertClockStarted;
  uint32_t assertLinesLeft;
  uint32_t assertLinesTick;
  uint32_t assertLinesDropped;
  // Why the trace file was refused (static text) and the system's error
  // behind it, or 0.
  const char* refusal;
  int refusalError;
};

// Constant-initialised: valid before any static initialiser runs.
constinit Context gCtx{};
pthread_mutex_t gLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
TraceModule gAssertModule{"assert", 0, nullptr};

// Keeps the caller's last error and errno across a trace call.
class SavedErrors {
 public:
  SavedErrors() : mLast(plat::GetLastError()), mErrno(errno) {}
  ~SavedErrors() {
    plat::SetLastError(mLast);
    errno = mErrno;
  }
  SavedErrors(const SavedErrors&) = delete;
  SavedErrors& operator=(const SavedErrors&) = delete;

 private:
  uint32_t mLast;
  int mErrno;
};

class Locked {
 public:
  Locked() { pthread_mutex_lock(&gLock); }
  ~Locked() { pthread_mutex_unlock(&gLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// ---- registry helpers ----

enum class Read { kOk, kMissing, kNotString, kTooLong, kFailed };

// Reads a string value into buf (always terminated). A fixed buffer, not a
// growing read: the level is read on every trace call and must not allocate,
// and an over-long option is reported as such.
Read ReadString(plat::HKEY key, const char* name, char* buf, uint32_t size) {
  buf[0] = 0;
  if (!key) return Read::kFailed;
  uint32_t type = plat::REG_NONE;
  uint32_t n = size - 1;
  long rc = plat::RegQueryValueEx(key, name, &type, reinterpret_cast<uint8_t*>(buf), &n);
  if (rc == plat::ERROR_FILE_NOT_FOUND) return Read::kMissing;
  if (rc == plat::ERROR_MORE_DATA) {
    buf[0] = 0;
    return type == plat::REG_SZ || type == plat::REG_EXPAND_SZ ? Read::kTooLong : Read::kNotString;
  }
  if (rc != plat::ERROR_SUCCESS) {
    buf[0] = 0;
    return Read::kFailed;
  }
  if (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ) {
    buf[0] = 0;
    return Read::kNotString;
  }
  buf[n < size ? n : size - 1] = 0;
  return Read::kOk;
}

// Copies text, cut to fit and terminated.
void CopyText(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

void WriteString(plat::HKEY key, const char* name, const char* text) {
  if (!key) return;
  // The value only shows the user where a setting goes: a key that cannot
  // be written leaves tracing as it is.
  (void)plat::RegSetValueEx(key, name, plat::REG_SZ, reinterpret_cast<const uint8_t*>(text),
                            static_cast<uint32_t>(strlen(text) + 1));
}

int LevelOfLetter(char c) {
  c = plat::AsciiToLower(c);
  for (int i = 0; i < 6; ++i)
    if (kLevelLetters[i] == c) return i;
  return -1;
}

// The module's level from the program key, or -1 when the value is missing
// or not exactly one level letter.
int ReadLevel(const TraceModule& module) {
  char buf[8];
  if (ReadString(gCtx.programKey, module.name, buf, sizeof buf) != Read::kOk) return -1;
  if (buf[0] == 0 || buf[1] != 0) return -1;
  return LevelOfLetter(buf[0]);
}

// Reads the module's level, writing its current letter back when the value is
// missing or invalid.
void LoadModuleLevel(TraceModule& module) {
  if (!gCtx.programKey) return;
  int level = ReadLevel(module);
  if (level >= 0) {
    module.level = level;
    return;
  }
  int cur = module.level < 0 ? 0 : module.level > kLevelOff ? kLevelOff : module.level;
  module.level = cur;
  char letter[2] = {kLevelLetters[cur], 0};
  WriteString(gCtx.programKey, module.name, letter);
}

// ---- start-up ----

void SetBaseName() {
  std::string name;
  gCtx.module = plat::ModuleOfAddress(&gCtx);
  if (gCtx.module) name = plat::ModuleFileName(gCtx.module);
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // "corelib.so" and "libcorelib.so.1" both name "corelib"; a program's or
  // another file's extension is dropped.
  size_t so = name.find(".so");
  while (so != std::string::npos && so + 3 < name.size() && name[so + 3] != '.')
    so = name.find(".so", so + 1);
  if (so != std::string::npos && so > 0) {
    name.erase(so);
    if (name.size() > 3 && name.compare(0, 3, "lib") == 0) name.erase(0, 3);
  } else {
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
  }
  if (name.empty()) name = kUnknownName;
  snprintf(gCtx.baseName, sizeof gCtx.baseName, "%.15s", name.c_str());
}

bool ValidYesNo(const char* v) { return v[0] == 'y' || v[0] == 'Y' || v[0] == 'n' || v[0] == 'N'; }
bool ValidAction(const char* v) {
  char c = plat::AsciiToLower(v[0]);
  return c != 0 && strchr("dari", c) != nullptr;
}

// Whether accounts other than administrators may change the key (a failed
// look counts as yes).
bool OthersMayWrite(const plat::RegKey& key) {
  bool open = true;
  return plat::RegIsKeyOpenToAll(key.Get(), &open) != plat::ERROR_SUCCESS || open;
}

// Opens (creating when allowed) an options key for setting and querying;
// falls back to reading only, and to none, so that an unprivileged process
// keeps the defaults and goes on. The options choose the files the trace
// writes, also as root: they are the administrators' alone. A key that others
// may write (one an earlier install made open to all) is never read: an
// administrator takes it back, empty, so that it gets the defaults; anyone
// else gets none, and *refused says so.
plat::RegKey OpenOptionsKey(const char* path, bool* refused) {
  *refused = false;
  plat::RegKey key;
  constexpr uint32_t kAccess = plat::KEY_QUERY_VALUE | plat::KEY_SET_VALUE | plat::KEY_CREATE_SUB_KEY;
  if (key.Create(plat::HKEY_LOCAL_MACHINE, path, kAccess, false) != plat::ERROR_SUCCESS)
    (void)key.Open(plat::HKEY_LOCAL_MACHINE, path, plat::KEY_QUERY_VALUE);  // holds none on failure
  if (!key || !OthersMayWrite(key)) return key;
  key.Close();
  if (plat::RegResetKeyOpenToAll(path) == plat::ERROR_SUCCESS &&
      key.Create(plat::HKEY_LOCAL_MACHINE, path, kAccess, false) == plat::ERROR_SUCCESS &&
      !OthersMayWrite(key))
    return key;
  key.Close();
  *refused = true;
  return key;
}

void ReadOptions() {
  char format[sizeof gCtx.format];
  char target[sizeof gCtx.target];
  char value[sizeof gCtx.target];
  CopyText(format, sizeof format, kShortFormat);
  CopyText(target, sizeof target, kDebuggerTarget);
  bool blockTimes = false;
  char action = 'd';

  bool refused = false;
  if (plat::RegKey owned = OpenOptionsKey(kRootKey, &refused)) {
    plat::HKEY global = owned.Get();
    WriteString(global, " info_fullformat", kFullFormat);
    // An over-long value is left as the administrator wrote it; the default
    // is used meanwhile.
    switch (ReadString(global, " option_format", value, sizeof format)) {
      case Read::kOk:
        CopyText(format, sizeof format, value);
        break;
      case Read::kMissing:
      case Read::kNotString:
        WriteString(global, " option_format", kShortFormat);
        break;
      default:
        break;
    }
    switch (ReadString(global, " option_target", value, sizeof target)) {
      case Read::kOk:
        CopyText(target, sizeof target, value);
        break;
      case Read::kMissing:
      case Read::kNotString:
        WriteString(global, " option_target", kDebuggerTarget);
        break;
      default:
        break;
    }
    Read r = ReadString(global, " option_blocktimes", value, sizeof value);
    if (r == Read::kOk && ValidYesNo(value))
      blockTimes = plat::AsciiToLower(value[0]) == 'y';
    else if (r != Read::kFailed)
      WriteString(global, " option_blocktimes", "n");
    r = ReadString(global, " option_autoassert", value, sizeof value);
    if (r == Read::kOk && ValidAction(value))
      action = plat::AsciiToLower(value[0]);
    else if (r != Read::kFailed)
      WriteString(global, " option_autoassert", "d");
  }

  std::string programPath = std::string(kRootKey) + "\\" + gCtx.baseName;
  // Kept open for the level reads of every call; Close() closes it, not a
  // destructor that may run after the platform is gone. Below a refused key
  // nothing is read either.
  if (!refused) gCtx.programKey = OpenOptionsKey(programPath.c_str(), &refused).Release();
  if (plat::HKEY key = gCtx.programKey) {
    WriteString(key, " info_fullformat", kFullFormat);
    Read r = ReadString(key, " option_format", value, sizeof format);
    if (r == Read::kOk && value[0]) CopyText(format, sizeof format, value);
    if (r == Read::kMissing) WriteString(key, " option_format", "");
    r = ReadString(key, " option_target", value, sizeof target);
    if (r == Read::kOk && value[0]) CopyText(target, sizeof target, value);
    if (r == Read::kMissing) WriteString(key, " option_target", "");
    r = ReadString(key, " option_blocktimes", value, sizeof value);
    if (r == Read::kMissing || (r == Read::kOk && value[0] == 0)) {
      if (r == Read::kMissing) WriteString(key, " option_blocktimes", "");
    } else if (r == Read::kOk && ValidYesNo(value)) {
      blockTimes = plat::AsciiToLower(value[0]) == 'y';
    } else if (r != Read::kFailed) {
      WriteString(key, " option_blocktimes", "n");
    }
    r = ReadString(key, " option_autoassert", value, sizeof value);
    if (r == Read::kMissing || (r == Read::kOk && value[0] == 0)) {
      if (r == Read::kMissing) WriteString(key, " option_autoassert", "");
    } else if (r == Read::kOk && ValidAction(value)) {
      action = plat::AsciiToLower(value[0]);
    } else if (r != Read::kFailed) {
      WriteString(key, " option_autoassert", "");
    }
    // Usually long gone: a value that is missing or stays changes nothing.
    (void)plat::RegDeleteValue(key, " info_nodynupdate");
  }

  memcpy(gCtx.format, format, sizeof format);
  gCtx.blockTimes = blockTimes;
  gCtx.assertAction = action;
  gCtx.formatShowsFile = strstr(format, "%9!") != nullptr;
  gCtx.formatShowsTime = strstr(format, "%8") != nullptr;

  // The target is a template: %1 is the module base name.
  uintptr_t args[1] = {reinterpret_cast<uintptr_t>(gCtx.baseName)};
  size_t len = 0;
  if (plat::FormatMessageArray(gCtx.target, sizeof gCtx.target, target, args, 1, &len) != 1)
    memcpy(gCtx.target, target, sizeof target);
}

// ---- the log file ----

// Notes why the trace file is refused; always returns -1.
int Refuse(const char* why, int err = 0) {
  gCtx.refusal = why;
  gCtx.refusalError = err;
  return -1;
}

// A folder on the way to a trace file: ours or root's, and, when others may
// write it, sticky, so that nobody else can take our names away in it.
bool TrustedFolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// A link in a folder that others may write is followed only when it is ours
// or root's (anyone could have put it there).
bool TrustedLink(int folderFd, const struct stat& link) {
  struct stat st {};
  if (fstat(folderFd, &st) != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || link.st_uid == 0 || link.st_uid == geteuid();
}

// Puts the components of path in front of parts, in order.
void PushFront(std::deque<std::string>& parts, const std::string& path) {
  std::deque<std::string> mine;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) mine.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  parts.insert(parts.begin(), mine.begin(), mine.end());
}

// Opens the folder that holds the file at path, one folder at a time from
// the top, so that no folder or link another account could have placed on the
// way is followed; *name gets the file's own name. -1 when the way is not
// trustworthy.
int OpenFolderOf(const std::string& path, std::string* name) {
  size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..") return Refuse("the target names no file");
  std::deque<std::string> parts;
  if (slash != std::string::npos) PushFront(parts, path.substr(0, slash));
  int fd = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int links = 0;
  for (;;) {
    if (fd < 0) return Refuse("a folder on the way cannot be opened", errno);
    if (!TrustedFolder(fd)) break;
    if (parts.empty()) return fd;
    std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    struct stat st {};
    int next = -1;
    if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = -1;
      if (++links > kMaxLinks)
        Refuse("too many links on the way");
      else if (!TrustedLink(fd, st))
        Refuse("a link on the way belongs to another account");
      else
        n = readlinkat(fd, part.c_str(), target, sizeof target - 1);
      if (n > 0) {
        target[n] = 0;
        PushFront(parts, target);
        if (target[0] != '/') continue;  // on from this folder
        next = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      } else {
        close(fd);
        return gCtx.refusal ? -1 : Refuse("a link on the way cannot be read", errno);
      }
    } else {
      next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    close(fd);
    fd = next;
  }
  close(fd);
  return Refuse("a folder on the way belongs to another account or others may change it");
}

// Whether fd is a trace file of this account: a regular file of ours with
// the mark, or one that only we may read and write and that has no other
// name, as a log rotation of an administrator leaves it (and where the file
// system keeps no marks).
bool OursAlone(int fd) {
  struct stat st {};
  const char* why = "the trace did not make it, and it is not mode 0600 with one link";
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (st.st_uid != geteuid()) {
    why = "it belongs to another account";
  } else {
    char mark[1];
    if (fgetxattr(fd, kTraceFileMark, mark, sizeof mark) >= 0) return true;
    if ((st.st_mode & kPermissionBits) == kTraceFileMode && st.st_nlink == 1) return true;
  }
  Refuse(why);
  return false;
}

// Opens the trace file of ours named name in the folder, for appending.
int OpenOurs(int folderFd, const char* name) {
  struct stat st {};
  if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? -1 : Refuse("it cannot be looked at", errno);
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return Refuse(S_ISLNK(st.st_mode) ? "it is a link" : "it is not a regular file");
  }
  int fd = openat(folderFd, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse("it cannot be opened", errno);
  if (!OursAlone(fd)) {
    close(fd);
    errno = EPERM;
    fd = -1;
  }
  return fd;
}

// Makes a new trace file named name: under a name of its own first, where it
// gets its mode and mark, then linked in place, so that the name never stands
// on a file without them. -1 with errno EEXIST when the name was taken.
int CreateOurs(int folderFd, const char* name) {
  char temp[NAME_MAX + 1];
  int n = snprintf(temp, sizeof temp, ".%.200s.%d.%08x.%p", name, static_cast<int>(getpid()),
                   plat::GetTickCount(), static_cast<void*>(&gCtx));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof temp) return -1;
  int fd =
      openat(folderFd, temp, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTraceFileMode);
  if (fd < 0) return Refuse("it cannot be made in its folder", errno);
  bool ok = fchmod(fd, kTraceFileMode) == 0;  // not widened, nor narrowed, by the umask
  if (ok && fsetxattr(fd, kTraceFileMark, "1", 1, 0) != 0) ok = errno == ENOTSUP;
  ok = ok && linkat(folderFd, temp, folderFd, name, 0) == 0;
  int err = errno;
  (void)unlinkat(folderFd, temp, 0);
  if (!ok) {
    close(fd);
    if (err != EEXIST) Refuse("it cannot be made in its folder", err);
    errno = err;
    return -1;
  }
  return fd;
}

// The target comes from the administrators' key, but the folder on the way
// and the file may have been placed by anyone who can write there: the trace
// writes only into a file it made itself, never through a link, and gives it
// to its own account alone.
int OpenTraceFile(const char* path) {
  std::string name;
  int folder = OpenFolderOf(path, &name);
  if (folder < 0) return -1;
  int fd = OpenOurs(folder, name.c_str());
  if (fd < 0 && errno == ENOENT) {
    fd = CreateOurs(folder, name.c_str());
    if (fd < 0 && errno == EEXIST) fd = OpenOurs(folder, name.c_str());  // another process was first
  }
  close(folder);
  return fd;
}

// Says on stderr, once per process and target, that the trace drops the
// lines for the target and why, so that whoever set it up learns of it.
void SayRefused() {
  const char* why = gCtx.refusal ? gCtx.refusal : "it cannot be opened";
  const uint64_t hash = plat::Fnv1a64(plat::kFnv64Offset, gCtx.target, strlen(gCtx.target));
  char atom[sizeof kRefusedAtomPrefix + kHashDigits];
  snprintf(atom, sizeof atom, "%s%016llx", kRefusedAtomPrefix, static_cast<unsigned long long>(hash));
  // Two deliverables that start their trace at the same moment may both say
  // it; that is all the race costs.
  if (plat::FindAtom(atom) != 0) return;
  (void)plat::AddAtom(atom);
  char text[kNoteBuffer];
  int n = gCtx.refusalError ? snprintf(text, sizeof text, "%s: the trace writes nothing to \"%s\": %s (%s)\n",
                                       gCtx.baseName, gCtx.target, why, strerror(gCtx.refusalError))
                            : snprintf(text, sizeof text, "%s: the trace writes nothing to \"%s\": %s\n",
                                       gCtx.baseName, gCtx.target, why);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  // One write, so that the note stays whole beside other writers.
  if (write(STDERR_FILENO, text, len) < 0) return;  // nobody to tell when stderr is gone
}

void OpenLogFile() {
  gCtx.toFile = !plat::AsciiEqualNoCase(gCtx.target, kDebuggerTarget);
  if (!gCtx.toFile) return;
  gCtx.refusal = nullptr;
  gCtx.refusalError = 0;
  gCtx.fd = OpenTraceFile(gCtx.target);  // lines for a file that cannot be opened are dropped
  if (gCtx.fd < 0) SayRefused();
}

void OpenTimeBase() {
  uint32_t now = plat::GetTickCount();
  gCtx.timeBase = now;
  // Each account's processes share a base of their own: a word every
  // account could write would set the times of root's lines.
  std::unique_ptr<plat::FileMapping> m =
      plat::FileMapping::Create(kTimeBaseName, 4, std::string(), plat::NamedAccess::kOwnerOnly);
  if (!m || !m->Data() || m->Size() < 4) return;
  // The first process stores its base; the others take it. A zero word means
  // "not stored yet", so two starting processes cannot both win.
  auto* shared = static_cast<uint32_t*>(m->Data());
  uint32_t expected = 0;
  uint32_t mine = now ? now : 1;
  if (__atomic_compare_exchange_n(shared, &expected, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    gCtx.timeBase = mine;
  else
    gCtx.timeBase = expected;
  gCtx.timeMapping = m.release();
}

// Under the lock. False once closed.
bool Init() {
  if (gCtx.state == kReady) return true;
  if (gCtx.state == kClosed) return false;
  gCtx.fd = -1;
  SetBaseName();
  ReadOptions();
  for (TraceModule* m = gCtx.modules; m; m = m->next) LoadModuleLevel(*m);
  OpenLogFile();
  OpenTimeBase();
  gCtx.state = kReady;
  return true;
}

void Close() {
  Locked lock;
  if (gCtx.state != kReady) {
    gCtx.state = kClosed;
    return;
  }
  gCtx.state = kClosed;
  // At process exit the platform may already be gone; the system releases
  // the descriptors and locks then.
  if (plat::ProcessIsExiting()) return;
  if (gCtx.fd >= 0) close(gCtx.fd);
  gCtx.fd = -1;
  delete gCtx.timeMapping;
  gCtx.timeMapping = nullptr;
  if (gCtx.programKey) plat::RegCloseKey(gCtx.programKey);
  gCtx.programKey = nullptr;
}

// Closes the context when the deliverable is unloaded; built first, so that it
// goes last and the other static destructors can still trace.
struct Closer {
  ~Closer() { Close(); }
};
[[maybe_unused]] Closer gCloser __attribute__((init_priority(101)));

// ---- writing ----

int ClampLevel(int level) { return level < 0 ? 0 : level > kLevelOff ? kLevelOff : level; }

// Takes the lock, starts the context and refreshes the module's level. True
// with the lock held when the message is enabled; false with it released.
bool Enter(TraceModule& module, int level) {
  pthread_mutex_lock(&gLock);
  if (!Init()) {
    pthread_mutex_unlock(&gLock);
    return false;
  }
  if (&module != &gAssertModule && gCtx.programKey) {
    int fresh = ReadLevel(module);
    if (fresh >= 0) module.level = fresh;
  }
  if (module.level != kLevelOff && module.level >= level) return true;
  pthread_mutex_unlock(&gLock);
  return false;
}

uint32_t ElapsedSinceBase() {
  uint32_t now = plat::GetTickCount();
  uint32_t* shared = gCtx.timeMapping ? static_cast<uint32_t*>(gCtx.timeMapping->Data()) : nullptr;
  uint32_t base = gCtx.timeBase;
  if (shared) {
    uint32_t s = __atomic_load_n(shared, __ATOMIC_ACQUIRE);
    if (s) base = s;
  }
  if (now < base) {
    base = now;
    if (shared) {
      uint32_t cur = __atomic_load_n(shared, __ATOMIC_ACQUIRE);
      while ((cur == 0 || now < cur) && !__atomic_compare_exchange_n(shared, &cur, now ? now : 1, true,
                                                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      }
    }
  }
  gCtx.timeBase = base;
  return now - base;
}

const char* FileBaseName(const char* file) {
  if (!file) return "";
  const char* p = file;
  for (const char* s = file; *s; ++s)
    if (*s == '/' || *s == '\\') p = s + 1;
  return p;
}

// Formats the prefix into the line buffer (under the lock).
void FormatPrefix(const TraceModule& module, int level, const char* file, int line) {
  uint32_t elapsed = ElapsedSinceBase();
  char timeOfDay[32] = "";
  if (gCtx.formatShowsTime && plat::FormatTimeOfDay(timeOfDay, sizeof timeOfDay) == 0) timeOfDay[0] = 0;
  const uintptr_t args[10] = {
      reinterpret_cast<uintptr_t>(gCtx.baseName),
      reinterpret_cast<uintptr_t>(module.name ? module.name : ""),
      static_cast<uintptr_t>(static_cast<unsigned char>(kLevelLetters[level])),
      plat::GetCurrentProcessId(),
      plat::GetCurrentThreadId(),
      elapsed / 1000,
      elapsed % 1000,
      reinterpret_cast<uintptr_t>(timeOfDay),
      reinterpret_cast<uintptr_t>(FileBaseName(file)),
      static_cast<uintptr_t>(static_cast<uint32_t>(line)),
  };
  char tmp[1024];
  size_t len = 0;
  int rc = plat::FormatMessageArray(tmp, sizeof tmp, gCtx.format, args, 10, &len);
  const char* text = tmp;
  std::string wide;  // only for a format whose widths exceed the stack buffer
  if (rc == 0) {
    if (plat::FormatMessageToString(wide, gCtx.format, args, 10)) {
      text = wide.c_str();
      len = wide.size();
    } else {
      len = 0;
    }
  } else if (rc != 1) {
    len = 0;
  }
  if (len > kLineBuffer - 1) len = kLineBuffer - 1;
  memcpy(gCtx.line, text, len);
  gCtx.line[len] = 0;
  gCtx.prefixLen = len;
}

// Appends the message to the prefix, ends the line with one CR LF and
// writes it. Returns the line's length without CR LF.
size_t FinishLine(const char* format, va_list ap) {
  size_t len = gCtx.prefixLen < kMaxLine ? gCtx.prefixLen : kMaxLine;
  if (len < kMaxLine && format) {
    int n = vsnprintf(gCtx.line + len, kMaxLine - len + 1, format, ap);
    if (n > 0) len += static_cast<size_t>(n) < kMaxLine - len ? static_cast<size_t>(n) : kMaxLine - len;
  }
  while (len > 0 && (gCtx.line[len - 1] == '\r' || gCtx.line[len - 1] == '\n')) --len;
  gCtx.line[len] = '\r';
  gCtx.line[len + 1] = '\n';
  gCtx.line[len + 2] = 0;

  if (!gCtx.toFile) {
    plat::OutputDebugString(gCtx.line);
  } else if (gCtx.fd >= 0) {
    // Writers of one file in other processes take turns on a lock of the file
    // itself: only those who may write the file can hold it.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int locked;
    while ((locked = fcntl(gCtx.fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
    }
    const char* p = gCtx.line;
    size_t left = len + 2;
    while (left > 0) {
      ssize_t w = write(gCtx.fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (locked == 0) {
      fl.l_type = F_UNLCK;
      (void)fcntl(gCtx.fd, F_OFD_SETLK, &fl);
    }
  }
  return len;
}

void WriteLocked(const TraceModule& module, int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void WriteLocked(const TraceModule& module, int level, const char* file, int line, const char* format, ...) {
  FormatPrefix(module, level, file, line);
  va_list ap;
  va_start(ap, format);
  FinishLine(format, ap);
  va_end(ap);
}

// Whether one more assertion line may be written now (under the lock).
bool AssertLineAllowed() {
  uint32_t now = plat::GetTickCount();
  if (!gCtx.assertClockStarted) {
    gCtx.assertClockStarted = true;
    gCtx.assertLinesLeft = kAssertLineBurst;
    gCtx.assertLinesTick = now;
  }
  uint32_t grown = (now - gCtx.assertLinesTick) / kAssertLineEveryMs;
  if (grown > 0) {
    gCtx.assertLinesTick += grown * kAssertLineEveryMs;
    gCtx.assertLinesLeft =
        grown >= kAssertLineBurst - gCtx.assertLinesLeft ? kAssertLineBurst : gCtx.assertLinesLeft + grown;
  }
  if (gCtx.assertLinesLeft == 0) {
    ++gCtx.assertLinesDropped;
    return false;
  }
  --gCtx.assertLinesLeft;
  return true;
}

// The line of a failed assertion, when the limit allows it (under the lock).
void WriteAssertionLine(const char* condition, const char* file, int line) {
  if (!AssertLineAllowed()) return;
  if (gCtx.assertLinesDropped > 0) {
    WriteLocked(gAssertModule, 0, file, line, "*** %u more failed assertions were not traced",
                gCtx.assertLinesDropped);
    gCtx.assertLinesDropped = 0;
  }
  if (gCtx.formatShowsFile)
    WriteLocked(gAssertModule, 0, file, line, "*** Assertion failure: %s", condition);
  else
    WriteLocked(gAssertModule, 0, file, line, "%s(%d):assert fail:%s", file ? file : "", line, condition);
}

// Ends the process for a failed assertion, unless the calling thread is not
// the main thread: exit() there runs the static destructors under the feet of
// the other threads (a server's workers among them) and the process hangs or
// crashes half gone. The caller goes on as after "ignore", which for a call
// served from a peer means the call fails and the server lives on.
bool EndProcess() {
  if (plat::GetCurrentThreadId() != plat::GetCurrentProcessId()) return false;
  std::exit(-1);
}

// Runs the assertion handler (the caller holds the lock once; it is released
// before a box is shown, so that a blocked box never stalls other threads).
bool HandleAssertion(const char* condition, const char* file, int line, bool writeLine) {
  // Without writeLine the caller's message line already stands for it.
  if (writeLine) WriteAssertionLine(condition, file, line);
  plat::CountFailedAssertion();
  char action = gCtx.assertAction;
  plat::HMODULE module = gCtx.module;
  pthread_mutex_unlock(&gLock);

  switch (action) {
    case 'a':
      return EndProcess();
    case 'r':
      return true;
    case 'i':
      return false;
    default:
      break;
  }
  std::string program = plat::ModuleFileName(nullptr);
  std::string deliverable = module ? plat::ModuleFileName(module) : std::string(kUnknownName);
  char text[kBoxTextMax + 1];
  snprintf(text, sizeof text,
           "Assertion failed!\n\nCondition: %s\n\nProgram: %s\nModule: %s\nFile: %s\nLine: "
           "%d\n\n(Press 'Retry' for debugging)",
           condition, program.c_str(), deliverable.c_str(), file ? file : "", line);
  switch (plat::MessageBox(text, kBoxTitle, kBoxFlags)) {
    case plat::IDABORT:
      return EndProcess();
    case plat::IDIGNORE:
      return false;
    default:
      return true;  // Retry, or the box could not be shown
  }
}

}  // namespace

bool TraceRegisterModule(TraceModule& module) {
  SavedErrors saved;
  Locked lock;
  bool linked = false;
  for (TraceModule* m = gCtx.modules; m; m = m->next)
    if (m == &module) linked = true;
  if (!linked) {
    module.next = gCtx.modules;
    gCtx.modules = &module;
  }
  // A context that already started reads the level now; otherwise it reads
  // every registered module when it starts.
  if (gCtx.state == kReady) LoadModuleLevel(module);
  return true;
}

void TraceWrite(TraceModule& module, int level, bool assertAfter, const char* file, int line,
                const char* format, ...) {
  SavedErrors saved;
  level = ClampLevel(level);
  if (!Enter(module, level)) return;
  FormatPrefix(module, level, file, line);
  va_list ap;
  va_start(ap, format);
  size_t len = FinishLine(format, ap);
  va_end(ap);
  if (assertAfter) {
    // The handler writes its own line into the line buffer: keep the message.
    char condition[kLineBuffer];
    size_t start = gCtx.prefixLen < len ? gCtx.prefixLen : len;
    memcpy(condition, gCtx.line + start, len - start);
    condition[len - start] = 0;
    if (HandleAssertion(condition, file, line, false)) DebugBreak();
    return;  // the handler released the lock
  }
  pthread_mutex_unlock(&gLock);
}

bool TraceBegin(TraceModule& module, int level, const char* file, int line) {
  SavedErrors saved;
  level = ClampLevel(level);
  if (!Enter(module, level)) return false;
  FormatPrefix(module, level, file, line);
  ++gCtx.beginDepth;
  gCtx.beginOwner = plat::GetCurrentThreadId();
  return true;  // the lock stays held until TraceEnd
}

void TraceEnd(const char* format, ...) {
  SavedErrors saved;
  // Only the thread whose TraceBegin succeeded holds a prepared line.
  if (pthread_mutex_trylock(&gLock) != 0) return;
  bool mine = gCtx.beginDepth > 0 && gCtx.beginOwner == plat::GetCurrentThreadId();
  pthread_mutex_unlock(&gLock);
  if (!mine) return;
  va_list ap;
  va_start(ap, format);
  FinishLine(format, ap);
  va_end(ap);
  --gCtx.beginDepth;
  pthread_mutex_unlock(&gLock);
}

bool AssertFailed(const char* condition, const char* file, int line) {
  SavedErrors saved;
  pthread_mutex_lock(&gLock);
  if (!Init()) {
    pthread_mutex_unlock(&gLock);
    return false;
  }
  return HandleAssertion(condition ? condition : "", file, line, true);
}

void AssertReached(const char* condition, const char* file, int line) {
  SavedErrors saved;
  pthread_mutex_lock(&gLock);
  if (Init()) {
    WriteAssertionLine(condition ? condition : "", file, line);
    plat::CountFailedAssertion();
  }
  pthread_mutex_unlock(&gLock);
}

void DebugBreak() {
  SavedErrors saved;
  plat::DebugBreakIfDebugged();
}

TraceScope::TraceScope(TraceModule& module, int level, const char* file, int line, const char* format, ...)
    : mModule(module), mLevel(ClampLevel(level)), mFile(file), mLine(line), mName(nullptr), mStart(0) {
  SavedErrors saved;
  // A scope that is off costs what a disabled message costs: its name is
  // neither formatted nor copied, and it writes no exit line.
  if (!Enter(mModule, mLevel)) return;
  char name[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(name, sizeof name, format, ap);
  va_end(ap);
  if (n < 0) name[0] = 0;
  mName = strdup(name);
  mStart = plat::GetTickCount();
  if (mName) WriteLocked(mModule, mLevel, mFile, mLine, "==> %s", mName);
  pthread_mutex_unlock(&gLock);
}

TraceScope::~TraceScope() {
  if (!mName) return;
  SavedErrors saved;
  if (Enter(mModule, mLevel)) {
    if (gCtx.blockTimes) {
      uint32_t elapsed = plat::GetTickCount() - mStart;
      WriteLocked(mModule, mLevel, mFile, mLine, "<== (%d.%03d) %s", static_cast<int>(elapsed / 1000),
                  static_cast<int>(elapsed % 1000), mName);
    } else {
      WriteLocked(mModule, mLevel, mFile, mLine, "<== %s", mName);
    }
    pthread_mutex_unlock(&gLock);
  }
  free(mName);
}

}  // namespace zdbg
