// A client of another account: becomes the user id given, calls the
// service at "kvserver" and checks that the served call acted for that
// user. Exit 0 when it did, 3 when it did not (the user ids on stderr).
#include <grp.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include "RtFaces.h"
#include "RtSetup.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
    std::perror("remote_callas: cannot change the user");
    return 2;
  }
  try {
    RtRegister();
    FacePtr<RtEcho> echo(BaseString("CID_RtEcho"), BaseString("kvserver"));
    const uint32_t served = echo->CallerUid();
    if (served == uid) return 0;
    std::fprintf(stderr, "remote_callas: served as %u, not %u\n", unsigned(served), unsigned(uid));
    return 3;
  } catch (const Error& e) {
    std::fprintf(stderr, "remote_callas: %s\n", e.Format().c_str());
    return 1;
  }
}
