// Dialog templates and strings of modules. Compiled resources live in the
// platform's resource table (plat/resource.h); dialog templates are parsed
// from the resource text kept in the image, once per image. Text registered
// directly with RegisterModuleResources is parsed the same way.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/resource.h"
#include "plat/text.h"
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
// Parsed resource texts of compiled images, by the text's address. An image
// is constant data of its module, so the same address with the same length
// is the same text while the module stays loaded; a module loaded again at
// the same place is compared by content.
struct Parsed {
  std::string text;
  std::unique_ptr<internal::Resources> parsed;
};
std::map<const void*, Parsed>& ImageCache() {
  static auto* m = new std::map<const void*, Parsed>;
  return *m;
}

const internal::Resources* Parse(const std::string& text, std::unique_ptr<internal::Resources>* slot,
                                 bool* bad) {
  if (!*slot && !*bad) {
    auto r = std::make_unique<internal::Resources>();
    std::string err;
    if (internal::ParseResources(text, r.get(), &err)) {
      *slot = std::move(r);
    } else {
      *bad = true;
      OutputDebugString(("resources refused: " + err).c_str());
    }
  }
  return slot->get();
}

// Calls f on the parsed resources of the module (null = the program) until
// it answers true.
template <typename F>
bool ForModule(HINSTANCE module, F f) {
  if (!module) module = ProgramModule();
  std::lock_guard<std::mutex> g(gLock);
  const void* data = nullptr;
  uint32_t size = 0;
  if (FindResourceData(module, RT_RESOURCETEXT, 1, &data, &size)) {
    Parsed& p = ImageCache()[data];
    std::string text(static_cast<const char*>(data), size);
    if (p.text != text) {
      p.text = std::move(text);
      p.parsed.reset();
    }
    bool bad = false;
    const internal::Resources* r = Parse(p.text, &p.parsed, &bad);
    if (r && f(*r)) return true;
  }
  for (Entry& e : Entries()) {
    if (ModuleOfAddress(e.anchor) != module) continue;
    const internal::Resources* r = Parse(e.text, &e.parsed, &e.bad);
    if (r && f(*r)) return true;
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
  // The compiled string tables first: block id/16 + 1, entry id % 16.
  const void* data = nullptr;
  uint32_t size = 0;
  if (id <= 0xFFFF && FindResourceData(module, RT_STRING, id / 16 + 1, &data, &size)) {
    auto* p = static_cast<const uint8_t*>(data);
    uint32_t pos = 0;
    for (uint32_t i = 0;; ++i) {
      if (size - pos < 2) break;
      uint32_t n = p[pos] | uint32_t(p[pos + 1]) << 8;
      pos += 2;
      if (n > (size - pos) / 2) break;
      if (i == id % 16) {
        if (n == 0) break;
        std::u16string units(n, u'\0');
        for (uint32_t k = 0; k < n; ++k) units[k] = char16_t(p[pos + 2 * k] | p[pos + 2 * k + 1] << 8);
        if (out) {
          int bytes = WideCharToMultiByte(CP_UTF8, units.data(), int(n), nullptr, 0);
          std::string s(bytes > 0 ? size_t(bytes) : 0, '\0');
          if (bytes > 0 && WideCharToMultiByte(CP_UTF8, units.data(), int(n), s.data(), bytes) != bytes)
            s.clear();
          *out = std::move(s);
        }
        return true;
      }
      pos += 2 * n;
    }
  }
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
