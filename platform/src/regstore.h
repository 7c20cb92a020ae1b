#pragma once
// The registry store. SQLite databases (WAL) below the data root:
//
//   <root>/registry/                 0755, the administrator's
//     machine.db            0644     machine keys only administrators change
//     machine-open.db       0666     keys created open to all, with their subtrees
//     machine-protected.db  0600     protected keys (readable by administrators only)
//     users/                01777    one private folder per account
//       <uid>/              0700     user.db 0600: that account's own hive
//
// An account's folder is the one it owns, never one found by name alone:
// anyone may make a folder called <uid> in the sticky folder first. Names
// taken by others are passed over for <uid>.1, <uid>.2, ...; the lowest
// name the account owns is its folder.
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
//
// Values deleted from a file other accounts may read (machine.db,
// machine-open.db), alone or with their keys, or moved from it into the
// protected file, leave no bytes in it or its WAL: secure_delete zeroes them
// in the pages, and the WAL is checkpointed and cut to nothing after such a
// change (EraseLeftovers). Replacing a value, or deleting a key without
// values, is not such a change (a cut costs several syncs): the old bytes
// are zeroed in the pages, but stay in the WAL until SQLite writes over them.
//
// Links are read only from machine.db, and only while no account but its
// owner (root or the caller) may write it; elsewhere a link row is a plain
// key. A child's id is always above its parent's (ids only grow), so a row
// that breaks this is a planted loop: it is refused as damage (1015), and
// no walk can come back to a key it has passed.
//
// Shared between the registry's source files; not installed: the SQLite
// helpers (regsql), the database files and their cache (regstore), handles
// and the administrator predicate (reghandles), finding keys (reglookup),
// keys (registry), protected and open keys (regprotect), values (regvalues)
// and enumeration (regenum).
#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modes.h"
#include "plat/error.h"
#include "plat/registry.h"

