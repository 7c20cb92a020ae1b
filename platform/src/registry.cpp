// Registry keys: opening, creating and deleting them.
#include <unistd.h>

#include <random>

#include "plat/ascii.h"
#include "regstore.h"

namespace plat {
namespace reg {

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

}  // namespace reg

using namespace reg;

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
    WriteTxn(k.store, [&](sqlite3* db) -> long {
      k.store->erased = true;
      return DeleteSubtree(db, k.id, false);
    });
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
    // Values are what is erased; a key's name alone is not worth the syncs
    // of a cut at every key a tree's deletion takes.
    if (sqlite3_changes(db) > 0) k.store->erased = true;
    if ((rc = sqlite3_step(dk.s)) != SQLITE_DONE) return MapSqlite(rc);
    // Deleted by someone else since we looked it up.
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
}

}  // namespace plat
