// A token server stand-in process: serves the classes of the plug-ins it is
// given (and hostclient.so's proxies and stubs) on a network binding, says
// so in "<data root>/<name>.ready", and serves until it is killed.
// Usage: hc_server NAME BINDING PLUGIN...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include "ClassManager.h"
#include "RemoteManager.h"
#include "fmpaths.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  const char* usage = "usage: hc_server NAME BINDING PLUGIN...\n";
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string ready = plat::DataRoot() + "/" + argv[1] + ".ready";
  try {
    ::setenv("HC_SERVER_NAME", argv[1], 1);
    for (const char* lib : {"remote.so", "hostclient.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    for (int i = 3; i < argc; ++i) GetClassMgr()->Register(BaseString(argv[i]));
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString(argv[2]));
    std::ofstream(ready) << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "hc_server: %s\n", e.Format().c_str());
    std::ofstream(ready) << "failed\n";
    return 1;
  }
  return 0;
}
