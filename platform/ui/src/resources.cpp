// Resources of modules: the text the resource compiler embedded, parsed on
// first use and looked up by module and id.
#include <memory>
#include <mutex>
#include <vector>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/uidlg.h"
#include "rcparse.h"

namespace plat {

namespace {

struct Entry {
  const void* anchor;
  std::string text;
  std::unique_ptr<internal::Resources> parsed;
  bool bad = false;
};

std::mutex gLock;
std::vector<Entry>& Entries() {
  static auto* v = new std::vector<Entry>;
  return *v;
}

// Calls f on the parsed resources of each registered text of the module
// (any module for null) until it answers true.
template <typename F>
bool ForModule(HINSTANCE module, F f) {
  std::lock_guard<std::mutex> g(gLock);
  for (Entry& e : Entries()) {
    if (module && ModuleOfAddress(e.anchor) != module) continue;
    if (!e.parsed && !e.bad) {
      auto r = std::make_unique<internal::Resources>();
      std::string err;
      if (internal::ParseResources(e.text, r.get(), &err)) {
        e.parsed = std::move(r);
      } else {
        e.bad = true;
        OutputDebugString(("resources refused: " + err).c_str());
      }
    }
    if (e.parsed && f(*e.parsed)) return true;
  }
  return false;
}

}  // namespace

void RegisterModuleResources(const void* anchor, const char* text, size_t size) {
  std::lock_guard<std::mutex> g(gLock);
  Entries().push_back(Entry{anchor, std::string(text, size), nullptr, false});
}

void UnregisterModuleResources(const void* anchor) {
  std::lock_guard<std::mutex> g(gLock);
  auto& v = Entries();
  for (auto it = v.begin(); it != v.end();) {
    it = it->anchor == anchor ? v.erase(it) : it + 1;
  }
}

bool ParseResourceText(const std::string& text, std::string* error) {
  internal::Resources r;
  return internal::ParseResources(text, &r, error);
}

bool LoadDialogTemplate(HINSTANCE module, int id, DlgTemplate* out) {
  bool found = ForModule(module, [&](const internal::Resources& r) {
    auto it = r.dialogs.find(id);
    if (it == r.dialogs.end()) return false;
    if (out) *out = it->second;
    return true;
  });
  if (!found) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return found;
}

bool FindString(HINSTANCE module, uint32_t id, std::string* out) {
  bool found = ForModule(module, [&](const internal::Resources& r) {
    auto it = r.strings.find(id);
    if (it == r.strings.end()) return false;
    if (out) *out = it->second;
    return true;
  });
  if (!found) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return found;
}

std::string LoadString(HINSTANCE module, uint32_t id) {
  std::string s;
  FindString(module, id, &s);
  return s;
}

}  // namespace plat
