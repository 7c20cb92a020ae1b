#include "LibraryPath.h"

#include <cstdlib>

#include "ClassManager.h"
#include "Error.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/registry.h"

TRACE_MODULE("Module");

namespace {

constexpr char kLibPaths[] = "Software\\Orvane\\LibPaths";

// The folder of the module holding the address, without "." or ".." steps
// (the launcher finds the installed folder as bin/../lib/...).
std::string FolderOf(const void* address) {
  std::string file = plat::ModuleFileName(plat::ModuleOfAddress(address));
  if (char* real = ::realpath(file.c_str(), nullptr)) {
    file = real;
    std::free(real);
  }
  const size_t slash = file.rfind('/');
  if (file.empty() || slash == std::string::npos) return {};
  return file.substr(0, slash);
}

[[noreturn]] void ThrowRegistryError(long rc) {
  const uint32_t code = static_cast<uint32_t>(rc);
  throw MakeSystemError(code, GetSystemErrorText(code), true);
}

}  // namespace

std::string CoreLibraryFolder() { return FolderOf(reinterpret_cast<const void*>(&GetClassMgr)); }

void ModulePathRegister() {
  TRACE_SCOPE(3, "ModulePathRegister()");
  const std::string folder = FolderOf(reinterpret_cast<const void*>(&ModulePathRegister));
  if (folder.empty()) return;
  try {
    GetClassMgr()->Register(BaseString(folder.c_str()));
  } catch (const Error&) {
    // The classes of other registered paths stay usable.
  }
}

void RecordLibraryPath(bool install) {
  const std::string folder = CoreLibraryFolder();
  TRACE_SCOPE(3, "RecordLibraryPath(%s)", folder.c_str());
  if (folder.empty()) ThrowRegistryError(plat::ERROR_FILE_NOT_FOUND);
  plat::HKEY key = nullptr;
  if (install) {
    long rc = plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kLibPaths, plat::KEY_ALL_ACCESS, false, &key);
    if (rc != 0) ThrowRegistryError(rc);
    rc = plat::RegSetValueEx(key, "", plat::REG_SZ, reinterpret_cast<const uint8_t*>(folder.c_str()),
                             static_cast<uint32_t>(folder.size() + 1));
    plat::RegCloseKey(key);
    if (rc != 0) ThrowRegistryError(rc);
    return;
  }
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kLibPaths, plat::KEY_ALL_ACCESS, &key) != 0) return;
  std::string value(folder.size() + 2, '\0');
  uint32_t size = static_cast<uint32_t>(value.size());
  uint32_t type = 0;
  long rc = plat::RegQueryValueEx(key, "", &type, reinterpret_cast<uint8_t*>(value.data()), &size);
  // Only an exact match is ours; a longer value does not fit and is not.
  if (rc == 0 && type == plat::REG_SZ && size == folder.size() + 1 && value.compare(0, folder.size(), folder) == 0)
    rc = plat::RegDeleteValue(key, "");
  else
    rc = 0;
  plat::RegCloseKey(key);
  if (rc != 0) ThrowRegistryError(rc);
}
