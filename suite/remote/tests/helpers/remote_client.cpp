// A client process: creates objects in the service, gives the service an
// object of its own to keep, says so in the file named by its argument, and
// waits to be killed.
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include "RtFaces.h"
#include "RtSetup.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  try {
    RtRegister();
    std::vector<FacePtr<RtEcho>> held;
    for (int i = 0; i < 3; ++i) held.emplace_back(BaseString("CID_RtEcho"), BaseString("kvserver"));
    FacePtr<RtEcho> mine = FacePtr<RtEcho>(BaseString("CID_RtEcho"), BaseString(""));
    held[0]->Keep(mine);
    std::ofstream(argv[1]) << "ready\n";
    for (;;) ::pause();
  } catch (const Error& e) {
    std::fprintf(stderr, "remote_client: %s\n", e.Format().c_str());
    return 1;
  }
}
