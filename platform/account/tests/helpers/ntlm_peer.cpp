// The client side of an NTLM exchange in a process of its own: connects to
// the Unix socket it is given and carries the tokens over it.
//   ntlm_peer SOCKET                      the caller's own credentials
//   ntlm_peer SOCKET USER DOMAIN PASSWORD an explicit identity
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "../known_leaks.h"
#include "../ntlm_frames.h"
#include "plat/ntlm.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: ntlm_peer SOCKET [USER DOMAIN PASSWORD]\n");
    return 0;
  }
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "ntlm_peer: wants a socket path, and optionally user, domain and password\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "ntlm_peer: socket path too long\n");
    return 2;
  }
  std::strcpy(addr.sun_path, argv[1]);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("ntlm_peer: connect");
    return 1;
  }
  auto client = argc == 5 ? std::make_unique<plat::NtlmClient>(argv[2], argv[3], argv[4])
                          : std::make_unique<plat::NtlmClient>();
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  for (int round = 0; round < 2; ++round) {
    const plat::NtlmStatus s = client->Step(in, &out);
    if (!s.ok) {
      std::fprintf(stderr, "ntlm_peer: client round %d failed: %s\n", round + 1, s.text.c_str());
      return 1;
    }
    if (!ntlmtest::SendToken(fd, out)) return 1;
    if (round == 0 && !ntlmtest::ReceiveToken(fd, &in)) {
      std::fprintf(stderr, "ntlm_peer: no challenge came\n");
      return 1;
    }
  }
  ::close(fd);
  return 0;
}
