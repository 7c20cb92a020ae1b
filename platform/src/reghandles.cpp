// Registry handles: the two predefined roots, handles of opened keys, and
// who may change the machine's keys (the account the thread acts for: an
// administrator, plat/caller.h).
#include <unordered_set>

#include "regstore.h"

namespace plat {
namespace reg {

namespace {

std::mutex gHandlesMu;
std::unordered_set<RegKeyImpl*>* gHandles = new std::unordered_set<RegKeyImpl*>;

}  // namespace

bool IsPredefined(HKEY k) { return k == HKEY_LOCAL_MACHINE || k == HKEY_CURRENT_USER; }

// Copies the handle's state; the hive it names lives as long as the process.
long Resolve(HKEY key, RegKeyImpl* out) {
  if (IsPredefined(key)) {
    Hive* h = HiveFor(key == HKEY_LOCAL_MACHINE);
    Store* s = h->main.get();
    *out = RegKeyImpl{h, s, kRootId, KEY_ALL_ACCESS, false, 0, s, kRootId};
  } else {
    std::lock_guard<std::mutex> g(gHandlesMu);
    auto it = gHandles->find(key);
    if (it == gHandles->end()) return ERROR_INVALID_HANDLE;
    *out = **it;
  }
  return out->store->Ensure();
}

HKEY NewHandle(const RegKeyImpl& k) {
  auto* h = new RegKeyImpl(k);
  std::lock_guard<std::mutex> g(gHandlesMu);
  gHandles->insert(h);
  return h;
}

bool MayWrite(const RegKeyImpl& k) { return !k.hive->machine || k.openAll || IsAdministrator(); }

}  // namespace reg

using namespace reg;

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

std::string RegHivePath(HKEY root) {
  if (!IsPredefined(root)) return {};
  Store* s = HiveFor(root == HKEY_LOCAL_MACHINE)->main.get();
  // A user's file is only known once its folder is found.
  s->Ensure();
  std::lock_guard<std::mutex> g(s->openMu);
  return s->path;
}

}  // namespace plat
