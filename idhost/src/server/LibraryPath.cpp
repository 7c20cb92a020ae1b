/*
 * Finds the folder a piece of code was loaded from and makes it known, to the class manager of
 * this process or to later processes through the registry. FolderOf does the finding from a
 * function's address, so the choice of function decides which module's folder results.
 */
#include "LibraryPath.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/regkey.h"

TRACE_MODULE("Module");

namespace {

constexpr char kLibPaths[] = "Software\\Orvane\\LibPaths";

// The folder of the module holding the address, without "." or ".." steps
// (the launcher finds the installed folder as bin/../lib/...).
std::string FolderOf(const void* address) {
  std::string file = plat::ModuleFileName(plat::ModuleOfAddress(address));
  // If the path cannot be resolved, the name as loaded is used.
  if (char* real = ::realpath(file.c_str(), nullptr)) {
    file = real;
    std::free(real);
  }
  // "/opt/a/lib/x.so" gives "/opt/a/lib". A file directly below "/" gives "", which the callers
  // take as unknown.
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
  plat::RegKey key;
  if (install) {
    long rc = key.Create(plat::HKEY_LOCAL_MACHINE, kLibPaths, plat::KEY_ALL_ACCESS);
    if (rc == 0) rc = key.WriteString("", folder);
    if (rc != 0) ThrowRegistryError(rc);
    return;
  }
  // Any failure to open the key counts as nothing to remove, so an uninstall goes on.
  if (key.Open(plat::HKEY_LOCAL_MACHINE, kLibPaths, plat::KEY_ALL_ACCESS) != 0) return;
  std::vector<uint8_t> value;
  uint32_t type = 0;
  long rc = key.ReadValue("", &type, &value);
  // Only an exact match, terminator included, is ours.
  const std::string ours(folder.c_str(), folder.size() + 1);
  // A value that is unreadable, of another type or naming another folder is left alone without an
  // error; only a failed deletion is thrown.
  if (rc == 0 && type == plat::REG_SZ && std::string(value.begin(), value.end()) == ours)
    rc = key.DeleteValue("");
  else
    rc = 0;
  if (rc != 0) ThrowRegistryError(rc);
}
