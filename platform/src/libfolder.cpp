#include "plat/libfolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/regkey.h"

namespace plat {
namespace {

// The folder without "." or ".." steps and a closing '/', "" when it is no
// folder.
std::string RealFolder(const std::string& path) {
  if (path.empty()) return {};
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string folder(real);
  std::free(real);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return folder;
}

std::string RegisteredFolder() {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths", KEY_READ) != 0) return {};
  std::string folder;
  if (key.ReadString("", &folder) != 0) return {};
  return RealFolder(folder);
}

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : RealFolder(file.substr(0, slash));
}

std::string ProgramFolder() { return FolderOf(ModuleFileName(nullptr)); }

// The installation's library folder is where this library was loaded from
// (the build tree's folder in a build): the programs find it through their
// RUNPATH, from bin/ and from libexec/ alike.
std::string OwnFolder() {
  return FolderOf(ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(&OwnFolder))));
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> LibraryFolders() {
  std::vector<std::string> folders;
  for (const std::string& f : {RegisteredFolder(), OwnFolder(), ProgramFolder()})
    if (!f.empty() && std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  return folders;
}

std::string LibraryFolder(const std::string& name) {
  for (const std::string& f : LibraryFolders())
    if (IsFile(f + "/" + name)) return f;
  const std::string own = OwnFolder();
  return own.empty() ? ProgramFolder() : own;
}

}  // namespace plat