namespace plat {

namespace reg {
struct Hive;
struct Store;
}  // namespace reg

// What a handle stands for.
struct RegKeyImpl {
  reg::Hive* hive;
  reg::Store* store;  // where the key's values and subkeys live
  int64_t id;
  uint32_t access;
  bool openAll;
  size_t depth;
  reg::Store* rowStore;  // the row that names the key: a link row for a linked key
  int64_t rowId;
};

namespace reg {

inline constexpr size_t kMaxKeyNameLen = 255;
inline constexpr size_t kMaxValueNameLen = 16383;
inline constexpr size_t kMaxDepth = 512;
inline constexpr int kSchemaVersion = 2;
inline constexpr int64_t kRootId = 1;
inline constexpr int64_t kSubtreeParent = -1;  // parent of a linked subtree's root row
inline constexpr uint32_t kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr long kRetry = -1;  // internal: the tree changed under us, look again
// A read that meets another process mid-change tries again: yields first,
// then sleeps a millisecond a try, for about three seconds in all.
inline constexpr int kReadAttempts = 3000;
inline constexpr int kReadYields = 16;
inline constexpr useconds_t kReadPauseUs = 1000;
// Other processes' writes are short; a connection waits this long for them.
inline constexpr int kBusyTimeoutMs = 30'000;
// Readers' reads are short too; the cut of the WAL after an erasing
// transaction waits this long for those under way (EraseLeftovers).
inline constexpr int kEraseWaitMs = 2'000;
// The word after the change counter in <db>.ver: a cut of the WAL is owed.
inline constexpr size_t kOwedCutWord = 1;

// keys.link: where a key's values and subkeys live.
enum Link : int { kNoLink = 0, kOpenLink = 1, kProtectedLink = 2 };

// ---- SQLite (regsql.cpp) ------------------------------------------------------

long MapSqlite(int rc);
// Steps a statement that only reads. A reader that may not write the
// shared-memory file can meet it mid-change; SQLite then answers READONLY or
// BUSY for that attempt, and the next attempt sees a settled state.
int ReadStep(sqlite3_stmt* s);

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

// A statement prepared for one use in a write transaction.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  int rc;
  Stmt(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

void BindText(sqlite3_stmt* s, int i, const std::string& v);
std::string ColText(sqlite3_stmt* s, int i);
std::string ColBlob(sqlite3_stmt* s, int i);
long Exec(sqlite3* db, const char* sql);

// ---- the database files (regstore.cpp) ----------------------------------------

// Checksum of one value row: FNV-1a over the row's key, lower-case name, type
// and bytes, finished with a 64-bit mix so near values spread. It catches
// damaged bytes and bytes moved to another row; it is no defence against
// someone who may write the file (the file modes are that).
int64_t ValueSum(int64_t key, std::string_view lname, uint32_t type, const void* data, size_t size);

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
  bool readOnly = false;     // the process may only read this file
  bool legacy = false;       // version-1 file read without checksums
  bool followLinks = false;  // machine.db that only its owner may write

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
  // Set (under wmu) by a transaction's body that deleted values: once it
  // commits their bytes are erased from the files (EraseLeftovers).
  bool erased = false;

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

// The hive of the machine or of the calling account; it lives as long as the
// process.
Hive* HiveFor(bool machine);
// The lock of a store's writers (on its .ver file).
long LockWriters(int fd);
void UnlockWriters(int fd);
// Under the writers' lock, after a commit: when the transaction deleted
// values of a file other accounts may read, nothing of them stays there.
// secure_delete has zeroed them in the pages the transaction wrote; the WAL,
// which still holds those pages as they were, is copied into the file and
// cut to nothing. A reader in the middle of a read holds the cut up (the
// wait is bounded): it is then owed, noted beside the counter, and made by
// the next writer of any process, which does not wait for it.
void EraseLeftovers(Store* h);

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
  h->erased = false;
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
  if (!err) EraseLeftovers(h);
  h->erased = false;
  h->ver->store(((v | 1) + 2) + 1, std::memory_order_seq_cst);  // even: settled
  UnlockWriters(h->verFd);
  return err;
}

// ---- handles (reghandles.cpp) --------------------------------------------------

bool IsPredefined(HKEY k);
// Copies the handle's state; the hive it names lives as long as the process.
long Resolve(HKEY key, RegKeyImpl* out);
HKEY NewHandle(const RegKeyImpl& k);
bool MayWrite(const RegKeyImpl& k);

// ---- finding keys (reglookup.cpp) ----------------------------------------------

// Splits a key path on '\'. Empty components (leading or doubled
// separators) are refused; one trailing separator is tolerated.
long SplitPath(const char* path, std::vector<std::string>* out);
std::string CacheKey(char tag, int64_t id, std::string_view lname);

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

long KeyExistsLocked(Store* h, int64_t id, bool* exists);
// Follows parts[begin..] below key `from` of one database, as far as the
// keys exist and up to the first link into another database.
long WalkStore(Store* h, int64_t from, bool fromOpen, const std::vector<std::string>& parts, size_t begin,
               CacheEntry* out);
// Resolves as much of `parts` below `from` as exists: *at is the deepest
// key found, *have the number of parts it took. Links into the other
// databases are followed; protected ones only for administrators.
long FindDeepest(const RegKeyImpl& from, const std::vector<std::string>& parts, RegKeyImpl* at, size_t* have);
// Finds the key at `parts` below `from` (all components must exist).

long FindKey(const RegKeyImpl& from, const std::vector<std::string>& parts, RegKeyImpl* out);

// ---- key rows (registry.cpp) ---------------------------------------------------

// Inside a write transaction: whether key id still exists.
long KeyExistsW(sqlite3* db, int64_t id, bool* exists);
// Inside a write transaction of another store: a new root row for a linked
// subtree. Its name only has to be unique.
long NewSubtreeRoot(Store* t, bool openAll, int64_t* id);
// Deletes the values and key rows of the subtree below (and with) `id`,
// without recursion. keepTop leaves the row of `id` itself.
long DeleteSubtree(sqlite3* db, int64_t id, bool keepTop);

// ---- values (regvalues.cpp) ----------------------------------------------------

// Whether a value row read back is whole: its checksum matches, or it is a
// version-1 file read without checksums.
bool Whole(const Store* s, int64_t key, std::string_view lname, uint32_t type, const std::string& data,
           sqlite3_stmt* st, int sumCol);

}  // namespace reg
}  // namespace plat
