#include "PassportDb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Error.h"
#include "ErrorCodes.h"
#include "plat/error.h"
#include "plat/fnv.h"

namespace tokensrv {

namespace {

// Readers wait this long for a writer of another process (a tool, a second
// server on the same data) before they give up.
constexpr int kBusyTimeoutMs = 10000;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
// Records past their day forgotten by one write at most: more than a write
// adds, so the forgotten never pile up, and few enough that no write waits
// for a day's worth of them.
constexpr int kSweepBatch = 16;
// The write-ahead log: checkpointed every 1 MiB of pages and cut back to
// 1 MiB after, so that a large write's old version (an account's history)
// does not outlive the next checkpoint, and the log's room stays what the
// reserve was sized for.
constexpr const char* kWalPragmas[] = {"PRAGMA wal_autocheckpoint=256", "PRAGMA journal_size_limit=1048576"};
// What a failure write that finds the disk full frees of the reserve at a
// time: enough for many records, so that the reserve lasts.
constexpr off_t kReserveStep = off_t{256} << 10;
// Kept failure records: two copies, the newer whole one counts; each a
// header (magic, payload bytes, sequence, checksum), then lines of
// "count lockedUntil last key".
constexpr off_t kJournalCopyBytes = kJournalBytes / 2;
constexpr uint32_t kJournalMagic = 0x52554D46;  // "FMUR"
struct JournalHeader {
  uint32_t magic;
  uint32_t bytes;
  uint64_t sequence;
  uint64_t checksum;
};
constexpr size_t kJournalPayload = size_t(kJournalCopyBytes) - sizeof(JournalHeader);
// A line's numbers and separators at most.
constexpr size_t kRecordNumbersBytes = 3 * 21 + 4;

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

[[noreturn]] void ThrowErrno(int err, const std::string& path, const char* what) {
  BaseString text;
  text.Format("Cannot %s '%s'.", what, path.c_str());
  throw MakeFileError(ERROR_TOKENSRV_STORE, text, plat::Win32FromErrno(err));
}

// A private folder of this user: made 0700 when missing, refused when it is
// a link or belongs to somebody else, tightened to 0700 otherwise.
void PrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
    ThrowErrno(errno, folder, "create the folder");
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) ThrowErrno(errno, folder, "inspect the folder");
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    BaseString text;
    text.Format("The passport folder '%s' is no folder of this account.", folder.c_str());
    throw Error(ERROR_TOKENSRV_STORE, text);
  }
  if ((st.st_mode & kPermissionBits) != kPrivateFolderMode &&
      ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
    ThrowErrno(errno, folder, "protect the folder");
}

// The database file exists as a 0600 file of this account before SQLite
// opens it; its journal files take the same mode.
void PrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) ThrowErrno(errno, path, "open the database");
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                  ((st.st_mode & kPermissionBits) == kPrivateFileMode || ::fchmod(fd, kPrivateFileMode) == 0);
  ::close(fd);
  if (!ok) {
    BaseString text;
    text.Format("The passport database '%s' is no private file of this account.", path.c_str());
    throw Error(ERROR_TOKENSRV_STORE, text);
  }
}

// The database's failure as an Error; a full disk or a failed read or write
// of the file also carries the system's reason, so that the text says why
// ("There is not enough space on the disk."). Its text reaches clients: it
// names no file (path empty) except at the start.
[[noreturn]] void ThrowSqlite(sqlite3* db, const std::string& path, const char* sql, const std::string& why) {
  const int rc = sqlite3_errcode(db);
  const int err = sqlite3_system_errno(db);
  uint32_t system = 0;
  if (rc == SQLITE_FULL)
    system = plat::ERROR_DISK_FULL;
  else if ((rc == SQLITE_IOERR || rc == SQLITE_CANTOPEN) && err != 0)
    system = plat::Win32FromErrno(err);
  const std::string named = path.empty() ? std::string() : " '" + path + "'";
  BaseString text;
  if (sql)
    text.Format("The passport database%s failed (%s): %s.", named.c_str(), sql, why.c_str());
  else
    text.Format("The passport database%s failed: %s.", named.c_str(), why.c_str());
  throw MakeFileError(ERROR_TOKENSRV_STORE, text, system);
}

[[noreturn]] void ThrowSqlite(sqlite3* db) { ThrowSqlite(db, std::string(), nullptr, sqlite3_errmsg(db)); }

