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
}

std::string SensorFolder() {
  const std::string dir = plat::DataRoot() + "/sensor";
  MakeFolder(dir);
  return dir;
}

std::string ReadCheckedFile(const std::string& path, size_t limit, bool* missing) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && missing) {
      *missing = true;
      return {};
    }
    Fail("read '" + path + "'", errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    throw Error(ERROR_SENSOR_INPUT,
                FormatMessageString("The file '%1' is no regular file of a sensible size.", path.c_str()));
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
  mFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (mFd < 0) Fail("open its lock '" + path + "'", errno);
  while (flock(mFd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(mFd);
    Fail("lock '" + path + "'", err);
  }
}

FileLock::~FileLock() { close(mFd); }  // closing drops the lock

}  // namespace sensorsim
