#include "ReaderLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Error.h"
#include "ErrorCodes.h"
#include "Trace.h"
#include "plat/caller.h"
#include "plat/process.h"

TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr size_t kUidText = 16;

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

void LockOrFail(int fd, int how, const std::string& path) {
  while (flock(fd, how) != 0) {
    if (errno != EINTR) Fail("lock '" + path + "'", errno);
  }
}

// The account written in the lease, or -1 when it cannot be read.
long HolderOf(int fd) {
  char text[kUidText] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  char* end = nullptr;
  const long uid = std::strtol(text, &end, 10);
  return end != text && *end == '\n' && uid >= 0 ? uid : -1;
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

}  // namespace

ReaderLease::ReaderLease() {
  const std::string dir = Folder();
  const long uid = static_cast<long>(plat::CallerUid());
  // The guard orders takers, so that the lease's switch from exclusive (to
  // write the holder) to shared (to let the holder's account in) is never
  // seen half-way.
  const std::string guardPath = dir + "/guard";
  const std::string leasePath = dir + "/lease";
  const int guard = OpenPrivate(guardPath);
  int fd = -1;
  try {
    LockOrFail(guard, LOCK_EX, guardPath);
    fd = OpenPrivate(leasePath);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      char text[kUidText];
      const int len = std::snprintf(text, sizeof text, "%ld\n", uid);
      if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len)
        Fail("write '" + leasePath + "'", errno);
      LockOrFail(fd, LOCK_SH, leasePath);
    } else if (errno != EWOULDBLOCK) {
      Fail("lock '" + leasePath + "'", errno);
    } else if (HolderOf(fd) == uid) {
      LockOrFail(fd, LOCK_SH, leasePath);
    } else {
      TRACE(3, "ReaderLease: the reader serves account %ld, refused to %ld", HolderOf(fd), uid);
      throw Error(ERROR_SENSOR_IN_USE,
                  BaseString("The fingerprint reader is in use for another account's operation. Try again "
                             "when it has ended."));
    }
  } catch (...) {
    if (fd >= 0) close(fd);
    close(guard);
    throw;
  }
  close(guard);  // lets the next taker in
  mFd = fd;
}

ReaderLease::~ReaderLease() {
  if (mFd >= 0) close(mFd);
}

}  // namespace sensordev
