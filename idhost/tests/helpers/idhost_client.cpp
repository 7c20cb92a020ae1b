// A client of the server: registers the plug-in directory given, creates
// "CID_IdhTestKv" in the server through "kvserver" (or the location given
// second) and calls it. Prints
// "server pid <n> answered '<text>'"; exit 1 with the error otherwise.
#include <unistd.h>

#include <cstdio>

#include "ClassManager.h"
#include "Error.h"
#include "IdhKv.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: idhost_client <plug-in directory> [location]\n");
    return 2;
  }
  int rc = 0;
  try {
    GetClassMgr()->Register(BaseString(argv[1]));
    const BaseString location = argc > 2 ? BaseString(argv[2]) : BaseString(IdHost::GetBinding());
    FacePtr<IdhKv> kv(BaseString("CID_IdhTestKv"), location);
    const uint32_t pid = kv->ProcessId();
    const BaseString answer = kv->Shout(BaseString("hello from client"));
    std::printf("client pid %d: server pid %u answered '%s'\n", static_cast<int>(getpid()), pid,
                answer.c_str());
  } catch (const Error& e) {
    std::fprintf(stderr, "idhost_client: %s\n", e.Format().c_str());
    rc = 1;
  }
  // The connection's reader thread is still alive: leave without the exit
  // handlers, whose leak check in sanitizer builds trips over the
  // thread-local blocks of such threads.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}
