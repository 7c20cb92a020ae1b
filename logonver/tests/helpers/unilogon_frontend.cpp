// A logon front end in a process of its own: with a passport open, it keeps
// it in the single logon store of the service at "kvserver" for the user id
// given, as the logon user interface does once that user is logged on.
// Exit 0 when the library says it stored it, 1 when not.
#include <cstdint>
#include <cstdlib>
#include "ClassManager.h"
#include "FakePassport.h"
#include "ServiceBinding.h"
#include "State.h"
#include "fmpaths.h"

extern "C" {
bool StoreUnilogon(uintptr_t userToken, uint32_t flag);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The remote manager, and the store's proxy.
  for (const char* lib : {"remote.so", "logonstandins.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  lvtest::SetServiceBinding(BaseString("kvserver"));
  logonver::LibraryState& s = logonver::State();
  s.userPassport = FacePtr<Passport>(ModuleObject<lvtest::FakePassport>::CreateObject());
  const bool stored = StoreUnilogon(std::strtoul(argv[1], nullptr, 10), 1);
  s.userPassport.Release();
  return stored ? 0 : 1;
}
