// The registry store. One SQLite database (WAL) per hive below the data root:
// <root>/registry/machine.db and <root>/registry/user-<uid>.db.
//
// Reads are served from a per-process cache that is validated against a
// change counter kept in a small shared file beside the database
// (<hive>.ver, mapped into every process). Writers serialise on an flock of
// that file, make the counter odd before their transaction and even after
// it; readers never cache while it is odd. A writer that dies mid-way leaves
// it odd, which only turns caching off until the next writer completes, so a
// crash can never leave a stale cache behind.
#include "plat/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plat/error.h"
#include "plat/process.h"

namespace plat {

namespace {

constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kMaxValueNameLen = 16383;
constexpr int kSchemaVersion = 1;
constexpr int64_t kRootId = 1;
constexpr uint32_t kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

long MapSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_CORRUPT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA: return ERROR_BADDB;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISUSE: return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    default: return ERROR_GEN_FAILURE;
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
    out->emplace_back(part);
    pos = next + 1;
  }
  return ERROR_SUCCESS;
}

// What the cache remembers: a value, a missing value, a missing key, or a
// resolved key path.
struct CacheEntry {
  enum Kind { kValue, kNoValue, kNoKey, kKey } kind = kNoKey;
  uint32_t type = 0;
  int64_t id = 0;
  bool openAll = false;
  std::string data;
};

struct Hive {
  std::string path;
  bool machine = false;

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
  void CloseLocked();
};

std::mutex gHivesMu;
std::map<std::string, std::unique_ptr<Hive>>* gHives = new std::map<std::string, std::unique_ptr<Hive>>;
std::atomic<int> gAdminOverride{-1};

long Exec(sqlite3* db, const char* sql) {
  return MapSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

long OpenConnection(const std::string& path, sqlite3** out) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return MapSqlite(rc);
  }
  sqlite3_extended_result_codes(db, 0);
  // Other processes' writes are short; wait for them rather than fail.
  sqlite3_busy_timeout(db, 30000);
  *out = db;
  return ERROR_SUCCESS;
}

void Hive::CloseLocked() {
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

// Creates a file with the hive's mode when missing.
long CreateFileWithMode(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    fchmod(fd, mode);  // not narrowed by the umask
    close(fd);
    return ERROR_SUCCESS;
  }
  if (errno == EEXIST) return ERROR_SUCCESS;
  return static_cast<long>(Win32FromErrno(errno));
}

