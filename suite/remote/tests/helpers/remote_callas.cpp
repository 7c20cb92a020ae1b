// A client of another account: becomes the user id given, calls the
// service at "kvserver" and checks that the served call acted for that
// user. With a second user id it then tries to act for that account, which
// it may not: the call must be refused, and the next one served for the
// client's own account again. With "create" instead it asks the service for
// a class kept for administrators, which must be refused naming the class.
// Exit 0 when all went so, 3 when not (what happened on stderr).
#include <grp.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "RtFaces.h"
#include "RtSetup.h"
#include "plat/account.h"

namespace {

bool ServedFor(RtEcho* echo, uid_t uid) {
  const uint32_t served = echo->CallerUid();
  if (served == uid) return true;
  std::fprintf(stderr, "remote_callas: served as %u, not %u\n", unsigned(served), unsigned(uid));
  return false;
}

}  // namespace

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
    if (!ServedFor(echo.Get(), uid)) return 3;
    if (argc < 3) return 0;
    if (std::strcmp(argv[2], "create") == 0) {
      try {
        FacePtr<RtEcho> kept(BaseString("CID_RtEchoForAdministrators"), BaseString("kvserver"));
        std::fprintf(stderr, "remote_callas: the service created a class kept for administrators\n");
        return 3;
      } catch (const Error& e) {
        if (!e.HasCode(5) || !std::strstr(e.Format().c_str(), "'CID_RtEchoForAdministrators'")) {
          std::fprintf(stderr, "remote_callas: refused, but not so: %s\n", e.Format().c_str());
          return 3;
        }
      }
      return ServedFor(echo.Get(), uid) ? 0 : 3;
    }
    const auto claimed = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    try {
      const plat::CallAs claim(claimed);
      const uint32_t served = echo->CallerUid();
      std::fprintf(stderr, "remote_callas: acting for %u, served as %u\n", unsigned(claimed),
                   unsigned(served));
      return 3;
    } catch (const Error& e) {
      std::fprintf(stderr, "remote_callas: refused as it should be: %s\n", e.Format().c_str());
    }
    return ServedFor(echo.Get(), uid) ? 0 : 3;
  } catch (const Error& e) {
    std::fprintf(stderr, "remote_callas: %s\n", e.Format().c_str());
    return 1;
  }
}
