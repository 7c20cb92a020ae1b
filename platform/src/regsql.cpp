// The registry's SQLite helpers: result codes, reads that meet another
// process mid-change, text and blob columns.
#include <sched.h>
#include <unistd.h>

#include "regstore.h"

namespace plat {
namespace reg {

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

long Exec(sqlite3* db, const char* sql) {
  return MapSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

}  // namespace reg

}  // namespace plat
