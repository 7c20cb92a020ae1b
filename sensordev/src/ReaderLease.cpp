#include "ReaderLease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "Error.h"
#include "ErrorCodes.h"
#include "Tools.h"
#include "Trace.h"
#include "plat/caller.h"
#include "plat/process.h"

TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPermissionBits = 07777;
// pam_fprintd's bound on a prompt without a finger.
constexpr int64_t kHoldMs = 30000;
// A prompt asks the device every tenth of a second, and shows a result
// for a second at most: five seconds without a call is a prompt gone.
constexpr int64_t kAnswerMs = 5000;
// A holder that answers rewrites the lease no more often than this.
constexpr int64_t kRenewEveryMs = 250;
constexpr int64_t kMsPerSecond = 1000;
// Ended holders kept so that each learns why it lost the reader.
constexpr size_t kEndedKept = 32;

enum class Why { kAdministrator = 1, kConsole = 2, kUnanswered = 3 };

struct Ended {
  uint32_t pid = 0;
  uint64_t serial = 0;
  Why why = Why::kUnanswered;
};

using Holder = ReaderLease::Holder;

// An account refused the reader while another held it: once the hold ends
// it goes first, so that accounts take turns.
struct Refused {
  uid_t uid = 0;
  int32_t session = 0;
  bool admin = false;
  int64_t firstMs = 0;
  int64_t lastMs = 0;
};

struct Listing {
  std::vector<Holder> holders;
  std::vector<Ended> ended;
  std::vector<Refused> refused;
  // Holds begun so far, and the account and session of the last one.
  uint64_t holds = 0;
  uid_t lastTaker = 0;
  int32_t lastSession = 0;
};

// Where the seat tells who is at the reader: the console's session.
struct Seat {
  bool known = false;
  uint32_t active = 0;
};

std::atomic<uint64_t> gSerial{0};

int64_t NowMs() {
  timespec ts{};
  // Boot time runs on in a suspend and is the same for every process.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  constexpr int64_t kNsPerMs = 1000000;
  return int64_t(ts.tv_sec) * kMsPerSecond + ts.tv_nsec / kNsPerMs;
}

[[noreturn]] void Fail(const std::string& what, int err) {
  throw Error(ERROR_SENSOR_INPUT,
              FormatMessageString("The reader's lease cannot %1: %2.", what.c_str(), std::strerror(err)));
}

// A regular file of this account in the folder, opened without following links.
int OpenPrivate(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile);
  if (fd < 0) Fail("open '" + path + "'", errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    throw Error(ERROR_SENSOR_INPUT,
                FormatMessageString("The reader's lease '%1' is no file of this account.", path.c_str()));
  }
  return fd;
}

std::string Folder() {
  const std::string dir = plat::DataRoot() + "/reader";
  if (mkdir(dir.c_str(), kPrivateDir) != 0 && errno != EEXIST) Fail("create '" + dir + "'", errno);
  struct stat st {};
  // Whoever owns the folder could hold the reader against every account.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    throw Error(ERROR_SENSOR_INPUT,
                FormatMessageString("The reader's folder '%1' is no folder of this account.", dir.c_str()));
  if ((st.st_mode & kPermissionBits) != kPrivateDir && chmod(dir.c_str(), kPrivateDir) != 0)
    Fail("protect '" + dir + "'", errno);
  return dir;
}

