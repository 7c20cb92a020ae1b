// Enumerating a registry key's subkeys and values, and what a key holds.
#include <algorithm>
#include <cstring>

#include "regstore.h"

namespace plat {
namespace reg {

namespace {

// After an enumeration ran past the end: 259, or 1018 when the key is gone.
long EndOrDeleted(Store* h, int64_t id) {
  bool exists = false;
  // Both callers already hold h->rmu, which a thread cannot lock twice, hence the Locked lookup.
  // If the lookup itself fails, its error is returned instead of guessing between the two endings.
  if (long err = KeyExistsLocked(h, id, &exists)) return err;
  return exists ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
}

}  // namespace

}  // namespace reg

using namespace reg;

// No cursor survives between calls: the index is bound afresh each time, so deletions shift what
// an index finds. RegKey::DeleteTree relies on this by asking for index 0 until 259 comes back.
long RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* nameLen) {
  if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
  RegKeyImpl k{};
  if (long e = Resolve(key, &k)) return e;
  if (!(k.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Store* h = k.store;
  std::lock_guard<std::mutex> g(h->rmu);
  // Declared after the lock, so it is destroyed before the mutex is released.
  StmtUse u(h->qEnumKey);
  sqlite3_bind_int64(h->qEnumKey, 1, k.id);
  sqlite3_bind_int64(h->qEnumKey, 2, index);
  int rc = ReadStep(h->qEnumKey);
  if (rc == SQLITE_DONE) return EndOrDeleted(h, k.id);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  // Ids only grow: a child older than its parent closes a loop.
  if (sqlite3_column_int64(h->qEnumKey, 1) <= k.id) return ERROR_REGISTRY_CORRUPT;
  std::string n = ColText(h->qEnumKey, 0);
  // On entry *nameLen is the buffer size with room for the NUL; on success it becomes the length
  // without it. "Run" needs 4 and reports 3. When too small it stays unchanged, so SubKeyAt
  // doubles its buffer blindly.
  if (n.size() + 1 > *nameLen) return ERROR_MORE_DATA;
  memcpy(name, n.c_str(), n.size() + 1);
  *nameLen = static_cast<uint32_t>(n.size());
  return ERROR_SUCCESS;
}

long RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type, uint8_t* data,
                  uint32_t* dataLen) {
  // dataLen without data is allowed and asks for the size alone.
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
  // Checked before any output is written, so a corrupt row leaves the caller's buffers untouched.
  if (!Whole(h, k.id, ColText(h->qEnumVal, 3), t, d, h->qEnumVal, 4)) return ERROR_REGISTRY_CORRUPT;
  uint32_t need = static_cast<uint32_t>(d.size());
  // The name is tested first and leaves *dataLen alone, which lets ValueAt tell the cases apart:
  // with a 256-byte data buffer, a 300-byte value sets 300, while a long name leaves 256.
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
  // Needed even when only the subkey figures are wanted.
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Store* h = k.store;
  std::lock_guard<std::mutex> g(h->rmu);
  bool exists = false;
  // Settled first, because below a missing row is mapped as an SQLite error, not as a deleted key.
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
  // A failure from here on comes after the subkey outputs were filled, so the results count only
  // on ERROR_SUCCESS.
  StmtUse u(h->qInfoVals);
  sqlite3_bind_int64(h->qInfoVals, 1, k.id);
  int rc = ReadStep(h->qInfoVals);
  if (rc != SQLITE_ROW) return MapSqlite(rc);
  if (values) *values = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 0));
  if (maxValueNameLen) *maxValueNameLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 1));
  if (maxValueLen) *maxValueLen = static_cast<uint32_t>(sqlite3_column_int64(h->qInfoVals, 2));
  return ERROR_SUCCESS;
}

}  // namespace plat
