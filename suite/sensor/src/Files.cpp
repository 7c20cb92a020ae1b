#include "Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Error.h"
#include "ErrorCodes.h"
#include "plat/process.h"

namespace sensorsim {

namespace {

constexpr mode_t kPermissionBits = 07777;

[[noreturn]] void Fail(const std::string& what, int err) {
  throw Error(ERROR_SENSOR_INPUT,
              FormatMessageString("The sensor cannot %1: %2.", what.c_str(), std::strerror(err)));
}

}  // namespace

void MakeFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) Fail("create '" + dir + "'", errno);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(ERROR_SENSOR_INPUT, FormatMessageString("The sensor folder '%1' is no folder.", dir.c_str()));
  // Whoever owns the folder can queue fingers and plant files in it. Root's
  // (a service's data root) is driven by an administrator alone. Marked: the
  // device and the tools that reach the sensor show it.
  if (st.st_uid != geteuid())
    throw Error(ERROR_SENSOR_INPUT,
                FormatMessageString(st.st_uid == 0 ? "The sensor folder '%1' is an administrator's: only an "
                                                     "administrator may drive this sensor."
                                                   : "The sensor folder '%1' is no folder of this account.",
                                    dir.c_str()),
                true);
  if ((st.st_mode & kPermissionBits) != kPrivateDirMode && chmod(dir.c_str(), kPrivateDirMode) != 0)
    Fail("protect '" + dir + "'", errno);
}

std::string SensorFolder() {
  const std::string dir = plat::DataRoot() + "/sensor";
  MakeFolder(dir);
  return dir;
}

std::string ReadCheckedFile(const std::string& path, size_t limit, bool* missing) {
  // Non-blocking, so that a FIFO or a device planted in the folder is refused
  // below instead of holding the caller (and the folder's lock) in open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && missing) {
      *missing = true;
      return {};
    }
    Fail("read '" + path + "'", errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw Error(ERROR_SENSOR_INPUT, FormatMessageString("The file '%1' is no regular file.", path.c_str()));
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    throw Error(ERROR_SENSOR_INPUT, FormatMessageString("The file '%1' is larger than %2!u! bytes.",
                                                        path.c_str(), static_cast<unsigned>(limit)));
  }
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(done);
  return out;
}

FileLock::FileLock(const std::string& path) {
  mFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
  if (mFd < 0) Fail("open its lock '" + path + "'", errno);
  struct stat st {};
  if (fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(mFd);
    throw Error(ERROR_SENSOR_INPUT, FormatMessageString("The lock '%1' is no regular file.", path.c_str()));
  }
  while (flock(mFd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(mFd);
    Fail("lock '" + path + "'", err);
  }
}

FileLock::~FileLock() { close(mFd); }  // closing drops the lock

}  // namespace sensorsim