// The guard's lock, held for one look at the lease and what follows it.
class Guard {
 public:
  Guard() : mDir(Folder()), mFd(OpenPrivate(mDir + "/guard")) {
    while (flock(mFd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        close(mFd);
        Fail("lock '" + mDir + "/guard'", err);
      }
    }
  }
  ~Guard() {
    if (mFd >= 0) close(mFd);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  int Release() { return std::exchange(mFd, -1); }

  Listing Load() const {
    const int fd = OpenPrivate(mDir + "/lease");
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fd);
    // A line that does not parse (a write cut short by a crash) lists nobody.
    Listing l;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string kind;
      f >> kind;
      if (kind == "H") {
        Holder h;
        long long uid = -1;
        int admin = 0;
        if (f >> h.pid >> h.serial >> uid >> h.session >> admin >> h.renewedMs >> h.working && uid >= 0) {
          h.uid = uid_t(uid);
          h.admin = admin != 0;
          l.holders.push_back(h);
        }
      } else if (kind == "G") {
        long long uid = -1;
        uint64_t holds = 0;
        int32_t session = 0;
        if (f >> holds >> uid >> session && uid >= 0) {
          l.holds = holds;
          l.lastTaker = uid_t(uid);
          l.lastSession = session;
        }
      } else if (kind == "R") {
        Refused r;
        long long uid = -1;
        int admin = 0;
        if (f >> uid >> r.session >> admin >> r.firstMs >> r.lastMs && uid >= 0) {
          r.uid = uid_t(uid);
          r.admin = admin != 0;
          l.refused.push_back(r);
        }
      } else if (kind == "E") {
        Ended e;
        int why = 0;
        if (f >> e.pid >> e.serial >> why && why >= int(Why::kAdministrator) &&
            why <= int(Why::kUnanswered)) {
          e.why = Why(why);
          l.ended.push_back(e);
        }
      }
    }
    return l;
  }

  void Save(const Listing& l) const {
    std::ostringstream out;
    for (const Holder& h : l.holders)
      out << "H " << h.pid << ' ' << h.serial << ' ' << static_cast<long long>(h.uid) << ' ' << h.session
          << ' ' << (h.admin ? 1 : 0) << ' ' << h.renewedMs << ' ' << h.working << '\n';
    const size_t from = l.ended.size() > kEndedKept ? l.ended.size() - kEndedKept : 0;
    for (size_t i = from; i < l.ended.size(); ++i)
      out << "E " << l.ended[i].pid << ' ' << l.ended[i].serial << ' ' << int(l.ended[i].why) << '\n';
    out << "G " << l.holds << ' ' << static_cast<long long>(l.lastTaker) << ' ' << l.lastSession << '\n';
    for (const Refused& r : l.refused)
      out << "R " << static_cast<long long>(r.uid) << ' ' << r.session << ' ' << (r.admin ? 1 : 0) << ' '
          << r.firstMs << ' ' << r.lastMs << '\n';
    const std::string text = out.str();
    const std::string path = mDir + "/lease";
    const int fd = OpenPrivate(path);
    const bool written = pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) &&
                         ftruncate(fd, off_t(text.size())) == 0;
    const int err = errno;
    close(fd);
    if (!written) Fail("write '" + path + "'", err);
  }

 private:
  std::string mDir;
  int mFd;
};

Seat ReadSeat() {
  Seat s;
  s.known = plat::ConsoleSeatSession(&s.active);
  return s;
}

// At the reader: in the console's session, or the logon screen (an
// administrator's process outside any logon session); anyone where no seat
// tells.
bool AtReader(const Holder& h, const Seat& seat) {
  return !seat.known || h.session == int32_t(seat.active) || (h.admin && h.session == 0);
}

bool Alive(uint32_t pid) { return !(kill(pid_t(pid), 0) != 0 && errno == ESRCH); }

bool Same(const Holder& h, uint32_t pid, uint64_t serial) { return h.pid == pid && h.serial == serial; }

// Drops the holders whose process is gone, and those of another account
// than the taker's that stopped answering (the taker's own account shares
// the reader with them), and what is kept for processes that are gone.
void DropGone(Listing& l, int64_t now, const ReaderLease::Bounds& bounds, uid_t taker) {
  const int64_t answerMs = bounds.answerMs;
  std::vector<Holder> kept;
  for (const Holder& h : l.holders) {
    if (Alive(h.pid) && (h.uid == taker || h.working != 0 || now - h.renewedMs <= answerMs)) {
      kept.push_back(h);
    } else {
      TRACE(3, "ReaderLease: the operation %u/%llu of account %ld no longer holds the reader", h.pid,
            static_cast<unsigned long long>(h.serial), static_cast<long>(h.uid));
      if (Alive(h.pid)) l.ended.push_back(Ended{h.pid, h.serial, Why::kUnanswered});
    }
  }
  l.holders = kept;
  l.ended.erase(std::remove_if(l.ended.begin(), l.ended.end(), [](const Ended& e) { return !Alive(e.pid); }),
                l.ended.end());
  std::erase_if(l.refused, [&](const Refused& r) { return now - r.lastMs > bounds.holdMs; });
}

// Notes who was refused the reader now; its first refusal keeps its place.
void NoteRefused(Listing& l, const Holder& who, int64_t now) {
  for (Refused& r : l.refused)
    if (r.uid == who.uid) {
      r.lastMs = now;
      return;
    }
  l.refused.push_back(Refused{who.uid, who.session, who.admin, now, now});
}

// Whether another account refused before who (and not since served) goes
// first at the free reader: one that the rule lets use it and that who
// would not take it from (an administrator takes it from an ordinary
// account, so it waits for none).
bool WaitsForTurn(const Listing& l, const Holder& who, const Seat& seat) {
  const auto mine =
      std::find_if(l.refused.begin(), l.refused.end(), [&](const Refused& r) { return r.uid == who.uid; });
  return std::any_of(l.refused.begin(), l.refused.end(), [&](const Refused& r) {
    Holder waiting;
    waiting.uid = r.uid;
    waiting.session = r.session;
    waiting.admin = r.admin;
    return r.uid != who.uid && !(who.admin && !r.admin) && AtReader(waiting, seat) &&
           (mine == l.refused.end() || r.firstMs < mine->firstMs);
  });
}