long Hive::OpenLocked() {
  // The machine hive is shared by every account (keys open to all must be
  // writable by them); the store itself enforces who may write what.
  mode_t mode = machine ? 0666 : 0600;
  std::string dir = path.substr(0, path.rfind('/'));
  if (mkdir(dir.c_str(), 01777) == 0) {
    chmod(dir.c_str(), 01777);
  } else if (errno != EEXIST) {
    return static_cast<long>(Win32FromErrno(errno));
  }
  if (long e = CreateFileWithMode(path, mode)) return e;
  std::string verPath = path.substr(0, path.size() - 3) + ".ver";
  if (long e = CreateFileWithMode(verPath, mode)) return e;

  verFd = open(verPath.c_str(), O_RDWR | O_CLOEXEC);
  if (verFd < 0) return static_cast<long>(Win32FromErrno(errno));
  struct stat st {};
  if (fstat(verFd, &st) != 0) return static_cast<long>(Win32FromErrno(errno));
  if (st.st_size < 4096 && ftruncate(verFd, 4096) != 0) return static_cast<long>(Win32FromErrno(errno));
  void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, verFd, 0);
  if (m == MAP_FAILED) return static_cast<long>(Win32FromErrno(errno));
  ver = static_cast<std::atomic<uint64_t>*>(m);

  if (long e = OpenConnection(path, &wdb)) return e;
  if (long e = OpenConnection(path, &rdb)) return e;

  // Set-up and checks run under the writers' lock so that concurrent first
  // opens do not race on the schema.
  while (flock(verFd, LOCK_EX) != 0)
    if (errno != EINTR) return static_cast<long>(Win32FromErrno(errno));
  long err = [&]() -> long {
    if (long e = Exec(wdb, "PRAGMA journal_mode=WAL")) return e;
    if (long e = Exec(wdb, "PRAGMA synchronous=NORMAL")) return e;
    // A damaged file is refused as a whole rather than half read.
    sqlite3_stmt* chk = nullptr;
    int rc = sqlite3_prepare_v2(wdb, "PRAGMA quick_check(1)", -1, &chk, nullptr);
    if (rc != SQLITE_OK) return MapSqlite(rc);
    rc = sqlite3_step(chk);
    std::string res = rc == SQLITE_ROW ? ColText(chk, 0) : std::string();
    sqlite3_finalize(chk);
    if (rc != SQLITE_ROW) return MapSqlite(rc);
    if (res != "ok") return ERROR_REGISTRY_CORRUPT;

    sqlite3_stmt* uv = nullptr;
    rc = sqlite3_prepare_v2(wdb, "PRAGMA user_version", -1, &uv, nullptr);
    if (rc != SQLITE_OK) return MapSqlite(rc);
    rc = sqlite3_step(uv);
    int version = rc == SQLITE_ROW ? sqlite3_column_int(uv, 0) : -1;
    sqlite3_finalize(uv);
    if (version == 0) {
      if (long e = Exec(wdb,
                        "BEGIN IMMEDIATE;"
                        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                        " parent INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL,"
                        " open_all INTEGER NOT NULL DEFAULT 0);"
                        "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, lname);"
                        "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, seq INTEGER NOT NULL,"
                        " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL,"
                        " data BLOB NOT NULL, PRIMARY KEY(key, lname)) WITHOUT ROWID;"
                        "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);"
                        "INSERT OR IGNORE INTO keys(id, parent, name, lname, open_all)"
                        " VALUES(1, 0, '', '', 0);"
                        "PRAGMA user_version=1;"
                        "COMMIT;")) {
        Exec(wdb, "ROLLBACK");
        return e;
      }
    } else if (version != kSchemaVersion) {
      return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
  }();
  flock(verFd, LOCK_UN);
  if (err) return err;

  Exec(rdb, "PRAGMA query_only=1");
  struct {
    sqlite3_stmt** s;
    const char* sql;
  } stmts[] = {
      {&qVal, "SELECT type, data FROM vals WHERE key=?1 AND lname=?2"},
      {&qKeyExists, "SELECT 1 FROM keys WHERE id=?1"},
      {&qChild, "SELECT id, open_all FROM keys WHERE parent=?1 AND lname=?2"},
      {&qEnumKey, "SELECT name FROM keys WHERE parent=?1 ORDER BY lname LIMIT 1 OFFSET ?2"},
      {&qEnumVal, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY seq LIMIT 1 OFFSET ?2"},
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

long Hive::Ensure() {
  if (ready.load(std::memory_order_acquire)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(openMu);
  if (ready.load(std::memory_order_relaxed)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> gw(wmu);
  std::lock_guard<std::mutex> gr(rmu);
  long e = OpenLocked();
  if (e) {
    // Not remembered: a repaired or replaced file is picked up next time.
    CloseLocked();
    return e;
  }
  ready.store(true, std::memory_order_release);
  return ERROR_SUCCESS;
}

Hive* HiveFor(bool machine) {
  std::string path = DataRoot() + "/registry/" +
                     (machine ? std::string("machine.db") : "user-" + std::to_string(geteuid()) + ".db");
  std::lock_guard<std::mutex> g(gHivesMu);
  auto& h = (*gHives)[path];
  if (!h) {
    h = std::make_unique<Hive>();
    h->path = path;
    h->machine = machine;
  }
  return h.get();
}

// ---- handles ---------------------------------------------------------------

}  // namespace

struct RegKeyImpl {
  Hive* hive;
  int64_t id;
  uint32_t access;
  bool openAll;
};

namespace {

std::mutex gHandlesMu;
std::unordered_set<RegKeyImpl*>* gHandles = new std::unordered_set<RegKeyImpl*>;

bool IsPredefined(HKEY k) { return k == HKEY_LOCAL_MACHINE || k == HKEY_CURRENT_USER; }

// Copies the handle's state; the hive it names lives as long as the process.
long Resolve(HKEY key, RegKeyImpl* out) {
  if (IsPredefined(key)) {
    *out = RegKeyImpl{HiveFor(key == HKEY_LOCAL_MACHINE), kRootId, KEY_ALL_ACCESS, false};
  } else {
    std::lock_guard<std::mutex> g(gHandlesMu);
    auto it = gHandles->find(key);
    if (it == gHandles->end()) return ERROR_INVALID_HANDLE;
    *out = **it;
  }
  return out->hive->Ensure();
}

HKEY NewHandle(const RegKeyImpl& k) {
  auto* h = new RegKeyImpl(k);
  std::lock_guard<std::mutex> g(gHandlesMu);
  gHandles->insert(h);
  return h;
}

bool MayWrite(const RegKeyImpl& k) {
  return !k.hive->machine || k.openAll || IsAdministrator();
}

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
long Cached(Hive* h, const std::string& ck, Load load, Use use) {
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
long KeyExistsLocked(Hive* h, int64_t id, bool* exists) {
  StmtUse u(h->qKeyExists);
  sqlite3_bind_int64(h->qKeyExists, 1, id);
  int rc = sqlite3_step(h->qKeyExists);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return MapSqlite(rc);
  *exists = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

// Finds the key at `parts` below `from` (all components must exist).
long FindKey(const RegKeyImpl& from, const std::vector<std::string>& parts, int64_t* id, bool* openAll) {
  *id = from.id;
  *openAll = from.openAll;
  if (parts.empty()) return ERROR_SUCCESS;
  std::string lpath;
  for (const auto& p : parts) {
    if (!lpath.empty()) lpath.push_back('\\');
    lpath += Lower(p);
  }
  Hive* h = from.hive;
  return Cached(
      h, CacheKey('k', from.id, lpath),
      [&](CacheEntry* e) -> long {
        int64_t cur = from.id;
        bool open = from.openAll;
        for (const auto& p : parts) {
          StmtUse u(h->qChild);
          sqlite3_bind_int64(h->qChild, 1, cur);
          BindText(h->qChild, 2, Lower(p));
          int rc = sqlite3_step(h->qChild);
          if (rc == SQLITE_DONE) {
            e->kind = CacheEntry::kNoKey;
            return ERROR_SUCCESS;
          }
          if (rc != SQLITE_ROW) return MapSqlite(rc);
          cur = sqlite3_column_int64(h->qChild, 0);
          open = sqlite3_column_int(h->qChild, 1) != 0;
        }
        e->kind = CacheEntry::kKey;
        e->id = cur;
        e->openAll = open;
        return ERROR_SUCCESS;
      },
      [&](const CacheEntry& e) -> long {
        if (e.kind != CacheEntry::kKey) return ERROR_FILE_NOT_FOUND;
        *id = e.id;
        *openAll = e.openAll;
        return ERROR_SUCCESS;
      });
}

// ---- writes ------------------------------------------------------------------

// Runs body inside one IMMEDIATE transaction, holding the hive's writer
// lock and moving the change counter around it.
template <class Body>
long WriteTxn(Hive* h, Body body) {
  std::lock_guard<std::mutex> g(h->wmu);
  while (flock(h->verFd, LOCK_EX) != 0)
    if (errno != EINTR) return static_cast<long>(Win32FromErrno(errno));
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
  flock(h->verFd, LOCK_UN);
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

bool ValidName(const char* name) { return !name || strlen(name) <= kMaxValueNameLen; }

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
  int64_t id;
  bool openAll;
  if (long e = FindKey(p, parts, &id, &openAll)) {
    if (e == ERROR_FILE_NOT_FOUND && !parts.empty()) {
      // Distinguish a missing key from one whose parent handle was deleted.
      bool exists = true;
      std::lock_guard<std::mutex> g(p.hive->rmu);
      if (!KeyExistsLocked(p.hive, p.id, &exists) && !exists) return ERROR_KEY_DELETED;
    }
    return e;
  }
  RegKeyImpl k{p.hive, id, access, openAll};
  if ((access & kWriteAccess) && !MayWrite(k)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(k);
  return ERROR_SUCCESS;
}

long RegCreateKeyEx(HKEY parent, const char* subKey, uint32_t access, bool openToAll, HKEY* result,
                    bool* created) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (created) *created = false;
  RegKeyImpl p{};
  if (long e = Resolve(parent, &p)) return e;
  std::vector<std::string> parts;
  if (long e = SplitPath(subKey, &parts)) return e;

  int64_t id;
  bool openAll;
  bool made = false;
  long e = FindKey(p, parts, &id, &openAll);
  if (e == ERROR_FILE_NOT_FOUND) {
    if (!(p.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool admin = IsAdministrator();
    e = WriteTxn(p.hive, [&](sqlite3* db) -> long {
      bool exists = false;
      if (long err = KeyExistsW(db, p.id, &exists)) return err;
      if (!exists) return ERROR_KEY_DELETED;
      Stmt find(db, "SELECT id, open_all FROM keys WHERE parent=?1 AND lname=?2");
      Stmt ins(db, "INSERT INTO keys(parent, name, lname, open_all) VALUES(?1, ?2, ?3, ?4)");
      if (find.rc) return MapSqlite(find.rc);
      if (ins.rc) return MapSqlite(ins.rc);
      int64_t cur = p.id;
      bool open = p.openAll;
      for (const auto& part : parts) {
        std::string l = Lower(part);
        sqlite3_reset(find.s);
        sqlite3_bind_int64(find.s, 1, cur);
        BindText(find.s, 2, l);
        int rc = sqlite3_step(find.s);
        if (rc == SQLITE_ROW) {
          cur = sqlite3_column_int64(find.s, 0);
          open = sqlite3_column_int(find.s, 1) != 0;
          made = false;
          continue;
        }
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        // A new key needs the right to change its parent.
        if (p.hive->machine && !admin && !open) return ERROR_ACCESS_DENIED;
        sqlite3_reset(ins.s);
        sqlite3_bind_int64(ins.s, 1, cur);
        BindText(ins.s, 2, part);
        BindText(ins.s, 3, l);
        sqlite3_bind_int(ins.s, 4, openToAll ? 1 : 0);
        rc = sqlite3_step(ins.s);
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        cur = sqlite3_last_insert_rowid(db);
        open = openToAll;
        made = true;
      }
      id = cur;
      openAll = open;
      return ERROR_SUCCESS;
    });
  }
  if (e) return e;
  RegKeyImpl k{p.hive, id, access, openAll};
  if (!made && (access & kWriteAccess) && !MayWrite(k)) return ERROR_ACCESS_DENIED;
  if (created) *created = made;
  *result = NewHandle(k);
  return ERROR_SUCCESS;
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
  int64_t id;
  bool openAll;
  if (long e = FindKey(p, parts, &id, &openAll)) return e;
  if (!MayWrite(RegKeyImpl{p.hive, id, KEY_ALL_ACCESS, openAll})) return ERROR_ACCESS_DENIED;
  return WriteTxn(p.hive, [&](sqlite3* db) -> long {
    Stmt kids(db, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
    if (kids.rc) return MapSqlite(kids.rc);
    sqlite3_bind_int64(kids.s, 1, id);
    int rc = sqlite3_step(kids.s);
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // as Windows: subkeys first
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    Stmt dv(db, "DELETE FROM vals WHERE key=?1");
    Stmt dk(db, "DELETE FROM keys WHERE id=?1");
    if (dv.rc) return MapSqlite(dv.rc);
    if (dk.rc) return MapSqlite(dk.rc);
    sqlite3_bind_int64(dv.s, 1, id);
    sqlite3_bind_int64(dk.s, 1, id);
    if ((rc = sqlite3_step(dv.s)) != SQLITE_DONE) return MapSqlite(rc);
    if ((rc = sqlite3_step(dk.s)) != SQLITE_DONE) return MapSqlite(rc);
    // Deleted by someone else since we looked it up.
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
}

// ---- values ------------------------------------------------------------------

long RegQueryValueEx(HKEY key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Hive* h = k.hive;
  std::string lname = Lower(name ? name : "");
  return Cached(
      h, CacheKey('v', k.id, lname),
      [&](CacheEntry* e) -> long {
        StmtUse u(h->qVal);
        sqlite3_bind_int64(h->qVal, 1, k.id);
        BindText(h->qVal, 2, lname);
        int rc = sqlite3_step(h->qVal);
        if (rc == SQLITE_ROW) {
          e->kind = CacheEntry::kValue;
          e->type = static_cast<uint32_t>(sqlite3_column_int64(h->qVal, 0));
          e->data = ColBlob(h->qVal, 1);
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
          if (need) memcpy(data, e.data.data(), need);
        }
        if (size) *size = need;
        return ERROR_SUCCESS;
      });
}

long RegSetValueEx(HKEY key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  if ((!data && size) || size > 0x7fffffffu) return ERROR_INVALID_PARAMETER;
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_SET_VALUE) || !MayWrite(k)) return ERROR_ACCESS_DENIED;
  std::string nm = name ? name : "";
  std::string lname = Lower(nm);
  return WriteTxn(k.hive, [&](sqlite3* db) -> long {
    bool exists = false;
    if (long err = KeyExistsW(db, k.id, &exists)) return err;
    if (!exists) return ERROR_KEY_DELETED;
    // An existing value keeps its first spelling and its place in the order.
    Stmt up(db, "UPDATE vals SET type=?3, data=?4 WHERE key=?1 AND lname=?2");
    if (up.rc) return MapSqlite(up.rc);
    sqlite3_bind_int64(up.s, 1, k.id);
    BindText(up.s, 2, lname);
    sqlite3_bind_int64(up.s, 3, type);
    sqlite3_bind_blob(up.s, 4, data ? static_cast<const void*>(data) : "", static_cast<int>(size),
                      SQLITE_STATIC);
    int rc = sqlite3_step(up.s);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
    Stmt ins(db,
             "INSERT INTO vals(key, seq, name, lname, type, data) VALUES(?1,"
             " (SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key=?1), ?2, ?3, ?4, ?5)");
    if (ins.rc) return MapSqlite(ins.rc);
    sqlite3_bind_int64(ins.s, 1, k.id);
    BindText(ins.s, 2, nm);
    BindText(ins.s, 3, lname);
    sqlite3_bind_int64(ins.s, 4, type);
    sqlite3_bind_blob(ins.s, 5, data ? static_cast<const void*>(data) : "", static_cast<int>(size),
                      SQLITE_STATIC);
    rc = sqlite3_step(ins.s);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqlite(rc);
  });
}

long RegDeleteValue(HKEY key, const char* name) {
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_SET_VALUE) || !MayWrite(k)) return ERROR_ACCESS_DENIED;
  std::string lname = Lower(name ? name : "");
  return WriteTxn(k.hive, [&](sqlite3* db) -> long {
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
long EndOrDeleted(Hive* h, int64_t id) {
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
  Hive* h = k.hive;
  std::lock_guard<std::mutex> g(h->rmu);
  StmtUse u(h->qEnumKey);
  sqlite3_bind_int64(h->qEnumKey, 1, k.id);
  sqlite3_bind_int64(h->qEnumKey, 2, index);
  int rc = sqlite3_step(h->qEnumKey);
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
  Hive* h = k.hive;
  std::lock_guard<std::mutex> g(h->rmu);
  StmtUse u(h->qEnumVal);
  sqlite3_bind_int64(h->qEnumVal, 1, k.id);
  sqlite3_bind_int64(h->qEnumVal, 2, index);
  int rc = sqlite3_step(h->qEnumVal);
  if (rc == SQLITE_DONE) return EndOrDeleted(h, k.id);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  std::string n = ColText(h->qEnumVal, 0);
  std::string d = ColBlob(h->qEnumVal, 2);
  uint32_t need = static_cast<uint32_t>(d.size());
  if (n.size() + 1 > *nameLen) return ERROR_MORE_DATA;
  if (data && *dataLen < need) {
    *dataLen = need;
    return ERROR_MORE_DATA;
  }
  memcpy(name, n.c_str(), n.size() + 1);
  *nameLen = static_cast<uint32_t>(n.size());
  if (type) *type = static_cast<uint32_t>(sqlite3_column_int64(h->qEnumVal, 1));
  if (data && need) memcpy(data, d.data(), need);
  if (dataLen) *dataLen = need;
  return ERROR_SUCCESS;
}

long RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* maxSubKeyLen, uint32_t* values,
                     uint32_t* maxValueNameLen, uint32_t* maxValueLen) {
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Hive* h = k.hive;
  std::lock_guard<std::mutex> g(h->rmu);
  bool exists = false;
  if (long err = KeyExistsLocked(h, k.id, &exists)) return err;
  if (!exists) return ERROR_KEY_DELETED;
  {
    StmtUse u(h->qInfoKeys);
    sqlite3_bind_int64(h->qInfoKeys, 1, k.id);
    int rc = sqlite3_step(h->qInfoKeys);
    if (rc != SQLITE_ROW) return MapSqlite(rc);
    if (subKeys) *subKeys = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoKeys, 0));
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoKeys, 1));
  }
  StmtUse u(h->qInfoVals);
  sqlite3_bind_int64(h->qInfoVals, 1, k.id);
  int rc = sqlite3_step(h->qInfoVals);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  if (values) *values = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 0));
  if (maxValueNameLen) *maxValueNameLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 1));
  if (maxValueLen) *maxValueLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 2));
  return ERROR_SUCCESS;
}

std::string RegHivePath(HKEY root) {
  if (!IsPredefined(root)) return {};
  return HiveFor(root == HKEY_LOCAL_MACHINE)->path;
}

}  // namespace plat
