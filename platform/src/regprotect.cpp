// Keys of the machine's other access classes: protected keys (readable by
// administrators only) and keys open to all.
#include <unordered_map>

#include "plat/ascii.h"
#include "regstore.h"

namespace plat {

using namespace reg;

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
    k.store->erased = true;  // nothing of the moved values stays in the open files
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
      main->erased = true;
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

}  // namespace plat
