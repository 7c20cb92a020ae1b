#pragma once
// The address this process's next connections to the server leave from
// (127.x.y.z; 0: the system's choice), so that one test plays callers on
// many machines. The remote manager's transport connects by itself; this
// program's connect() comes before the C library's (the program exports it,
// see CMakeLists.txt) and binds the socket first. Included by one source
// file of a test program.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

namespace tstest {
inline std::atomic<uint32_t> gSourceAddress{0};
}  // namespace tstest

extern "C" int connect(int fd, const sockaddr* to, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto next = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
  const uint32_t from = tstest::gSourceAddress.load();
  if (from != 0 && to != nullptr && to->sa_family == AF_INET) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    // A socket bound already keeps its address.
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
  }
  return next(fd, to, length);
}
