// The idhost launcher. corelib may live in a directory of its own, named by
// the default value of HKLM "Software\Orvane\LibPaths"; without it (or when
// corelib is not there) the program's library folder is used: its own
// directory in the build tree, the suite's library folder when installed
// (programs in bin/, libraries beside the server body). corelib is
// loaded first, so that the server body's dependency on it is satisfied by
// the loaded copy; a missing core library ends the program with exit code 1
// before anything else runs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/regkey.h"

namespace {

constexpr uint32_t kPathBuffer = 1280;
constexpr const char kCoreLib[] = "corelib.so";
constexpr const char kServerBody[] = "idhostsrv.so";
constexpr const char kEntry[] = "IdHostMain";

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The library directory of the registry with a closing '/', or "" when there
// is none, it is no string, or it does not fit the path buffer together with
// the file name (then it counts as no directory).
std::string RegistryDirectory() {
  plat::RegKey key;
  if (key.Open(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths", plat::KEY_READ) != 0) return {};
  std::string dir;
  if (key.ReadString("", &dir) != 0 || dir.empty()) return {};
  if (dir.back() != '/') dir += '/';
  if (dir.size() + sizeof kCoreLib > kPathBuffer) return {};
  return dir;
}

// The launcher's own directory with its closing '/', "" when unknown.
std::string OwnDirectory() {
  const std::string self = plat::ModuleFileName(nullptr);
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1);
}

// Why the loader refused path, without the path it starts with (the
// message names the file already).
std::string LoaderReason(const std::string& path) {
  std::string why = plat::LoaderMessage();
  if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
  return why;
}

// The folder of the server body and the suite's libraries, with a closing
// '/': the installed library folder (FM_BIN_TO_LIB, relative to the
// program's folder) when the body is there, else the program's own folder.
std::string LibraryDirectory(const std::string& ownDir) {
  if (ownDir.empty()) return {};
  const std::string installed = ownDir + FM_BIN_TO_LIB;
  if (!IsFile(installed + "/" + kServerBody)) return ownDir;
  char* real = ::realpath(installed.c_str(), nullptr);
  if (!real) return ownDir;
  std::string dir = std::string(real) + "/";
  std::free(real);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string libDir = LibraryDirectory(OwnDirectory());
  std::string path;
  const std::string regDir = RegistryDirectory();
  if (!regDir.empty() && IsFile(regDir + kCoreLib)) path = regDir + kCoreLib;
  if (path.empty() && !libDir.empty() && libDir.size() + sizeof kCoreLib <= kPathBuffer)
    path = libDir + kCoreLib;
  if (path.empty() || !IsFile(path)) {
    std::fprintf(stderr, "idhost: the core library %s was found neither in %s nor in %s.\n", kCoreLib,
                 regDir.empty() ? "the registry's library path" : regDir.c_str(),
                 libDir.empty() ? "the program's directory" : libDir.c_str());
    return 1;
  }
  plat::HMODULE core = plat::LoadLibrary(path.c_str());
  if (!core) {
    // The loader's own words say why (a missing dependency, a bad file); an
    // error number adds nothing for the reader.
    std::fprintf(stderr, "idhost: cannot load the core library %s: %s\n", path.c_str(),
                 LoaderReason(path).c_str());
    return 1;
  }
  const std::string bodyPath = libDir + kServerBody;
  plat::HMODULE body = plat::LoadLibrary(bodyPath.c_str());
  if (!body) {
    std::fprintf(stderr, "idhost: cannot load the server %s: %s\n", bodyPath.c_str(),
                 LoaderReason(bodyPath).c_str());
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(plat::GetProcAddress(body, kEntry));
  if (!entry) {
    std::fprintf(stderr, "idhost: the server %s has no entry %s.\n", bodyPath.c_str(), kEntry);
    return 1;
  }
  return entry(argc, argv);
}