Error NotAtConsole(const Holder& h, const Seat& seat) {
  return Error(ERROR_SENSOR_NOT_CONSOLE,
               FormatMessageString("The fingerprint reader serves the person at this computer's console "
                                   "(session %1); an operation of session %2 cannot use it.",
                                   std::to_string(seat.active).c_str(), std::to_string(h.session).c_str()));
}

Error Taken(Why why) {
  switch (why) {
    case Why::kAdministrator:
      return Error(ERROR_SENSOR_TAKEN, BaseString("The reader was taken by an administrator's operation."));
    case Why::kConsole:
      return Error(ERROR_SENSOR_TAKEN,
                   BaseString("The reader was taken by the operation of the person at the console."));
    case Why::kUnanswered:
      break;
  }
  return Error(ERROR_SENSOR_TAKEN,
               BaseString("The reader was taken by another operation while this one did not answer."));
}

// A remote caller's session is the one its connection was made in, or
// none: never this process's own.
int32_t CallerSession() {
  int32_t remote = kNoSessionId;
  return CallerSessionOfCall(&remote) ? remote : int32_t(plat::CurrentSessionId());
}

Error InUse() {
  return Error(ERROR_SENSOR_IN_USE,
               BaseString("The fingerprint reader is in use for another account's operation. Try again when "
                          "it has ended."));
}

int64_t ParseBound(const char* text, char stop, const char** end) {
  char* e = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &e, 10);
  if (errno != 0 || e == text || *e != stop || v <= 0) return -1;
  *end = e;
  return v;
}

}  // namespace

ReaderLease::Bounds ReaderLease::GetBounds() {
  Bounds b{kHoldMs, kAnswerMs};
  // Only whoever starts the process running the device sets it: tests.
  if (const char* e = std::getenv("FENMARK_READER_BOUNDS"); e && *e) {
    const char* end = nullptr;
    const int64_t hold = ParseBound(e, ',', &end);
    const int64_t answer = hold > 0 ? ParseBound(end + 1, '\0', &end) : -1;
    if (hold > 0 && answer > 0) b = Bounds{hold, answer};
  }
  return b;
}

ReaderLease::Holder ReaderLease::Caller() {
  Holder h;
  h.pid = uint32_t(getpid());
  h.uid = plat::CallerUid();
  h.session = CallerSession();
  h.admin = plat::IsAdministrator();
  return h;
}

ReaderLease::Watcher::Look ReaderLease::Watcher::Take(bool withOwn, const std::function<void()>& look) {
  const Guard guard;
  Listing l = guard.Load();
  // What the watcher finds is not written back: it changes nothing of the
  // lease.
  DropGone(l, NowMs(), GetBounds(), mWho.uid);
  const Seat seat = ReadSeat();
  // The account's operations of another session share the reader with it;
  // those of its own session it keeps off unless withOwn.
  const auto mine = [&](uid_t uid, int32_t session) {
    return uid == mWho.uid && (withOwn || session != mWho.session);
  };
  if (!AtReader(mWho, seat) ||
      std::any_of(l.holders.begin(), l.holders.end(),
                  [&](const Holder& h) { return !mine(h.uid, h.session); }) ||
      (l.holders.empty() && WaitsForTurn(l, mWho, seat)))
    return Look::kKeptOff;
  const bool held = mLooked && l.holds != mHoldsSeen && !mine(l.lastTaker, l.lastSession);
  mHoldsSeen = l.holds;
  mLooked = true;
  look();
  return held ? Look::kAfterHold : Look::kFree;
}

