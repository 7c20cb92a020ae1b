#pragma once
// File helpers of the simulated sensor: its private folder, checked reads
// and the cross-process lock of a read-modify-write.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace sensorsim {

// The sensor's folder and files are its owner's alone.
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// <data root>/sensor, created private when missing; an Error when the name
// is taken by something that is no folder, or by a folder of another account.
std::string SensorFolder();
// Makes sure dir is a private folder of this account (created when missing,
// narrowed to 0700 when wider; an Error when it belongs to another account).
void MakeFolder(const std::string& dir);

// A whole regular file that is no link, at most limit bytes, opened without
// waiting (a FIFO is refused at once); a missing file gives "" and *missing =
// true when missing is given, else an Error.
std::string ReadCheckedFile(const std::string& path, size_t limit, bool* missing);

// An exclusive lock on the regular file path (created private), held for the
// life of the object, also against other processes; a dead holder's lock goes
// with it.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int mFd = -1;
};

}  // namespace sensorsim
