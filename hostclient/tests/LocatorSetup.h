#pragma once
// Machine settings the locator reads: the "Orvane" bag and the directory.
#include <string>
#include <vector>
#include "directory_fixture.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace hctest {

inline bool SetOrvane(uint32_t port, uint32_t timeout) {
  plat::SetAdministratorForTest(1);
  plat::RegKey key;
  return key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS) == 0 &&
         key.WriteDword("Port", port) == 0 && key.WriteDword("Timeout", timeout) == 0;
}

}  // namespace hctest
