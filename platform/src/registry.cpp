// The registry store. SQLite databases (WAL) below the data root:
//
//   <root>/registry/                 0755, the administrator's
//     machine.db            0644     machine keys only administrators change
//     machine-open.db       0666     keys created open to all, with their subtrees
//     machine-protected.db  0600     protected keys (readable by administrators only)
//     users/                01777    one private folder per account
//       <uid>/              0700     user.db 0600: that account's own hive
//
// The file modes carry the access lists, so they hold against a process that
// opens the files itself (docs/registry-security.md). A key open to all or
// protected is a row in machine.db that links to the root of its subtree in
// the other file; the link lives in the administrators' file, so nobody else
// can graft keys below an administrator's key. Every database keeps its
// -wal and -shm files (persistent WAL): readers that may not write the folder
// still find them, and readers that may not write the files read through
// SQLite's read-only shared-memory mode.
//
// Reads are served from a per-process cache that is validated against a
// change counter kept in a small shared file beside each database
// (<db>.ver, mapped into every process). Writers serialise on a lock of that
// file, make the counter odd before their transaction and even after it;
// readers never cache while it is odd. A writer that dies mid-way leaves it
// odd, which only turns caching off until the next writer completes, so a
// crash can never leave a stale cache behind.
//
// Every value row carries a checksum over its key, name, type and bytes; a
// value whose bytes no longer match is refused (1015) and the rest of the
// store stays readable. Version-1 files (no checksums) are brought up to
// date by the first process that opens them with write access.
#include "plat/registry.h"
#include "plat/ascii.h"

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modes.h"
#include "plat/error.h"
#include "plat/fnv.h"
#include "plat/process.h"

