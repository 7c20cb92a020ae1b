// Global atoms: one table file in the session's object folder, a header then
// fixed records, record i holding atom 0xC000 + i. Every call locks the file
// (flock on its own open description, so threads of one process exclude each
// other as processes do) and changes at most one record with one write, so a
// caller killed midway leaves the table whole. The header carries the boot id:
// a table from before a restart is emptied, as a session's atoms end with it.
// A process's own atoms keep the same records in memory.
#include "plat/atom.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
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
constexpr size_t kBootIdBytes = 40;  // a boot id's 36 characters and room

struct Header {
  char magic[4];
  uint32_t version;
  char bootId[kBootIdBytes];
  char reserved[16];
};
static_assert(sizeof(Header) == 64);

struct Record {
  uint32_t refs;  // 0: a free slot
  uint16_t length;
  uint16_t reserved;
  char name[kMaxName + 1];
};
static_assert(sizeof(Record) == 8 + kMaxName + 1);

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

// Atom records, free slots included, and the one add and delete rule of both
// tables; record i holds atom 0xC000 + i.
class Records {
 public:
  // Index of the live record of name, or -1.
  int Find(const std::string& name) const {
    for (size_t i = 0; i < mRecords.size(); ++i) {
      const Record& r = mRecords[i];
      if (r.refs != 0 && AsciiEqualNoCase(std::string_view(r.name, r.length), name))
        return static_cast<int>(i);
    }
    return -1;
  }
  // Counts name once more, or gives it the first free slot: its index, or -1
  // (last error 8) when the table is full.
  int Add(const std::string& name) {
    int index = Find(name);
    if (index >= 0) {
      Record& r = mRecords[static_cast<size_t>(index)];
      if (r.refs != UINT32_MAX) ++r.refs;  // a count that cannot grow pins the atom
      return index;
    }
    index = FreeSlot();
    if (index < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return -1;
    }
    if (static_cast<size_t>(index) >= mRecords.size()) mRecords.resize(static_cast<size_t>(index) + 1);
    Record& r = mRecords[static_cast<size_t>(index)];
    r = Record{};
    r.refs = 1;
    r.length = static_cast<uint16_t>(name.size());
    std::memcpy(r.name, name.data(), name.size());
    return index;
  }
  // Drops one reference of atom; false (last error 6) when there is no such atom.
  bool Drop(ATOM atom) {
    const size_t index = atom - kFirstAtom;
    if (atom < kFirstAtom || index >= mRecords.size() || mRecords[index].refs == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    Record& r = mRecords[index];
    if (r.refs != UINT32_MAX) --r.refs;
    if (r.refs == 0) r = Record{};
    return true;
  }

 protected:
  std::vector<Record> mRecords;

 private:
  // Index of the first free slot (possibly one past the records), or -1 when full.
  int FreeSlot() const {
    for (size_t i = 0; i < mRecords.size(); ++i)
      if (mRecords[i].refs == 0) return static_cast<int>(i);
    return mRecords.size() < kMaxAtoms ? static_cast<int>(mRecords.size()) : -1;
  }
};

// The session's table file, locked while this lives.
class Table : public Records {
 public:
  Table() {
    const int dir = ObjectFolderFd(false);
    if (dir < 0) return;
    // Never waits: another account may have put a FIFO at the name.
    mFd = openat(dir, "atoms", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kSharedFileMode);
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
};

// The atoms of this process: gone with it.
struct LocalTable {
  std::mutex lock;
  Records records;
};
LocalTable& Local() {
  static auto* table = new LocalTable;  // never freed: atoms may be used while the process exits
  return *table;
}

// A name an atom can have; else false with the last error set.
bool AtomName(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (name.size() > kMaxName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

ATOM GlobalAddAtom(const std::string& name) {
  if (!AtomName(name)) return 0;
  Table table;
  if (!table.Ok()) return 0;
  const int index = table.Add(name);
  if (index < 0 || !table.Store(static_cast<size_t>(index))) return 0;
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
  if (!table.Ok() || !table.Drop(atom)) return atom;
  return table.Store(atom - kFirstAtom) ? 0 : atom;
}

ATOM AddAtom(const std::string& name) {
  if (!AtomName(name)) return 0;
  LocalTable& t = Local();
  std::lock_guard<std::mutex> hold(t.lock);
  const int index = t.records.Add(name);
  return index < 0 ? 0 : static_cast<ATOM>(kFirstAtom + index);
}

ATOM FindAtom(const std::string& name) {
  LocalTable& t = Local();
  std::lock_guard<std::mutex> hold(t.lock);
  const int index = name.empty() || name.size() > kMaxName ? -1 : t.records.Find(name);
  if (index < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return static_cast<ATOM>(kFirstAtom + index);
}

ATOM DeleteAtom(ATOM atom) {
  LocalTable& t = Local();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.records.Drop(atom) ? 0 : atom;
}

}  // namespace plat