// One prepared statement; every failure throws the database's words.
class Query {
 public:
  Query(sqlite3* db, const char* sql) : mpDb(db) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) ThrowSqlite(db);
    mStmt.reset(s);
  }
  Query& Text(int i, const std::string& v) {
    if (sqlite3_bind_text(mStmt.get(), i, v.data(), int(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      ThrowSqlite(mpDb);
    return *this;
  }
  Query& Blob(int i, const Binary& v) {
    const int rc = v.GetSize()
                       ? sqlite3_bind_blob(mStmt.get(), i, v.GetData(), int(v.GetSize()), SQLITE_TRANSIENT)
                       : sqlite3_bind_zeroblob(mStmt.get(), i, 0);
    if (rc != SQLITE_OK) ThrowSqlite(mpDb);
    return *this;
  }
  Query& Int(int i, int64_t v) {
    if (sqlite3_bind_int64(mStmt.get(), i, v) != SQLITE_OK) ThrowSqlite(mpDb);
    return *this;
  }
  // True while a row is there.
  bool Step() {
    const int rc = sqlite3_step(mStmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) ThrowSqlite(mpDb);
    return false;
  }
  sqlite3_stmt* Get() { return mStmt.get(); }

 private:
  sqlite3* mpDb;
  Stmt mStmt;
};

std::string ColumnText(sqlite3_stmt* s, int column) {
  const unsigned char* t = sqlite3_column_text(s, column);
  return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

Binary ColumnBlob(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  const int n = sqlite3_column_bytes(s, column);
  return p && n > 0 ? Binary(static_cast<const uint8_t*>(p), uint32_t(n)) : Binary();
}

}  // namespace

PassportDb::PassportDb(const std::string& folder) : mPath(folder + "/passports.db") {
  PrivateFolder(folder);
  PrivateFile(mPath);
  if (sqlite3_open_v2(mPath.c_str(), &mpDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string why = mpDb ? sqlite3_errmsg(mpDb) : "out of memory";
    sqlite3_close(mpDb);
    mpDb = nullptr;
    BaseString text;
    text.Format("Cannot open the passport database '%s': %s.", mPath.c_str(), why.c_str());
    throw Error(ERROR_TOKENSRV_STORE, text);
  }
  try {
    sqlite3_busy_timeout(mpDb, kBusyTimeoutMs);
    // WAL, synchronised at every commit: what the server acknowledged (a
    // passport stored, a failed proof counted) outlives a power failure too.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    for (const char* pragma : kWalPragmas) Exec(pragma);
    Exec(
        "CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY COLLATE NOCASE, admin INTEGER NOT NULL "
        "DEFAULT 0, data BLOB)");
    Exec(
        "CREATE TABLE IF NOT EXISTS passports(name TEXT PRIMARY KEY COLLATE NOCASE, bag BLOB NOT NULL, "
        "version INTEGER NOT NULL)");
    Exec(
        "CREATE TABLE IF NOT EXISTS failures(key TEXT PRIMARY KEY COLLATE NOCASE, count INTEGER NOT NULL, "
        "locked_until INTEGER NOT NULL, last INTEGER NOT NULL)");
    // The sweep takes the oldest records, the eviction the oldest of a kind:
    // through these indexes, without reading the whole table. An older file
    // gets them here and stays readable to older servers.
    Exec(
        "CREATE INDEX IF NOT EXISTS failures_by_age ON failures(substr(key, 1, 8) = 'account:', "
        "last)");
    Exec("CREATE INDEX IF NOT EXISTS failures_by_last ON failures(last)");
    // Accounts of this server that have no user record (the configured
    // administrators): this connection's own, never written to the file.
    Exec("CREATE TEMP TABLE IF NOT EXISTS kept_accounts(name TEXT PRIMARY KEY COLLATE NOCASE)");
    OpenReserve(folder + "/lockout.reserve");
  } catch (...) {
    sqlite3_close(mpDb);
    if (mReserve >= 0) ::close(mReserve);
    throw;
  }
}

PassportDb::~PassportDb() {
  sqlite3_close(mpDb);
  if (mReserve >= 0) ::close(mReserve);
}

void PassportDb::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(mpDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : "unknown";
    sqlite3_free(message);
    ThrowSqlite(mpDb, std::string(), sql, why);
  }
}

void PassportDb::OpenReserve(const std::string& path) {
  mReservePath = path;
  // Made as far as there is room: a start on a full disk goes on without,
  // and RecordsReady says so.
  if (!ReserveOpen()) return;
  ReadUnrecorded();
  if (!GrowReserve()) (void)::posix_fallocate(mReserve, 0, kJournalBytes);
  struct stat st {};
  if (::fstat(mReserve, &st) == 0) mReserveSize = std::min<off_t>(st.st_size, kReserveBytes);
}

bool PassportDb::ReserveOpen() {
  if (mReserve >= 0) return true;
  const int fd = ::open(mReservePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    if (errno == ENOSPC || errno == EDQUOT) return false;
    ThrowErrno(errno, mReservePath, "open the reserve file");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    BaseString text;
    text.Format("The reserve file '%s' is no file of this account.", mReservePath.c_str());
    throw Error(ERROR_TOKENSRV_STORE, text);
  }
  mReserve = fd;
  return true;
}

bool PassportDb::GrowReserve() {
  if (mReserveSize >= kReserveBytes) return true;
  if (mReserve < 0) return false;
  if (::posix_fallocate(mReserve, 0, kReserveBytes) != 0) return false;
  mReserveSize = kReserveBytes;
  return true;
}

bool PassportDb::RecordsReady() {
  std::lock_guard<std::mutex> g(mLock);
  if (mReserveSize >= kJournalBytes) return true;
  try {
    if (!ReserveOpen() || ::posix_fallocate(mReserve, 0, kJournalBytes) != 0) return false;
  } catch (const Error&) {
    return false;
  }
  mReserveSize = std::max(mReserveSize, kJournalBytes);
  return true;
}

void PassportDb::CheckRoom() {
  if (GrowReserve()) return;
  throw MakeFileError(ERROR_TOKENSRV_STORE,
                      BaseString("The token server's disk is full: it stores no more data until space is "
                                 "freed."),
                      plat::ERROR_DISK_FULL);
}

void PassportDb::ReadUnrecorded() {
  // The newer of the two copies whose checksum holds.
  std::string best;
  uint64_t bestSequence = 0;
  bool found = false;
  for (off_t copy = 0; copy < 2; ++copy) {
    std::vector<char> buffer(static_cast<size_t>(kJournalCopyBytes));
    const ssize_t n = ::pread(mReserve, buffer.data(), buffer.size(), copy * kJournalCopyBytes);
    if (n < ssize_t(sizeof(JournalHeader))) continue;
    JournalHeader h{};
    std::memcpy(&h, buffer.data(), sizeof h);
    if (h.magic != kJournalMagic || h.bytes > kJournalPayload || size_t(n) < sizeof h + h.bytes) continue;
    const char* payload = buffer.data() + sizeof h;
    uint64_t sum = plat::Fnv1a64(plat::kFnv64Offset, &h.sequence, sizeof h.sequence);
    sum = plat::Fnv1a64(sum, payload, h.bytes);
    if (sum != h.checksum || (found && h.sequence <= bestSequence)) continue;
    found = true;
    bestSequence = h.sequence;
    best.assign(payload, h.bytes);
  }
  mJournalSequence = bestSequence;
  mJournalEmpty = best.empty();
  for (size_t at = 0; at < best.size();) {
    const size_t end = std::min(best.find('\n', at), best.size());
    const std::string line = best.substr(at, end - at);
    at = end + 1;
    long long count = 0;
    long long locked = 0;
    long long last = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%lld %lld %lld %n", &count, &locked, &last, &used) != 3 || used <= 0 ||
        size_t(used) >= line.size() || count <= 0 || count > UINT32_MAX)
      continue;
    Failures f;
    f.count = uint32_t(count);
    f.lockedUntil = locked;
    f.last = last;
    mUnrecordedAtStart.emplace_back(line.substr(size_t(used)), f);
  }
}

bool PassportDb::RecordsFit(const std::vector<std::string>& keys) {
  size_t bytes = 0;
  for (const std::string& key : keys) bytes += key.size() + kRecordNumbersBytes;
  return bytes <= kJournalPayload;
}

bool PassportDb::KeepUnrecorded(const Records& records) {
  std::lock_guard<std::mutex> g(mLock);
  if (records.empty() && mJournalEmpty) return true;
  std::vector<std::string> keys;
  std::string payload;
  for (const auto& [key, f] : records) {
    keys.push_back(key);
    payload += std::to_string(f.count) + " " + std::to_string(f.lockedUntil) + " " + std::to_string(f.last) +
               " " + key + "\n";
  }
  if (!RecordsFit(keys) || mReserve < 0 || mReserveSize < kJournalBytes) return false;
  JournalHeader h{kJournalMagic, uint32_t(payload.size()), mJournalSequence + 1, 0};
  h.checksum = plat::Fnv1a64(plat::Fnv1a64(plat::kFnv64Offset, &h.sequence, sizeof h.sequence),
                             payload.data(), payload.size());
  std::string copy(reinterpret_cast<const char*>(&h), sizeof h);
  copy += payload;
  // Over the older copy: the newer stays whole until this one is.
  const off_t at = off_t(h.sequence % 2) * kJournalCopyBytes;
  if (::pwrite(mReserve, copy.data(), copy.size(), at) != ssize_t(copy.size()) || ::fdatasync(mReserve) != 0)
    return false;
  mJournalSequence = h.sequence;
  mJournalEmpty = records.empty();
  return true;
}

PassportDb::Transaction::Transaction(PassportDb& db) : mDb(db) { mDb.Exec("BEGIN IMMEDIATE"); }
PassportDb::Transaction::~Transaction() {
  if (!mDone) sqlite3_exec(mDb.mpDb, "ROLLBACK", nullptr, nullptr, nullptr);
}
void PassportDb::Transaction::Commit() {
  mDb.Exec("COMMIT");
  mDone = true;
}

void PassportDb::CheckAccountBytes(const std::string& name, int64_t passport, int64_t userData) {
  Query q(mpDb,
          "SELECT (SELECT length(bag) FROM passports WHERE name=?1), (SELECT length(data) FROM users WHERE "
          "name=?1)");
  q.Text(1, name);
  if (q.Step()) {
    if (passport < 0) passport = sqlite3_column_int64(q.Get(), 0);
    if (userData < 0) userData = sqlite3_column_int64(q.Get(), 1);
  }
  constexpr uint32_t kMiB = 1u << 20;
  BaseString text;
  if (passport > int64_t(kMaxPassportBytes))
    text.Format("The passport of '%s' is larger than the token server keeps (%u MiB).", name.c_str(),
                kMaxPassportBytes / kMiB);
  else if (userData > int64_t(kMaxUserDataBytes))
    text.Format("The user data of '%s' are larger than the token server keeps (%u MiB).", name.c_str(),
                kMaxUserDataBytes / kMiB);
  else if (passport + userData > int64_t(kMaxAccountBytes))
    text.Format(
        "The passport and user data of '%s' together would be larger than the token server keeps for one "
        "account (%u MiB).",
        name.c_str(), kMaxAccountBytes / kMiB);
  else
    return;
  throw Error(ERROR_TOKENSRV_REQUEST, text);
}

void PassportDb::EnsureUser(const std::string& name) {
  Query(mpDb, "INSERT OR IGNORE INTO users(name) VALUES(?1)").Text(1, name).Step();
}

bool PassportDb::UserExists(const std::string& name) {
  std::lock_guard<std::mutex> g(mLock);
  return Query(mpDb, "SELECT 1 FROM users WHERE name=?1").Text(1, name).Step();
}

bool PassportDb::CreateUser(const std::string& name, const Binary& data) {
  std::lock_guard<std::mutex> g(mLock);
  CheckRoom();
  Transaction t(*this);
  Query(mpDb, "INSERT OR IGNORE INTO users(name) VALUES(?1)").Text(1, name).Step();
  if (sqlite3_changes(mpDb) != 1) return false;
  if (data.GetSize()) {
    CheckAccountBytes(name, -1, data.GetSize());
    Query(mpDb, "UPDATE users SET data=?2 WHERE name=?1").Text(1, name).Blob(2, data).Step();
  }
  t.Commit();
  return true;
}

void PassportDb::KeepAccounts(const std::vector<std::string>& keys) {
  std::lock_guard<std::mutex> g(mLock);
  Transaction t(*this);
  Exec("DELETE FROM temp.kept_accounts");
  for (const std::string& key : keys)
    Query(mpDb, "INSERT OR IGNORE INTO temp.kept_accounts(name) VALUES(?1)").Text(1, key).Step();
  t.Commit();
}

bool PassportDb::IsAdministrator(const std::string& name) {
  std::lock_guard<std::mutex> g(mLock);
  Query q(mpDb, "SELECT admin FROM users WHERE name=?1");
  q.Text(1, name);
  return q.Step() && sqlite3_column_int(q.Get(), 0) != 0;
}

void PassportDb::SetAdministrator(const std::string& name, bool admin) {
  std::lock_guard<std::mutex> g(mLock);
  CheckRoom();
  Transaction t(*this);
  EnsureUser(name);
  Query(mpDb, "UPDATE users SET admin=?2 WHERE name=?1").Text(1, name).Int(2, admin ? 1 : 0).Step();
  t.Commit();
}

Binary PassportDb::GetUserData(const std::string& name) {
  std::lock_guard<std::mutex> g(mLock);
  Query q(mpDb, "SELECT data FROM users WHERE name=?1");
  q.Text(1, name);
  return q.Step() ? ColumnBlob(q.Get(), 0) : Binary();
}

void PassportDb::SetUserData(const std::string& name, const Binary& data) {
  std::lock_guard<std::mutex> g(mLock);
  CheckRoom();
  Transaction t(*this);
  CheckAccountBytes(name, -1, data.GetSize());
  EnsureUser(name);
  Query(mpDb, "UPDATE users SET data=?2 WHERE name=?1").Text(1, name).Blob(2, data).Step();
  t.Commit();
}

std::vector<std::string> PassportDb::ListUsers(uint32_t skip, uint32_t count) {
  std::lock_guard<std::mutex> g(mLock);
  Query q(mpDb, "SELECT name FROM users ORDER BY name LIMIT ?2 OFFSET ?1");
  q.Int(1, skip).Int(2, count);
  std::vector<std::string> names;
  while (q.Step()) names.push_back(ColumnText(q.Get(), 0));
  return names;
}

bool PassportDb::Load(const std::string& name, Binary& bag, uint32_t& version) {
  std::lock_guard<std::mutex> g(mLock);
  Query q(mpDb, "SELECT bag, version FROM passports WHERE name=?1");
  q.Text(1, name);
  if (!q.Step()) return false;
  bag = ColumnBlob(q.Get(), 0);
  version = uint32_t(sqlite3_column_int64(q.Get(), 1));
  return true;
}

uint32_t PassportDb::StoredVersion(const std::string& name) {
  Query q(mpDb, "SELECT version FROM passports WHERE name=?1");
  q.Text(1, name);
  return q.Step() ? uint32_t(sqlite3_column_int64(q.Get(), 0)) : 0;
}

void PassportDb::WritePassport(const std::string& name, const Binary& bag, uint32_t version) {
  CheckAccountBytes(name, bag.GetSize(), -1);
  EnsureUser(name);
  Query(mpDb,
        "INSERT INTO passports(name, bag, version) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(name) DO UPDATE SET bag=excluded.bag, version=excluded.version")
      .Text(1, name)
      .Blob(2, bag)
      .Int(3, version)
      .Step();
}

uint64_t PassportDb::PassportBytes(const std::string& name) {
  std::lock_guard<std::mutex> g(mLock);
  Query q(mpDb, "SELECT length(bag) FROM passports WHERE name=?1");
  q.Text(1, name);
  return q.Step() ? uint64_t(sqlite3_column_int64(q.Get(), 0)) : 0;
}

bool PassportDb::DeletePassport(const std::string& name) {
  std::lock_guard<std::mutex> g(mLock);
  Query(mpDb, "DELETE FROM passports WHERE name=?1").Text(1, name).Step();
  return sqlite3_changes(mpDb) == 1;
}

uint32_t PassportDb::CountPassports() {
  std::lock_guard<std::mutex> g(mLock);
  Query q(mpDb, "SELECT COUNT(*) FROM passports");
  return q.Step() ? uint32_t(sqlite3_column_int64(q.Get(), 0)) : 0;
}

PassportDb::Failures PassportDb::GetFailures(const std::string& key) {
  std::lock_guard<std::mutex> g(mLock);
  Query q(mpDb, "SELECT count, locked_until, last FROM failures WHERE key=?1");
  q.Text(1, key);
  Failures f;
  if (!q.Step()) return f;
  f.count = uint32_t(sqlite3_column_int64(q.Get(), 0));
  f.lockedUntil = sqlite3_column_int64(q.Get(), 1);
  f.last = sqlite3_column_int64(q.Get(), 2);
  return f;
}

void PassportDb::SetFailures(const std::vector<std::pair<std::string, Failures>>& records, int64_t now,
                             int64_t forgetBefore, uint32_t keep) {
  std::lock_guard<std::mutex> g(mLock);
  for (;;) {
    try {
      WriteFailures(records, now, forgetBefore, keep);
      return;
    } catch (const Error& e) {
      // Client data filled the disk: the records take a piece of the
      // reserve, which client data never gets back until it is whole.
      if (!e.HasCode(plat::ERROR_DISK_FULL) || mReserve < 0 || mReserveSize <= kJournalBytes) throw;
      const off_t smaller = std::max(kJournalBytes, mReserveSize - kReserveStep);
      if (::ftruncate(mReserve, smaller) != 0) throw;
      mReserveSize = smaller;
    }
  }
}

void PassportDb::WriteFailures(const std::vector<std::pair<std::string, Failures>>& records, int64_t now,
                               int64_t forgetBefore, uint32_t keep) {
  try {
    Transaction t(*this);
    // True when the statement wrote the record.
    auto write = [this](const char* sql, const std::string& key, const Failures& f) {
      Query(mpDb, sql).Text(1, key).Int(2, f.count).Int(3, f.lockedUntil).Int(4, f.last).Step();
      return sqlite3_changes(mpDb) != 0;
    };
    bool added = false;
    for (const auto& [key, f] : records) {
      if (f.count == 0) {
        Query(mpDb, "DELETE FROM failures WHERE key=?1").Text(1, key).Step();
        if (mFailureRows >= 0) mFailureRows -= sqlite3_changes(mpDb);
        continue;
      }
      if (write("UPDATE failures SET count=?2, locked_until=?3, last=?4 WHERE key=?1", key, f)) continue;
      write("INSERT INTO failures(key, count, locked_until, last) VALUES(?1, ?2, ?3, ?4)", key, f);
      added = true;
      if (mFailureRows >= 0) ++mFailureRows;
    }
    Query(mpDb,
          "DELETE FROM failures WHERE key IN (SELECT key FROM failures WHERE last < ?1 AND "
          "locked_until <= ?2 ORDER BY last LIMIT ?3)")
        .Int(1, forgetBefore)
        .Int(2, now)
        .Int(3, kSweepBatch)
        .Step();
    if (mFailureRows >= 0) mFailureRows -= sqlite3_changes(mpDb);
    // Only a new record makes the table larger.
    if (added) EvictFailures(now, keep);
    t.Commit();
  } catch (...) {
    mFailureRows = -1;  // what was rolled back is not known
    throw;
  }
}

void PassportDb::EvictFailures(int64_t now, uint32_t keep) {
  Query changes(mpDb, "PRAGMA data_version");
  const int64_t version = changes.Step() ? sqlite3_column_int64(changes.Get(), 0) : -1;
  if (mFailureRows < 0 || version != mDataVersion) {
    Query q(mpDb, "SELECT COUNT(*) FROM failures");
    mFailureRows = q.Step() ? sqlite3_column_int64(q.Get(), 0) : 0;
    mDataVersion = version;
  }
  // Anyone with a network of his own, or a local account on the loopback
  // addresses, makes address records and records of made-up accounts at
  // will: those go before an account of this server, so that no flood of
  // them clears a count its owner's guesser has run up. A lock is never
  // taken back.
  static const char* const kOldestFirst[] = {
      "SELECT key FROM failures WHERE (substr(key, 1, 8) = 'account:') = 0 AND locked_until <= ?1 "
      "ORDER BY last LIMIT ?2",
      "SELECT key FROM failures WHERE (substr(key, 1, 8) = 'account:') = 1 AND locked_until <= ?1 "
      "AND NOT EXISTS (SELECT 1 FROM users WHERE users.name = substr(failures.key, 9)) "
      "AND NOT EXISTS (SELECT 1 FROM temp.kept_accounts k WHERE k.name = substr(failures.key, 9)) "
      "ORDER BY last LIMIT ?2",
      "SELECT key FROM failures WHERE (substr(key, 1, 8) = 'account:') = 1 AND locked_until <= ?1 "
      "ORDER BY last LIMIT ?2",
  };
  for (const char* oldest : kOldestFirst) {
    if (mFailureRows <= int64_t(keep)) return;
    Query(mpDb, (std::string("DELETE FROM failures WHERE key IN (") + oldest + ")").c_str())
        .Int(1, now)
        .Int(2, mFailureRows - int64_t(keep))
        .Step();
    mFailureRows -= sqlite3_changes(mpDb);
  }
}

}  // namespace tokensrv
