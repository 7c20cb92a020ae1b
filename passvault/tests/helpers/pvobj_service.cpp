// The service of the two-process object test: keeps a passport's objects and
// serves "kvserver" until killed; says it is ready with a file below the
// data root.
#include <cstdio>
#include <fstream>
#include <string>

#include "ObjectHost.h"
#include "plat/process.h"

int main() {
  try {
    ObjectHostRegister();
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    std::ofstream(plat::DataRoot() + "/pvobj.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "pvobj_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/pvobj.ready") << "failed\n";
    return 1;
  }
  return 0;
}
