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
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

namespace tstest {
inline std::atomic<uint32_t> gSourceAddress{0};

// One client connecting from fresh addresses (127.2.x.y) as fast as it can
// and sending nothing, until it goes: it holds its last 1,500 connections,
// more than a server at 1,024 open files keeps. connect(from) begins a
// connection from there, or answers -1.
class Churn {
 public:
  explicit Churn(std::function<int(uint32_t from)> connect)
      : mConnect(std::move(connect)), mThread([this] { Run(); }) {}
  ~Churn() {
    mStop = true;
    mThread.join();
  }
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;
  // Connections made so far.
  uint64_t Made() const { return mMade; }

 private:
  void Run() {
    std::deque<int> open;
    for (uint32_t n = 0; !mStop; ++n) {
      const int fd = mConnect(0x7F020000u | (n % 0xFFF0u + 1));
      if (fd >= 0) {
        open.push_back(fd);
        ++mMade;
      }
      // A connect that failed (out of descriptors) lets the oldest go too.
      while (!open.empty() && (open.size() > 1500 || fd < 0)) {
        ::close(open.front());
        open.pop_front();
        if (fd < 0) break;
      }
    }
    for (int fd : open) ::close(fd);
  }
  std::function<int(uint32_t)> mConnect;
  std::atomic<bool> mStop{false};
  std::atomic<uint64_t> mMade{0};
  std::thread mThread;  // last: it starts once the rest is made
};
}  // namespace tstest

extern "C" int connect(int fd, const sockaddr* to, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto next = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
  const uint32_t from = tstest::gSourceAddress.load();
  sockaddr_in source{};
  socklen_t size = sizeof source;
  // A socket bound already keeps its address (one bound with its port left
  // to the connect could be bound again).
  if (from != 0 && to != nullptr && to->sa_family == AF_INET &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&source), &size) == 0 && source.sin_addr.s_addr == 0) {
    source.sin_addr.s_addr = htonl(from);
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
  }
  return next(fd, to, length);
}
