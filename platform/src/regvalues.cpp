// Registry values: reading, setting and deleting them; every value row
// carries its checksum.
#include <algorithm>
#include <cstring>

#include "plat/ascii.h"
#include "regstore.h"

namespace plat {
namespace reg {

namespace {

// A null name is accepted and later becomes the empty name. The limit counts bytes, and exactly
// 16383 still passes.
bool ValidName(const char* name) { return !name || strlen(name) <= kMaxValueNameLen; }

}  // namespace

// Whether a value row read back is whole: its checksum matches, or it is a
// version-1 file read without checksums.
bool Whole(const Store* s, int64_t key, std::string_view lname, uint32_t type, const std::string& data,
           sqlite3_stmt* st, int sumCol) {
  // A row without a sum passes only in a store marked legacy; in any other it counts as damage. A
  // row that does have a sum is checked even in a legacy store.
  if (sqlite3_column_type(st, sumCol) == SQLITE_NULL) return s->legacy;
  return sqlite3_column_int64(st, sumCol) == ValueSum(key, lname, type, data.data(), data.size());
}

}  // namespace reg

using namespace reg;

// With data null this is a size query: it fills type and size and succeeds. With a buffer, *size
// must hold its capacity on entry and comes back as the value's length.
long RegQueryValueEx(HKEY key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Store* h = k.store;
  std::string lname = AsciiLower(name ? name : "");
  // The first lambda loads under the store's read lock, the second answers the caller from a
  // cached or a fresh entry. The entry is kept even when the answer is ERROR_MORE_DATA, so a retry
  // with a larger buffer can come from the cache. On a hit the second lambda runs under the cache
  // lock, so it must not call back into the cache.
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
          // Returning an error from the load keeps the entry out of the cache, so a damaged row is
          // read and checked again on the next call.
          if (!Whole(h, k.id, lname, e->type, e->data, h->qVal, 2)) return ERROR_REGISTRY_CORRUPT;
          return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        // No row can mean that the value is missing or that the whole key was deleted after the
        // handle was opened. The two get different errors, and both answers are cached.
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
          // For a 10-byte value and a 4-byte buffer, *size becomes 10 and the buffer stays
          // untouched. The type was already written above, so the caller has it in this case too.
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

// Tries an update first and inserts only when no row matched, all in one transaction, so no other
// writer can come between the two steps.
long RegSetValueEx(HKEY key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  // The upper limit keeps the casts of size to int for SQLite from overflowing.
  if ((!data && size) || size > uint32_t(INT32_MAX)) return ERROR_INVALID_PARAMETER;
  if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_SET_VALUE) || !MayWrite(k)) return ERROR_ACCESS_DENIED;
  std::string nm = name ? name : "";
  std::string lname = AsciiLower(nm);
  // SQLite binds a null pointer as NULL, so an empty value needs a real pointer to be stored as a
  // zero-length blob.
  const void* bytes = data ? static_cast<const void*>(data) : "";
  // The sum covers the lower-case name, so setting FOO and later foo gives a sum that fits the row
  // although it keeps the spelling FOO.
  int64_t sum = ValueSum(k.id, lname, type, bytes, size);
  return WriteTxn(k.store, [&](sqlite3* db) -> long {
    bool exists = false;
    // A handle can outlive its key; without this check the insert could leave a value row under a
    // key that is gone.
    if (long err = KeyExistsW(db, k.id, &exists)) return err;
    if (!exists) return ERROR_KEY_DELETED;
    // An existing value keeps its first spelling and its place in the order.
    Stmt up(db, "UPDATE vals SET type=?3, data=?4, sum=?5 WHERE key=?1 AND lname=?2");
    if (up.rc) return MapSqlite(up.rc);
    sqlite3_bind_int64(up.s, 1, k.id);
    BindText(up.s, 2, lname);
    sqlite3_bind_int64(up.s, 3, type);
    // SQLITE_STATIC makes no copy, which holds because the caller's bytes outlive the statement,
    // finalized when this body returns.
    sqlite3_bind_blob(up.s, 4, bytes, static_cast<int>(size), SQLITE_STATIC);
    sqlite3_bind_int64(up.s, 5, sum);
    int rc = sqlite3_step(up.s);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    // SQLite counts a matched row as changed even when the new bytes equal the old, so zero means
    // that the value does not exist yet.
    if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
    // The new value goes last: with seq 1, 2 and 5 present it gets 6, and in a key without values
    // it gets 1.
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
    if (sqlite3_changes(db) > 0) {
      // WriteTxn clears this flag before the body and looks at it through EraseLeftovers after the
      // commit, so it must be set here, inside the transaction.
      k.store->erased = true;
      return ERROR_SUCCESS;
    }
    // Only reached when nothing was deleted, to tell a missing value from a missing key. Either
    // error makes WriteTxn roll back.
    bool exists = false;
    if (long err = KeyExistsW(db, k.id, &exists)) return err;
    return exists ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  });
}

}  // namespace plat
