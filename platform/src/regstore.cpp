// The registry's database files: their folders and modes, connections,
// schema, the writers' lock and the change counter, and the hives.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plat/fnv.h"
#include "plat/process.h"
#include "regstore.h"

namespace plat {
namespace reg {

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

namespace {

std::mutex gHivesMu;
std::map<std::string, std::unique_ptr<Hive>>* gHives = new std::map<std::string, std::unique_ptr<Hive>>;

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

}  // namespace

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

namespace {

// A folder of the caller's: a real folder (no link), owned by the caller.
bool MyFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// The index n of "<base>.<n>" (n > 0, no leading zero); 0 for other names.
uint64_t SeriesIndex(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.')
    return 0;
  std::string_view digits = name.substr(base.size() + 1);
  constexpr size_t kMaxDigits = 18;  // fits in 64 bits
  if (digits.size() > kMaxDigits || digits[0] == '0') return 0;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// The caller's own folder in the users' folder (sticky, so nobody can take
// one away from its owner): "<uid>" when the caller owns it, else the lowest
// "<uid>.<n>" it owns, else the first of those names that is free, made now.
// A folder someone else made under one of these names is never used. The
// lowest name wins so that a squatter who removes its folder later cannot
// hand the account a fresh, empty hive beside its own.
long OwnFolder(const std::string& users, std::string* out) {
  const std::string base = std::to_string(geteuid());
  *out = users + "/" + base;
  if (MyFolder(*out)) return PrepareDir(*out, kPrivateDirMode, true);
  uint64_t lowest = 0;
  if (DIR* d = opendir(users.c_str())) {
    while (const dirent* e = readdir(d)) {
      uint64_t n = SeriesIndex(e->d_name, base);
      if (n && (!lowest || n < lowest) && MyFolder(users + "/" + e->d_name)) lowest = n;
    }
    closedir(d);
  }
  if (lowest) {
    *out = users + "/" + base + "." + std::to_string(lowest);
    return PrepareDir(*out, kPrivateDirMode, true);
  }
  // Ends: each name tried is either free or one more entry someone made.
  for (uint64_t n = 0;; ++n) {
    *out = users + "/" + base + (n ? "." + std::to_string(n) : std::string());
    if (mkdir(out->c_str(), kPrivateDirMode) == 0 || (errno == EEXIST && MyFolder(*out)))
      return PrepareDir(*out, kPrivateDirMode, true);
    // Cannot be made: answered as for any folder that cannot be made.
    if (errno != EEXIST) return PrepareDir(*out, kPrivateDirMode, true);
  }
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

void EraseLeftovers(Store* h) {
  // The private files (the protected one, the accounts' own) only their
  // owner reads: what was deleted there may stay until SQLite reuses it.
  if ((h->mode & S_IROTH) == 0) return;
  std::atomic<uint64_t>& owed = h->ver[kOwedCutWord];
  if (!h->erased && owed.load(std::memory_order_acquire) == 0) return;
  owed.store(1, std::memory_order_release);
  sqlite3_busy_timeout(h->wdb, h->erased ? kEraseWaitMs : 0);
  const int rc = sqlite3_wal_checkpoint_v2(h->wdb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(h->wdb, kBusyTimeoutMs);
  if (rc == SQLITE_OK) owed.store(0, std::memory_order_release);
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
  // Synchronised at every commit: a value the store acknowledged outlives a
  // power failure too.
  if (long e = Exec(wdb, "PRAGMA synchronous=FULL")) return e;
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
    // Deleted bytes are overwritten with zeros, not left in free space for
    // whoever may read the file (EraseLeftovers).
    if (long e = Exec(wdb, "PRAGMA secure_delete=ON")) return e;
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
  // Where keys live is only taken from a file nobody else may write: a link
  // planted in a file anyone may write could lead anywhere, even round in
  // a loop.
  struct stat fst {};
  followLinks = !legacy && hive->machine && this == hive->main.get() && stat(path.c_str(), &fst) == 0 &&
                (fst.st_mode & kOthersWrite) == 0 && (fst.st_uid == 0 || fst.st_uid == geteuid());

  Exec(rdb, "PRAGMA query_only=1");
  std::string sumCol = legacy ? "NULL" : "sum";
  std::string linkCols = followLinks ? "link, target" : "0, 0";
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
      {&qEnumKey, "SELECT name, id FROM keys WHERE parent=?1 ORDER BY lname LIMIT 1 OFFSET ?2"},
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
    // The user's folder sits in a shared sticky folder: only one the account
    // owns is its own, or someone else could have put a hive there.
    std::string users = hive->dir.substr(0, hive->dir.rfind('/'));
    std::string reg = users.substr(0, users.rfind('/'));
    e = PrepareDir(reg, kPublicDirMode, false);
    if (!e) e = PrepareDir(users, kSharedDirMode, false);
    std::string own;
    if (!e) e = OwnFolder(users, &own);
    if (!e) path = own + "/user.db";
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

}  // namespace reg

}  // namespace plat
