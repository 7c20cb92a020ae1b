// Finding registry keys: paths, the cached walk through one database, and
// links into the machine's other databases.
#include "plat/ascii.h"
#include "regstore.h"

namespace plat {
namespace reg {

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

std::string CacheKey(char tag, int64_t id, std::string_view lname) {
  std::string k;
  k.reserve(1 + sizeof id + lname.size());
  k.push_back(tag);
  k.append(reinterpret_cast<const char*>(&id), sizeof id);
  k.append(lname);
  return k;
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
          int64_t child = sqlite3_column_int64(h->qChild, 0);
          // Ids only grow: a child older than its parent closes a loop.
          if (child <= e->id) return ERROR_REGISTRY_CORRUPT;
          e->id = child;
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

}  // namespace reg

}  // namespace plat