ReaderLease::ReaderLease() : mSelf(Caller()) {
  mSelf.serial = ++gSerial;
  const Bounds bounds = GetBounds();
  const Guard guard;
  const int64_t now = NowMs();
  Listing l = guard.Load();
  DropGone(l, now, bounds, mSelf.uid);
  const Seat seat = ReadSeat();
  if (!AtReader(mSelf, seat)) {
    TRACE(3, "ReaderLease: session %d is not the console's (%u)", mSelf.session, seat.active);
    throw NotAtConsole(mSelf, seat);
  }
  const bool another =
      std::any_of(l.holders.begin(), l.holders.end(), [&](const Holder& h) { return h.uid != mSelf.uid; });
  if (another) {
    const bool atReader =
        std::any_of(l.holders.begin(), l.holders.end(), [&](const Holder& h) { return AtReader(h, seat); });
    const bool adminHolds =
        std::any_of(l.holders.begin(), l.holders.end(), [](const Holder& h) { return h.admin; });
    // The person at the reader wins; where the seat cannot tell, an
    // administrator's operation (the logon screen's among them) wins over
    // an ordinary account's.
    if (atReader && !(mSelf.admin && !adminHolds)) {
      TRACE(3, "ReaderLease: the reader serves account %ld, refused to %ld",
            static_cast<long>(l.holders.front().uid), static_cast<long>(mSelf.uid));
      NoteRefused(l, mSelf, now);
      guard.Save(l);
      throw InUse();
    }
    for (const Holder& h : l.holders) {
      TRACE(3, "ReaderLease: account %ld takes the reader from the operation %u/%llu of account %ld",
            static_cast<long>(mSelf.uid), h.pid, static_cast<unsigned long long>(h.serial),
            static_cast<long>(h.uid));
      l.ended.push_back(Ended{h.pid, h.serial, atReader ? Why::kAdministrator : Why::kConsole});
    }
    l.holders.clear();
  } else if (l.holders.empty() && WaitsForTurn(l, mSelf, seat)) {
    TRACE(3, "ReaderLease: account %ld waits for the turn of an account refused before it",
          static_cast<long>(mSelf.uid));
    NoteRefused(l, mSelf, now);
    guard.Save(l);
    throw InUse();
  }
  std::erase_if(l.refused, [&](const Refused& r) { return r.uid == mSelf.uid; });
  ++l.holds;
  l.lastTaker = mSelf.uid;
  l.lastSession = mSelf.session;
  mSelf.renewedMs = now;
  l.holders.push_back(mSelf);
  guard.Save(l);
  mLastFingerMs = now;
  mHeld = true;
}

ReaderLease::~ReaderLease() {
  if (!mHeld) return;
  try {
    const Guard guard;
    Listing l = guard.Load();
    l.holders.erase(std::remove_if(l.holders.begin(), l.holders.end(),
                                   [&](const Holder& h) { return Same(h, mSelf.pid, mSelf.serial); }),
                    l.holders.end());
    guard.Save(l);
  } catch (const Error& e) {
    // The next taker finds the entry unanswered.
    TraceLayers("ReaderLease: the reader could not be given back", e);
  }
}

ReaderLease::Turn ReaderLease::Use() {
  Guard guard;
  const int64_t now = NowMs();
  Listing l = guard.Load();
  const auto self = std::find_if(l.holders.begin(), l.holders.end(),
                                 [&](const Holder& h) { return Same(h, mSelf.pid, mSelf.serial); });
  if (self == l.holders.end()) {
    mHeld = false;
    Why why = Why::kUnanswered;
    for (const Ended& e : l.ended)
      if (e.pid == mSelf.pid && e.serial == mSelf.serial) why = e.why;
    throw Taken(why);
  }
  const Seat seat = ReadSeat();
  const bool atReader = AtReader(mSelf, seat);
  const bool timedOut = now - mLastFingerMs > GetBounds().holdMs;
  if (!atReader || timedOut) {
    l.holders.erase(self);
    guard.Save(l);
    mHeld = false;
    if (!atReader) throw NotAtConsole(mSelf, seat);
    TRACE(3, "ReaderLease: no finger for %lld ms, the reader is given back",
          static_cast<long long>(now - mLastFingerMs));
    throw Error(
        ERROR_SENSOR_TIMEOUT,
        FormatMessageString("No finger came to the fingerprint reader within %1 seconds: the operation "
                            "ended and the reader is free.",
                            std::to_string((GetBounds().holdMs + kMsPerSecond - 1) / kMsPerSecond).c_str()));
  }
  if (now - self->renewedMs >= kRenewEveryMs) {
    self->renewedMs = now;
    guard.Save(l);
  }
  return Turn(*this, guard.Release());
}

void ReaderLease::SetWorking(int delta) {
  const Guard guard;
  Listing l = guard.Load();
  for (Holder& h : l.holders) {
    if (!Same(h, mSelf.pid, mSelf.serial)) continue;
    h.working = delta < 0 && h.working == 0 ? 0 : uint32_t(int64_t(h.working) + delta);
    h.renewedMs = NowMs();
    guard.Save(l);
    return;
  }
}

ReaderLease::Working::Working(ReaderLease* lease) : mLease(lease) {
  if (mLease) mLease->SetWorking(1);
}

ReaderLease::Working::~Working() {
  if (!mLease) return;
  try {
    mLease->SetWorking(-1);
  } catch (const Error& e) {
    TraceLayers("ReaderLease: the end of the device's work could not be noted", e);
  }
}

ReaderLease::Turn::~Turn() {
  if (mGuard >= 0) close(mGuard);
}

void ReaderLease::Turn::FingerSeen() { mLease.mLastFingerMs = NowMs(); }

}  // namespace sensordev
