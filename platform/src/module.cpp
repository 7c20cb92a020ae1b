// Dynamic libraries with Windows error numbers and module identity.
//
// A module handle is the dlopen handle; in glibc that is the object's
// link_map, which is also what dladdr1(RTLD_DL_LINKMAP) answers, so a handle
// from LoadLibrary and one from ModuleOfAddress are the same value and both
// work with GetProcAddress and ModuleFileName (as an HMODULE does).
#include "plat/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat/error.h"

namespace plat {
namespace {

std::atomic<bool> gExiting{false};

// Handlers that must run before any library's static objects go (never
// destroyed: they run while the process exits).
std::mutex gFirstLock;
std::vector<void (*)()>* gFirstHandlers = nullptr;

void MarkExiting() {
  if (gExiting.exchange(true, std::memory_order_acq_rel)) return;
  std::vector<void (*)()> handlers;
  {
    std::lock_guard<std::mutex> g(gFirstLock);
    if (gFirstHandlers) handlers = *gFirstHandlers;
  }
  // Last registered first, as exit handlers run.
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) (*it)();
}

// Handlers run in reverse order of registration, so a handler registered when
// the platform starts runs after everything registered later (static objects
// of the program, of corelib, of plug-ins). It is therefore registered again
// after every load that maps a new library: whoever loaded it was built
// before, and is destroyed after, that registration. Bounded so that load and
// unload loops cannot grow the handler list without end.
std::mutex gAtexitLock;
unsigned gAtexitCount = 0;
constexpr unsigned kMaxAtexit = 4096;

void RegisterExitMark() {
  std::lock_guard<std::mutex> g(gAtexitLock);
  if (gAtexitCount >= kMaxAtexit) return;
  if (atexit(MarkExiting) == 0) ++gAtexitCount;
}

__attribute__((constructor(101))) void PlatformModuleInit() { RegisterExitMark(); }
// Runs during the loader's finalisation at the latest.
__attribute__((destructor(101))) void PlatformModuleFini() { MarkExiting(); }

thread_local std::string tLoaderMessage;

void KeepLoaderMessage(const char* text) { tLoaderMessage = text ? text : ""; }

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The loader only gives text; sort it into the numbers Windows gives.
uint32_t ClassifyLoadFailure(const std::string& msg, bool fileExists) {
  if (Contains(msg, "undefined symbol") || Contains(msg, "symbol lookup error") ||
      (Contains(msg, "symbol ") && Contains(msg, "not defined in file")))
    return ERROR_PROC_NOT_FOUND;
  // The file itself or one of its dependencies is missing.
  if (Contains(msg, "No such file or directory")) return ERROR_MOD_NOT_FOUND;
  if (Contains(msg, "Permission denied") || Contains(msg, "Operation not permitted"))
    return ERROR_ACCESS_DENIED;
  if (Contains(msg, "invalid ELF header") || Contains(msg, "file too short") ||
      Contains(msg, "wrong ELF class") || Contains(msg, "ELF file") ||
      Contains(msg, "only ET_DYN and ET_EXEC") || Contains(msg, "cannot dynamically load") ||
      Contains(msg, "ELF load command") || Contains(msg, "not an ELF") || Contains(msg, "Is a directory"))
    return ERROR_BAD_EXE_FORMAT;
  if (Contains(msg, "cannot allocate memory")) return ERROR_NOT_ENOUGH_MEMORY;
  return fileExists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND;
}

// "/a//./b" -> "/a/b"; ".." stays, since a link may stand before it.
std::string WithoutDotComponents(const std::string& path) {
  std::string out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") out += "/" + part;
    pos = end + 1;
  }
  return out.empty() ? "/" : out;
}

struct link_map* LinkMapOf(HMODULE module) {
  struct link_map* lm = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0) return nullptr;
  return lm;
}

std::string ProgramPath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      return {};
    }
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

HMODULE LoadLibrary(const char* path) {
  if (!path || !*path) {
    KeepLoaderMessage("no library name given");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A relative path is fixed against the current directory now, so the
  // module's recorded name stays right when the directory changes later.
  std::string full = path;
  if (full.find('/') != std::string::npos && full[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (!cwd.empty()) full = WithoutDotComponents(cwd + "/" + full);
  }
  bool exists = false;
  if (full.find('/') != std::string::npos) {
    struct stat st;
    if (stat(full.c_str(), &st) != 0) {
      int err = errno;
      KeepLoaderMessage((full + ": " + strerror(err)).c_str());
      SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_MOD_NOT_FOUND : Win32FromErrno(err));
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      KeepLoaderMessage((full + ": Is a directory").c_str());
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    exists = true;
  }
  // Whether this load maps the library anew (NOLOAD adds a reference when it
  // finds it, so that one is given back at once).
  void* probe = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  bool wasLoaded = probe != nullptr;
  if (probe) dlclose(probe);
  dlerror();
  void* h = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* msg = dlerror();
    std::string text = msg ? msg : "the library could not be loaded";
    KeepLoaderMessage(text.c_str());
    SetLastError(ClassifyLoadFailure(text, exists));
    return nullptr;
  }
  KeepLoaderMessage("");
  if (!wasLoaded) RegisterExitMark();
  return h;
}

const char* LoaderMessage() { return tLoaderMessage.c_str(); }

void* GetProcAddress(HMODULE module, const char* name) {
  if (!name || !*name) {
    KeepLoaderMessage("no symbol name given");
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* p = dlsym(module ? module : RTLD_DEFAULT, name);
  if (!p) {
    const char* msg = dlerror();
    KeepLoaderMessage(msg ? msg : "the symbol has no address");
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return p;
}

bool FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Destructors of libraries may already have run: unloading now would run
  // them twice or pull code from under objects still being destroyed.
  if (ProcessIsExiting()) return true;
  dlerror();
  if (dlclose(module) != 0) {
    const char* msg = dlerror();
    KeepLoaderMessage(msg ? msg : "the library could not be unloaded");
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

namespace internal {

// Keeps the library holding address mapped until the process ends: the
// platform calls what a library registered (thread end hooks, the queue
// status source) from any thread at any time, also after whoever loaded the
// library let it go, and code that is no longer mapped must never run.
void PinModuleOf(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return;
  // A reference never given back, on an object that also ignores dlclose
  // from now on; the program itself answers null and needs nothing.
  (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace internal

HMODULE ModuleOfAddress(const void* address) {
  Dl_info info;
  struct link_map* lm = nullptr;
  if (!address || dladdr1(address, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0 || !lm) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return lm;
}

std::string ModuleFileName(HMODULE module) {
  if (!module) return ProgramPath();
  struct link_map* lm = LinkMapOf(module);
  if (!lm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  // The program's own entry has an empty name.
  if (!lm->l_name || !*lm->l_name) return ProgramPath();
  std::string name = lm->l_name;
  if (name[0] != '/') {
    char* real = realpath(name.c_str(), nullptr);
    if (real) {
      name = real;
      free(real);
    }
  }
  return name;
}

bool ProcessIsExiting() { return gExiting.load(std::memory_order_acquire); }

void AtExitBeforeLibraries(void (*handler)()) {
  // The handler's library stays loaded for good: the handler runs at exit.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(handler), &info) != 0 && info.dli_fname)
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  {
    std::lock_guard<std::mutex> g(gFirstLock);
    if (!gFirstHandlers) gFirstHandlers = new std::vector<void (*)()>;
    gFirstHandlers->push_back(handler);
  }
  // Also ahead of the static objects made before now (a library's
  // function-local ones, made at their first use).
  RegisterExitMark();
}

}  // namespace plat
