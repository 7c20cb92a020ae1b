// Global atoms: one table file in the session's object folder, a header then
// fixed records, record i holding atom 0xC000 + i. Every call locks the file
// (flock on its own open description, so threads of one process exclude each
// other as processes do) and changes at most one record with one write, so a
// caller killed midway leaves the table whole. The header carries the boot id:
// a table from before a restart is emptied, as a session's atoms end with it.
#include "plat/atom.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "modes.h"
#include "objfolder.h"
#include "plat/ascii.h"
#include "plat/error.h"

namespace plat {
namespace {

constexpr ATOM kFirstAtom = 0xC000;
constexpr size_t kMaxAtoms = 0x4000;
constexpr size_t kMaxName = 255;
constexpr char kMagic[4] = {'F', 'M', 'A', 'T'};
constexpr uint32_t kVersion = 1;

struct Header {
  char magic[4];
  uint32_t version;
  char bootId[40];
  char reserved[16];
};
static_assert(sizeof(Header) == 64);

struct Record {
  uint32_t refs;  // 0: a free slot
  uint16_t length;
  uint16_t reserved;
  char name[256];
};
static_assert(sizeof(Record) == 264);

off_t RecordOffset(size_t index) { return static_cast<off_t>(sizeof(Header) + index * sizeof(Record)); }

const std::string& BootId() {
  static const std::string id = [] {
    std::string s;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> s;
    return s.substr(0, sizeof(Header::bootId) - 1);
  }();
  return id;
}

bool FullWrite(int fd, const void* data, size_t size, off_t at) {
  ssize_t n;
  do n = pwrite(fd, data, size, at);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(size)) return true;
  SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
  return false;
}

// The table, locked while this lives; records as read, free slots included.
class Table {
 public:
  Table() {
    const int dir = ObjectFolderFd(false);
    if (dir < 0) return;
    mFd = openat(dir, "atoms", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kSharedFileMode);
    struct stat st {};
    if (mFd < 0 || fstat(mFd, &st) != 0) {
      Fail(errno);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      Fail(EINVAL);
      return;
    }
    // Another account's session processes share it, as with named objects.
    if (st.st_uid == geteuid() && (st.st_mode & kPermissionBits) != kSharedFileMode)
      fchmod(mFd, kSharedFileMode);
    int r;
    do r = flock(mFd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0 || !Load()) Fail(errno);
  }
  ~Table() {
    if (mFd >= 0) close(mFd);  // also drops the lock
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  bool Ok() const { return mFd >= 0; }
  // Index of the live record of name, or -1.
  int Find(const std::string& name) const {
    for (size_t i = 0; i < mRecords.size(); ++i) {
      const Record& r = mRecords[i];
      if (r.refs != 0 && AsciiEqualNoCase(std::string_view(r.name, r.length), name))
        return static_cast<int>(i);
    }
    return -1;
  }
  // Index of the first free slot (possibly one past the records read), or -1 when full.
  int FreeSlot() const {
    for (size_t i = 0; i < mRecords.size(); ++i)
      if (mRecords[i].refs == 0) return static_cast<int>(i);
    return mRecords.size() < kMaxAtoms ? static_cast<int>(mRecords.size()) : -1;
  }
  // The live record of an index, or null.
  Record* Live(size_t index) {
    return index < mRecords.size() && mRecords[index].refs != 0 ? &mRecords[index] : nullptr;
  }
  Record* At(size_t index) {
    if (index >= mRecords.size()) mRecords.resize(index + 1, Record{});
    return &mRecords[index];
  }
  bool Store(size_t index) { return FullWrite(mFd, &mRecords[index], sizeof(Record), RecordOffset(index)); }

 private:
  void Fail(int err) {
    SetLastErrorFromErrno(err);
    if (mFd >= 0) close(mFd);
    mFd = -1;
  }
  bool Load() {
    Header h{};
    const ssize_t n = pread(mFd, &h, sizeof h, 0);
    const bool current = n == static_cast<ssize_t>(sizeof h) && std::memcmp(h.magic, kMagic, 4) == 0 &&
                         h.version == kVersion &&
                         BootId() == std::string(h.bootId, strnlen(h.bootId, sizeof h.bootId));
    if (!current) {
      // New, foreign, damaged or from before a restart: an empty table.
      Header fresh{};
      std::memcpy(fresh.magic, kMagic, 4);
      fresh.version = kVersion;
      std::memcpy(fresh.bootId, BootId().data(), BootId().size());
      return ftruncate(mFd, 0) == 0 && FullWrite(mFd, &fresh, sizeof fresh, 0);
    }
    struct stat st {};
    if (fstat(mFd, &st) != 0) return false;
    const size_t count =
        std::min(kMaxAtoms, (static_cast<size_t>(st.st_size) - sizeof(Header)) / sizeof(Record));
    mRecords.resize(count);
    const size_t bytes = count * sizeof(Record);
    if (count != 0 && pread(mFd, mRecords.data(), bytes, RecordOffset(0)) != static_cast<ssize_t>(bytes))
      return false;
    // A record that cannot be one is a free slot.
    for (Record& r : mRecords)
      if (r.length == 0 || r.length > kMaxName) r = Record{};
    return true;
  }

  int mFd = -1;
  std::vector<Record> mRecords;
};

}  // namespace

ATOM GlobalAddAtom(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (name.size() > kMaxName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table table;
  if (!table.Ok()) return 0;
  int index = table.Find(name);
  if (index >= 0) {
    Record* r = table.At(static_cast<size_t>(index));
    if (r->refs != UINT32_MAX) ++r->refs;  // a count that cannot grow pins the atom
  } else {
    index = table.FreeSlot();
    if (index < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    Record* r = table.At(static_cast<size_t>(index));
    *r = Record{};
    r->refs = 1;
    r->length = static_cast<uint16_t>(name.size());
    std::memcpy(r->name, name.data(), name.size());
  }
  if (!table.Store(static_cast<size_t>(index))) return 0;
  return static_cast<ATOM>(kFirstAtom + index);
}

ATOM GlobalFindAtom(const std::string& name) {
  Table table;
  if (!table.Ok()) return 0;
  const int index = name.empty() || name.size() > kMaxName ? -1 : table.Find(name);
  if (index < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return static_cast<ATOM>(kFirstAtom + index);
}

ATOM GlobalDeleteAtom(ATOM atom) {
  Table table;
  if (!table.Ok()) return atom;
  const size_t index = atom - kFirstAtom;
  Record* r = atom >= kFirstAtom ? table.Live(index) : nullptr;
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return atom;
  }
  if (r->refs != UINT32_MAX) --r->refs;
  if (r->refs == 0) *r = Record{};
  return table.Store(index) ? 0 : atom;
}

}  // namespace plat