namespace plat {

namespace {

constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kMaxValueNameLen = 16383;
constexpr size_t kMaxDepth = 512;
constexpr int kSchemaVersion = 2;
constexpr int64_t kRootId = 1;
constexpr int64_t kSubtreeParent = -1;  // parent of a linked subtree's root row
constexpr uint32_t kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr long kRetry = -1;  // internal: the tree changed under us, look again
// A read that meets another process mid-change tries again: yields first,
// then sleeps a millisecond a try, for about three seconds in all.
constexpr int kReadAttempts = 3000;
constexpr int kReadYields = 16;
constexpr useconds_t kReadPauseUs = 1000;
// Other processes' writes are short; a connection waits this long for them.
constexpr int kBusyTimeoutMs = 30'000;

// keys.link: where a key's values and subkeys live.
enum Link : int { kNoLink = 0, kOpenLink = 1, kProtectedLink = 2 };

long MapSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return ERROR_BADDB;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_READONLY:
      return ERROR_WRITE_PROTECT;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
      return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_IOERR:
      return ERROR_CANTWRITE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Steps a statement that only reads. A reader that may not write the
// shared-memory file can meet it mid-change; SQLite then answers READONLY or
// BUSY for that attempt, and the next attempt sees a settled state.
int ReadStep(sqlite3_stmt* s) {
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_step(s);
    int base = rc & 0xff;
    if ((base != SQLITE_READONLY && base != SQLITE_BUSY) || attempt >= kReadAttempts) return rc;
    sqlite3_reset(s);
    if (attempt < kReadYields)
      sched_yield();
    else
      usleep(kReadPauseUs);
  }
}

// Resets a statement when leaving scope, so no read transaction stays open
// (a kept snapshot would hide other processes' changes).
struct StmtUse {
  sqlite3_stmt* s;
  explicit StmtUse(sqlite3_stmt* st) : s(st) {}
  ~StmtUse() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

void BindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

std::string ColText(sqlite3_stmt* s, int i) {
  const unsigned char* p = sqlite3_column_text(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string ColBlob(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Splits a key path on '\'. Empty components (leading or doubled
// separators) are refused; one trailing separator is tolerated.
long SplitPath(const char* path, std::vector<std::string>* out) {
  out->clear();
  if (!path || !*path) return ERROR_SUCCESS;
  std::string_view p(path);
  if (p.back() == '\\') p.remove_suffix(1);
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t next = p.find('\\', pos);
    if (next == std::string_view::npos) next = p.size();
    std::string_view part = p.substr(pos, next - pos);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyNameLen) return ERROR_INVALID_PARAMETER;
    if (out->size() == kMaxDepth) return ERROR_INVALID_PARAMETER;  // no key lies deeper
    out->emplace_back(part);
    pos = next + 1;
  }
  return ERROR_SUCCESS;
}

// Checksum of one value row: FNV-1a over the row's key, lower-case name, type
// and bytes, finished with a 64-bit mix so near values spread. It catches
// damaged bytes and bytes moved to another row; it is no defence against
// someone who may write the file (the file modes are that).
int64_t ValueSum(int64_t key, std::string_view lname, uint32_t type, const void* data, size_t size) {
  uint64_t h = kFnv64Offset;
  auto mix = [&h](const void* p, size_t n) { h = Fnv1a64(h, p, n); };
  uint64_t n = static_cast<uint64_t>(size);
  mix(&key, sizeof key);
  mix(lname.data(), lname.size());
  mix("", 1);
  mix(&type, sizeof type);
  mix(&n, sizeof n);
  if (size) mix(data, size);
  // MurmurHash3's 64-bit finaliser.
  constexpr int kShift = 33;
  constexpr uint64_t kMul1 = 0xff51afd7ed558ccdull;
  constexpr uint64_t kMul2 = 0xc4ceb9fe1a85ec53ull;
  h ^= h >> kShift;
  h *= kMul1;
  h ^= h >> kShift;
  h *= kMul2;
  h ^= h >> kShift;
  return static_cast<int64_t>(h);
}

// regsum(key, lname, type, data) for bringing version-1 files up to date.
void SqlValueSum(sqlite3_context* ctx, int, sqlite3_value** v) {
  const void* d = sqlite3_value_blob(v[3]);
  int n = sqlite3_value_bytes(v[3]);
  const unsigned char* l = sqlite3_value_text(v[1]);
  int ln = sqlite3_value_bytes(v[1]);
  sqlite3_result_int64(
      ctx, ValueSum(sqlite3_value_int64(v[0]),
                    std::string_view(
                        reinterpret_cast<const char*>(l ? l : reinterpret_cast<const unsigned char*>("")),
                        static_cast<size_t>(ln)),
                    static_cast<uint32_t>(sqlite3_value_int64(v[2])), d, static_cast<size_t>(n)));
}

// What the cache remembers: a value, a missing value, a missing key, or how
// far a key path resolved within one database.
struct CacheEntry {
  enum Kind { kValue, kNoValue, kNoKey, kKey, kMissing, kLink } kind = kNoKey;
  uint32_t type = 0;
  int64_t id = 0;
  bool openAll = false;
  size_t used = 0;
  int link = kNoLink;
  int64_t target = 0;
  std::string data;
};

struct Hive;

// One database file with its connections, counter and cache.
struct Store {
  Hive* hive = nullptr;
  std::string path;
  mode_t mode = kPrivateFileMode;
  bool readOnly = false;  // the process may only read this file
  bool legacy = false;    // version-1 file read without checksums

  std::mutex openMu;
  std::atomic<bool> ready{false};

  int verFd = -1;
  std::atomic<uint64_t>* ver = nullptr;

  std::mutex rmu;  // read connection and its statements
  sqlite3* rdb = nullptr;
  sqlite3_stmt* qVal = nullptr;
  sqlite3_stmt* qKeyExists = nullptr;
  sqlite3_stmt* qChild = nullptr;
  sqlite3_stmt* qEnumKey = nullptr;
  sqlite3_stmt* qEnumVal = nullptr;
  sqlite3_stmt* qInfoKeys = nullptr;
  sqlite3_stmt* qInfoVals = nullptr;

  std::mutex wmu;  // write connection; held with the file lock
  sqlite3* wdb = nullptr;

  std::mutex cmu;  // cache
  uint64_t cacheVer = ~uint64_t{0};
  std::unordered_map<std::string, CacheEntry> cache;

  long Ensure();
  long OpenLocked();
  long SetUpLocked();
  void CloseLocked();
};

// A hive: the user's one store, or the machine's three.
struct Hive {
  bool machine = false;
  std::string dir;
  std::unique_ptr<Store> main, open, prot;

  Store* Linked(int link) const {
    if (!machine) return nullptr;
    return link == kOpenLink ? open.get() : link == kProtectedLink ? prot.get() : nullptr;
  }
};

std::mutex gHivesMu;
std::map<std::string, std::unique_ptr<Hive>>* gHives = new std::map<std::string, std::unique_ptr<Hive>>;
std::atomic<int> gAdminOverride{-1};

long Exec(sqlite3* db, const char* sql) {
  return MapSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

long FromErrno(int err) {
  return err == EROFS ? ERROR_WRITE_PROTECT : static_cast<long>(Win32FromErrno(err));
}

long OpenConnection(const std::string& path, bool readOnly, sqlite3** out) {
  sqlite3* db = nullptr;
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return MapSqlite(rc);
  }
  sqlite3_extended_result_codes(db, 0);
  // The -wal and -shm files stay when the last connection closes: processes
  // that may not create files in the folder depend on finding them.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // Other processes' writes are short; wait for them rather than fail.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  *out = db;
  return ERROR_SUCCESS;
}

void Store::CloseLocked() {
  for (sqlite3_stmt** s : {&qVal, &qKeyExists, &qChild, &qEnumKey, &qEnumVal, &qInfoKeys, &qInfoVals}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  sqlite3_close(rdb);
  sqlite3_close(wdb);
  rdb = wdb = nullptr;
  if (ver) munmap(ver, 4096);
  ver = nullptr;
  if (verFd >= 0) close(verFd);
  verFd = -1;
}

// Makes `path` exist with exactly `mode` when the process may create it, and
// narrows a file of ours that is more open than it should be (files of the
// earlier layout were open to everyone). A file we may not create is left
// to the open that follows.
void PrepareFile(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd >= 0) {
    fchmod(fd, mode);  // not narrowed by the umask
    close(fd);
    return;
  }
  // Only ever narrowed: a file someone made read-only stays so.
  struct stat st {};
  if (errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & kPermissionBits & ~mode) != 0)
    chmod(path.c_str(), st.st_mode & kPermissionBits & mode);
}

// The folder of a hive: made with `mode` when missing; one of ours that is
// more open is narrowed. It must not be writable by others afterwards (unless
// it is a sticky folder that is meant to be), or nobody could trust it.
long PrepareDir(const std::string& dir, mode_t mode, bool mustBeMine) {
  if (mkdir(dir.c_str(), mode) == 0) {
    chmod(dir.c_str(), mode);
  } else if (errno != EEXIST) {
    // Nothing was ever stored where no folder can be made.
    return errno == EROFS || errno == EACCES || errno == ENOENT ? ERROR_FILE_NOT_FOUND : FromErrno(errno);
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return FromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  mode_t narrowed = st.st_mode & kPermissionBits & mode;
  if (st.st_uid == geteuid() && narrowed != (st.st_mode & kPermissionBits) &&
      chmod(dir.c_str(), narrowed) == 0)
    st.st_mode = (st.st_mode & ~kPermissionBits) | narrowed;
  if (mustBeMine && st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
  bool othersWrite = (st.st_mode & kOthersWrite) != 0;
  if (othersWrite && !((mode & S_ISVTX) && (st.st_mode & S_ISVTX))) return ERROR_ACCESS_DENIED;
  if (othersWrite && st.st_uid != 0 && st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

long LockWriters(int fd) {
  // An open-file-description lock: only a process that may write the file
  // can take it, so readers cannot hold writers off.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0)
    if (errno != EINTR) return FromErrno(errno);
  return ERROR_SUCCESS;
}

void UnlockWriters(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &fl);
}

int64_t Version(sqlite3* db, long* err) {
  sqlite3_stmt* uv = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &uv, nullptr);
  if (rc != SQLITE_OK) {
    *err = MapSqlite(rc);
    return -1;
  }
  rc = ReadStep(uv);
  int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(uv, 0) : -1;
  sqlite3_finalize(uv);
  *err = rc == SQLITE_ROW ? ERROR_SUCCESS : MapSqlite(rc);
  return v;
}

long QuickCheck(sqlite3* db) {
  // A damaged file is refused as a whole rather than half read.
  sqlite3_stmt* chk = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &chk, nullptr);
  if (rc != SQLITE_OK) return MapSqlite(rc);
  rc = ReadStep(chk);
  std::string res = rc == SQLITE_ROW ? ColText(chk, 0) : std::string();
  sqlite3_finalize(chk);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  return res == "ok" ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

// Under the writers' lock: creates or brings up to date the schema.
long Store::SetUpLocked() {
  if (long e = Exec(wdb, "PRAGMA journal_mode=WAL")) return e;
  if (long e = Exec(wdb, "PRAGMA synchronous=NORMAL")) return e;
  if (long e = QuickCheck(wdb)) return e;
  long err = ERROR_SUCCESS;
  int64_t version = Version(wdb, &err);
  if (err) return err;
  const char* sql = nullptr;
  if (version == 0) {
    sql =
        "BEGIN IMMEDIATE;"
        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL,"
        " open_all INTEGER NOT NULL DEFAULT 0, link INTEGER NOT NULL DEFAULT 0,"
        " target INTEGER NOT NULL DEFAULT 0);"
        "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, lname);"
        "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, seq INTEGER NOT NULL,"
        " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL,"
        " data BLOB NOT NULL, sum INTEGER, PRIMARY KEY(key, lname)) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);"
        "INSERT OR IGNORE INTO keys(id, parent, name, lname, open_all)"
        " VALUES(1, 0, '', '', 0);"
        "PRAGMA user_version=2;"
        "COMMIT;";
  } else if (version == 1) {
    // Checksums are computed once, here, from the bytes as they are now.
    sql =
        "BEGIN IMMEDIATE;"
        "ALTER TABLE keys ADD COLUMN link INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE keys ADD COLUMN target INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE vals ADD COLUMN sum INTEGER;"
        "UPDATE vals SET sum=regsum(key, lname, type, data);"
        "PRAGMA user_version=2;"
        "COMMIT;";
  } else if (version != kSchemaVersion) {
    return ERROR_BADDB;
  }
  if (sql) {
    if (long e = Exec(wdb, sql)) {
      Exec(wdb, "ROLLBACK");
      return e;
    }
  }
  return ERROR_SUCCESS;
}

long Store::OpenLocked() {
  std::string verPath = path.substr(0, path.size() - 3) + ".ver";
  for (const std::string& p : {path, path + "-wal", path + "-shm", verPath}) PrepareFile(p, mode);

  // Write access to all four files, or reading only.
  readOnly = false;
  for (const std::string& p : {path, path + "-wal", path + "-shm", verPath}) {
    if (faccessat(AT_FDCWD, p.c_str(), R_OK, AT_EACCESS) != 0) {
      if (errno == ENOENT && p == path) return ERROR_FILE_NOT_FOUND;
      if (errno != ENOENT) return FromErrno(errno);
    }
    if (faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0) readOnly = true;
  }

  verFd = open(verPath.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW);
  if (verFd < 0) return FromErrno(errno);
  struct stat st {};
  if (fstat(verFd, &st) != 0) return FromErrno(errno);
  if (st.st_size < 4096) {
    if (readOnly) return ERROR_FILE_NOT_FOUND;  // never set up
    if (ftruncate(verFd, 4096) != 0) return FromErrno(errno);
  }
  void* m = mmap(nullptr, 4096, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, verFd, 0);
  if (m == MAP_FAILED) return FromErrno(errno);
  ver = static_cast<std::atomic<uint64_t>*>(m);

  if (long e = OpenConnection(path, readOnly, &rdb)) return e;
  legacy = false;
  if (!readOnly) {
    if (long e = OpenConnection(path, false, &wdb)) return e;
    sqlite3_create_function(wdb, "regsum", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlValueSum,
                            nullptr, nullptr);
    // Set-up and checks run under the writers' lock so that concurrent first
    // opens do not race on the schema.
    if (long e = LockWriters(verFd)) return e;
    long err = SetUpLocked();
    UnlockWriters(verFd);
    if (err) return err;
  } else {
    if (long e = QuickCheck(rdb)) return e;
    long err = ERROR_SUCCESS;
    int64_t version = Version(rdb, &err);
    if (err) return err;
    if (version == 0) return ERROR_FILE_NOT_FOUND;
    if (version != 1 && version != kSchemaVersion) return ERROR_BADDB;
    legacy = version == 1;
  }

  Exec(rdb, "PRAGMA query_only=1");
  std::string sumCol = legacy ? "NULL" : "sum";
  std::string linkCols = legacy ? "0, 0" : "link, target";
  std::string qVals = "SELECT type, data, " + sumCol + " FROM vals WHERE key=?1 AND lname=?2";
  std::string qChilds = "SELECT id, open_all, " + linkCols + " FROM keys WHERE parent=?1 AND lname=?2";
  std::string qEnumVals =
      "SELECT name, type, data, lname, " + sumCol + " FROM vals WHERE key=?1 ORDER BY seq LIMIT 1 OFFSET ?2";
  struct {
    sqlite3_stmt** s;
    const char* sql;
  } stmts[] = {
      {&qVal, qVals.c_str()},
      {&qKeyExists, "SELECT 1 FROM keys WHERE id=?1"},
      {&qChild, qChilds.c_str()},
      {&qEnumKey, "SELECT name FROM keys WHERE parent=?1 ORDER BY lname LIMIT 1 OFFSET ?2"},
      {&qEnumVal, qEnumVals.c_str()},
      {&qInfoKeys, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent=?1"},
      {&qInfoVals,
       "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0)"
       " FROM vals WHERE key=?1"},
  };
  for (auto& st : stmts) {
    int rc = sqlite3_prepare_v3(rdb, st.sql, -1, SQLITE_PREPARE_PERSISTENT, st.s, nullptr);
    if (rc != SQLITE_OK) return MapSqlite(rc);
  }
  return ERROR_SUCCESS;
}

long Store::Ensure() {
  if (ready.load(std::memory_order_acquire)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(openMu);
  if (ready.load(std::memory_order_relaxed)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> gw(wmu);
  std::lock_guard<std::mutex> gr(rmu);
  long e = hive->machine ? PrepareDir(hive->dir, kPublicDirMode, false) : ERROR_SUCCESS;
  if (!hive->machine) {
    // The user's folder sits in a shared sticky folder: it must be ours and
    // closed to others, or someone else could have put a hive there.
    std::string users = hive->dir.substr(0, hive->dir.rfind('/'));
    std::string reg = users.substr(0, users.rfind('/'));
    e = PrepareDir(reg, kPublicDirMode, false);
    if (!e) e = PrepareDir(users, kSharedDirMode, false);
    if (!e) e = PrepareDir(hive->dir, kPrivateDirMode, true);
  } else if (!e && this == hive->main.get()) {
    // Make the users' folder with the registry's, for accounts that may not.
    PrepareDir(hive->dir + "/users", kSharedDirMode, false);
  }
  if (!e) e = OpenLocked();
  if (e) {
    // Not remembered: a repaired or replaced file is picked up next time.
    CloseLocked();
    return e;
  }
  ready.store(true, std::memory_order_release);
  return ERROR_SUCCESS;
}

Hive* HiveFor(bool machine) {
  std::string dir = DataRoot() + "/registry";
  if (!machine) dir += "/users/" + std::to_string(geteuid());
  std::lock_guard<std::mutex> g(gHivesMu);
  auto& h = (*gHives)[dir];
  if (!h) {
    h = std::make_unique<Hive>();
    h->machine = machine;
    h->dir = dir;
    auto make = [&](const char* file, mode_t mode) {
      auto s = std::make_unique<Store>();
      s->hive = h.get();
      s->path = dir + "/" + file;
      s->mode = mode;
      return s;
    };
    if (machine) {
      h->main = make("machine.db", kPublicFileMode);
      h->open = make("machine-open.db", kSharedFileMode);
      h->prot = make("machine-protected.db", kPrivateFileMode);
    } else {
      h->main = make("user.db", kPrivateFileMode);
    }
  }
  return h.get();
}

// ---- handles ---------------------------------------------------------------

}  // namespace

struct RegKeyImpl {
  Hive* hive;
  Store* store;  // where the key's values and subkeys live
  int64_t id;
  uint32_t access;
  bool openAll;
  size_t depth;
  Store* rowStore;  // the row that names the key: a link row for a linked key
  int64_t rowId;
};

namespace {

std::mutex gHandlesMu;
std::unordered_set<RegKeyImpl*>* gHandles = new std::unordered_set<RegKeyImpl*>;

bool IsPredefined(HKEY k) { return k == HKEY_LOCAL_MACHINE || k == HKEY_CURRENT_USER; }

// Copies the handle's state; the hive it names lives as long as the process.
long Resolve(HKEY key, RegKeyImpl* out) {
  if (IsPredefined(key)) {
    Hive* h = HiveFor(key == HKEY_LOCAL_MACHINE);
    Store* s = h->main.get();
    *out = RegKeyImpl{h, s, kRootId, KEY_ALL_ACCESS, false, 0, s, kRootId};
  } else {
    std::lock_guard<std::mutex> g(gHandlesMu);
    auto it = gHandles->find(key);
    if (it == gHandles->end()) return ERROR_INVALID_HANDLE;
    *out = **it;
  }
  return out->store->Ensure();
}

HKEY NewHandle(const RegKeyImpl& k) {
  auto* h = new RegKeyImpl(k);
  std::lock_guard<std::mutex> g(gHandlesMu);
  gHandles->insert(h);
  return h;
}

bool MayWrite(const RegKeyImpl& k) { return !k.hive->machine || k.openAll || IsAdministrator(); }

// ---- cached reads ------------------------------------------------------------

std::string CacheKey(char tag, int64_t id, std::string_view lname) {
  std::string k;
  k.reserve(1 + sizeof id + lname.size());
  k.push_back(tag);
  k.append(reinterpret_cast<const char*>(&id), sizeof id);
  k.append(lname);
  return k;
}

// Runs fn(entry) on a cached entry or on one freshly read by load().
template <class Load, class Use>
long Cached(Store* h, const std::string& ck, Load load, Use use) {
  uint64_t v = h->ver->load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> g(h->cmu);
    if (h->cacheVer != v) {
      h->cache.clear();
      h->cacheVer = v;
    } else if ((v & 1) == 0) {
      auto it = h->cache.find(ck);
      if (it != h->cache.end()) return use(it->second);
    }
  }
  CacheEntry e;
  e.kind = CacheEntry::kNoKey;
  {
    std::lock_guard<std::mutex> g(h->rmu);
    if (long err = load(&e)) return err;
  }
  long r = use(e);
  if ((v & 1) == 0) {
    std::lock_guard<std::mutex> g(h->cmu);
    if (h->cacheVer == v) h->cache.emplace(ck, std::move(e));
  }
  return r;
}

// Under rmu: whether key id still exists.
long KeyExistsLocked(Store* h, int64_t id, bool* exists) {
  StmtUse u(h->qKeyExists);
  sqlite3_bind_int64(h->qKeyExists, 1, id);
  int rc = ReadStep(h->qKeyExists);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return MapSqlite(rc);
  *exists = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

// Follows parts[begin..] below key `from` of one database, as far as the
// keys exist and up to the first link into another database.
long WalkStore(Store* h, int64_t from, bool fromOpen, const std::vector<std::string>& parts, size_t begin,
               CacheEntry* out) {
  std::string lpath;
  for (size_t i = begin; i < parts.size(); ++i) {
    if (!lpath.empty()) lpath.push_back('\\');
    lpath += AsciiLower(parts[i]);
  }
  return Cached(
      h, CacheKey('k', from, lpath),
      [&](CacheEntry* e) -> long {
        e->kind = CacheEntry::kKey;
        e->id = from;
        e->openAll = fromOpen;
        e->used = 0;
        for (size_t i = begin; i < parts.size(); ++i) {
          StmtUse u(h->qChild);
          sqlite3_bind_int64(h->qChild, 1, e->id);
          BindText(h->qChild, 2, AsciiLower(parts[i]));
          int rc = ReadStep(h->qChild);
          if (rc == SQLITE_DONE) {
            e->kind = CacheEntry::kMissing;
            return ERROR_SUCCESS;
          }
          if (rc != SQLITE_ROW) return MapSqlite(rc);
          e->id = sqlite3_column_int64(h->qChild, 0);
          e->openAll = sqlite3_column_int(h->qChild, 1) != 0;
          e->used++;
          int link = sqlite3_column_int(h->qChild, 2);
          if (link != kNoLink) {
            e->kind = CacheEntry::kLink;
            e->link = link;
            e->target = sqlite3_column_int64(h->qChild, 3);
            return ERROR_SUCCESS;
          }
        }
        return ERROR_SUCCESS;
      },
      [&](const CacheEntry& e) -> long {
        *out = e;
        return ERROR_SUCCESS;
      });
}

// Resolves as much of `parts` below `from` as exists: *at is the deepest
// key found, *have the number of parts it took. Links into the other
// databases are followed; protected ones only for administrators.
long FindDeepest(const RegKeyImpl& from, const std::vector<std::string>& parts, RegKeyImpl* at,
                 size_t* have) {
  *at = from;
  size_t i = 0;
  while (i < parts.size()) {
    CacheEntry w;
    if (long e = WalkStore(at->store, at->id, at->openAll, parts, i, &w)) return e;
    if (w.used) {
      at->id = w.id;
      at->openAll = w.openAll;
      at->rowStore = at->store;
      at->rowId = w.id;
      at->depth += w.used;
      i += w.used;
    }
    if (w.kind != CacheEntry::kLink) break;
    Store* t = from.hive->Linked(w.link);
    if (!t) return ERROR_REGISTRY_CORRUPT;
    if (w.link == kProtectedLink && !IsAdministrator()) return ERROR_ACCESS_DENIED;
    if (long e = t->Ensure()) return e == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : e;
    at->store = t;
    at->id = w.target;
  }
  *have = i;
  return ERROR_SUCCESS;
}

// Finds the key at `parts` below `from` (all components must exist).
long FindKey(const RegKeyImpl& from, const std::vector<std::string>& parts, RegKeyImpl* out) {
  size_t have = 0;
  if (long e = FindDeepest(from, parts, out, &have)) return e;
  return have == parts.size() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// ---- writes ------------------------------------------------------------------

// Runs body inside one IMMEDIATE transaction, holding the store's writer
// lock and moving the change counter around it. Lock order when two stores
// are written together: machine.db first.
template <class Body>
long WriteTxn(Store* h, Body body) {
  if (h->readOnly) return ERROR_WRITE_PROTECT;
  std::lock_guard<std::mutex> g(h->wmu);
  if (long e = LockWriters(h->verFd)) return e;
  uint64_t v = h->ver->load(std::memory_order_relaxed);
  h->ver->store((v | 1) + 2, std::memory_order_seq_cst);  // odd: a change is under way
  long err = Exec(h->wdb, "BEGIN IMMEDIATE");
  if (!err) {
    err = body(h->wdb);
    if (!err) {
      err = Exec(h->wdb, "COMMIT");
      if (err) Exec(h->wdb, "ROLLBACK");
    } else {
      Exec(h->wdb, "ROLLBACK");
    }
  }
  h->ver->store(((v | 1) + 2) + 1, std::memory_order_seq_cst);  // even: settled
  UnlockWriters(h->verFd);
  return err;
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  int rc;
  Stmt(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

long KeyExistsW(sqlite3* db, int64_t id, bool* exists) {
  Stmt q(db, "SELECT 1 FROM keys WHERE id=?1");
  if (q.rc) return MapSqlite(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  int rc = sqlite3_step(q.s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return MapSqlite(rc);
  *exists = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

// Inside a write transaction of another store: a new root row for a linked
// subtree. Its name only has to be unique.
long NewSubtreeRoot(Store* t, bool openAll, int64_t* id) {
  std::random_device rd;
  std::string name = "#" + std::to_string(rd()) + "." + std::to_string(rd()) + "." + std::to_string(getpid());
  return WriteTxn(t, [&](sqlite3* db) -> long {
    Stmt ins(db, "INSERT INTO keys(parent, name, lname, open_all) VALUES(?1, ?2, ?2, ?3)");
    if (ins.rc) return MapSqlite(ins.rc);
    sqlite3_bind_int64(ins.s, 1, kSubtreeParent);
    BindText(ins.s, 2, name);
    sqlite3_bind_int(ins.s, 3, openAll ? 1 : 0);
    int rc = sqlite3_step(ins.s);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    *id = sqlite3_last_insert_rowid(db);
    return ERROR_SUCCESS;
  });
}

// Deletes the values and key rows of the subtree below (and with) `id`,
// without recursion. keepTop leaves the row of `id` itself.
long DeleteSubtree(sqlite3* db, int64_t id, bool keepTop) {
  Stmt kids(db, "SELECT id FROM keys WHERE parent=?1");
  Stmt dv(db, "DELETE FROM vals WHERE key=?1");
  Stmt dk(db, "DELETE FROM keys WHERE id=?1");
  if (kids.rc || dv.rc || dk.rc) return MapSqlite(kids.rc ? kids.rc : dv.rc ? dv.rc : dk.rc);
  std::vector<int64_t> todo{id};
  while (!todo.empty()) {
    int64_t cur = todo.back();
    todo.pop_back();
    sqlite3_reset(kids.s);
    sqlite3_bind_int64(kids.s, 1, cur);
    int rc;
    while ((rc = sqlite3_step(kids.s)) == SQLITE_ROW) todo.push_back(sqlite3_column_int64(kids.s, 0));
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    sqlite3_reset(dv.s);
    sqlite3_bind_int64(dv.s, 1, cur);
    if ((rc = sqlite3_step(dv.s)) != SQLITE_DONE) return MapSqlite(rc);
    if (cur == id && keepTop) continue;
    sqlite3_reset(dk.s);
    sqlite3_bind_int64(dk.s, 1, cur);
    if ((rc = sqlite3_step(dk.s)) != SQLITE_DONE) return MapSqlite(rc);
  }
  return ERROR_SUCCESS;
}

bool ValidName(const char* name) { return !name || strlen(name) <= kMaxValueNameLen; }

// Whether a value row read back is whole: its checksum matches, or it is a
// version-1 file read without checksums.
bool Whole(const Store* s, int64_t key, std::string_view lname, uint32_t type, const std::string& data,
           sqlite3_stmt* st, int sumCol) {
  if (sqlite3_column_type(st, sumCol) == SQLITE_NULL) return s->legacy;
  return sqlite3_column_int64(st, sumCol) == ValueSum(key, lname, type, data.data(), data.size());
}

}  // namespace

// ---- administrator predicate ---------------------------------------------------

bool IsAdministrator() {
  int o = gAdminOverride.load(std::memory_order_relaxed);
  if (o >= 0) return o != 0;
  if (const char* e = getenv("FENMARK_ADMIN"); e && (e[0] == '0' || e[0] == '1') && e[1] == 0)
    return e[0] == '1';
  return geteuid() == 0;
}

void SetAdministratorForTest(int value) { gAdminOverride.store(value < 0 ? -1 : (value ? 1 : 0)); }

// ---- keys --------------------------------------------------------------------

long RegOpenKeyEx(HKEY parent, const char* subKey, uint32_t access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  RegKeyImpl p{};
  if (long e = Resolve(parent, &p)) return e;
  std::vector<std::string> parts;
  if (long e = SplitPath(subKey, &parts)) return e;
  RegKeyImpl k{};
  if (long e = FindKey(p, parts, &k)) {
    if (e == ERROR_FILE_NOT_FOUND && !parts.empty()) {
      // Distinguish a missing key from one whose parent handle was deleted.
      bool exists = true;
      std::lock_guard<std::mutex> g(p.store->rmu);
      if (!KeyExistsLocked(p.store, p.id, &exists) && !exists) return ERROR_KEY_DELETED;
    }
    return e;
  }
  k.access = access;
  if ((access & kWriteAccess) && !MayWrite(k)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(k);
  return ERROR_SUCCESS;
}

namespace {

// Creates parts[have..] below `at`, in at's database. In machine.db a key
// created open to all becomes a link to a new subtree in machine-open.db;
// keys created on the way to it belong to their parent's class.
long CreateBelow(const RegKeyImpl& at, const std::vector<std::string>& parts, size_t have, bool openToAll,
                 bool firstTry, RegKeyImpl* made) {
  Hive* hive = at.hive;
  bool admin = IsAdministrator();
  bool linksHere = hive->machine && at.store == hive->main.get();
  *made = at;
  // A new key needs the right to change its parent.
  if (hive->machine && !admin && !at.openAll) return ERROR_ACCESS_DENIED;
  return WriteTxn(at.store, [&](sqlite3* db) -> long {
    bool exists = false;
    if (long err = KeyExistsW(db, at.id, &exists)) return err;
    if (!exists) return have == 0 && firstTry ? ERROR_KEY_DELETED : kRetry;
    Stmt find(db, "SELECT 1 FROM keys WHERE parent=?1 AND lname=?2");
    Stmt ins(db,
             "INSERT INTO keys(parent, name, lname, open_all, link, target) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (find.rc) return MapSqlite(find.rc);
    if (ins.rc) return MapSqlite(ins.rc);
    int64_t cur = at.id;
    bool open = at.openAll;
    for (size_t i = have; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      std::string l = AsciiLower(part);
      sqlite3_reset(find.s);
      sqlite3_bind_int64(find.s, 1, cur);
      BindText(find.s, 2, l);
      int rc = sqlite3_step(find.s);
      if (rc == SQLITE_ROW) return kRetry;  // made by someone else meanwhile
      if (rc != SQLITE_DONE) return MapSqlite(rc);
      // A new key needs the right to change its parent.
      if (hive->machine && !admin && !open) return ERROR_ACCESS_DENIED;
      bool last = i + 1 == parts.size();
      bool newOpen = last ? openToAll : open;
      int link = kNoLink;
      int64_t target = 0;
      // Only the key asked for becomes a link (parents of a legacy open key
      // stay rows here, so the parts after them are still found).
      if (linksHere && newOpen && last) {
        Store* t = hive->open.get();
        if (long e = t->Ensure()) return e;
        if (long e = NewSubtreeRoot(t, true, &target)) return e;
        link = kOpenLink;
      }
      sqlite3_reset(ins.s);
      sqlite3_bind_int64(ins.s, 1, cur);
      BindText(ins.s, 2, part);
      BindText(ins.s, 3, l);
      sqlite3_bind_int(ins.s, 4, newOpen ? 1 : 0);
      sqlite3_bind_int(ins.s, 5, link);
      sqlite3_bind_int64(ins.s, 6, target);
      rc = sqlite3_step(ins.s);
      if (rc != SQLITE_DONE) return MapSqlite(rc);
      cur = sqlite3_last_insert_rowid(db);
      open = newOpen;
      made->rowStore = at.store;
      made->rowId = cur;
      made->id = cur;
      if (link != kNoLink) {
        made->store = hive->open.get();
        made->id = target;
      }
    }
    made->openAll = open;
    made->depth = at.depth + (parts.size() - have);
    return ERROR_SUCCESS;
  });
}

}  // namespace

long RegCreateKeyEx(HKEY parent, const char* subKey, uint32_t access, bool openToAll, HKEY* result,
                    bool* created) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (created) *created = false;
  RegKeyImpl p{};
  if (long e = Resolve(parent, &p)) return e;
  std::vector<std::string> parts;
  if (long e = SplitPath(subKey, &parts)) return e;
  if (p.depth + parts.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;

  for (int attempt = 0;; ++attempt) {
    RegKeyImpl at{};
    size_t have = 0;
    if (long e = FindDeepest(p, parts, &at, &have)) return e;
    if (have == parts.size()) {
      at.access = access;
      if ((access & kWriteAccess) && !MayWrite(at)) return ERROR_ACCESS_DENIED;
      *result = NewHandle(at);
      return ERROR_SUCCESS;
    }
    if (!(p.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    RegKeyImpl k{};
    long e = CreateBelow(at, parts, have, openToAll, attempt == 0, &k);
    if (e == kRetry && attempt < 16) continue;
    if (e == kRetry) return ERROR_BUSY;
    if (e) return e;
    k.access = access;
    if (created) *created = true;
    *result = NewHandle(k);
    return ERROR_SUCCESS;
  }
}

long RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  RegKeyImpl* doomed = nullptr;
  {
    std::lock_guard<std::mutex> g(gHandlesMu);
    auto it = gHandles->find(key);
    if (it == gHandles->end()) return ERROR_INVALID_HANDLE;
    doomed = *it;
    gHandles->erase(it);
  }
  delete doomed;
  return ERROR_SUCCESS;
}

long RegDeleteKey(HKEY parent, const char* subKey) {
  RegKeyImpl p{};
  if (long e = Resolve(parent, &p)) return e;
  std::vector<std::string> parts;
  if (long e = SplitPath(subKey, &parts)) return e;
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = FindKey(p, parts, &k)) return e;
  if (!MayWrite(k)) return ERROR_ACCESS_DENIED;
  bool linked = k.rowStore != k.store;
  // A linked key's name is in the administrators' file.
  if (linked && !IsAdministrator()) return ERROR_ACCESS_DENIED;
  auto hasKids = [&](sqlite3* db, int64_t id) -> long {
    Stmt kids(db, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
    if (kids.rc) return MapSqlite(kids.rc);
    sqlite3_bind_int64(kids.s, 1, id);
    int rc = sqlite3_step(kids.s);
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // as Windows: subkeys first
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqlite(rc);
  };
  if (linked) {
    {
      std::lock_guard<std::mutex> g(k.store->rmu);
      StmtUse u(k.store->qInfoKeys);
      sqlite3_bind_int64(k.store->qInfoKeys, 1, k.id);
      int rc = ReadStep(k.store->qInfoKeys);
      if (rc != SQLITE_ROW) return MapSqlite(rc);
      if (sqlite3_column_int64(k.store->qInfoKeys, 0) > 0) return ERROR_ACCESS_DENIED;
    }
    long e = WriteTxn(k.rowStore, [&](sqlite3* db) -> long {
      Stmt dk(db, "DELETE FROM keys WHERE id=?1");
      if (dk.rc) return MapSqlite(dk.rc);
      sqlite3_bind_int64(dk.s, 1, k.rowId);
      int rc = sqlite3_step(dk.s);
      if (rc != SQLITE_DONE) return MapSqlite(rc);
      return sqlite3_changes(db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
    if (e) return e;
    // The subtree's rows go after the link: a crash between leaves an
    // unreachable root row, never a dangling link.
    WriteTxn(k.store, [&](sqlite3* db) -> long { return DeleteSubtree(db, k.id, false); });
    return ERROR_SUCCESS;
  }
  return WriteTxn(k.store, [&](sqlite3* db) -> long {
    if (long e = hasKids(db, k.id)) return e;
    Stmt dv(db, "DELETE FROM vals WHERE key=?1");
    Stmt dk(db, "DELETE FROM keys WHERE id=?1");
    if (dv.rc) return MapSqlite(dv.rc);
    if (dk.rc) return MapSqlite(dk.rc);
    sqlite3_bind_int64(dv.s, 1, k.id);
    sqlite3_bind_int64(dk.s, 1, k.id);
    int rc;
    if ((rc = sqlite3_step(dv.s)) != SQLITE_DONE) return MapSqlite(rc);
    if ((rc = sqlite3_step(dk.s)) != SQLITE_DONE) return MapSqlite(rc);
    // Deleted by someone else since we looked it up.
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
}

long RegProtectKey(HKEY key) {
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  Hive* hive = k.hive;
  if (!hive->machine || IsPredefined(key) || k.id == kRootId) return ERROR_INVALID_PARAMETER;
  if (!IsAdministrator()) return ERROR_ACCESS_DENIED;
  if (k.store == hive->prot.get()) return ERROR_SUCCESS;
  // Below a key open to all anyone could unlink it again: refused.
  if (k.store != hive->main.get()) return ERROR_ACCESS_DENIED;
  Store* prot = hive->prot.get();
  if (long e = prot->Ensure()) return e;

  struct Node {
    int64_t id, parent;
    std::string name, lname;
    bool openAll;
  };
  struct Val {
    int64_t key, seq;
    std::string name, lname;
    uint32_t type;
    std::string data;
  };
  return WriteTxn(k.store, [&](sqlite3* db) -> long {
    // The subtree as it is now, breadth first, without recursion.
    std::vector<Node> nodes;
    std::vector<Val> vals;
    {
      Stmt top(db, "SELECT open_all, link FROM keys WHERE id=?1");
      Stmt kids(db, "SELECT id, name, lname, open_all, link FROM keys WHERE parent=?1");
      Stmt vs(db, "SELECT seq, name, lname, type, data, sum FROM vals WHERE key=?1 ORDER BY seq");
      if (top.rc || kids.rc || vs.rc) return MapSqlite(top.rc ? top.rc : kids.rc ? kids.rc : vs.rc);
      sqlite3_bind_int64(top.s, 1, k.id);
      int rc = sqlite3_step(top.s);
      if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
      if (rc != SQLITE_ROW) return MapSqlite(rc);
      if (sqlite3_column_int(top.s, 1) != kNoLink) return ERROR_ACCESS_DENIED;
      nodes.push_back(Node{k.id, 0, "", "", sqlite3_column_int(top.s, 0) != 0});
      for (size_t i = 0; i < nodes.size(); ++i) {
        int64_t id = nodes[i].id;
        sqlite3_reset(kids.s);
        sqlite3_bind_int64(kids.s, 1, id);
        while ((rc = sqlite3_step(kids.s)) == SQLITE_ROW) {
          // Keys open to all keep living where everyone may write them.
          if (sqlite3_column_int(kids.s, 4) != kNoLink) return ERROR_ACCESS_DENIED;
          nodes.push_back(Node{sqlite3_column_int64(kids.s, 0), id, ColText(kids.s, 1), ColText(kids.s, 2),
                               sqlite3_column_int(kids.s, 3) != 0});
        }
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        sqlite3_reset(vs.s);
        sqlite3_bind_int64(vs.s, 1, id);
        while ((rc = sqlite3_step(vs.s)) == SQLITE_ROW) {
          Val v{id,
                sqlite3_column_int64(vs.s, 0),
                ColText(vs.s, 1),
                ColText(vs.s, 2),
                static_cast<uint32_t>(sqlite3_column_int64(vs.s, 3)),
                ColBlob(vs.s, 4)};
          // A damaged value is not carried over as if it were good.
          if (!Whole(k.store, id, v.lname, v.type, v.data, vs.s, 5)) return ERROR_REGISTRY_CORRUPT;
          vals.push_back(std::move(v));
        }
        if (rc != SQLITE_DONE) return MapSqlite(rc);
      }
    }
    // Copied first, unlinked second: a crash between leaves the key as it
    // was and an unreachable copy.
    int64_t newRoot = 0;
    if (long e = NewSubtreeRoot(prot, nodes[0].openAll, &newRoot)) return e;
    long e = WriteTxn(prot, [&](sqlite3* pdb) -> long {
      std::unordered_map<int64_t, int64_t> ids{{k.id, newRoot}};
      Stmt ins(pdb, "INSERT INTO keys(parent, name, lname, open_all) VALUES(?1, ?2, ?3, ?4)");
      Stmt iv(pdb,
              "INSERT INTO vals(key, seq, name, lname, type, data, sum) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      if (ins.rc || iv.rc) return MapSqlite(ins.rc ? ins.rc : iv.rc);
      for (size_t i = 1; i < nodes.size(); ++i) {
        sqlite3_reset(ins.s);
        sqlite3_bind_int64(ins.s, 1, ids[nodes[i].parent]);
        BindText(ins.s, 2, nodes[i].name);
        BindText(ins.s, 3, nodes[i].lname);
        sqlite3_bind_int(ins.s, 4, nodes[i].openAll ? 1 : 0);
        int rc = sqlite3_step(ins.s);
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        ids[nodes[i].id] = sqlite3_last_insert_rowid(pdb);
      }
      for (const Val& v : vals) {
        int64_t to = ids[v.key];
        sqlite3_reset(iv.s);
        sqlite3_bind_int64(iv.s, 1, to);
        sqlite3_bind_int64(iv.s, 2, v.seq);
        BindText(iv.s, 3, v.name);
        BindText(iv.s, 4, v.lname);
        sqlite3_bind_int64(iv.s, 5, v.type);
        sqlite3_bind_blob(iv.s, 6, v.data.data(), static_cast<int>(v.data.size()), SQLITE_STATIC);
        sqlite3_bind_int64(iv.s, 7, ValueSum(to, v.lname, v.type, v.data.data(), v.data.size()));
        int rc = sqlite3_step(iv.s);
        if (rc != SQLITE_DONE) return MapSqlite(rc);
      }
      return ERROR_SUCCESS;
    });
    if (e) return e;
    if (long err = DeleteSubtree(db, k.id, true)) return err;
    Stmt up(db, "UPDATE keys SET link=?2, target=?3 WHERE id=?1");
    if (up.rc) return MapSqlite(up.rc);
    sqlite3_bind_int64(up.s, 1, k.id);
    sqlite3_bind_int(up.s, 2, kProtectedLink);
    sqlite3_bind_int64(up.s, 3, newRoot);
    int rc = sqlite3_step(up.s);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqlite(rc);
  });
}

long RegResetKeyOpenToAll(const char* subKey) {
  if (!IsAdministrator()) return ERROR_ACCESS_DENIED;
  Hive* hive = HiveFor(true);
  Store* main = hive->main.get();
  if (long e = main->Ensure()) return e;
  std::vector<std::string> parts;
  if (long e = SplitPath(subKey, &parts)) return e;
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  // Only the administrators' file is read: the open file may be damaged or
  // held by anyone, and nothing in it is needed.
  CacheEntry w;
  if (long e = WalkStore(main, kRootId, false, parts, 0, &w)) return e;
  if (w.kind == CacheEntry::kMissing) return ERROR_FILE_NOT_FOUND;
  // A key whose name lies in another file (below a link) has no row here.
  if (w.used != parts.size()) return ERROR_ACCESS_DENIED;
  bool linked = w.kind == CacheEntry::kLink;
  if (linked && w.link != kOpenLink) return ERROR_INVALID_PARAMETER;
  if (!linked && !w.openAll) return ERROR_SUCCESS;
  // The subtree a link led to stays behind in the open file, reached by
  // nothing: clearing it would wait on a lock anyone may hold.
  return WriteTxn(main, [&](sqlite3* db) -> long {
    if (!linked) {
      // A key of the earlier layout: open, but in this file. What was written
      // while it was open is not kept.
      if (long e = DeleteSubtree(db, w.id, true)) return e;
    }
    Stmt up(db, "UPDATE keys SET open_all=0, link=0, target=0 WHERE id=?1 AND link=?2");
    if (up.rc) return MapSqlite(up.rc);
    sqlite3_bind_int64(up.s, 1, w.id);
    sqlite3_bind_int(up.s, 2, linked ? kOpenLink : kNoLink);
    int rc = sqlite3_step(up.s);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    return sqlite3_changes(db) == 0 ? ERROR_KEY_DELETED : ERROR_SUCCESS;
  });
}

long RegIsKeyOpenToAll(HKEY key, bool* open) {
  if (!open) return ERROR_INVALID_PARAMETER;
  *open = false;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  *open = k.hive->machine && (k.openAll || k.store == k.hive->open.get());
  return ERROR_SUCCESS;
}

// ---- values ------------------------------------------------------------------

long RegQueryValueEx(HKEY key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Store* h = k.store;
  std::string lname = AsciiLower(name ? name : "");
  return Cached(
      h, CacheKey('v', k.id, lname),
      [&](CacheEntry* e) -> long {
        StmtUse u(h->qVal);
        sqlite3_bind_int64(h->qVal, 1, k.id);
        BindText(h->qVal, 2, lname);
        int rc = ReadStep(h->qVal);
        if (rc == SQLITE_ROW) {
          e->kind = CacheEntry::kValue;
          e->type = static_cast<uint32_t>(sqlite3_column_int64(h->qVal, 0));
          e->data = ColBlob(h->qVal, 1);
          if (!Whole(h, k.id, lname, e->type, e->data, h->qVal, 2)) return ERROR_REGISTRY_CORRUPT;
          return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        bool exists = false;
        if (long err = KeyExistsLocked(h, k.id, &exists)) return err;
        e->kind = exists ? CacheEntry::kNoValue : CacheEntry::kNoKey;
        return ERROR_SUCCESS;
      },
      [&](const CacheEntry& e) -> long {
        if (e.kind == CacheEntry::kNoKey) return ERROR_KEY_DELETED;
        if (e.kind != CacheEntry::kValue) return ERROR_FILE_NOT_FOUND;
        uint32_t need = static_cast<uint32_t>(e.data.size());
        if (type) *type = e.type;
        if (data) {
          if (*size < need) {
            *size = need;
            return ERROR_MORE_DATA;
          }
          std::copy_n(e.data.data(), need, data);  // bytes, no string
        }
        if (size) *size = need;
        return ERROR_SUCCESS;
      });
}

long RegSetValueEx(HKEY key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  if ((!data && size) || size > uint32_t(INT32_MAX)) return ERROR_INVALID_PARAMETER;
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_SET_VALUE) || !MayWrite(k)) return ERROR_ACCESS_DENIED;
  std::string nm = name ? name : "";
  std::string lname = AsciiLower(nm);
  const void* bytes = data ? static_cast<const void*>(data) : "";
  int64_t sum = ValueSum(k.id, lname, type, bytes, size);
  return WriteTxn(k.store, [&](sqlite3* db) -> long {
    bool exists = false;
    if (long err = KeyExistsW(db, k.id, &exists)) return err;
    if (!exists) return ERROR_KEY_DELETED;
    // An existing value keeps its first spelling and its place in the order.
    Stmt up(db, "UPDATE vals SET type=?3, data=?4, sum=?5 WHERE key=?1 AND lname=?2");
    if (up.rc) return MapSqlite(up.rc);
    sqlite3_bind_int64(up.s, 1, k.id);
    BindText(up.s, 2, lname);
    sqlite3_bind_int64(up.s, 3, type);
    sqlite3_bind_blob(up.s, 4, bytes, static_cast<int>(size), SQLITE_STATIC);
    sqlite3_bind_int64(up.s, 5, sum);
    int rc = sqlite3_step(up.s);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
    Stmt ins(db,
             "INSERT INTO vals(key, seq, name, lname, type, data, sum) VALUES(?1,"
             " (SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key=?1), ?2, ?3, ?4, ?5, ?6)");
    if (ins.rc) return MapSqlite(ins.rc);
    sqlite3_bind_int64(ins.s, 1, k.id);
    BindText(ins.s, 2, nm);
    BindText(ins.s, 3, lname);
    sqlite3_bind_int64(ins.s, 4, type);
    sqlite3_bind_blob(ins.s, 5, bytes, static_cast<int>(size), SQLITE_STATIC);
    sqlite3_bind_int64(ins.s, 6, sum);
    rc = sqlite3_step(ins.s);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqlite(rc);
  });
}

long RegDeleteValue(HKEY key, const char* name) {
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_SET_VALUE) || !MayWrite(k)) return ERROR_ACCESS_DENIED;
  std::string lname = AsciiLower(name ? name : "");
  return WriteTxn(k.store, [&](sqlite3* db) -> long {
    Stmt del(db, "DELETE FROM vals WHERE key=?1 AND lname=?2");
    if (del.rc) return MapSqlite(del.rc);
    sqlite3_bind_int64(del.s, 1, k.id);
    BindText(del.s, 2, lname);
    int rc = sqlite3_step(del.s);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
    bool exists = false;
    if (long err = KeyExistsW(db, k.id, &exists)) return err;
    return exists ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  });
}

// ---- enumeration ---------------------------------------------------------------

namespace {

// After an enumeration ran past the end: 259, or 1018 when the key is gone.
long EndOrDeleted(Store* h, int64_t id) {
  bool exists = false;
  if (long err = KeyExistsLocked(h, id, &exists)) return err;
  return exists ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
}

}  // namespace

long RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* nameLen) {
  if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Store* h = k.store;
  std::lock_guard<std::mutex> g(h->rmu);
  StmtUse u(h->qEnumKey);
  sqlite3_bind_int64(h->qEnumKey, 1, k.id);
  sqlite3_bind_int64(h->qEnumKey, 2, index);
  int rc = ReadStep(h->qEnumKey);
  if (rc == SQLITE_DONE) return EndOrDeleted(h, k.id);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  std::string n = ColText(h->qEnumKey, 0);
  if (n.size() + 1 > *nameLen) return ERROR_MORE_DATA;
  memcpy(name, n.c_str(), n.size() + 1);
  *nameLen = static_cast<uint32_t>(n.size());
  return ERROR_SUCCESS;
}

long RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type, uint8_t* data,
                  uint32_t* dataLen) {
  if (!name || !nameLen || (data && !dataLen)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Store* h = k.store;
  std::lock_guard<std::mutex> g(h->rmu);
  StmtUse u(h->qEnumVal);
  sqlite3_bind_int64(h->qEnumVal, 1, k.id);
  sqlite3_bind_int64(h->qEnumVal, 2, index);
  int rc = ReadStep(h->qEnumVal);
  if (rc == SQLITE_DONE) return EndOrDeleted(h, k.id);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  std::string n = ColText(h->qEnumVal, 0);
  std::string d = ColBlob(h->qEnumVal, 2);
  uint32_t t = static_cast<uint32_t>(sqlite3_column_int64(h->qEnumVal, 1));
  if (!Whole(h, k.id, ColText(h->qEnumVal, 3), t, d, h->qEnumVal, 4)) return ERROR_REGISTRY_CORRUPT;
  uint32_t need = static_cast<uint32_t>(d.size());
  if (n.size() + 1 > *nameLen) return ERROR_MORE_DATA;
  if (data && *dataLen < need) {
    *dataLen = need;
    return ERROR_MORE_DATA;
  }
  memcpy(name, n.c_str(), n.size() + 1);
  *nameLen = static_cast<uint32_t>(n.size());
  if (type) *type = t;
  if (data) std::copy_n(d.data(), need, data);  // bytes, no string
  if (dataLen) *dataLen = need;
  return ERROR_SUCCESS;
}

long RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* maxSubKeyLen, uint32_t* values,
                     uint32_t* maxValueNameLen, uint32_t* maxValueLen) {
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Store* h = k.store;
  std::lock_guard<std::mutex> g(h->rmu);
  bool exists = false;
  if (long err = KeyExistsLocked(h, k.id, &exists)) return err;
  if (!exists) return ERROR_KEY_DELETED;
  {
    StmtUse u(h->qInfoKeys);
    sqlite3_bind_int64(h->qInfoKeys, 1, k.id);
    int rc = ReadStep(h->qInfoKeys);
    if (rc != SQLITE_ROW) return MapSqlite(rc);
    if (subKeys) *subKeys = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoKeys, 0));
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoKeys, 1));
  }
  StmtUse u(h->qInfoVals);
  sqlite3_bind_int64(h->qInfoVals, 1, k.id);
  int rc = ReadStep(h->qInfoVals);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  if (values) *values = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 0));
  if (maxValueNameLen) *maxValueNameLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 1));
  if (maxValueLen) *maxValueLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 2));
  return ERROR_SUCCESS;
}

std::string RegHivePath(HKEY root) {
  if (!IsPredefined(root)) return {};
  return HiveFor(root == HKEY_LOCAL_MACHINE)->main->path;
}

}  // namespace plat
