// The resource manager: resource modules and their files live in the folder
// "resources" beside this plug-in (the library folder when installed, the
// build's bin folder in the build tree). A module once loaded stays loaded
// for the life of the process, so its handle stays valid for every caller.
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "Error.h"
#include "ErrorCodes.h"
#include "PluginExports.h"
#include "ResourceManager.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/resource.h"

TRACE_MODULE("resmanager");

namespace {

constexpr size_t kMaxName = 255;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

std::string ResourceFolder() {
  static const int kAnchor = 0;
  std::string self = plat::ModuleFileName(plat::ModuleOfAddress(&kAnchor));
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/resources";
}

// A plain file name of the folder: nothing that reaches outside it.
void CheckName(const BaseString& name, const BaseString& second) {
  const std::string n = name.c_str();
  bool plain = !n.empty() && n.size() <= kMaxName && n[0] != '.' && n.find('/') == std::string::npos &&
               n.find('\\') == std::string::npos && n.find(':') == std::string::npos;
  if (!plain) {
    throw Error(plat::ERROR_INVALID_NAME,
                FormatMessageString("'%1' is not the name of a file in the resource folder.", n.c_str()));
  }
  if (!second.IsEmpty()) {
    throw Error(plat::ERROR_INVALID_PARAMETER,
                FormatMessageString("The resource manager knows no second name ('%1').", second.c_str()));
  }
}

// The system's module names end in ".dll"; the files here are ".so".
std::string FileName(const std::string& name) {
  if (EndsWithNoCase(name, ".dll")) return name.substr(0, name.size() - 4) + ".so";
  return name;
}

// The path of a file of the folder. Names compare without regard to case,
// as the system's file names do: an exact spelling wins, else the first
// entry that matches.
std::string Find(const std::string& folder, const std::string& file, bool* exists) {
  std::string exact = folder + "/" + file;
  struct stat st {};
  *exists = stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (*exists) return exact;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return exact;
  const std::string want = Lower(file);
  std::string found;
  while (dirent* e = readdir(dir)) {
    if (Lower(e->d_name) != want) continue;
    std::string p = folder + "/" + e->d_name;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found = p;
      break;
    }
  }
  closedir(dir);
  *exists = !found.empty();
  return *exists ? found : exact;
}

std::mutex gLock;
// Loaded modules by file path; never unloaded.
std::map<std::string, void*>& Loaded() {
  static auto* m = new std::map<std::string, void*>;
  return *m;
}

class ResourceManagerImpl : public ResourceManager {
 public:
  using Faces = FaceList<ResourceManager>;

  void* GetModule(const BaseString& name, const BaseString& second) override {
    CheckName(name, second);
    bool exists = false;
    const std::string path = Find(ResourceFolder(), FileName(name.c_str()), &exists);
    std::lock_guard<std::mutex> guard(gLock);
    auto it = Loaded().find(path);
    if (it != Loaded().end()) return it->second;
    if (!exists) {
      TRACE(1, "no resource module '%s'", path.c_str());
      throw MakeSystemError(plat::ERROR_MOD_NOT_FOUND,
                            FormatMessageString("Cannot load the resource module '%1'.", name.c_str()),
                            false);
    }
    void* module = plat::LoadLibrary(path.c_str());
    if (!module) {
      const uint32_t code = plat::GetLastError();
      TRACE(1, "cannot load '%s': %s", path.c_str(), plat::LoaderMessage());
      throw MakeSystemError(code, FormatMessageString("Cannot load the resource module '%1'.", name.c_str()),
                            false);
    }
    // A module without a resource image is no resource module.
    const void* data = nullptr;
    uint32_t size = 0;
    if (!plat::FindResourceData(module, plat::RT_STRING, 0, &data, &size) &&
        plat::GetLastError() == plat::ERROR_RESOURCE_DATA_NOT_FOUND) {
      plat::FreeLibrary(module);
      throw MakeSystemError(plat::ERROR_RESOURCE_DATA_NOT_FOUND,
                            FormatMessageString("'%1' is no resource module.", name.c_str()), false);
    }
    TRACE(3, "loaded resource module '%s'", path.c_str());
    Loaded()[path] = module;
    return module;
  }

  BaseString GetPath(const BaseString& name, const BaseString& second) override {
    CheckName(name, second);
    bool exists = false;
    return BaseString(Find(ResourceFolder(), FileName(name.c_str()), &exists).c_str());
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<ResourceManagerImpl>("CID_ResourceManager"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 300)
